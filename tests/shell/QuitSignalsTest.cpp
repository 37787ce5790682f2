#include "shell/QuitSignals.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <thread>

TEST(QuitSignals, ASignalArrivesOnTheMainThreadAndASecondEndsTheProcess)
{
    std::vector<int> received;
    bool onMainThread = true;
    vb::QuitSignals quitSignals([&](int signalNumber) {
        received.push_back(signalNumber);
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    // Sent from another thread, as a signal from outside may be taken by any thread. A broken pipe is ignored.
    std::thread([] {
        ::kill(::getpid(), SIGPIPE);
        ::kill(::getpid(), SIGTERM);
    }).join();
    for (int i = 0; i < 1000 && received.empty(); ++i) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    EXPECT_EQ(received, (std::vector<int>{ SIGTERM }));
    EXPECT_TRUE(onMainThread);

    // While the orderly quit runs (the main thread busy), a second signal ends the process at once.
    EXPECT_EXIT(
        {
            ::kill(::getpid(), SIGINT);
            ::pause();
        },
        testing::ExitedWithCode(128 + SIGINT), "");
}
