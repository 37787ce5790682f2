#include "shell/QuitSignals.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

TEST(QuitSignals, TermAndIntArriveOnTheMainThread)
{
    std::vector<int> received;
    bool onMainThread = true;
    vb::QuitSignals quitSignals([&](int signalNumber) {
        received.push_back(signalNumber);
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    // Sent from another thread, as a kill from outside would arrive on whichever thread the kernel picks.
    std::thread([] {
        ::kill(::getpid(), SIGTERM);
        ::kill(::getpid(), SIGINT);
        // A broken pipe is ignored instead of ending the process.
        ::kill(::getpid(), SIGPIPE);
    }).join();
    for (int i = 0; i < 1000 && received.size() < 2; ++i) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    EXPECT_EQ(received, (std::vector<int>{ SIGTERM, SIGINT }));
    EXPECT_TRUE(onMainThread);
}
