#include "shell/window/WindowMode.h"

#include "chat/ChatBot.h"
#include "platform/core/Diagnostic.h"
#include "shell/ChatBotApp.h"
#include "shell/QuitSignals.h"
#include "shell/window/MainWindow.h"
#include "store/LocalDataHouse.h"
#include "ui/session/DarkMode.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include <cstdio>

namespace vb {

void showStartRefused(const QString& line)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Vellumbright"), line, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("startRefused"));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

int runWindowMode(int& argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumbright"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vellumbright"));
    // The window's close is the application's quit, which ends the event loop itself once everything is saved.
    QApplication::setQuitOnLastWindowClosed(false);

    ChatBotApp chatBotApp(LaunchMode::window);
    QPointer<MainWindow> window;
    auto quitFromWindow = [&chatBotApp, &window] {
        if (window != nullptr) {
            window->hide();
        }
        chatBotApp.quit();
    };
    QuitSignals quitSignals([&quitFromWindow](int) { quitFromWindow(); });
    if (const StartResult started = chatBotApp.start(); !started.started()) {
        // Another process holds the data directory: the same line on standard output and in a message box.
        diagnostic(started.refusal->toStdString());
        std::fflush(stdout);
        showStartRefused(*started.refusal);
        return 1;
    }

    ui::DarkModeReader darkMode(app);
    MainWindow mainWindow(*knowledgeChatBot(), *store::localDataManager());
    window = &mainWindow;
    QObject::connect(&mainWindow, &MainWindow::quitRequested, &mainWindow, quitFromWindow);
    mainWindow.show();
    return QApplication::exec();
}

} // namespace vb
