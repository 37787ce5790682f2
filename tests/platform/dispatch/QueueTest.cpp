/*
 * Tests the three ways of running work elsewhere. A SerialQueue runs closures one at a time, in
 * the order given, on one thread named by its label. A ConcurrentQueue runs jobs side by side, and
 * runOnMain and runOnMainBlocking hand a closure to the main thread. Several tests hold a closure
 * on an atomic flag and poll with vbtest::eventually under a timeout, and they release that flag
 * even when a check fails, because shutdown waits for running work. The tests also check that a
 * closure that throws is reported on stdout with the queue's label and does not stop the queue.
 */
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/SerialQueue.h"
#include "support/Eventually.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <pthread.h>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

std::string currentThreadName()
{
    // The buffer is zero-filled, so if the call writes nothing the result is an empty string
    // rather than stack garbage.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

} // namespace

TEST(SerialQueue, RunsClosuresInOrderOnOneNamedThread)
{
    vb::SerialQueue queue("embedding_task3");
    std::vector<int> order;
    std::vector<std::string> names;
    // The closures write to plain vectors with no lock; this is sound only because a serial queue
    // never runs two closures at once.
    for (int i = 0; i < 200; ++i) {
        queue.async([&, i] {
            order.push_back(i);
            // Samples the thread name four times (i = 0, 50, 100, 150) rather than 200 times.
            if (i % 50 == 0) {
                names.push_back(currentThreadName());
            }
        });
    }
    // An empty sync acts as a barrier: it is queued after all 200 closures, so once it returns
    // they have all run and the vectors can be read here.
    ASSERT_TRUE(queue.sync([] {}));
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(order[i], i);
    }
    for (const auto& n : names) {
        EXPECT_EQ(n, "embedding_task3");
    }
}

TEST(SerialQueue, NeverRunsTwoClosuresAtOnceWhenFedFromManyThreads)
{
    vb::SerialQueue queue("data_process_task");
    std::atomic<int> inside{ 0 };
    std::atomic<int> overlaps{ 0 };
    std::atomic<int> ran{ 0 };
    std::vector<std::thread> producers;
    // Eight producers each post 100 closures, 800 in all, from different threads at once.
    for (int t = 0; t < 8; ++t) {
        producers.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                queue.async([&] {
                    // fetch_add returns the count before the increment, so a non-zero value means
                    // another closure was still inside when this one started.
                    if (inside.fetch_add(1) != 0) {
                        overlaps++;
                    }
                    ran++;
                    inside.fetch_sub(1);
                });
            }
        });
    }
    for (auto& p : producers) {
        p.join();
    }
    // The producers are joined first, so every one of the 800 closures is queued ahead of this
    // barrier.
    queue.sync([] {});
    EXPECT_EQ(ran.load(), 800);
    EXPECT_EQ(overlaps.load(), 0);
}

TEST(SerialQueue, SyncFromItsOwnThreadRunsInlineInsteadOfDeadlocking)
{
    vb::SerialQueue queue("loop_task");
    bool innerRan = false;
    // The inner sync is called on the queue's own thread. If it queued the closure and waited for
    // it, it would wait on itself forever. The test expects it to run the closure in place and
    // return true.
    ASSERT_TRUE(queue.sync([&] { EXPECT_TRUE(queue.sync([&] { innerRan = true; })); }));
    EXPECT_TRUE(innerRan);
}

TEST(SerialQueue, ShutdownRunsOrDiscardsPendingWorkAndRefusesNewWork)
{
    // Each drain mode gets a fresh queue, because a shut-down queue refuses all further work.
    for (const auto drain : { vb::SerialQueue::Drain::runPending, vb::SerialQueue::Drain::discardPending }) {
        vb::SerialQueue queue("q");
        std::atomic<int> ran{ 0 };
        std::atomic<bool> release{ false };
        std::atomic<bool> started{ false };
        // This first closure blocks until release is set, so the five closures posted after it are
        // still pending when shutdown begins.
        queue.async([&] {
            started = true;
            EXPECT_TRUE(vbtest::eventually([&] { return release.load(); }, 60s, 1ms)) << "the test never released it";
            ran++;
        });
        for (int i = 0; i < 5; ++i) {
            queue.async([&] { ran++; });
        }
        // Non-fatal checks: the blocked closure must be released whatever happens, or the queue never ends.
        EXPECT_TRUE(vbtest::eventually([&] { return started.load(); }, 10s, 1ms)) << "the first closure never ran";
        // shutdown waits for the blocked closure, so it is called from another thread, leaving
        // this one free to set release.
        std::thread stopper([&] { queue.shutdown(drain); });
        // Release happens only after shutdown has started, so the five pending closures are either
        // run or discarded by the drain rule and not simply run first.
        EXPECT_TRUE(vbtest::eventually([&] { return queue.isStopping(); }, 10s, 1ms)) << "shutdown never began";
        release = true;
        stopper.join();
        // runPending runs the blocked closure and the five pending ones, which gives 6.
        // discardPending runs only the one already started, which gives 1.
        EXPECT_EQ(ran.load(), drain == vb::SerialQueue::Drain::runPending ? 6 : 1);
        EXPECT_FALSE(queue.async([&] { ran++; }));
        EXPECT_FALSE(queue.sync([] {}));
    }
}

