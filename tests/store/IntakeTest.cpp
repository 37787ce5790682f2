// Adding documents, folders and selections, and finishing and resuming their reading.

#include "platform/vectordb/VectorDb.h"
#include "store/LocalDataHouse.h"
#include "store/StoreDefaults.h"
#include "store/StoreFakes.h"
#include "store/StoreTestSupport.h"
#include "store/VectorTables.h"
#include "support/Eventually.h"
#include "support/TempHome.h"
#include "support/TestPdf.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <set>

using namespace std::chrono_literals;
using namespace vb::store;
using vbtest::RecordingVectorLayer;

namespace {

// The real text-splitter module, telling when the store quits (it ends the module's programs first, once).
class QuitTellingSplitter final : public PageSplitter {
public:
    // Wraps a real splitter; quitting runs when the store cancels the module's programs.
    QuitTellingSplitter(std::shared_ptr<PageSplitter> real, std::function<void()> quitting)
        : m_real(std::move(real))
        , m_quitting(std::move(quitting))
    {
    }
    // Every reading call is passed through unchanged, so the wrapper alters only the cancel.
    Handler createPdfDocumentHandler(const QString& path) override { return m_real->createPdfDocumentHandler(path); }
    std::optional<std::vector<std::string>> getPageContent(
        const Handler& handler, int pageNo, const QString& pageDir, const QString& stem) override
    {
        return m_real->getPageContent(handler, pageNo, pageDir, stem);
    }
    std::optional<std::vector<int>> listImagePages(const Handler& handler) override
    {
        return m_real->listImagePages(handler);
    }
    bool extractPageImages(const Handler& handler, int pageNo, const QString& pageDir, const QString& stem) override
    {
        return m_real->extractPageImages(handler, pageNo, pageDir, stem);
    }
    void cancelPrograms() override
    {
        // call_once runs the callback only on the first cancel, because a promise's set_value
        // throws if it is called twice. The real cancel still runs every time.
        std::call_once(m_once, m_quitting);
        m_real->cancelPrograms();
    }

private:
    std::shared_ptr<PageSplitter> m_real;
    std::function<void()> m_quitting;
    std::once_flag m_once;
};

class IntakeTest : public vbtest::TempHomeTest {
protected:
    QString dataDir() const { return home.dataDir(); }
    // Each chat's table folder is named by the chat's id under the default folder of the data
    // directory; its page-image folders are made inside it.
    QString chatDir(const QUuid& id) const { return dataDir() + "/default/" + uuidText(id); }

    std::unique_ptr<LocalDataHouse> open(StoreServices services)
    {
        return std::make_unique<LocalDataHouse>(LocalDataHouse::defaultShowItemsCount, std::move(services));
    }
    // Real PDFs read by the PDF worker, and the real text-splitter module for resumption.
    StoreServices services(std::shared_ptr<VectorLayer> layer = {})
    {
        // Starts from fake services on the recording vector layer, then copies in the real PDF
        // reader and the real interpreter factory. PDFs are read for real while records are only
        // recorded.
        auto s = vbtest::fakeServices(dataDir(), layer ? layer : vectors);
        const auto real = defaultStoreServices();
        s.pdf = real.pdf;
        s.startInterpreter = real.startInterpreter;
        return s;
    }
    std::unique_ptr<LocalDataHouse> open() { return open(services()); }

    // A PDF of `pages` pages with distinct texts.
    QString pdf(const QString& relative, int pages = 2)
    {
        vbtest::TestPdf document;
        for (int p = 0; p < pages; ++p) {
            // Each page's text names its page number and its file, so every page gives a distinct
            // record and a search can target one page.
            document.textPage({ "Page " + std::to_string(p) + " of " + relative.toStdString() + " words here" });
        }
        const QString path = home.path() + "/docs/" + relative;
        // Subfolders such as f/ are created first, so that folder chats can be built from them.
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(document.write(path.toStdString()));
        return path;
    }
    static File file(const QString& path) { return File::fromLocalPath(path); }

    // Shared by every store the test opens, so the recorded records outlive a restart of the
    // store.
    std::shared_ptr<RecordingVectorLayer> vectors = std::make_shared<RecordingVectorLayer>();
};

} // namespace

