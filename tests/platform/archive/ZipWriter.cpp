/*
 * Builds zip archives for tests with minizip: one deflated entry per `ZipEntry`, each recording
 * the Unix mode and optional password. Tests can therefore produce symbolic links, devices,
 * encrypted entries and unsafe names.
 */
#include "ZipWriter.h"

#include <QFile>

#include <zip.h>
#include <zlib.h>

namespace vbtest {

bool writeZip(const QString& path, const std::vector<ZipEntry>& entries)
{
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (zip == nullptr) {
        return false;
    }
    bool ok = true;
    for (const auto& e : entries) {
        zip_fileinfo info{};
        // Zip archives made on Unix keep st_mode in the high 16 bits of the external attributes.
        info.external_fa = static_cast<uLong>(e.unixMode) << 16;
        // The CRC of the plain data is computed up front because minizip needs it before writing,
        // to build the encryption header when a password is given.
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
        // High byte 3 marks the host as Unix, so readers honour the mode bits. The low byte 20 is
        // spec version 2.0.
        const uLong madeOnUnix = (3u << 8) | 20u;
        // A negative window size gives raw deflate without a zlib header, as zip entries require.
        if (zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                e.password ? e.password->c_str() : nullptr, crc, madeOnUnix, 0, 0)
            != ZIP_OK) {
            ok = false;
            break;
        }
        // Entries with no data, such as folders, get no write call.
        if (!e.data.empty()
            && zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())) != ZIP_OK) {
            ok = false;
        }
        // The entry is closed even after a failed write, and the loop goes on to the next entry.
        zipCloseFileInZip(zip);
    }
    // The archive is closed even after a failed open of an entry (the break). The result is true
    // only if every entry and the close succeeded.
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

} // namespace vbtest
