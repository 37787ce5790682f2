// The PDF worker: a small program that parses PDFs with poppler on behalf of the application, so that a hostile or
// damaged file can crash or hang only this process. It serves requests on stdin and answers on stdout (see
// PdfWorkerProtocol.h), one document at a time, until its input ends.
#include "platform/pdf/PdfWorkerProtocol.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using vb::pdfwire::Op;
using vb::pdfwire::Status;

// Rendering beyond this many pixels is scaled down: a page size in a hostile file can ask for gigapixels.
constexpr double maxRenderPixels = 60.0e6;

// Lets tests make a worker crash or hang on one page ("crash:<page>" or "hang:<page>"), as a hostile file would.
void injectFault(int index)
{
    static const std::string fault = [] {
        const char* v = std::getenv("VB_PDF_WORKER_FAULT");
        return std::string(v ? v : "");
    }();
    const auto colon = fault.find(':');
    if (colon == std::string::npos || std::atoi(fault.c_str() + colon + 1) != index) {
        return;
    }
    if (fault.compare(0, colon, "crash") == 0) {
        std::abort();
    }
    if (fault.compare(0, colon, "hang") == 0) {
        for (;;) {
            ::pause();
        }
    }
}

struct Reply {
    Status status = Status::ok;
    std::string payload;
};

Reply fail(Status status, std::string message)
{
    return { status, std::move(message) };
}

class Worker final {
public:
    Reply handle(Op op, const std::string& payload)
    {
        switch (op) {
        case Op::open:
            return open(payload);
        case Op::text:
            return text(payload);
        case Op::render:
            return render(payload);
        case Op::close:
            m_document.reset();
            return {};
        }
        return fail(Status::failed, "unknown request");
    }

private:
    Reply open(const std::string& path)
    {
        m_document.reset();
        struct stat info { };
        if (::stat(path.c_str(), &info) != 0) {
            return fail(Status::unreadable, std::strerror(errno));
        }
        if (!S_ISREG(info.st_mode)) {
            return fail(Status::unreadable, "not a regular file");
        }
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) {
            return fail(Status::unreadable, std::strerror(errno));
        }
        char head[1024];
        const size_t got = std::fread(head, 1, sizeof head, file);
        std::fclose(file);
        const bool hasHeader = std::string_view(head, got).find("%PDF-") != std::string_view::npos;

