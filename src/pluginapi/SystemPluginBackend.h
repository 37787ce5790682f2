#pragma once

// The plug-in backend of the running application: the shared selection, keys, catalogue and local models of the
// app module, the document store and the chat engine.
//
// Thread contract: every member may be called from any thread (PluginBackend's contract); each forwards to an
// object that guards itself.

#include "chat/PluginSearch.h"
#include "pluginapi/PluginBackend.h"

namespace vb {

class SystemPluginBackend final : public PluginBackend {
public:
    [[nodiscard]] SelectedModel selection() const override;
    [[nodiscard]] std::string llmName() const override;
    [[nodiscard]] std::string usingModel() const override;
    void setSelection(const std::string& llmName, const std::string& usingModel) override;
    [[nodiscard]] double localModelDownloadingShowPercent() const override;
    void setServerStartNeedRunLocalServer() override;
    void requestServerStartWhenIdle(const std::string& model) override;
    void dumpConfig() override;

    [[nodiscard]] std::string apiKey(KeyHolder holder) const override;
    void setApiKey(KeyHolder holder, const std::string& key) override;
    [[nodiscard]] std::string customizedApiUrl() const override;

    [[nodiscard]] std::vector<CatalogueEntry> catalogue() override;
    [[nodiscard]] std::optional<LocalModelState> localModel(const std::string& name) const override;

    store::Response addDocuments(const PluginDocuments& documents) override;
    [[nodiscard]] bool isDocExist(const std::string& docId) const override;
    [[nodiscard]] std::vector<float> embedding(const std::string& text) const override;

    LLMResponse answer(const LLMRequest& request) override;
};

// The chat engine's search request for a plug-in's "/search" request.
[[nodiscard]] PluginSearchRequest pluginSearchRequestOf(const LLMRequest& request);

} // namespace vb
