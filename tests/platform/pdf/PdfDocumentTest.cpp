/*
 * Tests the PDF worker pool and the documents it opens: each test writes small PDFs into a
 * temporary home, opens them through a pool with few workers and a short time limit, and checks
 * page text, rendering and the `PdfError` each failure carries. Faults are forced in two ways:
 * through the `VB_PDF_WORKER_FAULT` environment variable, which must be set before the pool starts
 * its workers, or by pointing `workerProgram` at a small shell script. Several tests also check
 * `workerCount()` to see that failed, hung or closed work never leaves extra workers running.
 */
#include "platform/pdf/PdfDocument.h"

#include "support/TempHome.h"
#include "support/TestPdf.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

using vb::PdfError;
using vb::PdfWorkerPool;

namespace {

// Sets VB_PDF_WORKER_FAULT for the workers started while it lives.
class WorkerFault final {
public:
    // The last argument 1 replaces any value already set, and the destructor removes the variable
    // rather than restoring an earlier value, so two of these must not overlap.
    explicit WorkerFault(const char* fault) { ::setenv("VB_PDF_WORKER_FAULT", fault, 1); }
    ~WorkerFault() { ::unsetenv("VB_PDF_WORKER_FAULT"); }
};

// With the defaults, a pool has two workers and a 10 s limit per request; `quickOptions(2, 1500)`
// gives two workers and 1.5 s.
PdfWorkerPool::Options quickOptions(std::size_t workers = 2, int timeoutMs = 10000)
{
    PdfWorkerPool::Options o;
    o.maxWorkers = workers;
    o.requestTimeout = std::chrono::milliseconds(timeoutMs);
    return o;
}

class PdfDocumentTest : public vbtest::TempHomeTest {
protected:
    // The name may hold subfolders, as in "no/such/folder/p.png"; nothing here creates them.
    std::string path(const std::string& name) const { return home.pathStd() + "/" + name; }

    std::string writePdf(const std::string& name, const vbtest::TestPdf& pdf) const
    {
        const std::string p = path(name);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns
        // void.
        EXPECT_TRUE(pdf.write(p));
        return p;
    }

    // A PDF of `pages` pages whose page p reads "<tag> page <p>".
    std::string writeTagged(const std::string& tag, int pages) const
    {
        vbtest::TestPdf pdf;
        for (int p = 0; p < pages; ++p) {
            pdf.textPage({ tag + " page " + std::to_string(p) });
        }
        // The file is named after the tag, so two calls with the same tag in one test write the
        // same file.
        return writePdf(tag + ".pdf", pdf);
    }

