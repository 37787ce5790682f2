#pragma once

// The application object: the start-up sequence of the whole process and its orderly quit.
//
// Thread contract: create, start and quit on the main thread, once per process.

#include "shell/LaunchMode.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace vb {

class PluginBackend;

class ChatBotApp final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatBotApp)

public:
    explicit ChatBotApp(LaunchMode mode, QObject* parent = nullptr);
    ~ChatBotApp() override;

    // The start-up sequence: the document store (with the download-progress monitor as its start-up hook), the
    // window title, the machine kind, the plug-in port, the data directory, the catalogue, the configuration and
    // the keys, the custom endpoint, the local models, the chat bot; then the HTTP server on
    // "start_http_server_task" and the maintenance loop on "loop_task".
    void start();

    // Quits in order: the HTTP server stops accepting; running page tasks finish their page and the queues stop;
    // the model programs this process started are ended; the store file is written; then the event loop ends.
    // A second call does nothing.
    void quit();

    [[nodiscard]] bool quitting() const { return m_quitting; }

    // How a refused start is shown besides its line on standard output (in window mode a message box). Runs on the
    // main thread and returns when the user has seen it.
    using StartRefusedReporter = std::function<void(const QString& line)>;
    void setStartRefusedReporter(StartRefusedReporter reporter) { m_startRefused = std::move(reporter); }
    // A start that cannot go on (another process holds the data directory): prints `line`, shows it through the
    // reporter, and ends the process with status 1.
    [[noreturn]] void refuseStart(const QString& line);

private:
    void reconcileProviderKeys();
    void takeCustomEndpointSettings();
    void startMaintenanceLoop();

    const LaunchMode m_mode;
    std::unique_ptr<PluginBackend> m_pluginBackend;
    bool m_quitting = false;
    StartRefusedReporter m_startRefused;
};

} // namespace vb
