#include "BackendProcess.h"

#include "platform/defaults/UserDefaults.h"

#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <signal.h>

#include <regex>

namespace vbtest {

QString applicationPath()
{
    return QStringLiteral(VB_APPLICATION_PATH);
}

bool processAlive(qint64 pid)
{
    const auto stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat) {
        return false;
    }
    // The state follows the parenthesised program name.
    const size_t close = stat->rfind(')');
    return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] != 'Z';
}

void BackendProcess::setPortSetting(std::int64_t port)
{
    vb::UserDefaults::standard().setInteger(QStringLiteral("http_server_port"), port);
    vb::UserDefaults::standard().sync();
}

BackendProcess::BackendProcess(const TempHome&, std::int64_t portSetting)
{
    setPortSetting(portSetting);
}

BackendProcess::~BackendProcess()
{
    if (running()) {
        ::kill(static_cast<pid_t>(m_process->processId()), SIGKILL);
        m_process->waitForFinished(10000);
    }
}

bool BackendProcess::start(std::chrono::milliseconds timeout)
{
    m_process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No keyring daemon answers in tests; the keys go to the enciphered settings file of the temporary home.
    environment.insert(QStringLiteral("VB_SECRET_BACKEND"), QStringLiteral("file"));
    // No session bus either. Without an address, the window's first D-Bus use has libdbus fork to start one; under
    // AddressSanitizer that child can hang before its exec (its allocator lock was held by another thread at the
    // fork), and the window waits on it for ever. A bus that is not there is refused at once.
    environment.insert(
        QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/session-bus"));
    for (const auto& [name, value] : m_environment) {
        if (value.isEmpty()) {
            environment.remove(name);
        } else {
            environment.insert(name, value);
        }
    }
    m_process->setProcessEnvironment(environment);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(applicationPath(), m_arguments);
    if (!m_process->waitForStarted(10000)) {
        ADD_FAILURE() << "cannot start " << applicationPath().toStdString();
        return false;
    }
    m_output.clear();
    m_port = 0;
    const std::regex started(R"(Server has started \( port = (\d+) \)\. Try to connect now\.\.\.)");
    // The port is copied out while the line still exists: a match only points into the line it was made from.
    std::string port;
    const bool printed = waitForLine(
        [&](const std::string& line) {
            std::smatch match;
            if (std::regex_search(line, match, started)) {
                port = match[1].str();
                return true;
            }
            return line.find("Server start error: ") == 0;
        },
        timeout);
    if (printed && !port.empty()) {
        m_port = static_cast<std::uint16_t>(std::stoi(port));
    }
    return printed;
}

void BackendProcess::readAvailable()
{
    if (m_process) {
        m_output += m_process->readAllStandardOutput().toStdString();
    }
}

std::string BackendProcess::output()
{
    readAvailable();
    return m_output;
}

bool BackendProcess::waitForLine(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t checked = 0;
    for (;;) {
        readAvailable();
        size_t newline;
        while ((newline = m_output.find('\n', checked)) != std::string::npos) {
            if (match(m_output.substr(checked, newline - checked))) {
                return true;
            }
            checked = newline + 1;
        }
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !running()) {
            readAvailable();
            return false;
        }
        m_process->waitForReadyRead(static_cast<int>(std::min<long>(left.count(), 200)));
    }
}

bool BackendProcess::running() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

bool BackendProcess::waitForEnd(std::chrono::milliseconds timeout)
{
    if (!running()) {
        readAvailable();
        return true;
    }
    const bool ended = m_process->waitForFinished(static_cast<int>(timeout.count()));
    readAvailable();
    return ended;
}

qint64 BackendProcess::pid() const
{
    return m_process ? m_process->processId() : 0;
}

bool BackendProcess::signalAndWait(int signalNumber, std::chrono::milliseconds timeout)
{
    if (!running()) {
        return true;
    }
    ::kill(static_cast<pid_t>(m_process->processId()), signalNumber);
    const bool ended = m_process->waitForFinished(static_cast<int>(timeout.count()));
    readAvailable();
    return ended;
}

int BackendProcess::exitCode() const
{
    return m_process ? m_process->exitCode() : -1;
}

QProcess::ExitStatus BackendProcess::exitStatus() const
{
    return m_process ? m_process->exitStatus() : QProcess::CrashExit;
}

} // namespace vbtest
