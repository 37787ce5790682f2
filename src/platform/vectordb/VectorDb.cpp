/*
 * Implements the public table functions over Engine objects, keeping one shared Engine per
 * canonical data folder in a process-wide registry, so repeated Init calls on one folder return
 * the same pointer. A single detached thread, started by the first scheduleFlush, wakes when a
 * flush is pending, sleeps 400 ms so a burst of adds coalesces, then calls flushIfDirty on a
 * snapshot of every registered engine. Most entry points run their Engine call through guarded,
 * which turns an exception into a diagnostic and a failure value. Response keeps the search
 * results in its Impl, and GetResult renders them by the names PackResults chose.
 */
#include "platform/vectordb/VectorDb.h"

#include "platform/core/Diagnostic.h"
#include "platform/vectordb/Engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace vb::vectordb {

namespace {

// Every open table of the process, by its canonical data folder, and the thread that flushes their logs.
// Never destroyed: handles stay valid until the process ends, and the flusher may still run during exit.
class Registry {
public:
    std::mutex mutex;
    std::map<QString, std::shared_ptr<tig_gamma::Engine>> byDir; // guarded by mutex
    std::condition_variable wake;
    // Atomic so scheduleFlush can test and set it without the mutex; only the call that turns it
    // from false to true takes the lock and notifies.
    std::atomic<bool> pending{ false };
    bool flusherStarted = false; // guarded by mutex

    void flusherLoop()
    {
        for (;;) {
            {
                std::unique_lock lock(mutex);
                // The predicate covers spurious wake-ups and a notify sent before this wait began:
                // a pending flag set earlier is seen at once.
                wake.wait(lock, [this] { return pending.load(); });
            }
            // Let a burst of adds gather; a written record reaches the disk well within a second.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            // Cleared after the sleep but before flushing, so an add that calls scheduleFlush
            // during the flushes sets it again and gets a further round.
            pending.store(false);
            // The engines are copied under the lock and flushed without it, so Init, Close and
            // scheduleFlush never wait on disk writes; the copied shared_ptrs keep a Closed engine
            // alive until its flush here ends.
            std::vector<std::shared_ptr<tig_gamma::Engine>> engines;
            {
                std::lock_guard lock(mutex);
                for (const auto& entry : byDir) {
                    engines.push_back(entry.second);
                }
            }
            for (const auto& engine : engines) {
                engine->flushIfDirty();
            }
        }
    }
};

Registry& registry()
{
    static Registry* instance = new Registry;
    return *instance;
}

// Splits on '/' only: "a/../b" is refused, while "a..b" or "..x" pass.
bool hasParentStep(const QString& path)
{
    const auto parts = path.split(QLatin1Char('/'));
    return parts.contains(QStringLiteral(".."));
}

// Empty pieces are dropped: "_id::text:" gives {"_id", "text"} and "" gives none; start <= size
// lets the last piece, which has no ':' after it, be taken when find returns npos.
std::vector<std::string> splitNames(const std::string& joined)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= joined.size()) {
        const std::size_t end = std::min(joined.find(':', start), joined.size());
        if (end > start) {
            names.push_back(joined.substr(start, end - start));
        }
        start = end + 1;
    }
    return names;
}

} // namespace

void scheduleFlush()
{
    Registry& r = registry();
    // exchange returns the old flag: when it was already true the flusher has been woken or is
    // about to flush, so this call does nothing more.
    if (r.pending.exchange(true)) {
        return;
    }
    std::lock_guard lock(r.mutex);
    if (!r.flusherStarted) {
        r.flusherStarted = true;
        std::thread([&r] { r.flusherLoop(); }).detach();
    }
    r.wake.notify_one();
}

} // namespace vb::vectordb

