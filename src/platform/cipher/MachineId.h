#pragma once

// The machine id that binds our enciphered files to this machine, and the key text made from it.
//
// The id is the system's machine id (/etc/machine-id, or D-Bus's). A container may have none: then a random id is
// made once, kept owner-only in the user's configuration folder ("vellumbright/machine-id"), and reported once.
// The key text is rebuilt at every use: it is never stored, cached or printed.
//
// Thread contract: every function may be called from any thread.

#include <QByteArray>
#include <QString>

#include <optional>

namespace vb {

// Characters the key text takes from the id.
constexpr int kMachineKeyLength = 24;

// The machine id text; nullopt only when none exists and none could be made.
[[nodiscard]] std::optional<QString> getSystemUUID();

// As getSystemUUID, from given sources: `systemId` as the system reports it (empty when it has none) and the file
// that keeps a made id.
[[nodiscard]] std::optional<QString> getSystemUUIDFrom(const QByteArray& systemId, const QString& madeIdFile);

// The first `count` user-perceived characters of `text` (all of it when shorter).
[[nodiscard]] QString prefixCharacters(const QString& text, int count);

// The key text of an id: its first 24 characters, or the whole id when shorter.
[[nodiscard]] QString keyTextFromUuid(const QString& uuid);

// keyTextFromUuid(getSystemUUID()); nullopt when there is no id.
[[nodiscard]] std::optional<QString> machineKeyText();

} // namespace vb
