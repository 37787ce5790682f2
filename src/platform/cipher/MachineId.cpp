/*
 * Finds the text that identifies this machine: the system's own id when it reports one, otherwise
 * a random UUID kept in a per-user file. That file is read, created exclusively, or replaced when
 * damaged. A static mutex serializes making the id among threads, while exclusive creation does so
 * among processes. The key text is cut from the id by user-perceived characters, so it never ends
 * inside a grapheme.
 */
#include "platform/cipher/MachineId.h"

#include "platform/core/AtomicFile.h"
#include "platform/core/Diagnostic.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTextBoundaryFinder>
#include <QUuid>

#include <mutex>

namespace vb {

namespace {

// A text QUuid cannot parse gives the null UUID and is refused; braces are accepted either way.
bool looksLikeMadeId(const QString& text)
{
    return !QUuid::fromString(text).isNull();
}

std::optional<QString> readMadeId(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Only the first 128 bytes are read; trimming drops the newline that createMadeId writes after
    // the id.
    const QString text = QString::fromLatin1(f.read(128)).trimmed();
    if (!looksLikeMadeId(text)) {
        return std::nullopt;
    }
    return text;
}

// Created exclusively, so two processes starting together cannot end up with two ids.
bool createMadeId(const QString& path, const QString& id)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // NewOnly fails when the file already exists, so the caller falls back to reading the one
    // another process wrote.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return false;
    }
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = id.toLatin1() + '\n';
    // A short write or failed flush removes the file, so no partial id stays on disk.
    const bool ok = f.write(bytes) == bytes.size() && f.flush();
    f.close();
    if (!ok) {
        f.remove();
    }
    return ok;
}

} // namespace

std::optional<QString> getSystemUUIDFrom(const QByteArray& systemId, const QString& madeIdFile)
{
    // A system id that is blank after trimming counts as none.
    const QString system = QString::fromLatin1(systemId).trimmed();
    if (!system.isEmpty()) {
        return system;
    }
    // Threads of this process take the make path one at a time; across processes, NewOnly in
    // createMadeId does that job.
    static std::mutex makeMutex;
    std::lock_guard lock(makeMutex);
    if (auto existing = readMadeId(madeIdFile)) {
        return existing;
    }
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (createMadeId(madeIdFile, id)) {
        diagnosticOnce(
            "machine-id-made", "This system has no machine id; made one for this user in " + madeIdFile.toStdString());
        return id;
    }
    // Another process may have made it in the meantime.
    if (auto existing = readMadeId(madeIdFile)) {
        return existing;
    }
    // The file exists but holds no readable id: it is overwritten atomically, owner-only, with the
    // new id.
    if (QFileInfo::exists(madeIdFile)) {
        // Damaged: whatever it enciphered cannot be read any more, but later saves can still be.
        const QByteArray bytes = id.toLatin1() + '\n';
        if (writeFileAtomically(madeIdFile, bytes.toStdString(), true).ok()) {
            diagnostic("The machine id kept in " + madeIdFile.toStdString() + " was damaged; made a new one");
            return id;
        }
    }
    diagnosticOnce(
        "machine-id-missing", "This system has no machine id and none could be kept in " + madeIdFile.toStdString());
    return std::nullopt;
}

std::optional<QString> getSystemUUID()
{
    const QString madeIdFile = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/vellumbright/machine-id");
    return getSystemUUIDFrom(QSysInfo::machineUniqueId(), madeIdFile);
}

QString prefixCharacters(const QString& text, int count)
{
    if (count <= 0) {
        return {};
    }
    // Boundaries are grapheme clusters, so a letter built from a base and a combining mark counts
    // as one character.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    qsizetype end = 0;
    while (taken < count) {
        const qsizetype next = finder.toNextBoundary();
        // The text ran out before `count` characters, so all of it is returned.
        if (next < 0) {
            return text;
        }
        end = next;
        ++taken;
    }
    return text.left(end);
}

QString keyTextFromUuid(const QString& uuid)
{
    return prefixCharacters(uuid, kMachineKeyLength);
}

std::optional<QString> machineKeyText()
{
    const auto uuid = getSystemUUID();
    if (!uuid) {
        return std::nullopt;
    }
    return keyTextFromUuid(*uuid);
}

} // namespace vb
