// Real PDFs through every real service: pages become records that a search finds, also after a restart, and the
// pictures of a page are read by text recognition, at the first reading as at a resumed one.

#include "platform/vectordb/VectorDb.h"
#include "store/LocalDataHouse.h"
#include "store/StoreDefaults.h"
#include "store/StoreTestSupport.h"
#include "support/TempHome.h"
#include "support/TestPdf.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vb::store;

namespace {

// Four pages on distinct subjects, so a question about one topic has a single clear best page;
// each inner vector holds the lines of one page.
const std::vector<std::vector<std::string>> kTopics = {
    { "Volcanoes erupt when magma rises through the crust.", "Lava flows cool into basalt rock." },
    { "To bake a chocolate cake, whisk eggs, sugar and cocoa.", "Bake the batter in a hot oven for forty minutes." },
    { "Tides are driven by the gravity of the moon.", "High tide and low tide alternate twice a day." },
    { "Honey bees pollinate flowers while collecting nectar.", "A colony has one queen and many workers." },
};

// Writes the PDF inside the temporary home. A failed write is recorded as a test failure, but the
// path is still returned.
QString writePdf(const vbtest::TempHome& home, const QString& name, const vbtest::TestPdf& pdf)
{
    const QString path = home.path() + "/" + name;
    EXPECT_TRUE(pdf.write(path.toStdString()));
    return path;
}

std::unique_ptr<LocalDataHouse> openStore()
{
    // Each call builds a fresh store on the real default services, so a second call sees only what
    // the first one left on disk.
    return std::make_unique<LocalDataHouse>(LocalDataHouse::defaultShowItemsCount, defaultStoreServices());
}

} // namespace

TEST(EndToEnd, PagesOfARealPdfAreFoundBySearchAfterARestart)
{
    vbtest::TempHome home;
    vbtest::TestPdf pdf;
    for (const auto& topic : kTopics) {
        pdf.textPage(topic);
    }
    const QString path = writePdf(home, "topics guide.pdf", pdf);
    const QUuid chat = QUuid::createUuid();
    {
        auto store = openStore();
        // add returns false for a document the store did not hold yet.
        EXPECT_FALSE(store->add(File::fromLocalPath(path), chat));
        store->waitForIngestion();
        EXPECT_TRUE(store->chat(chat)->dataFlushFinished);
    }
    auto store = openStore(); // the table is reopened from the disk
    const auto hits = vbtest::search(store->chatEngine(chat), "how long should a chocolate cake bake", "text:source");
    ASSERT_FALSE(hits.empty());
    EXPECT_NE(hits.front().values.at("text").find("chocolate cake"), std::string::npos);
    EXPECT_EQ(hits.front().values.at("source"), "topics guide.pdf");
    // Every page is one record, so a search with room for more returns all four pages, best first.
    EXPECT_EQ(hits.size(), kTopics.size());
    EXPECT_EQ(store->loadChatDesc(), "topics guide.pdf");
}

TEST(EndToEnd, PicturesOfTextAreReadAtTheFirstReading)
{
    vbtest::TempHome home;
    vbtest::TestPdf pdf;
    // Page 0 carries text and page 1 only a picture of the two lines, so a hit from the image can
    // only come from text recognition.
    pdf.textPage(kTopics[3]).imagePage({ "GRAPHENE CONDUCTS HEAT", "BETTER THAN COPPER" });
    const QString path = writePdf(home, "scan.pdf", pdf);
    const QUuid chat = QUuid::createUuid();
    const std::string question = "graphene conducts heat better than copper";
    std::int64_t records = 0;
    {
        auto store = openStore();
        EXPECT_FALSE(store->add(File::fromLocalPath(path), chat));
        store->waitForIngestion();
        EXPECT_TRUE(store->chat(chat)->dataFlushFinished);
        const auto hits = vbtest::search(store->chatEngine(chat), question, "text:text_from:source", 1);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].values.at("text_from"), "image");
        EXPECT_EQ(hits[0].values.at("source"), "scan.pdf");
        EXPECT_NE(hits[0].values.at("text").find("GRAPHENE"), std::string::npos);
        records = tig_gamma::RecordCount(store->chatEngine(chat));
        EXPECT_EQ(records, 2); // the text page and the picture (the picture page has no text of its own)
        // The store is shut down before its table is closed.
        store->shutdown();
        tig_gamma::Close(store->chatEngine(chat)); // the next store reads the table from the disk
    }
    // Nothing is read again at the next start, so nothing is stored twice.
    auto store = openStore();
    store->waitForIngestion();
    EXPECT_TRUE(store->chat(chat)->dataFlushFinished);
    // The record count is the same after the restart, so no finished page was embedded again.
    EXPECT_EQ(tig_gamma::RecordCount(store->chatEngine(chat)), records);
    const auto hits = vbtest::search(store->chatEngine(chat), question, "text:text_from", 10);
    // Exactly one image record among up to ten hits shows that the picture was stored only once.
    EXPECT_EQ(std::count_if(hits.begin(), hits.end(),
                  [](const vbtest::Hit& hit) { return hit.values.at("text_from") == "image"; }),
        1);
}

TEST(EndToEnd, AResumedPageHasItsPicturesRead)
{
    vbtest::TempHome home;
    vbtest::TestPdf pdf;
    pdf.textPage(kTopics[0]).imagePage({ "GRAPHENE CONDUCTS HEAT", "BETTER THAN COPPER" });
    const QString path = writePdf(home, "scan.pdf", pdf);
    const QUuid chat = QUuid::createUuid();
    {
        auto store = openStore();
        store->add(File::fromLocalPath(path), chat);
        store->waitForIngestion();
    }
    // Stop as if the picture page had not been finished.
    auto saved = vbtest::readStoreFile(home.dataDir());
    ASSERT_TRUE(saved);
    saved->state.files[0].contentParsedInfo.parseFinished = false;
    // Index 1 is the picture page; the text page stays finished and is not read again.
    saved->state.files[0].contentParsedInfo.pagesParsedInfo[1].parseFinished = false;
    saved->state.chatArray[0].dataFlushFinished = false;
    vbtest::writeStoreFile(home.dataDir(), saved->state);

    auto store = openStore();
    store->waitForIngestion();
    EXPECT_TRUE(store->chat(chat)->dataFlushFinished);
    const auto hits = vbtest::search(
        store->chatEngine(chat), "graphene conducts heat better than copper", "text:text_from:source", 1);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].values.at("text_from"), "image");
    // A resumed page's record carries the source "scan", without the extension that the first
    // reading gives.
    EXPECT_EQ(hits[0].values.at("source"), "scan");
    EXPECT_NE(hits[0].values.at("text").find("GRAPHENE"), std::string::npos);
}
