#pragma once

// The work items of ingestion. Private to the store.

#include "store/StoreServices.h"
#include "store/VectorEngine.h"

#include <QString>
#include <QUuid>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vb::store {

// Which reading of a page: the first reading of a single document, of a document of a folder or selection, or the
// resumption of an unfinished page at start.
enum class PageMember { single, batch, resume };

// What a chat is held for, so that the same document or folder added again finds it: a single-file chat for its
// document's path, a folder's batch chat for the folder's path; a selection's batch chat for nothing.
enum class ChatKey { none, documentPath, folderPath };

// Reading one document and handing its pages out, at its first reading or when resuming its unfinished pages.
struct DocumentJob {
    PageMember member = PageMember::single;
    // A document of a folder's or selection's chat: read on "batch_data_process_task", at its first reading and
    // when resumed, so it neither waits behind single documents nor they behind a folder.
    bool batchChat = false;
    std::size_t chatPosition = 0;
    QUuid chatId;
    std::int64_t fileId = 0;
    QString path;
    QString name;
    QString imageDir; // the file's page-image folder
    VectorEngine engine = nullptr;
};

// Whether the text-splitter module has listed which pages of a document draw images. A page whose text is stored
// before that is known leaves its picture part here, so its embedding queue goes on with other pages meanwhile.
class ImageListing final {
public:
    // The zero-based numbers of the pages that draw pictures, in order; nullopt when the listing failed.
    using Pages = std::optional<std::vector<int>>;
    using Part = std::function<void(const Pages&)>;

    // Runs `pictures` at once when the listing is known; otherwise keeps it for known() and gives false.
    bool runOrKeep(Part pictures)
    {
        std::shared_ptr<const Pages> pages;
        {
            std::lock_guard lock(m_mutex);
            if (!m_known) {
                m_waiting.push_back(std::move(pictures));
                return false;
            }
            pages = m_pages;
        }
        pictures(*pages);
        return true;
    }
    // Marks the listing known (done, or failed: nullopt) and gives the picture parts that waited for it.
    [[nodiscard]] std::vector<std::function<void()>> known(Pages pages)
    {
        std::lock_guard lock(m_mutex);
        m_known = true;
        m_pages = std::make_shared<const Pages>(std::move(pages));
        std::vector<std::function<void()>> parts;
        for (Part& part : std::exchange(m_waiting, {})) {
            parts.push_back([part = std::move(part), pages = m_pages] { part(*pages); });
        }
        return parts;
    }

    // The listing shows that `page` draws no picture (so the module need not be asked).
    [[nodiscard]] static bool drawsNoPictures(const Pages& pages, int page)
    {
        return pages && !std::binary_search(pages->begin(), pages->end(), page);
    }

private:
    std::mutex m_mutex;
    bool m_known = false;
    std::shared_ptr<const Pages> m_pages;
    std::vector<Part> m_waiting;
};

// What a page task has stored so far.
struct PageProgress {
    std::int64_t total = 0;
    std::int64_t stored = 0;
    bool storeFailed = false;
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
    std::shared_ptr<PdfPages> pdf; // the open document; none when only the module can read it (resumption)
    PageSplitter::Handler handler; // the module's handle: page images, and the page text when there is no `pdf`
    std::shared_ptr<ImageListing> listing; // the document's listing of image pages, with a `pdf` and a `handler`
};

// The task of page `pageNo` of `document`, read with `pdf` and the module's `handler`; its folder is the page's
// under the document's image folder. `listing` is given when the page's text comes from `pdf` (a page that only the
// module can read takes its images from the module with its text).
[[nodiscard]] PageJob makePageJob(const DocumentJob& document, int pageNo, std::shared_ptr<PdfPages> pdf,
    PageSplitter::Handler handler, std::shared_ptr<ImageListing> listing);

// The PDF at `path` opened with `reader`; fails, saying why, also when there is no reader.
[[nodiscard]] Result<std::shared_ptr<PdfPages>> openPdf(PdfReader* reader, const QString& path);

} // namespace vb::store
