// The worker's request handling: opening a document, reading a page's text and rendering a page to an image file.
#include "platform/pdf/worker/PdfWorker.h"

#include "platform/pdf/PdfWorkerProtocol.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace vb::pdfworker {

namespace {

using vb::pdfwire::Op;
using vb::pdfwire::Status;

// Rendering beyond this many pixels is scaled down: a page size in a hostile file can ask for gigapixels.
constexpr double maxRenderPixels = 60.0e6;

// Lets tests make a worker crash or hang on one page ("crash:<page>" or "hang:<page>"), as a hostile file would.
void injectFault(int index)
{
    // The variable is read on the first call only and kept for the life of the process; when it is
    // unset the string is empty, has no colon and never matches.
    static const std::string fault = [] {
        const char* v = std::getenv("VB_PDF_WORKER_FAULT");
        return std::string(v ? v : "");
    }();
    const auto colon = fault.find(':');
    // std::atoi gives 0 for a page part that is not a number, so such a value targets page 0.
    if (colon == std::string::npos || std::atoi(fault.c_str() + colon + 1) != index) {
        return;
    }
    if (fault.compare(0, colon, "crash") == 0) {
        std::abort();
    }
    if (fault.compare(0, colon, "hang") == 0) {
        // pause returns after any handled signal, so the loop keeps the hang going until a signal
        // ends the process.
        for (;;) {
            ::pause();
        }
    }
}

// A failure carries its reason as text in the payload; the status byte alone tells the application
// which kind of failure it was.
Reply fail(Status status, std::string message)
{
    return { static_cast<std::uint8_t>(status), std::move(message) };
}

Reply ok(std::string payload = {})
{
    return { static_cast<std::uint8_t>(Status::ok), std::move(payload) };
}

// Holds at most one open poppler document; each open request drops the previous one before
// anything else.
class Document final {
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
            // The reply built here is never sent: serve writes nothing for a close request.
            m_document.reset();
            return ok();
        }
        // Reached for any byte that is not one of the four operations, since Worker::handle casts
        // whatever byte arrives to Op.
        return fail(Status::failed, "unknown request");
    }

private:
    Reply open(const std::string& path)
    {
        // Because the old document goes first, a failed open leaves none open, and later text or
        // render requests get badPage.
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
        // Only the first 1024 bytes are searched for the header; a shorter file gives a smaller
        // `got`, and only those bytes count.
        const size_t got = std::fread(head, 1, sizeof head, file);
        std::fclose(file);
        const bool hasHeader = std::string_view(head, got).find("%PDF-") != std::string_view::npos;

        // Poppler reads files with a misplaced header too, so the header only tells the failures apart.
        std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
        // The header check only picks the status: damaged when "%PDF-" was seen, notPdf otherwise.
        if (!document) {
            return hasHeader ? fail(Status::damaged, "the file cannot be parsed as a PDF")
                             : fail(Status::notPdf, "the file is not a PDF");
        }
        if (document->is_locked()) {
            return fail(Status::encrypted, "the document needs a password");
        }
        const int pages = document->pages();
        // This guarantees that a stored document has at least one page.
        if (pages <= 0) {
            return fail(Status::damaged, "the document has no pages");
        }
        m_document = std::move(document);
        std::string out;
        vb::pdfwire::appendInt(out, pages);
        return ok(std::move(out));
    }

    std::unique_ptr<poppler::page> page(int index, Reply& error) const
    {
        // Runs before the range check, so a fault also fires for an out-of-range index or when no
        // document is open.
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
        // A payload shorter than 4 bytes gives -1, which fails the range check and yields badPage.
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
        // 48 MiB of text plus the status byte stays below the 64 MiB frame limit, so the reply can
        // always be read by the other side.
        if (out.size() > vb::pdfwire::maxTextBytes) {
            out.resize(vb::pdfwire::maxTextBytes);
        }
        return ok(std::move(out));
    }

    Reply render(const std::string& payload)
    {
        const auto index = vb::pdfwire::readInt(payload, 0);
        const auto dpi = vb::pdfwire::readInt(payload, 4);
        // Both integers and at least one byte of path are needed; a payload of exactly 8 bytes has
        // no path.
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
        // Page size in points (1/72 inch) times dpi gives pixels. For example, a 595 x 842 page at
        // 1200 dpi is about 9917 x 14033, roughly 139.2e6 pixels.
        const double pixels = (box.width() / 72.0 * resolution) * (box.height() / 72.0 * resolution);
        // Written as a negation so that a NaN size is caught too.
        if (!(pixels > 0)) {
            return fail(Status::damaged, "the page has no size");
        }
        if (pixels > maxRenderPixels) {
            // Scaling both axes by the square root brings the area to the limit: for the page
            // above, the factor is about 0.657, so 1200 dpi becomes about 788 dpi.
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
        // The comparison is case-sensitive, so "JPG" or any unknown extension is saved as PNG.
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
        // On one filesystem, rename replaces the target in a single step, so the old image or the
        // new one is seen, never a mix.
        if (std::rename(temporary.c_str(), path.c_str()) != 0) {
            const std::string why = std::strerror(errno);
            std::remove(temporary.c_str());
            return fail(Status::failed, "the image cannot be written to " + path + ": " + why);
        }
        return ok();
    }

    std::unique_ptr<poppler::document> m_document;
};

} // namespace

// The poppler document lives here so that the header needs no poppler includes.
struct Worker::Impl {
    Document document;
};

Worker::Worker()
    : m_impl(std::make_unique<Impl>())
{
}

Worker::~Worker() = default;

Reply Worker::handle(std::uint8_t op, const std::string& payload)
{
    // Every exception, allocation failure included, becomes a failed reply, so the caller never
    // sees a throw.
    try {
        return m_impl->document.handle(static_cast<Op>(op), payload);
    } catch (const std::bad_alloc&) {
        return fail(Status::failed, "out of memory");
    } catch (const std::exception& e) {
        return fail(Status::failed, e.what());
    } catch (...) {
        return fail(Status::failed, "unexpected error");
    }
}

bool serve(int in, int out, const RequestHandler& handle)
{
    std::uint8_t kind = 0;
    std::string payload;
    // Ends the loop, and returns true, at end of input or on a malformed frame; only a failed
    // write returns false.
    while (pdfwire::readFrame(in, kind, payload)) {
        const Reply reply = handle(kind, payload);
        // The request is handled first so that close still drops the document, and no frame is
        // written for it.
        if (static_cast<pdfwire::Op>(kind) == pdfwire::Op::close) {
            continue;
        }
        if (!pdfwire::writeAll(out, pdfwire::frame(reply.status, reply.payload))) {
            return false;
        }
    }
    return true;
}

} // namespace vb::pdfworker
