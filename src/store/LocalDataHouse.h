#pragma once

// The document store: every chat and document, the sidebar's chat list and focus, the open vector tables of the
// chats and of the plug-in documents, the ingestion queues, and the store file "localdata.dat" with the vector
// root "default" in the data directory.
//
// Thread contract: one store lock guards all state below; every public member may be called from any thread (the
// main thread, the reading queues, the embedding queues, plug-in request threads). The lock is never held while
// the store calls out (vector tables, PDF reading, OCR, embedding, the interpreter, file writes, signals). The two
// published values notify after they change, on the thread that changed them. Create and destroy the store on the
// main thread.

#include "store/Response.h"
#include "store/StoreRecords.h"
#include "store/StoreServices.h"
#include "store/VectorEngine.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vb {
class SerialQueue;
}

namespace vb::store {

class CoalescingWriter;
class EmbeddingQueues;
enum class ChatKey;
enum class PageMember;
struct DocumentJob;
struct PageJob;
struct PageProgress;
struct PluginColumns;
struct StoreState;

// What a hand-off of documents from the window came to (LocalDataHouse::takeIn).
enum class TakenIn {
    nothing, // no documents: nothing changed
    newChat, // a new chat with the hand-off's id, newest and focused
    heldChat, // the chat that already held the document or folder, brought to the top and focused
};

class LocalDataHouse final : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 curshowidx READ curshowidx WRITE setCurshowidx NOTIFY curshowidxChanged)
    Q_PROPERTY(bool isShowChatUpdate READ isShowChatUpdate WRITE setIsShowChatUpdate NOTIFY isShowChatUpdateChanged)
    Q_DISABLE_COPY_MOVE(LocalDataHouse)

