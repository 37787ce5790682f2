/*
 * Prepares each fuzz process once: a temporary home folder (in memory when /dev/shm is writable),
 * the environment pointed at it, and one QCoreApplication. Later calls return the same folder.
 * ScratchDir and emptyFolder give each input clean folders under that home. settleEvents flushes
 * queued events, and ByteReader turns input bytes into little-endian integers, bounded values and
 * strings, giving zero or empty once the bytes run out.
 */
#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include <unistd.h>

namespace vbfuzz {

namespace {

// A function-local static shared by every call; an empty path means setup has not run yet.
QString& home()
{
    static QString path;
    return path;
}

} // namespace

QString setUpProcess()
{
    if (!home().isEmpty()) {
        return home();
    }
    // Memory-backed when possible: the targets write and flush files on every input.
    char pattern[] = "/dev/shm/vbfuzz-XXXXXX";
    if (::access("/dev/shm", W_OK) != 0) {
        // The /tmp pattern is shorter than the /dev/shm one, so it fits the same buffer.
        std::strcpy(pattern, "/tmp/vbfuzz-XXXXXX");
    }
    const char* made = ::mkdtemp(pattern);
    if (!made) {
        std::abort();
    }
    home() = QString::fromLocal8Bit(made);
    // The atexit callback cannot capture, so the path lives in a static it can name.
    static const std::string madePath = made;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(madePath, ignored);
    });
    QDir root(home());
    root.mkpath(QStringLiteral(".config"));
    root.mkpath(QStringLiteral(".local/share"));
    root.mkpath(QStringLiteral(".cache"));
    root.mkpath(QStringLiteral("Documents"));
    root.mkpath(QStringLiteral("scratch"));
    auto set = [](const char* name, const QString& value) {
        ::setenv(name, value.toLocal8Bit().constData(), 1);
    };
    set("HOME", home());
    set("XDG_CONFIG_HOME", home() + QStringLiteral("/.config"));
    set("XDG_DATA_HOME", home() + QStringLiteral("/.local/share"));
    set("XDG_CACHE_HOME", home() + QStringLiteral("/.cache"));
    set("XDG_DOCUMENTS_DIR", home() + QStringLiteral("/Documents"));
    set("QT_QPA_PLATFORM", QStringLiteral("offscreen"));
    for (const char* proxy : { "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY" }) {
        ::unsetenv(proxy);
    }
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "vellumbright-fuzz";
        static char* argv[] = { name, nullptr };
        // Kept for the whole process and never deleted.
        static auto* app = new QCoreApplication(argc, argv);
        (void)app;
    }
    return home();
}

void settleEvents()
{
    QCoreApplication::sendPostedEvents();
    // The plain call skips DeferredDelete events, so a second call delivers them and deleteLater
    // objects are freed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

ScratchDir::ScratchDir()
{
    static unsigned long counter = 0;
    // The counter keeps folders distinct within the process, e.g. scratch/1 then scratch/2.
    m_path = setUpProcess() + QStringLiteral("/scratch/") + QString::number(++counter);
    QDir().mkpath(m_path);
}

ScratchDir::~ScratchDir()
{
    QDir(m_path).removeRecursively();
}

void emptyFolder(const QString& folder)
{
    QDir dir(folder);
    const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // A symlink to a folder is removed as a link rather than followed, so its target's
        // contents stay.
        if (entry.isDir() && !entry.isSymLink()) {
            QDir(entry.filePath()).removeRecursively();
        } else {
            QFile::remove(entry.filePath());
        }
    }
}

bool writeBytes(const QString& path, std::string_view bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    // A short write counts as failure.
    return file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

std::uint8_t ByteReader::byte()
{
    if (m_rest.empty()) {
        return 0;
    }
    const auto b = static_cast<std::uint8_t>(m_rest.front());
    m_rest.remove_prefix(1);
    return b;
}

std::uint16_t ByteReader::u16()
{
    const std::uint16_t lo = byte();
    // Little-endian: bytes 0x34 0x12 give 0x1234; a missing second byte reads as 0.
    return static_cast<std::uint16_t>(lo | (byte() << 8));
}

std::uint32_t ByteReader::u32()
{
    const std::uint32_t lo = u16();
    return lo | (static_cast<std::uint32_t>(u16()) << 16);
}

std::uint32_t ByteReader::below(std::uint32_t bound)
{
    // For example, bound 10 and a u32 of 42 give 2.
    return bound == 0 ? 0 : u32() % bound;
}

// The bound is maxLength+1, so lengths run from 0 to maxLength inclusive; four bytes go to the
// length first.
std::string ByteReader::text(std::size_t maxLength)
{
    // The length is taken first: it shortens what is left.
    const std::size_t wanted = below(static_cast<std::uint32_t>(maxLength) + 1);
    return take(wanted);
}

std::string ByteReader::take(std::size_t length)
{
    // Clamped so asking past the end returns only what remains.
    length = std::min(length, m_rest.size());
    std::string out(m_rest.substr(0, length));
    m_rest.remove_prefix(length);
    return out;
}

std::string ByteReader::rest()
{
    std::string out(m_rest);
    m_rest = {};
    return out;
}

} // namespace vbfuzz
