#include "store/FileSystem.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace vb::store {

bool pathExists(const QString& path)
{
    struct stat info { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool isDirectory(const QString& path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool makeDirectory(const QString& path, std::string& error)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0755) == 0) {
        return true;
    }
    error = std::string(std::strerror(errno)) + " (" + path.toStdString() + ")";
    return false;
}

} // namespace vb::store
