// The real-world PDF corpus added as one folder chat: every file ends finished, none hangs, and every file the PDF
// layer opens gives all its pages.

#include "platform/pdf/PdfDocument.h"
#include "store/LocalDataHouse.h"
#include "store/StoreDefaults.h"
#include "store/StoreFakes.h"
#include "support/TempHome.h"

#include <QDir>

#include <gtest/gtest.h>

#include <map>

using namespace vb::store;

TEST(Corpus, EveryRealWorldPdfAddedAsOneFolderEndsFinished)
{
    vbtest::TempHome home;
    const QString corpus = QString::fromStdString(vbtest::sharedTestData("pdfs"));
    const QStringList names = QDir(corpus).entryList({ QStringLiteral("*.pdf") }, QDir::Files, QDir::Name);
    ASSERT_GT(names.size(), 250) << "the corpus is missing: " << corpus.toStdString();

    // Two files of the corpus hang poppler; they cost this limit once each.
    vb::PdfWorkerPool::Options options;
    options.maxWorkers = 4;
    options.requestTimeout = std::chrono::seconds(5);
    auto pool = std::make_shared<vb::PdfWorkerPool>(options);

    auto vectors = std::make_shared<vbtest::RecordingVectorLayer>();
    auto services = vbtest::fakeServices(home.dataDir(), vectors);
    services.pdf = workerPdfReader(pool);
    LocalDataHouse store(LocalDataHouse::defaultShowItemsCount, services);

    std::vector<File> files;
    for (const QString& name : names) {
        files.push_back(File::fromLocalPath(corpus + "/" + name));
    }
    const QUuid chatId = QUuid::createUuid();
    testing::internal::CaptureStdout(); // one line per file that does not open or has unreadable pages
    EXPECT_EQ(store.add(true, corpus, files, chatId), names.size());
    store.waitForIngestion();
    testing::internal::GetCapturedStdout();

    // What the PDF layer itself says about each file.
    std::map<QString, int> pageCounts;
    for (const QString& name : names) {
        const auto opened = pool->open((corpus + "/" + name).toStdString());
        pageCounts[name] = opened.ok() ? opened.document->pageCount() : 0;
    }

    std::map<std::string, int> recordsBySource;
    for (const auto& [key, record] : vectors->records(store.chatEngine(chatId))) {
        for (const auto& field : record.fields) {
            if (field.name == "source") {
                ++recordsBySource[field.value];
            }
        }
    }
    int opened = 0;
    for (const File& file : store.files()) {
        SCOPED_TRACE(file.name.toStdString());
        EXPECT_TRUE(file.contentParsedInfo.parseFinished);
        EXPECT_EQ(file.contentParsedInfo.totalPages, pageCounts[file.name]);
        EXPECT_EQ(file.contentParsedInfo.pagesParsedInfo.size(), static_cast<std::size_t>(pageCounts[file.name]));
        EXPECT_LE(recordsBySource[file.name.toStdString()], pageCounts[file.name]);
        opened += pageCounts[file.name] > 0 ? 1 : 0;
    }
    EXPECT_GT(opened, 240);
    EXPECT_TRUE(store.chat(chatId)->dataFlushFinished);
    EXPECT_GT(recordsBySource.size(), 200u);
}
