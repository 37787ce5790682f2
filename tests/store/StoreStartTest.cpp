// The store's start and its published values.

#include "platform/dispatch/SerialQueue.h"
#include "store/LocalDataHouse.h"
#include "store/StoreDefaults.h"
#include "store/StoreFakes.h"
#include "store/StoreTestSupport.h"
#include "support/TempHome.h"

#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <future>
#include <pthread.h>
#include <thread>

using namespace vb::store;

TEST(StoreStart, NewStoreStartsEmptyAndRunsTheStartUpHookOnItsQueue)
{
    vbtest::TempHome home;
    auto services = vbtest::fakeServices(home.dataDir());
    std::promise<std::string> ran;
    // The hook records the queue's label and the name of the thread it runs on, then loops until
    // sleepFor returns false; the expected "loop_check_task|loop_check_task" needs the hook to run
    // on a thread that carries the queue's own name.
    services.startupHook = [&](vb::SerialQueue& queue) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        ran.set_value(queue.label() + "|" + name);
        while (queue.sleepFor(std::chrono::milliseconds(50))) {
            // a monitor runs until shutdown
        }
    };
    LocalDataHouse store(LocalDataHouse::defaultShowItemsCount, std::move(services));
    auto hookRan = ran.get_future();
    // The 30-second bound makes a hook that never runs fail the test rather than block forever in
    // get().
    ASSERT_EQ(hookRan.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the start-up hook never ran";
    EXPECT_EQ(hookRan.get(), "loop_check_task|loop_check_task");
    EXPECT_EQ(store.showChatsCount(), 1000000);
    EXPECT_EQ(store.curshowidx(), 0);
    EXPECT_FALSE(store.isShowChatUpdate());
    // Expects eight embedding threads that start idle; picking an idle one then gives the first,
    // index 0.
    EXPECT_EQ(store.areEmbeddingThreadsIdle(), std::vector<bool>(8, true));
    EXPECT_EQ(store.selectIdleEmbeddingThread(), 0);
    // This is the same path that storePath in the test support builds, and the start also creates
    // a "default" folder next to it.
    EXPECT_EQ(store.persistURL(), home.dataDir() + "/localdata.dat");
    EXPECT_TRUE(QFileInfo(home.dataDir() + "/default").isDir());
    store.shutdown(); // ends the hook's loop
}

// sampleState starts at row 0 with three rows shown. Each real move is expected to emit both
// signals, while upShowItem at row 0 and the third downShowItem, already at row 2, emit neither.
TEST(StoreStart, FocusMovesNotifyAndArrowsAtTheirLimitsDoNot)
{
    vbtest::TempHome home;
    vbtest::writeStoreFile(home.dataDir(), vbtest::sampleState());
    LocalDataHouse store(LocalDataHouse::defaultShowItemsCount, vbtest::fakeServices(home.dataDir()));
    QSignalSpy focus(&store, &LocalDataHouse::curshowidxChanged);
    QSignalSpy update(&store, &LocalDataHouse::isShowChatUpdateChanged);

    store.upShowItem(); // already at the newest row
    EXPECT_EQ(focus.count(), 0);
    store.downShowItem(10);
    store.downShowItem(10);
    store.downShowItem(10); // three chats: stops at row 2
    EXPECT_EQ(store.curshowidx(), 2);
    EXPECT_EQ(focus.count(), 2);
    EXPECT_EQ(update.count(), 2);
    // The two setters together add two focus signals (2 to 4) and one update signal (2 to 3).
    store.setCurShowIdx(7); // stored without a bound test; it just means no focus
    EXPECT_FALSE(store.getCurChatId());
    store.setCurshowidx(0);
    EXPECT_EQ(focus.count(), 4);
    EXPECT_EQ(update.count(), 3);
    // The newest chat is the folder chat; rearranging brings the oldest entry to the top.
    store.rearrange(0);
    // After rearrange(0), the focus is the chat now at chatArray()[0], whose file is a.pdf, and
    // chatArray()[1] holds two files; an unknown id gives -1 rather than 0.
    EXPECT_EQ(store.showchatids(), (std::vector<std::int64_t>{ 2, 1, 0 }));
    EXPECT_EQ(store.getCurChatId(), store.chatArray()[0].id);
    EXPECT_EQ(store.getCurFocusChatFile(), QUrl::fromLocalFile("/home/u/Doc s/a.pdf"));
    EXPECT_EQ(store.getFilesCountFromChatId(store.chatArray()[1].id), 2);
    EXPECT_EQ(store.getFilesCountFromChatId(QUuid::createUuid()), -1);
}

TEST(StoreStart, WritesRacingWithChangesLeaveOneWholeSnapshot)
{
    vbtest::TempHome home;
    vbtest::writeStoreFile(home.dataDir(), vbtest::sampleState());
    auto services = vbtest::fakeServices(home.dataDir());
    // With no minimum interval between writes, calls to write() from the four threads run into one
    // another.
    services.minWriteInterval = std::chrono::milliseconds(0);
    LocalDataHouse store(LocalDataHouse::defaultShowItemsCount, std::move(services));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 200; ++i) {
                // (t + i) % 3 keeps both the focus and the rearranged row within the three rows of
                // the sample.
                store.setCurShowIdx((t + i) % 3);
                store.rearrange(i % 3);
                store.write();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    store.setCurShowIdx(1);
    store.write();
    // The read below expects the final state to be on disk once flush returns: curshowidx 1 and
    // the store's current order, not a mix of writes made by the threads.
    store.flush();
    const auto saved = vbtest::readStoreFile(home.dataDir());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->state.curshowidx, 1);
    EXPECT_EQ(saved->state.showchatids, store.showchatids());
}

TEST(StoreStart, TheApplicationsStoreIsMadeOnceInItsDataDirectory)
{
    vbtest::TempHome home;
    // No store exists before the first createLocalDataManager call.
    EXPECT_EQ(localDataManager(), nullptr);
    auto services = defaultStoreServices();
    // Default services are used, except that vectors is replaced by a recording fake.
    services.vectors = std::make_shared<vbtest::RecordingVectorLayer>();
    LocalDataHouse& store = createLocalDataManager(services);
    // A second call with the same services returns the same object rather than building another.
    EXPECT_EQ(&createLocalDataManager(services), &store);
    EXPECT_EQ(localDataManager(), &store);
    EXPECT_EQ(store.persistURL(), home.dataDir() + "/localdata.dat");
    EXPECT_EQ(store.showChatsCount(), 1000000);
    store.shutdown();
}
