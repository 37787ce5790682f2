/*
 * Gives each open PDF a worker process from a bounded pool, so PDF parsing runs outside the
 * application. PoolState::open takes a fresh document id, leases a worker with acquire, sends the
 * open request through run and returns it with release. Each later page request of a PdfDocument
 * goes through exchange, which does the same acquire, run and release cycle and records time-outs
 * and crashes so the document can be given up. Every slot field and counter is changed only under
 * PoolState::mutex; a slot marked busy belongs to the one request that marked it. The process
 * itself is used outside the lock.
 */
#include "platform/pdf/PdfDocument.h"

#include "platform/core/Diagnostic.h"
#include "platform/pdf/PdfWorkerProcess.h"
#include "platform/pdf/PdfWorkerProtocol.h"

#include <condition_variable>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace vb {

namespace pdfdetail {

namespace {

// A document whose worker dies this many times is given up; a time-out gives it up at once.
constexpr int maxCrashesPerDocument = 3;

// Reads the /proc/self/exe link, which exists on Linux; any error gives an empty string, so only
// the build-tree path is tried.
std::string executableDirectory()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

// Returns the first candidate the process may execute. When none is executable it still returns
// the first candidate, or the bare name when there are none, so the start failure reports that
// path.
std::string findWorkerProgram()
{
    static const char* const name = "vellumbright-pdf-worker";
    const std::string dir = executableDirectory();
    std::vector<std::string> candidates;
    if (!dir.empty()) {
        candidates.push_back(dir + "/" + name);
        candidates.push_back(dir + "/../libexec/vellumbright/" + name);
    }
#ifdef VB_PDF_WORKER_BUILD_PATH
    candidates.emplace_back(VB_PDF_WORKER_BUILD_PATH);
#endif
    for (const auto& c : candidates) {
        if (::access(c.c_str(), X_OK) == 0) {
            return c;
        }
    }
    return candidates.empty() ? std::string(name) : candidates.front();
}

// Maps a worker reply status to the caller's error; damaged, failed and any value outside the
// enumeration all become damaged.
PdfError errorOfStatus(pdfwire::Status status)
{
    switch (status) {
    case pdfwire::Status::ok:
        return PdfError::none;
    case pdfwire::Status::unreadable:
        return PdfError::unreadable;
    case pdfwire::Status::notPdf:
        return PdfError::notPdf;
    case pdfwire::Status::encrypted:
        return PdfError::encrypted;
    case pdfwire::Status::badPage:
        return PdfError::badPage;
    case pdfwire::Status::damaged:
    case pdfwire::Status::failed:
        break;
    }
    return PdfError::damaged;
}

} // namespace

// One worker process as the pool sees it.
struct Slot {
    // Owned by the slot; moved out in release once the process has died.
    std::unique_ptr<PdfWorkerProcess> process;
    std::uint64_t owner = 0; // the document whose file the worker has open; 0 for none
    bool busy = false; // a request is in flight (the process is then touched only by that request)
    // Value of the pool clock at the last release; the lowest value marks the worker idle longest.
    std::uint64_t lastUse = 0;
};

// What one request to a worker came to.
struct Exchange {
    PdfError error = PdfError::none;
    std::string message;
    std::string payload;
    bool fatal = false; // time-out or death: the worker is gone
};

// Held by shared_ptr from the pool and from every document, so it lives until the last of them
// lets go; shared_from_this in open depends on that.
struct PoolState : std::enable_shared_from_this<PoolState> {
    PdfWorkerPool::Options options;

    mutable std::mutex mutex;
    std::condition_variable freed;
    std::vector<std::shared_ptr<Slot>> slots; // guarded by mutex
    std::size_t starting = 0; // workers being started outside the lock; guarded by mutex
    std::uint64_t clock = 0; // guarded by mutex
    std::uint64_t nextDocumentId = 1; // guarded by mutex

    // A leased worker; needsOpen is true unless the worker already held this document's file. A
    // null slot means no worker could be started, and error then holds the reason.
    struct Lease {
        std::shared_ptr<Slot> slot;
        bool needsOpen = true;
        std::string error;
    };

