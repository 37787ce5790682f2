#pragma once

// The value records that carry plug-in requests and results between the HTTP routes and the services behind them.
// None of them is sent as it stands: every route builds its reply key by key. A search's requested fields and its
// result (ShowField, LLMResponse) are the chat engine's, which fills them.

#include "chat/PluginSearch.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vb {

// One passage search of a plug-in document's table.
struct LLMRequest {
    std::string publisher; // provider family name the plug-in believes to be in use
    std::string usingModel; // model label the plug-in believes to be in use
    std::string docId; // the plug-in document id, also the name of its vector table
    std::string query;
    std::int64_t topn = 1;
    std::vector<ShowField> showFields;
};

// The download state of one local model as the progress route reports it.
struct ModelDownloadDetail {
    std::string Publisher;
    std::string Model;
    std::int32_t Code = -1;
    bool IsDownloading = false;
    float DownloadingPercent = -1.0f;
    std::string Message;
};

// Sentence embeddings of several texts, one vector per text (empty for a text that yields none).
struct EmbeddingVectors {
    std::int32_t dimension = 0;
    std::vector<std::vector<float>> embeddings;
};

// A batch of plug-in documents given column by column, as the store's addition takes it: the k-th value list
// belongs to the k-th name and holds `docsNum` values.
struct PluginDocuments {
    std::string id;
    std::int32_t docsNum = 0;
    std::vector<std::string> stringFields;
    std::vector<std::string> intFields;
    std::vector<std::string> floatFields;
    std::vector<std::vector<std::string>> stringFieldsValue;
    std::vector<std::vector<std::int32_t>> intFieldsValue;
    std::vector<std::vector<float>> floatFieldsValue;
};

} // namespace vb
