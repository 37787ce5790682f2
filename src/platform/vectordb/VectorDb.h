#pragma once

// Vector tables: one directory per table, records of typed fields with at most one float vector each, exact
// nearest-neighbour search by squared L2 distance.
//
// A table lives in two folders given to `Init`: "log" (kept for the layout, nothing is written there) and "data"
// (the schema and an append-only checksummed record log). Every accepted `AddDoc` is in the log file before it
// returns, so a crash of the process loses nothing; the log is flushed to the disk at least once a second and by
// `Flush`. There is no close call in normal use: a handle lives for the whole process.
//
// Thread contract: every function may be called from any thread, on one handle from several threads at once.
// Adds to one table run one after the other; searches run side by side and wait only while an add updates the
// in-memory table. The records below are plain values owned by the caller and are not shared between threads.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tig_gamma {

// Field data types; numbers travel as their 4 little-endian bytes, vectors as the bytes of their floats, texts as
// UTF-8 bytes.
enum DataType : std::int16_t {
    INT = 0,
    FLOAT = 2,
    STRING = 4,
    VECTOR = 5,
};

class RawData {
public:
    virtual ~RawData() = default;
};

struct Field {
    std::string name;
    std::string value;
    std::string source;
    std::int16_t datatype = STRING;
    std::vector<std::string> unused;
};

class Doc {
public:
    virtual ~Doc() = default;

    void SetKey(const std::string& key) { m_key = key; }
    void AddField(const Field& field) { m_fields.push_back(field); }
    void AddField(Field&& field) { m_fields.push_back(std::move(field)); }

    [[nodiscard]] const std::string& Key() const { return m_key; }
    [[nodiscard]] const std::vector<Field>& Fields() const { return m_fields; }

private:
    std::string m_key;
    std::vector<Field> m_fields;
};

struct FieldInfo {
    std::string name;
    std::int16_t data_type = STRING;
    std::uint8_t is_index = 0;
};

struct VectorInfo {
    std::string name;
    std::int16_t data_type = FLOAT;
    std::uint8_t is_index = 1;
    std::int32_t dimension = 0;
    std::string model_id;
    std::string store_type;
    std::string store_param;
    bool has_source = false;
};

class TableInfo final : public RawData {
public:
    void SetName(const std::string& name) { m_name = name; }
    void AddField(const FieldInfo& field) { m_fields.push_back(field); }
    void AddVectorInfo(const VectorInfo& vector) { m_vectors.push_back(vector); }
    void SetRetrievalParam(const std::string& param) { m_retrievalParam = param; }
    void SetIndexingSize(int size) { m_indexingSize = size; }
    void SetRetrievalType(const std::string& type) { m_retrievalType = type; }

    [[nodiscard]] const std::string& Name() const { return m_name; }
    [[nodiscard]] const std::vector<FieldInfo>& Fields() const { return m_fields; }
    [[nodiscard]] const std::vector<VectorInfo>& VectorInfos() const { return m_vectors; }
    [[nodiscard]] const std::string& RetrievalParam() const { return m_retrievalParam; }
    [[nodiscard]] int IndexingSize() const { return m_indexingSize; }
    [[nodiscard]] const std::string& RetrievalType() const { return m_retrievalType; }

private:
    std::string m_name;
    std::vector<FieldInfo> m_fields;
    std::vector<VectorInfo> m_vectors;
    std::string m_retrievalParam;
    int m_indexingSize = 0;
    std::string m_retrievalType;
};

struct VectorQuery {
    std::string name;
    std::string value;
    double min_score = -1e300;
    double max_score = 1e300;
    double boost = 1.0;
    std::int32_t has_boost = 0;
    std::string retrieval_type;
};

// One search. Every search is exact and by squared L2 distance: the brute-force flag changes nothing, and a
// metric other than L2 (metric type false, or "metric_type" other than "L2" in the parameter text) is refused.
class Request final : public RawData {
public:
    void SetMetricType(bool l2) { m_l2 = l2; }
    void SetBruteForceSearch(int /*bruteForce*/) { }
    void SetRetrievalParams(const std::string& params) { m_retrievalParams = params; }
    // Number of query vectors packed one after another into each vector query's value.
    void SetReqNum(int count) { m_reqNum = count; }
    void SetTopN(int topN) { m_topN = topN; }
    void AddVectorQuery(const VectorQuery& query) { m_vectorQueries.push_back(query); }

