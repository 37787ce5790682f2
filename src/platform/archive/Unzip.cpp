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

constexpr unsigned long kUnixHost = 3;
constexpr unsigned long kDosDirectoryAttribute = 0x10;
constexpr unsigned long kEncryptedFlag = 0x1;

struct Entry {
    std::string name;
    bool directory = false;
    std::uint64_t size = 0;
};

struct ArchiveCloser {
    void operator()(void* file) const { unzClose(file); }
};
using Archive = std::unique_ptr<void, ArchiveCloser>;

constexpr QFileDevice::Permissions kFileMode
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
constexpr QFileDevice::Permissions kExecutableMode
    = kFileMode | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;

// The entry at the archive's current position, or an error text.
std::optional<Entry> currentEntry(void* archive, std::string& error)
{
    unz_file_info64 info{};
    char name[4096];
    if (unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
        error = "cannot read the archive's directory";
        return std::nullopt;
    }
    if (info.size_filename >= sizeof name) {
        error = "an entry name is too long";
        return std::nullopt;
    }
    Entry entry;
    entry.name.assign(name, info.size_filename);
    entry.size = info.uncompressed_size;
    if (!isSafeEntryName(entry.name)) {
        error = "entry \"" + entry.name + "\" would land outside the destination";
        return std::nullopt;
    }
    // A name that is not UTF-8 would change on its way to a path, and two such names could become one file.
    if (QString::fromStdString(entry.name).toStdString() != entry.name) {
        error = "an entry name is not UTF-8";
        return std::nullopt;
    }
    if (info.flag & kEncryptedFlag) {
        error = "entry \"" + entry.name + "\" is encrypted";
        return std::nullopt;
    }
    entry.directory = entry.name.back() == '/';
    if ((info.version >> 8) == kUnixHost) {
        const unsigned long type = (info.external_fa >> 16) & S_IFMT;
        if (type == S_IFDIR) {
            entry.directory = true;
        } else if (type != 0 && type != S_IFREG) {
            error = "entry \"" + entry.name + "\" is a link or a special file";
            return std::nullopt;
        }
    } else if (info.external_fa & kDosDirectoryAttribute) {
        entry.directory = true;
    }
    if (entry.directory && entry.size != 0) {
        error = "entry \"" + entry.name + "\" is a folder with contents";
        return std::nullopt;
    }
    return entry;
}

std::optional<std::vector<Entry>> listEntries(void* archive, std::uint64_t maxTotalBytes, std::string& error)
{
    std::vector<Entry> entries;
    std::set<std::string> names;
    std::uint64_t total = 0;
    int status = unzGoToFirstFile(archive);
    while (status == UNZ_OK) {
        auto entry = currentEntry(archive, error);
        if (!entry) {
            return std::nullopt;
        }
        if (!names.insert(entry->name).second) {
            error = "entry \"" + entry->name + "\" appears twice";
            return std::nullopt;
        }
        total += entry->size;
        if (total > maxTotalBytes) {
            error = "the archive unpacks to more than " + std::to_string(maxTotalBytes) + " bytes";
            return std::nullopt;
        }
        entries.push_back(std::move(*entry));
        status = unzGoToNextFile(archive);
    }
    if (status != UNZ_END_OF_LIST_OF_FILE) {
        error = "cannot read the archive's directory";
        return std::nullopt;
    }
    return entries;
}

QString childPath(const QString& folder, const std::string& name)
{
    QString relative = QString::fromStdString(name);
    while (relative.endsWith(QLatin1Char('/'))) {
        relative.chop(1);
    }
    return folder + QLatin1Char('/') + relative;
}

