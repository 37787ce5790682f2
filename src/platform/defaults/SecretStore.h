#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace vb {

class UserDefaults;
class Keyring;

// Where the API keys live. Every user-defaults entry that holds a key ("openai_api_key", "gemini_api_key",
// "anthropic_api_key", "deepseek_api_key", "openrouter_api_key", "remote_llm_api_key") is read and written here,
// never through UserDefaults directly.
//
// With a desktop keyring that answers, the keys are kept there (service "vellumbright"). Without one (no session
// bus, no keyring daemon, or VB_SECRET_BACKEND=file in the environment) each key is kept in the settings file under
// its own name, enciphered with the machine-bound cipher (AES-GCM under the machine key, bound to the entry's name);
// that file is owner-only. A key found there in the clear (written by an earlier build or by hand) is enciphered,
// or moved into the keyring, the first time it is read. A key that cannot be deciphered here (the file came from
// another machine) reads as empty, with one diagnostic naming the entry, never the key.
//
// Thread contract: every member may be called from any thread; keyring calls block the caller (up to a few seconds
// when the keyring is slow). `changed(name)` is emitted after every set or remove, with no lock held, on the calling
// thread. No key is ever printed, logged or put in an error text.
class SecretStore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SecretStore)

public:
    enum class Backend { keyring, settingsFile };

    // The process-wide store over UserDefaults::standard(); the keyring is probed once, on first use.
    static SecretStore& standard();

    SecretStore(UserDefaults& defaults, Backend backend);
    // The keyring backend over `keyring` instead of the desktop keyring's client.
    SecretStore(UserDefaults& defaults, std::unique_ptr<Keyring> keyring);
    ~SecretStore() override;

    [[nodiscard]] Backend backend() const { return m_backend; }

    // The six user-defaults names that hold keys.
    [[nodiscard]] static const QStringList& secretNames();
    [[nodiscard]] static bool isSecretName(const QString& name);

    // The key stored under `name`; empty when there is none or it cannot be read here.
    [[nodiscard]] QString value(const QString& name);
    // Whether a key is stored under `name`, without asking the keyring when this process has already read or
    // written that entry (a keyring call can block the main thread for seconds). The settings-file backend answers
    // from the file.
    [[nodiscard]] bool hasValue(const QString& name);
    // Stores `secret` (an empty one removes the entry). False when it could not be kept anywhere.
    bool setValue(const QString& name, const QString& secret);
    void remove(const QString& name);

    // The text kept in the settings file for `secret` under `name`, and back (for this machine's key only).
    [[nodiscard]] static std::optional<QString> encipherForFile(const QString& name, const QString& secret);
    [[nodiscard]] static std::optional<QString> decipherFromFile(const QString& name, const QString& stored);
    // True for a settings-file text made by encipherForFile (as opposed to a key in the clear).
    [[nodiscard]] static bool isEnciphered(const QString& stored);

signals:
    void changed(const QString& name);

private:
    QString fileValue(const QString& name);
    bool setFileValue(const QString& name, const QString& secret);

    void notePresence(const QString& name, bool present);

    UserDefaults& m_defaults;
    const Backend m_backend;
    std::mutex m_presenceMutex;
    std::map<QString, bool> m_presence; // guarded by m_presenceMutex: what the keyring last said per entry
    std::unique_ptr<Keyring> m_keyring;
};

} // namespace vb
