// Both ends of the PDF worker's connection on hostile bytes. Worker side: the bytes are the request stream; every
// frame read must be exactly what the bytes held, and requests for page text and closing are answered by the real
// worker on a small document (opening and rendering name files, so they are answered by the harness). Application
// side: the bytes are what a broken worker sends back; every reply taken must be exactly what the bytes held, and a
// malformed stream must end the connection rather than hang or crash.
//
// Input: one byte choosing the side, then the stream.

#include "FuzzSupport.h"

#include "platform/pdf/PdfWorkerProcess.h"
#include "platform/pdf/PdfWorkerProtocol.h"
#include "platform/pdf/worker/PdfWorker.h"

#include <cstdlib>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// A one-page PDF with a line of text.
const char kDocument[] = "%PDF-1.4\n"
                         "1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                         "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                         "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]/Resources<</Font<</F1 4 0 R>>>>"
                         "/Contents 5 0 R>>endobj\n"
                         "4 0 obj<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>endobj\n"
                         "5 0 obj<</Length 44>>stream\nBT /F1 12 Tf 10 50 Td (Framed text) Tj ET\nendstream endobj\n"
                         "trailer<</Root 1 0 R>>\n%%EOF\n";

QString& documentPath()
{
    static QString path;
    return path;
}

void sendAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void workerSide(const std::string& stream)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        std::abort();
    }
    std::thread feeder([&] {
        sendAll(fds[0], stream);
        ::shutdown(fds[0], SHUT_WR);
        char sink[4096];
        while (::recv(fds[0], sink, sizeof sink, 0) > 0) { }
    });
    vb::pdfworker::Worker worker;
    std::string reframed;
    const bool answered = vb::pdfworker::serve(
        fds[1], fds[1], [&](std::uint8_t op, const std::string& payload) -> vb::pdfworker::Reply {
            reframed += vb::pdfwire::frame(op, payload);
            if (op == static_cast<std::uint8_t>(vb::pdfwire::Op::open)) {
                return worker.handle(op, documentPath().toStdString());
            }
            if (op == static_cast<std::uint8_t>(vb::pdfwire::Op::render)) {
                return { static_cast<std::uint8_t>(vb::pdfwire::Status::failed), "not rendered here" };
            }
            return worker.handle(op, payload);
        });
    ::shutdown(fds[1], SHUT_RDWR);
    feeder.join();
    ::close(fds[0]);
    ::close(fds[1]);
    if (stream.compare(0, reframed.size(), reframed) != 0 || (answered && reframed.size() > stream.size())) {
        std::abort();
    }
}

void applicationSide(const std::string& stream)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        std::abort();
    }
    std::thread worker([&] {
        sendAll(fds[0], stream);
        ::close(fds[0]);
    });
    auto connection = vb::pdfdetail::PdfWorkerProcess::overConnection(fds[1]);
    std::string reframed;
    std::string request;
    vb::pdfwire::appendInt(request, 0);
    for (int i = 0; i < 64 && connection->alive(); ++i) {
        const auto reply
            = connection->request(static_cast<std::uint8_t>(vb::pdfwire::Op::text), request, std::chrono::seconds(10));
        if (reply.outcome == vb::pdfdetail::PdfWorkerProcess::Outcome::timedOut) {
            std::abort(); // the peer closed its end: the reader must see that, not wait
        }
        if (reply.outcome == vb::pdfdetail::PdfWorkerProcess::Outcome::answered) {
            reframed += vb::pdfwire::frame(reply.status, reply.payload);
        }
    }
    connection.reset();
    worker.join();
    if (stream.compare(0, reframed.size(), reframed) != 0) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    documentPath() = vbfuzz::setUpProcess() + QStringLiteral("/framing.pdf");
    vbfuzz::writeBytes(documentPath(), std::string_view(kDocument, sizeof kDocument - 1));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vbfuzz::ByteReader in(data, size);
    const bool application = in.flag();
    const std::string stream = in.rest();
    if (application) {
        applicationSide(stream);
    } else {
        workerSide(stream);
    }
    return 0;
}
