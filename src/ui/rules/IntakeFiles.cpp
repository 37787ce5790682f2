/*
 * Classifies picked or dropped URLs by asking the file system, walks folders for PDF files without
 * following links, and looks for the PDF marker in a file's first kilobyte. It also turns the
 * accepted paths into store records and a batch title. intakeKind is the cheap check made before
 * anything is opened, and looksLikePdf opens only regular files. fileRecords and batchTitle work
 * on the paths the other checks accepted.
 */
#include "ui/rules/IntakeFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vb::ui {

IntakeKind intakeKind(const QUrl& url)
{
    if (!url.isValid() || !url.isLocalFile()) {
        return IntakeKind::notLocal;
    }
    const QFileInfo info(url.toLocalFile());
    if (!info.exists()) {
        return IntakeKind::missing;
    }
    // Checked before isFile so a folder is never taken as a file; anything that exists but is
    // neither counts as special.
    if (info.isDir()) {
        return IntakeKind::folder;
    }
    return info.isFile() ? IntakeKind::file : IntakeKind::special;
}

QString folderKey(const QString& path)
{
    // Cleaning drops ".." and doubled slashes, so "/a/b/../c" and "/a/c/" give the same key
    // "/a/c/".
    QString key = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!key.endsWith(QLatin1Char('/'))) {
        key += QLatin1Char('/');
    }
    return key;
}

QStringList pdfFilesInFolder(const QString& folder, const std::function<bool()>& stopRequested)
{
    QStringList found;
    // Depth first, in name order: a stack of folders still to read, each pushed after the files before it.
    std::vector<QString> pending{ QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) };
    while (!pending.empty()) {
        if (stopRequested && stopRequested()) {
            break;
        }
        const QString current = pending.back();
        pending.pop_back();
        const QFileInfoList entries
            = QDir(current).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
        std::vector<QString> subfolders;
        for (const QFileInfo& entry : entries) {
            // Links are skipped before isDir is asked, since isDir would follow a link to its
            // target.
            if (entry.isSymLink() || entry.fileName().startsWith(QLatin1Char('.'))) {
                continue;
            }
            if (entry.isDir()) {
                subfolders.push_back(entry.absoluteFilePath());
            } else if (entry.isFile() && entry.fileName().endsWith(QStringLiteral(".pdf"), Qt::CaseSensitive)) {
                found << entry.absoluteFilePath();
            }
        }
        // Files of a folder come before those of its sub-folders; sub-folders in name order.
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) {
            pending.push_back(*it);
        }
    }
    return found;
}

bool looksLikePdf(const QString& path)
{
    if (!QFileInfo(path).isFile()) {
        return false;
    }
    // Not blocking, and checked again on what was opened: the path may have become a pipe since.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    struct stat status { };
    QFile file;
    // fstat on the open descriptor checks the object actually opened. On any failure here the
    // descriptor is closed by hand, since QFile has not taken it; once open succeeds,
    // AutoCloseHandle closes it with the QFile.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    // At most 1024 bytes are read: a shorter file is searched whole and an empty file gives false.
    return file.read(1024).contains("%PDF-");
}

std::vector<store::File> fileRecords(const QStringList& paths, std::int64_t loadTime)
{
    std::vector<store::File> records;
    records.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) {
        store::File record = store::File::fromLocalPath(path);
        record.loadTime = loadTime;
        records.push_back(std::move(record));
    }
    return records;
}

QString batchTitle(const std::vector<store::File>& records)
{
    // No records give an empty title.
    if (records.empty()) {
        return {};
    }
    // The count is the number of records, whatever their names.
    return records.front().name + QStringLiteral("...(Multiple ") + QString::number(records.size())
        + QStringLiteral(" files)");
}

} // namespace vb::ui
