#include "store/VectorTables.h"

namespace vb::store {

bool isSafeTableName(std::string_view name)
{
    if (name.empty() || name.size() > 128 || name == "." || name.find("..") != std::string_view::npos) {
        return false;
    }
    for (const char c : name) {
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