        // Poppler reads files with a misplaced header too, so the header only tells the failures apart.
        std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
        if (!document) {
            return hasHeader ? fail(Status::damaged, "the file cannot be parsed as a PDF")
                             : fail(Status::notPdf, "the file is not a PDF");
        }
        if (document->is_locked()) {
            return fail(Status::encrypted, "the document needs a password");
        }
        const int pages = document->pages();
        if (pages <= 0) {
            return fail(Status::damaged, "the document has no pages");
        }
        m_document = std::move(document);
        std::string out;
        vb::pdfwire::appendInt(out, pages);
        return { Status::ok, out };
    }

    std::unique_ptr<poppler::page> page(int index, Reply& error) const
    {
        injectFault(index);
        if (!m_document || index < 0 || index >= m_document->pages()) {
            error = fail(Status::badPage, "no such page");
            return nullptr;
        }
        std::unique_ptr<poppler::page> p(m_document->create_page(index));
        if (!p) {
            error = fail(Status::damaged, "the page cannot be read");
        }
        return p;
    }

    Reply text(const std::string& payload)
    {
        const auto index = vb::pdfwire::readInt(payload, 0);
        Reply error;
        const auto p = page(index.value_or(-1), error);
        if (!p) {
            return error;
        }
        // The reading order, as pdftotext gives it without -layout or -raw.
        const poppler::byte_array utf8
            = p->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        std::string out(utf8.begin(), utf8.end());
        // Poppler ends a page with a form feed; the page break is not part of the page's text.
        while (!out.empty() && out.back() == '\f') {
            out.pop_back();
        }
        if (out.size() > vb::pdfwire::maxTextBytes) {
            out.resize(vb::pdfwire::maxTextBytes);
        }
        return { Status::ok, std::move(out) };
    }

    Reply render(const std::string& payload)
    {
        const auto index = vb::pdfwire::readInt(payload, 0);
        const auto dpi = vb::pdfwire::readInt(payload, 4);
        if (!dpi || payload.size() <= 8) {
            return fail(Status::failed, "bad render request");
        }
        const std::string path = payload.substr(8);
        Reply error;
        const auto p = page(index.value_or(-1), error);
        if (!p) {
            return error;
        }
        double resolution = std::clamp(*dpi, 1, 1200);
        const poppler::rectf box = p->page_rect();
        const double pixels = (box.width() / 72.0 * resolution) * (box.height() / 72.0 * resolution);
        if (!(pixels > 0)) {
            return fail(Status::damaged, "the page has no size");
        }
        if (pixels > maxRenderPixels) {
            resolution *= std::sqrt(maxRenderPixels / pixels);
        }
        poppler::page_renderer renderer;
        renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
        renderer.set_paper_color(0xFFFFFFFFu);
        const poppler::image image = renderer.render_page(p.get(), resolution, resolution);
        if (!image.is_valid()) {
            return fail(Status::failed, "the page cannot be rendered");
        }
        std::string format = "png";
        const auto dot = path.rfind('.');
        const std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
        if (extension == "jpg" || extension == "jpeg") {
            format = "jpeg";
        } else if (extension == "ppm" || extension == "pnm") {
            format = "pnm";
        }
        // Written beside the target and renamed over it, so a reader never sees half an image.
        const std::string temporary = path + ".part-" + std::to_string(::getpid());
        if (!image.save(temporary, format, static_cast<int>(resolution))) {
            std::remove(temporary.c_str());
            return fail(Status::failed, "the image cannot be written to " + path);
        }
        if (std::rename(temporary.c_str(), path.c_str()) != 0) {
            const std::string why = std::strerror(errno);
            std::remove(temporary.c_str());
            return fail(Status::failed, "the image cannot be written to " + path + ": " + why);
        }
        return {};
    }

    std::unique_ptr<poppler::document> m_document;
};

void silencePoppler(const std::string&, void*)
{
}

void limitResources()
{
    // Die with the application rather than linger as an orphan, even while poppler is stuck in a loop. (The
    // parent-death signal would fire when the application thread that started us ends, which is too early.)
    const pid_t parent = ::getppid();
    std::thread([parent] {
        while (::getppid() == parent) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        std::_Exit(0);
    }).detach();
    // A crash on a hostile file is expected now and then; it should not leave a core dump behind.
    const rlimit noCore{ 0, 0 };
    ::setrlimit(RLIMIT_CORE, &noCore);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A decompression bomb fails an allocation here instead of exhausting the machine's memory.
    const rlim_t addressSpace = rlim_t(6) << 30;
    const rlimit memory{ addressSpace, addressSpace };
    ::setrlimit(RLIMIT_AS, &memory);
#endif
    // Descriptors the application leaked into us are not ours to hold open.
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
}

} // namespace

int main()
{
    limitResources();
    ::signal(SIGPIPE, SIG_DFL);
    poppler::set_debug_error_function(silencePoppler, nullptr);

    Worker worker;
    std::uint8_t kind = 0;
    std::string payload;
    while (vb::pdfwire::readFrame(STDIN_FILENO, kind, payload)) {
        const auto op = static_cast<Op>(kind);
        Reply reply;
        try {
            reply = worker.handle(op, payload);
        } catch (const std::bad_alloc&) {
            reply = fail(Status::failed, "out of memory");
        } catch (const std::exception& e) {
            reply = fail(Status::failed, e.what());
        } catch (...) {
            reply = fail(Status::failed, "unexpected error");
        }
        if (op == Op::close) {
            continue;
        }
        if (!vb::pdfwire::writeAll(
                STDOUT_FILENO, vb::pdfwire::frame(static_cast<std::uint8_t>(reply.status), reply.payload))) {
            return 1;
        }
    }
    return 0;
}
