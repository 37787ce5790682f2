#pragma once

// The plug-in HTTP interface of the process: one server, started once by the start-up sequence on its own queue.

#include "app/Globals.h"
#include "pluginapi/HttpApiServer.h"
#include "pluginapi/PluginBackend.h"

#include <QString>

#include <memory>

namespace vb {

struct HttpApiSettings {
    int port = defaultHttpServerPort; // 0 takes any free port (the start line tells which)
    QString dataDirectory; // browsed under "/files/:path"; empty browses nothing
};

// The server with the plug-in routes in their order and "/files/:path" last, not yet listening.
[[nodiscard]] std::unique_ptr<HttpApiServer> makePluginServer(PluginBackend& backend, const HttpServerOptions& options);

// Builds the server, registers the routes and serves on 127.0.0.1 until stopHttpApi(). Prints
// "Server has started ( port = <port> ). Try to connect now..." once it listens, or "Server start error: " with
// the reason and returns at once when it cannot listen. Returns at once when stopHttpApi() came first.
void serveHttpApi(PluginBackend& backend, const HttpApiSettings& settings);

// Stops accepting and ends the server: serveHttpApi() returns once the requests being served have been answered.
// Any thread; later calls of serveHttpApi() return at once.
void stopHttpApi();

} // namespace vb