    // Finds a worker for document `id`: its own, a free one, a new one, or the longest idle one of another
    // document; waits while every worker is busy.
    Lease acquire(std::uint64_t id)
    {
        // Loops until a worker is taken, waiting on freed between passes. The order of preference
        // keeps files open where they are: first this document's own idle worker, then an idle
        // unowned one, then a new process, and only then another document's idle worker.
        std::unique_lock lock(mutex);
        for (;;) {
            std::shared_ptr<Slot> take;
            bool own = false;
            for (const auto& s : slots) {
                if (!s->busy && s->owner == id) {
                    take = s;
                    own = true;
                    break;
                }
            }
            if (!take) {
                for (const auto& s : slots) {
                    if (!s->busy && s->owner == 0) {
                        take = s;
                        break;
                    }
                }
            }
            // Workers still starting count against maxWorkers, so two callers starting at once
            // cannot exceed the limit while the lock is dropped.
            if (!take && slots.size() + starting < options.maxWorkers) {
                ++starting;
                lock.unlock();
                auto process = PdfWorkerProcess::start(options.workerProgram);
                lock.lock();
                --starting;
                if (!process) {
                    // The start slot is free again, so waiters may try starting a worker
                    // themselves.
                    freed.notify_all();
                    return { nullptr, true, process.error() };
                }
                take = std::make_shared<Slot>();
                take->process = std::move(process).value();
                slots.push_back(take);
            }
            if (!take) {
                for (const auto& s : slots) {
                    // Picks the idle slot with the lowest lastUse; with maxWorkers 2 and lastUse
                    // values 5 and 9, the slot at 5 is taken over.
                    if (!s->busy && (!take || s->lastUse < take->lastUse)) {
                        take = s;
                    }
                }
            }
            if (take) {
                take->busy = true;
                take->owner = id;
                // A worker taken from another document, or a new one, does not have this file
                // open, so needsOpen is true.
                return { take, !own, {} };
            }
            freed.wait(lock);
        }
    }

    // Gives a worker back after a request; a dead one leaves the pool and is reaped outside the lock.
    void release(const std::shared_ptr<Slot>& slot)
    {
        std::unique_ptr<PdfWorkerProcess> dead;
        {
            std::lock_guard lock(mutex);
            slot->busy = false;
            // Each release ticks the clock, which gives acquire its least-recently-used order.
            slot->lastUse = ++clock;
            if (!slot->process->alive()) {
                dead = std::move(slot->process);
                std::erase(slots, slot);
            }
        }
        // Wakes every waiter, since any of them may now find an idle slot or room to start a
        // worker.
        freed.notify_all();
    }

    // The document no longer needs its worker: it closes the file and becomes free.
    void forget(std::uint64_t id)
    {
        std::shared_ptr<Slot> slot;
        {
            std::lock_guard lock(mutex);
            for (const auto& s : slots) {
                // Finds nothing when another document has taken the worker over or it died; there
                // is then nothing to close.
                if (s->owner == id && !s->busy) {
                    slot = s;
                    break;
                }
            }
            if (!slot) {
                return;
            }
            // Marked busy so that no acquire takes the slot while the close message is sent
            // without the lock.
            slot->busy = true;
        }
        // Only posts; no reply is awaited. If sending fails, post ends the process and release
        // then drops it.
        slot->process->post(static_cast<std::uint8_t>(pdfwire::Op::close), {});
        {
            std::lock_guard lock(mutex);
            slot->owner = 0;
        }
        release(slot);
    }

