// Documents that the reference-manager plug-in adds through the HTTP interface, each in a typed table of its own.

#include "store/LocalDataHouse.h"

#include "platform/core/Diagnostic.h"
#include "store/EmbeddingQueues.h"
#include "store/RecordKeys.h"
#include "store/StoreState.h"
#include "store/VectorTables.h"

#include <condition_variable>

namespace vb::store {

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
    // The id becomes a folder next to the chats' tables: it must be a plain name and no chat's id.
    bool refused = !isSafeTableName(id);
    if (!refused) {
        const QString asText = QString::fromStdString(id);
        std::lock_guard lock(m_mutex);
        for (const Chat& chat : m_state->chatArray) {
            if (!chat.id.isNull() && uuidText(chat.id).compare(asText, Qt::CaseInsensitive) == 0) {
                refused = true;
                break;
            }
        }
    }
    if (refused) {
        diagnostic("The plug-in document id \"" + id + "\" is refused: it is not a plain name or it names a chat.");
        return reply(201, "Error");
    }
    if (docsNum > 0
        && (!columnsCover(stringFields, stringFieldsValue, docsNum) || !columnsCover(intFields, intFieldsValue, docsNum)
            || !columnsCover(floatFields, floatFieldsValue, docsNum))) {
        return reply(205, "Docs number wrong!");
    }

    VectorEngine engine = nullptr;
    {
        std::lock_guard creation(m_pluginTableMutex);
        bool known = false;
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_state->httpDoc2Engine.find(id);
            if (it != m_state->httpDoc2Engine.end()) {
                known = true;
                engine = it->second;
            }
        }
        if (!known) {
            engine = createTable(id, stringFields, intFields, floatFields);
            if (engine) {
                diagnostic("create table success tablename " + id);
                {
                    std::lock_guard lock(m_mutex);
                    m_state->httpDoc2Engine[id] = engine;
                }
                // The new id must be in the store file before any record is acknowledged, or the table would not
                // be reopened after a restart. When it did not get there the entry is dropped again, so the next
                // addition of this id makes (reopens) the table and saves the id once more.
                write();
                if (!flush()) {
                    {
                        std::lock_guard lock(m_mutex);
                        m_state->httpDoc2Engine.erase(id);
                    }
                    diagnostic("Plug-in document " + id
                        + ": its table could not be saved in the store file; nothing was stored.");
                    return reply(201, "Error");
                }
            }
        }
    }
    if (!engine) {
        return reply(201, "Engine is nil!");
    }

    Pending pending;
    for (std::int32_t i = 0; i < docsNum; ++i) {
        VectorRecord record;
        for (std::size_t k = 0; k < stringFields.size(); ++k) {
            const std::string& value = stringFieldsValue[k][static_cast<std::size_t>(i)];
            record.fields.push_back({ stringFields[k], value, FieldType::text });
            if (stringFields[k] == "text") {
                record.fields.push_back({ "embedding", std::string(), FieldType::vector }); // filled on the queue
            }
        }
        for (std::size_t k = 0; k < intFields.size(); ++k) {
            record.fields.push_back(
                { intFields[k], int32Bytes(intFieldsValue[k][static_cast<std::size_t>(i)]), FieldType::int32 });
        }
        for (std::size_t k = 0; k < floatFields.size(); ++k) {
            record.fields.push_back(
                { floatFields[k], float32Bytes(floatFieldsValue[k][static_cast<std::size_t>(i)]), FieldType::float32 });
        }
        // The key comes from the document and the record's values: the same record sent again replaces itself.
        std::vector<std::string_view> identity = { "doc", id };
        for (const RecordField& field : record.fields) {
            identity.push_back(field.name);
            identity.push_back(field.value);
        }
        record.key = recordKey(identity);
        record.fields.push_back({ "source", id, FieldType::text });
        record.fields.push_back({ "text_from", "sheafsage", FieldType::text });
        record.fields.push_back({ "_id", record.key, FieldType::text });

        pending.started();
        const bool queued = m_embedding->handOut([this, &pending, engine, record = std::move(record)](int) {
            VectorRecord stored = record;
            // Each "text" field gets its own embedding; a text with no vector leaves its field out.
            for (std::size_t f = 0; f < stored.fields.size(); ++f) {
                if (stored.fields[f].dataType != FieldType::vector) {
                    continue;
                }
                const std::vector<float> vector = defaultEmbeddingV2(stored.fields[f - 1].value);
                stored.fields[f].value = vector.empty() ? std::string() : embeddingBytes(vector);
            }
            std::erase_if(stored.fields,
                [](const RecordField& field) { return field.dataType == FieldType::vector && field.value.empty(); });
            const bool ok = storeRecord(engine, stored);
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
    const std::int64_t stored = pending.waitForAll();
    if (docsNum > 0 && stored < docsNum) {
        diagnostic("Plug-in document " + id + ": " + std::to_string(stored) + " of " + std::to_string(docsNum)
            + " records were stored.");
        return reply(201, "Error");
    }
    return reply(200, "Success");
}

} // namespace vb::store
