#include "platform/core/AtomicFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vb {

Result<void> writeFileAtomically(const QString& path, const std::string& bytes, bool ownerOnly)
{
    const QFileInfo info(path);
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    QByteArray tmpl = QFile::encodeName(info.absoluteFilePath()) + ".tmp-XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        return ResultFailure{ std::string("cannot create a temporary file in ") + dir.constData() + ": "
            + std::strerror(errno) };
    }
    auto fail = [&](const char* what) {
        ResultFailure failure{ std::string(what) + " " + tmpl.constData() + ": " + std::strerror(errno) };
        ::close(fd);
        ::unlink(tmpl.constData());
        return failure;
    };
    if (::fchmod(fd, ownerOnly ? 0600 : 0644) != 0) {
        return fail("cannot set the mode of");
    }
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("cannot write");
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) {
        return fail("cannot flush");
    }
    ::close(fd);
    if (::rename(tmpl.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        ResultFailure failure{ std::string("cannot replace ") + QFile::encodeName(path).constData() + ": "
            + std::strerror(errno) };
        ::unlink(tmpl.constData());
        return failure;
    }
    // Make the rename itself durable.
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

int removeInterruptedWrites(const QString& path)
{
    const QFileInfo info(path);
    // The names writeFileAtomically gives its temporary files: the file's name, ".tmp-" and six characters.
    const QString prefix = info.fileName() + QStringLiteral(".tmp-");
    int removed = 0;
    const QDir dir = info.absoluteDir();
    for (const QString& name : dir.entryList({ prefix + QStringLiteral("??????") }, QDir::Files | QDir::Hidden)) {
        if (QFile::remove(dir.filePath(name))) {
            ++removed;
        }
    }
    return removed;
}

std::optional<std::string> readWholeFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray all = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return std::string(all.constData(), static_cast<size_t>(all.size()));
}

std::optional<QString> moveAside(const QString& path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n) {
        target = path + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    }
    if (!QFile::rename(path, target)) {
        return std::nullopt;
    }
    return target;
}

} // namespace vb
