#pragma once

// Stand-ins for the store's services where a test needs to make a fault happen or has no real one yet.

#include "store/StoreServices.h"

#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vbtest {

// The real vector tables, with a memory of what was stored (to look at records without a search) and switches that
// make stores or table creation fail.
class RecordingVectorLayer final : public vb::store::VectorLayer {
public:
    RecordingVectorLayer();

    vb::store::VectorEngine init(const std::string& logDir, const std::string& dataDir) override;
    bool loadFromLocal(vb::store::VectorEngine engine) override;
    bool create(vb::store::VectorEngine engine, const vb::store::TableSchema& schema) override;
    bool addDoc(vb::store::VectorEngine engine, const vb::store::VectorRecord& record) override;
    bool drop(vb::store::VectorEngine engine) override;

    std::atomic<bool> failAdds{ false };
    std::atomic<bool> failCreate{ false };

    // The records stored in this process into the table that `engine` has open, the last one of each key. Tables
    // are told apart by their folder, not by handle: a closed table's handle may be given to another one.
    std::map<std::string, vb::store::VectorRecord> records(vb::store::VectorEngine engine) const;
    // How often each key was stored, over every table.
    std::map<std::string, int> storesByKey() const;

private:
    std::shared_ptr<vb::store::VectorLayer> m_real;
    mutable std::mutex m_mutex;
    std::map<vb::store::VectorEngine, std::string> m_tables; // the data folder each handle was opened on
    std::map<std::string, std::map<std::string, vb::store::VectorRecord>> m_records;
    std::map<std::string, int> m_stores;
};

// "PDFs" that are text files: a first line "%FAKEPDF", then every page followed by a form feed. A page whose text is
// "<unreadable>" fails to read, as a page the PDF worker gives up on.
class FakePdfReader final : public vb::store::PdfReader {
public:
    vb::Result<std::shared_ptr<vb::store::PdfPages>> open(const QString& path) override;
    static bool write(const QString& path, const std::vector<std::string>& pages);
};

// Image "files" whose content is "OCR:" and the recognised lines separated by "|"; anything else is unreadable,
// and "FAIL" makes the recognition fail.
class FakeImageTextReader final : public vb::store::ImageTextReader {
public:
    vb::store::RecognisedText recognise(const QString& imagePath) override;
    static bool write(const QString& path, const std::string& text);
};

// The text-splitter module over fake PDFs: one passage per page, the page text.
class FakePageSplitter final : public vb::store::PageSplitter {
public:
    Handler createPdfDocumentHandler(const QString& path) override;
    std::optional<std::vector<std::string>> getPageContent(
        const Handler& handler, int pageNo, const QString& pageDir, const QString& stem) override;
    std::optional<std::vector<int>> listImagePages(const Handler& handler) override;
    bool extractPageImages(const Handler& handler, int pageNo, const QString& pageDir, const QString& stem) override;
    std::atomic<int> calls{ 0 };
    // Runs inside listImagePages, and first in extractPageImages (whose pages wait for the listing, as the module's
    // do), when set: a listing that takes as long as the test wants. The listing gives the pages that draw
    // pictures: `imagePages`, nullopt (not known: every page asks extractPageImages) unless a test sets it.
    std::optional<std::vector<int>> imagePages;
    std::function<void()> listing;
};

// Services for a store in `dataDirectory` (nullopt: in memory) with the fakes above.
vb::store::StoreServices fakeServices(
    std::optional<QString> dataDirectory, std::shared_ptr<vb::store::VectorLayer> vectors = {});

} // namespace vbtest