TEST_F(IntakeTest, SameDocumentAgainMakesItsChatTheNewest)
{
    auto store = open();
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const QString first = pdf("a.pdf");
    EXPECT_FALSE(store->add(file(first), a));
    EXPECT_FALSE(store->add(file(pdf("b.pdf")), b));
    // Focus on row 1 and clear the update flag, to show that re-adding a held document changes
    // neither.
    store->setCurShowIdx(1);
    store->setIsShowChatUpdate(false);
    // Adding a held document returns true and makes no chat. It moves that document's chat to the
    // newest end, so the list goes from {0,1} to {1,0}.
    EXPECT_TRUE(store->add(file(first), QUuid::createUuid()));
    EXPECT_EQ(store->showchatids(), (std::vector<std::int64_t>{ 1, 0 }));
    EXPECT_EQ(store->curshowidx(), 1); // the position keeps its number
    EXPECT_FALSE(store->isShowChatUpdate());
    EXPECT_EQ(store->chatArray().size(), 2u);
    // fileID counts registered files, two here, so the repeated add registered none.
    EXPECT_EQ(store->fileID(), 2);
    store->waitForIngestion();
    EXPECT_TRUE(store->chat(a)->dataFlushFinished);
    EXPECT_EQ(vectors->records(store->chatEngine(a)).size(), 2u);
}

TEST_F(IntakeTest, DocumentOfAFolderAddedAloneIsReadIntoItsOwnChat)
{
    auto store = open();
    const QUuid folder = QUuid::createUuid();
    const QString x = pdf("f/x.pdf");
    // A folder add returns the number of files it registered, here both x and y.
    EXPECT_EQ(store->add(true, home.path() + "/docs/f", { file(x), file(pdf("f/y.pdf")) }, folder), 2);
    store->waitForIngestion();
    const QUuid alone = QUuid::createUuid();
    // A file that is held only by a folder chat counts as new when it is added alone, so add
    // returns false.
    EXPECT_FALSE(store->add(file(x), alone));
    // A registration of its own, with its own page progress.
    EXPECT_EQ(store->fileID(), 3);
    EXPECT_EQ(store->getFilesCount(), 3);
    // x registered again takes file id 2, after the folder's x and y took 0 and 1.
    EXPECT_EQ(store->chat(alone)->files, (std::vector<std::int64_t>{ 2 }));
    EXPECT_EQ(store->getCurChatId(), alone);
    // The new chat's page-image folder is named by the file's stem, x.
    EXPECT_TRUE(QFileInfo(chatDir(alone) + "/x").isDir());
    store->waitForIngestion();
    EXPECT_TRUE(store->chat(alone)->dataFlushFinished);
    EXPECT_EQ(vectors->records(store->chatEngine(alone)).size(), 2u); // both pages of x
    EXPECT_EQ(vectors->records(store->chatEngine(folder)).size(), 4u); // unchanged

    // The same folder again focuses its chat and makes nothing.
    store->setCurShowIdx(1);
    // Re-adding the same folder registers no file and makes no chat, even with a fresh id; it only
    // moves the focus to the folder chat.
    EXPECT_EQ(store->add(true, home.path() + "/docs/f", { file(x) }, QUuid::createUuid()), 0);
    EXPECT_EQ(store->getCurChatId(), folder);
    EXPECT_EQ(store->chatArray().size(), 2u);
    EXPECT_EQ(store->chatID(), 1);
}