TEST(SerialQueue, SleepEndsEarlyWhenShutdownBegins)
{
    auto queue = std::make_unique<vb::SerialQueue>("loop_check_task");
    std::atomic<bool> sleptFully{ true };
    // sleepFor returns whether the full time passed; shutdown should cut it short and make it
    // return false.
    queue->async([&] { sleptFully = queue->sleepFor(60s); });
    // Gives the closure time to start its sleep before shutdown begins.
    std::this_thread::sleep_for(20ms);
    queue->shutdown(); // would take a minute if the sleep did not end
    EXPECT_FALSE(sleptFully.load());
}

TEST(SerialQueue, AThrowingClosureDoesNotStopTheQueue)
{
    vb::SerialQueue queue("q");
    testing::internal::CaptureStdout();
    queue.async([] { throw std::runtime_error("boom"); });
    queue.async([] { throw 7; });
    bool after = false;
    // A sync whose closure throws returns false, so the caller can tell that the work failed.
    EXPECT_FALSE(queue.sync([] { throw std::runtime_error("boom"); }));
    queue.sync([&] { after = true; });
    EXPECT_TRUE(after);
    // Each failure is reported once, with the queue's label.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "q: task failed: boom\nq: task failed\nq: task failed: boom\n");
}

TEST(ConcurrentQueue, AThrowingJobIsReportedAndTheQueueGoesOn)
{
    vb::ConcurrentQueue queue("download_start_llm_task");
    testing::internal::CaptureStdout();
    queue.async([] { throw std::runtime_error("boom"); });
    std::atomic<bool> after{ false };
    // async returns true when the job is accepted.
    EXPECT_TRUE(queue.async([&] { after = true; }));
    // shutdown returns only after the running jobs end, so the flag can be read at once.
    queue.shutdown();
    EXPECT_TRUE(after.load());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "download_start_llm_task: task failed: boom\n");
}

TEST(ConcurrentQueue, RunsJobsSideBySideAndShutdownWaitsForThem)
{
    vb::ConcurrentQueue queue("download_start_llm_task");
    std::atomic<int> started{ 0 };
    std::atomic<bool> release{ false };
    std::atomic<int> finished{ 0 };
    for (int i = 0; i < 4; ++i) {
        queue.async([&] {
            started++;
            EXPECT_TRUE(vbtest::eventually([&] { return release.load(); }, 60s, 1ms)) << "the test never released it";
            finished++;
        });
    }
    // All four run at once: none can finish before all have started. Non-fatal, so the jobs are released either way.
    EXPECT_TRUE(vbtest::eventually([&] { return started.load() == 4; }, 10s, 1ms))
        << "only " << started.load() << " of 4 jobs started: they do not run side by side";
    // All four jobs are blocked on release at this point, so all four count as running.
    EXPECT_EQ(queue.runningCount(), 4u);
    release = true;
    queue.shutdown();
    // shutdown waited for every released job to finish before returning.
    EXPECT_EQ(finished.load(), 4);
    EXPECT_FALSE(queue.async([] {}));
}

TEST(MainThread, HopsFromWorkersAndRunsInlineOnTheMainThread)
{
    // Both halves of this test depend on the test body itself running on the main thread.
    ASSERT_TRUE(vb::isMainThread());
    std::atomic<bool> ranOnMain{ false };
    vb::SerialQueue queue("q");
    queue.async([&] {
        EXPECT_FALSE(vb::isMainThread());
        vb::runOnMain([&] { ranOnMain = vb::isMainThread(); });
    });
    // The closure posted by runOnMain runs on this, the main thread, so the wait must keep
    // handling events; a plain sleep-and-poll would never let it run.
    EXPECT_TRUE(vbtest::eventuallyPumping([&] { return ranOnMain.load(); }, 10s, 1ms));

    // Blocking from a worker waits for the main thread; from the main thread it runs at once.
    std::atomic<bool> workerDone{ false };
    int value = 0;
    queue.async([&] {
        // The worker stays blocked until the main thread has run the closure, so value is already
        // 42 when the call returns.
        vb::runOnMainBlocking([&] { value = 42; });
        workerDone = value == 42;
    });
    EXPECT_TRUE(vbtest::eventuallyPumping([&] { return workerDone.load(); }, 10s, 1ms));
    bool inline_ = false;
    // On the main thread the closure runs before the call returns, with no event processing
    // needed.
    vb::runOnMainBlocking([&] { inline_ = true; });
    EXPECT_TRUE(inline_);
}
