#pragma once

// One open vector table. Private to the library: callers see only the opaque tig_gamma::Engine handle.

#include "platform/vectordb/RecordCodec.h"
#include "platform/vectordb/VectorDb.h"
#include "platform/vectordb/WriterFirstLock.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace faiss {
struct IndexFlatL2;
}

namespace vb::vectordb {

// Lets the key table be searched with a string_view, without making a string per lookup.
struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
};

struct Hit {
    double score = 0;
    std::string meta;
    std::string vector;
};

struct ResponseData {
    std::shared_ptr<const Schema> schema;
    std::vector<std::vector<Hit>> results;
    std::vector<std::string> packNames;
};

} // namespace vb::vectordb

namespace tig_gamma {

class Response::Impl {
public:
    vb::vectordb::ResponseData data;
};

// Thread contract: all members may be called from any thread at once. m_appendMutex makes schema changes, loads,
// drops and log appends one at a time (the log's order is the order of the in-memory table); m_tableMutex guards the
// in-memory table, held shared by searches and exclusively only while an add changes it.
class Engine final {
public:
    explicit Engine(QString dataDir);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    bool load();
    bool create(const TableInfo& info);
    bool add(const Doc& doc);
    std::int32_t search(const Request& request, vb::vectordb::ResponseData& out);
    bool flush();
    bool drop();
    // Flushes when something was written since the last flush; the flusher thread calls it.
    void flushIfDirty();

    std::int64_t recordCount();
    std::int64_t vectorCount();
    [[nodiscard]] const QString& dataDir() const { return m_dataDir; }

private:
    struct Stored {
        std::string meta;
        std::int64_t slot = -1; // position in the index, or -1 for a record without a vector
    };

    // These need m_appendMutex held.
    bool loadLocked();
    bool openLog();
    // Closes the record log under m_flushMutex; `forgetUnflushed` also drops the mark of appends not yet flushed.
    void closeLog(bool forgetUnflushed);

    // Needs m_tableMutex held exclusively.
    void apply(std::string_view key, std::string_view meta, std::string_view vector);
    void resetTable(int dimension);
    void clearTable();

    const QString m_dataDir;
    const QString m_schemaPath;
    const QString m_logPath;

    std::mutex m_appendMutex;
    int m_fd = -1; // guarded by m_appendMutex (the flusher reads it only while it is open)
    std::uint64_t m_logSize = 0; // guarded by m_appendMutex
    std::atomic<bool> m_dirty{ false };
    std::mutex m_flushMutex; // one fdatasync at a time

    vb::vectordb::WriterFirstLock m_tableMutex;
    // Guarded by m_tableMutex, and changed only with m_appendMutex held too (so either lock reads it).
    std::shared_ptr<const vb::vectordb::Schema> m_schema;
    std::unique_ptr<faiss::IndexFlatL2> m_index; // guarded by m_tableMutex
    std::vector<Stored> m_records; // guarded by m_tableMutex
    std::vector<std::uint32_t> m_slotOwner; // slot -> record; guarded by m_tableMutex
    std::vector<std::int64_t> m_freeSlots; // guarded by m_tableMutex
    std::unordered_map<std::string, std::uint32_t, vb::vectordb::KeyHash, std::equal_to<>>
        m_byKey; // guarded by m_tableMutex
};

} // namespace tig_gamma