    // Runs one request for document `id` on `lease`, opening `path` first when the worker does not hold it.
    Exchange run(Lease& lease, const std::string& path, pdfwire::Op op, const std::string& payload)
    {
        Exchange out;
        auto& process = *lease.slot->process;
        // Fills out from one reply and returns true only on an ok status. A time-out or a death
        // marks the exchange fatal and makes the error message from the reply.
        auto send = [&](pdfwire::Op what, const std::string& body) {
            const auto reply = process.request(static_cast<std::uint8_t>(what), body, options.requestTimeout);
            if (reply.outcome == PdfWorkerProcess::Outcome::answered) {
                const auto status = static_cast<pdfwire::Status>(reply.status);
                out.error = errorOfStatus(status);
                out.message = status == pdfwire::Status::ok ? std::string() : reply.payload;
                out.payload = reply.payload;
                return status == pdfwire::Status::ok;
            }
            out.fatal = true;
            if (reply.outcome == PdfWorkerProcess::Outcome::timedOut) {
                out.error = PdfError::timedOut;
                out.message = "no answer within " + std::to_string(options.requestTimeout.count()) + " ms";
            } else {
                out.error = PdfError::crashed;
                out.message = "the PDF worker " + reply.death;
            }
            return false;
        };
        // An open request carries its own path, so only other operations reopen the file first.
        if (lease.needsOpen && op != pdfwire::Op::open) {
            if (!send(pdfwire::Op::open, path)) {
                // The file no longer opens (moved, changed): the worker holds nothing for this document.
                std::lock_guard lock(mutex);
                lease.slot->owner = 0;
                return out;
            }
        }
        // The reply of this request replaces whatever the reopen wrote into out.
        send(op, payload);
        return out;
    }

    PdfOpenResult open(const std::string& path)
    {
        std::uint64_t id = 0;
        {
            std::lock_guard lock(mutex);
            // Ids start at 1 so that 0 can mean a worker that holds no document.
            id = nextDocumentId++;
        }
        auto lease = acquire(id);
        if (!lease.slot) {
            diagnosticOnce("pdf-worker-start", "PDF worker unavailable: " + lease.error);
            return { nullptr, PdfError::workerUnavailable, lease.error };
        }
        const Exchange ex = run(lease, path, pdfwire::Op::open, path);
        if (ex.error != PdfError::none) {
            // After a fatal failure the process is dead, and release removes its slot whatever the
            // owner.
            if (ex.fatal) {
                diagnostic("PDF worker failed opening " + path + ": " + ex.message);
            } else {
                // The worker holds nothing now; it is free for the next document.
                std::lock_guard lock(mutex);
                lease.slot->owner = 0;
            }
            release(lease.slot);
            return { nullptr, ex.error, ex.message };
        }
        release(lease.slot);
        // The reply payload starts with the page count; a missing value gives 0 pages, so every
        // page request then fails with badPage.
        const int pages = pdfwire::readInt(ex.payload, 0).value_or(0);
        return { std::shared_ptr<PdfDocument>(new PdfDocument(shared_from_this(), id, path, pages)), PdfError::none,
            {} };
    }
};

} // namespace pdfdetail

// Values outside the enumeration give "unknown".
const char* pdfErrorName(PdfError error)
{
    switch (error) {
    case PdfError::none:
        return "none";
    case PdfError::unreadable:
        return "unreadable";
    case PdfError::notPdf:
        return "not a PDF";
    case PdfError::encrypted:
        return "encrypted";
    case PdfError::damaged:
        return "damaged";
    case PdfError::timedOut:
        return "timed out";
    case PdfError::crashed:
        return "crashed";
    case PdfError::badPage:
        return "no such page";
    case PdfError::workerUnavailable:
        return "worker unavailable";
    case PdfError::closed:
        return "closed";
    }
    return "unknown";
}

PdfDocument::PdfDocument(std::shared_ptr<pdfdetail::PoolState> pool, std::uint64_t id, std::string path, int pageCount)
    : m_pool(std::move(pool))
    , m_id(id)
    , m_path(std::move(path))
    , m_pageCount(pageCount)
{
}

PdfDocument::~PdfDocument()
{
    close();
}

void PdfDocument::close()
{
    std::lock_guard lock(m_requestMutex);
    // A second close, including the one from the destructor, does nothing.
    if (m_givenUp == PdfError::closed) {
        return;
    }
    // Setting the given-up error makes exchange fail every later request with closed before it
    // touches the pool.
    m_givenUp = PdfError::closed;
    m_givenUpMessage = "the document was closed";
    m_pool->forget(m_id);
}

