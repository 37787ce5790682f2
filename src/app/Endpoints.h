#pragma once

// The one table of outside addresses: each provider's base URL (scheme, host, port) and the local model server's
// port. Every user of an address reads it here: the provider clients, the plug-in search's chat endpoint and the
// catalogue route. Each base URL can be overridden in the user defaults (that is how tests reach fixture servers):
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

// The port the local model server is started on and reached at (8080 unless overridden).
[[nodiscard]] int localModelServerPort();

// The user-defaults key that overrides a service's address.
[[nodiscard]] QString overrideKey(Service service);

// True for "localhost", 127.0.0.0/8 and ::1.
[[nodiscard]] bool isLoopbackHost(const QString& host);

// An https URL, or (only when `allowPlainHttp` or the host is loopback) an http URL, with a host.
[[nodiscard]] bool isAllowedUrl(const QString& url, bool allowPlainHttp = false);

} // namespace endpoints
} // namespace vb