TEST_F(IntakeTest, EveryChatHoldsThePassagesOfEveryFileItLists)
{
    // Documents held by an earlier chat, added again in the ways a user does it.
    const struct {
        const char* name;
        std::function<QUuid(LocalDataHouse&, const QString& p, const QString& q)> earlier;
        std::function<std::int64_t(LocalDataHouse&, const QString& p, const QString& q, const QUuid& chat)> later;
        std::size_t expectedRecords; // in the later chat's table
    } cases[] = {
        { "the same two documents chosen again",
            [](LocalDataHouse& s, const QString& p, const QString& q) {
                const QUuid id = QUuid::createUuid();
                s.add(false, QString(), { file(p), file(q) }, id);
                return id;
            },
            [](LocalDataHouse& s, const QString& p, const QString& q, const QUuid& chat) {
                return s.add(false, QString(), { file(p), file(q) }, chat);
            },
            4 },
        { "a folder holding a document added alone before",
            [](LocalDataHouse& s, const QString& p, const QString&) {
                const QUuid id = QUuid::createUuid();
                s.add(file(p), id);
                return id;
            },
            [this](LocalDataHouse& s, const QString& p, const QString& q, const QUuid& chat) {
                return s.add(true, home.path() + "/docs/s", { file(p), file(q) }, chat);
            },
            4 },
        { "a document added alone after a selection held it",
            [](LocalDataHouse& s, const QString& p, const QString& q) {
                const QUuid id = QUuid::createUuid();
                s.add(false, QString(), { file(p), file(q) }, id);
                return id;
            },
            [](LocalDataHouse& s, const QString& p, const QString&, const QUuid& chat) {
                // Turns the single add's bool into a count: false, a new chat, becomes 1, so the
                // check below expects more than zero.
                return s.add(file(p), chat) ? std::int64_t(0) : std::int64_t(1);
            },
            2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from fresh documents and an empty data directory.
        QDir(home.path() + "/docs/s").removeRecursively();
        QDir(dataDir()).removeRecursively();
        const QString p = pdf("s/p.pdf");
        const QString q = pdf("s/q.pdf");
        QUuid later = QUuid::createUuid();
        {
            auto store = open();
            const QUuid earlier = c.earlier(*store, p, q);
            store->waitForIngestion();
            // Taken before the later add, to show that the later add leaves the earlier table
            // unchanged.
            const std::size_t earlierRecords = vectors->records(store->chatEngine(earlier)).size();
            EXPECT_GT(c.later(*store, p, q, later), 0);
            store->waitForIngestion();
            EXPECT_TRUE(store->chat(later)->dataFlushFinished);
            EXPECT_EQ(vectors->records(store->chatEngine(later)).size(), c.expectedRecords);
            EXPECT_EQ(vectors->records(store->chatEngine(earlier)).size(), earlierRecords);
        }
        // A restart reads nothing again: every copy finished.
        const auto before = vectors->storesByKey();
        auto store = open();
        store->waitForIngestion();
        EXPECT_EQ(vectors->storesByKey(), before);
        EXPECT_TRUE(store->chat(later)->dataFlushFinished);
    }
}

TEST_F(IntakeTest, AChatWhoseTableIsMissingGetsANewOneWhenItsDocumentsAreAddedAgain)
{
    const QString a = pdf("a.pdf");
    const QString f = pdf("f/x.pdf");
    const QUuid single = QUuid::createUuid();
    const QUuid folder = QUuid::createUuid();
    {
        auto store = open();
        store->add(file(a), single);
        store->add(true, home.path() + "/docs/f", { file(f) }, folder);
        store->waitForIngestion();
        store->shutdown();
        // Let go of the tables, as a new process would not hold them.
        tig_gamma::Close(store->chatEngine(single));
        tig_gamma::Close(store->chatEngine(folder));
    }
    // Deleting the folders leaves the saved chats naming tables that no longer exist.
    ASSERT_TRUE(QDir(chatDir(single)).removeRecursively());
    ASSERT_TRUE(QDir(chatDir(folder)).removeRecursively());
    {
        auto store = open();
        // A chat whose table folder is gone opens with no engine.
        EXPECT_EQ(store->chatEngine(single), nullptr);
        EXPECT_EQ(store->chatEngine(folder), nullptr);
        EXPECT_TRUE(store->add(file(a), QUuid::createUuid())); // still that chat
        // The folder again adds no new file, but its chat gets a fresh table, as the single chat
        // does.
        EXPECT_EQ(store->add(true, home.path() + "/docs/f", { file(f) }, QUuid::createUuid()), 0);
        EXPECT_EQ(store->chatArray().size(), 2u);
        // Both chats have engines again, so their documents are read into the new tables once
        // more.
        ASSERT_NE(store->chatEngine(single), nullptr);
        ASSERT_NE(store->chatEngine(folder), nullptr);
        store->waitForIngestion();
        EXPECT_TRUE(store->chat(single)->dataFlushFinished);
        EXPECT_TRUE(store->chat(folder)->dataFlushFinished);
        EXPECT_EQ(vectors->records(store->chatEngine(single)).size(), 2u);
        EXPECT_EQ(vectors->records(store->chatEngine(folder)).size(), 2u);
        store->shutdown();
        tig_gamma::Close(store->chatEngine(single));
        tig_gamma::Close(store->chatEngine(folder));
    }
    // The new tables are on the disk and open at the next start.
    auto store = open();
    ASSERT_NE(store->chatEngine(single), nullptr);
    // Two hits: both pages of a.pdf are in the reopened table.
    const auto hits = vbtest::search(store->chatEngine(single), "Page 1 of a.pdf words here", "text", 5);
    EXPECT_EQ(hits.size(), 2u);
    EXPECT_EQ(vbtest::search(store->chatEngine(folder), "Page 0 of f/x.pdf words here", "text", 5).size(), 2u);
}

TEST_F(IntakeTest, AReceiverOfTheIntakeSignalsMayAddAgain)
{
    auto store = open();
    const QString a = pdf("a.pdf");
    const QString b = pdf("b.pdf");
    const QUuid fromReceiver = QUuid::createUuid();
    // Counts receiver calls. The add runs only on the first call, so the signal from the nested
    // add does not add again.
    std::atomic<int> added{ 0 };
    // A receiver connected directly runs on the adding thread, inside the intake's signal.
    QObject::connect(
        store.get(), &LocalDataHouse::curshowidxChanged, store.get(),
        [&] {
            if (added++ == 0) {
                store->add(false, QString(), { file(b) }, fromReceiver);
            }
        },
        Qt::DirectConnection);
    // The add runs on its own thread, so a deadlock inside the signal shows up as a timeout in the
    // wait below instead of hanging the test run.
    auto intake = std::async(std::launch::async, [&] { return store->add(file(a), QUuid::createUuid()); });
    if (intake.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
        ADD_FAILURE() << "the intake deadlocked on its own signal";
        std::abort(); // the blocked thread cannot be joined
    }
    // a.pdf is new, so add returns false. The chat made by the receiver brings the count to two.
    EXPECT_FALSE(intake.get());
    EXPECT_EQ(store->chatArray().size(), 2u);
    EXPECT_TRUE(store->chat(fromReceiver).has_value());
    store->waitForIngestion();
}

TEST_F(IntakeTest, BatchWithARepeatedNameAndARepeatedPath)
{
    auto store = open();
    const QUuid chat = QUuid::createUuid();
    const QString a = pdf("a/x.pdf", 3);
    const QString b = pdf("b/x.pdf", 2);
    const QString c = pdf("c/y.pdf", 1);
    // The fourth entry repeats a's path and is not registered again: 3 new files, and the chat
    // lists file 0 twice.
    EXPECT_EQ(store->add(false, QString(), { file(a), file(b), file(c), file(a) }, chat), 3);
    EXPECT_EQ(store->chat(chat)->files, (std::vector<std::int64_t>{ 0, 1, 2, 0 }));
    store->waitForIngestion();
    // Each document keeps its own page-image folder; the second "x" is told apart by its file id.
    EXPECT_TRUE(QFileInfo(chatDir(chat) + "/x/2").isDir());
    EXPECT_TRUE(QFileInfo(chatDir(chat) + "/x-1/1").isDir());
    EXPECT_TRUE(QFileInfo(chatDir(chat) + "/y/0").isDir());
    // Page folders are numbered from 0 within each document: b, under x-1, has pages 0 and 1, so
    // folder 2 does not exist there.
    EXPECT_FALSE(QFileInfo(chatDir(chat) + "/x-1/2").exists());
    const auto records = vectors->records(store->chatEngine(chat));
    EXPECT_EQ(records.size(), 6u); // 3 + 2 + 1 pages, none merged
    std::set<std::string> texts;
    for (const auto& [key, record] : records) {
        for (const auto& f : record.fields) {
            if (f.name == "text") {
                texts.insert(f.value);
            }
        }
    }
    // Six distinct texts show that no page was stored under another page's text.
    EXPECT_EQ(texts.size(), 6u);
    EXPECT_TRUE(store->chat(chat)->dataFlushFinished);
    for (const File& f : store->files()) {
        EXPECT_TRUE(f.contentParsedInfo.parseFinished) << f.path.toStdString();
    }
}

TEST(PageImageFolders, StemsThatCannotNameAFolderGetTheFileId)
{
    const std::vector<QString> names = { "a.pdf.pdf", "Notes.PDF", ".pdf", "data.pdf", "log.pdf", "x.pdf", "x.pdf",
        "x-5.pdf", "...pdf", "a b.pdf", "../../../escape.pdf", QString("nul") + QChar(0) + "/x.pdf" };
    // File ids index names; id 5 is listed twice but gets only one folder.
    const std::vector<std::int64_t> chatFiles = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 5, 10, 11 };
    const auto dirs = pageImageDirNames(chatFiles, names);
    // Only a final lowercase .pdf is dropped, so "Notes.PDF" keeps its whole name. Id 6's "x"
    // collides with id 5's and becomes "x-6", and the empty stem of ".pdf" becomes "-2". Slashes
    // and the NUL character turn into underscores.
    const std::map<std::int64_t, QString> expected = {
        { 0, "a" },
        { 1, "Notes.PDF" },
        { 2, "-2" },
        { 3, "data-3" },
        { 4, "log-4" },
        { 5, "x" },
        { 6, "x-6" },
        { 7, "x-5" },
        { 8, "..-8" },
        { 9, "a b" },
        { 10, ".._.._.._escape" }, // a name from a damaged store file stays inside the table folder
        { 11, "nul__x" },
    };
    EXPECT_EQ(dirs, expected);
}

