#pragma once

// Makes the provider clients for the chat engine (the shell hands makeProviderClient to the chat bot as its
// ProviderFactory).

#include "chat/ProviderClient.h"
#include "providers/ProviderSettings.h"

#include <memory>
#include <string>

namespace vb::providers {

// The client of a provider's catalogue name (ProviderTable.h); nullptr for a name without a row.
[[nodiscard]] std::unique_ptr<ProviderClient> makeProviderClient(const std::string& providerName, AnswerSink& sink);
// The same with the given settings in place of the application's (tests).
[[nodiscard]] std::unique_ptr<ProviderClient> makeProviderClientWith(
    const std::string& providerName, AnswerSink& sink, const ProviderSettings& settings);

} // namespace vb::providers
