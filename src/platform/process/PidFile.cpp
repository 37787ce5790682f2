/*
 * Identifies a process by its pid plus its start time, both read from /proc/<pid>/stat, and keeps
 * that pair in a pid file so a later run can recognise a leftover process. writePidFile records
 * the identity of a live process. endRecordedProcess reads it back and signals only when the same
 * process still lives and runs the expected executable. It sends SIGTERM, polls, and then sends
 * SIGKILL. Records that are stale, unreadable or belong to another program are removed without
 * signalling anyone.
 */
#include "platform/process/PidFile.h"

#include "platform/core/AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <unistd.h>

namespace vb::process {

namespace {

using namespace std::chrono_literals;

struct ProcStat {
    char state = '?';
    std::uint64_t startTime = 0;
};

// A pid of zero or below is refused before any path is built, so /proc/0 or /proc/-5 is never
// read.
std::optional<ProcStat> readStat(long long pid)
{
    if (pid <= 0) {
        return std::nullopt;
    }
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    // The command name sits in parentheses and may itself hold blanks and parentheses.
    const auto close = line.rfind(')');
    // Splitting after the last ')' keeps a command name such as "a) b" from shifting the fields.
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(line.substr(close + 1));
    std::vector<std::string> tokens;
    for (std::string t; fields >> t;) {
        tokens.push_back(t);
    }
    // tokens[0] is field 3 (state); the start time is field 22.
    if (tokens.size() < 20 || tokens[0].empty()) {
        return std::nullopt;
    }
    ProcStat stat;
    stat.state = tokens[0][0];
    try {
        // stoull throws on a non-number or on overflow, and that case is treated as unreadable.
        stat.startTime = std::stoull(tokens[19]);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return stat;
}

bool isSameLiveProcess(const ProcessIdentity& recorded)
{
    const auto stat = readStat(recorded.pid);
    // A zombie has already exited, so it counts as gone. A different start time means the pid now
    // belongs to a newer process.
    return stat && stat->state != 'Z' && stat->startTime == recorded.startTime;
}

bool waitGone(const ProcessIdentity& recorded, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 10 ms. It returns true as soon as the pid is gone or has been reused, and false
    // at the deadline.
    while (isSameLiveProcess(recorded)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

} // namespace

std::optional<ProcessIdentity> identityOf(long long pid)
{
    const auto stat = readStat(pid);
    if (!stat || stat->state == 'Z') {
        return std::nullopt;
    }
    return ProcessIdentity{ pid, stat->startTime };
}

std::optional<QString> executableOf(long long pid)
{
    if (pid <= 0) {
        return std::nullopt;
    }
    const QString link = QStringLiteral("/proc/%1/exe").arg(pid);
    const QString target = QFile::symLinkTarget(link);
    if (target.isEmpty()) {
        return std::nullopt;
    }
    const QString deleted = QStringLiteral(" (deleted)");
    // The kernel appends " (deleted)" to the link when the executable file was removed or
    // replaced, so the suffix is stripped to compare paths.
    return target.endsWith(deleted) ? target.chopped(deleted.size()) : target;
}

bool writePidFile(const QString& pidFile, long long pid)
{
    const auto identity = identityOf(pid);
    if (!identity) {
        return false;
    }
    const std::string text = std::to_string(identity->pid) + " " + std::to_string(identity->startTime) + "\n";
    return writeFileAtomically(pidFile, text, true).ok();
}

std::optional<ProcessIdentity> readPidFile(const QString& pidFile)
{
    const auto text = readWholeFile(pidFile);
    if (!text) {
        return std::nullopt;
    }
    std::istringstream in(*text);
    ProcessIdentity identity;
    // Pids 0 and 1 are rejected, along with negative ones, so a corrupt file can never aim kill at
    // a process group, at every process, or at init.
    if (!(in >> identity.pid >> identity.startTime) || identity.pid <= 1) {
        return std::nullopt;
    }
    return identity;
}

void removePidFile(const QString& pidFile, long long pid)
{
    const auto recorded = readPidFile(pidFile);
    // A file that now records a different pid is left in place.
    if (recorded && recorded->pid == pid) {
        QFile::remove(pidFile);
    }
}

LeftoverOutcome endRecordedProcess(const QString& pidFile, const QString& program, std::chrono::milliseconds grace)
{
    if (!QFileInfo::exists(pidFile)) {
        return LeftoverOutcome::none;
    }
    const auto recorded = readPidFile(pidFile);
    if (!recorded || !isSameLiveProcess(*recorded)) {
        QFile::remove(pidFile);
        return LeftoverOutcome::none;
    }
    const QFileInfo expected(program);
    // The /proc exe link holds a resolved path, so an existing program is compared by its
    // canonical path with symlinks resolved.
    const QString expectedPath = expected.exists() ? expected.canonicalFilePath() : expected.absoluteFilePath();
    const auto running = executableOf(recorded->pid);
    if (!running || *running != expectedPath) {
        QFile::remove(pidFile);
        return LeftoverOutcome::notOurs;
    }
    ::kill(static_cast<pid_t>(recorded->pid), SIGTERM);
    if (!waitGone(*recorded, grace)) {
        // The identity is checked again before SIGKILL, so a pid reused after a late exit is not
        // killed.
        if (isSameLiveProcess(*recorded)) {
            ::kill(static_cast<pid_t>(recorded->pid), SIGKILL);
        }
        // After the extra 2 s wait, a process that survives keeps its pid file, so a later run can
        // try again.
        if (!waitGone(*recorded, 2s)) {
            return LeftoverOutcome::stillRunning;
        }
    }
    QFile::remove(pidFile);
    return LeftoverOutcome::ended;
}

} // namespace vb::process
