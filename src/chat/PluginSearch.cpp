/*
 * Answers the plug-in's passage search. It registers each requested field by type and checks that
 * the plug-in's provider and model match the user's selection. It then looks up the document's
 * table, embeds the query, searches the table, and copies each hit's named values into the
 * per-field columns of an LLMResponse. A model mismatch returns an empty reply with Code -1 and a
 * missing table returns Code 201. Anything else returns Code 200 with the chat endpoint, even when
 * the embedding or the search is missing and no passages come back. toJson writes floats through
 * their shortest decimal text.
 */
#include "chat/PluginSearch.h"

#include "app/Endpoints.h"
#include "app/ProviderTable.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>

namespace vb {

namespace {

enum class FieldType { string, integer, floating };

// Says which of the three value lists a field goes into and which column of that list it uses.
struct RegisteredField {
    FieldType type;
    std::size_t position;
};

// The label part of a model entry: "deepseek-v3:deepseek-chat" gives "deepseek-v3".
std::string modelLabel(const std::string& usingModel)
{
    // When there is no ':', find gives npos and substr keeps the whole string.
    return usingModel.substr(0, usingModel.find(':'));
}

// The plug-in names the custom endpoint "Customized" and reports the whole model entry from "/getCurrentModel";
// both forms are taken for what is in use.
bool isInUse(const PluginSearchRequest& request, const ModelSelection& selection)
{
    // The publisher matches either as the selection's provider name itself or after mapping
    // through providerNameOf.
    const bool provider
        = request.llmPublisher == selection.llmName || providerNameOf(request.llmPublisher) == selection.llmName;
    if (!provider) {
        return false;
    }
    return request.model == modelLabel(selection.usingModel) || request.model == selection.usingModel;
}

double shortestDouble(float value)
{
    if (!std::isfinite(value)) {
        return static_cast<double>(value);
    }
    char buffer[64];
    // to_chars without a precision writes the shortest text that reads back to the same float, so
    // reading it as a double gives 0.1 rather than the float's widened value 0.10000000149011612.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    *end = '\0';
    return std::strtod(buffer, nullptr);
}

// A stored number written with an optional sign: "+" is taken, "+-" is not; 0 for anything that is not the whole
// text.
template <typename Number, typename Format> Number parsePacked(const std::string& text, Format format)
{
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars rejects a leading '+', so it is skipped by hand; "+-5" must still fail, because
    // from_chars would accept the "-5" left after the skip.
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && *begin == '-') {
            return 0;
        }
    }
    Number value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value, format);
    // Trailing text such as "12abc", or a value out of range, makes the whole read 0.
    if (ec != std::errc() || ptr != end) {
        return 0;
    }
    return value;
}

} // namespace

std::int32_t parsePackedInt(const std::string& text)
{
    return parsePacked<std::int32_t>(text, 10);
}

float parsePackedFloat(const std::string& text)
{
    return parsePacked<float>(text, std::chars_format::general);
}

std::string pluginChatEndpoint(const std::string& llmPublisher, const std::function<std::string()>& customEndpointUrl)
{
    // A fixed per-publisher address wins; only publishers without one fall back to the provider
    // table.
    if (std::string address = endpoints::pluginChatUrl(llmPublisher); !address.empty()) {
        return address;
    }
    // Looks up the published name first and then the provider name, so a row resolves from either
    // form.
    const ProviderIdentity* row = providerPublishedAs(llmPublisher);
    if (row == nullptr) {
        row = providerNamed(llmPublisher);
    }
    // Only a provider of custom kind uses the user's address; every other case with no fixed
    // address gives an empty endpoint.
    if (row != nullptr && row->kind == ProviderKind::custom && customEndpointUrl) {
        return customEndpointUrl();
    }
    return {};
}

