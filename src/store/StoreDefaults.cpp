/*
 * Builds the store's default services by wrapping platform libraries behind the store's
 * interfaces: a cipher keyed from the machine, tig_gamma vector tables, PDF reading through a
 * worker pool, text recognition, and a page splitter backed by an embedded interpreter module.
 * Each factory returns a fresh shared object. defaultStoreServices gathers them into one
 * StoreServices. The interpreter is not started there: only the function that starts it is stored,
 * for the store to call later. The page splitter keeps weak references to the handlers it hands
 * out, so cancelPrograms can reach the ones still alive without keeping any of them alive.
 */
#include "store/StoreDefaults.h"

#include "app/DataDirectory.h"
#include "app/Globals.h"
#include "platform/cipher/AESEncyptUtil.h"
#include "platform/cipher/MachineId.h"
#include "platform/embedding/SentenceEmbedding.h"
#include "platform/ocr/OcrEngine.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/python/PythonInterpreter.h"
#include "platform/python/TextSplitter.h"
#include "platform/vectordb/VectorDb.h"

#include <memory>
#include <mutex>
#include <vector>

namespace vb::store {

namespace {

// This class holds no key. Every encrypt or decrypt asks machineKeyText again through run, so a
// machine without an id gives failure results rather than exceptions.
class MachineBoundCipher final : public StoreCipher {
public:
    Result<std::string> encrypt(const std::string& plain) override
    {
        return run([&](const QString& key) { return AESEncyptUtil::encryptData_AES_ECB(plain, key); });
    }
    Result<std::string> decrypt(const std::string& cipherText) override
    {
        return run([&](const QString& key) { return AESEncyptUtil::decryptData_AES_ECB(cipherText, key); });
    }
    // Uses the same lookup as run, so true here means a call made right now would get past the key
    // check.
    [[nodiscard]] bool hasKey() const override { return machineKeyText().has_value(); }

private:
    // Turns a missing key and any CipherError into a ResultFailure carrying the message.
    // Exceptions of other types are not caught and reach the caller.
    template <typename Operation> static Result<std::string> run(Operation operation)
    {
        const auto key = machineKeyText();
        if (!key) {
            return ResultFailure{ "this machine has no id to make the file key from" };
        }
        try {
            return operation(*key);
        } catch (const CipherError& e) {
            return ResultFailure{ e.what() };
        }
    }
};

// A thin adapter that copies the store's schema and record types into tig_gamma structures and
// passes the library's results back unchanged.
class TigGammaVectorLayer final : public VectorLayer {
public:
    VectorEngine init(const std::string& logDir, const std::string& dataDir) override
    {
        return tig_gamma::Init(logDir.c_str(), dataDir.c_str());
    }
    bool loadFromLocal(VectorEngine engine) override { return tig_gamma::LoadFromLocal(engine); }
    // Fields are added in schema order, with the data type cast to int16 and the indexed flag
    // turned into 1 or 0. Each table gets exactly one vector field, always with has_source false.
    bool create(VectorEngine engine, const TableSchema& schema) override
    {
        tig_gamma::TableInfo info;
        info.SetName(schema.name);
        for (const TableField& field : schema.fields) {
            info.AddField({ field.name, static_cast<std::int16_t>(field.dataType),
                field.indexed ? std::uint8_t(1) : std::uint8_t(0) });
        }
        tig_gamma::VectorInfo vector;
        vector.name = schema.vectorName;
        vector.data_type = static_cast<std::int16_t>(schema.vectorType);
        vector.is_index = schema.vectorIndexed ? 1 : 0;
        vector.dimension = schema.dimension;
        vector.store_type = schema.storeType;
        vector.store_param = schema.storeParam;
        vector.has_source = false;
        info.AddVectorInfo(vector);
        info.SetRetrievalParam(schema.retrievalParam);
        info.SetIndexingSize(schema.indexingSize);
        info.SetRetrievalType(schema.retrievalType);
        return tig_gamma::Create(engine, info);
    }
    // The record key becomes the document key. Each RecordField is copied into a tig_gamma::Field
    // and moved into the document in record order.
    bool addDoc(VectorEngine engine, const VectorRecord& record) override
    {
        tig_gamma::Doc doc;
        doc.SetKey(record.key);
        for (const RecordField& field : record.fields) {
            tig_gamma::Field f;
            f.name = field.name;
            f.value = field.value;
            f.datatype = static_cast<std::int16_t>(field.dataType);
            doc.AddField(std::move(f));
        }
        return tig_gamma::AddDoc(engine, doc);
    }
    bool drop(VectorEngine engine) override { return tig_gamma::Drop(engine); }
};

// Joins the error's name and the message with ": ". With an empty message the result is the name
// alone, so name N and message "m" give "N: m", while N and "" give "N".
ResultFailure pdfFailure(PdfError error, const std::string& message)
{
    return ResultFailure{ std::string(pdfErrorName(error)) + (message.empty() ? "" : ": " + message) };
}

// Shares ownership of the worker's document, so the document stays open for as long as any holder
// of these pages exists.
class WorkerPdfPages final : public PdfPages {
public:
    explicit WorkerPdfPages(std::shared_ptr<vb::PdfDocument> document)
        : m_document(std::move(document))
    {
    }
    [[nodiscard]] int pageCount() const override { return m_document->pageCount(); }
    Result<std::string> pageText(int page) override
    {
        PdfPageText text = m_document->pageText(page);
        if (!text.ok()) {
            return pdfFailure(text.error, text.message);
        }
        return std::move(text.text);
    }

private:
    std::shared_ptr<vb::PdfDocument> m_document;
};

// PDFs are parsed in the worker processes of the shared pool, each request with a time limit.
class WorkerPdfReader final : public PdfReader {
public:
    explicit WorkerPdfReader(std::shared_ptr<PdfWorkerPool> pool)
        : m_pool(std::move(pool))
    {
    }
    // A null m_pool falls back to PdfWorkerPool::shared() at each call rather than at
    // construction. An open failure is reported through pdfFailure.
    Result<std::shared_ptr<PdfPages>> open(const QString& path) override
    {
        PdfWorkerPool& pool = m_pool ? *m_pool : PdfWorkerPool::shared();
        PdfOpenResult opened = pool.open(path.toStdString());
        if (!opened.ok()) {
            return pdfFailure(opened.error, opened.message);
        }
        return std::shared_ptr<PdfPages>(std::make_shared<WorkerPdfPages>(std::move(opened.document)));
    }

private:
    std::shared_ptr<PdfWorkerPool> m_pool; // null: the shared pool
};

// Maps the OCR result onto RecognisedText. With OcrError::none the status keeps its default. The
// message is copied whatever the outcome, and each recognised line becomes its candidates' texts,
// kept in their original order.
class TesseractImageTextReader final : public ImageTextReader {
public:
    RecognisedText recognise(const QString& imagePath) override
    {
        const OcrResult result = recognizeTextLines(imagePath.toStdString());
        RecognisedText out;
        switch (result.error) {
        case OcrError::none:
            break;
        case OcrError::unreadableImage:
            out.status = RecognisedText::Status::unreadable;
            break;
        case OcrError::recognitionFailed:
            out.status = RecognisedText::Status::failed;
            break;
        }
        out.error = result.message;
        for (const OcrLine& line : result.lines) {
            std::vector<std::string> candidates;
            for (const OcrCandidate& candidate : line.candidates) {
                candidates.push_back(candidate.text);
            }
            out.lines.push_back(std::move(candidates));
        }
        return out;
    }
};

class InterpreterPageSplitter final : public PageSplitter {
public:
    explicit InterpreterPageSplitter(TextSplitter module)
        : m_module(std::move(module))
    {
    }
    // Gives nullptr when the module returns nothing or Python None. Expired entries are pruned
    // each time a handler is made, so m_handlers only grows while handlers stay alive.
    Handler createPdfDocumentHandler(const QString& path) override
    {
        auto handler = m_module.createPdfDocumentHandler(path.toStdString());
        if (!handler || handler->isNone()) {
            return nullptr;
        }
        auto made = std::make_shared<PythonObject>(std::move(*handler));
        std::lock_guard lock(m_handlersMutex);
        std::erase_if(m_handlers, [](const std::weak_ptr<PythonObject>& h) { return h.expired(); });
        m_handlers.push_back(made);
        return made;
    }
    // Strong references are collected under the lock, and the cancel calls are made after it is
    // released. This keeps each handler alive during its call and does not block handler creation
    // while the interpreter works.
    void cancelPrograms() override
    {
        std::vector<std::shared_ptr<PythonObject>> live;
        {
            std::lock_guard lock(m_handlersMutex);
            for (const auto& handler : m_handlers) {
                if (auto h = handler.lock()) {
                    live.push_back(std::move(h));
                }
            }
        }
        for (const auto& handler : live) {
            m_module.cancelPrograms(*handler);
        }
    }
    // A null handler is passed to the module as an empty optional. Otherwise the PythonObject is
    // copied into `object` for the call.
    std::optional<std::vector<std::string>> getPageContent(
        const Handler& handler, int pageNo, const QString& pageDir, const QString& stem) override
    {
        std::optional<PythonObject> object;
        if (handler) {
            object = *static_cast<const PythonObject*>(handler.get());
        }
        std::vector<std::string> passages
            = m_module.getPageContent(object, pageNo, pageDir.toStdString(), stem.toStdString());
        if (passages.empty()) {
            return std::nullopt; // a failed call gives nothing; the page is then read through the PDF worker
        }
        return passages;
    }

