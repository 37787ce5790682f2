#include "store/StoreFakes.h"

#include "store/StoreDefaults.h"

#include <QDir>
#include <QFile>

#include "support/TempHome.h"

#include <cctype>
#include <cmath>
#include <functional>

namespace vbtest {

std::mutex& FakeVectorLayer::mutex()
{
    static std::mutex m;
    return m;
}

std::map<std::string, std::unique_ptr<FakeVectorLayer::Table>>& FakeVectorLayer::tables()
{
    static std::map<std::string, std::unique_ptr<Table>> t;
    return t;
}

vb::store::VectorEngine FakeVectorLayer::init(const std::string& logDir, const std::string& dataDir)
{
    if (dataDir.find("/../") != std::string::npos || !QDir().mkpath(QString::fromStdString(logDir))
        || !QDir().mkpath(QString::fromStdString(dataDir))) {
        return nullptr;
    }
    std::lock_guard lock(mutex());
    auto& table = tables()[dataDir];
    if (!table) {
        table = std::make_unique<Table>();
        table->dataDir = dataDir;
    }
    return reinterpret_cast<vb::store::VectorEngine>(table.get());
}

bool FakeVectorLayer::loadFromLocal(vb::store::VectorEngine engine)
{
    std::lock_guard lock(mutex());
    Table* t = table(engine);
    return t && t->schema && QFile::exists(QString::fromStdString(t->dataDir + "/schema"));
}

bool FakeVectorLayer::create(vb::store::VectorEngine engine, const vb::store::TableSchema& schema)
{
    if (failCreate) {
        return false;
    }
    std::lock_guard lock(mutex());
    Table* t = table(engine);
    if (!t) {
        return false;
    }
    QFile marker(QString::fromStdString(t->dataDir + "/schema"));
    if (!marker.open(QIODevice::WriteOnly)) {
        return false;
    }
    t->schema = schema;
    return true;
}

bool FakeVectorLayer::addDoc(vb::store::VectorEngine engine, const vb::store::VectorRecord& record)
{
    if (failAdds) {
        return false;
    }
    std::lock_guard lock(mutex());
    Table* t = table(engine);
    if (!t || !t->schema) {
        return false;
    }
    t->records[record.key] = record;
    ++t->adds;
    return true;
}

std::map<std::string, vb::store::VectorRecord> FakeVectorLayer::records(vb::store::VectorEngine engine) const
{
    std::lock_guard lock(mutex());
    return table(engine)->records;
}

namespace {

class FakePdfPages final : public vb::store::PdfPages {
public:
    explicit FakePdfPages(std::vector<std::string> pages)
        : m_pages(std::move(pages))
    {
    }
    int pageCount() const override { return static_cast<int>(m_pages.size()); }
    std::optional<std::string> pageText(int page, std::string& error) override
    {
        if (page < 0 || page >= pageCount() || m_pages[static_cast<std::size_t>(page)] == "<unreadable>") {
            error = "timed out";
            return std::nullopt;
        }
        return m_pages[static_cast<std::size_t>(page)];
    }

private:
    std::vector<std::string> m_pages;
};

std::optional<std::vector<std::string>> fakePages(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const std::string bytes = file.readAll().toStdString();
    const std::string magic = "%FAKEPDF\n";
    if (bytes.rfind(magic, 0) != 0) {
        return std::nullopt;
    }
    // Every page ends with a form feed.
    std::vector<std::string> pages;
    std::size_t start = magic.size();
    for (auto end = bytes.find('\f', start); end != std::string::npos; end = bytes.find('\f', start)) {
        pages.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return pages;
}

} // namespace

std::shared_ptr<vb::store::PdfPages> FakePdfReader::open(const QString& path, std::string& error)
{
    auto pages = fakePages(path);
    if (!pages) {
        error = "not a PDF";
        return nullptr;
    }
    return std::make_shared<FakePdfPages>(std::move(*pages));
}

bool FakePdfReader::write(const QString& path, const std::vector<std::string>& pages)
{
    std::string bytes = "%FAKEPDF\n";
    for (const auto& page : pages) {
        bytes += page + "\f";
    }
    return writeFile(path, bytes);
}

vb::store::RecognisedText FakeImageTextReader::recognise(const QString& imagePath)
{
    vb::store::RecognisedText result;
    QFile file(imagePath);
    const std::string bytes = file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    if (bytes == "FAIL") {
        result.status = vb::store::RecognisedText::Status::failed;
        result.error = "recognition failed";
        return result;
    }
    if (bytes.rfind("OCR:", 0) != 0) {
        result.status = vb::store::RecognisedText::Status::unreadable;
        return result;
    }
    const QString text = QString::fromStdString(bytes.substr(4));
    for (const QString& line : text.split(QLatin1Char('|'))) {
        result.lines.push_back(line.isEmpty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{ line.toStdString(), "alternative" });
    }
    return result;
}

bool FakeImageTextReader::write(const QString& path, const std::string& text)
{
    return writeFile(path, "OCR:" + text);
}

vb::store::PageSplitter::Handler FakePageSplitter::createPdfDocumentHandler(const QString& path)
{
    auto pages = fakePages(path);
    if (!pages) {
        return nullptr;
    }
    return std::make_shared<std::vector<std::string>>(std::move(*pages));
}

std::optional<std::vector<std::string>> FakePageSplitter::getPageContent(
    const Handler& handler, int pageNo, const QString& pageDir, const QString& stem)
{
    ++calls;
    const auto* pages = static_cast<const std::vector<std::string>*>(handler.get());
    if (!pages || pageNo < 0 || pageNo >= static_cast<int>(pages->size())
        || (*pages)[static_cast<std::size_t>(pageNo)] == "<unreadable>") {
        return std::nullopt;
    }
    return std::vector<std::string>{ (*pages)[static_cast<std::size_t>(pageNo)] };
}

std::vector<float> fakeEmbedding(const std::string& text)
{
    std::vector<float> vector(512, 0.0F);
    bool any = false;
    std::string word;
    auto flush = [&] {
        if (word.empty()) {
            return;
        }
        vector[std::hash<std::string>{}(word) % 512] += 1.0F;
        any = true;
        word.clear();
    };
    for (const char c : text) {
        if (std::isalpha(static_cast<unsigned char>(c))) {
            word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        } else {
            flush();
        }
    }
    flush();
    if (!any) {
        return {};
    }
    float norm = 0;
    for (const float v : vector) {
        norm += v * v;
    }
    for (float& v : vector) {
        v /= std::sqrt(norm);
    }
    return vector;
}

bool CountingVectorLayer::addDoc(vb::store::VectorEngine engine, const vb::store::VectorRecord& record)
{
    const bool stored = m_inner->addDoc(engine, record);
    if (stored) {
        std::lock_guard lock(m_mutex);
        ++m_stores[record.key];
    }
    return stored;
}

std::map<std::string, int> CountingVectorLayer::storesByKey() const
{
    std::lock_guard lock(m_mutex);
    return m_stores;
}

vb::store::StoreServices fakeServices(
    std::optional<QString> dataDirectory, std::shared_ptr<vb::store::VectorLayer> vectors)
{
    vb::store::StoreServices services;
    services.resolveDataDirectory = [dataDirectory] {
        if (dataDirectory) {
            QDir().mkpath(*dataDirectory);
        }
        return dataDirectory;
    };
    services.cipher = vb::store::machineBoundCipher();
    services.vectors = vectors ? std::move(vectors) : std::make_shared<FakeVectorLayer>();
    services.pdf = std::make_shared<FakePdfReader>();
    services.ocr = std::make_shared<FakeImageTextReader>();
    services.embed = fakeEmbedding;
    services.startInterpreter = [] {
        return std::make_shared<FakePageSplitter>();
    };
    return services;
}

} // namespace vbtest
