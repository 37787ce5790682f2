// The five chat-completions clients, one row each, and their named types.
#include "app/ProviderTable.h"
#include "providers/ChatCompletionsClient.h"
#include "providers/DeepSeekServer.h"
#include "providers/LocalLLMServer.h"
#include "providers/OpenAIServer.h"
#include "providers/OpenRouterServer.h"
#include "providers/RemoteLLMServer.h"

namespace vb::providers {

namespace {

using namespace std::chrono_literals;

// The extra headers of the DeepSeek row, sent after "Authorization" and "Content-Type".
constexpr HeaderField kAcceptJson[] = { { "Accept", "application/json" } };
// OpenRouter's extra headers, sent in this order: Accept, then the referrer and title fields.
constexpr HeaderField kOpenRouterHeaders[]
    = { { "Accept", "application/json" }, { "HTTP-Referer", kMakerSiteUrl }, { "X-Title", "Vellumbright" } };

// A model sent under exactly this name gets the row's reasoningIdleTimeout instead of its
// idleTimeout, so "deepseek-reasoner" waits 180 s where "deepseek-chat" waits 60 s.
constexpr std::string_view kDeepSeekReasoning[] = { "deepseek-reasoner" };
// For the local server, these two names wait 600 s between pieces instead of 180 s.
constexpr std::string_view kLocalReasoning[] = { "QwQ-32B", "marco-o1" };

// The DeepSeek row's noOutputText maps the model id in use to the text shown when an answer
// produced no characters. Any other id gets nothing, and that answer is only ended.
std::optional<std::string> deepSeekNoOutput(const std::string& modelId)
{
    if (modelId == "deepseek-chat") {
        return "DeepSeek V3 api timeout!";
    }
    if (modelId == "deepseek-reasoner") {
        return "Deepseek R1 api timeout!";
    }
    return std::nullopt;
}

// The model id is ignored, so every OpenRouter answer without characters gets the same text.
std::optional<std::string> openRouterNoOutput(const std::string& /*modelId*/)
{
    return "OpenRouter api timeout!";
}

// DeepSeek sends the model id rather than the whole entry, puts the reader-assistant system
// message first, and prints a status only when the response is refused.
constexpr ChatCompletionsRow kDeepSeek{
    .provider = provider::deepSeek,
    .key = KeySource::stored,
    .model = ModelSource::entryModelId,
    .messages = MessageOrder::readerSystemThenUser,
    .temperature = { 0.6, false },
    .extraHeaders = kAcceptJson,
    .idleTimeout = 60s,
    .reasoningModels = kDeepSeekReasoning,
    .reasoningIdleTimeout = 180s,
    .printsModel = false,
    .printsStatus = StatusPrint::ofRefusal,
    .keepsTiming = true,
    .noOutputText = deepSeekNoOutput,
    .timeoutText = "Timeout error! Please check DeepSeek api.",
};

// OpenAI sends the whole model entry and puts the prompt before an empty system message. It prints
// the status of a successful response and has no noOutputText, so an answer without characters is
// ended only when nothing failed. Its timeout description is empty.
constexpr ChatCompletionsRow kOpenAI{
    .provider = provider::openAI,
    .key = KeySource::stored,
    .model = ModelSource::entry,
    .messages = MessageOrder::userThenEmptySystem,
    .temperature = { 0.6, false },
    .extraHeaders = {},
    .idleTimeout = 10s,
    .reasoningModels = {},
    .reasoningIdleTimeout = 10s,
    .printsModel = false,
    .printsStatus = StatusPrint::ofSuccess,
    .keepsTiming = true,
    .noOutputText = nullptr,
    .timeoutText = "",
};

// OpenRouter is the only row that prints the model it sends. Its temperature is written as an
// integer. Because no reasoning models are listed, its 180 s time-out applies to every model.
constexpr ChatCompletionsRow kOpenRouter{
    .provider = provider::openRouter,
    .key = KeySource::stored,
    .model = ModelSource::entryModelId,
    .messages = MessageOrder::readerSystemThenUser,
    .temperature = { 1, true }, // written "1", not "1.0"
    .extraHeaders = kOpenRouterHeaders,
    .idleTimeout = 180s,
    .reasoningModels = {},
    .reasoningIdleTimeout = 180s,
    .printsModel = true,
    .printsStatus = StatusPrint::ofRefusal,
    .keepsTiming = true,
    .noOutputText = openRouterNoOutput,
    .timeoutText = "Timeout error! Please check OpenRouter api.",
};

// The local server gets "no-key" as its key, never has its status printed, and has the longest
// waits of all rows.
constexpr ChatCompletionsRow kLocalLLM{
    .provider = provider::localLLM,
    .key = KeySource::none,
    .model = ModelSource::entry, // a local model's name
    .messages = MessageOrder::userThenEmptySystem,
    .temperature = { 0.6, false },
    .extraHeaders = {},
    .idleTimeout = 180s,
    .reasoningModels = kLocalReasoning,
    .reasoningIdleTimeout = 600s,
    .printsModel = false,
    .printsStatus = StatusPrint::never,
    .keepsTiming = true,
    .noOutputText = nullptr,
    .timeoutText = "",
};

// KeySource::custom marks this row as the custom endpoint: its key and model are read from the
// user's settings at each request. It is the only row that keeps no timing values.
constexpr ChatCompletionsRow kRemoteLLM{
    .provider = provider::remoteLLM,
    .key = KeySource::custom,
    .model = ModelSource::custom,
    .messages = MessageOrder::userThenEmptySystem,
    .temperature = { 0.5, false },
    .extraHeaders = {},
    .idleTimeout = 20s,
    .reasoningModels = {},
    .reasoningIdleTimeout = 20s,
    .printsModel = false,
    .printsStatus = StatusPrint::never,
    .keepsTiming = false,
    .noOutputText = nullptr,
    .timeoutText = "",
};

} // namespace

// Each named type only hands its constant row and the moved settings to the shared base.
DeepSeekAPI::DeepSeekAPI(ProviderSettings settings)
    : ChatCompletionsAPI(kDeepSeek, std::move(settings))
{
}

// The description comes from the same row the constructor uses, so the texts match what the client
// reports.
const char* DeepSeekAPI::description(Error error)
{
    return describe(kDeepSeek, error);
}

OpenAIAPI::OpenAIAPI(ProviderSettings settings)
    : ChatCompletionsAPI(kOpenAI, std::move(settings))
{
}

const char* OpenAIAPI::description(Error error)
{
    return describe(kOpenAI, error);
}

OpenRouterAPI::OpenRouterAPI(ProviderSettings settings)
    : ChatCompletionsAPI(kOpenRouter, std::move(settings))
{
}

const char* OpenRouterAPI::description(Error error)
{
    return describe(kOpenRouter, error);
}

LocalLLMAPI::LocalLLMAPI(ProviderSettings settings)
    : ChatCompletionsAPI(kLocalLLM, std::move(settings))
{
}

const char* LocalLLMAPI::description(Error error)
{
    return describe(kLocalLLM, error);
}

RemoteLLMAPI::RemoteLLMAPI(ProviderSettings settings)
    : ChatCompletionsAPI(kRemoteLLM, std::move(settings))
{
}

const char* RemoteLLMAPI::description(Error error)
{
    return describe(kRemoteLLM, error);
}

} // namespace vb::providers
