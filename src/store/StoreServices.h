#pragma once

// What the document store needs from the rest of the system, as narrow interfaces. The application wires the real
// ones (defaultStoreServices in StoreDefaults.h); tests may put a fake in one place to make a fault happen.
//
// Thread contract: every service below is called from several queues at once (the eight embedding queues, the two
// reading queues, plug-in request threads) and must be safe for that. The store never calls one while holding its
// lock.

#include "platform/core/Result.h"
#include "store/VectorEngine.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vb {
class SerialQueue;
}

namespace vb::store {

// Data types of vector-table fields; numbers travel as their 4 little-endian bytes, texts as UTF-8.
enum class FieldType : std::int16_t { int32 = 0, float32 = 2, text = 4, vector = 5 };

struct TableField {
    std::string name;
    FieldType dataType = FieldType::text;
    bool indexed = false;
};

// The schema of a new table: its fields, then one vector field and the retrieval settings.
struct TableSchema {
    std::string name;
    std::vector<TableField> fields;
    std::string vectorName = "embedding";
    FieldType vectorType = FieldType::float32;
    bool vectorIndexed = true;
    std::int32_t dimension = 512;
    std::string storeType = "Mmap";
    std::string storeParam = R"({"cache_size":2000})";
    std::string retrievalParam = R"({"ncentroids" : 256, "nsubvector" : 16})";
    std::int32_t indexingSize = 10000;
    std::string retrievalType = "IVFPQ";
};

struct RecordField {
    std::string name;
    std::string value; // bytes
    FieldType dataType = FieldType::text;
};

struct VectorRecord {
    std::string key;
    std::vector<RecordField> fields;
};

// The vector-table library. A record whose key the table already holds replaces the earlier one.
class VectorLayer {
public:
    virtual ~VectorLayer() = default;
    // Opens (making missing folders) the table whose folders are `logDir` and `dataDir`; nullptr on failure.
    virtual VectorEngine init(const std::string& logDir, const std::string& dataDir) = 0;
    virtual bool loadFromLocal(VectorEngine engine) = 0;
    virtual bool create(VectorEngine engine, const TableSchema& schema) = 0;
    virtual bool addDoc(VectorEngine engine, const VectorRecord& record) = 0;
    // Takes the table out of its folder (its records, if any, kept aside), so the folder's next table starts
    // clean; the handle stays valid and empty. False when that failed or is not supported.
    virtual bool drop(VectorEngine engine)
    {
        (void)engine;
        return false;
    }
};

// One open PDF. pageText fails when the page could not be read (worker failure or time limit), with the reason.
class PdfPages {
public:
    virtual ~PdfPages() = default;
    [[nodiscard]] virtual int pageCount() const = 0;
    virtual Result<std::string> pageText(int page) = 0;
};

class PdfReader {
public:
    virtual ~PdfReader() = default;
    // Fails, saying why, when the file cannot be opened as a PDF; never gives nullptr.
    virtual Result<std::shared_ptr<PdfPages>> open(const QString& path) = 0;
};

// Text recognised in one image: lines in reading order, each with its candidate strings best first.
struct RecognisedText {
    enum class Status { ok, unreadable, failed };
    Status status = Status::ok;
    std::vector<std::vector<std::string>> lines;
    std::string error;
};

class ImageTextReader {
public:
    virtual ~ImageTextReader() = default;
    virtual RecognisedText recognise(const QString& imagePath) = 0;
};

// The text-splitter module of the embedded interpreter. Handler objects are opaque to the store.
class PageSplitter {
public:
    using Handler = std::shared_ptr<void>;
    virtual ~PageSplitter() = default;
    // nullptr when the module could not make a handler for the file (moved, unreadable).
    virtual Handler createPdfDocumentHandler(const QString& path) = 0;
    // The page's passages in page order, or nullopt when the call failed or gave no list of texts. The module may
    // put the page's images and their "extract.done" marker into `pageDir`.
    virtual std::optional<std::vector<std::string>> getPageContent(
        const Handler& handler, int pageNo, const QString& pageDir, const QString& stem)
        = 0;
    // Gets ready for extractPageImages on the document's pages (may be called on another thread first). Gives the
    // zero-based numbers of the pages that draw pictures, in order, or nullopt when they are not known (then every
    // page asks extractPageImages).
    virtual std::optional<std::vector<int>> listImagePages(const Handler& handler)
    {
        (void)handler;
        return std::nullopt;
    }
    // Only the page's images and their marker, for a reading that takes the page text from the PDF worker; true
    // when the marker is there. By default the whole page call, its text unused.
    virtual bool extractPageImages(const Handler& handler, int pageNo, const QString& pageDir, const QString& stem)
    {
        (void)getPageContent(handler, pageNo, pageDir, stem);
        return true;
    }
    // Ends the programs the module runs for every handler made here, at once; their calls fail, and the later
    // calls of those handlers too (quitting). Any thread.
    virtual void cancelPrograms() { }
};

// The machine-bound cipher of the store file.
class StoreCipher {
public:
    virtual ~StoreCipher() = default;
    // Fails, saying why, when the cipher cannot be set up (no machine key) or the text cannot be (de)ciphered.
    virtual Result<std::string> encrypt(const std::string& plain) = 0;
    virtual Result<std::string> decrypt(const std::string& cipherText) = 0;
    // False when no machine key can be made in this run: nothing can be enciphered or deciphered, which says
    // nothing about a file's own state.
    [[nodiscard]] virtual bool hasKey() const { return true; }
};

// 512 values, or none when the text gives no vector.
using EmbeddingFunction = std::function<std::vector<float>(const std::string& text)>;

struct StoreServices {
    // Starts the embedded interpreter and imports the text-splitter module; nullptr when it is not available.
    std::function<std::shared_ptr<PageSplitter>()> startInterpreter;
    // Resolves (and creates when missing) the data directory; nullopt: the store runs in memory.
    std::function<std::optional<QString>()> resolveDataDirectory;
    std::shared_ptr<StoreCipher> cipher;
    std::shared_ptr<VectorLayer> vectors;
    EmbeddingFunction embed;
    std::shared_ptr<PdfReader> pdf;
    std::shared_ptr<ImageTextReader> ocr;
    // Run once on "loop_check_task" when the store has restored its file; may run for the life of the process and
    // should return soon after queue.sleepFor reports shutdown.
    std::function<void(vb::SerialQueue& queue)> startupHook;
    // Store-file writes asked for in quick succession are coalesced to at most one per interval.
    std::chrono::milliseconds minWriteInterval{ 1000 };
};

} // namespace vb::store
