#pragma once

// What the running application gives the chat bot: the user's choice of provider and model, the custom endpoint's
// address, the document store's focused chat and tables, the sentence embedding and the vector search.
//
// The shell, on the main thread, after the store and before the HTTP server:
//
//   auto& chatBot = createKnowledgeChatBot(applicationChatBotDependencies(&providers::makeProviderClient, store));
//
// and the chat pane asks with chatBot.answer(text, "", false, chatTables(store)).
//
// Thread contract: every function may be called from any thread; the functions they return likewise (the store
// guards its own state).

#include "chat/ChatBot.h"
#include "chat/ProviderClient.h"
#include "chat/Retrieval.h"

#include <string>

namespace vb::store {
class LocalDataHouse;
}

namespace vb {

// The provider and model in use (globalUsingLLMModel), provider and model read together.
[[nodiscard]] ModelSelection currentModelSelection();

// The address the user entered for "Remote LLM".
[[nodiscard]] std::string customEndpointUrl();

// The chat bot's dependencies in the application: clients from `providers`, the first current conversation from
// the store's focus, plug-in tables from the store, the English sentence embedding and the vector tables. `store`
// must outlive the chat bot (both live as long as the process).
[[nodiscard]] ChatBotDependencies applicationChatBotDependencies(
    ProviderFactory providers, const store::LocalDataHouse& store);

// The chat tables of `store`, for ChatBot::answer: the table of a chat id, null when it has none.
[[nodiscard]] ChatTableLookup chatTables(const store::LocalDataHouse& store);

} // namespace vb
