#include "platform/process/ChildProcess.h"

#include <QCoreApplication>

#include <cstdio>
#include <thread>

#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Started from a worker thread, as the application's jobs do; the process then ends while the child runs.
    std::thread worker([] {
        auto* child = new vb::process::ChildProcess(
            { QStringLiteral("/bin/sleep"), { QStringLiteral("60") }, {}, vb::process::Output::discard });
        if (!child->start()) {
            std::_Exit(2);
        }
        std::printf("%lld\n", child->pid());
        std::fflush(stdout);
        std::_Exit(0);
    });
    worker.join();
    return 1;
}
