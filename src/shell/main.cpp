#include "shell/LaunchMode.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const vb::LaunchMode mode = vb::launchModeFromArguments(arguments);
    if (mode == vb::LaunchMode::window) {
        std::printf("The window is not part of this build yet; starting in backend mode.\n");
    }
    std::fflush(stdout);
    QCoreApplication app(argc, argv);
    return app.exec();
}