    std::string writeScript(const std::string& name, const std::string& body) const
    {
        const std::string p = path(name);
        // The `#!/bin/sh` line and the owner-execute bit below let the pool start the script
        // directly as its worker program.
        EXPECT_TRUE(vbtest::writeFile(QString::fromStdString(p), "#!/bin/sh\n" + body + "\n"));
        QFile::setPermissions(QString::fromStdString(p), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return p;
    }
};

TEST_F(PdfDocumentTest, ReadsPageTextInReadingOrderAndRendersPages)
{
    // Three pages, with a blank middle page; the third holds UTF-8 accented text to check that the
    // bytes come back unchanged.
    const auto file = writePdf("three.pdf",
        vbtest::TestPdf()
            .textPage({ "First line of the page", "Second line (with parens)" })
            .blankPage()
            .textPage({ "Caf\xc3\xa9 r\xc3\xa9sum\xc3\xa9 na\xc3\xafve" }));
    PdfWorkerPool pool(quickOptions());
    auto opened = pool.open(file);
    ASSERT_TRUE(opened.ok()) << opened.message;
    auto& doc = *opened.document;
    EXPECT_EQ(doc.pageCount(), 3);
    EXPECT_EQ(doc.path(), file);

    const auto first = doc.pageText(0);
    ASSERT_TRUE(first.ok()) << first.message;
    // Lines of one page come back in order, joined by a newline, and no form feed separates or
    // ends the page.
    EXPECT_NE(first.text.find("First line of the page\nSecond line (with parens)"), std::string::npos) << first.text;
    EXPECT_EQ(first.text.find('\f'), std::string::npos);

    const auto blank = doc.pageText(1);
    EXPECT_TRUE(blank.ok());
    // A blank page may still give spaces or newlines; `npos` here means there is nothing else.
    EXPECT_EQ(blank.text.find_first_not_of(" \n"), std::string::npos);
    EXPECT_NE(doc.pageText(2).text.find("Caf\xc3\xa9 r\xc3\xa9sum\xc3\xa9 na\xc3\xafve"), std::string::npos);

    // -1 is below the range, 3 is one past the last page and 1000 is far beyond it; each must be
    // refused without being sent on.
    for (int bad : { -1, 3, 1000 }) {
        EXPECT_EQ(doc.pageText(bad).error, PdfError::badPage) << bad;
    }

    const std::string image = path("page0.png");
    const auto rendered = doc.renderPage(0, image, 72);
    ASSERT_TRUE(rendered.ok()) << rendered.message;
    const auto bytes = vbtest::readFile(QString::fromStdString(image));
    ASSERT_TRUE(bytes.has_value());
    // The first four bytes of any PNG file.
    EXPECT_EQ(bytes->substr(0, 4), "\x89PNG");
    // After a successful render, no file matching `*.part-*` may be left in the home folder.
    EXPECT_EQ(QDir(home.path()).entryList({ "*.part-*" }, QDir::Files).size(), 0);
    EXPECT_FALSE(doc.renderPage(0, path("no/such/folder/p.png"), 72).ok());

    doc.close();
    // After `close`, a request fails as closed instead of reopening the file.
    EXPECT_EQ(doc.pageText(0).error, PdfError::closed);
}

TEST_F(PdfDocumentTest, EachKindOfUnusableFileFailsWithItsReason)
{
    const std::string valid = vbtest::TestPdf().textPage({ "A page" }).bytes();
    const std::string noPages = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                                "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
                                "trailer << /Root 1 0 R >>\n%%EOF\n";
    std::string garbage = "%PDF-1.7\n";
    for (int i = 0; i < 4000; ++i) {
        // Bytes run from 0 to 250; for example, i = 1 gives 7919 % 251 = 138.
        garbage.push_back(static_cast<char>((i * 7919) % 251));
    }
    struct Case {
        const char* name;
        std::string bytes;
        PdfError expected;
    };
    const std::vector<Case> cases = {
        { "empty.pdf", "", PdfError::notPdf },
        { "plain.pdf", "Just some words, not a document.\n", PdfError::notPdf },
        { "png-renamed.pdf", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR", PdfError::notPdf },
        { "header-only.pdf", "%PDF-1.4\n", PdfError::damaged },
        { "garbage.pdf", garbage, PdfError::damaged },
        { "no-pages.pdf", noPages, PdfError::damaged },
        { "junk-before-header.pdf", "junk\n" + valid, PdfError::none },
    };
    PdfWorkerPool pool(quickOptions());
    for (const auto& c : cases) {
        const auto p = path(c.name);
        // ASSERT, since the expectation below means nothing if the file was never written.
        ASSERT_TRUE(vbtest::writeFile(QString::fromStdString(p), c.bytes));
        const auto opened = pool.open(p);
        EXPECT_EQ(opened.error, c.expected) << c.name << ": " << opened.message;
        EXPECT_EQ(opened.ok(), c.expected == PdfError::none) << c.name;
    }

    EXPECT_EQ(pool.open(path("missing.pdf")).error, PdfError::unreadable);
    QDir().mkpath(QString::fromStdString(path("folder.pdf")));
    // A missing path and a folder both fail as `unreadable`, before any PDF parsing.
    EXPECT_EQ(pool.open(path("folder.pdf")).error, PdfError::unreadable);
    // Needs a user password ("623").
    EXPECT_EQ(pool.open(vbtest::sharedTestData("pdfs/encrypted-40-bit-R3.pdf")).error, PdfError::encrypted);
    // Encrypted with an empty user password: opens like any other file.
    EXPECT_TRUE(pool.open(vbtest::sharedTestData("pdfs/enc-R2,V1,O=master.pdf")).ok());

    // Failed opens leave their workers free for the next file.
    EXPECT_LE(pool.workerCount(), 2u);
    // After all the failures above, the same pool still opens a good file.
    EXPECT_TRUE(pool.open(writeTagged("after", 1)).ok());
}

TEST_F(PdfDocumentTest, WorkerCrashOnOnePageCostsOnlyThatPage)
{
    const auto file = writeTagged("crashy", 3);
    const auto other = writeTagged("other", 1);
    // Set before the pool exists, so every worker it starts crashes when asked for page 1.
    WorkerFault fault("crash:1");
    PdfWorkerPool pool(quickOptions());
    auto doc = pool.open(file).document;
    ASSERT_TRUE(doc);

    // Captures the pool's printed diagnostic, which must name the file.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(doc->pageText(0).ok());
    const auto crashed = doc->pageText(1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(crashed.error, PdfError::crashed);
    EXPECT_NE(crashed.message.find("signal"), std::string::npos) << crashed.message;
    EXPECT_NE(printed.find("PDF worker failed on " + file), std::string::npos) << printed;

    // The worker is restarted and the file reopened behind the caller's back.
    const auto after = doc->pageText(2);
    ASSERT_TRUE(after.ok()) << after.message;
    EXPECT_NE(after.text.find("crashy page 2"), std::string::npos);

    // A file that keeps killing its worker is given up after a few tries.
    EXPECT_EQ(doc->pageText(1).error, PdfError::crashed);
    EXPECT_EQ(doc->pageText(1).error, PdfError::crashed);
    const auto givenUp = doc->pageText(0);
    // Once given up, the document refuses even page 0, which read fine before.
    EXPECT_EQ(givenUp.error, PdfError::crashed);
    EXPECT_NE(givenUp.message.find("given up"), std::string::npos);

    // Giving up one document does not block the pool from serving another file.
    EXPECT_TRUE(pool.open(other).document->pageText(0).ok());
}

TEST_F(PdfDocumentTest, HangingPageCostsTheTimeLimitOnceThenTheDocumentIsGivenUp)
{
    const auto file = writeTagged("hangs", 3);
    const auto other = writeTagged("other", 2);
    // Every worker hangs on page 0, so only the time limit ends the request.
    WorkerFault fault("hang:0");
    // Long enough for a worker to start and open a file on a busy machine.
    PdfWorkerPool pool(quickOptions(2, 1500));
    auto doc = pool.open(file).document;
    ASSERT_TRUE(doc);

    // This call waits the full 1.5 s before it returns.
    const auto hung = doc->pageText(0);
    EXPECT_EQ(hung.error, PdfError::timedOut);
    EXPECT_EQ(pool.workerCount(), 0u); // the hung worker was ended, not left running
    const auto next = doc->pageText(1);
    // Fails at once with "given up", without waiting for another time limit.
    EXPECT_EQ(next.error, PdfError::timedOut);
    EXPECT_NE(next.message.find("given up"), std::string::npos);
    EXPECT_EQ(pool.workerCount(), 0u); // given up without trying again

    auto fine = pool.open(other);
    ASSERT_TRUE(fine.ok());
    EXPECT_NE(fine.document->pageText(1).text.find("other page 1"), std::string::npos);
}

TEST_F(PdfDocumentTest, BrokenWorkerProgramsAreReportedAndNeverFatal)
{
    const auto file = writeTagged("fine", 1);
    struct Case {
        const char* name;
        std::string script; // empty: the program does not exist
        PdfError expected;
        const char* messagePart;
        // 5 s by default; "silent" lowers it to 300 ms, because it can only end by timing out.
        int timeoutMs = 5000;
    };
    const std::vector<Case> cases = {
        { "exits", "exit 3", PdfError::crashed, "exited with status 3" },
        { "silent", "exec sleep 30", PdfError::timedOut, "no answer", 300 },
        { "garbage", "printf '\\377\\377\\377\\377x'; exec sleep 30", PdfError::crashed, "malformed" },
        { "short", "printf '\\005\\000\\000\\000'", PdfError::crashed, "exited" },
        { "missing", "", PdfError::workerUnavailable, "cannot start" },
    };
    for (const auto& c : cases) {
        auto options = quickOptions(1, c.timeoutMs);
        // An empty script stands for a path where no file exists.
        options.workerProgram = c.script.empty() ? path("no-such-worker") : writeScript(c.name, c.script);
        PdfWorkerPool pool(options);
        testing::internal::CaptureStdout();
        const auto opened = pool.open(file);
        // Captures and drops the pool's diagnostics so they stay out of the test log.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(opened.error, c.expected) << c.name << ": " << opened.message;
        EXPECT_NE(opened.message.find(c.messagePart), std::string::npos) << c.name << ": " << opened.message;
        // Whatever the failure, no worker process is left behind.
        EXPECT_EQ(pool.workerCount(), 0u) << c.name;
    }
}

TEST_F(PdfDocumentTest, ManyDocumentsOnManyThreadsShareABoundedSetOfWorkers)
{
    constexpr int documents = 6;
    constexpr int pages = 4;
    PdfWorkerPool pool(quickOptions(2));
    std::vector<std::shared_ptr<vb::PdfDocument>> open;
    for (int d = 0; d < documents; ++d) {
        auto r = pool.open(writeTagged("doc" + std::to_string(d), pages));
        ASSERT_TRUE(r.ok()) << r.message;
        open.push_back(r.document);
    }

    // Eight threads interleave requests over six open documents with two workers: documents take workers over
    // from each other and reopen their files as needed, and every answer belongs to the page asked for.
    std::atomic<int> wrong{ 0 };
    std::atomic<size_t> mostWorkers{ 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // 8 threads × 24 requests = 192 page reads over two workers.
            for (int i = 0; i < 24; ++i) {
                const int d = (t + i) % documents;
                // For example, t = 2 and i = 5 give d = 7 % 6 = 1 and p = 11 % 4 = 3, so the
                // answer must contain "doc1 page 3".
                const int p = (t * 3 + i) % pages;
                const auto text = open[d]->pageText(p);
                const std::string want = "doc" + std::to_string(d) + " page " + std::to_string(p);
                if (!text.ok() || text.text.find(want) == std::string::npos) {
                    ++wrong;
                }
                size_t n = pool.workerCount();
                size_t seen = mostWorkers.load();
                // Records the highest worker count seen. On failure, `compare_exchange_weak`
                // reloads `seen`, and the loop stops once `n` is no longer larger.
                while (n > seen && !mostWorkers.compare_exchange_weak(seen, n)) { }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(mostWorkers.load(), 2u);
    // At least one worker was seen running, so the bound above is not met trivially by a pool that
    // never started any.
    EXPECT_GE(mostWorkers.load(), 1u);

    // Closing while other documents stay open frees a worker for reuse instead of starting a new one.
    open[0]->close();
    // Needs one of the two workers; the closed document must have given its worker up.
    EXPECT_TRUE(pool.open(writeTagged("late", 1)).ok());
    EXPECT_LE(pool.workerCount(), 2u);
}

TEST_F(PdfDocumentTest, DocumentsOutliveTheirPoolAndTheThreadThatOpenedThem)
{
    const auto file = writeTagged("kept", 2);
    std::shared_ptr<vb::PdfDocument> doc;
    {
        // The pool lives only in this block, so it is destroyed before the page is read.
        PdfWorkerPool pool(quickOptions());
        // The worker is started on a thread that ends before the document is read.
        std::thread([&] { doc = pool.open(file).document; }).join();
        ASSERT_TRUE(doc);
    }
    // Read after both the pool and the opening thread are gone.
    const auto text = doc->pageText(1);
    EXPECT_TRUE(text.ok()) << text.message;
    EXPECT_NE(text.text.find("kept page 1"), std::string::npos);
}

} // namespace

// Inputs on which the fuzzer found poppler looping for minutes or asking for gigabytes: through the worker each
// costs at most the time limit per request, ends as a result (read or failed), and the pool goes on serving.
TEST_F(PdfDocumentTest, FilesThatMakePopplerLoopOrBalloonEndWithinTheLimit)
{
    // Each request gets at most 5 s, so each of these files costs a bounded time.
    PdfWorkerPool pool(quickOptions(2, 5000));
    for (const char* name : { "fuzz-timeout.pdf", "fuzz-oom.pdf" }) {
        SCOPED_TRACE(name);
        // `VB_PDF_TEST_DATA` comes from the build, not from the shared corpus.
        const std::string file = std::string(VB_PDF_TEST_DATA) + "/" + name;
        auto opened = pool.open(file);
        // A failed open is acceptable here; the test only requires that `open` returns.
        if (!opened.ok()) {
            EXPECT_NE(opened.error, PdfError::none);
            continue;
        }
        // Reads at most four pages, whatever page count the file claims.
        for (int page = 0; page < std::min(opened.document->pageCount(), 4); ++page) {
            (void)opened.document->pageText(page);
        }
        (void)opened.document->renderPage(0, path("page.png"), 24);
    }
    // The pool must still answer normally after those files.
    auto fine = pool.open(writeTagged("after", 1));
    ASSERT_TRUE(fine.ok());
    EXPECT_NE(fine.document->pageText(0).text.find("after page 0"), std::string::npos);
}
