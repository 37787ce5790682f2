// The page task: one page's text and the text in its images, embedded and stored in the chat's table.

#include "store/LocalDataHouse.h"

#include "platform/core/Diagnostic.h"
#include "platform/fs/DirectoryListing.h"
#include "store/EmbeddingQueues.h"
#include "store/FileSystem.h"
#include "store/IngestionJobs.h"
#include "store/RecordKeys.h"
#include "store/StoreState.h"

#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace vb::store {

namespace {

// User-perceived characters, not bytes or code units.
int graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

// The recognised lines' best candidates, one space between lines (an empty string for a line without one).
QString joinedBestCandidates(const RecognisedText& recognised)
{
    QString text;
    bool first = true;
    for (const auto& line : recognised.lines) {
        if (!first) {
            text += QLatin1Char(' ');
        }
        first = false;
        if (!line.empty()) {
            text += QString::fromStdString(line.front());
        }
    }
    return text;
}

constexpr int kMinimumImageTextLength = 15;

// A resumed page whose document only the module can read takes its text, and its pictures, from the module.
bool takesTextFromModule(const PageJob& job)
{
    return job.member == PageMember::resume && !job.pdf && job.handler;
}

// The page's texts: the PDF worker's, or the module's (takesTextFromModule); none when neither gave any. nullopt
// when quitting ended the module's programs meanwhile.
std::optional<std::vector<std::string>> readPageTexts(
    const PageJob& job, PageSplitter* splitter, const EmbeddingQueues& queues)
{
    std::optional<std::vector<std::string>> texts;
    if (takesTextFromModule(job) && splitter) {
        texts = splitter->getPageContent(job.handler, job.pageNo, job.pageDir, job.stem);
        if (!texts && queues.stopping()) {
            return std::nullopt;
        }
    }
    if (!texts && job.pdf) {
        if (Result<std::string> text = job.pdf->pageText(job.pageNo)) {
            texts = std::vector<std::string>{ std::move(text).value() };
        } else {
            const std::string path = job.filePath.toStdString();
            diagnosticOnce("store.pageText." + path,
                "Some pages of " + path + " could not be read (" + text.error()
                    + "); they are indexed with what could be read.");
        }
    }
    return texts ? std::move(*texts) : std::vector<std::string>();
}

// The images extracted into the page folder, in the same order, and so as the same records, at every reading.
// They count only once their marker says the extraction is complete.
std::vector<QString> extractedImages(const QString& pageDir)
{
    if (!isDirectory(pageDir) || !pathExists(pageDir + QStringLiteral("/extract.done"))) {
        return {};
    }
    std::vector<QString> images = getAllFilePath(pageDir);
    std::erase_if(images, [](const QString& image) { return image.endsWith(QStringLiteral("extract.done")); });
    std::sort(images.begin(), images.end());
    return images;
}

// The text recognised in one image, when it is long enough to be stored; a failure is said and skipped.
std::optional<QString> imageText(ImageTextReader* ocr, const QString& image)
{
    if (!ocr) {
        return std::nullopt;
    }
    const RecognisedText recognised = ocr->recognise(image);
    if (recognised.status == RecognisedText::Status::unreadable) {
        diagnostic("The image " + image.toStdString() + " cannot be read; skipped.");
        return std::nullopt;
    }
    if (recognised.status == RecognisedText::Status::failed) {
        diagnostic(recognised.error);
        return std::nullopt;
    }
    QString text = joinedBestCandidates(recognised);
    if (graphemeCount(text) < kMinimumImageTextLength) {
        return std::nullopt;
    }
    return text;
}

} // namespace

bool LocalDataHouse::storeRecord(VectorEngine engine, const VectorRecord& record)
{
    return engine && m_services.vectors && m_services.vectors->addDoc(engine, record);
}

void LocalDataHouse::storePageSegment(const PageJob& job, PageProgress& progress, const std::string& text,
    bool fromImage, std::string_view segment, const std::string& source)
{
    ++progress.total;
    const std::vector<float> vector = defaultEmbeddingV2(text);
    if (vector.empty()) {
        return;
    }
    VectorRecord record;
    record.key = chatRecordKey(job.filePath, job.pageNo, fromImage ? "image" : "text", segment);
    record.fields.push_back({ "source", source, FieldType::text });
    if (fromImage) {
        record.fields.push_back({ "text", text, FieldType::text });
        record.fields.push_back({ "text_from", "image", FieldType::text });
    } else {
        record.fields.push_back({ "text_from", "text", FieldType::text });
        record.fields.push_back({ "text", text, FieldType::text });
    }
    record.fields.push_back({ "embedding", embeddingBytes(vector), FieldType::vector });
    record.fields.push_back({ "_id", record.key, FieldType::text });
    if (storeRecord(job.engine, record)) {
        ++progress.stored;
    } else {
        progress.storeFailed = true;
    }
}

