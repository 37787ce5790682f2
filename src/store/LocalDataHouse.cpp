/*
 * Holds one document store's state behind a single mutex and runs its work on three serial queues
 * plus the embedding queues. The constructor picks the vector root, from the data directory or a
 * temporary folder, builds the coalescing writer, restores the store file and posts the start-up
 * hook. Read accessors copy one member of the state under the lock. Methods that move the focus or
 * reorder the list change the state under the lock, and only after releasing it do they emit the
 * matching signals through notify. A call_once creates the single store, which an atomic pointer
 * publishes to other threads.
 */
#include "store/LocalDataHouse.h"

#include "app/Globals.h"
#include "platform/core/Diagnostic.h"
#include "platform/dispatch/SerialQueue.h"
#include "store/ChatList.h"
#include "store/CoalescingWriter.h"
#include "store/EmbeddingQueues.h"
#include "store/FileSystem.h"
#include "store/RecordKeys.h"
#include "store/StoreState.h"
#include "store/VectorTables.h"

#include <QTemporaryDir>

#include <atomic>

namespace vb::store {

LocalDataHouse::LocalDataHouse(std::int64_t showItemsCount, StoreServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_state(std::make_unique<StoreState>())
{
    m_state->showChatsCount = showItemsCount;
    m_loopCheckTask = std::make_unique<vb::SerialQueue>("loop_check_task");
    m_dataProcessTask = std::make_unique<vb::SerialQueue>("data_process_task");
    m_batchDataProcessTask = std::make_unique<vb::SerialQueue>("batch_data_process_task");
    m_embedding = std::make_unique<EmbeddingQueues>();

    // Without the interpreter the store still starts: resumed pages are then read through the PDF worker.
    if (m_services.startInterpreter) {
        // A missing service and a null result from it both leave m_splitter empty, so both reach
        // the diagnostic below.
        m_splitter = m_services.startInterpreter();
    }
    if (!m_splitter) {
        diagnostic("The text-splitter module is not available; unfinished pages are resumed from the PDF text.");
    }

    std::optional<QString> dataDirectory;
    if (m_services.resolveDataDirectory) {
        dataDirectory = m_services.resolveDataDirectory();
    }
    if (dataDirectory) {
        // With a data directory "/d", the store file is "/d/localdata.dat" and the vector root is
        // "/d/default".
        m_persistPath = *dataDirectory + QLatin1Char('/') + persistFileName;
        m_vectorRoot = *dataDirectory + QLatin1Char('/') + defaultVDB;
    } else {
        // No data directory: the tables live in a temporary folder that goes with the process.
        auto temporary = std::make_shared<QTemporaryDir>();
        // m_persistPath stays nullopt here, so persistURL() reports the in-memory mode.
        m_vectorRoot = temporary->path() + QLatin1Char('/') + defaultVDB;
        // Keeping the shared QTemporaryDir in m_memoryRoot keeps the folder alive as long as the
        // store; QTemporaryDir removes it by default when destroyed.
        m_memoryRoot = temporary;
        diagnostic("persistURL is nil! The document store keeps its chats in memory only and saves nothing.");
    }
    if (!pathExists(m_vectorRoot)) {
        // A failure is only reported; construction goes on, and later table creation under this
        // root may fail.
        if (const Result<void> made = makeDirectory(m_vectorRoot); !made.ok()) {
            diagnostic("create directory error: " + made.error());
        }
    }

    // The writer calls back into this object, which is why shutdown stops it before the store is
    // destroyed.
    m_writer = std::make_unique<CoalescingWriter>([this] { return writeNow(); }, m_services.minWriteInterval);
    load();

    if (m_services.startupHook) {
        // The hook runs later on "loop_check_task", not inside the constructor; shutdown stops
        // that queue last, so the hook's queue outlives the other work.
        m_loopCheckTask->async([this] { m_services.startupHook(*m_loopCheckTask); });
    }
}

LocalDataHouse::~LocalDataHouse()
{
    shutdown();
}

void LocalDataHouse::shutdown()
{
    // call_once makes a second shutdown, such as the destructor's call after an explicit one, a
    // no-op.
    std::call_once(m_shutdownOnce, [this] {
        // Running page tasks finish their page; what is still queued stays unfinished and is resumed next start.
        // The text-splitter module's programs are ended first, so no page waits for one (a page whose pictures
        // they left unread stays unfinished).
        m_embedding->refuseNewWork();
        if (m_splitter) {
            m_splitter->cancelPrograms();
        }
        m_embedding->shutdown();
        // Pending reading jobs are dropped rather than run, so shutdown does not wait for whole
        // documents.
        m_dataProcessTask->shutdown(vb::SerialQueue::Drain::discardPending);
        m_batchDataProcessTask->shutdown(vb::SerialQueue::Drain::discardPending);
        // The write is requested only after the reading and embedding queues have stopped, so it
        // captures the state they left behind; the writer stops after that request.
        m_writer->request();
        m_writer->stop();
        m_loopCheckTask->shutdown(vb::SerialQueue::Drain::discardPending);
    });
}

void LocalDataHouse::waitForIngestion()
{
    // Reading tasks hand pages to the embedding queues, so drain until a whole pass finds everything idle.
    for (;;) {
        // Each empty sync returns once every task queued before it on that queue has run.
        m_dataProcessTask->sync([] {});
        m_batchDataProcessTask->sync([] {});
        m_embedding->drain();
        // All three must be idle in the same check; a reading task may have queued new pages
        // during the drain. There is no timeout, so this blocks for as long as work keeps
        // arriving.
        if (m_dataProcessTask->isIdle() && m_batchDataProcessTask->isIdle() && m_embedding->allIdle()) {
            return;
        }
    }
}

// --- Published and visible values ------------------------------------------------------------------------------

void LocalDataHouse::notify(const Published& published)
{
    // Emits only the values the change assigned, so callers list exactly what they touched;
    // callers invoke this with m_mutex released.
    if (published.showchatids) {
        emit showchatidsChanged();
    }
    if (published.isShowChatUpdate) {
        emit isShowChatUpdateChanged(*published.isShowChatUpdate);
    }
    if (published.curshowidx) {
        emit curshowidxChanged(*published.curshowidx);
    }
}

// The pointer-to-member selects which StoreState field to read; the value is copied under the
// lock, so later changes do not reach the caller's copy.
template <typename T> T LocalDataHouse::stateValue(T StoreState::*member) const
{
    std::lock_guard lock(m_mutex);
    return (*m_state).*member;
}

// type_identity_t stops `value` from taking part in deducing T, so T comes from the member alone;
// an int argument for an int64_t member still compiles.
template <typename T> void LocalDataHouse::setStateValue(T StoreState::*member, std::type_identity_t<T> value)
{
    std::lock_guard lock(m_mutex);
    (*m_state).*member = std::move(value);
}

qint64 LocalDataHouse::curshowidx() const
{
    return stateValue(&StoreState::curshowidx);
}

void LocalDataHouse::setCurshowidx(qint64 value)
{
    setStateValue(&StoreState::curshowidx, value);
    // Only curshowidxChanged fires; isShowChatUpdate is left as it was, unlike setCurShowIdx.
    notify({ value, std::nullopt });
}

bool LocalDataHouse::isShowChatUpdate() const
{
    return stateValue(&StoreState::isShowChatUpdate);
}

void LocalDataHouse::setIsShowChatUpdate(bool value)
{
    setStateValue(&StoreState::isShowChatUpdate, value);
    // Only isShowChatUpdateChanged fires.
    notify({ std::nullopt, value });
}

std::vector<std::int64_t> LocalDataHouse::showchatids() const
{
    return stateValue(&StoreState::showchatids);
}

std::int64_t LocalDataHouse::showChatsCount() const
{
    return stateValue(&StoreState::showChatsCount);
}

std::int64_t LocalDataHouse::fileID() const
{
    return stateValue(&StoreState::fileID);
}

std::int64_t LocalDataHouse::chatID() const
{
    return stateValue(&StoreState::chatID);
}

std::map<QUuid, VectorEngine> LocalDataHouse::chat2Engine() const
{
    return stateValue(&StoreState::chat2Engine);
}

std::map<std::string, VectorEngine> LocalDataHouse::httpDoc2Engine() const
{
    return stateValue(&StoreState::httpDoc2Engine);
}

VectorEngine LocalDataHouse::chatEngine(const QUuid& chatId) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_state->chat2Engine.find(chatId);
    // nullptr is returned both for an unknown chat and for a chat whose table could not be opened.
    return it == m_state->chat2Engine.end() ? nullptr : it->second;
}

VectorEngine LocalDataHouse::docEngine(const std::string& docId) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_state->httpDoc2Engine.find(docId);
    return it == m_state->httpDoc2Engine.end() ? nullptr : it->second;
}

