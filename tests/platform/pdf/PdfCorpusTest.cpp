// Every file of the shared real-world PDF corpus is opened and read, page by page, through the worker pool: none
// may crash or hang the test process, and each must open or fail as its index row says.
#include "platform/pdf/PdfDocument.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using vb::PdfError;

namespace {

struct Row {
    std::string file;
    std::string category;
    std::string expectedOpen; // "yes", "no" or "unknown"
    std::string features;
};

std::vector<Row> readIndex()
{
    std::vector<Row> rows;
    std::ifstream in(vbtest::sharedTestData("pdfs/index.tsv"));
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::istringstream s(line);
        for (std::string col; std::getline(s, col, '\t');) {
            cols.push_back(col);
        }
        if (cols.size() >= 6) {
            rows.push_back({ cols[0], cols[2], cols[3], cols[5] });
        }
    }
    return rows;
}

// Where poppler 22.12 parts ways with the parsers the index was taken from. Each entry is what poppler does, kept
// exact so that a change in either direction shows.
const std::map<std::string, PdfError>& popplerDisagrees()
{
    static const std::map<std::string, PdfError> known = {
        // The index expects these to open; poppler cannot repair them, or finds no page in their page tree.
        { "bad-encryption-length.pdf", PdfError::encrypted },
        { "bad40.pdf", PdfError::damaged },
        { "bad7.pdf", PdfError::damaged },
        { "bug1980958.pdf", PdfError::damaged },
        { "issue-1503.pdf", PdfError::notPdf },
        { "issue15590.pdf", PdfError::damaged },
        { "issue18986.pdf", PdfError::damaged },
        { "issue9105_other.pdf", PdfError::damaged },
        { "issue9418.pdf", PdfError::damaged },
        { "many-nulls.pdf", PdfError::damaged },
        { "poppler-67295-0.pdf", PdfError::damaged },
        { "poppler-85140-0.pdf", PdfError::damaged },
        { "poppler-91414-0-53.pdf", PdfError::damaged },
        { "poppler-91414-0-54.pdf", PdfError::damaged },
        // The index expects these to fail; poppler opens them (a page-tree loop it cuts, a password it does not
        // need for reading).
        { "deep-pages.pdf", PdfError::none },
        { "pages-loop.pdf", PdfError::none },
        { "pr6531_2.pdf", PdfError::none },
    };
    return known;
}

struct Outcome {
    PdfError open = PdfError::none;
    std::string message;
    int pages = 0;
    int pagesRead = 0;
    std::set<PdfError> pageErrors;
    std::string pageMessages;
};

TEST(PdfCorpusTest, EveryFileOpensOrFailsAsExpectedWithoutCrashOrHang)
{
    const auto rows = readIndex();
    ASSERT_GT(rows.size(), 250u) << "the corpus index is missing: " << vbtest::sharedTestData("pdfs/index.tsv");

    // Files known to hang poppler end at this limit; every other file of the corpus reads in well under a second.
    vb::PdfWorkerPool::Options options;
    options.maxWorkers = 4;
    options.requestTimeout = std::chrono::seconds(5);
    vb::PdfWorkerPool pool(options);

    std::vector<Outcome> outcomes(rows.size());
    std::atomic<size_t> next{ 0 };
    std::vector<std::thread> threads;
    testing::internal::CaptureStdout(); // the pool's diagnostics about the hanging files
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (size_t i; (i = next++) < rows.size();) {
                auto& out = outcomes[i];
                auto opened = pool.open(vbtest::sharedTestData("pdfs/" + rows[i].file));
                out.open = opened.error;
                out.message = opened.message;
                if (!opened.ok()) {
                    continue;
                }
                out.pages = opened.document->pageCount();
                for (int p = 0; p < out.pages; ++p) {
                    const auto text = opened.document->pageText(p);
                    if (text.ok()) {
                        ++out.pagesRead;
                    } else {
                        out.pageErrors.insert(text.error);
                        out.pageMessages += " page " + std::to_string(p) + ": " + text.message;
                    }
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const std::string printed = testing::internal::GetCapturedStdout();

    int opened = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const auto& out = outcomes[i];
        const auto known = popplerDisagrees().find(row.file);
        PdfError expected = row.expectedOpen == "yes" ? PdfError::none : PdfError::damaged;
        if (known != popplerDisagrees().end()) {
            expected = known->second;
        }
        const bool hangsPoppler = row.features.find("poppler-timeout") != std::string::npos;
        SCOPED_TRACE(row.file + " (" + row.category + ", expected_open " + row.expectedOpen
            + "): " + vb::pdfErrorName(out.open) + " " + out.message);

        if (expected == PdfError::none) {
            EXPECT_EQ(out.open, PdfError::none);
        } else if (known != popplerDisagrees().end() || row.category == "encrypted") {
            EXPECT_EQ(out.open, known != popplerDisagrees().end() ? expected : PdfError::encrypted);
        } else {
            // Damaged files may fail as damaged or as not a PDF, never by a crash or time-out.
            EXPECT_TRUE(out.open == PdfError::damaged || out.open == PdfError::notPdf);
        }
        if (out.open == PdfError::none) {
            ++opened;
            EXPECT_GT(out.pages, 0);
            // A page may be unreadable (a broken page object), and the two files that hang poppler time out on
            // their first page; nothing else may stop a page.
            for (const PdfError e : out.pageErrors) {
                EXPECT_TRUE(e == PdfError::damaged || (hangsPoppler && e == PdfError::timedOut))
                    << vb::pdfErrorName(e) << out.pageMessages;
            }
        }
        if (row.category == "text" && out.open == PdfError::none) {
            EXPECT_GT(out.pagesRead, 0);
        }
    }
    EXPECT_GT(opened, 240);
    EXPECT_EQ(printed.find("crashed"), std::string::npos) << printed;
}

} // namespace
