#pragma once

// "/files/:path": read-only browsing of the data directory. The path parameter is one segment of the request
// target, percent-decoded (deeper paths arrive with "%2F"), taken relative to the root and normalised. What lies
// below the root is served (a folder as a plain listing, a regular file as itself); a path that leaves the root,
// also through a symbolic link, is refused. Files that are the owner's alone (not readable by other accounts, the
// configuration and store files and the copies kept aside from them, lock and pid files) are answered as missing.

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

namespace vb {

struct FileBrowse {
    enum class Kind { listing, file, refused, notFound };
    Kind kind = Kind::notFound;
    std::string listing; // for a listing: one name per line, folders ending in "/"
    QString filePath; // for a file: its canonical path
    std::uint64_t size = 0; // for a file
    std::string contentType; // for a listing or a file
};

// `rawTarget` is the request target as sent ("/files/a%2Fb.txt?x"); `root` the folder served.
[[nodiscard]] FileBrowse browseFiles(const QString& root, std::string_view rawTarget);

} // namespace vb
