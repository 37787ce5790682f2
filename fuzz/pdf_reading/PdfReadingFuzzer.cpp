// Reading a PDF as the worker program does: open, page count, the text of the first pages, one page rendered small.
// Runs the worker's own code in-process, so a fault in reading shows here with its stack; in the application the
// same fault ends only the worker process.

#include "FuzzSupport.h"

#include "platform/pdf/PdfWorkerProtocol.h"
#include "platform/pdf/worker/PdfWorker.h"

#include <poppler-global.h>

namespace {

void silence(const std::string&, void*)
{
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vbfuzz::setUpProcess();
    poppler::set_debug_error_function(silence, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using vb::pdfwire::Op;
    vbfuzz::ScratchDir scratch;
    const std::string path = (scratch.path() + QStringLiteral("/input.pdf")).toStdString();
    vbfuzz::writeBytes(QString::fromStdString(path), std::string_view(reinterpret_cast<const char*>(data), size));

    vb::pdfworker::Worker worker;
    const auto opened = worker.handle(static_cast<std::uint8_t>(Op::open), path);
    if (opened.status != 0) {
        return 0;
    }
    const int pages = vb::pdfwire::readInt(opened.payload, 0).value_or(0);
    for (int page = 0; page < std::min(pages, 4); ++page) {
        std::string request;
        vb::pdfwire::appendInt(request, page);
        (void)worker.handle(static_cast<std::uint8_t>(Op::text), request);
    }
    std::string render;
    vb::pdfwire::appendInt(render, 0);
    vb::pdfwire::appendInt(render, 24);
    render += (scratch.path() + QStringLiteral("/page.png")).toStdString();
    (void)worker.handle(static_cast<std::uint8_t>(Op::render), render);
    (void)worker.handle(static_cast<std::uint8_t>(Op::close), {});
    return 0;
}
