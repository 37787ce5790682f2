// Adding documents: single PDFs, folders and selections, and reading them page by page.

#include "store/LocalDataHouse.h"

#include "platform/core/AtomicFile.h"
#include "platform/core/Diagnostic.h"
#include "platform/dispatch/SerialQueue.h"
#include "store/ChatList.h"
#include "store/EmbeddingQueues.h"
#include "store/FileSystem.h"
#include "store/IngestionJobs.h"
#include "store/StoreState.h"
#include "store/VectorTables.h"

#include <algorithm>
#include <future>
#include <map>
#include <numeric>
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

// The page list of a document read from its start: nothing read yet (a folder's or selection's pages also say
// their numbers and empty counts).
std::vector<PageParseDetail> freshPageList(PageMember member, int pageCount)
{
    std::vector<PageParseDetail> pages;
    for (int page = 0; page < pageCount; ++page) {
        PageParseDetail detail;
        if (member == PageMember::batch) {
            detail.pageNo = page;
            detail.totalSegments = 0;
            detail.parsedSegments = 0;
        }
        pages.push_back(detail);
    }
    return pages;
}

// The PDF worker reads one page of a document at a time; a long list of pages is read in a few workers side by
// side, as the embedding queues take them. `first` is the document as opened already, with `pageCount` pages.
std::vector<std::shared_ptr<PdfPages>> pageReaders(
    PdfReader& reader, std::shared_ptr<PdfPages> first, const QString& path, int pageCount, std::size_t pagesToRead)
{
    std::vector<std::shared_ptr<PdfPages>> readers{ std::move(first) };
    const int wanted = static_cast<int>(
        std::clamp<std::size_t>(pagesToRead / kPagesPerReader, 1, static_cast<std::size_t>(kMaxReadersPerDocument)));
    while (static_cast<int>(readers.size()) < wanted) {
        Result<std::shared_ptr<PdfPages>> another = reader.open(path);
        if (!another || (*another)->pageCount() != pageCount) {
            break;
        }
        readers.push_back(std::move(another).value());
    }
    return readers;
}

