// Adding documents: single PDFs, folders and selections, and reading them page by page.

#include "store/LocalDataHouse.h"

#include "platform/core/Diagnostic.h"
#include "platform/dispatch/SerialQueue.h"
#include "store/ChatList.h"
#include "store/EmbeddingQueues.h"
#include "store/FileSystem.h"
#include "store/IngestionJobs.h"
#include "store/StoreState.h"
#include "store/VectorTables.h"

#include <algorithm>
#include <set>

namespace vb::store {

namespace {

constexpr int kPagesPerReader = 32;
constexpr int kMaxReadersPerDocument = 4;

std::vector<QString> fileNamesOf(const StoreState& state)
{
    std::vector<QString> names;
    names.reserve(state.files.size());
    for (const File& file : state.files) {
        names.push_back(file.name);
    }
    return names;
}

bool allFilesFinished(const StoreState& state, const Chat& chat)
{
    for (const std::int64_t fileId : chat.files) {
        if (fileId < 0 || fileId >= static_cast<std::int64_t>(state.files.size())
            || !state.files[static_cast<std::size_t>(fileId)].contentParsedInfo.parseFinished) {
            return false;
        }
    }
    return true;
}

} // namespace

QString LocalDataHouse::pageImageDirLocked(std::size_t chatPosition, std::int64_t fileId) const
{
    const auto dirs = pageImageDirsLocked(chatPosition);
    const auto it = dirs.find(fileId);
    if (it != dirs.end()) {
        return it->second;
    }
    const Chat& chat = m_state->chatArray.at(chatPosition);
    return tableDirectory(m_vectorRoot, uuidText(chat.id)) + QLatin1Char('/') + QString::number(fileId);
}

std::map<std::int64_t, QString> LocalDataHouse::pageImageDirsLocked(std::size_t chatPosition) const
{
    // The names depend on every file of the chat: worked out once for all of them (a folder may hold thousands).
    const Chat& chat = m_state->chatArray.at(chatPosition);
    const QString table = tableDirectory(m_vectorRoot, uuidText(chat.id)) + QLatin1Char('/');
    std::map<std::int64_t, QString> dirs;
    for (auto& [fileId, name] : pageImageDirNames(chat.files, fileNamesOf(*m_state))) {
        dirs.emplace(fileId, table + name);
    }
    return dirs;
}

void LocalDataHouse::makePageImageDir(const QString& path)
{
    if (pathExists(path)) {
        return;
    }
    std::string error;
    if (!makeDirectory(path, error)) {
        diagnostic("create images directory error: " + error);
    }
}

void LocalDataHouse::settleFileLocked(std::int64_t fileId)
{
    if (fileId < 0 || fileId >= static_cast<std::int64_t>(m_state->files.size())) {
        return;
    }
    FileParsedDetail& parsed = m_state->files[static_cast<std::size_t>(fileId)].contentParsedInfo;
    if (!parsed.parseFinished) {
        if (static_cast<std::int64_t>(parsed.pagesParsedInfo.size()) < parsed.totalPages) {
            return;
        }
        for (const PageParseDetail& page : parsed.pagesParsedInfo) {
            if (!page.parseFinished) {
                return;
            }
        }
        parsed.parseFinished = true;
    }
    // A chat is finished when every one of its files is, whichever chat read them.
    for (Chat& chat : m_state->chatArray) {
        if (!chat.dataFlushFinished && !chat.id.isNull()
            && std::find(chat.files.begin(), chat.files.end(), fileId) != chat.files.end()
            && allFilesFinished(*m_state, chat)) {
            chat.dataFlushFinished = true;
        }
    }
}

bool LocalDataHouse::add(const File& file, const QUuid& curChatId)
{
    std::lock_guard intake(m_intakeMutex);
    bool known = false;
    {
        std::lock_guard lock(m_mutex);
        const auto chat = m_state->singleFilePath2chatid.find(file.path);
        if (chat != m_state->singleFilePath2chatid.end()) {
            const auto position = m_state->chatid2IdxInChatArray.find(chat->second);
            if (position != m_state->chatid2IdxInChatArray.end()) {
                chatlist::moveToNewest(m_state->showchatids, m_state->showChatsCount, position->second);
                known = true;
            }
        }
    }
    if (known) {
        notify({ std::nullopt, std::nullopt, true });
        write();
        return true;
    }

    VectorEngine engine = createTable(uuidText(curChatId));
    std::optional<DocumentJob> job;
    QString imageDir;
    {
        std::lock_guard lock(m_mutex);
        StoreState& state = *m_state;
        const std::size_t chatPosition = state.chatArray.size();
        std::int64_t fileId = 0;
        const auto registered = state.allFilePath2fileid.find(file.path);
        if (registered == state.allFilePath2fileid.end()) {
            fileId = state.fileID;
            state.files.push_back(file);
            state.allFilePath2fileid[file.path] = fileId;
            ++state.fileID;
        } else {
            fileId = registered->second; // read by the chat that registered it; not again
        }
        Chat chat;
        chat.id = curChatId;
        chat.type = ChatType::singleFile;
        chat.files = { fileId };
        chat.dataFlushFinished = registered != state.allFilePath2fileid.end() && allFilesFinished(state, chat);
        state.chatArray.push_back(chat);
        state.chat2Engine[curChatId] = engine;
        state.chatid2IdxInChatArray[curChatId] = static_cast<std::int64_t>(chatPosition);
        chatlist::addNewest(state.showchatids, state.showChatsCount, static_cast<std::int64_t>(chatPosition));
        state.singleFilePath2chatid[file.path] = curChatId;
        state.isShowChatUpdate = true;
        state.curshowidx = 0;
        imageDir = pageImageDirLocked(chatPosition, fileId);
        if (registered == state.allFilePath2fileid.end()) {
            job = DocumentJob{ PageMember::single, chatPosition, curChatId, fileId, file.path, file.name, imageDir,
                engine };
        }
    }
    notify({ 0, true, true });
    makePageImageDir(imageDir);
    if (job) {
        m_dataProcessTask->async([this, job = *job] { processSingleDocument(job); });
    }
    write();
    return false;
}

std::int64_t LocalDataHouse::add(
    bool isDir, const QString& dirPath, const std::vector<File>& files, const QUuid& curChatId)
{
    std::lock_guard intake(m_intakeMutex);
    if (isDir) {
        bool known = false;
        {
            std::lock_guard lock(m_mutex);
            const auto chat = m_state->dirPath2chatid.find(dirPath);
            if (chat != m_state->dirPath2chatid.end()) {
                const auto position = m_state->chatid2IdxInChatArray.find(chat->second);
                if (position != m_state->chatid2IdxInChatArray.end()) {
                    chatlist::moveToNewest(m_state->showchatids, m_state->showChatsCount, position->second);
                    m_state->isShowChatUpdate = true;
                    m_state->curshowidx = 0;
                    known = true;
                }
            }
        }
        if (known) {
            notify({ 0, true, true });
            write();
            return 0;
        }
    }
    if (files.empty()) {
        diagnostic("A folder or selection without documents makes no chat.");
        return 0;
    }

    VectorEngine engine = createTable(uuidText(curChatId));
    std::vector<DocumentJob> jobs;
    std::vector<QString> imageDirs;
    {
        std::lock_guard lock(m_mutex);
        StoreState& state = *m_state;
        const std::size_t chatPosition = state.chatArray.size();
        Chat chat;
        chat.id = curChatId;
        chat.type = ChatType::batchFiles;
        std::vector<std::int64_t> newFiles;
        for (const File& file : files) {
            const auto registered = state.allFilePath2fileid.find(file.path);
            if (registered != state.allFilePath2fileid.end()) {
                chat.files.push_back(registered->second);
                continue;
            }
            const std::int64_t fileId = state.fileID++;
            state.files.push_back(file);
            state.allFilePath2fileid[file.path] = fileId;
            chat.files.push_back(fileId);
            newFiles.push_back(fileId);
        }
        chat.dataFlushFinished = newFiles.empty() && allFilesFinished(state, chat);
        state.chatArray.push_back(chat);
        state.chat2Engine[curChatId] = engine;
        state.chatid2IdxInChatArray[curChatId] = static_cast<std::int64_t>(chatPosition);
        if (isDir) {
            state.dirPath2chatid[dirPath] = curChatId;
        }
        chatlist::addNewest(state.showchatids, state.showChatsCount, static_cast<std::int64_t>(chatPosition));
        ++state.chatID;
        state.isShowChatUpdate = true;
        state.curshowidx = 0;

        const auto dirs = pageImageDirsLocked(chatPosition);
        const auto dirOf = [&](std::int64_t fileId) {
            const auto it = dirs.find(fileId);
            return it != dirs.end() ? it->second : pageImageDirLocked(chatPosition, fileId);
        };
        std::set<std::int64_t> seen;
        for (const std::int64_t fileId : chat.files) {
            if (seen.insert(fileId).second) {
                imageDirs.push_back(dirOf(fileId));
            }
        }
        for (const std::int64_t fileId : newFiles) {
            const File& file = state.files[static_cast<std::size_t>(fileId)];
            jobs.push_back(
                { PageMember::batch, chatPosition, curChatId, fileId, file.path, file.name, dirOf(fileId), engine });
        }
    }
    notify({ 0, true, true });
    for (const QString& dir : imageDirs) {
        makePageImageDir(dir);
    }
    for (const DocumentJob& job : jobs) {
        m_batchDataProcessTask->async([this, job] { processBatchDocument(job); });
    }
    write();
    return static_cast<std::int64_t>(jobs.size());
}

void LocalDataHouse::processDocument(const DocumentJob& job)
{
    std::string error;
    std::shared_ptr<PdfPages> pdf = m_services.pdf ? m_services.pdf->open(job.path, error) : nullptr;
    const int pageCount = pdf ? std::max(0, pdf->pageCount()) : 0;
    if (!pdf) {
        diagnostic("The document " + job.path.toStdString() + " cannot be opened as a PDF ("
            + (m_services.pdf ? error : std::string("no PDF reader")) + "); it is finished with no pages.");
    }
    {
        std::lock_guard lock(m_mutex);
        FileParsedDetail& parsed = m_state->files.at(static_cast<std::size_t>(job.fileId)).contentParsedInfo;
        parsed.totalPages = pageCount;
        parsed.pagesParsedInfo.clear();
        for (int page = 0; page < pageCount; ++page) {
            PageParseDetail detail;
            if (job.member == PageMember::batch) {
                detail.pageNo = page;
                detail.totalSegments = 0;
                detail.parsedSegments = 0;
            }
            parsed.pagesParsedInfo.push_back(detail);
        }
    }
    // The PDF worker reads one page of a document at a time; a long document is opened in a few workers so its
    // pages are read side by side, as the embedding queues take them.
    std::vector<std::shared_ptr<PdfPages>> readers;
    if (pdf) {
        readers.push_back(pdf);
        const int wanted = std::clamp(pageCount / kPagesPerReader, 1, kMaxReadersPerDocument);
        while (static_cast<int>(readers.size()) < wanted) {
            std::string ignored;
            auto another = m_services.pdf->open(job.path, ignored);
            if (!another || another->pageCount() != pageCount) {
                break;
            }
            readers.push_back(std::move(another));
        }
    }
    const QString stem = fileStem(job.name);
    for (int page = 0; page < pageCount; ++page) {
        PageJob pageJob;
        pageJob.member = job.member;
        pageJob.chatPosition = job.chatPosition;
        pageJob.chatId = job.chatId;
        pageJob.fileId = job.fileId;
        pageJob.pageNo = page;
        pageJob.engine = job.engine;
        pageJob.pageDir = job.imageDir + QLatin1Char('/') + QString::number(page);
        pageJob.filePath = job.path;
        pageJob.fileName = job.name;
        pageJob.stem = stem;
        pageJob.pdf = readers[static_cast<std::size_t>(page) % readers.size()];
        makePageImageDir(pageJob.pageDir);
        const bool handedOut = m_embedding->handOut([this, pageJob = std::move(pageJob)](int) {
            if (pageJob.member == PageMember::single) {
                indexSingleDocumentPage(pageJob);
            } else {
                indexBatchDocumentPage(pageJob);
            }
        });
        if (!handedOut) {
            return; // shutting down: the pages not handed out are resumed at the next start
        }
    }
    {
        std::lock_guard lock(m_mutex);
        settleFileLocked(job.fileId);
    }
    write();
}

} // namespace vb::store