public:
    static constexpr std::int64_t defaultShowItemsCount = 1000000;
    static constexpr int embeddingThreadsNum = 8;
    static inline const QString persistFileName = QStringLiteral("localdata.dat");
    static inline const QString defaultVDB = QStringLiteral("default");

    // Makes the queues, starts the interpreter, resolves the data directory, restores the store file and runs the
    // start-up hook on "loop_check_task". Returns once the restore has run.
    LocalDataHouse(std::int64_t showItemsCount, StoreServices services, QObject* parent = nullptr);
    // Shuts down (see shutdown) and releases the queues.
    ~LocalDataHouse() override;

    // --- Published and visible values -----------------------------------------------------------------------
    [[nodiscard]] qint64 curshowidx() const;
    // The chooser's direct assignment; notifies.
    void setCurshowidx(qint64 value);
    [[nodiscard]] bool isShowChatUpdate() const;
    void setIsShowChatUpdate(bool value);
    [[nodiscard]] std::vector<std::int64_t> showchatids() const;
    [[nodiscard]] std::int64_t showChatsCount() const;
    [[nodiscard]] std::int64_t fileID() const;
    [[nodiscard]] std::int64_t chatID() const;
    // Copies of the handle maps; a chat whose table could not be opened maps to nullptr.
    [[nodiscard]] std::map<QUuid, VectorEngine> chat2Engine() const;
    [[nodiscard]] std::map<std::string, VectorEngine> httpDoc2Engine() const;
    [[nodiscard]] VectorEngine chatEngine(const QUuid& chatId) const;
    [[nodiscard]] VectorEngine docEngine(const std::string& docId) const;
    // The restored focused chat's title (empty when nothing had the focus).
    [[nodiscard]] QString loadChatDesc() const;

    // Snapshots of the records (for views and tests).
    [[nodiscard]] std::vector<Chat> chatArray() const;
    [[nodiscard]] std::vector<File> files() const;
    [[nodiscard]] std::optional<Chat> chat(const QUuid& chatId) const;

    // The store file and the vector root; nullopt for the store file when the store runs in memory.
    [[nodiscard]] std::optional<QString> persistURL() const { return m_persistPath; }
    [[nodiscard]] QString defaultVDBURL() const { return m_vectorRoot; }

    // --- Store file -----------------------------------------------------------------------------------------
    // Asks for the store file to be written; writes in quick succession are coalesced (at most about one per
    // second; the last state is always written). Returns at once.
    void write();
    // Writes what was asked for now and waits for it. True when the store file holds every change asked to be
    // written before the call (also when the store runs in memory, where nothing is saved by design); false when
    // the write failed (unwritable folder, no machine key, writes blocked), said by a diagnostic.
    bool flush();

    // --- Chat list and focus --------------------------------------------------------------------------------
    void setCurShowIdx(std::int64_t idx);
    void upShowItem();
    // The focus moves down at most to the last row the sidebar shows (globalAdjustChatCount, or `adjustChatCount`).
    void downShowItem();
    void downShowItem(std::int64_t adjustChatCount);
    [[nodiscard]] std::int64_t getShowChatsCount() const;
    [[nodiscard]] std::vector<ShowChat> getShowChats(
        std::int64_t start, std::int64_t count, std::int64_t adjustLimit) const;
    [[nodiscard]] std::optional<QUuid> getCurChatId() const;
    [[nodiscard]] std::optional<QUrl> getCurFocusChatFile() const;
    [[nodiscard]] std::optional<ChatType> getCurFocusChatType() const;
    [[nodiscard]] std::int64_t getFilesCountFromChatId(const QUuid& chatid) const;
    [[nodiscard]] std::int64_t getFilesCount() const;
    void rearrange(std::int64_t index);
    // rearrange(index), then the focus on the top row, as one change: no receiver sees the new order with the focus
    // still on the old position, another chat.
    void raiseToTop(std::int64_t index);

    // --- Intake -------------------------------------------------------------------------------------------------
    // Every chat's table holds the passages of every document it lists: a document already read by another chat
    // is read again into the new chat's table, as a registration of its own (own page progress, resumed like any
    // other). The change signals are sent after the intake lock is released, so a receiver may add again.
    //
    // One PDF becomes a single-file chat with id `curChatId`, newest in the list and focused, and its reading is
    // queued. When a single-file chat already holds the path, that chat becomes the newest and true is returned;
    // nothing else changes unless that chat has no table (it went missing or could not be opened): then the table
    // is made again and the document read again into it.
    bool add(const File& file, const QUuid& curChatId);
    // A folder (`isDir`, `dirPath`) or a selection of PDFs becomes one batch chat; gives the number of documents
    // registered and queued for reading (a path listed twice counts once). A folder that already has a chat becomes
    // the newest and focused (0), its table made again and its documents read again when it has none.
    std::int64_t add(bool isDir, const QString& dirPath, const std::vector<File>& files, const QUuid& curChatId);
    // The window's hand-off of the documents it gathered: one document goes in as by the first add, two or more as
    // by the second (keyed by `dirPath` when `isDir`). A document or folder that already has a chat brings that
    // chat to the top and focuses it, a document as a folder; otherwise the new chat has the id `newChatId`.
    TakenIn takeIn(const std::vector<File>& files, bool isDir, const QString& dirPath, const QUuid& newChatId);

    // --- Plug-in documents --------------------------------------------------------------------------------------
    [[nodiscard]] bool isDocExist(const std::string& docID) const;
    // Stores `docsNum` records in the table of document `id` (made at the first call), each embedded by its
    // "text" field, and waits for them: Code 200 "Success" when every record was stored; 201 "Error" for an id
    // that is no safe name or is a chat's id, when a new id could not be saved in the store file (the id is then
    // not kept, and the next addition tries again), or when some record was not stored; 201 "Engine is nil!" when the
    // table cannot be made; 205 "Docs number wrong!" when a value column is shorter than docsNum.
    Response add(const std::string& id, std::int32_t docsNum, const std::vector<std::string>& stringFields,
        const std::vector<std::string>& intFields, const std::vector<std::string>& floatFields,
        const std::vector<std::vector<std::string>>& stringFieldsValue,
        const std::vector<std::vector<std::int32_t>>& intFieldsValue,
        const std::vector<std::vector<float>>& floatFieldsValue);

    // --- Vector tables --------------------------------------------------------------------------------------
    // A new chat table; nullptr when the name is not a safe folder name or the table cannot be made.
    VectorEngine createTable(const QString& tableName);
    // A new plug-in table with typed fields; nullptr likewise.
    VectorEngine createTable(const std::string& tableName, const std::vector<std::string>& stringFields,
        const std::vector<std::string>& intFields, const std::vector<std::string>& floatFields);

    // --- Embedding queues -----------------------------------------------------------------------------------
    [[nodiscard]] int selectIdleEmbeddingThread() const;
    [[nodiscard]] std::vector<bool> areEmbeddingThreadsIdle() const;
    [[nodiscard]] std::vector<float> defaultEmbeddingV2(const std::string& text) const;
    // The 2048-byte stored form of the text's embedding; empty when the text gives no vector.
    [[nodiscard]] std::string defaultEmbedding(const std::string& text) const;

    // --- Life -----------------------------------------------------------------------------------------------
    // Waits until every queued reading and page task has run (tests, benchmarks).
    void waitForIngestion();
    // Quits in order: no new work; running page tasks finish their page; queued work is dropped (it is resumed
    // at the next start); the store file is written; the start-up hook's queue is stopped. Idempotent.
    void shutdown();

