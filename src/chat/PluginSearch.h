#pragma once

// The reference-manager plug-in's passage search: the requested fields of the passages nearest to a query in one
// of the plug-in's documents, longest first, with the chat endpoint of the provider the plug-in will call itself.
// No language model is called here.
//
// Thread contract: `searchPluginPassages` runs on the HTTP server's threads; it reads only what `PluginSearchContext`
// gives, whose functions must be safe to call from any thread.

#include "chat/Retrieval.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vb {

// One field the plug-in wants back: `type` is "string", "int" or "float".
struct ShowField {
    std::string name;
    std::string type;
};

// The reply of a plug-in search (JSON keys are the member names, in this order).
struct LLMResponse {
    std::vector<std::string> RelevantTexts;
    std::vector<std::string> StringFields;
    std::vector<std::string> IntFields;
    std::vector<std::string> FloatFields;
    std::vector<std::vector<std::string>> StringValues;
    std::vector<std::vector<std::int32_t>> IntValues;
    std::vector<std::vector<float>> FloatValues;
    std::int64_t ResultSize = 0;
    std::string LLMChatAPI;
    std::int32_t Code = -1;
    std::string Message;

    // Compact JSON; floats in their shortest form ("0.1", not "0.10000000149011612").
    [[nodiscard]] std::string toJson() const;
};

struct PluginSearchRequest {
    std::string tableId; // plug-in document id
    std::string query;
    std::string llmPublisher; // provider family the plug-in will call ("Customized" names "Remote LLM")
    std::string model; // model label (or whole entry) the plug-in will use
    std::int64_t topn = 0;
    std::vector<ShowField> packFields;
};

struct PluginSearchContext {
    std::function<ModelSelection()> modelSelection;
    std::function<VectorEngineHandle(const std::string& docId)> pluginTable; // null: no such table
    std::function<std::string()> customEndpointUrl; // the user's "Remote LLM" address
    std::shared_ptr<const SentenceEmbedder> embedding; // null: no embedding
    std::shared_ptr<const PassageSearch> search;
};

inline constexpr std::int64_t kMaxPluginTopN = 1000;

[[nodiscard]] LLMResponse searchPluginPassages(const PluginSearchRequest& request, const PluginSearchContext& context);

// The chat endpoint the plug-in calls for `llmPublisher`; empty for a name with none.
[[nodiscard]] std::string pluginChatEndpoint(
    const std::string& llmPublisher, const std::function<std::string()>& customEndpointUrl);

// Stored values come back as text: a signed 32-bit decimal (optional sign, digits only) and a 32-bit float; 0 when
// the text does not read as one.
[[nodiscard]] std::int32_t parsePackedInt(const std::string& text);
[[nodiscard]] float parsePackedFloat(const std::string& text);

} // namespace vb