TEST_F(IntakeTest, DocumentsWithoutPagesEndFinished)
{
    auto store = open();
    // A PDF with zero pages, and a plain text file named .pdf.
    const QString empty = pdf("empty.pdf", 0);
    const QString notPdf = home.path() + "/docs/not.pdf";
    vbtest::writeFile(notPdf, "just text");
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    store->add(file(empty), a);
    store->add(false, QString(), { file(notPdf), file(pdf("one.pdf", 1)) }, b);
    store->waitForIngestion();
    EXPECT_TRUE(store->chat(a)->dataFlushFinished);
    EXPECT_TRUE(store->chat(b)->dataFlushFinished);
    // files()[1] is not.pdf, registered after empty.pdf; it ends with zero pages.
    EXPECT_EQ(store->files()[1].contentParsedInfo.totalPages, 0);
    // Only one.pdf's single page gives a record in chat b.
    EXPECT_EQ(vectors->records(store->chatEngine(b)).size(), 1u);
}

TEST_F(IntakeTest, BatchChatFinishesOnlyWithTheLastPageOfItsLastFile)
{
    auto services = this->services();
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    // Embedding any page of last.pdf blocks until the gate opens. This holds the batch chat
    // mid-reading after first.pdf is done.
    services.embed = [opened](const std::string& text) {
        if (text.find("last.pdf") != std::string::npos) {
            // Released by the test; the limit only ends a test that failed before releasing it.
            (void)opened.wait_for(std::chrono::minutes(1));
        }
        return sentenceEmbedding()(text);
    };
    auto store = open(std::move(services));
    const QUuid chat = QUuid::createUuid();
    store->add(false, QString(), { file(pdf("first.pdf", 3)), file(pdf("last.pdf", 1)) }, chat);
    ASSERT_TRUE(vbtest::eventually([&] { return store->files()[0].contentParsedInfo.parseFinished; }, 10s, 2ms));
    // first.pdf being finished on its own must not finish the chat.
    EXPECT_FALSE(store->chat(chat)->dataFlushFinished);
    gate.set_value();
    store->waitForIngestion();
    EXPECT_TRUE(store->chat(chat)->dataFlushFinished);
}

