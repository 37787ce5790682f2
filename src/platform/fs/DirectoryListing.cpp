/*
 * Lists the non-folder entries of one directory with POSIX opendir and readdir. Each path is built
 * from the directory's file-system encoding and then passed to stat, so a link is judged by its
 * target.
 */
#include "platform/fs/DirectoryListing.h"

#include "platform/core/Diagnostic.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace vb {

std::vector<QString> getAllFilePath(const QString& directory)
{
    std::vector<QString> paths;
    const QByteArray encoded = QFile::encodeName(directory);
    DIR* dir = ::opendir(encoded.constData());
    if (!dir) {
        diagnostic("get file path error: " + std::string(std::strerror(errno)) + " (" + directory.toStdString() + ")");
        return paths;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        const QByteArray path = encoded + '/' + QByteArray(name.data(), static_cast<qsizetype>(name.size()));
        // An entry whose stat fails, such as a dangling link or a file removed since it was
        // listed, is left out.
        struct stat info { };
        if (::stat(path.constData(), &info) == 0 && !S_ISDIR(info.st_mode)) {
            paths.push_back(QFile::decodeName(path));
        }
    }
    ::closedir(dir);
    return paths;
}

} // namespace vb
