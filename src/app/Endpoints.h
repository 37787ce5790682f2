#pragma once

// The one table of outside addresses: each provider's base URL (scheme, host, port), the local model server's
// port, and each provider's publisher name and chat path. Every user of an address reads it here: the provider
// clients, the plug-in search's chat endpoint and the catalogue route. Each base URL can be overridden in the user
// defaults (that is how tests reach fixture servers):
//
//   "openai_base_url"  "gemini_base_url"  "claude_base_url"  "deepseek_base_url"  "openrouter_base_url"
//   "local_model_server_port"
//
// An override must be an https URL, or an http URL whose host is a loopback name or address; anything else is
// ignored with one diagnostic and the default is used. The custom endpoint's address is the user's own
// ("remote_llm_api_url") and is not part of this table.
//
// Thread contract: every function may be called from any thread.

#include <QString>

#include <span>
#include <string>
#include <string_view>

namespace vb {

enum class Service { openAI, gemini, claude, deepSeek, openRouter, localModelServer };

namespace endpoints {

constexpr int kDefaultLocalModelServerPort = 8080;

// The base URL without a trailing slash, e.g. "https://api.openai.com" or "http://127.0.0.1:8080".
[[nodiscard]] std::string baseUrl(Service service);

// baseUrl(service) followed by `path` (which starts with "/").
[[nodiscard]] std::string url(Service service, std::string_view path);

// One provider with a fixed chat address: the service, the publisher name of its row in the provider table
// (ProviderTable.h), and the path of its chat request below the base URL.
struct ChatEndpoint {
    Service service;
    std::string_view publisher;
    std::string_view chatPath;
};

// Every row, one per service and one per publisher. "Remote LLM" (the plug-in's "Customized") is not here: its
// address is the user's own.
[[nodiscard]] std::span<const ChatEndpoint> chatEndpoints();

// The row of a publisher name, or nullptr.
[[nodiscard]] const ChatEndpoint* chatEndpointOf(std::string_view publisher);

// The row of a catalogue provider name ("Claude-3"), that of its provider row's publisher; nullptr for a name without
// a row and for the custom endpoint ("Remote LLM").
[[nodiscard]] const ChatEndpoint* chatEndpointOfProvider(std::string_view providerName);

// The service's chat path, e.g. "/v1/chat/completions"; Gemini's is its one-shot "gemini-pro" request.
[[nodiscard]] std::string_view chatPath(Service service);

// url(service, chatPath(service)).
[[nodiscard]] std::string chatUrl(Service service);

// Gemini's streaming request for a model: "/v1beta/models/<modelSegment>:streamGenerateContent?alt=sse". The segment
// must already be escaped for a path.
[[nodiscard]] std::string geminiStreamPath(std::string_view modelSegment);

// The chat address the plug-in is given for a publisher: chatUrl, except Gemini's, which ends in "?key=" because the
// plug-in appends its own key. Empty for a publisher without a row.
[[nodiscard]] std::string pluginChatUrl(std::string_view publisher);

// The port the local model server is started on and reached at (8080 unless overridden).
[[nodiscard]] int localModelServerPort();

// The user-defaults key that overrides a service's address.
[[nodiscard]] QString overrideKey(Service service);

// http::isLoopbackHost, for a host Qt has read (a URL's host, a header value).
[[nodiscard]] bool isLoopbackHost(const QString& host);

// An https URL, or (only when `allowPlainHttp` or the host is loopback) an http URL, with a host.
[[nodiscard]] bool isAllowedUrl(const QString& url, bool allowPlainHttp = false);

} // namespace endpoints
} // namespace vb
