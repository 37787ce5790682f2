#pragma once

// Child programs run with QProcess: an executable, an argument list (never a shell), a working folder. The child
// gets a parent-death signal, so it cannot outlive the application, and it inherits none of our descriptors
// beyond standard input, output and error. Standard error is passed through; standard output is captured (up to a
// bound) or discarded, and it is drained while the child runs, so a chatty child never blocks on a full pipe.
//
// Thread contract: a ChildProcess is started, awaited and destroyed on one thread, its owner, which must stay alive
// while the child runs (the kernel sends the parent-death signal when the starting thread ends). `control()` hands
// out a handle through which any thread may end the child by the process id we started (SIGTERM, a grace period,
// then SIGKILL). A process id is signalled only while the owner has not yet collected the child's exit, so it can
// never name another process.

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class QProcess;

namespace vb::process {

enum class Output { capture, discard };

struct Spec {
    QString program;
    QStringList arguments;
    QString workingDirectory;
    Output standardOutput = Output::capture;
    std::size_t maxCapturedBytes = 1u << 20; // output beyond this is read and dropped
};

// The part of a running child that other threads may use.
class ChildControl final {
public:
    // The process id while the child runs, 0 before it starts and after its exit was collected.
    [[nodiscard]] long long pid() const;
    [[nodiscard]] bool isRunning() const;
    // True once an end was asked for (by `end` or the owner's own end), even after the child exited.
    [[nodiscard]] bool endRequested() const;

    // SIGTERM, then SIGKILL when the child still runs after `grace`; returns once the owner has collected its exit
    // (or after a bounded wait when the owner is busy elsewhere). Does nothing when the child is not running.
    // Called on the owner's thread it only sends the signals; the owner's next wait collects the exit.
    void end(std::chrono::milliseconds grace);

private:
    friend class ChildProcess;
    void markStarted(long long pid, std::thread::id owner);
    void markExited();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    long long m_pid = 0;
    bool m_running = false;
    bool m_endRequested = false;
    std::thread::id m_owner;
};

class ChildProcess final {
public:
    explicit ChildProcess(Spec spec);
    ~ChildProcess(); // a child still running is ended (SIGTERM, short grace, SIGKILL) and collected
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the child; false when it cannot be started (missing program, not executable, no working folder).
    bool start();
    [[nodiscard]] QString errorText() const { return m_errorText; }

    // Waits until the child exits or `timeout` passes (a negative timeout waits for ever); true when it exited.
    // Standard output is drained meanwhile.
    bool waitForExit(std::chrono::milliseconds timeout);

    // Owner's own end: SIGTERM, up to `grace` for the child to go, then SIGKILL; returns once the exit is collected.
    void endAndCollect(std::chrono::milliseconds grace);

    [[nodiscard]] bool isRunning() const { return m_control->isRunning(); }
    [[nodiscard]] long long pid() const { return m_control->pid(); }
    [[nodiscard]] const std::shared_ptr<ChildControl>& control() const { return m_control; }

    // The captured standard output so far (empty when discarded).
    [[nodiscard]] const std::string& output() const { return m_output; }
    [[nodiscard]] std::optional<int> exitCode() const { return m_exitCode; }
    // True when the child ended through a signal (also when we sent it).
    [[nodiscard]] bool crashed() const { return m_crashed; }

private:
    void drain();
    void collectExit();

    Spec m_spec;
    std::unique_ptr<QProcess> m_process;
    std::shared_ptr<ChildControl> m_control = std::make_shared<ChildControl>();
    std::string m_output;
    QString m_errorText;
    std::optional<int> m_exitCode;
    bool m_crashed = false;
};

struct RunResult {
    bool started = false;
    bool exited = false; // false when the time limit passed (the child was then ended)
    std::optional<int> exitCode;
    std::string output;
    QString errorText;
};

// Starts a child, waits for its exit (for at most `timeLimit`, a negative limit waits for ever; a child still
// running then is ended) and returns its outcome. `onStarted` receives the control handle once the child runs; when
// it returns false the child is ended at once (SIGTERM, a short grace, SIGKILL).
RunResult run(const Spec& spec, std::chrono::milliseconds timeLimit = std::chrono::milliseconds(-1),
    const std::function<bool(const std::shared_ptr<ChildControl>&)>& onStarted = {});

} // namespace vb::process