void LocalDataHouse::runPageTask(const PageJob& job)
{
    // A page is finished when its task ran to its end and every segment that got a vector was stored; texts that
    // get no vector (blank pages, short or unreadable images) do not hold it back. Only a failed store does: the
    // page is then read again at the next start.
    if (!job.engine) {
        diagnosticOnce("store.noTable." + uuidText(job.chatId).toStdString(),
            "The chat " + uuidText(job.chatId).toStdString() + " has no table; its pages are not indexed.");
        PageProgress progress;
        progress.storeFailed = true;
        finishPage(job, progress);
        return;
    }
    const auto texts = readPageTexts(job, m_splitter.get(), *m_embedding);
    if (!texts) {
        return; // the module's programs were ended by quitting: the page is read again at the next start
    }
    PageProgress progress;
    const std::string textSource = (job.member == PageMember::resume ? job.stem : job.fileName).toStdString();
    for (std::size_t i = 0; i < texts->size(); ++i) {
        storePageSegment(job, progress, (*texts)[i], false, std::to_string(i), textSource);
    }

    // A page read through the PDF worker asks the module for the images alone once the module knows which pages
    // draw images. Until then the page's text is stored but the page is not finished: its picture part waits with
    // the listing, and this queue goes on with the next page.
    if (job.listing) {
        PageJob rest = job;
        rest.listing.reset(); // the listing keeps the part, not the part the listing
        (void)job.listing->runOrKeep([this, rest = std::move(rest), progress](const ImageListing::Pages& pages) {
            runPagePictures(rest, progress, ImageListing::drawsNoPictures(pages, rest.pageNo));
        });
        return;
    }
    runPagePictures(job, progress, false);
}

void LocalDataHouse::runPagePictures(const PageJob& job, PageProgress progress, bool drawsNoPictures)
{
    if (drawsNoPictures) {
        finishPage(job, progress);
        return;
    }
    if (!takesTextFromModule(job) && m_splitter && job.handler) {
        if (!m_splitter->extractPageImages(job.handler, job.pageNo, job.pageDir, job.stem) && m_embedding->stopping()) {
            // Quitting ends the module's programs, so a failure is no answer about the page's pictures: the page
            // stays unfinished and is read again at the next start.
            return;
        }
    }
    const std::string imageSource = (job.member == PageMember::single ? job.fileName : job.stem).toStdString();
    for (const QString& image : extractedImages(job.pageDir)) {
        if (const auto text = imageText(m_services.ocr.get(), image)) {
            storePageSegment(
                job, progress, text->toStdString(), true, QFileInfo(image).fileName().toStdString(), imageSource);
        }
    }
    finishPage(job, progress);
}

void LocalDataHouse::finishPage(const PageJob& job, const PageProgress& progress)
{
    {
        std::lock_guard lock(m_mutex);
        if (job.fileId >= 0 && job.fileId < static_cast<std::int64_t>(m_state->files.size())) {
            auto& pages = m_state->files[static_cast<std::size_t>(job.fileId)].contentParsedInfo.pagesParsedInfo;
            if (job.pageNo >= 0 && job.pageNo < static_cast<int>(pages.size())) {
                PageParseDetail& page = pages[static_cast<std::size_t>(job.pageNo)];
                if (job.chatPosition < m_state->chatArray.size()) {
                    // A page read again replaces its records, so its earlier counts are replaced too.
                    Chat& chat = m_state->chatArray[job.chatPosition];
                    chat.totalSegments += progress.total - std::max<std::int64_t>(0, page.totalSegments);
                    chat.processedSegments += progress.stored - std::max<std::int64_t>(0, page.parsedSegments);
                }
                page.pageNo = job.pageNo;
                page.totalSegments = progress.total;
                page.parsedSegments = progress.stored;
                page.parseFinished = !progress.storeFailed;
                if (page.parseFinished) {
                    settleFileLocked(job.fileId);
                }
            }
        }
    }
    write();
}

} // namespace vb::store
