#pragma once

// A named pipe (FIFO) that nothing writes to, for tests of code that must never open one: a reader that opened it
// would wait for a writer for ever. A watcher thread notices any reader (opening the pipe for writing without
// blocking succeeds only while one has it open), records it and lets it go at once, so the test fails instead of
// hanging.

#include <QString>

#include <atomic>
#include <thread>

namespace vbtest {

class NamedPipe final {
public:
    // Makes the pipe at `path` (its folder must exist).
    explicit NamedPipe(const QString& path);
    ~NamedPipe();
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    [[nodiscard]] QString path() const { return m_path; }
    [[nodiscard]] bool made() const { return m_made; }
    // Whether anything opened the pipe for reading so far.
    [[nodiscard]] bool openedForReading() const { return m_readers.load() > 0; }

private:
    QString m_path;
    bool m_made = false;
    std::atomic<bool> m_stop{ false };
    std::atomic<int> m_readers{ 0 };
    std::thread m_watcher;
};

} // namespace vbtest