namespace tig_gamma {

using namespace vb::vectordb;

Response::Response()
    : m_impl(std::make_unique<Impl>())
{
}

Response::~Response() = default;

void Response::PackResults(const std::string& fieldNames)
{
    m_impl->data.packNames = splitNames(fieldNames);
}

int Response::GetResultsSize() const
{
    return static_cast<int>(m_impl->data.results.size());
}

int Response::GetResult(int index, SearchResult& out) const
{
    // Reset first, so a -1 return leaves `out` empty.
    out = SearchResult();
    const auto& data = m_impl->data;
    if (index < 0 || index >= GetResultsSize() || !data.schema) {
        return -1;
    }
    const Schema& schema = *data.schema;
    std::vector<FieldView> fields;
    for (const Hit& hit : data.results[static_cast<std::size_t>(index)]) {
        ResultItem item;
        item.score = hit.score;
        readFields(hit.meta, fields);
        // Values follow the order of packNames, not the stored order; the vector field is rendered
        // from the hit's vector bytes, not from its meta.
        for (const auto& name : data.packNames) {
            if (name == schema.vectorName) {
                item.names.push_back(name);
                item.values.push_back(renderValue(VECTOR, hit.vector));
                continue;
            }
            // A field given twice in one record counts with its last value.
            const FieldView* found = nullptr;
            for (const auto& f : fields) {
                if (f.name == name) {
                    found = &f;
                }
            }
            if (found) {
                item.names.push_back(name);
                item.values.push_back(renderValue(found->type, found->value));
                continue;
            }
            // Fallback for a name the record lacks: a schema field gives an empty value; a name
            // found nowhere is skipped, so names can be fewer than packNames.
            for (const auto& f : schema.info.Fields()) {
                if (f.name == name) {
                    item.names.push_back(name);
                    item.values.emplace_back();
                    break;
                }
            }
        }
        out.result_items.push_back(std::move(item));
    }
    return 0;
}

Engine* Init(const char* logDir, const char* dataDir)
{
    if (!logDir || !dataDir || !*logDir || !*dataDir) {
        vb::diagnostic("vector table: no folder given");
        return nullptr;
    }
    const QString log = QFile::decodeName(logDir);
    const QString data = QFile::decodeName(dataDir);
    if (hasParentStep(log) || hasParentStep(data)) {
        vb::diagnostic("vector table: refused a folder with a \"..\" step: " + data.toStdString());
        return nullptr;
    }
    // The folders are made before canonicalFilePath, which returns an empty string for a path that
    // does not exist.
    if (!QDir().mkpath(data) || !QDir().mkpath(log)) {
        vb::diagnostic("vector table: cannot make the folders of " + data.toStdString());
        return nullptr;
    }
    // The canonical path resolves symbolic links and "." steps, so two spellings of one folder
    // share an Engine.
    const QString key = QFileInfo(data).canonicalFilePath();
    if (key.isEmpty()) {
        vb::diagnostic("vector table: cannot resolve " + data.toStdString());
        return nullptr;
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // operator[] inserts an empty slot on the first Init of a folder; it is filled here under the
    // lock, so two racing Inits get the same Engine.
    auto& slot = r.byDir[key];
    if (!slot) {
        slot = std::make_shared<Engine>(key);
    }
    return slot.get();
}

namespace {

// The table calls into FAISS and allocates; nothing it throws may leave the library (callers run on work queues).
template <typename F, typename R> R guarded(const char* what, R failed, F f)
{
    // R is deduced from `failed`, so the lambda's result must convert to it; DoSearch passes
    // std::int32_t(kSearchFailed) for that reason.
    try {
        return f();
    } catch (const std::exception& e) {
        vb::diagnostic(std::string("vector table: ") + what + " failed: " + e.what());
    } catch (...) {
        vb::diagnostic(std::string("vector table: ") + what + " failed");
    }
    return failed;
}

} // namespace

bool LoadFromLocal(Engine* engine)
{
    return engine && guarded("loading", false, [&] { return engine->load(); });
}

bool Create(Engine* engine, const TableInfo& table)
{
    return engine && guarded("creating", false, [&] { return engine->create(table); });
}

bool AddDoc(Engine* engine, const Doc& doc)
{
    return engine && guarded("adding a record", false, [&] { return engine->add(doc); });
}

std::int32_t DoSearch(Engine* engine, const Request& request, Response& response)
{
    if (!engine) {
        return kSearchNoHandle;
    }
    // Filled into a local so a failed or refused search leaves `response` as it was.
    ResponseData data;
    const std::int32_t code
        = guarded("searching", std::int32_t(kSearchFailed), [&] { return engine->search(request, data); });
    if (code == kSearchOk) {
        response.impl().data = std::move(data);
    }
    return code;
}

bool Flush(Engine* engine)
{
    // Not run through guarded: an exception from flush leaves this call.
    return engine && engine->flush();
}

void Close(Engine* engine)
{
    if (!engine) {
        return;
    }
    // Taken out of the registry under the lock and flushed after it; the flusher's snapshot may
    // still hold a reference, so the Engine lives until both drop it.
    std::shared_ptr<Engine> owned;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        for (auto it = r.byDir.begin(); it != r.byDir.end(); ++it) {
            if (it->second.get() == engine) {
                owned = std::move(it->second);
                r.byDir.erase(it);
                break;
            }
        }
    }
    // A pointer not in the registry, or one already Closed, does nothing.
    if (owned) {
        owned->flush();
    }
}

bool Drop(Engine* engine)
{
    return engine && guarded("dropping", false, [&] { return engine->drop(); });
}

std::int64_t RecordCount(Engine* engine)
{
    return engine ? engine->recordCount() : 0;
}

std::int64_t VectorCount(Engine* engine)
{
    return engine ? engine->vectorCount() : 0;
}

} // namespace tig_gamma