    // Without a handler the module is not called at all and the result is nullopt.
    std::optional<std::vector<int>> listImagePages(const Handler& handler) override
    {
        if (!handler) {
            return std::nullopt;
        }
        return m_module.listImagePages(*static_cast<const PythonObject*>(handler.get()));
    }
    // Same handler conversion as getPageContent. The module's boolean is returned as it is.
    bool extractPageImages(const Handler& handler, int pageNo, const QString& pageDir, const QString& stem) override
    {
        std::optional<PythonObject> object;
        if (handler) {
            object = *static_cast<const PythonObject*>(handler.get());
        }
        return m_module.extractPageImages(object, pageNo, pageDir.toStdString(), stem.toStdString());
    }

private:
    TextSplitter m_module;
    std::mutex m_handlersMutex;
    std::vector<std::weak_ptr<PythonObject>> m_handlers; // the handlers made here, for cancelPrograms
};

// Sets PYTHONHOME and PYTHONPATH from the "python-stdlib" resource folder, starts the interpreter and imports the
// text-splitter module; nullptr when any of that fails (said by the interpreter's own diagnostics).
std::shared_ptr<PageSplitter> startInterpreter()
{
    const auto paths = PythonInterpreter::locateResources();
    if (!paths) {
        return nullptr;
    }
    vb::PYTHONHOME().set(QString::fromStdString(paths->home()));
    vb::PYTHONPATH().set(QString::fromStdString(paths->path()));
    if (!PythonInterpreter::start(*paths)) {
        return nullptr;
    }
    auto module = TextSplitter::import();
    if (!module) {
        return nullptr;
    }
    return std::make_shared<InterpreterPageSplitter>(std::move(*module));
}

} // namespace

// Captures nothing. Each call converts the text to a QString and returns defaultEmbeddingV2's
// result.
EmbeddingFunction sentenceEmbedding()
{
    return [](const std::string& text) {
        return vb::defaultEmbeddingV2(QString::fromStdString(text));
    };
}

std::shared_ptr<VectorLayer> vectorTables()
{
    return std::make_shared<TigGammaVectorLayer>();
}

// The null pool makes each open use PdfWorkerPool::shared().
std::shared_ptr<PdfReader> workerPdfReader()
{
    return std::make_shared<WorkerPdfReader>(nullptr);
}

std::shared_ptr<PdfReader> workerPdfReader(std::shared_ptr<vb::PdfWorkerPool> pool)
{
    return std::make_shared<WorkerPdfReader>(std::move(pool));
}

std::shared_ptr<ImageTextReader> tesseractImageTextReader()
{
    return std::make_shared<TesseractImageTextReader>();
}

std::shared_ptr<StoreCipher> machineBoundCipher()
{
    return std::make_shared<MachineBoundCipher>();
}

// resolveDataDirectory runs initPersistRootDir every time it is called, before reading
// persistRootURL. startInterpreter is stored without being called, so the interpreter only starts
// when the store invokes it.
StoreServices defaultStoreServices()
{
    StoreServices services;
    services.resolveDataDirectory = [] {
        initPersistRootDir();
        return persistRootURL();
    };
    services.cipher = machineBoundCipher();
    services.vectors = vectorTables();
    services.embed = sentenceEmbedding();
    services.pdf = workerPdfReader();
    services.ocr = tesseractImageTextReader();
    services.startInterpreter = startInterpreter;
    return services;
}

} // namespace vb::store
