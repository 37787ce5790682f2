#include "pluginapi/FileBrowser.h"

#include "app/Globals.h"
#include "store/LocalDataHouse.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>

#include <sys/stat.h>

#include <algorithm>

namespace vb {

namespace {

constexpr std::string_view kPrefix = "/files/";

bool isBelow(const QString& path, const QString& root)
{
    return path == root || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

bool startsWithName(const QString& name, const QString& file)
{
    return name == file || name.startsWith(file + QLatin1Char('.'));
}

// Files that are the owner's alone: the enciphered configuration and store files (whose key every local account
// can work out), the files kept aside from them, lock and pid files, and whatever the owner keeps from others.
bool isOwnerOnly(const QString& name, mode_t mode)
{
    return (mode & S_IROTH) == 0 || startsWithName(name, QString::fromLatin1(configFile))
        || startsWithName(name, store::LocalDataHouse::persistFileName) || name.endsWith(QLatin1String(".pid"))
        || name.endsWith(QLatin1String(".lock"));
}

std::string listFolder(const QString& folder)
{
    QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name | QDir::DirsFirst);
    std::string listing;
    for (const QFileInfo& entry : entries) {
        listing += entry.fileName().toStdString();
        if (entry.isDir()) {
            listing += '/';
        }
        listing += '\n';
    }
    return listing;
}

} // namespace

FileBrowse browseFiles(const QString& root, std::string_view rawTarget)
{
    FileBrowse result;
    if (root.isEmpty() || rawTarget.substr(0, kPrefix.size()) != kPrefix) {
        return result;
    }
    std::string_view segment = rawTarget.substr(kPrefix.size());
    segment = segment.substr(0, segment.find('?'));
    // One segment only: a raw "/" is not part of the parameter, so such a target matches no route.
    if (segment.empty() || segment.find('/') != std::string_view::npos) {
        return result;
    }
    const QByteArray decoded = QByteArray::fromPercentEncoding(QByteArray(segment.data(), segment.size()));
    if (decoded.contains('\0')) {
        result.kind = FileBrowse::Kind::refused;
        return result;
    }
    const QString name = QString::fromUtf8(decoded);
    const QString rootPath = QFileInfo(root).canonicalFilePath();
    if (rootPath.isEmpty()) {
        return result;
    }
    if (QDir::isAbsolutePath(name)) {
        result.kind = FileBrowse::Kind::refused;
        return result;
    }
    const QString candidate = QDir::cleanPath(rootPath + QLatin1Char('/') + name);
    if (!isBelow(candidate, rootPath)) {
        result.kind = FileBrowse::Kind::refused;
        return result;
    }
    const QFileInfo info(candidate);
    if (!info.exists()) {
        return result;
    }
    // Symbolic links are followed only while their target stays below the root.
    const QString real = info.canonicalFilePath();
    if (real.isEmpty() || !isBelow(real, rootPath)) {
        result.kind = FileBrowse::Kind::refused;
        return result;
    }
    struct stat status { };
    if (::stat(real.toLocal8Bit().constData(), &status) != 0) {
        return result;
    }
    if (S_ISDIR(status.st_mode)) {
        result.kind = FileBrowse::Kind::listing;
        result.listing = listFolder(real);
        result.contentType = "text/plain; charset=utf-8";
        return result;
    }
    if (!S_ISREG(status.st_mode)) {
        // Pipes, sockets and devices are never opened: reading one could block the server thread for good.
        result.kind = FileBrowse::Kind::refused;
        return result;
    }
    if (isOwnerOnly(QFileInfo(real).fileName(), status.st_mode) || isOwnerOnly(info.fileName(), status.st_mode)) {
        return result; // as if it were not there
    }
    result.kind = FileBrowse::Kind::file;
    result.filePath = real;
    result.size = static_cast<std::uint64_t>(status.st_size);
    const QMimeDatabase mimeTypes;
    result.contentType = mimeTypes.mimeTypeForFile(real, QMimeDatabase::MatchExtension).name().toStdString();
    return result;
}

} // namespace vb