    [[nodiscard]] bool MetricIsL2() const { return m_l2; }
    [[nodiscard]] const std::string& RetrievalParams() const { return m_retrievalParams; }
    [[nodiscard]] int ReqNum() const { return m_reqNum; }
    [[nodiscard]] int TopN() const { return m_topN; }
    [[nodiscard]] const std::vector<VectorQuery>& VectorQueries() const { return m_vectorQueries; }

private:
    bool m_l2 = true;
    std::string m_retrievalParams;
    int m_reqNum = 1;
    int m_topN = 0;
    std::vector<VectorQuery> m_vectorQueries;
};

// A hit: its score (squared L2 distance) and the packed fields, value k belonging to name k. Values are texts:
// text fields as stored; 32-bit integers in decimal; 32-bit floats in the shortest decimal form that reads back
// to the same float; vectors as their floats in that form joined by ",".
struct ResultItem {
    double score = 0;
    std::vector<std::string> names;
    std::vector<std::string> values;
    std::string extra;
};

struct SearchResult {
    std::int32_t code = 0;
    std::string msg;
    std::vector<ResultItem> result_items;
};

// Filled by DoSearch: one result per query vector, hits nearest first.
class Response final {
public:
    Response();
    ~Response();
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;

    // Chooses the fields every hit carries: names joined by ":" ("_id:text"). A name the table and the record
    // both lack is left out; a schema field the record lacks comes back as an empty value.
    void PackResults(const std::string& fieldNames);
    [[nodiscard]] int GetResultsSize() const;
    // Copies result `index` into `out`; 0, or -1 for an index out of range.
    int GetResult(int index, SearchResult& out) const;

    class Impl;
    [[nodiscard]] Impl& impl() { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

// Opaque table handle; nullptr is "no handle".
class Engine;

// DoSearch codes besides 0.
enum SearchCode : std::int32_t {
    kSearchOk = 0,
    kSearchNoHandle = 1,
    kSearchNoTable = 2,
    kSearchBadQuery = 3,
    kSearchUnsupportedMetric = 4,
    kSearchFailed = 5,
};

// Opens the table whose folders are `logDir` and `dataDir` (made when missing). The same data folder always gives
// the same handle in one process. No handle when a path is empty, holds a ".." component, or cannot be made.
[[nodiscard]] Engine* Init(const char* logDir, const char* dataDir);

// Reopens the stored table: true when a valid schema was found (the records that follow it are loaded, a torn or
// damaged end of the log is set aside with one diagnostic). True at once when the table is already open.
bool LoadFromLocal(Engine* engine);

// Gives the table its schema. On a folder that already holds the same schema its records are kept; a different
// schema is refused (false) and the stored table stays as it was.
bool Create(Engine* engine, const TableInfo& table);

// Stores `doc`; a record whose key was stored before replaces it. A record without a vector is stored but never
// found by a search. False without a handle or schema, for a malformed field, or when the log cannot be written.
bool AddDoc(Engine* engine, const Doc& doc);

// Runs the request's vector queries; only kSearchOk fills `response`.
std::int32_t DoSearch(Engine* engine, const Request& request, Response& response);

// Extras beyond the five table functions.

// Flushes the table's log to the disk now; false when that fails.
bool Flush(Engine* engine);

// Flushes and forgets the handle, so the next Init on its folder reads the table again (tools and benchmarks that
// reopen a table in one process). The handle must not be used by anyone afterwards.
void Close(Engine* engine);

// Forgets the table's schema and records and takes its files out of its folder: removed when it held no record,
// set aside (with one diagnostic) when it did. The handle stays valid, with no table, so a search that still holds
// it finds nothing, and a later Create on the folder starts a new table with any schema. False when a file could
// not be removed or set aside.
bool Drop(Engine* engine);

// Number of live records and of searchable records (for tests and tools).
[[nodiscard]] std::int64_t RecordCount(Engine* engine);
[[nodiscard]] std::int64_t VectorCount(Engine* engine);

} // namespace tig_gamma