TEST_F(IntakeTest, StoppedMidIngestionResumesEveryPageExactlyOnce)
{
    auto services = this->services();
    // Pages 16 to 22 hold seven of the eight reading queues until the quit below, which comes once at least five pages
    // are finished, however long the listing of the document's image pages takes (the eighth queue finishes pages
    // meanwhile). Pages from 23 on take long enough that the eighth queue alone is still reading them at the quit.
    std::promise<void> gate;
    std::shared_future<void> quitting = gate.get_future().share();
    services.embed = [quitting](const std::string& text) {
        int page = 0;
        // Pages 16 to 22 block until the quit. Every page from 16 on takes an extra 20 ms, and
        // every page takes at least 20 ms.
        if (std::sscanf(text.c_str(), "Page %d", &page) == 1 && page >= 16) {
            if (page < 23) {
                // The limit only ends a test whose quit never came.
                (void)quitting.wait_for(std::chrono::minutes(3));
            }
            QThread::msleep(20);
        }
        QThread::msleep(20);
        return sentenceEmbedding()(text);
    };
    const int pages = 48;
    const QUuid chat = QUuid::createUuid();
    {
        // Only the first run gets the wrapper; the resumed run below uses the plain services.
        auto firstRun = services;
        // The quit ends the module's programs before it waits for the running pages: that releases them.
        firstRun.startInterpreter = [real = services.startInterpreter, &gate]() -> std::shared_ptr<PageSplitter> {
            auto splitter = real();
            // A failed start of the module is passed on as null, unwrapped.
            if (!splitter) {
                return nullptr;
            }
            return std::make_shared<QuitTellingSplitter>(std::move(splitter), [&gate] { gate.set_value(); });
        };
        auto store = open(firstRun);
        store->add(file(pdf("long.pdf", pages)), chat);
        // Waits for at least five finished pages, then leaves the scope, so the store is destroyed
        // mid-reading.
        ASSERT_TRUE(vbtest::eventually(
            [&] {
                const auto files = store->files();
                const auto& parsed = files[0].contentParsedInfo.pagesParsedInfo;
                return std::count_if(parsed.begin(), parsed.end(), [](const auto& p) { return p.parseFinished; }) >= 5;
            },
            10s, 2ms));
    } // the application quits mid-ingestion
    const auto saved = vbtest::readStoreFile(dataDir());
    ASSERT_TRUE(saved);
    const auto& savedPages = saved->state.files[0].contentParsedInfo.pagesParsedInfo;
    // The saved state lists all 48 pages, some of them unfinished, with the chat unfinished: a
    // real stop in the middle of reading.
    EXPECT_EQ(savedPages.size(), static_cast<std::size_t>(pages));
    EXPECT_TRUE(std::any_of(savedPages.begin(), savedPages.end(), [](const auto& p) { return !p.parseFinished; }));
    EXPECT_FALSE(saved->state.chatArray[0].dataFlushFinished);

    // The resumed run embeds without any delay.
    services.embed = sentenceEmbedding();
    auto store = open(services);
    store->waitForIngestion();
    EXPECT_TRUE(store->chat(chat)->dataFlushFinished);
    EXPECT_EQ(vectors->records(store->chatEngine(chat)).size(), static_cast<std::size_t>(pages));
    const auto stores = vectors->storesByKey();
    // One store per page key, each made exactly once. Finished pages were not redone, and
    // unfinished ones were not stored twice.
    EXPECT_EQ(stores.size(), static_cast<std::size_t>(pages));
    for (const auto& [key, count] : stores) {
        EXPECT_EQ(count, 1) << key;
    }
    // flush writes the finished state to the store file, which is then read back to check it.
    store->flush();
    EXPECT_TRUE(vbtest::readStoreFile(dataDir())->state.chatArray[0].dataFlushFinished);
}

