/*
 * Wires the plug-in routes and the files route into one HttpApiServer and serves it. A pointer to
 * the serving instance is kept under a mutex so stopHttpApi() from another thread can stop it.
 * g_stopped makes a stop that comes before serving final: serveHttpApi() then returns without
 * listening.
 */
#include "pluginapi/PluginApi.h"

#include "platform/core/Diagnostic.h"
#include "pluginapi/HttpApiServer.h"
#include "pluginapi/Routes.h"

#include <nlohmann/json.hpp>

#include <mutex>

namespace vb {

namespace {

std::mutex g_serverMutex;
HttpApiServer* g_server = nullptr; // guarded by g_serverMutex
bool g_stopped = false; // guarded by g_serverMutex

} // namespace

std::unique_ptr<HttpApiServer> makePluginServer(PluginBackend& backend, const HttpServerOptions& options)
{
    auto server = std::make_unique<HttpApiServer>(options);
    for (Route& route : pluginRoutes(backend)) {
        // Each route's JSON result is dumped compactly, with invalid UTF-8 replaced instead of
        // throwing.
        server->addRoute(route.path, [handler = std::move(route.handler)](std::string_view body) {
            return handler(body).dump(-1, ' ', false, Json::error_handler_t::replace);
        });
    }
    server->addFilesRoute();
    return server;
}

void serveHttpApi(PluginBackend& backend, const HttpApiSettings& settings)
{
    HttpServerOptions options;
    options.port = settings.port;
    options.filesRoot = settings.dataDirectory;
    const std::unique_ptr<HttpApiServer> owned = makePluginServer(backend, options);
    HttpApiServer& server = *owned;

    {
        std::lock_guard lock(g_serverMutex);
        if (g_stopped) {
            return;
        }
        // Published before listen(), so a stop arriving in between reaches this server, and run()
        // then returns at once.
        g_server = &server;
    }
    if (const auto error = server.listen()) {
        diagnostic("Server start error: " + *error);
    } else {
        diagnostic("Server has started ( port = " + std::to_string(server.port()) + " ). Try to connect now...");
        server.run();
    }
    // Cleared before owned is destroyed on return, so stopHttpApi() never reaches a destroyed
    // server.
    std::lock_guard lock(g_serverMutex);
    g_server = nullptr;
}

void stopHttpApi()
{
    std::lock_guard lock(g_serverMutex);
    g_stopped = true;
    if (g_server != nullptr) {
        g_server->stop();
    }
}

} // namespace vb
