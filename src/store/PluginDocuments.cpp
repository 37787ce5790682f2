// Documents that the reference-manager plug-in adds through the HTTP interface, each in a typed table of its own.

#include "store/LocalDataHouse.h"

#include "platform/core/Diagnostic.h"
#include "store/EmbeddingQueues.h"
#include "store/RecordKeys.h"
#include "store/StoreState.h"
#include "store/VectorTables.h"

#include <condition_variable>
#include <variant>

namespace vb::store {

// The fields of one plug-in addition by kind, and their value columns: column k holds the values of field k.
struct PluginColumns {
    const std::vector<std::string>& stringFields;
    const std::vector<std::string>& intFields;
    const std::vector<std::string>& floatFields;
    const std::vector<std::vector<std::string>>& stringFieldsValue;
    const std::vector<std::vector<std::int32_t>>& intFieldsValue;
    const std::vector<std::vector<float>>& floatFieldsValue;
};

namespace {

Response reply(std::int32_t code, const char* message)
{
    Response response;
    response.Code = code;
    response.Message = message;
    return response;
}

template <typename T>
bool columnsCover(
    const std::vector<std::string>& names, const std::vector<std::vector<T>>& columns, std::int32_t docsNum)
{
    if (columns.size() < names.size()) {
        return false;
    }
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (columns[k].size() < static_cast<std::size_t>(docsNum)) {
            return false;
        }
    }
    return true;
}

// Every field has a value column that holds at least `docsNum` values.
bool columnsCover(const PluginColumns& columns, std::int32_t docsNum)
{
    return columnsCover(columns.stringFields, columns.stringFieldsValue, docsNum)
        && columnsCover(columns.intFields, columns.intFieldsValue, docsNum)
        && columnsCover(columns.floatFields, columns.floatFieldsValue, docsNum);
}

// Record `i` of document `id`: its string fields (each "text" followed by its embedding, filled on the queue), ints,
// floats, then the fixed fields. The key comes from the document and the record's values, so the same record sent
// again replaces itself.
VectorRecord pluginRecord(const std::string& id, const PluginColumns& columns, std::int32_t i)
{
    const auto row = static_cast<std::size_t>(i);
    VectorRecord record;
    for (std::size_t k = 0; k < columns.stringFields.size(); ++k) {
        record.fields.push_back({ columns.stringFields[k], columns.stringFieldsValue[k][row], FieldType::text });
        if (columns.stringFields[k] == "text") {
            record.fields.push_back({ "embedding", std::string(), FieldType::vector });
        }
    }
    for (std::size_t k = 0; k < columns.intFields.size(); ++k) {
        record.fields.push_back({ columns.intFields[k], int32Bytes(columns.intFieldsValue[k][row]), FieldType::int32 });
    }
    for (std::size_t k = 0; k < columns.floatFields.size(); ++k) {
        record.fields.push_back(
            { columns.floatFields[k], float32Bytes(columns.floatFieldsValue[k][row]), FieldType::float32 });
    }
    std::vector<std::string_view> identity = { "doc", id };
    for (const RecordField& field : record.fields) {
        identity.push_back(field.name);
        identity.push_back(field.value);
    }
    record.key = recordKey(identity);
    record.fields.push_back({ "source", id, FieldType::text });
    record.fields.push_back({ "text_from", "sheafsage", FieldType::text });
    record.fields.push_back({ "_id", record.key, FieldType::text });
    return record;
}

// Each "text" field gets its own embedding; a text with no vector leaves its field out.
VectorRecord withEmbeddings(const LocalDataHouse& store, VectorRecord record)
{
    for (std::size_t f = 0; f < record.fields.size(); ++f) {
        if (record.fields[f].dataType != FieldType::vector) {
            continue;
        }
        const std::vector<float> vector = store.defaultEmbeddingV2(record.fields[f - 1].value);
        record.fields[f].value = vector.empty() ? std::string() : embeddingBytes(vector);
    }
    std::erase_if(record.fields,
        [](const RecordField& field) { return field.dataType == FieldType::vector && field.value.empty(); });
    return record;
}

// Waits for the records one addition handed out.
class Pending final {
public:
    void started()
    {
        std::lock_guard lock(m_mutex);
        ++m_running;
    }
    void finished(bool stored)
    {
        // Notified under the lock: the waiter may return and destroy this object as soon as it sees the count.
        std::lock_guard lock(m_mutex);
        --m_running;
        m_stored += stored ? 1 : 0;
        m_done.notify_all();
    }
    std::int64_t waitForAll()
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return m_running == 0; });
        return m_stored;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::int64_t m_running = 0;
    std::int64_t m_stored = 0;
};

} // namespace

