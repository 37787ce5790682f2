// A test-only program that the crash tests start, SIGKILL at chosen moments and start again. Each command does a
// piece of work through the real store or configuration code and says on stdout, one line each, what it has
// acknowledged; the test then checks that a restart keeps every acknowledged thing and finishes the rest once.
//
//   ingest <folder>     adds the folder's PDFs as one chat ("ACK <chat>"), waits until every page is stored and
//                       prints a summary of the store ("DONE ..."); a restart resumes unfinished pages first.
//                       VB_CRASH_AT_STORE=<n>[:after] kills the process itself at the n-th record stored into a
//                       table, before it reaches the table or just after.
//   documents <count>   adds that many single-document chats one by one, each acknowledged once on disk
//                       ("ACK <chat>"); then lists the chats ("CHAT <chat>").
//   config <count>      saves the configuration that many times with a new key each time ("ACK <n>"); with count 0
//                       only prints the saved key ("KEY <key>").
// Every command starts with "LOADED <chats>" (or "LOADED config") once the files have been read.

#include "app/ConfigFile.h"
#include "app/DataDirectory.h"
#include "app/SharedState.h"
#include "platform/core/Diagnostic.h"
#include "platform/vectordb/VectorDb.h"
#include "store/LocalDataHouse.h"
#include "store/StoreDefaults.h"
#include "store/StoreTestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

using namespace vb;
using namespace vb::store;

