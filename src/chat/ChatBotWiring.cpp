/*
 * Adapts the application's global model choice, custom endpoint address and document store to the
 * plain values and callbacks the chat bot takes. The lambdas capture the store by reference, so
 * each call reads the store as it is at that moment, not as it was when the dependencies were
 * built.
 */
#include "chat/ChatBotWiring.h"

#include "app/Globals.h"
#include "app/SharedState.h"
#include "chat/TableSearch.h"
#include "store/LocalDataHouse.h"

namespace vb {

ModelSelection currentModelSelection()
{
    auto& selected = globalUsingLLMModel();
    const auto both = selected.selection();
    return ModelSelection{ both.llmName.toStdString(), both.usingModel.toStdString(),
        selected.customerizedModel().toStdString() };
}

std::string customEndpointUrl()
{
    return globalCustomizedApiUrl().get().toStdString();
}

ChatBotDependencies applicationChatBotDependencies(ProviderFactory providers, const store::LocalDataHouse& store)
{
    ChatBotDependencies deps;
    deps.providers = std::move(providers);
    deps.focusedChatId = [&store]() -> std::optional<QUuid> {
        // A negative shown index means no chat is focused, so there is no id to report.
        if (store.curshowidx() < 0) {
            return std::nullopt;
        }
        return store.getCurChatId();
    };
    deps.pluginTable = [&store](const std::string& docId) {
        return store.docEngine(docId);
    };
    deps.embedding = englishSentenceEmbedder();
    deps.search = std::make_shared<VectorTableSearch>();
    return deps;
}

ChatTableLookup chatTables(const store::LocalDataHouse& store)
{
    return [&store](const QUuid& chatId) {
        return store.chatEngine(chatId);
    };
}

} // namespace vb
