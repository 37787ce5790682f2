#pragma once

// What the plug-in routes need of the rest of the application: the shared selection and keys, the catalogue, the
// local models, the document store and the chat engine. The application's implementation forwards every call to
// the module that owns the value; tests put a fake in its place.
//
// Thread contract: every member may be called from any HTTP server thread, concurrently with the others and with
// the rest of the application; implementations guard what they touch.

#include "app/ProviderTable.h"
#include "pluginapi/PluginRecords.h"
#include "store/Response.h"

#include <optional>
#include <string>
#include <vector>

namespace vb {

// One provider of the catalogue as the plug-in sees it.
struct CatalogueEntry {
    std::string llm; // provider family name
    std::vector<std::string> serialModels;
};

// What this application's model server does for one local model.
enum class ModelServing {
    answering, // its server runs and answers
    starting, // its server runs and does not answer yet
    startFailed, // its last start failed before the server answered
    notServed, // nothing of the above
};

// The provider and model in use, as one pair.
struct SelectedModel {
    std::string llmName;
    std::string usingModel;
};

// What the routes read of one local model.
struct LocalModelState {
    bool isModelFileOk = false; // the model file is completely downloaded, as last recorded
    bool downloadedSuccess = false; // the model file and its success marker are on the disk now
    bool downloadFailed = false; // the last download of it failed
    bool downloadProgramMissing = false; // the download program is neither installed nor to be fetched
    bool serverProgramMissing = false; // the same for the model server program
    ModelServing serving = ModelServing::notServed;
};

class PluginBackend {
public:
    virtual ~PluginBackend() = default;

    // The selection in use. selection() reads both values at once: a concurrent setSelection is never seen half-way
    // (two single reads can give one pair's provider and another's model).
    [[nodiscard]] virtual SelectedModel selection() const = 0;
    [[nodiscard]] virtual std::string llmName() const = 0;
    [[nodiscard]] virtual std::string usingModel() const = 0;
    virtual void setSelection(const std::string& llmName, const std::string& usingModel) = 0;
    // The last download percentage the monitor measured (-1 before the first measurement).
    [[nodiscard]] virtual double localModelDownloadingShowPercent() const = 0;
    // Marks a start of the local model server as pending (a selection's request: an earlier failed start is
    // forgotten).
    virtual void setServerStartNeedRunLocalServer() = 0;
    // For a complete local model in use that no server serves, starts or failed to start, and that no job handles:
    // marks a start pending, at most once per maintenance pass.
    virtual void requestServerStartWhenIdle(const std::string& model) = 0;
    // Saves the configuration file.
    virtual void dumpConfig() = 0;

    // Keys (KeyHolder: ProviderTable.h): the shared keys as the catalogue reports them; setting a non-empty one also
    // stores it where the provider clients read it (an empty one clears only the shared key).
    [[nodiscard]] virtual std::string apiKey(KeyHolder holder) const = 0;
    virtual void setApiKey(KeyHolder holder, const std::string& key) = 0;
    [[nodiscard]] virtual std::string customizedApiUrl() const = 0;

    // The provider catalogue in its order. A catalogue still without the custom endpoint's entry gets it first.
    [[nodiscard]] virtual std::vector<CatalogueEntry> catalogue() = 0;
    // The local model of that name; nullopt when there is none.
    [[nodiscard]] virtual std::optional<LocalModelState> localModel(const std::string& name) const = 0;

    // The document store.
    virtual store::Response addDocuments(const PluginDocuments& documents) = 0;
    [[nodiscard]] virtual bool isDocExist(const std::string& docId) const = 0;
    // The sentence embedding of `text`; empty when there is none.
    [[nodiscard]] virtual std::vector<float> embedding(const std::string& text) const = 0;

    // The chat engine's passage search of a plug-in document.
    virtual LLMResponse answer(const LLMRequest& request) = 0;
};

} // namespace vb
