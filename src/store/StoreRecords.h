#pragma once

// The document store's records. They are plain values: every copy is independent, and the store changes a record
// by changing the element of its own list in place.

#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vb::store {

// The stored number of each case is its position here (the store file relies on it): pdf 0, cvs 1, doc 2, docx 3,
// txt 4, ppt 5.
enum class FileType { pdf, cvs, doc, docx, txt, ppt };

enum class ChatType { singleFile, batchFiles };

// Parse progress of one page. The defaults (−1, not 0) stand for a page no task has started yet.
struct PageParseDetail {
    std::int64_t pageNo = -1;
    bool parseFinished = false;
    std::int64_t totalSegments = -1;
    std::int64_t parsedSegments = -1;
};

struct FileParsedDetail {
    bool parseFinished = false;
    std::int64_t totalPages = 0;
    std::vector<PageParseDetail> pagesParsedInfo;
};

// One document. `path` is the plain local path (no scheme, no escapes) and keys the store's path maps; `url` keeps
// the form the user picked. `loadTime` is whole seconds since 1970 (the fraction dropped).
struct File {
    QUrl url;
    QString name;
    std::int64_t loadTime = 0;
    std::uint64_t fileLen = 0;
    QString path;
    FileType type = FileType::pdf;
    std::int64_t segmentCount = 0;
    FileParsedDetail contentParsedInfo;

    // A record as the sidebar makes it for a local file at `path`: name, size and moment of intake filled in.
    [[nodiscard]] static File fromLocalPath(const QString& path);
};

// One chat over one or several documents. `files` holds positions in the store's file list; the first names the
// chat in the sidebar.
struct Chat {
    QUuid id;
    ChatType type = ChatType::singleFile;
    std::vector<std::int64_t> files;
    std::int64_t totalSegments = 0;
    std::int64_t processedSegments = 0;
    bool dataFlushFinished = false;
    bool extractTextFromImage = false;
};

// One row of the sidebar's chat list; rebuilt at every call and never stored. Rows are identified by `id`.
struct ShowChat {
    QUuid id;
    QString name;
    ChatType type = ChatType::singleFile;
    QString path;
    QString showText;
    QString img;
    bool isCurFocusRow = false;
    std::int64_t showIndex = 0;

    friend bool operator==(const ShowChat&, const ShowChat&) = default;
};

// The parameter carried by one queued page or plug-in record task.
struct TaskParameter {
    const std::int64_t page_no;
};

// The 36-character upper-case text of a chat id, which names its table and directory.
[[nodiscard]] QString uuidText(const QUuid& id);

// The file's stem: its name with every ".pdf" removed (case-sensitive, anywhere in the name).
[[nodiscard]] QString fileStem(const QString& name);

} // namespace vb::store

template <> struct std::hash<vb::store::ShowChat> {
    std::size_t operator()(const vb::store::ShowChat& row) const noexcept;
};