TEST_F(IntakeTest, ResumptionCompletesAShortPageListAndSkipsMissingDocuments)
{
    const QString kept = pdf("kept.pdf", 4);
    const QString gone = pdf("gone.pdf", 2);
    const QUuid keptChat = QUuid::createUuid();
    const QUuid goneChat = QUuid::createUuid();
    {
        auto store = open();
        // Tables for both chats exist before the hand-written state refers to them.
        store->createTable(uuidText(keptChat));
        store->createTable(uuidText(goneChat));
    }
    StoreState state;
    state.showChatsCount = LocalDataHouse::defaultShowItemsCount;
    state.files = { file(kept), file(gone) };
    state.files[0].contentParsedInfo.totalPages = 0; // stopped before the page count was saved
    state.files[1].contentParsedInfo.totalPages = 2;
    state.fileID = 2;
    state.chatArray = { Chat{ keptChat, ChatType::singleFile, { 0 } }, Chat{ goneChat, ChatType::singleFile, { 1 } } };
    state.showchatids = { 0, 1 };
    vbtest::writeStoreFile(dataDir(), state);
    // gone.pdf is deleted after the state is written, so resumption finds its document missing.
    QFile::remove(gone);

    auto store = open();
    store->waitForIngestion();
    EXPECT_TRUE(store->chat(keptChat)->dataFlushFinished);
    // The kept document's page list is filled out to its real four pages.
    EXPECT_EQ(store->files()[0].contentParsedInfo.pagesParsedInfo.size(), 4u);
    EXPECT_EQ(vectors->records(store->chatEngine(keptChat)).size(), 4u);
    // The missing document stays unfinished rather than being marked done.
    EXPECT_FALSE(store->chat(goneChat)->dataFlushFinished);
    EXPECT_FALSE(store->files()[1].contentParsedInfo.parseFinished);
}

