// Writing and restoring the store file, and reopening the tables it names.

#include "store/LocalDataHouse.h"

#include "platform/core/AtomicFile.h"
#include "platform/core/Diagnostic.h"
#include "platform/dispatch/SerialQueue.h"
#include "store/ChatList.h"
#include "store/CoalescingWriter.h"
#include "store/FileSystem.h"
#include "store/StoreFile.h"
#include "store/StoreState.h"
#include "store/VectorTables.h"

#include <variant>

namespace vb::store {

namespace {

// Why the store file gives no state. A file found unreadable is kept aside (`keepAside` says what is wrong with
// it); a file this run cannot judge is left as it is, and nothing is written over it (`blocked` says why).
struct Unrestored {
    std::string keepAside;
    std::string blocked;
};

// The store file's record, read, deciphered and decoded; or why there is none.
std::variant<DecodedStore, Unrestored> readStoreFile(
    const QString& path, StoreCipher* cipher, std::int64_t defaultShowChatsCount)
{
    const auto bytes = readWholeFile(path);
    if (!bytes) {
        return Unrestored{ "cannot be read", {} };
    }
    if (bytes->empty()) {
        return Unrestored{ "is empty", {} }; // a written store file never is
    }
    if (!cipher) {
        diagnostic("The store file cannot be deciphered: no file cipher; it will not be overwritten.");
        return Unrestored{ {}, "there is no file cipher" };
    }
    // No machine key says nothing about the file: it stays where it is, untouched, for a run that has the key.
    if (!cipher->hasKey()) {
        diagnostic("The store file " + path.toStdString()
            + " cannot be deciphered in this run: this machine gives no key to make the file key from. It is left"
              " as it is, and nothing is written over it until a run has the key.");
        return Unrestored{ {}, "there was no machine key to read the existing one with" };
    }
    const Result<std::string> plain = cipher->decrypt(*bytes);
    if (!plain) {
        return Unrestored{ "cannot be deciphered (" + plain.error() + ")", {} };
    }
    auto decoded = decodeStoreRecord(*plain, defaultShowChatsCount, [](const std::string& line) { diagnostic(line); });
    if (!decoded) {
        return Unrestored{ "is not a valid store record", {} };
    }
    return std::move(*decoded);
}

// An unreadable file is kept aside before anything can overwrite it. Gives why the store file must not be written
// in this run: the file was left as it is, or even keeping it aside failed.
std::optional<std::string> keepUnrestored(const QString& path, const Unrestored& unrestored)
{
    if (unrestored.keepAside.empty()) {
        return unrestored.blocked;
    }
    if (const auto moved = moveAside(path)) {
        diagnostic("The store file " + path.toStdString() + " " + unrestored.keepAside + "; it is kept as "
            + moved->toStdString() + " and the store starts empty.");
        return std::nullopt;
    }
    diagnostic("The store file " + path.toStdString() + " " + unrestored.keepAside
        + " and cannot be moved aside; it will not be overwritten.");
    return "the unreadable one could not be kept aside";
}

// The table at `directory`, opened and loaded; nullptr when it cannot be.
VectorEngine reopenTable(VectorLayer* vectors, const QString& directory)
{
    const std::string logDir = (directory + QStringLiteral("/log")).toStdString();
    const std::string dataDir = (directory + QStringLiteral("/data")).toStdString();
    VectorEngine engine = vectors ? vectors->init(logDir, dataDir) : nullptr;
    if (!engine || !vectors->loadFromLocal(engine)) {
        diagnostic("table load failed for " + dataDir);
        return nullptr;
    }
    return engine;
}

// The restored state with the tables it names reopened: the plug-in documents' tables that open, and a handle
// for every chat.
StoreState withReopenedTables(DecodedStore decoded, VectorLayer* vectors, const QString& vectorRoot)
{
    StoreState restored = std::move(decoded.state);
    for (const std::string& docId : decoded.docIds) {
        if (!isSafeTableName(docId)) {
            diagnostic("store file: plug-in document id \"" + docId + "\" is not a valid table name; dropped");
            continue;
        }
        const QString directory = tableDirectory(vectorRoot, QString::fromStdString(docId));
        if (!pathExists(directory)) {
            diagnostic("Error: doc " + docId + " not exist!");
            continue;
        }
        if (VectorEngine engine = reopenTable(vectors, directory)) {
            restored.httpDoc2Engine[docId] = engine;
        }
    }
    for (const Chat& chat : restored.chatArray) {
        if (chat.id.isNull()) {
            continue;
        }
        // A chat whose table is gone keeps its place with no handle: its questions run without passages.
        const QString directory = tableDirectory(vectorRoot, uuidText(chat.id));
        VectorEngine engine = nullptr;
        if (!pathExists(directory)) {
            diagnostic("Error: chat vdb not exist! (" + uuidText(chat.id).toStdString() + ")");
        } else {
            engine = reopenTable(vectors, directory);
        }
        restored.chat2Engine[chat.id] = engine;
    }
    return restored;
}

// The title of the focused chat: its file's name, or the first file's name and the count of a batch chat.
std::optional<QString> focusedChatTitle(const StoreState& state)
{
    const chatlist::View view{ state.showchatids, state.curshowidx, state.chatArray, state.files };
    const auto focused = chatlist::focusedChat(view);
    if (!focused) {
        return std::nullopt;
    }
    const Chat& chat = state.chatArray[*focused];
    const File* first = chatlist::firstFile(view, *focused);
    if (chat.type == ChatType::singleFile) {
        return first->name;
    }
    return first->name + QStringLiteral("(Multiple ") + QString::number(chat.files.size()) + QStringLiteral(" files)");
}

} // namespace

void LocalDataHouse::write()
{
    if (!m_persistPath) {
        diagnosticOnce("store.persistURL", "persistURL is nil!");
        return;
    }
    m_writer->request();
}

bool LocalDataHouse::flush()
{
    return !m_persistPath || m_writer->flush();
}

bool LocalDataHouse::writeNow()
{
    if (!m_persistPath) {
        return true;
    }
    std::optional<std::string> record;
    {
        std::lock_guard lock(m_mutex);
        if (!m_writeBlocked.empty()) {
            diagnosticOnce("store.writeBlocked", "The store file is not written in this run: " + m_writeBlocked + ".");
            return false;
        }
        record = encodeStoreRecord(*m_state);
        // The file already holds this state: nothing to write (an idle run quits without touching the file).
        if (record && m_lastWrittenRecord && *record == *m_lastWrittenRecord) {
            return true;
        }
    }
    if (!record) {
        diagnostic("The store file is not written: its record is too large.");
        return false;
    }
    if (!m_services.cipher) {
        diagnosticOnce("store.noCipher", "The store file is not written: no file cipher.");
        return false;
    }
    if (!m_services.cipher->hasKey()) {
        diagnosticOnce("store.noKey", "The store file is not written: this machine gives no key to encipher it with.");
        return false;
    }
    const Result<std::string> enciphered = m_services.cipher->encrypt(*record);
    if (!enciphered) {
        diagnostic("The store file is not written: " + enciphered.error());
        return false;
    }
    if (const auto written = writeFileAtomically(*m_persistPath, *enciphered, true); !written.ok()) {
        diagnostic(written.error());
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_lastWrittenRecord = std::move(record);
    return true;
}

void LocalDataHouse::load()
{
    if (!m_persistPath) {
        return;
    }
    const QString path = *m_persistPath;
    // A write cut short by a crash leaves its temporary file; the store file itself is the old one or the new one.
    removeInterruptedWrites(path);
    if (!pathExists(path)) {
        return;
    }
    auto record = readStoreFile(path, m_services.cipher.get(), showChatsCount());
    if (const auto* unrestored = std::get_if<Unrestored>(&record)) {
        if (auto blocked = keepUnrestored(path, *unrestored)) {
            std::lock_guard lock(m_mutex);
            m_writeBlocked = std::move(*blocked);
        }
        return;
    }
    // The tables are reopened outside the lock; nothing else uses the store before the initializer returns.
    StoreState restored
        = withReopenedTables(std::get<DecodedStore>(std::move(record)), m_services.vectors.get(), m_vectorRoot);
    const Published published{ restored.curshowidx, restored.isShowChatUpdate };
    std::optional<std::string> written = encodeStoreRecord(restored);
    const std::optional<QString> title = focusedChatTitle(restored);
    {
        std::lock_guard lock(m_mutex);
        *m_state = std::move(restored);
        m_lastWrittenRecord = std::move(written);
        if (title) {
            m_loadChatDesc = *title;
        }
    }
    notify(published);
    // Unfinished chats are resumed in the background, so the start does not wait for their pages.
    m_dataProcessTask->async([this] { resumeUnfinishedChats(); });
}

} // namespace vb::store
