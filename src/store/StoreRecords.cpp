/*
 * Builds the File record for a local path, gives the text forms of chat ids and file stems, and
 * hashes sidebar rows. fromLocalPath resolves the absolute path once and uses it for the url, the
 * size and the path key. The ShowChat hash mixes every field that the defaulted operator==
 * compares, so rows that compare equal also hash equally.
 */
#include "store/StoreRecords.h"

#include "platform/core/Diagnostic.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace vb::store {

namespace {

// The size of the item at `path`; 0, said on an "Error: " line, when it cannot be read.
std::uint64_t fileSize(const QString& path)
{
    struct stat info { };
    // QFile::encodeName turns the path into the local file-system encoding that stat expects; a
    // failure still yields a record, only with size 0.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        diagnostic("Error: the size of " + path.toStdString() + " cannot be read: " + std::strerror(errno));
        return 0;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

} // namespace

File File::fromLocalPath(const QString& path)
{
    const QFileInfo info(path);
    File file;
    file.url = QUrl::fromLocalFile(info.absoluteFilePath());
    file.name = info.fileName();
    file.loadTime = QDateTime::currentSecsSinceEpoch();
    // A missing or unreadable file does not stop the record from being built: its size is 0, and
    // an "Error: " line explains why.
    file.fileLen = fileSize(info.absoluteFilePath());
    file.path = info.absoluteFilePath();
    return file;
}

QString uuidText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString fileStem(const QString& name)
{
    QString stem = name;
    // Every match is removed, not just a trailing one: "a.pdf.pdf" gives "a", "my.pdfnotes.pdf"
    // gives "mynotes", and "x.PDF" stays "x.PDF".
    stem.remove(QStringLiteral(".pdf"), Qt::CaseSensitive);
    return stem;
}

} // namespace vb::store

std::size_t std::hash<vb::store::ShowChat>::operator()(const vb::store::ShowChat& row) const noexcept
{
    std::size_t h = qHash(row.id);
    auto mix = [&h](std::size_t v) {
        // Each field is folded into the running value, so the order of the mix calls matters: the
        // same values in other fields give another hash.
        h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    };
    mix(qHash(row.name));
    mix(static_cast<std::size_t>(row.type));
    mix(qHash(row.path));
    mix(qHash(row.showText));
    mix(qHash(row.img));
    mix(row.isCurFocusRow ? 1u : 0u);
    mix(std::hash<std::int64_t>{}(row.showIndex));
    return h;
}
