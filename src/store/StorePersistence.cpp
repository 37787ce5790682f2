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

namespace vb::store {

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
    std::string error;
    const auto enciphered = m_services.cipher->encrypt(*record, error);
    if (!enciphered) {
        diagnostic("The store file is not written: " + error);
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
    // A write cut short by a crash leaves its temporary file; the store file itself is the old one or the new one.
    removeInterruptedWrites(*m_persistPath);
    if (!pathExists(*m_persistPath)) {
        return;
    }
    const QString path = *m_persistPath;
    // An unreadable file is kept aside before anything can overwrite it; if even that fails, nothing is written
    // over it for the rest of the run.
    auto keepAside = [&](const std::string& why) {
        if (const auto moved = moveAside(path)) {
            diagnostic("The store file " + path.toStdString() + " " + why + "; it is kept as " + moved->toStdString()
                + " and the store starts empty.");
            return;
        }
        diagnostic("The store file " + path.toStdString() + " " + why
            + " and cannot be moved aside; it will not be overwritten.");
        std::lock_guard lock(m_mutex);
        m_writeBlocked = "the unreadable one could not be kept aside";
    };
    const auto bytes = readWholeFile(path);
    if (!bytes) {
        keepAside("cannot be read");
        return;
    }
    if (bytes->empty()) {
        keepAside("is empty"); // a written store file never is
        return;
    }
    if (!m_services.cipher) {
        diagnostic("The store file cannot be deciphered: no file cipher; it will not be overwritten.");
        std::lock_guard lock(m_mutex);
        m_writeBlocked = "there is no file cipher";
        return;
    }
    // No machine key says nothing about the file: it stays where it is, untouched, for a run that has the key.
    if (!m_services.cipher->hasKey()) {
        diagnostic("The store file " + path.toStdString()
            + " cannot be deciphered in this run: this machine gives no key to make the file key from. It is left"
              " as it is, and nothing is written over it until a run has the key.");
        std::lock_guard lock(m_mutex);
        m_writeBlocked = "there was no machine key to read the existing one with";
        return;
    }
    std::string error;
    const auto plain = m_services.cipher->decrypt(*bytes, error);
    if (!plain) {
        keepAside("cannot be deciphered (" + error + ")");
        return;
    }
    std::int64_t defaultCapacity = 0;
    {
        std::lock_guard lock(m_mutex);
        defaultCapacity = m_state->showChatsCount;
    }
    auto decoded = decodeStoreRecord(*plain, defaultCapacity, [](const std::string& line) { diagnostic(line); });
    if (!decoded) {
        keepAside("is not a valid store record");
        return;
    }
    StoreState& restored = decoded->state;

    // Reopen the tables outside the lock; nothing else uses the store before the initializer returns.
    auto reopen = [&](const QString& directory) -> VectorEngine {
        const std::string logDir = (directory + QStringLiteral("/log")).toStdString();
        const std::string dataDir = (directory + QStringLiteral("/data")).toStdString();
        VectorEngine engine = m_services.vectors ? m_services.vectors->init(logDir, dataDir) : nullptr;
        if (!engine || !m_services.vectors->loadFromLocal(engine)) {
            diagnostic("table load failed for " + dataDir);
            return nullptr;
        }
        return engine;
    };
    for (const std::string& docId : decoded->docIds) {
        if (!isSafeTableName(docId)) {
            diagnostic("store file: plug-in document id \"" + docId + "\" is not a valid table name; dropped");
            continue;
        }
        const QString directory = tableDirectory(m_vectorRoot, QString::fromStdString(docId));
        if (!pathExists(directory)) {
            diagnostic("Error: doc " + docId + " not exist!");
            continue;
        }
        if (VectorEngine engine = reopen(directory)) {
            restored.httpDoc2Engine[docId] = engine;
        }
    }
    for (const Chat& chat : restored.chatArray) {
        if (chat.id.isNull()) {
            continue;
        }
        // A chat whose table is gone keeps its place with no handle: its questions run without passages.
        const QString directory = tableDirectory(m_vectorRoot, uuidText(chat.id));
        VectorEngine engine = nullptr;
        if (!pathExists(directory)) {
            diagnostic("Error: chat vdb not exist! (" + uuidText(chat.id).toStdString() + ")");
        } else {
            engine = reopen(directory);
        }
        restored.chat2Engine[chat.id] = engine;
    }

    Published published;
    {
        std::lock_guard lock(m_mutex);
        *m_state = std::move(restored);
        published = { m_state->curshowidx, m_state->isShowChatUpdate };
        m_lastWrittenRecord = encodeStoreRecord(*m_state);

        const chatlist::View view{ m_state->showchatids, m_state->curshowidx, m_state->chatArray, m_state->files };
        if (const auto focused = chatlist::focusedChat(view)) {
            const Chat& chat = m_state->chatArray[*focused];
            const File* first = chatlist::firstFile(view, *focused);
            if (chat.type == ChatType::singleFile) {
                m_loadChatDesc = first->name;
            } else {
                m_loadChatDesc = first->name + QStringLiteral("(Multiple ") + QString::number(chat.files.size())
                    + QStringLiteral(" files)");
            }
        }
    }
    notify(published);
    // Unfinished chats are resumed in the background, so the start does not wait for their pages.
    m_dataProcessTask->async([this] { resumeUnfinishedChats(); });
}

} // namespace vb::store
