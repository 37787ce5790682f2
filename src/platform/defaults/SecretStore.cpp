/*
 * Keeps each API key in the desktop keyring or, enciphered, in the settings file, with the backend
 * fixed per store. value asks the keyring first and falls back to fileValue, moving a key found
 * only in the file into the keyring; fileValue re-enciphers a key it finds in the clear. setValue
 * falls back to setFileValue when the keyring refuses. A presence map under its own mutex records
 * what the last read, write or remove found, so hasValue can skip the keyring.
 */
#include "platform/defaults/SecretStore.h"

#include "platform/cipher/AESEncyptUtil.h"
#include "platform/cipher/MachineId.h"
#include "platform/core/Diagnostic.h"
#include "platform/defaults/KeyringClient.h"
#include "platform/defaults/UserDefaults.h"

#include <QCoreApplication>
#include <QRandomGenerator>

namespace vb {

namespace {

// isEnciphered and decipherFromFile test only for this prefix; what follows it is the base64 of
// the nonce followed by the cipher body.
const QString kPrefix = QStringLiteral("vbsecret1:");
// Bytes of random nonce stored in front of the cipher body; decipherFromFile splits the decoded
// bytes at this offset.
constexpr int kNonceLength = 12;

std::string utf8(const QString& text)
{
    const QByteArray u = text.toUtf8();
    return std::string(u.constData(), static_cast<size_t>(u.size()));
}

// The entry's name goes into the enciphered text, so an entry copied under another name does not read.
std::string boundPlaintext(const QString& name, const QString& secret)
{
    return utf8(name) + '\n' + utf8(secret);
}

} // namespace

SecretStore& SecretStore::standard()
{
    // Built once, by thread-safe static initialisation, and never deleted. When VB_SECRET_BACKEND
    // is file, the short-circuit skips the keyring probe entirely; any other value, or none,
    // probes it.
    static SecretStore* const instance = [] {
        Backend backend = Backend::settingsFile;
        if (qEnvironmentVariable("VB_SECRET_BACKEND") != QLatin1String("file") && KeyringClient::answers()) {
            backend = Backend::keyring;
        }
        auto& defaults = UserDefaults::standard();
        if (backend == Backend::keyring) {
            diagnostic("API keys are kept in the desktop keyring");
        } else {
            diagnostic(
                "No desktop keyring answers; API keys are kept enciphered in " + defaults.filePath().toStdString());
        }
        auto* store = new SecretStore(defaults, backend);
        // Moved to the main thread so that queued deliveries of changed run there, whichever
        // thread made the first call.
        if (auto* app = QCoreApplication::instance()) {
            store->moveToThread(app->thread());
        }
        return store;
    }();
    return *instance;
}

SecretStore::SecretStore(UserDefaults& defaults, Backend backend)
    : m_defaults(defaults)
    , m_backend(backend)
{
    // Only the keyring backend gets a client; with settingsFile m_keyring stays null, and each
    // keyring call below is reached only after a backend check.
    if (m_backend == Backend::keyring) {
        m_keyring = std::make_unique<KeyringClient>();
    }
}

SecretStore::SecretStore(UserDefaults& defaults, std::unique_ptr<Keyring> keyring)
    : m_defaults(defaults)
    , m_backend(Backend::keyring)
    , m_keyring(std::move(keyring))
{
}

SecretStore::~SecretStore() = default;

// The key settings of the provider table (app/ProviderTable.h), which this module cannot read: its test checks that
// the two lists stay the same.
const QStringList& SecretStore::secretNames()
{
    static const QStringList names{
        QStringLiteral("openai_api_key"),
        QStringLiteral("gemini_api_key"),
        QStringLiteral("anthropic_api_key"),
        QStringLiteral("deepseek_api_key"),
        QStringLiteral("openrouter_api_key"),
        QStringLiteral("remote_llm_api_key"),
    };
    return names;
}

bool SecretStore::isSecretName(const QString& name)
{
    return secretNames().contains(name);
}

bool SecretStore::isEnciphered(const QString& stored)
{
    return stored.startsWith(kPrefix);
}

std::optional<QString> SecretStore::encipherForFile(const QString& name, const QString& secret)
{
    const auto keyText = machineKeyText();
    if (!keyText) {
        return std::nullopt;
    }
    // Fresh random bytes on each call, so enciphering the same key twice gives different texts.
    std::string nonce(kNonceLength, '\0');
    QRandomGenerator::system()->generate(nonce.begin(), nonce.end());
    try {
        const std::string body
            = AESEncyptUtil::encrypt_AES_GCM(boundPlaintext(name, secret), AESEncyptUtil::keyBytes(*keyText), nonce);
        const std::string all = nonce + body;
        // Prefix, then the base64 of nonce plus body: a body of n bytes becomes the base64 of 12 +
        // n bytes.
        return kPrefix + QString::fromLatin1(QByteArray(all.data(), static_cast<qsizetype>(all.size())).toBase64());
    } catch (const CipherError&) {
        return std::nullopt;
    }
}

std::optional<QString> SecretStore::decipherFromFile(const QString& name, const QString& stored)
{
    if (!isEnciphered(stored)) {
        return std::nullopt;
    }
    const auto keyText = machineKeyText();
    if (!keyText) {
        return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(
        stored.mid(kPrefix.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Rejects bad base64 and any payload with no bytes past the nonce, such as one of exactly 12
    // bytes.
    if (!decoded || decoded.decoded.size() <= kNonceLength) {
        return std::nullopt;
    }
    const std::string all(decoded.decoded.constData(), static_cast<size_t>(decoded.decoded.size()));
    try {
        const std::string plain = AESEncyptUtil::decrypt_AES_GCM(std::string_view(all).substr(kNonceLength),
            AESEncyptUtil::keyBytes(*keyText), std::string_view(all).substr(0, kNonceLength));
        // For openai_api_key the plaintext must begin with those 14 bytes plus a newline. A text
        // copied from another entry deciphers but fails here, and a plaintext shorter than this
        // prefix compares unequal.
        const std::string expectedName = utf8(name) + '\n';
        if (plain.compare(0, expectedName.size(), expectedName) != 0) {
            return std::nullopt;
        }
        return QString::fromUtf8(
            plain.data() + expectedName.size(), static_cast<qsizetype>(plain.size() - expectedName.size()));
    } catch (const CipherError&) {
        return std::nullopt;
    }
}

QString SecretStore::fileValue(const QString& name)
{
    const auto stored = m_defaults.string(name);
    if (!stored || stored->isEmpty()) {
        return {};
    }
    if (!isEnciphered(*stored)) {
        // Kept in the clear by an earlier build or by hand: take it out of the clear now.
        const QString secret = *stored;
        // The clear key is still returned when it cannot be enciphered; the diagnostic is keyed by
        // entry, so it appears once per entry.
        if (!setFileValue(name, secret)) {
            diagnosticOnce(("secret-clear-" + name).toStdString(),
                "The settings entry " + name.toStdString()
                    + " holds a key in the clear and cannot be "
                      "enciphered on this machine");
        }
        return secret;
    }
    if (auto secret = decipherFromFile(name, *stored)) {
        return *secret;
    }
    diagnosticOnce(("secret-unreadable-" + name).toStdString(),
        "The settings entry " + name.toStdString()
            + " was enciphered on another machine or is damaged; enter that key again");
    return {};
}

bool SecretStore::setFileValue(const QString& name, const QString& secret)
{
    // When enciphering fails nothing is written, so an existing entry stays as it was.
    const auto stored = encipherForFile(name, secret);
    if (!stored) {
        return false;
    }
    m_defaults.setString(name, *stored);
    return true;
}

QString SecretStore::value(const QString& name)
{
    if (m_backend == Backend::settingsFile) {
        return fileValue(name);
    }
    const auto reply = m_keyring->read(name);
    // An entry that reads as ok but empty is recorded as absent.
    if (reply.outcome == Keyring::Outcome::ok) {
        notePresence(name, !reply.text.isEmpty());
        return reply.text;
    }
    // Not in the keyring (yet): a key left in the settings file moves into the keyring.
    const QString secret = fileValue(name);
    // The key moves only when the keyring said notFound, not on other failures, and the file copy
    // is dropped only after the keyring took it.
    if (!secret.isEmpty() && reply.outcome == Keyring::Outcome::notFound
        && m_keyring->write(name, secret) == Keyring::Outcome::ok) {
        m_defaults.remove(name);
    }
    notePresence(name, !secret.isEmpty());
    return secret;
}

bool SecretStore::hasValue(const QString& name)
{
    if (m_backend == Backend::settingsFile) {
        return !fileValue(name).isEmpty();
    }
    {
        // Scoped so the lock is released before value, which locks the same non-recursive mutex
        // inside notePresence.
        std::lock_guard lock(m_presenceMutex);
        if (const auto known = m_presence.find(name); known != m_presence.end()) {
            return known->second;
        }
    }
    return !value(name).isEmpty();
}

void SecretStore::notePresence(const QString& name, bool present)
{
    std::lock_guard lock(m_presenceMutex);
    m_presence[name] = present;
}

bool SecretStore::setValue(const QString& name, const QString& secret)
{
    if (secret.isEmpty()) {
        remove(name);
        return true;
    }
    bool kept = false;
    // The backend test comes first, so the settings-file backend never touches its null m_keyring.
    if (m_backend == Backend::keyring && m_keyring->write(name, secret) == Keyring::Outcome::ok) {
        // A file copy left behind would be read again whenever a later keyring read fails.
        if (m_defaults.contains(name)) {
            m_defaults.remove(name);
        }
        kept = true;
    } else {
        if (m_backend == Backend::keyring) {
            diagnosticOnce("secret-keyring-write",
                "The desktop keyring did not take a key; keeping it enciphered in the settings file");
        }
        kept = setFileValue(name, secret);
        if (!kept) {
            diagnostic("The key for " + name.toStdString() + " could not be kept: this machine has no machine id");
        }
    }
    if (kept) {
        notePresence(name, true);
        emit changed(name);
    }
    return kept;
}

void SecretStore::remove(const QString& name)
{
    if (m_backend == Backend::keyring) {
        // The keyring's outcome is ignored: the file copy is removed, the entry is recorded absent
        // and changed is emitted either way.
        m_keyring->remove(name);
    }
    if (m_defaults.contains(name)) {
        m_defaults.remove(name);
    }
    notePresence(name, false);
    emit changed(name);
}

} // namespace vb
