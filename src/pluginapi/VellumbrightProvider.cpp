#include "pluginapi/VellumbrightProvider.h"

#include "app/ProviderTable.h"
#include "chat/PluginSearch.h"
#include "platform/core/Diagnostic.h"

#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

namespace vb {

namespace {

std::string formatPercent(float percent)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(percent));
    return text;
}

} // namespace

void setLLMApiKey(PluginBackend& backend, const std::string& llmPublisher, const std::string& apiKey)
{
    if (const ProviderIdentity* row = providerPublishedAs(llmPublisher); row != nullptr && row->keyHolder) {
        backend.setApiKey(*row->keyHolder, apiKey);
    }
    backend.dumpConfig();
}

void selectModel(PluginBackend& backend, const std::string& llmPublisher, const std::string& model)
{
    backend.setSelection(providerNameOf(llmPublisher), model);
    diagnostic("enter selectModel......");
    backend.setServerStartNeedRunLocalServer();
    backend.dumpConfig();
}

std::pair<std::string, std::string> getCurrentModel(const PluginBackend& backend)
{
    SelectedModel held = backend.selection();
    return { std::move(held.llmName), std::move(held.usingModel) };
}

store::Response addDocument(PluginBackend& backend, const PluginDocuments& documents)
{
    return backend.addDocuments(documents);
}

LLMResponse search(PluginBackend& backend, const LLMRequest& request)
{
    return backend.answer(request);
}

ModelDownloadDetail getLocalModelDownloadProgress(
    PluginBackend& backend, const std::string& publisher, const std::string& model)
{
    ModelDownloadDetail detail;
    detail.Publisher = publisher;
    detail.Model = model;
    detail.Code = 201;
    detail.DownloadingPercent = 100.0f;
    detail.IsDownloading = false;
    detail.Message = "Online model";

    // The plug-in polls this route while a model downloads: selecting again every time would save the
    // configuration and mark a server start on every poll.
    const std::string providerName = providerNameOf(publisher);
    const SelectedModel before = backend.selection();
    if (before.llmName != providerName || before.usingModel != model) {
        selectModel(backend, publisher, model);
    }
    if (const ProviderIdentity* row = providerPublishedAs(publisher);
        row == nullptr || row->kind != ProviderKind::local) {
        return detail;
    }

    detail.Message = "Local model unknown";
    detail.Code = 202;
    detail.DownloadingPercent = 0.0f;
    const std::optional<LocalModelState> local = backend.localModel(model);
    if (!local) {
        return detail;
    }
    const SelectedModel now = backend.selection();
    const bool stillSelected = now.llmName == publisher && now.usingModel == model;
    if (!stillSelected) {
        return detail;
    }
    if (!local->downloadedSuccess) {
        if (local->downloadProgramMissing) {
            // Nothing will ever download it: the plug-in stops waiting (it polls only while the answer is 203).
            detail.Message = "Local model programs are not installed";
            return detail;
        }
        if (local->downloadFailed) {
            // A failed download would otherwise look like one that never ends.
            detail.Message = "Local model download failed";
            return detail;
        }
        detail.Code = 203;
        detail.DownloadingPercent = static_cast<float>(backend.localModelDownloadingShowPercent());
        diagnostic(formatPercent(detail.DownloadingPercent));
        detail.IsDownloading = true;
        detail.Message = "Local model downloading";
        return detail;
    }
    // Downloaded is not enough: the model can answer only while its server does.
    switch (local->serving) {
    case ModelServing::answering:
        detail.Code = 200;
        detail.DownloadingPercent = 100.0f;
        detail.IsDownloading = false;
        detail.Message = "Local model downloaded";
        return detail;
    case ModelServing::startFailed:
        detail.Message = "Local model start failed";
        return detail;
    case ModelServing::notServed:
    case ModelServing::starting:
        break;
    }
    if (local->serverProgramMissing) {
        detail.Message = "Local model programs are not installed";
        return detail;
    }
    if (local->serving == ModelServing::notServed) {
        // Its server crashed, or nothing asked for one since the last start: ask again.
        backend.requestServerStartWhenIdle(model);
    }
    detail.Code = 203;
    detail.DownloadingPercent = 100.0f;
    detail.IsDownloading = false;
    detail.Message = "Local model starting";
    return detail;
}

EmbeddingVectors getTextEmbeddings(const PluginBackend& backend, const std::vector<std::string>& texts)
{
    EmbeddingVectors vectors;
    vectors.dimension = kPluginEmbeddingDimension;
    vectors.embeddings.reserve(texts.size());
    for (const std::string& text : texts) {
        vectors.embeddings.push_back(backend.embedding(text));
    }
    return vectors;
}

bool isDocumentExist(const PluginBackend& backend, const std::string& id)
{
    return backend.isDocExist(id);
}

std::string catalogueApiUrl(const PluginBackend& backend, const std::string& llm)
{
    // A catalogue name and its row's publisher name differ only for the custom endpoint, which is found by either.
    return pluginChatEndpoint(llm, [&backend] { return backend.customizedApiUrl(); });
}

} // namespace vb
