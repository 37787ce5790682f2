#include "platform/process/ChildProcess.h"

#include <QProcess>

#include <algorithm>

#include <csignal>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace vb::process {

namespace {

using namespace std::chrono_literals;

// How long the owner waits in one go before it drains output and looks at its deadline again.
constexpr auto kWaitSlice = 50ms;
// How long `end` waits for the owner to collect an exit after SIGKILL before giving up on seeing it.
constexpr auto kCollectLimit = 5s;

// Runs in the child between fork and exec, so only async-signal-safe calls.
void prepareChild(pid_t parent)
{
    // The child goes when we go, even when we crash.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
        ::_exit(127); // we died before the signal was armed
    }
    // Our sockets and files (the plug-in API's listening socket among them) stay ours. Marking them close-on-exec
    // rather than closing them keeps the pipe through which QProcess learns whether exec worked.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
}

} // namespace

long long ChildControl::pid() const
{
    std::lock_guard lock(m_mutex);
    return m_running ? m_pid : 0;
}

bool ChildControl::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

bool ChildControl::endRequested() const
{
    std::lock_guard lock(m_mutex);
    return m_endRequested;
}

void ChildControl::markStarted(long long pid, std::thread::id owner)
{
    std::lock_guard lock(m_mutex);
    m_pid = pid;
    m_running = true;
    m_owner = owner;
}

void ChildControl::markExited()
{
    {
        std::lock_guard lock(m_mutex);
        m_running = false;
        m_pid = 0;
    }
    m_changed.notify_all();
}

void ChildControl::end(std::chrono::milliseconds grace)
{
    std::unique_lock lock(m_mutex);
    if (!m_running) {
        return;
    }
    m_endRequested = true;
    // The signals are sent with the lock held: the owner marks the exit under the same lock only after it has
    // collected the child, so the id still names our child (alive or a zombie) while we signal it.
    ::kill(static_cast<pid_t>(m_pid), SIGTERM);
    if (std::this_thread::get_id() == m_owner) {
        return;
    }
    if (m_changed.wait_for(lock, grace, [this] { return !m_running; })) {
        return;
    }
    ::kill(static_cast<pid_t>(m_pid), SIGKILL);
    m_changed.wait_for(lock, kCollectLimit, [this] { return !m_running; });
}

ChildProcess::ChildProcess(Spec spec)
    : m_spec(std::move(spec))
{
}

ChildProcess::~ChildProcess()
{
    endAndCollect(1s);
}

void ChildProcess::endAndCollect(std::chrono::milliseconds grace)
{
    if (!m_process || !m_control->isRunning()) {
        return;
    }
    m_control->end(grace); // on the owner's thread this only sends SIGTERM
    if (!waitForExit(grace)) {
        m_process->kill(); // SIGKILL to our own child, not yet collected
        waitForExit(-1ms);
    }
}

bool ChildProcess::start()
{
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(m_spec.program);
    m_process->setArguments(m_spec.arguments);
    m_process->setWorkingDirectory(m_spec.workingDirectory);
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (m_spec.standardOutput == Output::discard) {
        m_process->setStandardOutputFile(QProcess::nullDevice());
    }
    const pid_t parent = ::getpid();
    m_process->setChildProcessModifier([parent] { prepareChild(parent); });
    m_process->start();
    if (!m_process->waitForStarted(-1)) {
        m_errorText = m_process->errorString();
        m_process.reset();
        return false;
    }
    m_control->markStarted(m_process->processId(), std::this_thread::get_id());
    return true;
}

bool ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (!m_process || !m_control->isRunning()) {
        return true;
    }
    const bool untilExit = timeout.count() < 0;
    const auto deadline = std::chrono::steady_clock::now() + (untilExit ? 0ms : timeout);
    for (;;) {
        auto slice = std::chrono::milliseconds(kWaitSlice);
        if (!untilExit) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            slice = std::clamp(left, 0ms, slice);
        }
        const bool finished
            = m_process->waitForFinished(static_cast<int>(slice.count())) || m_process->state() == QProcess::NotRunning;
        drain();
        if (finished) {
            collectExit();
            return true;
        }
        if (!untilExit && std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
}

void ChildProcess::drain()
{
    if (m_spec.standardOutput != Output::capture) {
        return;
    }
    const QByteArray bytes = m_process->readAllStandardOutput();
    const std::size_t room = m_spec.maxCapturedBytes - std::min(m_spec.maxCapturedBytes, m_output.size());
    m_output.append(bytes.constData(), std::min(room, static_cast<std::size_t>(bytes.size())));
}

void ChildProcess::collectExit()
{
    m_crashed = m_process->exitStatus() == QProcess::CrashExit;
    m_exitCode = m_crashed ? std::nullopt : std::optional<int>(m_process->exitCode());
    m_control->markExited();
}

RunResult run(const Spec& spec, std::chrono::milliseconds timeLimit,
    const std::function<bool(const std::shared_ptr<ChildControl>&)>& onStarted)
{
    RunResult result;
    ChildProcess child(spec);
    if (!child.start()) {
        result.errorText = child.errorText();
        return result;
    }
    result.started = true;
    if (onStarted && !onStarted(child.control())) {
        child.endAndCollect(1s);
        result.exitCode = child.exitCode();
        return result;
    }
    result.exited = child.waitForExit(timeLimit);
    if (!result.exited) {
        child.endAndCollect(1s);
    }
    result.exitCode = child.exitCode();
    result.output = child.output();
    return result;
}

} // namespace vb::process