QString LocalDataHouse::loadChatDesc() const
{
    // Read without the lock, which is possible because the value is assigned only during
    // construction.
    return m_loadChatDesc;
}

std::vector<Chat> LocalDataHouse::chatArray() const
{
    return stateValue(&StoreState::chatArray);
}

std::vector<File> LocalDataHouse::files() const
{
    return stateValue(&StoreState::files);
}

std::optional<Chat> LocalDataHouse::chat(const QUuid& chatId) const
{
    std::lock_guard lock(m_mutex);
    // The id is looked up through the index map; at() throws if that index lies outside chatArray.
    const auto it = m_state->chatid2IdxInChatArray.find(chatId);
    if (it == m_state->chatid2IdxInChatArray.end()) {
        return std::nullopt;
    }
    return m_state->chatArray.at(static_cast<std::size_t>(it->second));
}

// --- Chat list and focus ---------------------------------------------------------------------------------------

namespace {

chatlist::View viewOf(const StoreState& state)
{
    // Every caller builds the view while holding m_mutex and uses it before releasing the lock.
    return { state.showchatids, state.curshowidx, state.chatArray, state.files };
}

} // namespace

void LocalDataHouse::setCurShowIdx(std::int64_t idx)
{
    {
        std::lock_guard lock(m_mutex);
        m_state->curshowidx = idx;
        m_state->isShowChatUpdate = true;
    }
    // Unlike setCurshowidx, this also raises isShowChatUpdate and emits both signals.
    notify({ idx, true });
}