signals:
    void curshowidxChanged(qint64 value);
    void isShowChatUpdateChanged(bool value);
    // The display order of the chats changed (a new chat, a held document moved to the top, rearrange).
    void showchatidsChanged();

private:
    friend class StoreTestAccess;

    // The published values a change assigned, to be told once the lock is released.
    struct Published {
        std::optional<qint64> curshowidx;
        std::optional<bool> isShowChatUpdate;
        bool showchatids = false;
    };
    void notify(const Published& published);
    // One member of the state, read or assigned under the lock.
    template <typename T> [[nodiscard]] T stateValue(T StoreState::*member) const;
    template <typename T> void setStateValue(T StoreState::*member, std::type_identity_t<T> value);

    void load();
    bool writeNow();

    // Reading a document on "data_process_task" (single documents) or "batch_data_process_task" (folders and
    // selections): its page count, then every page handed to an idle embedding queue.
    void processSingleDocument(const DocumentJob& job) { processDocument(job); }
    void processBatchDocument(const DocumentJob& job) { processDocument(job); }
    void processDocument(const DocumentJob& job);
    // Hands `pages` of the document out to the embedding queues, their text read through `pdf` (by a few readers
    // of the file for a long list), their pictures once the text-splitter module has listed the pages that draw
    // any; then settles the file. The way of a first reading and of a resumption alike.
    void readPages(const DocumentJob& job, std::shared_ptr<PdfPages> pdf, const std::vector<int>& pages);
    // The page task, as first reading of a single document's page, of a folder's or selection's page, or as the
    // resumption of an unfinished page at start; they differ only in the "source" values of their records.
    void indexSingleDocumentPage(const PageJob& job) { runPageTask(job); }
    void indexBatchDocumentPage(const PageJob& job) { runPageTask(job); }
    void resumeDocumentPage(const PageJob& job) { runPageTask(job); }
    void runPageTask(const PageJob& job);
    // The page's pictures (extracted here unless the module read the whole page) recognised and stored, then the
    // page's counts; a page the
    // document's listing shows without pictures (`drawsNoPictures`) is finished without asking the module.
    void runPagePictures(const PageJob& job, PageProgress progress, bool drawsNoPictures);
    void finishPage(const PageJob& job, const PageProgress& progress);
    void storePageSegment(const PageJob& job, PageProgress& progress, const std::string& text, bool fromImage,
        std::string_view segment, const std::string& source);
    void resumeUnfinishedChats();
    // Resumption at start: the unfinished documents, each with the chat that registered it.
    [[nodiscard]] std::vector<DocumentJob> unfinishedDocuments() const;
    // Hands the document's unfinished pages out (stops when shutting down).
    void resumeDocument(const DocumentJob& document);
    // The file's page list completed to `pageCount` pages (the PDF's; nullopt keeps the saved list), and the pages
    // in it to read again; settles the file when there are none.
    std::vector<int> pagesToResume(std::int64_t fileId, std::optional<int> pageCount);
    // Plug-in documents. Whether `id` is a chat's id (any case).
    [[nodiscard]] bool namesAChat(const std::string& id) const;
    // The table of plug-in document `id`, found, or made and its id saved in the store file (nullptr when it cannot
    // be made); the reply when the new id could not be saved.
    std::variant<VectorEngine, Response> pluginTable(const std::string& id, const PluginColumns& columns);
    // Hands the document's `docsNum` records to the embedding queues and waits for them; gives how many were stored.
    std::int64_t storePluginRecords(
        const std::string& id, std::int32_t docsNum, const PluginColumns& columns, VectorEngine engine);
    // Intake. One document: its held chat brought to the top (focused when `focusHeld`), or a new chat.
    TakenIn addDocument(const File& file, const QUuid& chatId, bool focusHeld);
    // Two or more: a folder's held chat brought to the top and focused, or a new batch chat; with the number of
    // documents registered.
    std::pair<TakenIn, std::int64_t> addBatch(
        bool isDir, const QString& dirPath, const std::vector<File>& files, const QUuid& chatId);
    // Under the intake lock: brings the chat held for `path` (by `key`) to the newest place, focused when `focus`;
    // the readings of its table made again when it had none. nullopt when no chat is held for it.
    std::optional<std::vector<DocumentJob>> raiseHeldChat(
        ChatKey key, const QString& path, bool focus, Published& published);
    // Under the intake lock: a new chat `chatId` of `type` listing `files` (a path listed twice is one document of
    // it), held for `path` by `key`, newest and focused; the readings to queue.
    std::vector<DocumentJob> makeChat(const QUuid& chatId, ChatType type, const std::vector<File>& files, ChatKey key,
        const QString& path, Published& published);
    // A chat without a table handle, to be given a new one.
    struct Rebuild {
        std::size_t chatPosition = 0;
        QUuid chatId;
    };
    // Under the lock: a new file record (and file id) for `file`.
    std::int64_t registerFileLocked(const File& file);
    // Under the lock: the rebuild of chat `chatId` when it has no table handle.
    [[nodiscard]] std::optional<Rebuild> rebuildPlanLocked(const QUuid& chatId) const;
    // Not under the lock: makes the chat's table again and re-registers its documents; the readings to queue.
    std::vector<DocumentJob> rebuildChatTable(const Rebuild& rebuild, PageMember member);
    void queueDocuments(const std::vector<DocumentJob>& jobs);
    // The queue a document is read on: "batch_data_process_task" for a folder's or selection's chat,
    // "data_process_task" for a single document's.
    [[nodiscard]] vb::SerialQueue& readingQueueFor(const DocumentJob& job) const;
    // Under the lock: marks the file finished when all its pages are, then every chat all of whose files are.
    void settleFileLocked(std::int64_t fileId);
    // The page-image folder of `fileId` in the chat at `chatPosition`. Under the lock.
    [[nodiscard]] QString pageImageDirLocked(std::size_t chatPosition, std::int64_t fileId) const;
    // The page-image folders of every file of the chat at `chatPosition`, by file id. Under the lock.
    [[nodiscard]] std::map<std::int64_t, QString> pageImageDirsLocked(std::size_t chatPosition) const;
    // Under the lock: the reading of document `fileId` of the chat at `chatPosition` into `engine`; `imageDirs` is the
    // chat's pageImageDirsLocked(), named once for all its documents.
    [[nodiscard]] DocumentJob documentJobLocked(PageMember member, std::size_t chatPosition, std::int64_t fileId,
        const std::map<std::int64_t, QString>& imageDirs, VectorEngine engine) const;
    bool storeRecord(VectorEngine engine, const VectorRecord& record);
    void makePageImageDir(const QString& path);
    VectorEngine makeTable(const QString& tableName, const TableSchema& schema);

    const StoreServices m_services;
    std::shared_ptr<PageSplitter> m_splitter;
    std::optional<QString> m_persistPath;
    QString m_vectorRoot;
    std::shared_ptr<void> m_memoryRoot; // a temporary vector root when there is no data directory

    std::mutex m_intakeMutex; // one intake at a time (held while the table is made; never taken by callees)
    std::mutex m_pluginTableMutex; // one plug-in table creation at a time; likewise
    mutable std::mutex m_mutex;
    std::unique_ptr<StoreState> m_state; // guarded by m_mutex
    QString m_loadChatDesc; // set during construction only
    // Guarded by m_mutex: why the store file must not be written in this run (an unreadable one could not be kept
    // aside, or there was no machine key to read it with); empty when it may be.
    std::string m_writeBlocked;
    // Guarded by m_mutex: the record the store file holds (as restored or last written), so an unchanged state is
    // not written again.
    std::optional<std::string> m_lastWrittenRecord;

    std::unique_ptr<vb::SerialQueue> m_loopCheckTask;
    std::unique_ptr<vb::SerialQueue> m_dataProcessTask;
    std::unique_ptr<vb::SerialQueue> m_batchDataProcessTask;
    std::unique_ptr<EmbeddingQueues> m_embedding;
    std::unique_ptr<CoalescingWriter> m_writer;
    std::once_flag m_shutdownOnce;
};

// The single store of the process. Created once, on the main thread, by the application's start-up.
LocalDataHouse& createLocalDataManager(
    StoreServices services, std::int64_t showItemsCount = LocalDataHouse::defaultShowItemsCount);
// nullptr until createLocalDataManager has run.
[[nodiscard]] LocalDataHouse* localDataManager();

} // namespace vb::store