bool LocalDataHouse::isDocExist(const std::string& docID) const
{
    std::lock_guard lock(m_mutex);
    return m_state->httpDoc2Engine.count(docID) > 0;
}

Response LocalDataHouse::add(const std::string& id, std::int32_t docsNum, const std::vector<std::string>& stringFields,
    const std::vector<std::string>& intFields, const std::vector<std::string>& floatFields,
    const std::vector<std::vector<std::string>>& stringFieldsValue,
    const std::vector<std::vector<std::int32_t>>& intFieldsValue,
    const std::vector<std::vector<float>>& floatFieldsValue)
{
    const PluginColumns columns{ stringFields, intFields, floatFields, stringFieldsValue, intFieldsValue,
        floatFieldsValue };
    // The id becomes a folder next to the chats' tables: it must be a plain name and no chat's id.
    if (!isSafeTableName(id) || namesAChat(id)) {
        diagnostic("The plug-in document id \"" + id + "\" is refused: it is not a plain name or it names a chat.");
        return reply(201, "Error");
    }
    if (docsNum > 0 && !columnsCover(columns, docsNum)) {
        return reply(205, "Docs number wrong!");
    }
    const auto table = pluginTable(id, columns);
    if (const auto* refused = std::get_if<Response>(&table)) {
        return *refused;
    }
    const VectorEngine engine = std::get<VectorEngine>(table);
    if (!engine) {
        return reply(201, "Engine is nil!");
    }
    const std::int64_t stored = storePluginRecords(id, docsNum, columns, engine);
    if (docsNum > 0 && stored < docsNum) {
        diagnostic("Plug-in document " + id + ": " + std::to_string(stored) + " of " + std::to_string(docsNum)
            + " records were stored.");
        return reply(201, "Error");
    }
    return reply(200, "Success");
}

bool LocalDataHouse::namesAChat(const std::string& id) const
{
    const QString asText = QString::fromStdString(id);
    std::lock_guard lock(m_mutex);
    for (const Chat& chat : m_state->chatArray) {
        if (!chat.id.isNull() && uuidText(chat.id).compare(asText, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

std::variant<VectorEngine, Response> LocalDataHouse::pluginTable(const std::string& id, const PluginColumns& columns)
{
    std::lock_guard creation(m_pluginTableMutex);
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_state->httpDoc2Engine.find(id);
        if (it != m_state->httpDoc2Engine.end()) {
            return it->second;
        }
    }
    const VectorEngine engine = createTable(id, columns.stringFields, columns.intFields, columns.floatFields);
    if (!engine) {
        return engine;
    }
    diagnostic("create table success tablename " + id);
    {
        std::lock_guard lock(m_mutex);
        m_state->httpDoc2Engine[id] = engine;
    }
    // The new id must be in the store file before any record is acknowledged, or the table would not be reopened
    // after a restart. When it did not get there the entry is dropped again, and the table with it (it holds no
    // record of this addition): the next addition of this id starts clean, with whatever fields it names.
    write();
    if (!flush()) {
        {
            std::lock_guard lock(m_mutex);
            m_state->httpDoc2Engine.erase(id);
        }
        if (!m_services.vectors->drop(engine)) {
            diagnostic("Plug-in document " + id + ": its table could not be removed after the failed save.");
        }
        diagnostic("Plug-in document " + id + ": its table could not be saved in the store file; nothing was stored.");
        return reply(201, "Error");
    }
    return engine;
}

std::int64_t LocalDataHouse::storePluginRecords(
    const std::string& id, std::int32_t docsNum, const PluginColumns& columns, VectorEngine engine)
{
    Pending pending;
    for (std::int32_t i = 0; i < docsNum; ++i) {
        VectorRecord record = pluginRecord(id, columns, i);
        pending.started();
        const bool queued = m_embedding->handOut([this, &pending, engine, record = std::move(record)](int) {
            const bool ok = storeRecord(engine, withEmbeddings(*this, record));
            if (!ok) {
                diagnostic("add failed");
            }
            pending.finished(ok);
        });
        if (!queued) {
            pending.finished(false);
            break;
        }
    }
    return pending.waitForAll();
}

} // namespace vb::store
