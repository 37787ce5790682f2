/*
 * Keeps one vector table in a folder as a checksummed schema file and an append-only record log,
 * and mirrors it in memory as a flat L2 FAISS index plus record, slot-owner, free-slot and key
 * tables. load and create read or write the schema, then replay the log through apply. add encodes
 * a record, appends its framed entry under m_appendMutex and then applies it under the exclusive
 * table lock, so log order and table order agree. search reads the index under the shared table
 * lock and skips slots freed by records that lost their vector. flushIfDirty makes appends
 * durable, and drop removes the files, or moves them aside when records were held.
 */
#include "platform/vectordb/Engine.h"

#include "platform/core/AtomicFile.h"
#include "platform/core/Diagnostic.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cblas.h>
#include <faiss/IndexFlat.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vb::vectordb {
// add calls this after setting m_dirty; the flusher thread later runs flushIfDirty, which syncs
// only while that mark is still set.
void scheduleFlush(); // VectorDb.cpp
}

namespace tig_gamma {

using namespace vb::vectordb;

namespace {

// Put in m_slotOwner for a slot whose record no longer has a vector; search skips any hit on such
// a slot, and the slot waits in m_freeSlots for the next vector.
constexpr std::uint32_t kDeadSlot = 0xffffffffu;

// Prefix for every diagnostic, naming the table by its folder.
std::string describe(const QString& dir)
{
    return "vector table " + dir.toStdString() + ":";
}

// Loops because write may store fewer bytes than asked. An interrupted call is retried, and any
// other error returns false with errno left for the caller's message. Part of the bytes may
// already be written by then, which add undoes by truncating.
bool writeAll(int fd, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Everything but L2 is refused: the stored scores and their bounds are squared L2 distances.
bool asksForL2(const Request& request)
{
    if (!request.MetricIsL2()) {
        return false;
    }
    // With no retrieval parameters, the request's own metric decides.
    if (request.RetrievalParams().empty()) {
        return true;
    }
    // Parsing never throws here. Example: an L2 request with {"metric_type":"IP"} is refused,
    // while one with {} or with text that is not JSON is taken as L2.
    const auto params = nlohmann::json::parse(request.RetrievalParams(), nullptr, false);
    if (!params.is_object() || !params.contains("metric_type")) {
        return true;
    }
    const auto& metric = params["metric_type"];
    return metric.is_string() && metric.get<std::string>() == "L2";
}

// Several queues search at once; OpenBLAS's own threads would fight them and FAISS's OpenMP threads.
void limitBlasThreads()
{
    // call_once sets the OpenBLAS thread count a single time per process, however many searches
    // start at once.
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

// Keeps the damaged end of a log beside it, so nothing the user wrote is thrown away unseen.
QString keepAside(const QString& logPath, std::string_view bytes)
{
    // Names the copy after the log with a to-the-second stamp, adding -1, -2 and so on while a
    // file of that name exists. An empty result means the copy could not be written, and the
    // caller then leaves the path out of its message.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString path = logPath + QStringLiteral(".unreadable-") + stamp;
    for (int i = 1; QFileInfo::exists(path); ++i) {
        path = logPath + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(i);
    }
    if (!vb::writeFileAtomically(path, std::string(bytes), true).ok()) {
        return {};
    }
    return path;
}

// Large tables fault in 2 MiB at a time instead of 4 KiB: loading touches every byte once, searching every byte
// each time.
void adviseHugePages(const void* start, std::size_t size)
{
    // Only whole 2 MiB pages inside the range are advised: begin rounds the start up and end
    // rounds the end down. Example: start 0x1000 and size 0x500000 give begin 0x200000 and end
    // 0x400000, one huge page. A range holding no aligned 2 MiB page is left alone.
    constexpr std::uintptr_t kHuge = 2u << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + size) & ~(kHuge - 1);
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

} // namespace

Engine::Engine(QString dataDir)
    : m_dataDir(std::move(dataDir))
    , m_schemaPath(m_dataDir + QStringLiteral("/table.schema"))
    , m_logPath(m_dataDir + QStringLiteral("/records.log"))
{
}

// Makes appends not yet flushed durable before the descriptor is closed.
Engine::~Engine()
{
    if (m_fd >= 0) {
        ::fdatasync(m_fd);
        ::close(m_fd);
    }
}

bool Engine::load()
{
    // m_appendMutex is taken first, as everywhere, so no create, drop or add can change the schema
    // between the check and the load.
    std::lock_guard append(m_appendMutex);
    {
        std::shared_lock table(m_tableMutex);
        // Already loaded: nothing is read again.
        if (m_schema) {
            return true;
        }
    }
    return loadLocked();
}

bool Engine::create(const TableInfo& info)
{
    // The schema is checked and encoded before any lock is taken; its encoded bytes are what every
    // comparison below uses.
    auto schema = makeSchema(info);
    if (!schema) {
        vb::diagnostic(describe(m_dataDir) + " refused a schema: " + schema.error());
        return false;
    }
    std::lock_guard append(m_appendMutex);
    {
        std::shared_lock table(m_tableMutex);
        if (m_schema) {
            // The same schema is already in memory, so create succeeds without touching the files.
            if (m_schema->bytes == schema->bytes) {
                return true;
            }
            vb::diagnostic(describe(m_dataDir) + " already has another schema; it stays as it is");
            return false;
        }
    }

    // A schema file is on disk but not in memory. It is loaded when it matches; when it is
    // unreadable or damaged, it is moved aside and the table is made anew.
    if (QFileInfo::exists(m_schemaPath)) {
        const auto bytes = vb::readWholeFile(m_schemaPath);
        const vb::Result<Schema> stored
            = bytes ? decodeSchemaFile(*bytes) : vb::ResultFailure{ "cannot read the schema" };
        if (stored) {
            if (stored->bytes == schema->bytes) {
                return loadLocked();
            }
            // Never replace a table that holds records; the caller goes on with the stored one.
            vb::diagnostic(describe(m_dataDir) + " already holds a table with another schema; it stays as it is");
            // Its result is not used: create reports false either way.
            loadLocked();
            return false;
        }
        const auto aside = vb::moveAside(m_schemaPath);
        vb::diagnostic(describe(m_dataDir) + " " + stored.error() + "; kept as "
            + (aside ? aside->toStdString() : std::string("(could not be moved)")));
        // A damaged schema that cannot be moved would be overwritten below, so create stops.
        if (!aside) {
            return false;
        }
    }
    if (QFileInfo::exists(m_logPath)) {
        // Records without their schema cannot be read back; keep them aside rather than mixing them in.
        const auto aside = vb::moveAside(m_logPath);
        vb::diagnostic(describe(m_dataDir) + " found records without a schema; kept as "
            + (aside ? aside->toStdString() : std::string("(could not be moved)")));
        if (!aside) {
            return false;
        }
    }
    // The schema is written before the log is opened, so a log in the folder has its schema beside
    // it. The in-memory table is set last, and only then does add accept records.
    if (const auto written = vb::writeFileAtomically(m_schemaPath, encodeSchemaFile(*schema), true); !written.ok()) {
        vb::diagnostic(describe(m_dataDir) + " " + written.error());
        return false;
    }
    if (!openLog()) {
        return false;
    }
    // The exclusive lock is held only for the swap, after all the file work.
    std::unique_lock table(m_tableMutex);
    resetTable(schema->dimension);
    m_schema = std::make_shared<const Schema>(std::move(*schema));
    return true;
}

void Engine::closeLog(bool forgetUnflushed)
{
    // Taken so a flush never syncs a descriptor while it is being closed.
    std::lock_guard flush(m_flushMutex);
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // drop passes true, since records of a dropped table need no later sync; openLog passes false,
    // so a mark set earlier survives the reopening.
    if (forgetUnflushed) {
        m_dirty.store(false, std::memory_order_release);
    }
}

bool Engine::openLog()
{
    // Any earlier descriptor is closed first, keeping the mark of unflushed appends.
    closeLog(false);
    const QByteArray path = QFile::encodeName(m_logPath);
    // O_APPEND makes every write land at the file's end, so add never seeks; mode 0600 applies
    // only when the file is created.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    struct stat st { };
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        vb::diagnostic(describe(m_dataDir) + " cannot open the record log: " + std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    m_logSize = static_cast<std::uint64_t>(st.st_size);
    // A new or empty log gets its magic first, so each log this code writes starts with it and
    // entries follow right after it.
    if (m_logSize == 0) {
        if (!writeAll(fd, kLogMagic)) {
            vb::diagnostic(describe(m_dataDir) + " cannot write the record log: " + std::strerror(errno));
            ::close(fd);
            return false;
        }
        m_logSize = kLogMagic.size();
    }
    // The descriptor is published under m_flushMutex, so flush sees either no log or an open one.
    std::lock_guard flush(m_flushMutex);
    m_fd = fd;
    return true;
}

bool Engine::loadLocked()
{
    const auto bytes = vb::readWholeFile(m_schemaPath);
    if (!bytes) {
        return false;
    }
    // A schema file that cannot be read gives false without a message; one that fails to decode is
    // reported.
    auto schema = decodeSchemaFile(*bytes);
    if (!schema) {
        vb::diagnostic(describe(m_dataDir) + " " + schema.error());
        return false;
    }

    // A log cut short inside its header holds no record yet: start it again.
    if (QFileInfo(m_logPath).exists() && QFileInfo(m_logPath).size() < qint64(kLogMagic.size())) {
        const auto head = vb::readWholeFile(m_logPath).value_or(std::string());
        // The file is removed only when its bytes are a prefix of the magic, such as a header cut
        // short by a crash. A short file holding other bytes is kept, and the magic check below
        // moves it aside.
        if (kLogMagic.substr(0, head.size()) == head) {
            QFile::remove(m_logPath);
        }
    }
    if (!openLog()) {
        return false;
    }

    std::unique_lock table(m_tableMutex);
    resetTable(schema->dimension);
    const std::size_t codeSize = static_cast<std::size_t>(schema->dimension) * sizeof(float);
    // Read the log through a private mapping: no copy of it stays in memory after the load.
    void* map = MAP_FAILED;
    // After openLog, m_logSize is at least the magic's size, so mmap is given a nonzero length.
    if (m_logSize > 0) {
        map = ::mmap(nullptr, m_logSize, PROT_READ, MAP_PRIVATE, m_fd, 0);
    }
    if (map == MAP_FAILED) {
        vb::diagnostic(describe(m_dataDir) + " cannot read the record log: " + std::strerror(errno));
        return false;
    }
    ::madvise(map, m_logSize, MADV_SEQUENTIAL);
    const std::string_view log(static_cast<const char*>(map), m_logSize);
    // A log with other leading bytes is not read. It is moved aside, an empty log is started, and
    // the table loads its schema with no records. The table lock is released for this file work
    // and taken again to publish the schema.
    if (log.substr(0, kLogMagic.size()) != kLogMagic) {
        ::munmap(map, m_logSize);
        table.unlock();
        const auto aside = vb::moveAside(m_logPath);
        vb::diagnostic(describe(m_dataDir) + " the record log is not one; kept as "
            + (aside ? aside->toStdString() : std::string("(could not be moved)")));
        if (!aside || !openLog()) {
            return false;
        }
        table.lock();
        m_schema = std::make_shared<const Schema>(std::move(*schema));
        return true;
    }

    // Check every entry first, so the index and the tables can be sized once instead of growing record by record.
    std::vector<RecordView> records;
    std::size_t pos = kLogMagic.size();
    std::size_t withVector = 0;
    // Reading stops at the first entry that is short, fails its checksum or does not decode; pos
    // then marks where the readable part ends.
    while (pos < log.size()) {
        const auto entry = readEntry(log.substr(pos));
        const auto record = entry ? decodePayload(entry->payload, schema->dimension) : std::nullopt;
        if (!record) {
            break;
        }
        records.push_back(*record);
        withVector += record->vector.empty() ? 0 : 1;
        pos += entry->size;
    }
    // The index codes are reserved for every entry with a vector and then advised for huge pages.
    // Entries that share a key are each counted, so the reserve can exceed what apply ends up
    // using.
    m_index->codes.reserve(withVector * codeSize);
    adviseHugePages(m_index->codes.data(), m_index->codes.capacity());
    m_records.reserve(records.size());
    m_slotOwner.reserve(withVector);
    m_byKey.reserve(records.size());
    // Replayed in log order, so a later entry for a key replaces an earlier one, just as add does.
    for (const auto& record : records) {
        apply(record.key, record.meta, record.vector);
    }
    const std::size_t count = records.size();
    // The views point into the mapping, and apply has copied what it keeps, so they are released
    // before the mapping is.
    records = {};
    // Example: a crash mid-append leaves 37 bytes after 1200 good records. Those bytes are copied
    // aside and reported, and the log is cut back to pos, so the next append follows the last good
    // entry.
    if (pos < log.size()) {
        const QString aside = keepAside(m_logPath, log.substr(pos));
        vb::diagnostic(describe(m_dataDir) + " ignored a damaged end of the record log ("
            + std::to_string(log.size() - pos) + " bytes after " + std::to_string(count) + " records)"
            + (aside.isEmpty() ? std::string() : "; kept as " + aside.toStdString()));
        if (::ftruncate(m_fd, static_cast<off_t>(pos)) != 0) {
            vb::diagnostic(describe(m_dataDir) + " cannot cut the damaged end: " + std::strerror(errno));
            ::munmap(map, m_logSize);
            return false;
        }
        m_logSize = pos;
    }
    ::munmap(map, log.size());
    // Publishing the schema is what makes add and search accept the table.
    m_schema = std::make_shared<const Schema>(std::move(*schema));
    return true;
}

void Engine::resetTable(int dimension)
{
    clearTable();
    // A fresh flat index of the schema's dimension; its code_size is dimension * 4 bytes, the
    // amount apply copies per slot.
    m_index = std::make_unique<faiss::IndexFlatL2>(dimension);
}

void Engine::clearTable()
{
    m_index.reset();
    m_records.clear();
    m_slotOwner.clear();
    m_freeSlots.clear();
    m_byKey.clear();
}

void Engine::apply(std::string_view key, std::string_view meta, std::string_view vector)
{
    std::uint32_t recordIndex;
    // Records without a key never replace one another.
    const auto found = key.empty() ? m_byKey.end() : m_byKey.find(key);
    if (found != m_byKey.end()) {
        recordIndex = found->second;
    } else {
        // A new key, or no key at all, appends a record whose index is its position in m_records,
        // remembered in m_byKey when there is a key. Example: keys "a", "b", "a" give two records,
        // and the third call updates record 0.
        recordIndex = static_cast<std::uint32_t>(m_records.size());
        m_records.emplace_back();
        if (!key.empty()) {
            m_byKey.emplace(std::string(key), recordIndex);
        }
    }
    Stored& stored = m_records[recordIndex];
    // Metadata is copied, because meta may point into the log mapping or into an add's payload.
    stored.meta.assign(meta);

    const std::size_t codeSize = m_index->code_size;
    // No vector: a slot held before is marked dead and freed for reuse, but it stays in the index,
    // and search skips it.
    if (vector.empty()) {
        if (stored.slot >= 0) {
            m_slotOwner[stored.slot] = kDeadSlot;
            m_freeSlots.push_back(stored.slot);
            stored.slot = -1;
        }
        return;
    }
    // A record gaining a vector takes a freed slot first, filled below, or else a new slot at the
    // index's end. The index's add copies the vector itself, so that branch returns before the
    // memcpy.
    if (stored.slot < 0) {
        if (!m_freeSlots.empty()) {
            stored.slot = m_freeSlots.back();
            m_freeSlots.pop_back();
            m_slotOwner[stored.slot] = recordIndex;
        } else {
            stored.slot = m_index->ntotal;
            m_index->add(1, reinterpret_cast<const float*>(vector.data()));
            m_slotOwner.push_back(recordIndex);
            return;
        }
    }
    // For a reused slot, or a record replacing its vector, the slot's code bytes are overwritten
    // in place.
    std::memcpy(m_index->codes.data() + static_cast<std::size_t>(stored.slot) * codeSize, vector.data(), codeSize);
}

bool Engine::add(const Doc& doc)
{
    std::shared_ptr<const Schema> schema;
    {
        std::shared_lock table(m_tableMutex);
        // Only the pointer is read under the lock; encoding below runs without any lock.
        schema = m_schema;
    }
    if (!schema) {
        vb::diagnosticOnce("vectordb-add-no-table:" + m_dataDir.toStdString(),
            describe(m_dataDir) + " a record came before the table was created or loaded");
        return false;
    }
    const auto record = encodeRecord(doc, *schema);
    if (!record) {
        vb::diagnosticOnce(
            "vectordb-add:" + record.error(), describe(m_dataDir) + " refused a record: " + record.error());
        return false;
    }
    const std::string entry = frameEntry(record->payload);
    const std::string_view payload(record->payload);
    // The vector is the payload's last dimension * 4 bytes. With no vector, the substring passed
    // to apply is empty, and apply frees any slot the record held.
    const std::size_t vectorBytes = record->hasVector ? static_cast<std::size_t>(schema->dimension) * 4 : 0;
    {
        std::lock_guard append(m_appendMutex);
        // The schema changes only under m_appendMutex: a table dropped or made again meanwhile takes no record
        // encoded for the one before.
        if (m_fd < 0 || m_schema != schema) {
            return false;
        }
        if (!writeAll(m_fd, entry)) {
            const std::string reason = std::strerror(errno);
            // Leave no half entry behind: the next record must start where this one started.
            if (::ftruncate(m_fd, static_cast<off_t>(m_logSize)) != 0) {
                vb::diagnostic(describe(m_dataDir) + " cannot undo a failed write: " + std::strerror(errno));
            }
            vb::diagnosticOnce("vectordb-write:" + m_dataDir.toStdString(),
                describe(m_dataDir) + " cannot write the record log: " + reason);
            return false;
        }
        // m_logSize follows the file's end, so a later failed write can truncate back to it.
        m_logSize += entry.size();
        // The table lock is taken while m_appendMutex is still held, so records enter the table in
        // log order.
        std::unique_lock table(m_tableMutex);
        apply(record->key, payload.substr(record->metaOffset, record->metaSize),
            payload.substr(payload.size() - vectorBytes));
    }
    // Marked dirty only once the record is in the table; flushIfDirty then syncs it.
    m_dirty.store(true, std::memory_order_release);
    scheduleFlush();
    return true;
}

std::int32_t Engine::search(const Request& request, ResponseData& out)
{
    if (!asksForL2(request)) {
        return kSearchUnsupportedMetric;
    }
    std::shared_lock table(m_tableMutex);
    if (!m_schema) {
        return kSearchNoTable;
    }
    // Exactly one vector query is accepted, and it must name the table's vector field; a second
    // query or another name is refused.
    const VectorQuery* query = nullptr;
    for (const auto& q : request.VectorQueries()) {
        if (q.name != m_schema->vectorName || query) {
            return kSearchBadQuery;
        }
        query = &q;
    }
    const int queries = request.ReqNum();
    const std::size_t codeSize = m_index->code_size;
    // The query bytes must hold ReqNum whole vectors of the table's dimension. Example: dimension
    // 384 with ReqNum 2 needs 3072 bytes.
    if (!query || queries <= 0 || query->value.size() != static_cast<std::size_t>(queries) * codeSize) {
        return kSearchBadQuery;
    }
    // The bytes are copied into floats for the search and refused on any NaN or infinity.
    std::vector<float> x(query->value.size() / sizeof(float));
    std::memcpy(x.data(), query->value.data(), query->value.size());
    for (float v : x) {
        if (!std::isfinite(v)) {
            return kSearchBadQuery;
        }
    }

    // The response shares the schema pointer, so it stays valid after the lock is released.
    out.schema = m_schema;
    // There is one result list per query, left empty when nothing can be returned.
    out.results.assign(static_cast<std::size_t>(queries), {});
    const std::int64_t topN = request.TopN();
    // live counts slots that hold a vector: every index slot minus the freed ones.
    const std::int64_t live = m_index->ntotal - static_cast<std::int64_t>(m_freeSlots.size());
    if (topN <= 0 || live <= 0) {
        return kSearchOk;
    }
    // Dead slots can take up to m_freeSlots.size() of the nearest places, so k asks for that many
    // more. Example: topN 10, 3 freed slots and 100 slots in all give k = 13, enough for 10 live
    // hits.
    std::int64_t k = std::min<std::int64_t>(m_index->ntotal, topN + std::int64_t(m_freeSlots.size()));
    std::vector<float> distances;
    std::vector<faiss::Index::idx_t> labels;
    limitBlasThreads();
    for (;;) {
        distances.resize(static_cast<std::size_t>(queries * k));
        labels.resize(distances.size());
        // Labels are slot numbers in the index; a negative label marks a place the search did not
        // fill.
        m_index->search(queries, x.data(), k, distances.data(), labels.data());
        bool missedSome = false;
        for (int qi = 0; qi < queries; ++qi) {
            auto& hits = out.results[qi];
            hits.clear();
            bool belowBound = false;
            for (std::int64_t j = 0; j < k && std::int64_t(hits.size()) < topN; ++j) {
                const auto label = labels[qi * k + j];
                if (label < 0 || m_slotOwner[label] == kDeadSlot) {
                    continue;
                }
                const double score = distances[qi * k + j];
                // Hits outside [min_score, max_score] are skipped. One below min_score means a
                // nearer vector used up one of the k places.
                if (score < query->min_score || score > query->max_score) {
                    belowBound = belowBound || score < query->min_score;
                    continue;
                }
                const char* vector = reinterpret_cast<const char*>(m_index->codes.data()) + label * codeSize;
                // Each hit carries its record's metadata and a copy of the slot's stored vector
                // bytes.
                hits.push_back(Hit{ score, m_records[m_slotOwner[label]].meta, std::string(vector, codeSize) });
            }
            // Hits nearer than the lower bound took places of the k nearest: look further.
            missedSome = missedSome || (belowBound && std::int64_t(hits.size()) < topN);
        }
        // Otherwise k doubles, capped at the number of slots: 13, 26, 52, then 100 in the example
        // above. Once k covers the whole index, no further search can add hits.
        if (!missedSome || k >= m_index->ntotal) {
            break;
        }
        k = std::min<std::int64_t>(m_index->ntotal, k * 2);
    }
    return kSearchOk;
}

bool Engine::drop()
{
    std::lock_guard append(m_appendMutex);
    bool held = false;
    {
        std::unique_lock table(m_tableMutex);
        // held records whether the in-memory table had any record; it decides below whether the
        // files are deleted or kept.
        held = !m_records.empty();
        m_schema.reset();
        clearTable();
    }
    // The log is closed with its unflushed mark dropped, and m_logSize is reset, before the files
    // are touched.
    closeLog(true);
    m_logSize = 0;
    bool gone = true;
    // gone stays true only if each existing file was removed or moved aside; a missing file counts
    // as gone.
    for (const QString& path : { m_logPath, m_schemaPath }) {
        if (!QFileInfo::exists(path)) {
            continue;
        }
        if (!held) {
            gone = QFile::remove(path) && gone;
            continue;
        }
        // Records are never thrown away: they stay beside the folder's next table.
        const auto aside = vb::moveAside(path);
        vb::diagnostic(describe(m_dataDir) + " dropped; "
            + (aside ? "kept as " + aside->toStdString() : "could not move " + path.toStdString() + " aside"));
        gone = aside.has_value() && gone;
    }
    return gone;
}

bool Engine::flush()
{
    std::lock_guard flush(m_flushMutex);
    if (m_fd < 0) {
        return false;
    }
    // The mark is cleared before the sync, so an append made during fdatasync sets it again, and
    // the next flushIfDirty syncs that append too.
    m_dirty.store(false, std::memory_order_release);
    return ::fdatasync(m_fd) == 0;
}

void Engine::flushIfDirty()
{
    // flush fails when no log is open or when fdatasync fails; the report is keyed by the table's
    // folder.
    if (m_dirty.load(std::memory_order_acquire) && !flush()) {
        vb::diagnosticOnce("vectordb-flush:" + m_dataDir.toStdString(),
            describe(m_dataDir) + " cannot flush the record log: " + std::strerror(errno));
    }
}

std::int64_t Engine::recordCount()
{
    std::shared_lock table(m_tableMutex);
    return static_cast<std::int64_t>(m_records.size());
}

std::int64_t Engine::vectorCount()
{
    std::shared_lock table(m_tableMutex);
    // Slots freed by records that lost their vector still count in ntotal, so they are subtracted;
    // with no index the count is 0.
    return m_index ? m_index->ntotal - static_cast<std::int64_t>(m_freeSlots.size()) : 0;
}

} // namespace tig_gamma
