// The PDF worker: a small program that parses PDFs with poppler on behalf of the application, so that a hostile or
// damaged file can crash or hang only this process. It serves requests on stdin and answers on stdout (see
// PdfWorkerProtocol.h), one document at a time, until its input ends.
#include "platform/pdf/worker/PdfWorker.h"

#include <poppler-global.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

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

    vb::pdfworker::Worker worker;
    const bool answered = vb::pdfworker::serve(STDIN_FILENO, STDOUT_FILENO,
        [&worker](std::uint8_t op, const std::string& payload) { return worker.handle(op, payload); });
    return answered ? 0 : 1;
}
