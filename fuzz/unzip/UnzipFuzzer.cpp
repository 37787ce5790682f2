// The archive unpacker on archives with hostile entry names, declared sizes, modes, flags and damaged data. Whatever
// the archive holds, nothing may land outside the destination, no link or special file may appear, files get only
// 0644 or 0755, the size limit holds, and a refused archive leaves nothing behind (not even its staging folder).
//
// Input: one byte of switches; bit 0 set: the rest is the archive's bytes as they are; otherwise the rest describes
// up to five entries that are written as a zip archive here, with whatever sizes, checksums and modes it says.

#include "FuzzSupport.h"

#include "platform/archive/Unzip.h"

#include <QDirIterator>
#include <QFileInfo>

#include <zlib.h>

#include <cstdlib>

#include <sys/stat.h>

namespace {

// Cap on unpacked bytes, given to the unpacker and checked again after the walk; a forged
// declaredSize can claim up to 2^32-1 bytes, far past it.
constexpr std::uint64_t kLimit = 1u << 20;

// One entry as it will be written: declaredSize, crc, flags and external go into the headers
// unchanged, so they may contradict data.
struct Entry {
    std::string name;
    std::string data;
    bool deflate = false;
    std::uint32_t declaredSize = 0;
    std::uint32_t crc = 0;
    std::uint16_t madeBy = 0;
    std::uint16_t flags = 0;
    std::uint32_t external = 0;
};

void put16(std::string& out, std::uint32_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Compresses as raw deflate (window bits -15, so no zlib header or checksum), which is what zip
// method 8 stores; deflateBound sizes the buffer so one Z_FINISH call completes, and an init
// failure yields an empty string.
std::string rawDeflate(const std::string& data)
{
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return {};
    }
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Lays out each entry as a local header followed by its stored bytes, collects the matching
// central-directory headers in a second string, then appends that directory and the end record
// pointing back at it.
std::string zipOf(const std::vector<Entry>& entries)
{
    std::string out;
    std::string directory;
    for (const Entry& e : entries) {
        const std::string stored = e.deflate ? rawDeflate(e.data) : e.data;
        // Taken before the local header is written, because the central header must record where
        // that header starts.
        const auto offset = static_cast<std::uint32_t>(out.size());
        // Writes the fields both headers share; the central header adds the made-by version before
        // them and disk, attribute and offset fields after. The compressed size is the real stored
        // length, while the uncompressed size is declaredSize, so the two can disagree.
        auto header = [&](std::string& to, bool central) {
            put32(to, central ? 0x02014b50 : 0x04034b50);
            if (central) {
                put16(to, e.madeBy);
            }
            put16(to, 20);
            put16(to, e.flags);
            put16(to, e.deflate ? 8 : 0);
            put16(to, 0);
            put16(to, 0x21);
            put32(to, e.crc);
            put32(to, static_cast<std::uint32_t>(stored.size()));
            put32(to, e.declaredSize);
            put16(to, static_cast<std::uint32_t>(e.name.size()));
            put16(to, 0);
            if (central) {
                put16(to, 0);
                put16(to, 0);
                put16(to, 0);
                put32(to, e.external);
                put32(to, offset);
            }
            to += e.name;
        };
        header(out, false);
        out += stored;
        header(directory, true);
    }
    // End record: disk numbers zero, the entry count twice, the directory's size and offset, and
    // an empty comment.
    const auto directoryOffset = static_cast<std::uint32_t>(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, directoryOffset);
    put16(out, 0);
    return out;
}

std::vector<Entry> entriesFrom(vbfuzz::ByteReader& in)
{
    // Fixed names aimed at path rules: parent steps, an absolute path, a backslash, empty and dot
    // names, doubled slashes, a name under the staging prefix, and a file name reused as a folder.
    static const char* const names[] = { "bin/huggingface_download", "../escape", "/etc/absolute", "a/../../up", "bin/",
        "bin\\back", "", ".", "./a", "dir//double", "bin/../bin/x", "bin/x", "bin/x/", "a\0b", ".unpack-x/y",
        "bin/huggingface_download/inner" };
    // Unix st_mode words covering several file types and permission sets; the chosen one goes into
    // the high 16 bits of the external attributes.
    static const std::uint32_t modes[] = { 0100644, 0100755, 0120777, 040755, 0140755, 0104755, 0, 060644, 010644 };
    std::vector<Entry> entries;
    // Between 0 and 5 entries.
    const int count = in.byte() % 6;
    for (int i = 0; i < count; ++i) {
        Entry e;
        const std::uint8_t choice = in.byte();
        // A choice below 128 picks a fixed name by choice % 16; 128 and above takes the name from
        // the input through in.text(48).
        e.name = choice < 128 ? std::string(names[choice % std::size(names)]) : in.text(48);
        // As a C string, names[13] stops at its NUL and yields just "a", so the three-byte name
        // with the NUL kept is built here; choices 13 and 29 both land on it.
        if (choice % std::size(names) == 13 && choice < 128) {
            e.name = std::string("a\0b", 3);
        }
        e.data = in.text(300);
        if (in.flag()) {
            e.data.append(in.u16() % 4096, 'z'); // compresses well: a small bomb
        }
        const std::uint8_t shape = in.byte();
        e.deflate = shape & 1;
        // Bits of the shape byte: 1 deflate, 2 a forged uncompressed size, 4 a forged checksum, 8
        // MS-DOS made-by, 16 the encrypted flag, 32 a free 16-bit mode, 64 the MS-DOS folder
        // attribute; an unset bit gives the true value.
        e.declaredSize = (shape & 2) ? in.u32() : static_cast<std::uint32_t>(e.data.size());
        e.crc = (shape & 4) ? in.u32()
                            : static_cast<std::uint32_t>(crc32(
                                0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        e.madeBy = (shape & 8) ? 0x0014 : 0x0314; // MS-DOS or Unix
        e.flags = (shape & 16) ? 1 : 0; // encrypted
        const std::uint32_t mode = (shape & 32) ? in.u16() : modes[in.byte() % std::size(modes)];
        // For example, mode 0100755 with bit 64 set gives 0x81ED0010.
        e.external = (mode << 16) | ((shape & 64) ? 0x10 : 0);
        entries.push_back(std::move(e));
    }
    return entries;
}

// Names the broken invariant and the path on stderr before aborting, so the crash log says what
// went wrong.
[[noreturn]] void fail(const QString& what)
{
    std::fprintf(stderr, "unzip invariant broken: %s\n", qPrintable(what));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vbfuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vbfuzz::ByteReader in(data, size);
    const std::uint8_t switches = in.byte();
    // Bit 0 of the first byte chooses raw archive bytes; otherwise zipOf builds the archive from
    // the described entries.
    const std::string archive = (switches & 1) ? in.rest() : zipOf(entriesFrom(in));

    vbfuzz::ScratchDir scratch;
    const QString archivePath = scratch.path() + QStringLiteral("/program.zip");
    const QString destination = scratch.path() + QStringLiteral("/dest");
    vbfuzz::writeBytes(archivePath, archive);

    vb::archive::UnzipOptions options;
    // The unpacker is told these names are executables; the mode check below still accepts only
    // 0644 or 0755 on any file.
    options.executables = { "bin/huggingface_download", "bin/x" };
    options.maxTotalBytes = kLimit;
    const auto result = vb::archive::unzipInto(archivePath, destination, options);

    std::uint64_t total = 0;
    int entries = 0; // files and folders below the destination
    // Walks the whole scratch folder, hidden and system entries included, so leftovers beside
    // dest, such as a staging folder, are seen too.
    QDirIterator it(scratch.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path == archivePath || path == destination) {
            continue;
        }
        // Anything not below dest/ fails here, including a leftover sibling of dest.
        if (!path.startsWith(destination + QLatin1Char('/'))) {
            fail(QStringLiteral("outside the destination: ") + path);
        }
        ++entries;
        struct stat info { };
        // Uses lstat rather than stat so a link is reported as a link and not as its target.
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
            fail(QStringLiteral("cannot stat ") + path);
        }
        if (S_ISREG(info.st_mode)) {
            // The 07777 mask keeps the setuid, setgid and sticky bits, so 04755 fails just as 0600
            // does.
            const mode_t bits = info.st_mode & 07777;
            if (bits != 0644 && bits != 0755) {
                fail(QStringLiteral("mode ") + QString::number(bits, 8) + QStringLiteral(" on ") + path);
            }
            total += static_cast<std::uint64_t>(info.st_size);
        } else if (!S_ISDIR(info.st_mode)) {
            fail(QStringLiteral("a link or special file: ") + path);
        }
    }
    // Only regular files count toward the total; folders add nothing.
    if (total > kLimit) {
        fail(QStringLiteral("more bytes than the limit"));
    }
    // A refused archive leaves the destination as it was: empty here (its staging folder is gone too).
    if (!result.ok() && entries > 0) {
        fail(QStringLiteral("a refused archive left files: ") + QString::fromStdString(result.error()));
    }
    if (result.ok()) {
        // Each name the unpacker reports is joined to the destination and must be a regular file
        // there.
        for (const std::string& name : *result) {
            if (!QFileInfo(destination + QLatin1Char('/') + QString::fromStdString(name)).isFile()) {
                fail(QStringLiteral("a listed file is missing: ") + QString::fromStdString(name));
            }
        }
    }
    return 0;
}
