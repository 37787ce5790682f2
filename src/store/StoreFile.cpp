/*
 * Converts the store's in-memory state to and from the LocalMetaData record. Encoding narrows
 * every 64-bit count and index to int32 through schema::saturatedInt32, writes chat ids as text,
 * and records only plug-in documents that have a table handle. Decoding runs in a fixed order.
 * Files come first, so that every file id can be checked against the file count. Chats come next,
 * each flagged broken or not, then the chat-position index built from the unbroken chats. The show
 * list and the path maps are checked last, against the file count and that index. Invalid entries
 * are reported through `report` and dropped, or replaced by a fallback value.
 */
#include "store/StoreFile.h"

#include "schema/Records.h"

#include <set>

namespace vb::store {

namespace {

// Narrows through schema::saturatedInt32, passing `what` as the label that names the value.
std::int32_t toInt32(std::int64_t value, std::string_view what)
{
    return schema::saturatedInt32(value, what);
}

// Any type other than batchFiles is stored as SINGLE_FILE.
ChatTypeData chatTypeData(ChatType type)
{
    return type == ChatType::batchFiles ? BATCH_FILES : SINGLE_FILE;
}

// Stores FileType's integer value, so both enumerations must keep the same numbering.
FileTypeData fileTypeData(FileType type)
{
    return static_cast<FileTypeData>(static_cast<int>(type));
}

// Values outside the pdf..ppt range fall back to pdf, so a stored value one past ppt or below pdf
// reads as pdf. Every value within the range is taken as a FileType.
FileType fileTypeFrom(int stored)
{
    if (stored >= static_cast<int>(FileType::pdf) && stored <= static_cast<int>(FileType::ppt)) {
        return static_cast<FileType>(stored);
    }
    return FileType::pdf;
}

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string ss(const QString& s)
{
    return s.toStdString();
}

// The URL is stored in fully encoded form. Every 64-bit count and page number is narrowed with its
// own label for reporting.
void fillFile(FileData& out, const File& file)
{
    out.set_url(ss(file.url.toString(QUrl::FullyEncoded)));
    out.set_name(ss(file.name));
    out.set_load_time(toInt32(file.loadTime, "file load time"));
    out.set_file_len(file.fileLen);
    out.set_path(ss(file.path));
    out.set_type(fileTypeData(file.type));
    out.set_segment_count(toInt32(file.segmentCount, "file segment count"));
    FileParseData* parsed = out.mutable_content_parsed_info(); // always present, even when all defaults
    parsed->set_parse_finished(file.contentParsedInfo.parseFinished);
    parsed->set_total_pages(toInt32(file.contentParsedInfo.totalPages, "file page count"));
    for (const PageParseDetail& page : file.contentParsedInfo.pagesParsedInfo) {
        PageParseData* p = parsed->add_pages_parsed_info();
        p->set_page_no(toInt32(page.pageNo, "page number"));
        p->set_parse_finished(page.parseFinished);
        p->set_total_segments(toInt32(page.totalSegments, "page segment count"));
        p->set_parsed_segments(toInt32(page.parsedSegments, "page stored segment count"));
    }
}

// Only totalPages is clamped, with a negative value read as 0. The other counts and the per-page
// entries are copied as stored.
File fileFrom(const FileData& in)
{
    File file;
    file.url = QUrl(qs(in.url()));
    file.name = qs(in.name());
    file.loadTime = in.load_time();
    file.fileLen = in.file_len();
    file.path = qs(in.path());
    file.type = fileTypeFrom(in.type());
    file.segmentCount = in.segment_count();
    const FileParseData& parsed = in.content_parsed_info();
    file.contentParsedInfo.parseFinished = parsed.parse_finished();
    file.contentParsedInfo.totalPages = std::max<std::int64_t>(0, parsed.total_pages());
    file.contentParsedInfo.pagesParsedInfo.reserve(static_cast<std::size_t>(parsed.pages_parsed_info_size()));
    for (const PageParseData& p : parsed.pages_parsed_info()) {
        PageParseDetail page;
        page.pageNo = p.page_no();
        page.parseFinished = p.parse_finished();
        page.totalSegments = p.total_segments();
        page.parsedSegments = p.parsed_segments();
        file.contentParsedInfo.pagesParsedInfo.push_back(page);
    }
    return file;
}

} // namespace

// Gives whatever schema::encode gives for the finished record.
std::optional<std::string> encodeStoreRecord(const StoreState& state)
{
    LocalMetaData record;
    record.set_show_chats_count(toInt32(state.showChatsCount, "chat list capacity"));
    record.set_chat_id(toInt32(state.chatID, "batch chat count"));
    record.set_file_id(toInt32(state.fileID, "file count"));
    for (const auto& [path, fileId] : state.allFilePath2fileid) {
        (*record.mutable_allfilepath2fileid())[ss(path)] = toInt32(fileId, "file id");
    }
    // Plug-in documents whose engine is null are left out, so the next load does not name them.
    for (const auto& [docId, engine] : state.httpDoc2Engine) {
        if (engine) {
            record.add_docs_from_grpc(docId);
        }
    }
    // Chats are written in chatArray order. show_chat_ids and chatid2idxinchatarray hold positions
    // in this order, so the order must not change between encoding and decoding.
    for (const Chat& chat : state.chatArray) {
        ChatData* out = record.add_chat_array();
        out->set_id(ss(uuidText(chat.id)));
        out->set_type(chatTypeData(chat.type));
        for (const std::int64_t fileId : chat.files) {
            out->add_files(toInt32(fileId, "file id"));
        }
        out->set_total_segments(toInt32(chat.totalSegments, "chat segment count"));
        out->set_processed_segments(toInt32(chat.processedSegments, "chat stored segment count"));
        out->set_data_flush_finished(chat.dataFlushFinished);
        out->set_text_extracted_from_image_flush_finished(chat.extractTextFromImage);
    }
    for (const auto& [path, chatId] : state.dirPath2chatid) {
        (*record.mutable_dirpath2chatid())[ss(path)] = ss(uuidText(chatId));
    }
    for (const auto& [path, chatId] : state.singleFilePath2chatid) {
        (*record.mutable_singlefilepath2chatid())[ss(path)] = ss(uuidText(chatId));
    }
    for (const std::int64_t position : state.showchatids) {
        record.add_show_chat_ids(toInt32(position, "chat list entry"));
    }
    for (const File& file : state.files) {
        fillFile(*record.add_files(), file);
    }
    for (const auto& [chatId, position] : state.chatid2IdxInChatArray) {
        (*record.mutable_chatid2idxinchatarray())[ss(uuidText(chatId))] = toInt32(position, "chat position");
    }
    record.set_cur_show_idx(toInt32(state.curshowidx, "focus position"));
    record.set_is_show_chat_update(state.isShowChatUpdate);
    return schema::encode(record);
}

std::optional<DecodedStore> decodeStoreRecord(
    std::string_view bytes, std::int64_t defaultShowChatsCount, const std::function<void(const std::string&)>& report)
{
    const auto record = schema::decode<LocalMetaData>(bytes);
    if (!record) {
        return std::nullopt;
    }
    DecodedStore out;
    StoreState& state = out.state;

    // Files are read first because fileCount bounds every file id checked below.
    for (const FileData& f : record->files()) {
        state.files.push_back(fileFrom(f));
    }
    const auto fileCount = static_cast<std::int64_t>(state.files.size());
    // The next file id is the next position in the file list; anything else would make new chats point at
    // another document.
    state.fileID = record->file_id();
    // For example, a saved next id of 7 with 5 files is reported and replaced by 5.
    if (state.fileID != fileCount) {
        report("store file: next file id " + std::to_string(state.fileID) + " does not match "
            + std::to_string(fileCount) + " files; using " + std::to_string(fileCount));
        state.fileID = fileCount;
    }

    for (const std::string& docId : record->docs_from_grpc()) {
        out.docIds.push_back(docId);
    }
    state.curshowidx = record->cur_show_idx();
    state.isShowChatUpdate = record->is_show_chat_update();
    state.chatID = record->chat_id();
    state.showChatsCount = record->show_chats_count();
    // A capacity of 0 or below, for example -3, is replaced by defaultShowChatsCount.
    if (state.showChatsCount < 1) {
        report("store file: chat list capacity " + std::to_string(state.showChatsCount) + " is not valid; using "
            + std::to_string(defaultShowChatsCount));
        state.showChatsCount = defaultShowChatsCount;
    }

    std::set<QUuid> seenIds;
    for (const ChatData& c : record->chat_array()) {
        Chat chat;
        chat.id = QUuid::fromString(qs(c.id()));
        // The first chat with a given id keeps it. Later chats with the same id, and chats with
        // unparsable or null ids, are flagged broken and their id is cleared to null.
        bool broken = chat.id.isNull() || !seenIds.insert(chat.id).second;
        if (broken) {
            report("store file: chat id \"" + c.id() + "\" is not valid or repeated; the chat is set aside");
            chat.id = QUuid();
        }
        // Any type other than BATCH_FILES reads as singleFile.
        chat.type = c.type() == BATCH_FILES ? ChatType::batchFiles : ChatType::singleFile;
        // Out-of-range file ids are dropped one by one. The chat itself is kept unless no file id
        // remains.
        for (const std::int32_t fileId : c.files()) {
            if (fileId < 0 || fileId >= fileCount) {
                report("store file: chat " + c.id() + " names file " + std::to_string(fileId)
                    + ", which does not exist; dropped");
                continue;
            }
            chat.files.push_back(fileId);
        }
        // Only a chat not already broken gets this report, so each chat gets at most one set-aside
        // report.
        if (!broken && chat.files.empty()) {
            report("store file: chat " + c.id() + " has no readable file; the chat is set aside");
            broken = true;
        }
        chat.totalSegments = c.total_segments();
        chat.processedSegments = c.processed_segments();
        chat.dataFlushFinished = c.data_flush_finished();
        chat.extractTextFromImage = c.text_extracted_from_image_flush_finished();
        // Broken chats are still appended so later chats keep their positions. brokenChats stays
        // parallel to chatArray.
        state.chatArray.push_back(std::move(chat));
        out.brokenChats.push_back(broken);
    }
    const auto chatCount = static_cast<std::int64_t>(state.chatArray.size());
    // Only unbroken chats get an index entry, and the show list and the chat maps below test
    // against it.
    for (std::int64_t k = 0; k < chatCount; ++k) {
        if (!out.brokenChats[static_cast<std::size_t>(k)]) {
            state.chatid2IdxInChatArray[state.chatArray[static_cast<std::size_t>(k)].id] = k;
        }
    }

    std::set<std::int64_t> listed;
    // An entry is dropped when it is out of range, names a broken chat, or repeats. With 3 chats,
    // none broken, [2, 2, 9] keeps only [2].
    for (const std::int32_t position : record->show_chat_ids()) {
        if (position < 0 || position >= chatCount || out.brokenChats[static_cast<std::size_t>(position)]
            || !listed.insert(position).second) {
            report("store file: chat list entry " + std::to_string(position) + " names no chat; dropped");
            continue;
        }
        state.showchatids.push_back(position);
    }

    // The stored file id of each path must name an existing file. Otherwise the path is dropped.
    for (const auto& [path, fileId] : record->allfilepath2fileid()) {
        if (fileId < 0 || fileId >= fileCount) {
            report("store file: file id " + std::to_string(fileId) + " of a path does not exist; dropped");
            continue;
        }
        state.allFilePath2fileid[qs(path)] = fileId;
    }
    // A path is kept only when its value parses as a uuid that names an indexed chat. This is why
    // chatid2IdxInChatArray must be built first.
    auto restoreChatMap = [&](const auto& saved, std::map<QString, QUuid>& into, const char* what) {
        for (const auto& [path, idText] : saved) {
            const QUuid id = QUuid::fromString(qs(idText));
            if (id.isNull() || !state.chatid2IdxInChatArray.count(id)) {
                report(std::string("store file: ") + what + " names chat \"" + idText + "\", which does not exist; "
                    + "dropped");
                continue;
            }
            into[qs(path)] = id;
        }
    };
    restoreChatMap(record->dirpath2chatid(), state.dirPath2chatid, "a folder");
    restoreChatMap(record->singlefilepath2chatid(), state.singleFilePath2chatid, "a document");
    return out;
}

} // namespace vb::store
