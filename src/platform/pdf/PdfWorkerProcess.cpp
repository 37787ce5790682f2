/*
 * Starts a worker program and talks to it over a Unix socket pair, which is wired to the worker's
 * standard input and output. request sends one framed message, then reads a 4-byte length and a
 * body whose first byte is the status. Each wait is bounded by the caller's deadline. A failed
 * send, a time-out, a closed connection or a malformed reply ends the process through finish, and
 * the reply then records how it ended. finish closes the connection and reaps the process, killing
 * it when told to or when it does not exit within about 200 ms. overConnection wraps an existing
 * socket that has no process to reap.
 */
#include "platform/pdf/PdfWorkerProcess.h"

#include "platform/pdf/PdfWorkerProtocol.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vb::pdfdetail {

namespace {

using Clock = std::chrono::steady_clock;

// Builds text such as "exited with status 1", or the signal number followed by its system name.
std::string describeStatus(int status)
{
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* name = ::strsignal(sig);
        return "killed by signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : std::string());
    }
    if (WIFEXITED(status)) {
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    }
    return "ended";
}

// Sends all of `bytes`, waiting for room until `deadline`.
bool sendAll(int fd, const std::string& bytes, Clock::time_point deadline)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a dead worker into an error instead of SIGPIPE.
        // MSG_DONTWAIT with poll keeps the wait within the deadline.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd p{ fd, POLLOUT, 0 };
            ::poll(&p, 1, static_cast<int>(left.count()));
            continue;
        }
        return false;
    }
    return true;
}

enum class ReadResult { ok, timedOut, closed };

// Reads exactly `size` bytes into `out` before `deadline`.
ReadResult receiveExactly(int fd, char* out, size_t size, Clock::time_point deadline)
{
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return ReadResult::timedOut;
        }
        pollfd p{ fd, POLLIN, 0 };
        // Each poll waits at most 60 s; the loop computes the remaining time again, so longer
        // deadlines still hold.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
        if (ready < 0 && errno != EINTR) {
            return ReadResult::closed;
        }
        // Reached on an interrupted poll or a poll that timed out; the deadline check at the loop
        // head decides what follows.
        if (ready <= 0) {
            continue;
        }
        const ssize_t n = ::recv(fd, out, size, MSG_DONTWAIT);
        if (n > 0) {
            out += n;
            size -= static_cast<size_t>(n);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            return ReadResult::closed;
        }
    }
    return ReadResult::ok;
}

} // namespace

PdfWorkerProcess::PdfWorkerProcess(pid_t pid, int fd)
    : m_pid(pid)
    , m_fd(fd)
{
}

Result<std::unique_ptr<PdfWorkerProcess>> PdfWorkerProcess::start(const std::string& program)
{
    int fds[2];
    // Both ends are close-on-exec; only the copies dup2 makes as the child's standard input and
    // output survive the exec.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return ResultFailure{ std::string("cannot make a socket pair: ") + std::strerror(errno) };
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // Poppler's own complaints about broken files are not the application's output.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The worker starts with default signal handling whatever the application ignores or blocks.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv{ const_cast<char*>(program.c_str()), nullptr };
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        // posix_spawn returns its error code rather than setting errno.
        return ResultFailure{ "cannot start " + program + ": " + std::strerror(rc) };
    }
    return std::unique_ptr<PdfWorkerProcess>(new PdfWorkerProcess(pid, fds[0]));
}

std::unique_ptr<PdfWorkerProcess> PdfWorkerProcess::overConnection(int fd)
{
    return std::unique_ptr<PdfWorkerProcess>(new PdfWorkerProcess(-1, fd));
}

PdfWorkerProcess::~PdfWorkerProcess()
{
    // Nothing is left to do after finish has already run, or for an object whose pid and socket
    // are both unset.
    if (m_pid > 0 || m_fd >= 0) {
        // Closing the connection ends an idle worker by itself; a busy one is ended by the kill.
        finish(true);
    }
}

std::string PdfWorkerProcess::finish(bool kill)
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // A process from overConnection has no pid, so there is nothing to wait for.
    if (m_pid <= 0) {
        return "ended";
    }
    int status = 0;
    pid_t done = 0;
    if (!kill) {
        // The connection closed: the worker is ending; give it a moment to be reaped with its own status.
        for (int i = 0; i < 100 && done == 0; ++i) {
            done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    }
    if (done == 0) {
        ::kill(m_pid, SIGKILL);
        do {
            done = ::waitpid(m_pid, &status, 0);
        } while (done < 0 && errno == EINTR);
    }
    m_pid = -1;
    return done > 0 ? describeStatus(status) : std::string("ended");
}

bool PdfWorkerProcess::post(std::uint8_t op, const std::string& payload)
{
    if (m_fd < 0) {
        return false;
    }
    // Fire-and-forget: allowed 5 s to send, with no reply read.
    if (!sendAll(m_fd, pdfwire::frame(op, payload), Clock::now() + std::chrono::seconds(5))) {
        finish(true);
        return false;
    }
    return true;
}

PdfWorkerProcess::Reply PdfWorkerProcess::request(
    std::uint8_t op, const std::string& payload, std::chrono::milliseconds timeout)
{
    Reply reply;
    if (m_fd < 0) {
        reply.death = "not running";
        return reply;
    }
    const auto deadline = Clock::now() + timeout;
    if (!sendAll(m_fd, pdfwire::frame(op, payload), deadline)) {
        // Running out of time kills the worker. Any other send failure means it is already ending,
        // so finish waits for its own exit status.
        const bool late = Clock::now() >= deadline;
        reply.outcome = late ? Outcome::timedOut : Outcome::died;
        reply.death = finish(late);
        return reply;
    }
    char header[4];
    ReadResult r = receiveExactly(m_fd, header, sizeof header, deadline);
    std::string body;
    if (r == ReadResult::ok) {
        const auto length = static_cast<std::uint32_t>(*pdfwire::readInt(std::string_view(header, 4), 0));
        // Zero is refused because the body must hold at least the status byte; lengths above
        // maxFrameBytes are refused before any allocation.
        if (length == 0 || length > pdfwire::maxFrameBytes) {
            reply.death = "sent a malformed reply; " + finish(true);
            return reply;
        }
        body.assign(length, '\0');
        r = receiveExactly(m_fd, body.data(), body.size(), deadline);
    }
    if (r == ReadResult::timedOut) {
        reply.outcome = Outcome::timedOut;
        reply.death = finish(true);
        return reply;
    }
    if (r == ReadResult::closed) {
        // The connection closed, so finish reaps the worker with its real status, and that status
        // becomes the reported death.
        reply.death = finish(false);
        return reply;
    }
    reply.outcome = Outcome::answered;
    // The body is at least one byte long here: the status byte, followed by the payload.
    reply.status = static_cast<std::uint8_t>(body[0]);
    reply.payload.assign(body, 1, std::string::npos);
    return reply;
}

} // namespace vb::pdfdetail
