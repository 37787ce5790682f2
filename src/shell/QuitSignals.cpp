/*
 * Turns quit signals into a main-thread callback through a self-pipe. The handler writes the
 * signal number as one byte, and readSignals reads every pending byte and passes each one to the
 * callback. The write end sits in an atomic global so the handler can reach it. The destructor
 * takes it out of that global before closing it.
 */
#include "shell/QuitSignals.h"

#include "platform/core/Diagnostic.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace vb {

namespace {

std::atomic<int> g_writeFd{ -1 };

// Counts quit signals for the whole process; only the first one reaches the pipe.
std::atomic<int> g_signalsReceived{ 0 };

void onQuitSignal(int signalNumber)
{
    // Asked a second time: the user does not want to wait for the orderly quit, which may be what is blocking.
    if (g_signalsReceived.fetch_add(1) > 0) {
        ::_exit(128 + signalNumber);
    }
    // The handler interrupts arbitrary code, and write may change errno, which that code could be
    // about to read.
    const int savedErrno = errno;
    const int fd = g_writeFd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds a request to quit; nothing is lost by dropping this one.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

void setHandler(int signalNumber, void (*handler)(int))
{
    struct sigaction action { };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &action, nullptr);
}

} // namespace

QuitSignals::QuitSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent)
    , m_onSignal(std::move(onSignal))
{
    setHandler(SIGPIPE, SIG_IGN);
    int fds[2];
    // Non-blocking ends keep the handler's write from stalling and let readSignals stop on an
    // empty pipe.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        diagnostic("Cannot watch for quit signals: the process ends at once on SIGTERM or SIGINT.");
        return;
    }
    m_readFd = fds[0];
    g_writeFd = fds[1];
    m_notifier = new QSocketNotifier(m_readFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readSignals);
    setHandler(SIGTERM, onQuitSignal);
    setHandler(SIGINT, onQuitSignal);
}

QuitSignals::~QuitSignals()
{
    setHandler(SIGTERM, SIG_DFL);
    setHandler(SIGINT, SIG_DFL);
    const int writeFd = g_writeFd.exchange(-1);
    if (writeFd >= 0) {
        ::close(writeFd);
    }
    if (m_readFd >= 0) {
        ::close(m_readFd);
    }
}

void QuitSignals::readSignals()
{
    unsigned char byte = 0;
    // Drains every byte queued since the notifier fired; read returns -1 once the pipe is empty.
    while (::read(m_readFd, &byte, 1) == 1) {
        if (m_onSignal) {
            m_onSignal(byte);
        }
    }
}

} // namespace vb
