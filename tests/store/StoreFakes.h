#pragma once

// Stand-ins for the store's services where a test needs to make a fault happen or has no real one yet.

#include "store/StoreServices.h"

#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vbtest {

// Vector tables kept in memory (shared by every instance in the process, so a second store object reopens what a
// first one made), with their folders made on disk as the real layer makes them.
class FakeVectorLayer final : public vb::store::VectorLayer {
public:
    struct Table {
        std::string dataDir;
        std::optional<vb::store::TableSchema> schema;
        std::map<std::string, vb::store::VectorRecord> records; // by key
        std::uint64_t adds = 0;
    };

    vb::store::VectorEngine init(const std::string& logDir, const std::string& dataDir) override;
    bool loadFromLocal(vb::store::VectorEngine engine) override;
    bool create(vb::store::VectorEngine engine, const vb::store::TableSchema& schema) override;
    bool addDoc(vb::store::VectorEngine engine, const vb::store::VectorRecord& record) override;

    // Every addDoc fails while set.
    std::atomic<bool> failAdds{ false };
    std::atomic<bool> failCreate{ false };

    static Table* table(vb::store::VectorEngine engine) { return reinterpret_cast<Table*>(engine); }
    // A copy of the table's records (under the layer's lock).
    std::map<std::string, vb::store::VectorRecord> records(vb::store::VectorEngine engine) const;

private:
    static std::mutex& mutex();
    static std::map<std::string, std::unique_ptr<Table>>& tables();
};

// Counts the stores of each record key on the way to another layer.
class CountingVectorLayer final : public vb::store::VectorLayer {
public:
    explicit CountingVectorLayer(std::shared_ptr<vb::store::VectorLayer> inner)
        : m_inner(std::move(inner))
    {
    }
    vb::store::VectorEngine init(const std::string& logDir, const std::string& dataDir) override
    {
        return m_inner->init(logDir, dataDir);
    }
    bool loadFromLocal(vb::store::VectorEngine engine) override { return m_inner->loadFromLocal(engine); }
    bool create(vb::store::VectorEngine engine, const vb::store::TableSchema& schema) override
    {
        return m_inner->create(engine, schema);
    }
    bool addDoc(vb::store::VectorEngine engine, const vb::store::VectorRecord& record) override;
    std::map<std::string, int> storesByKey() const;

private:
    std::shared_ptr<vb::store::VectorLayer> m_inner;
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_stores;
};

// "PDFs" that are text files: a first line "%FAKEPDF", then every page followed by a form feed. A page whose text is
// "<unreadable>" fails to read, as a page the PDF worker gives up on.
class FakePdfReader final : public vb::store::PdfReader {
public:
    std::shared_ptr<vb::store::PdfPages> open(const QString& path, std::string& error) override;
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
    std::atomic<int> calls{ 0 };
};

// A small deterministic embedding: words hashed into 512 buckets, normalised; no vector without a letter.
std::vector<float> fakeEmbedding(const std::string& text);

// Services for a store in `dataDirectory` (nullopt: in memory) with the fakes above.
vb::store::StoreServices fakeServices(
    std::optional<QString> dataDirectory, std::shared_ptr<vb::store::VectorLayer> vectors = {});

} // namespace vbtest
