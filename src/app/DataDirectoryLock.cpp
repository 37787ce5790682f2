#include "app/DataDirectoryLock.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vb {

namespace {

std::mutex& heldMutex()
{
    static auto* const mutex = new std::mutex();
    return *mutex;
}

// Folders whose lock this process holds, with the open descriptor that holds it (never closed: closing it would
// release the lock).
std::map<QString, int>& heldLocks()
{
    static auto* const held = new std::map<QString, int>();
    return *held;
}

std::optional<long long> readHolderPid(const QString& path)
{
    // The holder writes its id right after it takes the lock; a start racing it may find the file still empty.
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    for (;;) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            bool ok = false;
            const long long pid = file.read(32).trimmed().toLongLong(&ok);
            if (ok && pid > 0) {
                return pid;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(20ms);
    }
}

} // namespace

DataDirectoryLock lockDataDirectory(const QString& dataDir)
{
    std::lock_guard guard(heldMutex());
    DataDirectoryLock result;
    if (heldLocks().count(dataDir) > 0) {
        result.outcome = DataDirectoryLock::Outcome::held;
        return result;
    }
    const QString path = dataDir + QLatin1Char('/') + QString::fromLatin1(dataDirectoryLockFileName);
    const QByteArray encoded = QFile::encodeName(path);
    // Close-on-exec: a model server started by this process must not keep the lock after the process ends.
    const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        result.error = std::strerror(errno);
        return result;
    }
    int locked = 0;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            result.outcome = DataDirectoryLock::Outcome::heldElsewhere;
            result.holderPid = readHolderPid(path);
        } else {
            result.error = std::strerror(error);
        }
        return result;
    }
    const std::string pid = std::to_string(static_cast<long long>(::getpid())) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // The lock holds all the same; only the id a second start would name is missing.
    }
    heldLocks()[dataDir] = fd;
    result.outcome = DataDirectoryLock::Outcome::held;
    return result;
}

QString alreadyRunningLine(std::optional<long long> holderPid)
{
    const QString pid = holderPid ? QString::number(*holderPid) : QStringLiteral("unknown");
    return QStringLiteral("Vellumbright is already running with this data directory (process ") + pid
        + QStringLiteral(").");
}

} // namespace vb
