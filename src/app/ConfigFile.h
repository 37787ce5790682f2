#pragma once

// The configuration file "vellumbright.config" in the data directory: one KivoBotConfigure record, enciphered with
// the machine-bound cipher, written whole (temporary file and rename, owner-only).
//
// Thread contract: loadConfig() runs once at start-up on the main thread, before any other saver exists.
// dumpConfig() may be called from any thread, several at once: saves are serialised, and each writes the shared
// state as it stands when that save runs, so the file always holds one complete record and the last save wins.

#include <QString>

#include <optional>

namespace vb {

// "<data directory>/vellumbright.config"; nullopt without a data directory.
[[nodiscard]] std::optional<QString> configFilePath();

// Copies the saved selection, keys and local models into the shared state. False only without a data directory.
// Call it after applyMachineKind(), so the server program looked for in "bin" is this machine's.
// A file that cannot be read, deciphered or decoded is moved aside ("vellumbright.config.unreadable-<time>") and
// reported once; the shared state then keeps its defaults. Download and serving states are taken from the disk and
// from this process, not from saved flags: a model whose file is gone is not downloaded, no model server runs in a
// new process (a saved running server becomes a pending start), and the program flags say what is in "bin".
bool loadConfig();

// Saves the shared state. Failures are reported and swallowed; the old file stays whole.
void dumpConfig();

// Start-up's reconciliation of the keys the user typed (secret store) with the shared ones (loaded from the file),
// provider by provider in the order OpenAI, Anthropic, Gemini, DeepSeek, OpenRouter: a key only the shared state
// holds is copied into the secret store; then a key only the secret store holds is copied into the shared state and
// the configuration is saved. Keys set in both places, even to different values, stay as they are.
void reconcileProviderKeys();

} // namespace vb
