#pragma once

// What the running application gives the chat bot: the user's choice of provider and model, the custom endpoint's
// address, and (once the store and the vector tables are wired) the tables and the retrieval.
//
// Thread contract: every function may be called from any thread.

#include "chat/ChatBot.h"
#include "chat/Retrieval.h"

#include <string>

namespace vb {

// The provider and model in use (globalUsingLLMModel), provider and model read together.
[[nodiscard]] ModelSelection currentModelSelection();

// The address the user entered for "Remote LLM".
[[nodiscard]] std::string customEndpointUrl();

} // namespace vb