void LocalDataHouse::upShowItem()
{
    std::optional<std::int64_t> moved;
    {
        std::lock_guard lock(m_mutex);
        // nullopt means the focus cannot move, so the state is left alone and no signal is sent.
        moved = chatlist::up(m_state->curshowidx);
        if (moved) {
            m_state->curshowidx = *moved;
            m_state->isShowChatUpdate = true;
        }
    }
    if (moved) {
        notify({ *moved, true });
    }
}

void LocalDataHouse::downShowItem()
{
    // The global limit is read at the moment of the call.
    downShowItem(globalAdjustChatCount.load());
}

void LocalDataHouse::downShowItem(std::int64_t adjustChatCount)
{
    std::optional<std::int64_t> moved;
    {
        std::lock_guard lock(m_mutex);
        // The bound is the number of shown ids together with the limit of rows the sidebar shows.
        moved = chatlist::down(
            m_state->curshowidx, static_cast<std::int64_t>(m_state->showchatids.size()), adjustChatCount);
        if (moved) {
            m_state->curshowidx = *moved;
            m_state->isShowChatUpdate = true;
        }
    }
    if (moved) {
        notify({ *moved, true });
    }
}

std::int64_t LocalDataHouse::getShowChatsCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<std::int64_t>(m_state->showchatids.size());
}

std::vector<ShowChat> LocalDataHouse::getShowChats(
    std::int64_t start, std::int64_t count, std::int64_t adjustLimit) const
{
    std::lock_guard lock(m_mutex);
    return chatlist::showChats(viewOf(*m_state), start, count, adjustLimit);
}

std::optional<QUuid> LocalDataHouse::getCurChatId() const
{
    std::lock_guard lock(m_mutex);
    const auto chat = chatlist::focusedChat(viewOf(*m_state));
    if (!chat) {
        return std::nullopt;
    }
    // focusedChat yields a position in chatArray, not an id.
    return m_state->chatArray[*chat].id;
}

std::optional<QUrl> LocalDataHouse::getCurFocusChatFile() const
{
    std::lock_guard lock(m_mutex);
    const auto view = viewOf(*m_state);
    const auto chat = chatlist::focusedChat(view);
    if (!chat) {
        return std::nullopt;
    }
    // fromLocalFile keeps every character of the path, "#" and "?" included.
    return QUrl::fromLocalFile(chatlist::firstFile(view, *chat)->path);
}

std::optional<ChatType> LocalDataHouse::getCurFocusChatType() const
{
    std::lock_guard lock(m_mutex);
    const auto chat = chatlist::focusedChat(viewOf(*m_state));
    if (!chat) {
        return std::nullopt;
    }
    return m_state->chatArray[*chat].type;
}

std::int64_t LocalDataHouse::getFilesCountFromChatId(const QUuid& chatid) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_state->chatid2IdxInChatArray.find(chatid);
    if (it == m_state->chatid2IdxInChatArray.end()) {
        // -1 separates an unknown chat from a chat with zero files.
        return -1;
    }
    return static_cast<std::int64_t>(m_state->chatArray.at(static_cast<std::size_t>(it->second)).files.size());
}

