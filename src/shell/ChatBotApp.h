#pragma once

// The application object: the start-up sequence of the whole process and its orderly quit.
//
// Thread contract: create, start and quit on the main thread, once per process.

#include "shell/LaunchMode.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace vb {

class PluginBackend;

// What start() did: either the application runs, or it refused to start and touched nothing; `refusal` is then the
// one line to show the user (the window shows it in a message box, backend mode prints it) before exiting with 1.
struct StartResult {
    std::optional<QString> refusal;
    [[nodiscard]] bool started() const { return !refusal.has_value(); }
};

class ChatBotApp final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatBotApp)

public:
    explicit ChatBotApp(LaunchMode mode, QObject* parent = nullptr);
    ~ChatBotApp() override;

    // The start-up sequence: the data directory and its lock (another process holding it ends the sequence here,
    // before anything is read or written, with "Vellumbright is already running with this data directory (process
    // <pid>)."); the document store (with the download-progress monitor as its start-up hook), the
    // window title, the machine kind, the plug-in port, the data directory, the catalogue, the configuration and
    // the keys, the custom endpoint, the local models, the chat bot; then the HTTP server on
    // "start_http_server_task" and the maintenance loop on "loop_task".
    [[nodiscard]] StartResult start();

    // Quits in order: the chat bot takes no more questions and its running answers are cancelled, kept as far as
    // they came; the HTTP server stops accepting; running page tasks finish their page and the queues stop;
    // the model programs this process started are ended; the store file, the conversations and the user defaults
    // are written; then the event loop ends (or, when a plug-in request is still running after 5 s, the process).
    // A second call does nothing.
    void quit();

    [[nodiscard]] bool quitting() const { return m_quitting; }

private:
    void startMaintenanceLoop();

    const LaunchMode m_mode;
    std::unique_ptr<PluginBackend> m_pluginBackend;
    bool m_quitting = false;
};

} // namespace vb
