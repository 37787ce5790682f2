#pragma once

// The plug-in back-end functions behind the HTTP routes: keys, the selection, document addition, passage search,
// the local model's download progress, embeddings and document existence. Each works through the backend it is
// given and may run on any HTTP server thread.

#include "pluginapi/PluginBackend.h"
#include "pluginapi/PluginRecords.h"

#include <string>
#include <utility>
#include <vector>

namespace vb {

// Stores the key of a publisher whose row in the provider table has a key holder ("OpenAI", "Claude-3", "Gemini",
// "DeepSeek", "OpenRouter", "Customized"; any other publisher stores nothing), then saves the configuration.
void setLLMApiKey(PluginBackend& backend, const std::string& llmPublisher, const std::string& apiKey);

// Makes the publisher's provider name ("Customized" standing for "Remote LLM"; a publisher without a row as it is)
// and the model the selection in use, marks a local server start as pending and saves the configuration.
void selectModel(PluginBackend& backend, const std::string& llmPublisher, const std::string& model);

// The provider family name and the model entry in use.
[[nodiscard]] std::pair<std::string, std::string> getCurrentModel(const PluginBackend& backend);

store::Response addDocument(PluginBackend& backend, const PluginDocuments& documents);

LLMResponse search(PluginBackend& backend, const LLMRequest& request);

// Selects the publisher and model when they are not the selection already, then reports whether the model can
// answer: online (201); for a local model downloading (203), starting (203, its file complete and its server not
// answering yet), downloaded (200, only while its server answers), or 202 when it cannot answer without the user:
// unknown, download failed, start failed, or the model programs are not installed.
ModelDownloadDetail getLocalModelDownloadProgress(
    PluginBackend& backend, const std::string& publisher, const std::string& model);

constexpr std::int32_t kPluginEmbeddingDimension = 512;
EmbeddingVectors getTextEmbeddings(const PluginBackend& backend, const std::vector<std::string>& texts);

[[nodiscard]] bool isDocumentExist(const PluginBackend& backend, const std::string& id);

// The chat endpoint the catalogue reports for a provider family name; empty for a name without one.
[[nodiscard]] std::string catalogueApiUrl(const PluginBackend& backend, const std::string& llm);

} // namespace vb
