// Which queue reads a document: a single document's chat reads on one queue, a folder's or selection's on another,
// at the first reading and when resumed at start, so that neither waits behind the other.

#include "store/LocalDataHouse.h"
#include "store/StoreFakes.h"
#include "store/StoreTestSupport.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <pthread.h>

#include <map>
#include <mutex>
#include <string>

using namespace vb::store;

namespace {

// Thread names read back through pthread hold 15 characters, so this name reads as
// "data_process_ta" and the next one as "batch_data_proc".
const std::string kSingleQueue = std::string("data_process_task").substr(0, 15); // thread names keep 15 characters
const std::string kBatchQueue = std::string("batch_data_process_task").substr(0, 15);

// The fake PDF reader, noting the thread that first opens each file.
class ThreadNotingReader final : public PdfReader {
public:
    // Records the calling thread's name, then opens the file as FakePdfReader does.
    vb::Result<std::shared_ptr<PdfPages>> open(const QString& path) override
    {
        // Zero-filled and larger than the 16 bytes a thread name takes with its terminator, so the
        // name always ends in a null.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
            std::lock_guard lock(m_mutex);
            // emplace keeps the first thread per file, so a later reopening on another thread does
            // not replace it. The key is the bare file name, so the expected maps do not depend on
            // the temporary path.
            m_firstOpened.emplace(QFileInfo(path).fileName(), name);
        }
        return m_fake.open(path);
    }
    std::map<QString, std::string> firstOpened() const
    {
        // Returns a copy taken under the lock, because queue threads may still call open while the
        // test reads.
        std::lock_guard lock(m_mutex);
        return m_firstOpened;
    }

private:
    vbtest::FakePdfReader m_fake;
    mutable std::mutex m_mutex;
    std::map<QString, std::string> m_firstOpened;
};

class ReadingQueueTest : public vbtest::TempHomeTest {
protected:
    // Writes a one-page document under docs/ whose text names the file.
    QString document(const QString& name)
    {
        const QString path = home.path() + "/docs/" + name;
        QDir().mkpath(home.path() + "/docs");
        EXPECT_TRUE(vbtest::FakePdfReader::write(path, { "Words of " + name.toStdString() }));
        return path;
    }
    // Every store a test opens shares the same reader, so firstOpened covers the reads from before
    // and after a restart.
    std::unique_ptr<LocalDataHouse> open()
    {
        auto services = vbtest::fakeServices(home.dataDir());
        services.pdf = reader;
        return std::make_unique<LocalDataHouse>(LocalDataHouse::defaultShowItemsCount, std::move(services));
    }

    std::shared_ptr<ThreadNotingReader> reader = std::make_shared<ThreadNotingReader>();
};

} // namespace

TEST_F(ReadingQueueTest, AChatsDocumentsAreReadOnTheQueueOfItsKind)
{
    const QString single = document("single.pdf");
    const QString inFolder = document("folder.pdf");
    const QString selected = document("selected.pdf");
    auto store = open();
    EXPECT_FALSE(store->add(File::fromLocalPath(single), QUuid::createUuid()));
    // true with a folder path adds a folder's files, and false with no path adds a selection. Each
    // returns 1 for the one file given.
    EXPECT_EQ(store->add(true, home.path() + "/docs", { File::fromLocalPath(inFolder) }, QUuid::createUuid()), 1);
    EXPECT_EQ(store->add(false, QString(), { File::fromLocalPath(selected) }, QUuid::createUuid()), 1);
    store->waitForIngestion();
    EXPECT_EQ(reader->firstOpened(),
        (std::map<QString, std::string>{
            { "single.pdf", kSingleQueue }, { "folder.pdf", kBatchQueue }, { "selected.pdf", kBatchQueue } }));
}

TEST_F(ReadingQueueTest, AResumedDocumentIsReadOnTheQueueOfItsChatsKind)
{
    const QString single = document("single.pdf");
    const QString inBatch = document("batch.pdf");
    const QUuid singleChat = QUuid::createUuid();
    const QUuid batchChat = QUuid::createUuid();
    {
        // A store makes both chats' tables and is destroyed, so the state written next refers to
        // tables that exist.
        auto store = open();
        store->createTable(uuidText(singleChat));
        store->createTable(uuidText(batchChat));
    }
    // The application stopped before either document was read.
    StoreState state;
    state.showChatsCount = LocalDataHouse::defaultShowItemsCount;
    state.files = { File::fromLocalPath(single), File::fromLocalPath(inBatch) };
    state.fileID = 2;
    state.chatArray
        = { Chat{ singleChat, ChatType::singleFile, { 0 } }, Chat{ batchChat, ChatType::batchFiles, { 1 } } };
    state.showchatids = { 0, 1 };
    vbtest::writeStoreFile(home.dataDir(), state);

    auto store = open();
    store->waitForIngestion();
    EXPECT_TRUE(store->chat(singleChat)->dataFlushFinished);
    EXPECT_TRUE(store->chat(batchChat)->dataFlushFinished);
    EXPECT_EQ(reader->firstOpened(),
        (std::map<QString, std::string>{ { "single.pdf", kSingleQueue }, { "batch.pdf", kBatchQueue } }));
}
