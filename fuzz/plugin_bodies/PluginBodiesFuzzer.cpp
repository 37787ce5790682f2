// The plug-in routes' body readers and handlers, fed up to four requests in a row (so "/add" can be followed by
// "/search" or "/isDocumentExist" on what it stored). Each input gets a document store of its own in a fresh data
// folder; the selection, keys and configuration file are the application's own. A handler may refuse a request
// only with the API's own error; any other exception, a reply that does not serialise, or a crash is a fault.
//
// Input: requests, each one byte choosing the route, two bytes of length, then the body.

#include "FuzzSupport.h"

#include "app/Catalogues.h"
#include "app/DataDirectory.h"
#include "chat/ChatBotWiring.h"
#include "chat/PluginSearch.h"
#include "chat/TableSearch.h"
#include "pluginapi/ApiError.h"
#include "pluginapi/Routes.h"
#include "pluginapi/SystemPluginBackend.h"
#include "store/LocalDataHouse.h"
#include "store/StoreDefaults.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

using namespace vb;

namespace {

// The application's backend, with the document store and the passage search of this input's own store.
class ScratchBackend final : public PluginBackend {
public:
    explicit ScratchBackend(store::LocalDataHouse& house)
        : m_house(house)
    {
    }
    vb::SelectedModel selection() const override { return m_system.selection(); }
    std::string llmName() const override { return m_system.llmName(); }
    std::string usingModel() const override { return m_system.usingModel(); }
    void setSelection(const std::string& llm, const std::string& model) override { m_system.setSelection(llm, model); }
    double localModelDownloadingShowPercent() const override { return m_system.localModelDownloadingShowPercent(); }
    void setServerStartNeedRunLocalServer() override { m_system.setServerStartNeedRunLocalServer(); }
    void requestServerStartWhenIdle(const std::string& model) override { m_system.requestServerStartWhenIdle(model); }
    void dumpConfig() override { m_system.dumpConfig(); }
    std::string apiKey(KeyHolder holder) const override { return m_system.apiKey(holder); }
    void setApiKey(KeyHolder holder, const std::string& key) override { m_system.setApiKey(holder, key); }
    std::string customizedApiUrl() const override { return m_system.customizedApiUrl(); }
    std::vector<CatalogueEntry> catalogue() override { return m_system.catalogue(); }
    std::optional<LocalModelState> localModel(const std::string& name) const override
    {
        return m_system.localModel(name);
    }
    store::Response addDocuments(const PluginDocuments& d) override
    {
        return m_house.add(d.id, d.docsNum, d.stringFields, d.intFields, d.floatFields, d.stringFieldsValue,
            d.intFieldsValue, d.floatFieldsValue);
    }
    bool isDocExist(const std::string& docId) const override { return m_house.isDocExist(docId); }
    std::vector<float> embedding(const std::string& text) const override { return m_house.defaultEmbeddingV2(text); }
    LLMResponse answer(const LLMRequest& request) override
    {
        PluginSearchContext context;
        context.modelSelection = currentModelSelection;
        context.pluginTable = [this](const std::string& docId) {
            return m_house.docEngine(docId);
        };
        context.customEndpointUrl = customEndpointUrl;
        context.embedding = englishSentenceEmbedder();
        context.search = std::make_shared<VectorTableSearch>();
        return searchPluginPassages(pluginSearchRequestOf(request), context);
    }

private:
    SystemPluginBackend m_system;
    store::LocalDataHouse& m_house;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vbfuzz::setUpProcess();
    initPersistRootDir();
    registerRemoteProviders();
    registerLocalAndCustomProviders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vbfuzz::ByteReader in(data, size);
    vbfuzz::emptyFolder(*persistRootURL());
    vbfuzz::ScratchDir dataDir;

    store::StoreServices services;
    services.resolveDataDirectory = [path = dataDir.path()] {
        return std::optional<QString>(path);
    };
    services.cipher = store::machineBoundCipher();
    services.vectors = store::vectorTables();
    services.embed = store::sentenceEmbedding();
    {
        store::LocalDataHouse house(store::LocalDataHouse::defaultShowItemsCount, services);
        ScratchBackend backend(house);
        const std::vector<Route> routes = pluginRoutes(backend);
        for (int request = 0; request < 4 && !in.empty(); ++request) {
            const Route& route = routes[in.byte() % routes.size()];
            const std::string body = in.take(in.u16());
            try {
                const Json reply = route.handler(body);
                if (!reply.is_object()) {
                    std::abort();
                }
                (void)reply.dump(-1, ' ', false, Json::error_handler_t::replace);
            } catch (const ApiError&) {
                // the one refusal a handler may make; the server turns it into its reply
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s threw: %s\n", route.path.c_str(), e.what());
                std::abort();
            }
        }
        house.shutdown();
    }
    vbfuzz::settleEvents();
    return 0;
}