// Lists the document's image pages on a thread of its own, then hands out the picture parts that waited for it.
std::future<void> listImagePages(PageSplitter& splitter, EmbeddingQueues& queues, const PageSplitter::Handler& handler,
    const std::shared_ptr<ImageListing>& imageListing)
{
    return std::async(std::launch::async, [&splitter, &queues, handler, imageListing] {
        for (auto& pictures : imageListing->known(splitter.listImagePages(handler))) {
            auto part = std::make_shared<std::function<void()>>(std::move(pictures));
            if (!queues.handOut([part](int) { (*part)(); })) {
                // Quitting: the page's text is stored, so its picture part runs here rather than the page being
                // read again at the next start (it stays unfinished only when the pictures could not be answered
                // for).
                (*part)(); // not handed out, so it never runs there
            }
        }
    });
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

DocumentJob LocalDataHouse::documentJobLocked(PageMember member, std::size_t chatPosition, std::int64_t fileId,
    const std::map<std::int64_t, QString>& imageDirs, VectorEngine engine) const
{
    const Chat& chat = m_state->chatArray.at(chatPosition);
    const File& file = m_state->files.at(static_cast<std::size_t>(fileId));
    const auto dir = imageDirs.find(fileId);
    return { member, chat.type == ChatType::batchFiles, chatPosition, chat.id, fileId, file.path, file.name,
        dir != imageDirs.end() ? dir->second : pageImageDirLocked(chatPosition, fileId), std::move(engine) };
}

void LocalDataHouse::makePageImageDir(const QString& path)
{
    if (pathExists(path)) {
        return;
    }
    if (const Result<void> made = makeDirectory(path); !made.ok()) {
        diagnostic("create images directory error: " + made.error());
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

std::int64_t LocalDataHouse::registerFileLocked(const File& file)
{
    // Every chat reads its own copy of a document into its own table, with its own page progress; the path map
    // keeps the first registration, as store files written before did.
    StoreState& state = *m_state;
    const std::int64_t fileId = state.fileID++;
    state.files.push_back(file);
    state.allFilePath2fileid.try_emplace(file.path, fileId);
    return fileId;
}

std::optional<LocalDataHouse::Rebuild> LocalDataHouse::rebuildPlanLocked(const QUuid& chatId) const
{
    const auto engine = m_state->chat2Engine.find(chatId);
    const auto position = m_state->chatid2IdxInChatArray.find(chatId);
    if (position == m_state->chatid2IdxInChatArray.end()
        || (engine != m_state->chat2Engine.end() && engine->second != nullptr)) {
        return std::nullopt;
    }
    return Rebuild{ static_cast<std::size_t>(position->second), chatId };
}

std::vector<DocumentJob> LocalDataHouse::rebuildChatTable(const Rebuild& rebuild, PageMember member)
{
    // The table of this chat is gone or could not be opened: whatever is left of its folder is kept aside, and the
    // chat gets a new table and reads its documents again, each as a new registration with fresh page progress
    // (another chat may share the old one).
    const QString directory = tableDirectory(m_vectorRoot, uuidText(rebuild.chatId));
    if (pathExists(directory)) {
        if (const auto moved = moveAside(directory)) {
            diagnostic("The table folder of chat " + uuidText(rebuild.chatId).toStdString()
                + " could not be opened; it is kept as " + moved->toStdString() + ".");
        }
    }
    VectorEngine engine = createTable(uuidText(rebuild.chatId));
    if (!engine) {
        diagnostic("The table of chat " + uuidText(rebuild.chatId).toStdString() + " cannot be made again.");
        return {};
    }
    std::vector<DocumentJob> jobs;
    std::lock_guard lock(m_mutex);
    StoreState& state = *m_state;
    Chat& chat = state.chatArray.at(rebuild.chatPosition);
    std::map<std::int64_t, std::int64_t> renewed;
    for (std::int64_t& fileId : chat.files) {
        if (fileId < 0 || fileId >= static_cast<std::int64_t>(state.files.size())) {
            continue;
        }
        auto it = renewed.find(fileId);
        if (it == renewed.end()) {
            const File& old = state.files[static_cast<std::size_t>(fileId)];
            File fresh = old;
            fresh.contentParsedInfo = {};
            it = renewed.emplace(fileId, registerFileLocked(fresh)).first;
        }
        fileId = it->second;
    }
    chat.totalSegments = 0;
    chat.processedSegments = 0;
    chat.dataFlushFinished = false;
    state.chat2Engine[rebuild.chatId] = engine;
    const auto dirs = pageImageDirsLocked(rebuild.chatPosition);
    for (const auto& [old, fileId] : renewed) {
        jobs.push_back(documentJobLocked(member, rebuild.chatPosition, fileId, dirs, engine));
    }
    return jobs;
}

bool LocalDataHouse::add(const File& file, const QUuid& curChatId)
{
    return addDocument(file, curChatId, false) == TakenIn::heldChat;
}

std::int64_t LocalDataHouse::add(
    bool isDir, const QString& dirPath, const std::vector<File>& files, const QUuid& curChatId)
{
    return addBatch(isDir, dirPath, files, curChatId).second;
}

TakenIn LocalDataHouse::takeIn(
    const std::vector<File>& files, bool isDir, const QString& dirPath, const QUuid& newChatId)
{
    if (files.empty()) {
        return TakenIn::nothing;
    }
    if (files.size() == 1) {
        return addDocument(files.front(), newChatId, true);
    }
    return addBatch(isDir, dirPath, files, newChatId).first;
}

TakenIn LocalDataHouse::addDocument(const File& file, const QUuid& chatId, bool focusHeld)
{
    Published published;
    TakenIn taken = TakenIn::heldChat;
    {
        std::unique_lock intake(m_intakeMutex);
        std::optional<std::vector<DocumentJob>> jobs
            = raiseHeldChat(ChatKey::documentPath, file.path, focusHeld, published);
        if (!jobs) {
            jobs = makeChat(chatId, ChatType::singleFile, { file }, ChatKey::documentPath, file.path, published);
            taken = TakenIn::newChat;
        }
        queueDocuments(*jobs);
    }
    // Told with the intake lock released: a receiver may add again.
    notify(published);
    write();
    return taken;
}

std::pair<TakenIn, std::int64_t> LocalDataHouse::addBatch(
    bool isDir, const QString& dirPath, const std::vector<File>& files, const QUuid& chatId)
{
    Published published;
    std::optional<std::vector<DocumentJob>> held;
    std::vector<DocumentJob> jobs;
    {
        std::unique_lock intake(m_intakeMutex);
        // Only a folder is held for its path: a selection makes a new chat every time.
        if (isDir) {
            held = raiseHeldChat(ChatKey::folderPath, dirPath, true, published);
        }
        if (held) {
            queueDocuments(*held);
        } else {
            if (files.empty()) {
                diagnostic("A folder or selection without documents makes no chat.");
                return { TakenIn::nothing, 0 };
            }
            jobs = makeChat(
                chatId, ChatType::batchFiles, files, isDir ? ChatKey::folderPath : ChatKey::none, dirPath, published);
            queueDocuments(jobs);
        }
    }
    // Told with the intake lock released: a receiver may add again.
    notify(published);
    write();
    if (held) {
        return { TakenIn::heldChat, 0 };
    }
    return { TakenIn::newChat, static_cast<std::int64_t>(jobs.size()) };
}

std::optional<std::vector<DocumentJob>> LocalDataHouse::raiseHeldChat(
    ChatKey key, const QString& path, bool focus, Published& published)
{
    if (key == ChatKey::none) {
        return std::nullopt;
    }
    std::optional<Rebuild> rebuild;
    {
        std::lock_guard lock(m_mutex);
        const auto& heldFor = key == ChatKey::folderPath ? m_state->dirPath2chatid : m_state->singleFilePath2chatid;
        const auto chat = heldFor.find(path);
        if (chat == heldFor.end()) {
            return std::nullopt;
        }
        const auto position = m_state->chatid2IdxInChatArray.find(chat->second);
        if (position == m_state->chatid2IdxInChatArray.end()) {
            return std::nullopt;
        }
        chatlist::moveToNewest(m_state->showchatids, m_state->showChatsCount, position->second);
        published.showchatids = true;
        if (focus) {
            m_state->isShowChatUpdate = true;
            m_state->curshowidx = 0;
            published.isShowChatUpdate = true;
            published.curshowidx = 0;
        }
        rebuild = rebuildPlanLocked(chat->second);
    }
    if (!rebuild) {
        return std::vector<DocumentJob>();
    }
    return rebuildChatTable(*rebuild, key == ChatKey::folderPath ? PageMember::batch : PageMember::single);
}

std::vector<DocumentJob> LocalDataHouse::makeChat(const QUuid& chatId, ChatType type, const std::vector<File>& files,
    ChatKey key, const QString& path, Published& published)
{
    const PageMember member = type == ChatType::singleFile ? PageMember::single : PageMember::batch;
    VectorEngine engine = createTable(uuidText(chatId));
    std::lock_guard lock(m_mutex);
    StoreState& state = *m_state;
    const std::size_t chatPosition = state.chatArray.size();
    Chat chat;
    chat.id = chatId;
    chat.type = type;
    std::vector<std::int64_t> toRead;
    std::map<QString, std::int64_t> registeredHere;
    for (const File& file : files) {
        auto it = registeredHere.find(file.path);
        if (it == registeredHere.end()) {
            it = registeredHere.emplace(file.path, registerFileLocked(file)).first;
            toRead.push_back(it->second);
        }
        chat.files.push_back(it->second);
    }
    state.chatArray.push_back(chat);
    state.chat2Engine[chatId] = engine;
    state.chatid2IdxInChatArray[chatId] = static_cast<std::int64_t>(chatPosition);
    chatlist::addNewest(state.showchatids, state.showChatsCount, static_cast<std::int64_t>(chatPosition));
    if (key == ChatKey::documentPath) {
        state.singleFilePath2chatid[path] = chatId;
    } else if (key == ChatKey::folderPath) {
        state.dirPath2chatid[path] = chatId;
    }
    if (type == ChatType::batchFiles) {
        ++state.chatID; // counts the batch chats made
    }
    state.isShowChatUpdate = true;
    state.curshowidx = 0;
    // Named once for the whole chat: per file it would cost minutes for a folder of thousands.
    const auto dirs = pageImageDirsLocked(chatPosition);
    std::vector<DocumentJob> jobs;
    jobs.reserve(toRead.size());
    for (const std::int64_t fileId : toRead) {
        jobs.push_back(documentJobLocked(member, chatPosition, fileId, dirs, engine));
    }
    published = { 0, true, true };
    return jobs;
}

void LocalDataHouse::queueDocuments(const std::vector<DocumentJob>& jobs)
{
    for (const DocumentJob& job : jobs) {
        makePageImageDir(job.imageDir);
        readingQueueFor(job).async([this, job] {
            if (job.member == PageMember::single) {
                processSingleDocument(job);
            } else {
                processBatchDocument(job);
            }
        });
    }
}

vb::SerialQueue& LocalDataHouse::readingQueueFor(const DocumentJob& job) const
{
    return job.batchChat ? *m_batchDataProcessTask : *m_dataProcessTask;
}

void LocalDataHouse::processDocument(const DocumentJob& job)
{
    Result<std::shared_ptr<PdfPages>> opened = openPdf(m_services.pdf.get(), job.path);
    std::shared_ptr<PdfPages> pdf = opened ? std::move(opened).value() : nullptr;
    const int pageCount = pdf ? std::max(0, pdf->pageCount()) : 0;
    if (!pdf) {
        diagnostic("The document " + job.path.toStdString() + " cannot be opened as a PDF (" + opened.error()
            + "); it is finished with no pages.");
    }
    {
        std::vector<PageParseDetail> pages = freshPageList(job.member, pageCount);
        std::lock_guard lock(m_mutex);
        FileParsedDetail& parsed = m_state->files.at(static_cast<std::size_t>(job.fileId)).contentParsedInfo;
        parsed.totalPages = pageCount;
        parsed.pagesParsedInfo = std::move(pages);
    }
    std::vector<int> pages(static_cast<std::size_t>(pageCount));
    std::iota(pages.begin(), pages.end(), 0);
    readPages(job, std::move(pdf), pages);
}

void LocalDataHouse::readPages(const DocumentJob& job, std::shared_ptr<PdfPages> pdf, const std::vector<int>& pages)
{
    const std::vector<std::shared_ptr<PdfPages>> readers = pdf
        ? pageReaders(*m_services.pdf, pdf, job.path, std::max(0, pdf->pageCount()), pages.size())
        : std::vector<std::shared_ptr<PdfPages>>();
    // The page images are extracted by the text-splitter module at this reading too, so the text in them is
    // recognised before the page counts as finished (the page text itself comes from the PDF worker).
    PageSplitter::Handler handler;
    if (pdf && !pages.empty()) {
        if (m_splitter) {
            handler = m_splitter->createPdfDocumentHandler(job.path);
        }
        if (!handler) {
            diagnostic("The images of " + job.path.toStdString()
                + " cannot be extracted (no text-splitter module for it); only its page text is indexed.");
        }
    }
    // Which pages draw images is listed once per document, beside the pages' text rather than before it: a page
    // whose text is stored first leaves its picture part with the listing, which hands those parts out when done.
    std::shared_ptr<ImageListing> imageListing;
    std::future<void> listing;
    if (handler) {
        imageListing = std::make_shared<ImageListing>();
        listing = listImagePages(*m_splitter, *m_embedding, handler, imageListing);
    }
    for (std::size_t i = 0; i < pages.size() && !readers.empty(); ++i) {
        PageJob pageJob = makePageJob(job, pages[i], readers[i % readers.size()], handler, imageListing);
        makePageImageDir(pageJob.pageDir);
        const bool handedOut = m_embedding->handOut([this, pageJob = std::move(pageJob)](int) {
            switch (pageJob.member) {
            case PageMember::single:
                indexSingleDocumentPage(pageJob);
                break;
            case PageMember::batch:
                indexBatchDocumentPage(pageJob);
                break;
            case PageMember::resume:
                resumeDocumentPage(pageJob);
                break;
            }
        });
        if (!handedOut) {
            return; // shutting down: the pages not handed out are resumed at the next start (the listing's
                    // future waits for it)
        }
    }
    if (listing.valid()) {
        listing.wait();
    }
    {
        std::lock_guard lock(m_mutex);
        settleFileLocked(job.fileId);
    }
    write();
}

} // namespace vb::store