std::int64_t LocalDataHouse::getFilesCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<std::int64_t>(m_state->files.size());
}

void LocalDataHouse::rearrange(std::int64_t index)
{
    bool moved = false;
    {
        std::lock_guard lock(m_mutex);
        moved = chatlist::rearrange(m_state->showchatids, index);
    }
    if (moved) {
        // Emits only showchatidsChanged, and only when the list actually changed order.
        notify({ std::nullopt, std::nullopt, true });
    }
}

void LocalDataHouse::raiseToTop(std::int64_t index)
{
    Published published;
    {
        std::lock_guard lock(m_mutex);
        published.showchatids = chatlist::rearrange(m_state->showchatids, index);
        // The focus returns to row 0 and is announced even when rearrange moved nothing;
        // isShowChatUpdate is not touched.
        m_state->curshowidx = 0;
        published.curshowidx = 0;
    }
    notify(published);
}

// --- Vector tables ---------------------------------------------------------------------------------------------

VectorEngine LocalDataHouse::makeTable(const QString& tableName, const TableSchema& schema)
{
    // The check runs on the schema's name; for chat tables chatTableSchema is built from tableName
    // itself.
    if (!isSafeTableName(schema.name)) {
        diagnostic("engine is nil: \"" + schema.name + "\" is not a valid table name");
        return nullptr;
    }
    // Each table gets "log" and "data" folders under its own directory in the vector root.
    const QString directory = tableDirectory(m_vectorRoot, tableName);
    const std::string logDir = (directory + QStringLiteral("/log")).toStdString();
    const std::string dataDir = (directory + QStringLiteral("/data")).toStdString();
    // When no vector service is configured, the result is the same nullptr and diagnostic as a
    // failed init.
    VectorEngine engine = m_services.vectors ? m_services.vectors->init(logDir, dataDir) : nullptr;
    if (!engine) {
        diagnostic("engine is nil");
        return nullptr;
    }
    if (!m_services.vectors->create(engine, schema)) {
        diagnostic("engine is nil: the table " + schema.name + " could not be created");
        return nullptr;
    }
    return engine;
}

VectorEngine LocalDataHouse::createTable(const QString& tableName)
{
    return makeTable(tableName, chatTableSchema(tableName.toStdString()));
}

VectorEngine LocalDataHouse::createTable(const std::string& tableName, const std::vector<std::string>& stringFields,
    const std::vector<std::string>& intFields, const std::vector<std::string>& floatFields)
{
    return makeTable(
        QString::fromStdString(tableName), pluginTableSchema(tableName, stringFields, intFields, floatFields));
}

// --- Embedding queues ------------------------------------------------------------------------------------------

int LocalDataHouse::selectIdleEmbeddingThread() const
{
    return m_embedding->selectIdleEmbeddingThread();
}

std::vector<bool> LocalDataHouse::areEmbeddingThreadsIdle() const
{
    return m_embedding->areEmbeddingThreadsIdle();
}

std::vector<float> LocalDataHouse::defaultEmbeddingV2(const std::string& text) const
{
    // An empty vector means no embedding, whether the service is missing or it returned nothing.
    if (!m_services.embed) {
        return {};
    }
    return m_services.embed(text);
}

std::string LocalDataHouse::defaultEmbedding(const std::string& text) const
{
    const std::vector<float> vector = defaultEmbeddingV2(text);
    // An empty vector yields an empty string rather than a byte form.
    if (vector.empty()) {
        return {};
    }
    return embeddingBytes(vector);
}

// --- Single instance -------------------------------------------------------------------------------------------

namespace {
// Atomic, so threads calling localDataManager() see the pointer once creation has stored it.
std::atomic<LocalDataHouse*> g_localDataManager{ nullptr };
std::once_flag g_createOnce;
} // namespace

LocalDataHouse& createLocalDataManager(StoreServices services, std::int64_t showItemsCount)
{
    // Only the first call builds the store; later calls ignore their arguments and return the
    // existing one. It is never deleted.
    std::call_once(g_createOnce, [&] {
        // Lives for the whole process: queue and server threads may use it until the very end.
        g_localDataManager.store(new LocalDataHouse(showItemsCount, std::move(services)));
    });
    return *g_localDataManager.load();
}

LocalDataHouse* localDataManager()
{
    // Returns nullptr until createLocalDataManager has run.
    return g_localDataManager.load();
}

} // namespace vb::store
