// The store file as a store finds it at start: deciphered, decoded, restored (tables reopened, unfinished documents
// resumed), then used through the chat list and written back. Whatever the file holds, the store must start, stay
// consistent and write a file it can read again.
//
// Input: two bytes of switches, then the file. First byte, bit 0: the rest is the file's enciphered bytes as they
// are (otherwise it is the record, enciphered here under this machine's key); bit 1: the chats' and documents'
// table folders exist; bit 2: PDFs open; bit 3: the text-splitter module is there; the remaining bits pick
// chat-list moves. Second byte, bit 0: the record's documents exist (their paths are pointed at files made here).

#include "FuzzSupport.h"

#include "schema/Records.h"
#include "store/LocalDataHouse.h"
#include "store/StoreDefaults.h"
#include "store/StoreFile.h"
#include "store/VectorTables.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cstdlib>

using namespace vb::store;

namespace {

// Tables that open when their folders exist and store anything.
class FolderTables final : public VectorLayer {
public:
    VectorEngine init(const std::string& logDir, const std::string& dataDir) override
    {
        return QDir(QString::fromStdString(dataDir)).exists() || QDir().mkpath(QString::fromStdString(dataDir))
            ? reinterpret_cast<VectorEngine>(&m_token)
            : nullptr;
    }
    bool loadFromLocal(VectorEngine) override { return true; }
    bool create(VectorEngine, const TableSchema&) override { return true; }
    bool addDoc(VectorEngine engine, const VectorRecord&) override { return engine != nullptr; }

private:
    int m_token = 0;
};

class Pages final : public PdfPages {
public:
    int pageCount() const override { return 3; }
    vb::Result<std::string> pageText(int page) override
    {
        if (page < 0 || page >= 3) {
            return vb::ResultFailure{ "no such page" };
        }
        return "page " + std::to_string(page) + " of a document that was being read when the store stopped";
    }
};

class Reader final : public PdfReader {
public:
    explicit Reader(bool opens)
        : m_opens(opens)
    {
    }
    vb::Result<std::shared_ptr<PdfPages>> open(const QString&) override
    {
        if (!m_opens) {
            return vb::ResultFailure{ "cannot be opened" };
        }
        return std::shared_ptr<PdfPages>(std::make_shared<Pages>());
    }

private:
    bool m_opens;
};

class Splitter final : public PageSplitter {
public:
    Handler createPdfDocumentHandler(const QString&) override { return std::make_shared<int>(0); }
    std::optional<std::vector<std::string>> getPageContent(
        const Handler&, int pageNo, const QString&, const QString&) override
    {
        return std::vector<std::string>{ "passage of page " + std::to_string(pageNo) };
    }
};

void makeTableFolders(const QString& vectorRoot, const std::string& record)
{
    const auto decoded = vb::schema::decode<LocalMetaData>(record);
    if (!decoded) {
        return;
    }
    int made = 0;
    auto make = [&](const std::string& name) {
        if (made < 16 && isSafeTableName(name)) {
            QDir().mkpath(tableDirectory(vectorRoot, QString::fromStdString(name)) + QStringLiteral("/data"));
            ++made;
        }
    };
    for (const ChatData& chat : decoded->chat_array()) {
        const QUuid id = QUuid::fromString(QString::fromStdString(chat.id()));
        if (!id.isNull()) {
            make(id.toString(QUuid::WithoutBraces).toUpper().toStdString());
        }
    }
    for (const std::string& doc : decoded->docs_from_grpc()) {
        make(doc);
    }
}

// The record with every document's path pointing at a file that exists, so resumption reaches the documents.
std::string withDocumentsPresent(const QString& folder, const std::string& record)
{
    auto decoded = vb::schema::decode<LocalMetaData>(record);
    if (!decoded) {
        return record;
    }
    for (int i = 0; i < decoded->files_size() && i < 16; ++i) {
        const QString path = folder + QStringLiteral("/doc-") + QString::number(i) + QStringLiteral(".pdf");
        vbfuzz::writeBytes(path, "%PDF-1.4 stand-in");
        decoded->mutable_files(i)->set_path(path.toStdString());
    }
    return vb::schema::encode(*decoded).value_or(record);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vbfuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vbfuzz::ByteReader in(data, size);
    const std::uint8_t switches = in.byte();
    const std::uint8_t more = in.byte();
    std::string body = in.rest();

    vbfuzz::ScratchDir dataDir;
    if ((more & 1) && !(switches & 1)) {
        body = withDocumentsPresent(dataDir.path(), body);
    }
    const QString storePath = dataDir.path() + QLatin1Char('/') + LocalDataHouse::persistFileName;
    const auto cipher = machineBoundCipher();
    if (switches & 1) {
        vbfuzz::writeBytes(storePath, body);
    } else if (const auto enciphered = cipher->encrypt(body)) {
        vbfuzz::writeBytes(storePath, *enciphered);
    }
    if (switches & 2) {
        makeTableFolders(dataDir.path() + QLatin1Char('/') + LocalDataHouse::defaultVDB, body);
    }

    StoreServices services;
    services.resolveDataDirectory = [path = dataDir.path()] {
        return std::optional<QString>(path);
    };
    services.cipher = cipher;
    services.vectors = std::make_shared<FolderTables>();
    services.embed = [](const std::string& text) {
        return std::vector<float>(512, text.empty() ? 0.0f : 0.01f);
    };
    services.pdf = std::make_shared<Reader>((switches & 4) != 0);
    if (switches & 8) {
        services.startInterpreter = [] {
            return std::make_shared<Splitter>();
        };
    }
    services.minWriteInterval = std::chrono::milliseconds(0);

    {
        LocalDataHouse store(LocalDataHouse::defaultShowItemsCount, services);
        // What the sidebar and the arrow keys do with a restored list.
        (void)store.getShowChats(0, 20, 20);
        (void)store.getCurFocusChatFile();
        (void)store.getCurFocusChatType();
        if (const auto current = store.getCurChatId()) {
            (void)store.getFilesCountFromChatId(*current);
        }
        const std::uint8_t moves = switches >> 4;
        if (moves & 1) {
            store.downShowItem(5);
        }
        if (moves & 2) {
            store.upShowItem();
        }
        if (moves & 4) {
            store.rearrange(static_cast<std::int64_t>(moves) - 6);
        }
        if (moves & 8) {
            store.setCurShowIdx(static_cast<std::int64_t>(moves) - 12);
        }
        (void)store.getShowChats(0, 20, 20);
        // A document added on top of whatever was restored.
        File file;
        file.name = QStringLiteral("added.pdf");
        file.path = dataDir.path() + QStringLiteral("/added.pdf");
        file.url = QUrl::fromLocalFile(file.path);
        store.add(file, QUuid::createUuid());
        store.shutdown();
    }
    vbfuzz::settleEvents();

    // The store wrote its file at shutdown: it must read back as a store record.
    const QFileInfo written(storePath);
    if (written.exists()) {
        QFile file(storePath);
        if (!file.open(QIODevice::ReadOnly)) {
            std::abort();
        }
        const QByteArray bytes = file.readAll();
        const auto plain = cipher->decrypt(bytes.toStdString());
        if (!plain || !decodeStoreRecord(*plain, 1, [](const std::string&) {})) {
            std::abort();
        }
    }
    return 0;
}