// Writes the current entry to `path`, reading no more than it declares; the CRC is checked on close.
bool extractCurrent(void* archive, const Entry& entry, const QString& path, std::string& error)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        error = "cannot make the folder of \"" + entry.name + "\"";
        return false;
    }
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = "cannot write \"" + entry.name + "\"";
        return false;
    }
    if (unzOpenCurrentFile(archive) != UNZ_OK) {
        error = "cannot open entry \"" + entry.name + "\"";
        return false;
    }
    char buffer[1 << 16];
    std::uint64_t written = 0;
    bool ok = true;
    for (;;) {
        const int n = unzReadCurrentFile(archive, buffer, sizeof buffer);
        if (n < 0) {
            error = "entry \"" + entry.name + "\" is damaged";
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        written += static_cast<std::uint64_t>(n);
        if (written > entry.size) {
            error = "entry \"" + entry.name + "\" holds more than it declares";
            ok = false;
            break;
        }
        if (out.write(buffer, n) != n) {
            error = "cannot write \"" + entry.name + "\"";
            ok = false;
            break;
        }
    }
    const int closed = unzCloseCurrentFile(archive);
    if (ok && closed != UNZ_OK) {
        error = "entry \"" + entry.name + "\" is damaged";
        ok = false;
    }
    if (ok && written != entry.size) {
        error = "entry \"" + entry.name + "\" is shorter than it declares";
        ok = false;
    }
    if (ok && !out.flush()) {
        error = "cannot write \"" + entry.name + "\"";
        ok = false;
    }
    return ok;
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
        rest.remove_suffix(1); // a folder entry
    }
    for (;;) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        rest.remove_prefix(slash + 1);
    }
}

UnzipResult unzipInto(const QString& archivePath, const QString& destination, const UnzipOptions& options)
{
    UnzipResult result;
    const QByteArray encoded = QFile::encodeName(archivePath);
    Archive archive(unzOpen64(encoded.constData()));
    if (!archive) {
        result.error = "not a zip archive, or it cannot be read";
        return result;
    }
    auto entries = listEntries(archive.get(), options.maxTotalBytes, result.error);
    if (!entries) {
        return result;
    }
    if (!QDir().mkpath(destination)) {
        result.error = "cannot make the destination folder";
        return result;
    }
    QTemporaryDir staging(destination + QStringLiteral("/.unpack-XXXXXX"));
    if (!staging.isValid()) {
        result.error = "cannot make a staging folder in the destination";
        return result;
    }

    size_t index = 0;
    for (int status = unzGoToFirstFile(archive.get()); status == UNZ_OK;
         status = unzGoToNextFile(archive.get()), ++index) {
        const Entry& entry = (*entries)[index];
        const QString staged = childPath(staging.path(), entry.name);
        if (entry.directory) {
            if (!QDir().mkpath(staged)) {
                result.error = "cannot make folder \"" + entry.name + "\"";
                return result;
            }
            continue;
        }
        if (!extractCurrent(archive.get(), entry, staged, result.error)) {
            return result;
        }
        const bool executable = options.executables.count(entry.name) > 0;
        QFile::setPermissions(staged, executable ? kExecutableMode : kFileMode);
    }
    archive.reset();

    // Nothing is moved while something in the destination stands in the way of an entry: the archive is then
    // refused as a whole rather than put in place half-way.
    for (const Entry& entry : *entries) {
        if (const auto obstacle = obstacleInDestination(destination, entry)) {
            result.error = *obstacle;
            return result;
        }
    }
    for (const Entry& entry : *entries) {
        const QString target = childPath(destination, entry.name);
        if (entry.directory) {
            if (!QDir().mkpath(target)) {
                result.error = "cannot make folder \"" + entry.name + "\"";
                return result;
            }
            continue;
        }
        if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
            result.error = "cannot make the folder of \"" + entry.name + "\"";
            return result;
        }
        const QByteArray from = QFile::encodeName(childPath(staging.path(), entry.name));
        if (std::rename(from.constData(), QFile::encodeName(target).constData()) != 0) {
            result.error = "cannot put \"" + entry.name + "\" in place";
            return result;
        }
        result.files.push_back(entry.name);
    }
    result.ok = true;
    return result;
}

} // namespace vb::archive
