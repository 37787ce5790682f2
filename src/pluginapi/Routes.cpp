/*
 * Binds each plug-in route path to a handler that reads the body with the RequestReading
 * functions, calls the backend operation and builds the JSON reply key by key. Most replies start
 * from the Code 200 "Success" pair. The failures of /add and the fixed 505 of /getSupportedLLMs
 * use other codes, while /isDocumentExist and the download-progress route build their own objects.
 * pluginRoutes wraps every handler in a closure over one PluginBackend, which must outlive the
 * returned routes.
 */
#include "pluginapi/Routes.h"

#include "app/ProviderTable.h"
#include "pluginapi/RequestReading.h"
#include "pluginapi/VellumbrightProvider.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdlib>

namespace vb {

namespace {

// A 32-bit float as the JSON number with the fewest digits that reads back as the same float ("0.1", not
// "0.10000000149011612"): a plug-in reading it as a 32-bit float gets exactly the stored value.
double jsonFloat(float value)
{
    char text[32];
    // The 32-byte buffer holds the shortest form of any float, and strtod reads that decimal text
    // as a double. If to_chars fails, the float is widened directly instead.
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    if (error != std::errc()) {
        return value;
    }
    return std::strtod(std::string(text, end).c_str(), nullptr);
}

Json jsonFloats(const std::vector<float>& values)
{
    Json array = Json::array();
    for (const float value : values) {
        array.push_back(jsonFloat(value));
    }
    return array;
}

// This non-template overload wins for float columns, so search values go through jsonFloat while
// int and text columns convert directly.
Json jsonColumn(const std::vector<float>& column)
{
    return jsonFloats(column);
}

template <typename T> Json jsonColumn(const std::vector<T>& column)
{
    return Json(column);
}

Json codeAndMessage(int code, const char* message)
{
    return Json{ { "Code", code }, { "Message", message } };
}

Json success()
{
    return codeAndMessage(200, "Success");
}

} // namespace

Json handleGetSupportedLLMs(PluginBackend&, std::string_view)
{
    // Always answers 505, without touching the backend or the body.
    return codeAndMessage(505, "Not supply models update service!");
}

Json handleGetLatestLLMs(PluginBackend& backend, std::string_view)
{
    Json reply = success();
    Json providers = Json::array();
    for (const CatalogueEntry& entry : backend.catalogue()) {
        // An entry the provider table does not know is sent by its own name, without keys and address.
        const ProviderIdentity* row = providerNamed(entry.llm);
        // Only local providers list their models as objects with a Name, and IsModelReady appears
        // only when the backend reports a state for that model. All other providers list bare
        // names.
        const bool isLocal = row != nullptr && row->kind == ProviderKind::local;
        Json provider;
        provider["Publisher"] = row != nullptr ? row->publisher : entry.llm;
        Json models = Json::array();
        for (const std::string& model : entry.serialModels) {
            if (!isLocal) {
                models.push_back(model);
                continue;
            }
            Json local{ { "Name", model } };
            if (const auto state = backend.localModel(model)) {
                local["IsModelReady"] = state->isModelFileOk;
            }
            models.push_back(std::move(local));
        }
        provider["Models"] = std::move(models);
        if (row != nullptr) {
            // A known provider without a key holder is sent an empty API_KEY.
            provider["API_KEY"] = row->keyHolder ? backend.apiKey(*row->keyHolder) : std::string();
            provider["IsOpenSource"] = row->openSource;
            provider["API_URL"] = catalogueApiUrl(backend, entry.llm);
        }
        providers.push_back(std::move(provider));
    }
    reply["SupportedLLMs"] = std::move(providers);
    return reply;
}

Json handleSetLLMApiKey(PluginBackend& backend, std::string_view body)
{
    const TextFields fields = readTextObject(body);
    // Success is answered whatever the body holds; missing fields are passed on as empty texts.
    setLLMApiKey(backend, textField(fields, "publisher"), textField(fields, "API_KEY"));
    return success();
}

Json handleSelectModel(PluginBackend& backend, std::string_view body)
{
    const TextFields fields = readTextObject(body);
    selectModel(backend, textField(fields, "publisher"), textField(fields, "model"));
    return success();
}

Json handleGetCurrentModel(PluginBackend& backend, std::string_view)
{
    const auto [publisher, model] = getCurrentModel(backend);
    Json reply = success();
    reply["Publisher"] = publisher;
    reply["Model"] = model;
    return reply;
}

Json handleAddDocuments(PluginBackend& backend, std::string_view body)
{
    const AddReading reading = readAddRequest(body);
    // Refusals found while reading stop before the store is asked: 205 for mismatched column
    // lengths and 201 for a malformed body.
    switch (reading.outcome) {
    case AddReading::Outcome::docsNumberWrong:
        return codeAndMessage(205, "Docs number wrong!");
    case AddReading::Outcome::malformed:
        return codeAndMessage(201, "Error");
    case AddReading::Outcome::ok:
        break;
    }
    const store::Response response = addDocument(backend, reading.documents);
    if (response.Code == 200) {
        return success();
    }
    // A store failure keeps the store's own code but uses the generic message.
    return codeAndMessage(response.Code, "Error");
}

Json handleSearch(PluginBackend& backend, std::string_view body)
{
    const LLMResponse result = search(backend, readSearchRequest(body));
    Json fields = Json::object();
    auto addColumns = [&fields](const auto& names, const auto& columns, const char* suffix) {
        for (size_t k = 0; k < names.size(); ++k) {
            // Each field is keyed by its name plus a type suffix, for example "title-string". A
            // name with no column at its index gets an empty array.
            fields[names[k] + suffix] = k < columns.size() ? jsonColumn(columns[k]) : Json::array();
        }
    };
    addColumns(result.StringFields, result.StringValues, "-string");
    addColumns(result.IntFields, result.IntValues, "-int");
    addColumns(result.FloatFields, result.FloatValues, "-float");
    Json reply = success();
    reply["LLMApiUrl"] = result.LLMChatAPI;
    reply["Fields"] = std::move(fields);
    reply["ResultSize"] = result.ResultSize;
    return reply;
}

Json handleGetLocalModelDownloadProgress(PluginBackend& backend, std::string_view body)
{
    const TextFields fields = readTextObject(body);
    const ModelDownloadDetail detail
        = getLocalModelDownloadProgress(backend, textField(fields, "publisher"), textField(fields, "model"));
    return Json{ { "Publisher", detail.Publisher }, { "Model", detail.Model }, { "Code", detail.Code },
        { "IsDownloading", detail.IsDownloading }, { "DownloadingPercent", jsonFloat(detail.DownloadingPercent) },
        { "Message", detail.Message } };
}

Json handleGetTextEmbeddings(PluginBackend& backend, std::string_view body)
{
    const std::vector<std::string> texts = readTexts(body);
    const EmbeddingVectors vectors = getTextEmbeddings(backend, texts);
    Json embeddings = Json::array();
    // The loop stops at the shorter of the two lists. A vector whose length is not the reported
    // dimension, such as an empty one when the dimension is positive, is left out, so each entry
    // names its own text and Embeddings may be shorter than the request.
    for (size_t i = 0; i < vectors.embeddings.size() && i < texts.size(); ++i) {
        if (vectors.embeddings[i].size() != static_cast<size_t>(vectors.dimension)) {
            continue;
        }
        embeddings.push_back(Json{ { "text", texts[i] }, { "values", jsonFloats(vectors.embeddings[i]) } });
    }
    Json reply = success();
    reply["Embeddings"] = std::move(embeddings);
    return reply;
}

Json handleIsDocumentExist(PluginBackend& backend, std::string_view body)
{
    const TextFields fields = readTextObject(body);
    return Json{ { "Exist", isDocumentExist(backend, textField(fields, "doc_id")) } };
}

std::vector<Route> pluginRoutes(PluginBackend& backend)
{
    using Handler = Json (*)(PluginBackend&, std::string_view);
    const std::pair<const char*, Handler> table[] = {
        { "/getSupportedLLMs", handleGetSupportedLLMs },
        { "/getLatestLLMs", handleGetLatestLLMs },
        { "/setLLMApiKey", handleSetLLMApiKey },
        { "/selectModel", handleSelectModel },
        { "/getCurrentModel", handleGetCurrentModel },
        { "/add", handleAddDocuments },
        { "/search", handleSearch },
        { "/getLocalModelDownloadProgress", handleGetLocalModelDownloadProgress },
        { "/getTextEmbeddings", handleGetTextEmbeddings },
        { "/isDocumentExist", handleIsDocumentExist },
    };
    std::vector<Route> routes;
    for (const auto& entry : table) {
        // A named copy, not a structured binding: clang 14 (the fuzz build) cannot capture those.
        const Handler handler = entry.second;
        // The closure keeps a reference to backend, so the backend must outlive every route built
        // here.
        routes.push_back({ entry.first, [&backend, handler](std::string_view body) {
                              return handler(backend, body);
                          } });
    }
    return routes;
}

} // namespace vb
