#pragma once

// The real `vellumbright appLaunchType backend` as a child process of a test, in the test's temporary home, on a
// port of its own (the "http_server_port" setting is 0: any free port, read back from the start line).

#include "support/TempHome.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vbtest {

class BackendProcess final {
public:
    // Sets the home's port setting (0: any free port); the process starts with start().
    explicit BackendProcess(const TempHome& home, std::int64_t portSetting = 0);
    ~BackendProcess();
    BackendProcess(const BackendProcess&) = delete;
    BackendProcess& operator=(const BackendProcess&) = delete;

    // Starts the program and waits for its start line ("Server has started ( port = N )..." or
    // "Server start error: ..."); false when neither came.
    bool start(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    [[nodiscard]] std::uint16_t port() const { return m_port; }
    [[nodiscard]] bool serverStarted() const { return m_port != 0; }

    // Everything the program printed so far.
    [[nodiscard]] std::string output();
    // Waits until a printed line satisfies `match`.
    bool waitForLine(const std::function<bool(const std::string&)>& match,
        std::chrono::milliseconds timeout = std::chrono::seconds(30));

    [[nodiscard]] bool running() const;
    // Waits for the process to end by itself; false when it is still running after `timeout`.
    bool waitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    [[nodiscard]] qint64 pid() const;
    // Sends the signal and waits for the end; false when it did not end in time.
    bool signalAndWait(int signalNumber, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    [[nodiscard]] int exitCode() const;
    [[nodiscard]] QProcess::ExitStatus exitStatus() const;

    // The port setting for the next start (0: any free port).
    static void setPortSetting(std::int64_t port);

    // For the next start: the arguments after the program path ("appLaunchType" "backend" unless set), and
    // changes to the inherited environment (an empty value removes the variable).
    void setArguments(const QStringList& arguments) { m_arguments = arguments; }
    void setEnvironmentValue(const QString& name, const QString& value) { m_environment.emplace_back(name, value); }

private:
    void readAvailable();

    QStringList m_arguments{ QStringLiteral("appLaunchType"), QStringLiteral("backend") };
    std::vector<std::pair<QString, QString>> m_environment;
    std::unique_ptr<QProcess> m_process;
    std::string m_output;
    std::uint16_t m_port = 0;
};

// True while a process of that id exists and has not ended (a zombie counts as ended).
[[nodiscard]] bool processAlive(qint64 pid);

// The path of the built program.
[[nodiscard]] QString applicationPath();

} // namespace vbtest
