/*
 * Chooses window mode or the windowless run from the command line. Without a window it starts the
 * application, routes quit signals to its quit, and runs the event loop.
 */
#include "shell/ChatBotApp.h"
#include "shell/LaunchMode.h"
#include "shell/QuitSignals.h"
#include "shell/window/WindowMode.h"

#include "platform/core/Diagnostic.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const vb::LaunchMode mode = vb::launchModeFromArguments(arguments);
    // Window mode without a display falls through with mode still set to window.
    if (mode == vb::LaunchMode::window) {
        if (vb::displayAvailable()) {
            return vb::runWindowMode(argc, argv);
        }
        vb::diagnostic("No display found: running without the window.");
    }
    QCoreApplication app(argc, argv);
    vb::ChatBotApp chatBotApp(mode);
    vb::QuitSignals quitSignals([&chatBotApp](int) { chatBotApp.quit(); });
    // A refused start prints the reason and exits with status 1 before the event loop runs.
    if (const vb::StartResult started = chatBotApp.start(); !started.started()) {
        vb::diagnostic(started.refusal->toStdString());
        return 1;
    }
    return app.exec();
}
