/*
 * Gives each remote service and the local model server a base address and chat path, with
 * overrides from user defaults. For a remote service, baseUrl takes a non-empty override that
 * passes isAllowedUrl, with its trailing slashes cut, and uses the built-in base otherwise. The
 * local server always uses loopback with a port read from defaults. kChatEndpoints ties each
 * service to its publisher and chat path. The lookups walk it in order and return the first match,
 * or null or empty when none matches; chatUrl and pluginChatUrl join a base and a path.
 */
#include "app/Endpoints.h"

#include "app/ProviderTable.h"
#include "platform/core/Diagnostic.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/http/HttpClient.h"

#include <QByteArray>
#include <QUrl>

namespace vb::endpoints {

namespace {

// Each service has one row. Gemini's chat path names a fixed model, while geminiStreamPath builds
// the path for any model.
constexpr ChatEndpoint kChatEndpoints[] = {
    { Service::openAI, provider::openAI, "/v1/chat/completions" },
    { Service::gemini, provider::gemini, "/v1beta/models/gemini-pro:generateContent" },
    { Service::claude, provider::claude, "/v1/messages" },
    { Service::deepSeek, provider::deepSeek, "/chat/completions" },
    { Service::openRouter, provider::openRouter, "/api/v1/chat/completions" },
    { Service::localModelServer, provider::localLLM, "/v1/chat/completions" },
};

const char* defaultBaseUrl(Service service)
{
    switch (service) {
    case Service::openAI:
        return "https://api.openai.com";
    case Service::gemini:
        return "https://generativelanguage.googleapis.com";
    case Service::claude:
        return "https://api.anthropic.com";
    case Service::deepSeek:
        return "https://api.deepseek.com";
    case Service::openRouter:
        return "https://openrouter.ai";
    case Service::localModelServer:
        return "http://127.0.0.1";
    }
    // Reached only for a value outside the enum, which gets an empty base.
    return "";
}

QString trimmedBase(QString url)
{
    // A value ending in "//" loses both slashes, so appending a path that starts with "/" gives a
    // single slash.
    while (url.endsWith(QLatin1Char('/'))) {
        url.chop(1);
    }
    return url;
}

} // namespace

QString overrideKey(Service service)
{
    switch (service) {
    case Service::openAI:
        return QStringLiteral("openai_base_url");
    case Service::gemini:
        return QStringLiteral("gemini_base_url");
    case Service::claude:
        return QStringLiteral("claude_base_url");
    case Service::deepSeek:
        return QStringLiteral("deepseek_base_url");
    case Service::openRouter:
        return QStringLiteral("openrouter_base_url");
    case Service::localModelServer:
        // This key holds an integer port, not an address; localModelServerPort reads it.
        return QStringLiteral("local_model_server_port");
    }
    return {};
}

bool isLoopbackHost(const QString& host)
{
    const QByteArray utf8 = host.toUtf8();
    return http::isLoopbackHost(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

bool isAllowedUrl(const QString& url, bool allowPlainHttp)
{
    // StrictMode rejects loosely formed input, and the host check rejects a scheme with no
    // authority, such as "https:".
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) {
        return false;
    }
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return true;
    }
    // Plain http passes only for a loopback host unless allowPlainHttp is set; every other scheme
    // fails.
    return scheme == QLatin1String("http") && (allowPlainHttp || isLoopbackHost(parsed.host()));
}

int localModelServerPort()
{
    const auto port = UserDefaults::standard().integer(overrideKey(Service::localModelServer));
    if (!port) {
        return kDefaultLocalModelServerPort;
    }
    // An out-of-range value such as 0 or 70000 falls back to the default and is reported once.
    if (*port < 1 || *port > 65535) {
        diagnosticOnce("endpoint-port", "local_model_server_port is not a port number; using 8080");
        return kDefaultLocalModelServerPort;
    }
    return static_cast<int>(*port);
}

std::string baseUrl(Service service)
{
    if (service == Service::localModelServer) {
        return std::string(defaultBaseUrl(service)) + ":" + std::to_string(localModelServerPort());
    }
    const QString key = overrideKey(service);
    // An empty string counts as unset. A rejected value is reported once per key and the default
    // is used.
    if (const auto value = UserDefaults::standard().string(key); value && !value->isEmpty()) {
        if (isAllowedUrl(*value)) {
            return trimmedBase(*value).toStdString();
        }
        diagnosticOnce(("endpoint-" + key).toStdString(),
            key.toStdString() + " is not an https address (or http on this machine); using the default");
    }
    return defaultBaseUrl(service);
}

std::string url(Service service, std::string_view path)
{
    return baseUrl(service) + std::string(path);
}

std::span<const ChatEndpoint> chatEndpoints()
{
    return kChatEndpoints;
}

const ChatEndpoint* chatEndpointOf(std::string_view publisher)
{
    for (const ChatEndpoint& row : kChatEndpoints) {
        if (row.publisher == publisher) {
            return &row;
        }
    }
    return nullptr;
}

const ChatEndpoint* chatEndpointOfProvider(std::string_view providerName)
{
    const ProviderIdentity* provider = providerNamed(providerName);
    // Maps the provider name to its publisher first; an unknown name gives nullptr.
    return provider != nullptr ? chatEndpointOf(provider->publisher) : nullptr;
}

std::string_view chatPath(Service service)
{
    for (const ChatEndpoint& row : kChatEndpoints) {
        if (row.service == service) {
            return row.chatPath;
        }
    }
    return {};
}

std::string chatUrl(Service service)
{
    return url(service, chatPath(service));
}

std::string geminiStreamPath(std::string_view modelSegment)
{
    // The model segment goes in as given, with no escaping.
    return "/v1beta/models/" + std::string(modelSegment) + ":streamGenerateContent?alt=sse";
}

std::string pluginChatUrl(std::string_view publisher)
{
    const ChatEndpoint* row = chatEndpointOf(publisher);
    if (row == nullptr) {
        return {};
    }
    std::string address = chatUrl(row->service);
    // The Gemini address ends in "?key=", so the caller must append the key.
    if (row->service == Service::gemini) {
        address += "?key=";
    }
    return address;
}

} // namespace vb::endpoints
