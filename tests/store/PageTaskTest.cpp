// What one page gives: its records and its counts, for each way a page is read (single document, folder or
// selection, resumption at start).

#include "store/LocalDataHouse.h"
#include "store/StoreFakes.h"
#include "store/StoreTestSupport.h"
#include "support/TempHome.h"

#include <QDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace vb::store;
using vbtest::FakeImageTextReader;
using vbtest::FakePdfReader;
using vbtest::RecordingVectorLayer;

namespace {

// Services over the fakes, with `splitter` as the text-splitter module.
StoreServices servicesWithSplitter(const vbtest::TempHome& home, std::shared_ptr<RecordingVectorLayer> vectors,
    std::shared_ptr<vbtest::FakePageSplitter> splitter)
{
    // The fake services are kept except for the module start, which hands back the same shared
    // splitter on each call, so a test can set the splitter's listing behaviour beforehand and
    // read its call count after the store has used it.
    auto services = vbtest::fakeServices(home.dataDir(), std::move(vectors));
    services.startInterpreter = [splitter = std::move(splitter)] {
        return splitter;
    };
    return services;
}

// The three ways a page reaches the store: adding one file, adding a list of files, or start-up
// reading again a page whose saved state was marked unfinished.
enum class Member { single, batch, resume };

// One page's input (page text, image files in the page directory, marker file, failing store) and
// the records and counts expected from it.
struct PageCase {
    const char* name;
    std::string pageText;
    std::map<std::string, std::string> images; // file name -> recognised text ("" for an unreadable file)
    // When true, an empty extract.done file is written beside the images; in the cases, images
    // give records only when it is there.
    bool marker = true;
    // Copied into the recording layer's failAdds before anything is added.
    bool storeFails = false;
    // Expected.
    int textRecords;
    int imageRecords;
    bool finished;
    // In the cases the total is one segment for readable page text, even a blank one, plus one per
    // image whose recognised text has at least 15 characters; e.g. "marker with 20 and 10
    // character images" gives 1 + 1 = 2.
    std::int64_t total;
    std::int64_t parsed;
};

// The lengths straddle the 14 to 15 character boundary that separates a stored image from a
// skipped one in the cases below.
const std::string k20 = "twenty chars of text"; // 20 characters
const std::string k15 = "fifteen chars!!"; // 15
const std::string k14 = "fourteen chars"; // 14
const std::string k10 = "ten chars!"; // 10

const PageCase kCases[] = {
    { "text only", "Alpha beta gamma", {}, false, false, 1, 0, true, 1, 1 },
    { "blank page", "", {}, false, false, 0, 0, true, 1, 0 },
    { "marker with 20 and 10 character images", "Alpha", { { "a.png", k20 }, { "b.png", k10 } }, true, false, 1, 1,
        true, 2, 2 },
    { "images without the marker", "Alpha", { { "a.png", k20 } }, false, false, 1, 0, true, 1, 1 },
    { "unreadable image beside readable ones", "Alpha", { { "a.png", "" }, { "b.png", k20 }, { "c.png", k15 } }, true,
        false, 1, 2, true, 3, 3 },
    { "15 characters stored, 14 skipped", "Alpha", { { "c.png", k15 }, { "d.png", k14 } }, true, false, 1, 1, true, 2,
        2 },
    { "marker-like names are not images", "Alpha", { { "old.extract.done", k20 } }, true, false, 1, 0, true, 1, 1 },
    { "recognition fails", "Alpha", { { "a.png", "FAIL" } }, true, false, 1, 0, true, 1, 1 },
    { "page text unreadable", "<unreadable>", { { "a.png", k20 } }, true, false, 0, 1, true, 1, 1 },
    { "store fails", "Alpha", { { "a.png", k20 } }, true, true, 0, 0, false, 2, 0 },
};

// What runCase gathers: record counts by kind, the "source" field of the last record of each kind,
// and the page and chat as the store reports them afterwards.
struct Outcome {
    int textRecords = 0;
    int imageRecords = 0;
    std::string textSource;
    std::string imageSource;
    PageParseDetail page;
    Chat chat;
};

std::string field(const VectorRecord& record, const std::string& name)
{
    for (const auto& f : record.fields) {
        if (f.name == name) {
            return f.value;
        }
    }
    return "<none>";
}

// Each call builds its own temporary home and recording layer, so no case sees another case's
// files, records or saved state.
Outcome runCase(const PageCase& c, Member member)
{
    vbtest::TempHome home;
    const QString dataDir = home.dataDir();
    auto vectors = std::make_shared<RecordingVectorLayer>();
    const QString pdf = home.path() + "/in/doc.pdf";
    EXPECT_TRUE(FakePdfReader::write(pdf, { c.pageText }));
    const QUuid chatId = QUuid::createUuid();
    // The page directory exists before the page is read, as images extracted from a page do.
    const QString pageDir = dataDir + "/default/" + uuidText(chatId) + "/doc/0";
    // The extra sub folder puts a directory among the page's files in every case; no case counts
    // it as an image.
    QDir().mkpath(pageDir + "/sub");
    // An image text of "FAIL" is written as a file holding that word (the recognition failure
    // case), an empty text as bytes that are no readable image, and any other text through the
    // fake reader so recognition returns it.
    for (const auto& [name, text] : c.images) {
        if (text == "FAIL") {
            vbtest::writeFile(pageDir + "/" + QString::fromStdString(name), "FAIL");
        } else if (text.empty()) {
            vbtest::writeFile(pageDir + "/" + QString::fromStdString(name), "\x89PNG broken");
        } else {
            FakeImageTextReader::write(pageDir + "/" + QString::fromStdString(name), text);
        }
    }
    if (c.marker) {
        vbtest::writeFile(pageDir + "/extract.done", "");
    }

    // Each call opens a new store over the same data directory and the same recording layer, so a
    // reopened store sees what the first one saved and stored.
    auto open = [&] {
        return std::make_unique<LocalDataHouse>(
            LocalDataHouse::defaultShowItemsCount, vbtest::fakeServices(dataDir, vectors));
    };
    auto store = open();
    vectors->failAdds = c.storeFails;
    if (member == Member::single) {
        // One file: the single add is expected to return false and the list add to report 1 file.
        EXPECT_FALSE(store->add(File::fromLocalPath(pdf), chatId));
    } else {
        EXPECT_EQ(store->add(false, QString(), { File::fromLocalPath(pdf) }, chatId), 1);
    }
    store->waitForIngestion();
    // The store is destroyed before its saved file is edited, and a new one opened afterwards, so
    // the page is read again at start-up from the edited state.
    if (member == Member::resume) {
        // The application stopped before the page was finished: the saved page, file and chat are unfinished.
        store.reset();
        auto saved = vbtest::readStoreFile(dataDir);
        EXPECT_TRUE(saved);
        saved->state.files[0].contentParsedInfo.parseFinished = false;
        saved->state.files[0].contentParsedInfo.pagesParsedInfo[0].parseFinished = false;
        saved->state.chatArray[0].dataFlushFinished = false;
        vbtest::writeStoreFile(dataDir, saved->state);
        store = open();
        store->waitForIngestion();
    }

    Outcome out;
    // Every record must carry its key as "_id" and a 2048 character embedding field; text records
    // must carry the page text unchanged.
    for (const auto& [key, record] : vectors->records(store->chatEngine(chatId))) {
        EXPECT_EQ(field(record, "_id"), key);
        EXPECT_EQ(field(record, "embedding").size(), 2048u);
        if (field(record, "text_from") == "image") {
            ++out.imageRecords;
            out.imageSource = field(record, "source");
        } else {
            ++out.textRecords;
            out.textSource = field(record, "source");
            EXPECT_EQ(field(record, "text"), c.pageText);
        }
    }
    // at(0) throws if the store kept no entry for page 0.
    out.page = store->files()[0].contentParsedInfo.pagesParsedInfo.at(0);
    out.chat = *store->chat(chatId);
    return out;
}

} // namespace

