#pragma once

#include "platform/core/Result.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <sys/types.h>

namespace vb::pdfdetail {

// One running worker program and its connection (a socket pair on its stdin and stdout, which unlike a pipe never
// raises SIGPIPE in the application when the worker has died).
//
// Thread contract: not shareable; the pool hands a worker to one document request at a time.
class PdfWorkerProcess final {
public:
    enum class Outcome { answered, timedOut, died };

    struct Reply {
        Outcome outcome = Outcome::died;
        std::uint8_t status = 0;
        std::string payload;
        std::string death; // how the worker ended, when it did
    };

    // Starts `program`; fails with why it cannot be started.
    static Result<std::unique_ptr<PdfWorkerProcess>> start(const std::string& program);
    // Takes over the connected socket `fd` of a peer this object did not start (tests, fuzzing): there is no process
    // to end, only the connection to close.
    static std::unique_ptr<PdfWorkerProcess> overConnection(int fd);

    // Ends the process (if still running) and reaps it.
    ~PdfWorkerProcess();
    PdfWorkerProcess(const PdfWorkerProcess&) = delete;
    PdfWorkerProcess& operator=(const PdfWorkerProcess&) = delete;

    // Sends one request and waits for its reply until `timeout`. On a time-out or a death the process is ended and
    // reaped before this returns; the object is then dead for good.
    Reply request(std::uint8_t op, const std::string& payload, std::chrono::milliseconds timeout);

    // Sends a request that has no reply; false when the worker is gone.
    bool post(std::uint8_t op, const std::string& payload);

    [[nodiscard]] bool alive() const { return m_fd >= 0; }
    [[nodiscard]] pid_t pid() const { return m_pid; }

private:
    PdfWorkerProcess(pid_t pid, int fd);
    // Kills (unless it already ended) and reaps; returns how it ended.
    std::string finish(bool kill);

    pid_t m_pid = -1;
    int m_fd = -1;
};

} // namespace vb::pdfdetail
