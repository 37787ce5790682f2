/*
 * Checks names before they become folders under the vector root, derives the page-image folder of
 * each file in a chat, and builds the schemas of chat and plug-in tables. pageImageDirNames
 * depends only on the chat's file order and the file names, so the same input always yields the
 * same folders. Both schemas start with the same indexed text fields and take their vector
 * settings from the TableSchema defaults (512 float32 values, IVFPQ).
 */
#include "store/VectorTables.h"

#include "store/StoreRecords.h"

#include <set>

namespace vb::store {

bool isSafeTableName(std::string_view name)
{
    // The limit counts bytes, not characters, and ".." is refused anywhere in the name, so "a..b"
    // fails as well.
    if (name.empty() || name.size() > 128 || name == "." || name.find("..") != std::string_view::npos) {
        return false;
    }
    for (const char c : name) {
        // char may be signed, so a UTF-8 byte of 0x80 or above would look negative; as unsigned it
        // passes the control-character test.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

QString tableDirectory(const QString& vectorRoot, const QString& name)
{
    return vectorRoot + QLatin1Char('/') + name;
}

std::map<std::int64_t, QString> pageImageDirNames(
    const std::vector<std::int64_t>& chatFiles, const std::vector<QString>& fileNames)
{
    static const std::set<QString> reserved
        = { QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("log"), QStringLiteral("data") };
    std::map<std::int64_t, QString> names;
    std::set<QString> taken;
    for (const std::int64_t fileId : chatFiles) {
        // A file id listed twice keeps the name from its first occurrence, and an id outside
        // fileNames gets no entry at all.
        if (names.count(fileId) || fileId < 0 || fileId >= static_cast<std::int64_t>(fileNames.size())) {
            continue;
        }
        QString name = fileStem(fileNames[static_cast<std::size_t>(fileId)]);
        // No name read from disk holds these; one from a damaged store file must not lead out of the table folder.
        name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QChar(0), QLatin1Char('_'));
        const QString suffix = QLatin1Char('-') + QString::number(fileId);
        // For example, "log.pdf" with id 3 has stem "log" and becomes "log-3"; a file named ".pdf"
        // with id 5 has an empty stem and becomes "-5".
        if (reserved.count(name)) {
            name += suffix;
        }
        // For example, two "a.pdf" files with ids 1 and 4 give "a" and "a-4"; if "a-4" was already
        // taken, the second one becomes "a-4-4".
        while (taken.count(name)) {
            name += suffix;
        }
        taken.insert(name);
        names[fileId] = name;
    }
    return names;
}

TableSchema chatTableSchema(const std::string& name)
{
    TableSchema schema;
    schema.name = name;
    schema.fields = {
        { "_id", FieldType::text, true },
        { "source", FieldType::text, true },
        { "text", FieldType::text, false },
        { "text_from", FieldType::text, true },
    };
    return schema;
}

TableSchema pluginTableSchema(const std::string& name, const std::vector<std::string>& stringFields,
    const std::vector<std::string>& intFields, const std::vector<std::string>& floatFields)
{
    TableSchema schema;
    schema.name = name;
    schema.fields = {
        { "_id", FieldType::text, true },
        { "source", FieldType::text, true },
        { "text_from", FieldType::text, true },
    };
    // Plug-in fields follow the three fixed ones, grouped by type in the order the lists give:
    // strings first, then integers, then floats.
    for (const auto& field : stringFields) {
        schema.fields.push_back({ field, FieldType::text, false });
    }
    for (const auto& field : intFields) {
        schema.fields.push_back({ field, FieldType::int32, false });
    }
    for (const auto& field : floatFields) {
        schema.fields.push_back({ field, FieldType::float32, false });
    }
    return schema;
}

} // namespace vb::store
