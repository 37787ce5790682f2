#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace vb {

namespace pdfdetail {
struct PoolState;
}

// Why a PDF, or one of its pages, could not be read.
enum class PdfError {
    none,
    unreadable, // the file cannot be opened for reading (missing, no permission, a folder)
    notPdf, // not a PDF at all
    encrypted, // needs a password
    damaged, // poppler cannot parse it, or it has no pages, or the page cannot be read
    timedOut, // the worker did not answer within the time limit and was ended
    crashed, // the worker died while working on this file
    badPage, // page index out of range
    workerUnavailable, // the worker program cannot be started
    closed, // the document was closed
};

[[nodiscard]] const char* pdfErrorName(PdfError error);

// The text of one page, or why it could not be read.
struct PdfPageText {
    std::string text; // UTF-8, in reading order; empty on failure
    PdfError error = PdfError::none;
    std::string message;
    [[nodiscard]] bool ok() const { return error == PdfError::none; }
};

struct PdfResult {
    PdfError error = PdfError::none;
    std::string message;
    [[nodiscard]] bool ok() const { return error == PdfError::none; }
};

// An open PDF, parsed in a worker process of its own. Made by PdfWorkerPool::open.
//
// Thread contract: every member may be called from any thread, and several threads may call pageText and
// renderPage on one document at once; the requests of one document run one after the other on its worker, those
// of different documents in parallel. Each request blocks its caller until the answer, the time limit, or the
// worker's death. After a time-out, or after the worker died on this document three times, the document is given
// up: every later request fails at once with that error, so a file that hangs costs the time limit once.
class PdfDocument final {
public:
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    [[nodiscard]] const std::string& path() const { return m_path; }
    [[nodiscard]] int pageCount() const { return m_pageCount; }

    // The text of page `index` (zero-based) in reading order, without the trailing page break.
    [[nodiscard]] PdfPageText pageText(int index);

    // Renders page `index` on a white background into an image file (PNG, or JPEG/PNM by the path's extension),
    // written whole. Very large pages are rendered at a lower resolution than asked.
    PdfResult renderPage(int index, const std::string& imagePath, int dpi = 150);

    // Frees the worker for other documents; later requests fail with `closed`. Waits for a request in flight on
    // another thread. Also done by the destructor.
    void close();

private:
    friend struct pdfdetail::PoolState;
    PdfDocument(std::shared_ptr<pdfdetail::PoolState> pool, std::uint64_t id, std::string path, int pageCount);

    const std::shared_ptr<pdfdetail::PoolState> m_pool;
    const std::uint64_t m_id;
    const std::string m_path;
    const int m_pageCount;

    std::mutex m_requestMutex; // held for the whole of one request: one request at a time per document
    PdfError m_givenUp = PdfError::none; // guarded by m_requestMutex
    std::string m_givenUpMessage; // guarded by m_requestMutex
    int m_crashes = 0; // guarded by m_requestMutex
};

struct PdfOpenResult {
    std::shared_ptr<PdfDocument> document; // set when the file opened
    PdfError error = PdfError::none;
    std::string message;
    [[nodiscard]] bool ok() const { return document != nullptr; }
};

// Runs the PDF worker processes: at most `maxWorkers` processes live at once, each serving one open document at a
// time, reused for the next document once it is closed. When every worker is taken, a document that needs one takes
// over the worker of the document that has been idle longest (that document reopens on its next request), or waits
// while every worker is in the middle of a request; so any number of documents may be open, and callers holding
// documents never deadlock each other.
//
// Thread contract: every member may be called from any thread at once. Documents keep the pool's internals alive,
// so they may outlive the pool object; destroying the pool ends the idle workers.
class PdfWorkerPool final {
public:
    struct Options {
        std::size_t maxWorkers = 8;
        // The time limit of one request (open, page text, render); the worker is ended when it runs out.
        std::chrono::milliseconds requestTimeout{ 20000 };
        // The worker program; empty finds "vellumbright-pdf-worker" beside the executable (or in the build tree).
        std::string workerProgram;
    };

    PdfWorkerPool();
    explicit PdfWorkerPool(Options options);
    ~PdfWorkerPool();
    PdfWorkerPool(const PdfWorkerPool&) = delete;
    PdfWorkerPool& operator=(const PdfWorkerPool&) = delete;

    // The process-wide pool, with the default options.
    static PdfWorkerPool& shared();

    // Opens `path` in a worker and reads its page count; blocks up to the time limit (plus any wait for a worker).
    [[nodiscard]] PdfOpenResult open(const std::string& path);

    // Worker processes alive now (busy or idle).
    [[nodiscard]] std::size_t workerCount() const;

private:
    std::shared_ptr<pdfdetail::PoolState> m_state;
};

} // namespace vb