LLMResponse searchPluginPassages(const PluginSearchRequest& request, const PluginSearchContext& context)
{
    LLMResponse response;

    std::map<std::string, RegisteredField> fields;
    std::string packNames;
    for (const auto& field : request.packFields) {
        if (field.type == "string") {
            // The position is the column index before the push, so it indexes the matching
            // StringValues list. A repeated name overwrites its map entry and points at the later
            // column, which leaves the earlier column empty.
            fields[field.name] = { FieldType::string, response.StringFields.size() };
            response.StringFields.push_back(field.name);
            response.StringValues.emplace_back();
        } else if (field.type == "int") {
            fields[field.name] = { FieldType::integer, response.IntFields.size() };
            response.IntFields.push_back(field.name);
            response.IntValues.emplace_back();
        } else if (field.type == "float") {
            fields[field.name] = { FieldType::floating, response.FloatFields.size() };
            response.FloatFields.push_back(field.name);
            response.FloatValues.emplace_back();
        }
        // Every requested name is packed, whatever its type; only the three known types come back.
        if (!packNames.empty()) {
            packNames += ':';
        }
        packNames += field.name;
    }

    // With no modelSelection callback the selection is empty, and isInUse then passes only when
    // the request's publisher and model are empty too.
    const ModelSelection selection = context.modelSelection ? context.modelSelection() : ModelSelection{};
    if (!isInUse(request, selection)) {
        return response;
    }

    const VectorEngineHandle table = context.pluginTable ? context.pluginTable(request.tableId) : nullptr;
    if (table == nullptr) {
        response.Code = 201;
        response.Message = "Table not exist!";
        return response;
    }

    // topn is clamped to 0..1000; 0 or a negative value skips the embedding, so the reply carries
    // no values.
    const auto topn = static_cast<int>(std::clamp<std::int64_t>(request.topn, 0, kMaxPluginTopN));
    std::optional<std::vector<float>> vector;
    if (topn > 0 && context.embedding && context.search) {
        vector = context.embedding->vectorFor(request.query);
    }
    if (vector) {
        // Asks for five times topn hits so the longest-first sort has more candidates to choose
        // from; topn 3 fetches 15 hits and keeps the 3 longest.
        const auto results = context.search->search(table, toQueryVector(*vector), 5 * topn, packNames);
        // A failed search (nullopt) is treated as no results. ResultSize ends up holding the count
        // from the last result list.
        for (auto hits : results.value_or(std::vector<SearchResult>{})) {
            sortLongestTextFirst(hits);
            response.ResultSize = std::min<std::int64_t>(topn, static_cast<std::int64_t>(hits.size()));
            for (std::int64_t i = 0; i < response.ResultSize; ++i) {
                const auto& hit = hits[static_cast<std::size_t>(i)];
                // Names and values are paired by index, and extra entries on either side are
                // ignored.
                const std::size_t count = std::min(hit.names.size(), hit.values.size());
                for (std::size_t k = 0; k < count; ++k) {
                    // Values under names that were not registered with a known type are skipped.
                    const auto it = fields.find(hit.names[k]);
                    if (it == fields.end()) {
                        continue;
                    }
                    const auto& value = hit.values[k];
                    switch (it->second.type) {
                    case FieldType::string:
                        response.StringValues[it->second.position].push_back(value);
                        break;
                    case FieldType::integer:
                        response.IntValues[it->second.position].push_back(parsePackedInt(value));
                        break;
                    case FieldType::floating:
                        response.FloatValues[it->second.position].push_back(parsePackedFloat(value));
                        break;
                    }
                }
            }
        }
    }

    response.Code = 200;
    response.Message = "Success";
    // The endpoint is filled in even when no passages were found.
    response.LLMChatAPI = pluginChatEndpoint(request.llmPublisher, context.customEndpointUrl);
    return response;
}

std::string LLMResponse::toJson() const
{
    using Json = nlohmann::ordered_json;
    Json floatValues = Json::array();
    for (const auto& list : FloatValues) {
        Json values = Json::array();
        for (const float value : list) {
            // Each float goes through shortestDouble, so the JSON holds its shortest form instead
            // of its widened double value.
            values.push_back(shortestDouble(value));
        }
        floatValues.push_back(std::move(values));
    }
    Json json = Json::object();
    json["RelevantTexts"] = RelevantTexts;
    json["StringFields"] = StringFields;
    json["IntFields"] = IntFields;
    json["FloatFields"] = FloatFields;
    json["StringValues"] = StringValues;
    json["IntValues"] = IntValues;
    json["FloatValues"] = std::move(floatValues);
    json["ResultSize"] = ResultSize;
    json["LLMChatAPI"] = LLMChatAPI;
    json["Code"] = Code;
    json["Message"] = Message;
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace vb
