#pragma once

// The plug-in route table: each route reads its request body and answers a JSON object (status 200). Internal to
// this module and its tests.

#include "pluginapi/PluginBackend.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vb {

using Json = nlohmann::json;

struct Route {
    std::string path;
    std::function<Json(std::string_view body)> handler;
};

// Rows 1 to 10 of the table, in registration order ("/files/:path" is the server's own, registered after them).
[[nodiscard]] std::vector<Route> pluginRoutes(PluginBackend& backend);

Json handleGetSupportedLLMs(PluginBackend& backend, std::string_view body);
Json handleGetLatestLLMs(PluginBackend& backend, std::string_view body);
Json handleSetLLMApiKey(PluginBackend& backend, std::string_view body);
Json handleSelectModel(PluginBackend& backend, std::string_view body);
Json handleGetCurrentModel(PluginBackend& backend, std::string_view body);
Json handleAddDocuments(PluginBackend& backend, std::string_view body);
Json handleSearch(PluginBackend& backend, std::string_view body);
Json handleGetLocalModelDownloadProgress(PluginBackend& backend, std::string_view body);
Json handleGetTextEmbeddings(PluginBackend& backend, std::string_view body);
Json handleIsDocumentExist(PluginBackend& backend, std::string_view body);

} // namespace vb
