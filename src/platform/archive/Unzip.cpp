/*
 * Unpacks a zip archive in stages. listEntries first reads the whole directory and refuses the
 * archive on an unsafe or non-UTF-8 name, encryption, a link or special file, a duplicate, or a
 * declared total over the limit. The entries are then extracted, in archive order, into a
 * temporary folder inside the destination, each checked against its declared size. Next, every
 * entry is checked for an existing path standing in its way. Only then are the staged files
 * renamed into place.
 */
#include "platform/archive/Unzip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unzip.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace vb::archive {

namespace {

// Unix as the host system, read from the high byte of the entry's version-made-by field.
constexpr unsigned long kUnixHost = 3;
// A bit in the low byte of the external attributes, set on folders by DOS-style hosts.
constexpr unsigned long kDosDirectoryAttribute = 0x10;
// Bit 0 of the general purpose flag, set on encrypted entries.
constexpr unsigned long kEncryptedFlag = 0x1;

struct Entry {
    std::string name;
    bool directory = false;
    std::uint64_t size = 0;
};

struct ArchiveCloser {
    // Closes the archive when the Archive pointer goes out of scope, on every return path.
    void operator()(void* file) const { unzClose(file); }
};
using Archive = std::unique_ptr<void, ArchiveCloser>;

// Files get owner read-write and read for everyone else; executables add execute for all three.
constexpr QFileDevice::Permissions kFileMode
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
constexpr QFileDevice::Permissions kExecutableMode
    = kFileMode | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;

// The entry at the archive's current position, or why it is refused.
Result<Entry> currentEntry(void* archive)
{
    unz_file_info64 info{};
    char name[4096];
    // The buffer bounds the name. A size_filename at or over its size means the copy was cut
    // short, which the next check refuses.
    if (unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
        return ResultFailure{ "cannot read the archive's directory" };
    }
    if (info.size_filename >= sizeof name) {
        return ResultFailure{ "an entry name is too long" };
    }
    Entry entry;
    entry.name.assign(name, info.size_filename);
    entry.size = info.uncompressed_size;
    if (!isSafeEntryName(entry.name)) {
        return ResultFailure{ "entry \"" + entry.name + "\" would land outside the destination" };
    }
    // A name that is not UTF-8 would change on its way to a path, and two such names could become one file.
    if (QString::fromStdString(entry.name).toStdString() != entry.name) {
        return ResultFailure{ "an entry name is not UTF-8" };
    }
    if (info.flag & kEncryptedFlag) {
        return ResultFailure{ "entry \"" + entry.name + "\" is encrypted" };
    }
    entry.directory = entry.name.back() == '/';
    // For Unix-made entries, the high 16 bits of the external attributes hold the file mode.
    // Example: a type of 0120000, a link, is refused. 0100000, a regular file, and 0, no type
    // recorded, keep what the name says.
    if ((info.version >> 8) == kUnixHost) {
        const unsigned long type = (info.external_fa >> 16) & S_IFMT;
        if (type == S_IFDIR) {
            entry.directory = true;
        } else if (type != 0 && type != S_IFREG) {
            return ResultFailure{ "entry \"" + entry.name + "\" is a link or a special file" };
        }
    } else if (info.external_fa & kDosDirectoryAttribute) {
        entry.directory = true;
    }
    if (entry.directory && entry.size != 0) {
        return ResultFailure{ "entry \"" + entry.name + "\" is a folder with contents" };
    }
    return entry;
}

Result<std::vector<Entry>> listEntries(void* archive, std::uint64_t maxTotalBytes)
{
    std::vector<Entry> entries;
    // names catches exact duplicates only. The sizes summed are the declared uncompressed ones,
    // checked after each entry, so listing stops at the first entry that takes the sum over the
    // limit.
    std::set<std::string> names;
    std::uint64_t total = 0;
    int status = unzGoToFirstFile(archive);
    while (status == UNZ_OK) {
        auto entry = currentEntry(archive);
        if (!entry) {
            return ResultFailure{ entry.error() };
        }
        if (!names.insert(entry->name).second) {
            return ResultFailure{ "entry \"" + entry->name + "\" appears twice" };
        }
        total += entry->size;
        if (total > maxTotalBytes) {
            return ResultFailure{ "the archive unpacks to more than " + std::to_string(maxTotalBytes) + " bytes" };
        }
        entries.push_back(std::move(*entry));
        status = unzGoToNextFile(archive);
    }
    // The walk should end on the end-of-list status; any other status means the directory could
    // not be read.
    if (status != UNZ_END_OF_LIST_OF_FILE) {
        return ResultFailure{ "cannot read the archive's directory" };
    }
    return entries;
}

QString childPath(const QString& folder, const std::string& name)
{
    QString relative = QString::fromStdString(name);
    // Trailing slashes of folder entries are dropped, so "dir/" under "/d" becomes "/d/dir".
    while (relative.endsWith(QLatin1Char('/'))) {
        relative.chop(1);
    }
    return folder + QLatin1Char('/') + relative;
}

// Writes the current entry to `path`, reading no more than it declares; the CRC is checked on close.
Result<void> extractCurrent(void* archive, const Entry& entry, const QString& path)
{
    // The parent folders are made here, since a folder entry may come after its files or be absent
    // from the archive.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return ResultFailure{ "cannot make the folder of \"" + entry.name + "\"" };
    }
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return ResultFailure{ "cannot write \"" + entry.name + "\"" };
    }
    if (unzOpenCurrentFile(archive) != UNZ_OK) {
        return ResultFailure{ "cannot open entry \"" + entry.name + "\"" };
    }
    char buffer[1 << 16];
    std::uint64_t written = 0;
    std::optional<ResultFailure> failure; // the entry is closed whatever happened
    for (;;) {
        // Reads in 64 KiB chunks. n is the number of bytes inflated: 0 at the end of the entry,
        // negative on a read or inflate error.
        const int n = unzReadCurrentFile(archive, buffer, sizeof buffer);
        if (n < 0) {
            failure = ResultFailure{ "entry \"" + entry.name + "\" is damaged" };
            break;
        }
        if (n == 0) {
            break;
        }
        written += static_cast<std::uint64_t>(n);
        // Checking before writing keeps data past the declared size off the disk. The declared
        // sizes are what listEntries summed against the limit.
        if (written > entry.size) {
            failure = ResultFailure{ "entry \"" + entry.name + "\" holds more than it declares" };
            break;
        }
        if (out.write(buffer, n) != n) {
            failure = ResultFailure{ "cannot write \"" + entry.name + "\"" };
            break;
        }
    }
    const int closed = unzCloseCurrentFile(archive);
    // A read or write failure is reported in preference to the close status.
    if (failure) {
        return std::move(*failure);
    }
    if (closed != UNZ_OK) {
        return ResultFailure{ "entry \"" + entry.name + "\" is damaged" };
    }
    if (written != entry.size) {
        return ResultFailure{ "entry \"" + entry.name + "\" is shorter than it declares" };
    }
    // QFile buffers writes, so a late write error shows at the flush. The file is closed when out
    // goes out of scope.
    if (!out.flush()) {
        return ResultFailure{ "cannot write \"" + entry.name + "\"" };
    }
    return {};
}