namespace {

// Through the application's own output, so lines never interleave with its diagnostics from other threads.
void say(const std::string& line)
{
    vb::diagnostic(line);
}

// The real tables, with a kill switch at the n-th record stored.
class KillingTables final : public VectorLayer {
public:
    KillingTables(std::shared_ptr<VectorLayer> real, long killAt, bool afterStore)
        : m_real(std::move(real))
        , m_killAt(killAt)
        , m_afterStore(afterStore)
    {
    }
    VectorEngine init(const std::string& logDir, const std::string& dataDir) override
    {
        return m_real->init(logDir, dataDir);
    }
    bool loadFromLocal(VectorEngine engine) override { return m_real->loadFromLocal(engine); }
    bool create(VectorEngine engine, const TableSchema& schema) override { return m_real->create(engine, schema); }
    bool drop(VectorEngine engine) override { return m_real->drop(engine); }
    bool addDoc(VectorEngine engine, const VectorRecord& record) override
    {
        const bool last = ++m_stores == m_killAt;
        if (last && !m_afterStore) {
            ::kill(::getpid(), SIGKILL);
        }
        const bool stored = m_real->addDoc(engine, record);
        if (last) {
            ::kill(::getpid(), SIGKILL);
        }
        return stored;
    }

private:
    std::shared_ptr<VectorLayer> m_real;
    std::atomic<long> m_stores{ 0 };
    const long m_killAt;
    const bool m_afterStore;
};

StoreServices services()
{
    StoreServices out = defaultStoreServices();
    // Page text through the PDF worker only: the interpreter and text recognition add minutes, not crash cases.
    out.startInterpreter = nullptr;
    out.ocr = nullptr;
    if (const char* at = std::getenv("VB_CRASH_AT_STORE")) {
        const std::string spec(at);
        out.vectors = std::make_shared<KillingTables>(
            out.vectors, std::atol(spec.c_str()), spec.find(":after") != std::string::npos);
    }
    return out;
}

// Everything the restarted store holds for the test to compare with an uninterrupted run: per chat its files'
// state, its counts, and the table's records (how many the table holds, how many a search finds, and a digest of
// every record's text).
std::string summary(LocalDataHouse& store)
{
    std::string out = "DONE chats=" + std::to_string(store.chatArray().size());
    const auto files = store.files();
    for (const Chat& chat : store.chatArray()) {
        int finished = 0;
        for (const std::int64_t id : chat.files) {
            finished += files.at(static_cast<std::size_t>(id)).contentParsedInfo.parseFinished ? 1 : 0;
        }
        const VectorEngine engine = store.chatEngine(chat.id);
        // Keys hold the document's path, which differs from home to home, and a page read again at a restart names
        // its source without the ".pdf": the digest covers the stored texts.
        std::vector<std::string> records;
        for (const auto& hit : vbtest::search(engine, "page", "text_from:text", 1000000)) {
            records.push_back(hit.values.at("text_from") + '\t' + hit.values.at("text"));
        }
        std::sort(records.begin(), records.end());
        QCryptographicHash digest(QCryptographicHash::Sha256);
        for (const std::string& r : records) {
            digest.addData(QByteArrayView(r.data(), static_cast<qsizetype>(r.size())));
            digest.addData(QByteArrayView("\n", 1));
        }
        out += " files=" + std::to_string(chat.files.size()) + " finished=" + std::to_string(finished)
            + " chatDone=" + std::to_string(chat.dataFlushFinished ? 1 : 0)
            + " segments=" + std::to_string(chat.totalSegments) + "/" + std::to_string(chat.processedSegments)
            + " records=" + std::to_string(engine ? tig_gamma::RecordCount(engine) : -1) + "/"
            + std::to_string(records.size()) + " digest=" + digest.result().toHex().left(16).toStdString();
    }
    return out;
}

int ingest(const QString& folder)
{
    LocalDataHouse store(LocalDataHouse::defaultShowItemsCount, services());
    say("LOADED " + std::to_string(store.chatArray().size()));
    std::vector<File> files;
    for (const QString& name : QDir(folder).entryList({ QStringLiteral("*.pdf") }, QDir::Files, QDir::Name)) {
        files.push_back(File::fromLocalPath(folder + QLatin1Char('/') + name));
    }
    const QUuid chat = QUuid::createUuid();
    if (store.add(true, folder, files, chat) > 0) {
        store.flush();
        say("ACK " + chat.toString(QUuid::WithoutBraces).toStdString());
    }
    store.waitForIngestion();
    store.flush();
    say(summary(store));
    return 0;
}

int documents(int count, const QString& folder)
{
    LocalDataHouse store(LocalDataHouse::defaultShowItemsCount, services());
    say("LOADED " + std::to_string(store.chatArray().size()));
    for (int i = 0; i < count; ++i) {
        const QUuid chat = QUuid::createUuid();
        // Documents that are not there: each becomes a chat with no pages, so the store file is all that changes.
        const QString id = chat.toString(QUuid::WithoutBraces);
        const File file = File::fromLocalPath(folder + QStringLiteral("/missing-") + id + QStringLiteral(".pdf"));
        if (store.add(file, chat)) {
            continue; // not a new chat
        }
        store.flush();
        say("ACK " + id.toStdString());
    }
    for (const Chat& chat : store.chatArray()) {
        say("CHAT " + chat.id.toString(QUuid::WithoutBraces).toStdString());
    }
    return 0;
}

int config(int count)
{
    initPersistRootDir();
    loadConfig();
    say("LOADED config");
    if (count == 0) {
        say("KEY " + globalAPIKeys().openaiApiKey().toStdString());
        return 0;
    }
    // A long key makes each save a longer write, so more kills land inside one.
    const QString padding(4096, QLatin1Char('x'));
    for (int i = 1; i <= count; ++i) {
        globalAPIKeys().setOpenaiApiKey(QStringLiteral("key-") + QString::number(i) + QLatin1Char('-') + padding);
        dumpConfig();
        say("ACK " + std::to_string(i));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("ingest")) {
        return ingest(args[2]);
    }
    if (args.size() >= 4 && args[1] == QLatin1String("documents")) {
        return documents(args[2].toInt(), args[3]);
    }
    if (args.size() >= 3 && args[1] == QLatin1String("config")) {
        return config(args[2].toInt());
    }
    std::fprintf(stderr, "usage: %s ingest <folder> | documents <count> <folder> | config <count>\n", argv[0]);
    return 2;
}