// Each test instance runs every page case through one way of reading the page.
class PageTaskTest : public testing::TestWithParam<Member> { };

TEST_P(PageTaskTest, RecordsAndCountsOfOnePage)
{
    const Member member = GetParam();
    // SCOPED_TRACE names the case in any failure, since all cases run inside one test.
    for (const PageCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const Outcome out = runCase(c, member);
        EXPECT_EQ(out.textRecords, c.textRecords);
        EXPECT_EQ(out.imageRecords, c.imageRecords);
        EXPECT_EQ(out.page.pageNo, 0);
        EXPECT_EQ(out.page.parseFinished, c.finished);
        EXPECT_EQ(out.page.totalSegments, c.total);
        EXPECT_EQ(out.page.parsedSegments, c.parsed);
        // A page read again replaces its counts: the chat's counts are its pages' counts.
        EXPECT_EQ(out.chat.totalSegments, c.total);
        EXPECT_EQ(out.chat.processedSegments, c.parsed);
        EXPECT_EQ(out.chat.dataFlushFinished, c.finished);
        // The expected source name depends on the path: text records lose the ".pdf" extension
        // only when resumed, image records keep it only for the single add.
        if (c.textRecords) {
            EXPECT_EQ(out.textSource, member == Member::resume ? "doc" : "doc.pdf");
        }
        if (c.imageRecords) {
            EXPECT_EQ(out.imageSource, member == Member::single ? "doc.pdf" : "doc");
        }
    }
}