// Why `entry` cannot be put in place in `destination`: a file where one of its folders must be, or a folder where
// the file itself goes (or a file where the folder goes).
std::optional<std::string> obstacleInDestination(const QString& destination, const Entry& entry)
{
    QString relative = QString::fromStdString(entry.name);
    while (relative.endsWith(QLatin1Char('/'))) {
        relative.chop(1);
    }
    const QStringList parts = relative.split(QLatin1Char('/'));
    QString path = destination;
    // The walk stops at the first part that does not exist, since nothing below it can be in the
    // way. Example: with destination "/d", a file "/d/bin" refuses entry "bin/a" as in the way,
    // and a folder "/d/a" refuses file entry "a".
    for (qsizetype i = 0; i < parts.size(); ++i) {
        path += QLatin1Char('/') + parts[i];
        const QFileInfo info(path);
        if (!info.exists()) {
            return std::nullopt;
        }
        const bool last = i + 1 == parts.size();
        const bool wantFolder = !last || entry.directory;
        if (info.isDir() != wantFolder) {
            return "\"" + entry.name + "\" cannot be put in place: " + path.toStdString()
                + (info.isDir() ? " is a folder" : " is in the way");
        }
    }
    return std::nullopt;
}

} // namespace

bool isSafeEntryName(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos
        || name.find('\0') != std::string_view::npos) {
        return false;
    }
    std::string_view rest = name;
    if (rest.back() == '/') {
        // Only one trailing slash is removed, so "dir//" leaves "dir/", whose empty last part is
        // refused.
        rest.remove_suffix(1); // a folder entry
    }
    for (;;) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        // Examples: "a//b" has an empty part and "bin/../x" a ".." part, so both are refused;
        // "bin/a" passes.
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        rest.remove_prefix(slash + 1);
    }
}

