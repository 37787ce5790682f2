#include "platform/python/TextSplitter.h"

#include "platform/ocr/OcrEngine.h"
#include "platform/pdf/PdfDocument.h"
#include "support/TempHome.h"
#include "support/TestPdf.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <thread>

using vb::PythonInterpreter;
using vb::TextSplitter;

namespace {

class TextSplitterTest : public vbtest::TempHomeTest {
protected:
    void SetUp() override
    {
        const auto paths = PythonInterpreter::locateResources();
        ASSERT_TRUE(paths && PythonInterpreter::start(*paths));
        auto module = TextSplitter::import();
        ASSERT_TRUE(module);
        splitter.emplace(std::move(*module));
    }

    std::string path(const std::string& name) const { return home.pathStd() + "/" + name; }

    QStringList entries(const std::string& dir) const
    {
        return QDir(QString::fromStdString(dir))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    std::optional<TextSplitter> splitter;
};

TEST_F(TextSplitterTest, PageContentIsTheWholePageTextAndThePageImagesLandInThePageFolder)
{
    const std::string pdf = path("Report 2024.pdf");
    ASSERT_TRUE(vbtest::TestPdf()
                    .textPage({ "Quarterly report of the lighthouse keepers.", "Second line of the first page." })
                    .imagePage({ "SCANNED LIGHTHOUSE LOG" })
                    .blankPage()
                    .write(pdf));
    const auto handler = splitter->createPdfDocumentHandler(pdf);
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->attribute("page_count")->toInteger(), 3);
    const std::string files = path("chat/Report%202024");
    QDir().mkpath(QString::fromStdString(files));

    // A text page: one passage, the same text the PDF reader gives for a first reading; no pictures.
    const auto first = splitter->getPageContent(handler, 0, files + "/0", "Report 2024");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(
        first[0].find("Quarterly report of the lighthouse keepers.\nSecond line of the first page."), std::string::npos)
        << first[0];
    vb::PdfWorkerPool pool;
    const auto opened = pool.open(pdf);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(first[0], opened.document->pageText(0).text);
    EXPECT_EQ(entries(files + "/0"), QStringList{ "extract.done" });

    // A scanned page: its picture is extracted as a whole PNG before the marker, and it reads back.
    const auto scanned = splitter->getPageContent(handler, 1, files + "/1", "Report 2024");
    ASSERT_EQ(scanned.size(), 1u);
    EXPECT_EQ(scanned[0].find_first_not_of(" \n"), std::string::npos);
    EXPECT_EQ(entries(files + "/1"), (QStringList{ "Report 2024-1-000.png", "extract.done" }));
    const auto ocr = vb::recognizeTextLines(files + "/1/Report 2024-1-000.png");
    ASSERT_TRUE(ocr.ok()) << ocr.message;
    EXPECT_EQ(ocr.bestText(), "SCANNED LIGHTHOUSE LOG");

    // Reading a page again extracts nothing twice.
    EXPECT_EQ(splitter->getPageContent(handler, 1, files + "/1", "Report 2024"), scanned);
    EXPECT_EQ(entries(files + "/1").size(), 2);

    // A blank page is one empty passage; a page beyond the end is none, and makes no folder.
    EXPECT_EQ(splitter->getPageContent(handler, 2, files + "/2", "Report 2024"), std::vector<std::string>{ "" });
    EXPECT_TRUE(splitter->getPageContent(handler, 3, files + "/3", "Report 2024").empty());
    EXPECT_TRUE(splitter->getPageContent(handler, -1, files + "/-1", "Report 2024").empty());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(files + "/3")));
}

TEST_F(TextSplitterTest, PageImagesAloneForAReadingThatTakesItsTextElsewhere)
{
    const std::string pdf = path("scan.pdf");
    ASSERT_TRUE(vbtest::TestPdf()
                    .textPage({ "A page of text only." })
                    .imagePage({ "SCANNED HARBOUR LEDGER" })
                    .textPage({ "Another page of text." })
                    .write(pdf));
    const auto handler = splitter->createPdfDocumentHandler(pdf);
    ASSERT_TRUE(handler);
    // The listing names the one page that draws a picture, so the store asks for that page's pictures alone.
    EXPECT_EQ(splitter->listImagePages(*handler), std::optional<std::vector<int>>(std::vector<int>{ 1 }));
    const std::string files = path("chat/scan");
    QDir().mkpath(QString::fromStdString(files));
    for (int page = 0; page < 3; ++page) {
        EXPECT_TRUE(splitter->extractPageImages(handler, page, files + "/" + std::to_string(page), "scan")) << page;
    }
    // Pages that draw no image get their marker alone; the scanned page gets its picture first.
    EXPECT_EQ(entries(files + "/0"), QStringList{ "extract.done" });
    EXPECT_EQ(entries(files + "/1"), (QStringList{ "extract.done", "scan-1-000.png" }));
    EXPECT_EQ(entries(files + "/2"), QStringList{ "extract.done" });
    // Nothing is extracted twice; pages beyond the end and a missing handler give nothing and make no folder.
    EXPECT_TRUE(splitter->extractPageImages(handler, 1, files + "/1", "scan"));
    EXPECT_EQ(entries(files + "/1").size(), 2);
    EXPECT_FALSE(splitter->extractPageImages(handler, 3, files + "/3", "scan"));
    EXPECT_FALSE(splitter->extractPageImages(std::nullopt, 0, files + "/x", "scan"));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(files + "/3")));
}

