/*
 * Adapts the application's Qt-side globals to the plug-in backend interface, converting between
 * std::string and QString at each boundary. Selection, key and configuration calls forward to the
 * shared model selection, the settings store and the config writer. Catalogue and local-model
 * queries copy what they read into plain structs. Document, existence and embedding calls go to
 * the local data store when one exists, and answers go to the knowledge chat bot. The object holds
 * no state of its own; the only shared state it adds is the catalogue's function-local lock.
 */
#include "pluginapi/SystemPluginBackend.h"

#include "app/Catalogues.h"
#include "app/ConfigFile.h"
#include "app/Globals.h"
#include "app/LocalModelFiles.h"
#include "app/ModelPrograms.h"
#include "app/ProviderTable.h"
#include "app/SettingsValues.h"
#include "app/SharedState.h"
#include "chat/ChatBot.h"
#include "localmodels/LocalModelRuntime.h"
#include "platform/defaults/SecretStore.h"
#include "store/LocalDataHouse.h"

#include <mutex>

namespace vb {

namespace {

// QString::fromStdString reads the bytes as UTF-8.
QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

SelectedModel SystemPluginBackend::selection() const
{
    // Both names come from one selection() result rather than from llmName() and usingModel()
    // called in turn, which another thread's setSelection could fall between.
    const auto held = globalUsingLLMModel().selection();
    return { held.llmName.toStdString(), held.usingModel.toStdString() };
}

std::string SystemPluginBackend::llmName() const
{
    return globalUsingLLMModel().llmName().toStdString();
}

std::string SystemPluginBackend::usingModel() const
{
    return globalUsingLLMModel().usingModel().toStdString();
}

void SystemPluginBackend::setSelection(const std::string& llmName, const std::string& usingModel)
{
    globalUsingLLMModel().setSelection(q(llmName), q(usingModel));
}

double SystemPluginBackend::localModelDownloadingShowPercent() const
{
    return globalUsingLLMModel().localModelDownloadingShowPercent();
}

void SystemPluginBackend::setServerStartNeedRunLocalServer()
{
    requestLocalServerStart();
}

void SystemPluginBackend::requestServerStartWhenIdle(const std::string& model)
{
    vb::requestServerStartWhenIdle(q(model));
}

void SystemPluginBackend::dumpConfig()
{
    vb::dumpConfig();
}

std::string SystemPluginBackend::apiKey(KeyHolder holder) const
{
    // The holder picks a provider row through providerHolding, and the answer is that provider's
    // shared key.
    return sharedApiKey(providerHolding(holder)).toStdString();
}

void SystemPluginBackend::setApiKey(KeyHolder holder, const std::string& key)
{
    // The provider clients read their keys from the user defaults: without this a key set here would only take
    // effect after a restart, and only for a provider that had none there. It also sets the shared key (trimmed)
    // that the catalogue shows. An empty key clears only that: a request without a key never erases the key the user
    // stored.
    storeSettingsValue(QString::fromLatin1(providerHolding(holder).keySetting), q(key), EmptyKey::keepsStored);
}

std::string SystemPluginBackend::customizedApiUrl() const
{
    return globalCustomizedApiUrl().get().toStdString();
}

std::vector<CatalogueEntry> SystemPluginBackend::catalogue()
{
    SupportedLLMs& supported = globalSupportedLLMs();
    {
        // Only this route adds to the catalogue after start-up; the lock keeps two requests from both adding.
        static std::mutex appendMutex;
        std::lock_guard lock(appendMutex);
        // The remote entry is appended only while the snapshot holds exactly six entries. After
        // the append it holds seven, so later calls, including concurrent ones serialized by the
        // lock, add nothing more.
        if (supported.snapshot().size() == 6) {
            supported.append(catalogueEntryOf(*providerNamed(provider::remoteLLM)));
        }
    }
    // The entries are copied from a snapshot into plain strings, so the caller keeps no reference
    // into the shared catalogue.
    std::vector<CatalogueEntry> entries;
    for (const LLMStruct& entry : supported.snapshot()) {
        CatalogueEntry out;
        out.llm = entry.llm.toStdString();
        for (const QString& model : entry.serialModels) {
            out.serialModels.push_back(model.toStdString());
        }
        entries.push_back(std::move(out));
    }
    return entries;
}

std::optional<LocalModelState> SystemPluginBackend::localModel(const std::string& name) const
{
    // An unknown name yields nullopt, which the progress route reports as an unknown local model
    // with code 202.
    const std::optional<LocalLLMDetail> detail = localLLM().find(q(name));
    if (!detail) {
        return std::nullopt;
    }
    LocalModelState state;
    state.isModelFileOk = detail->isModelFileOk;
    state.downloadedSuccess = isModelDownloadedSuccess(*detail);
    // A detail without a status object counts as not failed and is never dereferenced.
    state.downloadFailed = detail->LocalLLaMaStatus != nullptr
        && detail->LocalLLaMaStatus->downloadStatus() == LocalModelDownloadStatus::downloadFail;
    state.downloadProgramMissing = !isDownloadProgramObtainable();
    state.serverProgramMissing = !isLocalServerProgramObtainable();
    // Each serving state maps to the ModelServing value of the same name. The progress route
    // treats answering as ready, startFailed as final, and notServed and starting as still
    // starting.
    switch (localServingOf(q(name))) {
    case LocalServing::answering:
        state.serving = ModelServing::answering;
        break;
    case LocalServing::starting:
        state.serving = ModelServing::starting;
        break;
    case LocalServing::startFailed:
        state.serving = ModelServing::startFailed;
        break;
    case LocalServing::notServed:
        state.serving = ModelServing::notServed;
        break;
    }
    return state;
}

store::Response SystemPluginBackend::addDocuments(const PluginDocuments& documents)
{
    store::LocalDataHouse* house = store::localDataManager();
    if (house == nullptr) {
        // With no data store the call answers code 201 and the message "Error" without reading the
        // documents.
        return { 201, "Error" };
    }
    return house->add(documents.id, documents.docsNum, documents.stringFields, documents.intFields,
        documents.floatFields, documents.stringFieldsValue, documents.intFieldsValue, documents.floatFieldsValue);
}

bool SystemPluginBackend::isDocExist(const std::string& docId) const
{
    const store::LocalDataHouse* house = store::localDataManager();
    return house != nullptr && house->isDocExist(docId);
}

std::vector<float> SystemPluginBackend::embedding(const std::string& text) const
{
    const store::LocalDataHouse* house = store::localDataManager();
    // Without a store each text gets an empty vector.
    return house != nullptr ? house->defaultEmbeddingV2(text) : std::vector<float>();
}

LLMResponse SystemPluginBackend::answer(const LLMRequest& request)
{
    const ChatBot* chatBot = knowledgeChatBot();
    if (chatBot == nullptr) {
        // With no knowledge chat bot the plug-in receives a default-constructed response.
        return {};
    }
    return chatBot->answer(pluginSearchRequestOf(request));
}

PluginSearchRequest pluginSearchRequestOf(const LLMRequest& request)
{
    PluginSearchRequest search;
    // The plug-in's document id becomes the table searched, its publisher the LLM publisher and
    // its showFields the packed fields.
    search.tableId = request.docId;
    search.query = request.query;
    search.llmPublisher = request.publisher;
    search.model = request.usingModel;
    search.topn = request.topn;
    search.packFields = request.showFields;
    return search;
}

} // namespace vb
