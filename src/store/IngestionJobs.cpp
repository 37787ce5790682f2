// The page tasks of a document, as its first reading and its resumption both hand them out.

#include "store/IngestionJobs.h"

#include "store/StoreRecords.h"

namespace vb::store {

// Copies the document's identity, engine and path unchanged. Only the page number, page folder and
// stem are derived; for example, imageDir "/x/7" and page 3 give "/x/7/3".
PageJob makePageJob(const DocumentJob& document, int pageNo, std::shared_ptr<PdfPages> pdf,
    PageSplitter::Handler handler, std::shared_ptr<ImageListing> listing)
{
    PageJob job;
    job.member = document.member;
    job.chatPosition = document.chatPosition;
    job.chatId = document.chatId;
    job.fileId = document.fileId;
    job.pageNo = pageNo;
    job.engine = document.engine;
    job.pageDir = document.imageDir + QLatin1Char('/') + QString::number(pageNo);
    job.filePath = document.path;
    job.fileName = document.name;
    job.stem = fileStem(document.name);
    job.pdf = std::move(pdf);
    job.handler = std::move(handler);
    job.listing = std::move(listing);
    return job;
}

// A missing reader yields a failure instead of a null call. Otherwise the reader's own result,
// success or failure, is passed through.
Result<std::shared_ptr<PdfPages>> openPdf(PdfReader* reader, const QString& path)
{
    if (!reader) {
        return ResultFailure{ "no PDF reader" };
    }
    return reader->open(path);
}

} // namespace vb::store
