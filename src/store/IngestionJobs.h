#pragma once

// The work items of ingestion. Private to the store.

#include "store/StoreServices.h"
#include "store/VectorEngine.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>

namespace vb::store {

// Which reading of a page: the first reading of a single document, of a document of a folder or selection, or the
// resumption of an unfinished page at start.
enum class PageMember { single, batch, resume };

// Reading one document and handing its pages out.
struct DocumentJob {
    PageMember member = PageMember::single;
    std::size_t chatPosition = 0;
    QUuid chatId;
    std::int64_t fileId = 0;
    QString path;
    QString name;
    QString imageDir; // the file's page-image folder
    VectorEngine engine = nullptr;
};

// One page task. Records go to `engine`; counts go to the chat at `chatPosition` and the file `fileId`.
struct PageJob {
    PageMember member = PageMember::single;
    std::size_t chatPosition = 0;
    QUuid chatId;
    std::int64_t fileId = 0;
    int pageNo = 0;
    VectorEngine engine = nullptr;
    QString pageDir;
    QString filePath; // identifies the document in record keys
    QString fileName;
    QString stem;
    std::shared_ptr<PdfPages> pdf; // the open document (resume: a fallback when the module gives nothing)
    PageSplitter::Handler handler; // the module's handle: page images (every reading), page text (resume only)
};

} // namespace vb::store
