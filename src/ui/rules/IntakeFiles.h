#pragma once

// What the document intake makes of the URLs it is handed: local files and folders only, folders walked for their
// PDF files, records for the store and the title of a batch.
//
// Thread contract: every function may run on any thread (the folder walk runs off the main thread).

#include "store/StoreRecords.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <vector>

namespace vb::ui {

enum class IntakeKind {
    file, // a regular file (or a link to one)
    folder, // known by the file system, not by a trailing "/"
    notLocal, // not a local file URL (http and the like): never taken
    missing, // nothing at that path
    special, // a named pipe, socket or device: never taken, never opened (a pipe nobody writes to would block)
};

// Asks the file system about the path only; opens nothing.
[[nodiscard]] IntakeKind intakeKind(const QUrl& url);

// The store's key of a folder: its absolute, cleaned path ending in "/".
[[nodiscard]] QString folderKey(const QString& path);

// The PDF files in `folder` and every sub-folder, depth first, each folder's entries by name. Taken: regular files
// whose name ends in ".pdf" (as written: "report.PDF" is not taken). Hidden entries and symbolic links are neither
// taken nor followed, so a link loop ends. `stopRequested` is asked between entries; when it answers true the walk
// ends early with what it found.
[[nodiscard]] QStringList pdfFilesInFolder(const QString& folder, const std::function<bool()>& stopRequested = {});

// True when the file is a regular file that begins like a PDF document ("%PDF-" within its first kilobyte). Anything
// else is not opened for reading (or, swapped in at the last moment, opened without waiting), so it cannot block.
[[nodiscard]] bool looksLikePdf(const QString& path);

// Store records of these paths, all stamped with `loadTime` (seconds since 1970).
[[nodiscard]] std::vector<store::File> fileRecords(const QStringList& paths, std::int64_t loadTime);

// "a.pdf...(Multiple 3 files)" for three records whose first is a.pdf.
[[nodiscard]] QString batchTitle(const std::vector<store::File>& records);

} // namespace vb::ui