// The lambda gives each instance a readable name instead of an index.
INSTANTIATE_TEST_SUITE_P(
    Members, PageTaskTest, testing::Values(Member::single, Member::batch, Member::resume), [](const auto& testCase) {
        switch (testCase.param) {
        case Member::single:
            return "single";
        case Member::batch:
            return "batch";
        default:
            return "resume";
        }
    });

TEST(PageTask, RecognisedLinesAreJoinedBySpaces)
{
    PageCase c{ "lines", "", { { "a.png", "first line||third line" } }, true, false, 0, 1, true, 2, 1 };
    vbtest::TempHome home;
    auto vectors = std::make_shared<RecordingVectorLayer>();
    // The page text is empty, so the one image gives the only record.
    const QString pdf = home.path() + "/doc.pdf";
    FakePdfReader::write(pdf, { "" });
    const QUuid chatId = QUuid::createUuid();
    const QString pageDir = home.dataDir() + "/default/" + uuidText(chatId) + "/doc/0";
    FakeImageTextReader::write(pageDir + "/a.png", "first line||third line");
    vbtest::writeFile(pageDir + "/extract.done", "");
    LocalDataHouse store(LocalDataHouse::defaultShowItemsCount, vbtest::fakeServices(home.dataDir(), vectors));
    store.add(File::fromLocalPath(pdf), chatId);
    store.waitForIngestion();
    const auto records = vectors->records(store.chatEngine(chatId));
    ASSERT_EQ(records.size(), 1u);
    // The two bars written in the image text come back as two spaces in the stored text.
    EXPECT_EQ(field(records.begin()->second, "text"), "first line  third line");
}

