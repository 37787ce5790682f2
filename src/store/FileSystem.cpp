/*
 * Thin wrappers over POSIX lstat, stat and mkdir, each given the path in Qt's local file-name
 * encoding.
 */
#include "store/FileSystem.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace vb::store {

bool pathExists(const QString& path)
{
    struct stat info { };
    // lstat does not follow symbolic links, so a dangling link still counts as existing.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool isDirectory(const QString& path)
{
    struct stat info { };
    // stat follows links, so a link to a folder counts as a folder.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

Result<void> makeDirectory(const QString& path)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0755) == 0) {
        return {};
    }
    return ResultFailure{ std::string(std::strerror(errno)) + " (" + path.toStdString() + ")" };
}

} // namespace vb::store
