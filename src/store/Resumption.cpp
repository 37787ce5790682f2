// Resuming, at start, the chats whose pages were not all finished when the application last stopped.

#include "store/LocalDataHouse.h"

#include "platform/core/Diagnostic.h"
#include "platform/dispatch/SerialQueue.h"
#include "store/EmbeddingQueues.h"
#include "store/FileSystem.h"
#include "store/IngestionJobs.h"
#include "store/StoreState.h"

#include <algorithm>
#include <set>

namespace vb::store {

void LocalDataHouse::resumeUnfinishedChats()
{
    const std::vector<DocumentJob> toResume = unfinishedDocuments();
    if (toResume.empty()) {
        return;
    }
    diagnostic("Resuming " + std::to_string(toResume.size()) + " unfinished document(s).");
    // Each document is read again on the reading queue of its first reading.
    for (const DocumentJob& document : toResume) {
        readingQueueFor(document).async([this, document] { resumeDocument(document); });
    }
}

std::vector<DocumentJob> LocalDataHouse::unfinishedDocuments() const
{
    // Each unfinished file is read again by the chat that registered it (the first chat listing it), into that
    // chat's table; chats without a table are left as they are, so they are not re-read at every start.
    std::vector<DocumentJob> toResume;
    std::lock_guard lock(m_mutex);
    std::set<std::int64_t> claimed;
    for (std::size_t k = 0; k < m_state->chatArray.size(); ++k) {
        const Chat& chat = m_state->chatArray[k];
        const auto engine = m_state->chat2Engine.find(chat.id);
        const bool resumable = !chat.id.isNull() && !chat.dataFlushFinished && engine != m_state->chat2Engine.end()
            && engine->second != nullptr;
        std::map<std::int64_t, QString> dirs;
        if (resumable) {
            dirs = pageImageDirsLocked(k);
        }
        for (const std::int64_t fileId : chat.files) {
            if (!claimed.insert(fileId).second || !resumable) {
                continue;
            }
            const File& file = m_state->files.at(static_cast<std::size_t>(fileId));
            if (file.contentParsedInfo.parseFinished) {
                continue;
            }
            toResume.push_back(documentJobLocked(PageMember::resume, k, fileId, dirs, engine->second));
        }
    }
    return toResume;
}

void LocalDataHouse::resumeDocument(const DocumentJob& document)
{
    const std::string path = document.path.toStdString();
    makePageImageDir(document.imageDir);
    if (!pathExists(document.path)) {
        diagnostic("The document " + path + " is missing; it stays unfinished until it is back.");
        return;
    }
    // The pages left go the first reading's way: their text through the PDF worker pool, their pictures once the
    // module has listed the pages that draw any.
    Result<std::shared_ptr<PdfPages>> opened = openPdf(m_services.pdf.get(), document.path);
    if (opened) {
        std::shared_ptr<PdfPages> pdf = std::move(opened).value();
        const std::vector<int> pages = pagesToResume(document.fileId, std::max(0, pdf->pageCount()));
        readPages(document, std::move(pdf), pages);
        return;
    }
    // Only the module can read the file: each saved page asks it for its text and pictures.
    PageSplitter::Handler handler = m_splitter ? m_splitter->createPdfDocumentHandler(document.path) : nullptr;
    if (!handler) {
        diagnostic("The document " + path + " cannot be opened (" + opened.error() + "); it stays unfinished.");
        return;
    }
    for (const int page : pagesToResume(document.fileId, std::nullopt)) {
        PageJob job = makePageJob(document, page, nullptr, handler, nullptr);
        makePageImageDir(job.pageDir);
        if (!m_embedding->handOut([this, job = std::move(job)](int) { resumeDocumentPage(job); })) {
            return; // shutting down
        }
    }
    write();
}

std::vector<int> LocalDataHouse::pagesToResume(std::int64_t fileId, std::optional<int> pageCount)
{
    std::vector<int> pages;
    std::lock_guard lock(m_mutex);
    FileParsedDetail& parsed = m_state->files.at(static_cast<std::size_t>(fileId)).contentParsedInfo;
    // A page list that was never written, or written short, is completed from the PDF's page count. Without the
    // PDF the saved count cannot be checked, and only a damaged store file holds a count beyond its page list (both
    // are saved together): the saved pages are what is resumed.
    parsed.totalPages = pageCount ? *pageCount : static_cast<std::int64_t>(parsed.pagesParsedInfo.size());
    while (static_cast<std::int64_t>(parsed.pagesParsedInfo.size()) < parsed.totalPages) {
        PageParseDetail detail;
        detail.pageNo = static_cast<std::int64_t>(parsed.pagesParsedInfo.size());
        parsed.pagesParsedInfo.push_back(detail);
    }
    for (std::size_t p = 0; p < parsed.pagesParsedInfo.size(); ++p) {
        if (!parsed.pagesParsedInfo[p].parseFinished) {
            pages.push_back(static_cast<int>(p));
        }
    }
    if (pages.empty()) {
        settleFileLocked(fileId);
    }
    return pages;
}

} // namespace vb::store
