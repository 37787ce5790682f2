/*
 * Implements the test services that StoreFakes.h declares. RecordingVectorLayer forwards to the
 * real vector tables, keeps a copy of every stored record per table folder, and can be switched to
 * fail. The "PDF" format is a marker line followed by pages, each ending in a form feed; both
 * FakePdfReader and FakePageSplitter parse it through fakePages. FakePageSplitter hands its page
 * list back to itself as an opaque handler. FakeImageTextReader takes its result from the image
 * file's content. fakeServices assembles these, the machine-bound cipher and the sentence
 * embedding into StoreServices.
 */
#include "store/StoreFakes.h"

#include "store/StoreDefaults.h"

#include <QDir>
#include <QFile>

#include "support/TempHome.h"

#include <cctype>
#include <cmath>
#include <functional>

namespace vbtest {

// Every call is forwarded to the real vector tables. This class only adds recording and failure
// switches.
RecordingVectorLayer::RecordingVectorLayer()
    : m_real(vb::store::vectorTables())
{
}

vb::store::VectorEngine RecordingVectorLayer::init(const std::string& logDir, const std::string& dataDir)
{
    // A handle's folder is noted only when init succeeded. records() and drop find a table's
    // records through this folder, not through the handle.
    vb::store::VectorEngine engine = m_real->init(logDir, dataDir);
    if (engine) {
        std::lock_guard lock(m_mutex);
        m_tables[engine] = dataDir;
    }
    return engine;
}

bool RecordingVectorLayer::loadFromLocal(vb::store::VectorEngine engine)
{
    return m_real->loadFromLocal(engine);
}

bool RecordingVectorLayer::create(vb::store::VectorEngine engine, const vb::store::TableSchema& schema)
{
    // failCreate is checked first, so the real table is not created at all.
    return !failCreate && m_real->create(engine, schema);
}

bool RecordingVectorLayer::drop(vb::store::VectorEngine engine)
{
    // Records are forgotten only when the real drop succeeded.
    if (!m_real->drop(engine)) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_records.erase(m_tables[engine]);
    return true;
}

bool RecordingVectorLayer::addDoc(vb::store::VectorEngine engine, const vb::store::VectorRecord& record)
{
    // failAdds short-circuits, so nothing reaches the real table either. Storing a key twice
    // replaces the copy in m_records but counts 2 in m_stores.
    if (failAdds || !m_real->addDoc(engine, record)) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_records[m_tables[engine]][record.key] = record;
    ++m_stores[record.key];
    return true;
}

std::map<std::string, vb::store::VectorRecord> RecordingVectorLayer::records(vb::store::VectorEngine engine) const
{
    std::lock_guard lock(m_mutex);
    const auto table = m_tables.find(engine);
    // An unknown handle, or a folder with no stored records, yields an empty map.
    const auto it = table == m_tables.end() ? m_records.end() : m_records.find(table->second);
    return it == m_records.end() ? std::map<std::string, vb::store::VectorRecord>{} : it->second;
}

std::map<std::string, int> RecordingVectorLayer::storesByKey() const
{
    std::lock_guard lock(m_mutex);
    return m_stores;
}

namespace {

class FakePdfPages final : public vb::store::PdfPages {
public:
    explicit FakePdfPages(std::vector<std::string> pages)
        : m_pages(std::move(pages))
    {
    }
    int pageCount() const override { return static_cast<int>(m_pages.size()); }
    vb::Result<std::string> pageText(int page) override
    {
        // Out-of-range pages and "<unreadable>" pages fail with the same error text.
        if (page < 0 || page >= pageCount() || m_pages[static_cast<std::size_t>(page)] == "<unreadable>") {
            return vb::ResultFailure{ "timed out" };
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
    // rfind with position 0 only matches at the start, so this is a prefix test.
    if (bytes.rfind(magic, 0) != 0) {
        return std::nullopt;
    }
    // Every page ends with a form feed.
    std::vector<std::string> pages;
    std::size_t start = magic.size();
    // Only text ended by a form feed becomes a page. "%FAKEPDF\nA\fB\f" gives {"A", "B"}, while
    // "%FAKEPDF\nA" gives no pages at all.
    for (auto end = bytes.find('\f', start); end != std::string::npos; end = bytes.find('\f', start)) {
        pages.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return pages;
}

} // namespace

vb::Result<std::shared_ptr<vb::store::PdfPages>> FakePdfReader::open(const QString& path)
{
    auto pages = fakePages(path);
    if (!pages) {
        return vb::ResultFailure{ "not a PDF" };
    }
    return std::shared_ptr<vb::store::PdfPages>(std::make_shared<FakePdfPages>(std::move(*pages)));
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
    // A file that cannot be opened reads as empty bytes and so falls through to unreadable.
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
    // Each '|'-separated part becomes one line. An empty part gives an empty line; any other part
    // gives its text plus a second candidate, "alternative". For example, "a||b" gives three
    // lines, the middle one empty.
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
    // The handler holds the parsed pages. getPageContent casts it back, so it only accepts
    // handlers made here.
    return std::make_shared<std::vector<std::string>>(std::move(*pages));
}

std::optional<std::vector<std::string>> FakePageSplitter::getPageContent(
    const Handler& handler, int pageNo, const QString& pageDir, const QString& stem)
{
    // calls counts every page request, including ones that fail.
    ++calls;
    const auto* pages = static_cast<const std::vector<std::string>*>(handler.get());
    if (!pages || pageNo < 0 || pageNo >= static_cast<int>(pages->size())
        || (*pages)[static_cast<std::size_t>(pageNo)] == "<unreadable>") {
        return std::nullopt;
    }
    return std::vector<std::string>{ (*pages)[static_cast<std::size_t>(pageNo)] };
}

std::optional<std::vector<int>> FakePageSplitter::listImagePages(const Handler& /*handler*/)
{
    if (listing) {
        listing();
    }
    // The listing hook runs before the answer, so a test can hold the listing as long as it likes.
    return imagePages;
}

bool FakePageSplitter::extractPageImages(
    const Handler& handler, int pageNo, const QString& pageDir, const QString& stem)
{
    if (listing) {
        listing();
    }
    // Image extraction waits on the same hook, then uses PageSplitter's own extraction.
    return PageSplitter::extractPageImages(handler, pageNo, pageDir, stem);
}

vb::store::StoreServices fakeServices(
    std::optional<QString> dataDirectory, std::shared_ptr<vb::store::VectorLayer> vectors)
{
    vb::store::StoreServices services;
    // The folder is created on each resolve. nullopt passes through unchanged, which means the
    // store keeps its data in memory.
    services.resolveDataDirectory = [dataDirectory] {
        if (dataDirectory) {
            QDir().mkpath(*dataDirectory);
        }
        return dataDirectory;
    };
    services.cipher = vb::store::machineBoundCipher();
    // Without a layer from the caller, each call gets a fresh recording layer.
    services.vectors = vectors ? std::move(vectors) : std::make_shared<RecordingVectorLayer>();
    services.pdf = std::make_shared<FakePdfReader>();
    services.ocr = std::make_shared<FakeImageTextReader>();
    services.embed = vb::store::sentenceEmbedding();
    services.startInterpreter = [] {
        return std::make_shared<FakePageSplitter>();
    };
    return services;
}

} // namespace vbtest
