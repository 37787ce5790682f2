#include "support/NamedPipe.h"

#include <QFile>

#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vbtest {

NamedPipe::NamedPipe(const QString& path)
    : m_path(path)
{
    const QByteArray native = QFile::encodeName(path);
    m_made = ::mkfifo(native.constData(), 0600) == 0;
    if (!m_made) {
        return;
    }
    m_watcher = std::thread([this, native] {
        while (!m_stop.load()) {
            const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                // A reader has it open: closing the only writer ends its wait with end of file.
                ++m_readers;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

NamedPipe::~NamedPipe()
{
    m_stop.store(true);
    if (m_watcher.joinable()) {
        m_watcher.join();
    }
}

} // namespace vbtest