TEST_F(TextSplitterTest, PagesOfOneFileAreReadFromSeveralThreadsAtOnce)
{
    const std::string pdf = path("numbered.pdf");
    ASSERT_TRUE(vbtest::writeNumberedTextPdf(pdf, 8));
    const auto handler = splitter->createPdfDocumentHandler(pdf);
    ASSERT_TRUE(handler);
    std::vector<std::vector<std::string>> pages(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int p = t; p < 8; p += 4) {
                pages[p] = splitter->getPageContent(handler, p, path("pages-" + std::to_string(p)), "numbered");
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (int p = 0; p < 8; ++p) {
        ASSERT_EQ(pages[p].size(), 1u) << p;
        EXPECT_NE(pages[p][0].find("Keyword" + std::to_string(p + 1) + " appears only on page"), std::string::npos)
            << pages[p][0];
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path("pages-" + std::to_string(p)) + "/extract.done")));
    }
}

TEST_F(TextSplitterTest, OddStemsAndHalfFinishedFoldersStayInsideThePageFolder)
{
    const std::string pdf = path("scan.pdf");
    ASSERT_TRUE(vbtest::TestPdf().imagePage({ "ODD STEM" }).write(pdf));
    const auto handler = splitter->createPdfDocumentHandler(pdf);
    ASSERT_TRUE(handler);
    const std::string pageDir = path("pages/0");
    QDir().mkpath(QString::fromStdString(pageDir));
    // Leftovers of a reading that stopped before its marker: a stale picture and a work folder.
    ASSERT_TRUE(vbtest::writeFile(QString::fromStdString(pageDir + "/page.._x-0-007.png"), "stale"));
    QDir().mkpath(QString::fromStdString(pageDir + "/.extract-old"));

    (void)splitter->getPageContent(handler, 0, pageDir, "../x");
    EXPECT_EQ(entries(pageDir), (QStringList{ "extract.done", "page.._x-0-000.png" }));
    EXPECT_EQ(entries(path("pages")), QStringList{ "0" });
}

TEST_F(TextSplitterTest, FilesThatCannotBeReadGiveNoPassagesAndNoCrash)
{
    // A file that is gone: the call fails with its Python error printed, and the page gets no handler.
    testing::internal::CaptureStdout();
    const auto missing = splitter->createPdfDocumentHandler(path("gone.pdf"));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(missing.has_value());
    EXPECT_NE(printed.find("FileNotFoundError"), std::string::npos) << printed;
    EXPECT_TRUE(splitter->getPageContent(std::nullopt, 0, path("p0"), "gone").empty());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path("p0"))));

    // A file that is not a PDF: pdfinfo refuses it, so no page exists.
    ASSERT_TRUE(vbtest::writeFile(QString::fromStdString(path("fake.pdf")), "not a pdf"));
    const auto fake = splitter->createPdfDocumentHandler(path("fake.pdf"));
    ASSERT_TRUE(fake);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(splitter->getPageContent(fake, 0, path("f0"), "fake").empty());
    testing::internal::GetCapturedStdout();
}

TEST_F(TextSplitterTest, AFileThatHangsThePdfProgramsCostsTheTimeLimitOnce)
{
    // Text extraction of this real file never finishes in poppler.
    const std::string pdf = vbtest::sharedTestData("pdfs/bomb_giant.pdf");
    ASSERT_TRUE(splitter->module().callMethod("__setattr__", { "TEXT_TIME_LIMIT", 1 }));
    const auto handler = splitter->createPdfDocumentHandler(pdf);
    ASSERT_TRUE(handler);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(splitter->getPageContent(handler, 0, path("b0"), "bomb").empty());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("pdftotext took longer than 1 s"), std::string::npos) << printed;
    EXPECT_EQ(handler->attribute("given_up")->toInteger(), 1);
    // Given up: the next request returns at once, with no program run and nothing written.
    EXPECT_TRUE(splitter->getPageContent(handler, 0, path("b1"), "bomb").empty());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path("b1"))));
}

} // namespace
