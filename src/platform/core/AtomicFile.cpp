#include "platform/core/AtomicFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vb {

namespace {

// Creates "<path>.tmp-" and six random characters, new and owner-only, and returns its descriptor (-1 with errno
// set when none can be made); `name` receives the name. This is what mkostemp does; it is written out with open()
// so that ThreadSanitizer, which does not see descriptors made by mkostemp, knows the thread that made this one.
int createTemporaryBeside(const QByteArray& path, QByteArray& name)
{
    // There are 62 characters; the sizeof minus 1 below leaves out the terminating NUL so it is
    // never picked.
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        name = path + ".tmp-";
        for (int i = 0; i < 6; ++i) {
            name += kLetters[QRandomGenerator::global()->bounded(static_cast<int>(sizeof(kLetters) - 1))];
        }
        // O_EXCL fails on an existing name instead of opening it, and the 0600 mode holds before
        // any byte is written.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // Only a name clash retries; any other error returns -1 at once with errno kept.
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

} // namespace

Result<void> writeFileAtomically(const QString& path, const std::string& bytes, bool ownerOnly)
{
    const QFileInfo info(path);
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    QByteArray tmpl;
    const int fd = createTemporaryBeside(QFile::encodeName(info.absoluteFilePath()), tmpl);
    if (fd < 0) {
        return ResultFailure{ std::string("cannot create a temporary file in ") + dir.constData() + ": "
            + std::strerror(errno) };
    }
    // Every failure after the descriptor exists closes it and unlinks the temporary, leaving the
    // target as it was. The reason is built first because close and unlink may change errno.
    auto fail = [&](const char* what) {
        ResultFailure failure{ std::string(what) + " " + tmpl.constData() + ": " + std::strerror(errno) };
        ::close(fd);
        ::unlink(tmpl.constData());
        return failure;
    };
    // open made it 0600; fchmod, which the umask does not affect, widens it to 0644 when ownerOnly
    // is false.
    if (::fchmod(fd, ownerOnly ? 0600 : 0644) != 0) {
        return fail("cannot set the mode of");
    }
    size_t written = 0;
    // write may take fewer bytes than asked, so the loop resumes from `written`, and EINTR retries
    // the same piece. Empty `bytes` replaces the target with an empty file.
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
    // The data reaches the disk before the rename, so the new name never points at content still
    // in memory.
    if (::fsync(fd) != 0) {
        return fail("cannot flush");
    }
    ::close(fd);
    // rename replaces the target in one step within a folder, which is why the temporary is made
    // beside it.
    if (::rename(tmpl.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        ResultFailure failure{ std::string("cannot replace ") + QFile::encodeName(path).constData() + ": "
            + std::strerror(errno) };
        ::unlink(tmpl.constData());
        return failure;
    }
    // Make the rename itself durable.
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened skips this step, and the write still counts as done.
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
    // Each "?" matches one character, so only names with exactly six after the prefix match;
    // Hidden also lists names beginning with a dot.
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
    // An error while reading gives nullopt, not the bytes read so far.
    if (f.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return std::string(all.constData(), static_cast<size_t>(all.size()));
}

std::optional<QString> moveAside(const QString& path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".unreadable-") + stamp;
    // The stamp has one-second resolution; when its name is taken, "-2", "-3" and so on are tried
    // until one is free.
    for (int n = 2; QFileInfo::exists(target); ++n) {
        target = path + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    }
    if (!QFile::rename(path, target)) {
        return std::nullopt;
    }
    return target;
}

} // namespace vb