Result<std::vector<std::string>> unzipInto(
    const QString& archivePath, const QString& destination, const UnzipOptions& options)
{
    const QByteArray encoded = QFile::encodeName(archivePath);
    Archive archive(unzOpen64(encoded.constData()));
    if (!archive) {
        return ResultFailure{ "not a zip archive, or it cannot be read" };
    }
    auto entries = listEntries(archive.get(), options.maxTotalBytes);
    if (!entries) {
        return ResultFailure{ entries.error() };
    }
    if (!QDir().mkpath(destination)) {
        return ResultFailure{ "cannot make the destination folder" };
    }
    // The staging folder lies inside the destination, so std::rename stays on one file system.
    // QTemporaryDir deletes it, with whatever was not moved, when the function returns.
    QTemporaryDir staging(destination + QStringLiteral("/.unpack-XXXXXX"));
    if (!staging.isValid()) {
        return ResultFailure{ "cannot make a staging folder in the destination" };
    }

    size_t index = 0;
    // The archive is walked again from its first entry. The index relies on this walk visiting
    // entries in the same order listEntries did.
    for (int status = unzGoToFirstFile(archive.get()); status == UNZ_OK;
         status = unzGoToNextFile(archive.get()), ++index) {
        const Entry& entry = (*entries)[index];
        const QString staged = childPath(staging.path(), entry.name);
        if (entry.directory) {
            if (!QDir().mkpath(staged)) {
                return ResultFailure{ "cannot make folder \"" + entry.name + "\"" };
            }
            continue;
        }
        if (auto extracted = extractCurrent(archive.get(), entry, staged); !extracted.ok()) {
            return ResultFailure{ extracted.error() };
        }
        const bool executable = options.executables.count(entry.name) > 0;
        // Permissions are set on the staged copy, so they travel with the rename. Executables are
        // matched by exact archive name.
        QFile::setPermissions(staged, executable ? kExecutableMode : kFileMode);
    }
    // The archive is closed before anything is moved into place.
    archive.reset();

    // Nothing is moved while something in the destination stands in the way of an entry: the archive is then
    // refused as a whole rather than put in place half-way.
    for (const Entry& entry : *entries) {
        if (const auto obstacle = obstacleInDestination(destination, entry)) {
            return ResultFailure{ *obstacle };
        }
    }
    std::vector<std::string> files;
    for (const Entry& entry : *entries) {
        const QString target = childPath(destination, entry.name);
        if (entry.directory) {
            if (!QDir().mkpath(target)) {
                return ResultFailure{ "cannot make folder \"" + entry.name + "\"" };
            }
            continue;
        }
        if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
            return ResultFailure{ "cannot make the folder of \"" + entry.name + "\"" };
        }
        const QByteArray from = QFile::encodeName(childPath(staging.path(), entry.name));
        if (std::rename(from.constData(), QFile::encodeName(target).constData()) != 0) {
            return ResultFailure{ "cannot put \"" + entry.name + "\" in place" };
        }
        // Only files are listed in the result; folders are made but not reported.
        files.push_back(entry.name);
    }
    return files;
}

} // namespace vb::archive