namespace {

// Sends one request of `document` to its worker, restarting the worker and reopening the file when needed.
// Called with the document's request lock held.
PdfResult exchange(pdfdetail::PoolState& pool, std::uint64_t id, const std::string& path, pdfwire::Op op,
    const std::string& payload, std::string& answer, PdfError& givenUp, std::string& givenUpMessage, int& crashes)
{
    // Requests of a given-up or closed document end here without waiting for a worker.
    if (givenUp != PdfError::none) {
        return { givenUp, givenUpMessage };
    }
    auto lease = pool.acquire(id);
    if (!lease.slot) {
        diagnosticOnce("pdf-worker-start", "PDF worker unavailable: " + lease.error);
        return { PdfError::workerUnavailable, lease.error };
    }
    const auto ex = pool.run(lease, path, op, payload);
    // The worker goes back before the outcome is judged; a dead one leaves the pool here, and the
    // next request gets another worker that reopens the file.
    pool.release(lease.slot);
    if (ex.fatal) {
        diagnostic("PDF worker failed on " + path + ": " + ex.message);
        // Non-fatal errors are not counted. The first and second deaths let the next request
        // retry; the third reaches maxCrashesPerDocument and gives the document up.
        if (ex.error == PdfError::timedOut || ++crashes >= pdfdetail::maxCrashesPerDocument) {
            givenUp = ex.error;
            givenUpMessage = ex.message + "; the document was given up";
        }
    }
    answer = ex.payload;
    return { ex.error, ex.message };
}

} // namespace

PdfPageText PdfDocument::pageText(int index)
{
    // Indexes are checked before taking the request lock, so a bad index never waits behind
    // another request.
    if (index < 0 || index >= m_pageCount) {
        return { {}, PdfError::badPage, "no page " + std::to_string(index) };
    }
    std::string payload;
    pdfwire::appendInt(payload, index);
    std::string answer;
    std::lock_guard lock(m_requestMutex);
    const auto r
        = exchange(*m_pool, m_id, m_path, pdfwire::Op::text, payload, answer, m_givenUp, m_givenUpMessage, m_crashes);
    if (!r.ok()) {
        return { {}, r.error, r.message };
    }
    return { std::move(answer), PdfError::none, {} };
}

PdfResult PdfDocument::renderPage(int index, const std::string& imagePath, int dpi)
{
    if (index < 0 || index >= m_pageCount) {
        return { PdfError::badPage, "no page " + std::to_string(index) };
    }
    std::string payload;
    pdfwire::appendInt(payload, index);
    pdfwire::appendInt(payload, dpi);
    // The image path follows the two ints unframed and runs to the end of the payload.
    payload += imagePath;
    std::string answer;
    std::lock_guard lock(m_requestMutex);
    return exchange(
        *m_pool, m_id, m_path, pdfwire::Op::render, payload, answer, m_givenUp, m_givenUpMessage, m_crashes);
}

PdfWorkerPool::PdfWorkerPool()
    : PdfWorkerPool(Options())
{
}

PdfWorkerPool::PdfWorkerPool(Options options)
    : m_state(std::make_shared<pdfdetail::PoolState>())
{
    if (options.workerProgram.empty()) {
        options.workerProgram = pdfdetail::findWorkerProgram();
    }
    // With 0, acquire could never start a worker and would wait forever.
    if (options.maxWorkers == 0) {
        options.maxWorkers = 1;
    }
    m_state->options = std::move(options);
}

PdfWorkerPool::~PdfWorkerPool()
{
    // Idle workers end now; a worker in use ends when its last document lets go of the pool's internals.
    std::vector<std::shared_ptr<pdfdetail::Slot>> idle;
    {
        std::lock_guard lock(m_state->mutex);
        std::erase_if(m_state->slots, [&](const auto& s) {
            if (s->busy || s->owner != 0) {
                return false;
            }
            idle.push_back(s);
            return true;
        });
    }
}

PdfWorkerPool& PdfWorkerPool::shared()
{
    // Built on the first call; the language makes that initialisation safe across threads.
    static PdfWorkerPool pool;
    return pool;
}

PdfOpenResult PdfWorkerPool::open(const std::string& path)
{
    return m_state->open(path);
}

std::size_t PdfWorkerPool::workerCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->slots.size();
}

} // namespace vb
