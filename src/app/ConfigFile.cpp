#include "app/ConfigFile.h"

#include "app/Catalogues.h"
#include "app/DataDirectory.h"
#include "app/Globals.h"
#include "app/LocalModelFiles.h"
#include "app/ModelPrograms.h"
#include "app/ProviderTable.h"
#include "app/SharedState.h"
#include "platform/cipher/AESEncyptUtil.h"
#include "platform/cipher/MachineId.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Diagnostic.h"
#include "platform/defaults/SecretStore.h"
#include "schema/Records.h"

#include <QFileInfo>

#include <atomic>
#include <mutex>

namespace vb {

static_assert(EncryptKeyLen == kMachineKeyLength, "the key text is cut where the cipher expects it");

namespace {

std::mutex& saveMutex()
{
    static auto* const m = new std::mutex;
    return *m;
}

// Set once the file on disk is known to be ours to replace: it was absent, read cleanly, or moved aside.
std::atomic<bool> g_fileChecked{ false };

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string s(const QString& q)
{
    return q.toStdString();
}

enum class ReadOutcome { ok, missing, unreadable, noKey };

ReadOutcome readConfig(const QString& path, KivoBotConfigure& record)
{
    if (!QFileInfo::exists(path)) {
        return ReadOutcome::missing;
    }
    const auto bytes = readWholeFile(path);
    if (!bytes) {
        return ReadOutcome::unreadable;
    }
    const auto key = machineKeyText();
    if (!key) {
        return ReadOutcome::noKey;
    }
    try {
        const std::string plain = AESEncyptUtil::decryptData_AES_ECB(*bytes, *key);
        if (auto decoded = schema::decode<KivoBotConfigure>(plain)) {
            record = std::move(*decoded);
            return ReadOutcome::ok;
        }
    } catch (const CipherError&) {
    }
    return ReadOutcome::unreadable;
}

void keepAside(const QString& path)
{
    if (const auto aside = moveAside(path)) {
        diagnostic("Decode VellumConfigure error! The file was kept as " + s(*aside)
            + "; the defaults are used and the next save writes a new file");
    } else {
        diagnostic("Decode VellumConfigure error! It could not be moved aside either, so it will not be replaced");
    }
}

// True when the file at `path` may be replaced: it is absent, or it reads as a configuration, or it was moved aside.
bool makeReplaceable(const QString& path)
{
    if (g_fileChecked.load()) {
        return true;
    }
    KivoBotConfigure ignored;
    switch (readConfig(path, ignored)) {
    case ReadOutcome::ok:
    case ReadOutcome::missing:
        break;
    case ReadOutcome::noKey:
        return false;
    case ReadOutcome::unreadable:
        keepAside(path);
        if (QFileInfo::exists(path)) {
            return false;
        }
        break;
    }
    g_fileChecked.store(true);
    return true;
}

// The user's own model in use, saved under its repository id and file name: restored when its file is complete, so
// that questions reach it without registering it again. Other own models are registered again when wanted.
bool isOwnModelInUse(
    const QString& repo, const QString& file, const QString& name, const SelectLLMModel::Selection& inUse)
{
    return inUse.llmName == QLatin1String(provider::localLLM) && inUse.usingModel == name
        && name == ownModelName(repo, file);
}

void restoreLocalModel(const LocalModelInfo& saved, const SelectLLMModel::Selection& inUse)
{
    const QString repo = q(saved.model_repo());
    const QString file = q(saved.gguf_model_file());
    const QString name = q(saved.model_name());
    // The names decide first, so the disk is looked at only for the models that may be restored.
    const bool builtIn = isBuiltInLocalModel(name);
    if (!builtIn && !isOwnModelInUse(repo, file, name, inUse)) {
        return;
    }
    LocalLLMDetail detail = localModelAsOnDisk(repo, file, name);
    if (!builtIn && !detail.isModelFileOk) {
        return;
    }
    // No model server outlives the process that started it: one saved as running is started again.
    detail.LocalLLaMaStatus->setServingStatus(LocalModelServerStatus::programReady);
    detail.isModelServerRunning = false;
    localLLM().assign(detail);
    if (saved.is_model_server_running()) {
        serverStartNeedRunLocalServer.store(true);
    }
}

} // namespace

std::optional<QString> configFilePath()
{
    const auto root = persistRootURL();
    if (!root) {
        return std::nullopt;
    }
    return *root + QLatin1Char('/') + QString::fromLatin1(configFile);
}

bool loadConfig()
{
    const auto path = configFilePath();
    if (!path) {
        return false;
    }
    // The program flags say what is on the disk now, whatever was saved.
    refreshModelProgramFlags();

    KivoBotConfigure record;
    {
        std::lock_guard lock(saveMutex());
        // A save cut short by a crash leaves its temporary file; the file itself is the old one or the new one.
        removeInterruptedWrites(*path);
        switch (readConfig(*path, record)) {
        case ReadOutcome::missing:
            g_fileChecked.store(true);
            return true;
        case ReadOutcome::noKey:
            diagnostic("Decode VellumConfigure error! This machine has no machine id");
            return true;
        case ReadOutcome::unreadable:
            keepAside(*path);
            g_fileChecked.store(!QFileInfo::exists(*path));
            return true;
        case ReadOutcome::ok:
            g_fileChecked.store(true);
            break;
        }
    }
    // Applied with no lock held: the setters notify, and a receiver may save.
    if (record.version() != version) {
        diagnostic("Version conflict!");
    }
    globalUsingLLMModel().setSelection(q(record.llm_name()), q(record.using_model()));
    auto& keys = globalAPIKeys();
    keys.setOpenaiApiKey(q(record.openai_api_key()));
    keys.setGeminiApiKey(q(record.gemini_api_key()));
    keys.setClaudeApiKey(q(record.claude_api_key()));
    const SelectLLMModel::Selection inUse{ q(record.llm_name()), q(record.using_model()) };
    for (const auto& saved : record.local_models()) {
        restoreLocalModel(saved, inUse);
    }
    return true;
}

void dumpConfig()
{
    const auto path = configFilePath();
    if (!path) {
        diagnostic("persistRootURL is nil!");
        return;
    }
    std::lock_guard lock(saveMutex());
    KivoBotConfigure record;
    record.set_version(version);
    const auto selection = globalUsingLLMModel().selection();
    record.set_llm_name(s(selection.llmName));
    record.set_using_model(s(selection.usingModel));
    const bool ownModelSelected = selection.llmName == QLatin1String(provider::localLLM)
        && selection.usingModel == QLatin1String(customerizedModelEntry);
    for (const auto& model : localLLM().snapshot()) {
        auto* info = record.add_local_models();
        info->set_model_repo(s(model.ModelRepo));
        info->set_gguf_model_file(s(model.GGUFModelFile));
        info->set_model_name(s(model.modelName));
        info->set_is_model_file_complete(model.isModelFileOk);
        info->set_is_model_server_running(model.isModelServerRunning);
        if (ownModelSelected && model.isModelServerRunning) {
            record.set_using_model(s(model.modelName));
        }
    }
    record.set_is_local_model_dir_create(isLocalModelDirCreate.load());
    record.set_is_local_model_server_exist(isLocalModelServerExist.load());
    record.set_is_download_program_exist(isDownloadProgramExist.load());
    const auto& keys = globalAPIKeys();
    record.set_openai_api_key(s(keys.openaiApiKey()));
    record.set_gemini_api_key(s(keys.geminiApiKey()));
    record.set_claude_api_key(s(keys.claudeApiKey()));

    const auto encoded = schema::encode(record);
    if (!encoded) {
        diagnostic("The configuration could not be encoded; it was not saved");
        return;
    }
    const auto key = machineKeyText();
    if (!key) {
        diagnosticOnce("config-no-key", "This machine has no machine id; the configuration is not saved");
        return;
    }
    std::string body;
    try {
        body = AESEncyptUtil::encryptData_AES_ECB(*encoded, *key);
    } catch (const CipherError& e) {
        diagnostic(std::string("The configuration could not be enciphered: ") + e.what());
        return;
    }
    if (!makeReplaceable(*path)) {
        return;
    }
    if (const auto written = writeFileAtomically(*path, body, true); !written.ok()) {
        diagnostic("The configuration could not be saved: " + written.error());
    }
}

void reconcileProviderKeys()
{
    // Not the catalogue's order: the configuration saves and the key-change signals of a start follow this one.
    constexpr KeyHolder kOrder[]
        = { KeyHolder::openAI, KeyHolder::claude, KeyHolder::gemini, KeyHolder::deepSeek, KeyHolder::openRouter };
    SecretStore& secrets = SecretStore::standard();
    APIKeys& shared = globalAPIKeys();
    for (const KeyHolder holder : kOrder) {
        const ProviderIdentity& provider = providerHolding(holder);
        const QString name = QString::fromLatin1(provider.keySetting);
        QString stored = secrets.value(name);
        const QString held = (shared.*provider.sharedKey)();
        if (stored.isEmpty() && !held.isEmpty()) {
            secrets.setValue(name, held);
            stored = held;
        }
        if (!stored.isEmpty() && held.isEmpty()) {
            (shared.*provider.setSharedKey)(stored);
            dumpConfig();
        }
    }
}

} // namespace vb