// Which pages draw images is listed once per document, beside the pages' text: a page stores its text without
// waiting for that listing, and is finished only once the listing let its pictures be read.
TEST(PageTask, PagesStoreTheirTextWhileTheImageListingRuns)
{
    vbtest::TempHome home;
    auto vectors = std::make_shared<RecordingVectorLayer>();
    // More than twice as many pages as embedding threads, so pages must wait in the queues while
    // the listing is held.
    const int pageCount = 2 * LocalDataHouse::embeddingThreadsNum + 1; // more pages than queues
    std::vector<std::string> pages;
    for (int i = 0; i < pageCount; ++i) {
        pages.push_back("Page " + std::to_string(i) + " of a long text document");
    }
    const QString pdf = home.path() + "/long.pdf";
    ASSERT_TRUE(FakePdfReader::write(pdf, pages));
    // The listing call blocks on this promise until the test sets it, holding the image listing
    // open while page text is stored.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto splitter = std::make_shared<vbtest::FakePageSplitter>();
    splitter->listing = [released] {
        // Released by the test; the limit, longer than the test's own waits, only ends a test that failed first.
        (void)released.wait_for(std::chrono::minutes(3));
    };
    LocalDataHouse store(LocalDataHouse::defaultShowItemsCount, servicesWithSplitter(home, vectors, splitter));
    const QUuid chatId = QUuid::createUuid();
    EXPECT_FALSE(store.add(File::fromLocalPath(pdf), chatId));

    // Every page's text is stored while the listing is held (waits with a generous limit, only to fail rather
    // than hang when pages wait for the listing).
    std::size_t stored = 0;
    // Polls up to 12000 times at 10 ms, about two minutes, which stays under the listing's three
    // minute limit.
    for (int i = 0; i < 12000 && stored < pages.size(); ++i) {
        stored = vectors->records(store.chatEngine(chatId)).size();
        if (stored < pages.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_EQ(stored, pages.size());
    // The page lists are read from copies that outlive the loops.
    const std::vector<File> whileListing = store.files();
    // While the listing is held, every page has an entry but none is finished, and the chat is not
    // finished either.
    EXPECT_EQ(whileListing[0].contentParsedInfo.pagesParsedInfo.size(), pages.size());
    for (const auto& page : whileListing[0].contentParsedInfo.pagesParsedInfo) {
        EXPECT_FALSE(page.parseFinished);
    }
    EXPECT_FALSE(store.chat(chatId)->dataFlushFinished);

    // Releasing the listing lets every page read its pictures; waitForIngestion then returns once
    // all pages are finished.
    release.set_value();
    store.waitForIngestion();
    const std::vector<File> afterListing = store.files();
    EXPECT_EQ(afterListing[0].contentParsedInfo.pagesParsedInfo.size(), pages.size());
    for (const auto& page : afterListing[0].contentParsedInfo.pagesParsedInfo) {
        EXPECT_TRUE(page.parseFinished);
        EXPECT_EQ(page.parsedSegments, 1);
    }
    EXPECT_TRUE(store.chat(chatId)->dataFlushFinished);
    EXPECT_EQ(store.chat(chatId)->processedSegments, pageCount);
    // Each key was stored exactly once, so finishing a page after the listing does not store its
    // text a second time.
    for (const auto& [key, count] : vectors->storesByKey()) {
        EXPECT_EQ(count, 1) << key;
    }
}

// The module is asked for a page's pictures only when the document's listing shows the page drawing some, or when
// the listing is not known; every page is finished either way. Pages resumed at start go the same way, their text
// read through the PDF reader.
TEST(PageTask, OnlyPagesTheListingShowsWithPicturesAskTheModule)
{
    // imagePages is the listing the splitter reports: the pages drawing pictures, or nullopt for a
    // failed listing; moduleCalls is how many times the module is expected to be asked. With three
    // pages, a listing of {1} gives 1 call, an empty listing 0, and a failed listing 3, one per
    // page.
    struct Case {
        const char* name;
        std::optional<std::vector<int>> imagePages;
        int moduleCalls;
    };
    const Case cases[] = {
        { "listing known", std::vector<int>{ 1 }, 1 },
        { "no page draws pictures", std::vector<int>{}, 0 },
        { "listing failed", std::nullopt, 3 },
    };
    for (const bool resumed : { false, true }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (resumed ? ", resumed at start" : ", first reading"));
            vbtest::TempHome home;
            auto vectors = std::make_shared<RecordingVectorLayer>();
            const QString pdf = home.path() + "/three.pdf";
            ASSERT_TRUE(FakePdfReader::write(pdf, { "first page", "second page", "third page" }));
            const QUuid chatId = QUuid::createUuid();
            // For resumption, a first store with its own splitter reads the whole document, then
            // the saved state is rewritten as if no page had finished.
            if (resumed) {
                {
                    // The inner block destroys this store before its saved file is read and
                    // rewritten.
                    LocalDataHouse first(LocalDataHouse::defaultShowItemsCount,
                        servicesWithSplitter(home, vectors, std::make_shared<vbtest::FakePageSplitter>()));
                    first.add(File::fromLocalPath(pdf), chatId);
                    first.waitForIngestion();
                }
                // The application stopped before any page was finished.
                auto saved = vbtest::readStoreFile(home.dataDir());
                ASSERT_TRUE(saved);
                auto& parsed = saved->state.files[0].contentParsedInfo;
                parsed.parseFinished = false;
                for (auto& page : parsed.pagesParsedInfo) {
                    page.parseFinished = false;
                }
                saved->state.chatArray[0].dataFlushFinished = false;
                vbtest::writeStoreFile(home.dataDir(), saved->state);
            }
            // A fresh splitter for the store under test, so its call count holds only this store's
            // calls.
            auto splitter = std::make_shared<vbtest::FakePageSplitter>();
            splitter->imagePages = c.imagePages;
            LocalDataHouse store(LocalDataHouse::defaultShowItemsCount, servicesWithSplitter(home, vectors, splitter));
            // The resumed store is given no add: start-up finds the unfinished document in the
            // saved state and reads it again.
            if (!resumed) {
                EXPECT_FALSE(store.add(File::fromLocalPath(pdf), chatId));
            }
            store.waitForIngestion();
            EXPECT_EQ(splitter->calls.load(), c.moduleCalls);
            const std::vector<File> files = store.files();
            ASSERT_EQ(files[0].contentParsedInfo.pagesParsedInfo.size(), 3u);
            for (const auto& page : files[0].contentParsedInfo.pagesParsedInfo) {
                EXPECT_TRUE(page.parseFinished);
            }
            EXPECT_TRUE(store.chat(chatId)->dataFlushFinished);
            EXPECT_EQ(store.chat(chatId)->processedSegments, 3);
            // Three records, one per page's text, whichever listing case ran.
            EXPECT_EQ(vectors->records(store.chatEngine(chatId)).size(), 3u);
        }
    }
}