TEST_F(IntakeTest, ASavedPageCountThatCannotBeCheckedIsNotTrusted)
{
    // A damaged store file claims two billion pages for a document that the PDF reader cannot open but the
    // text-splitter module can: only the saved pages are resumed, and the store starts and finishes at once.
    const QString path = home.path() + "/claims-many-pages.pdf";
    ASSERT_TRUE(vbtest::FakePdfReader::write(path, { "First page words", "Second page words" }));
    const QUuid chat = QUuid::createUuid();
    {
        auto store = open();
        store->createTable(uuidText(chat));
    }
    StoreState state;
    state.showChatsCount = LocalDataHouse::defaultShowItemsCount;
    state.files = { file(path) };
    state.files[0].contentParsedInfo.totalPages = std::numeric_limits<std::int32_t>::max();
    // Two saved pages, the first finished and the second not; only these two are resumed.
    state.files[0].contentParsedInfo.pagesParsedInfo = { PageParseDetail{ 0, true, 1, 1 }, PageParseDetail{ 1 } };
    state.fileID = 1;
    state.chatArray = { Chat{ chat, ChatType::singleFile, { 0 } } };
    state.showchatids = { 0 };
    vbtest::writeStoreFile(dataDir(), state);

    auto withoutReader = vbtest::fakeServices(dataDir(), vectors);
    // With no PDF reader, the saved page count cannot be checked against the document.
    withoutReader.pdf = nullptr;
    auto store = open(std::move(withoutReader));
    store->waitForIngestion();
    const auto parsed = store->files()[0].contentParsedInfo;
    EXPECT_EQ(parsed.pagesParsedInfo.size(), 2u);
    EXPECT_TRUE(parsed.parseFinished);
    EXPECT_TRUE(store->chat(chat)->dataFlushFinished);
}

TEST(FileRecord, ASizeThatCannotBeReadIsSaidAndTakenAsZero)
{
    vbtest::TempHome home;
    // Writes five bytes, so the readable case expects a size of 5.
    ASSERT_TRUE(vbtest::writeFile(home.path() + "/five.pdf", "%PDF-"));
    struct Case {
        const char* name;
        QString path;
        std::uint64_t size;
        bool said;
    };
    const Case cases[] = {
        { "readable", home.path() + "/five.pdf", 5, false },
        { "missing", home.path() + "/gone.pdf", 0, true },
        { "below a file", home.path() + "/five.pdf/inner.pdf", 0, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        const File file = File::fromLocalPath(c.path);
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(file.fileLen, c.size);
        // For a size that cannot be read, the output must start with "Error: " and name the path;
        // a readable file must produce no such output.
        EXPECT_EQ(said.rfind("Error: ", 0) == 0, c.said) << said;
        EXPECT_EQ(said.find(c.path.toStdString()) != std::string::npos, c.said) << said;
    }
}
