/*
 * Tests the encrypted configuration file in a temporary home. The cases cover save and load round
 * trips, and how load corrects the saved download and server states against the disk and the
 * running process. They also cover keeping unreadable files aside, concurrent saves, the user's
 * own local model, running without a data directory, and start-up reconciliation of provider keys
 * between the secret store and the file. The fixture reads the file back by decrypting with the
 * machine key and decoding the record. Each test therefore checks the bytes on disk, not only the
 * shared state.
 */
#include "app/ConfigFile.h"
#include "app/Catalogues.h"
#include "app/DataDirectory.h"
#include "app/Globals.h"
#include "app/ProviderTable.h"
#include "app/SharedState.h"
#include "platform/cipher/AESEncyptUtil.h"
#include "platform/cipher/MachineId.h"
#include "platform/defaults/SecretStore.h"
#include "schema/Records.h"

#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace vb;

namespace {

class ConfigFileTest : public vbtest::TempHomeTest {
protected:
    void SetUp() override
    {
        // The data directory must exist before configFilePath is asked for, or there is no path to
        // take.
        initPersistRootDir();
        ASSERT_TRUE(persistRootURL().has_value());
        path = *configFilePath();
    }

    KivoBotConfigure readBack() const
    {
        const auto bytes = vbtest::readFile(path);
        EXPECT_TRUE(bytes.has_value());
        // value_or("") lets a missing file fall through to decrypt and decode. Their failure then
        // shows as a failed expectation and a default record rather than a crash.
        const auto plain = AESEncyptUtil::decryptData_AES_ECB(bytes.value_or(""), *machineKeyText());
        auto record = schema::decode<KivoBotConfigure>(plain);
        EXPECT_TRUE(record.has_value());
        return record.value_or(KivoBotConfigure());
    }

    bool writeRecord(const KivoBotConfigure& record, const QString& key) const
    {
        // Encrypts with whatever key is given, so a test can plant a file made with a different
        // key than this machine's.
        return vbtest::writeFile(path, AESEncyptUtil::encryptData_AES_ECB(*schema::encode(record), key));
    }

    // Files in the data directory other than the configuration itself.
    QStringList asideFiles() const
    {
        // The pattern needs a suffix after "vellumbright.config.", so the configuration file
        // itself is never listed; only aside copies and leftovers are.
        return QDir(home.dataDir()).entryList({ "vellumbright.config.*" }, QDir::Files | QDir::Hidden);
    }

    QString path;
};

// Appends one local-model row with the given download and server flags.
void addModel(
    KivoBotConfigure& record, const char* name, const char* repo, const char* file, bool complete, bool running)
{
    auto* m = record.add_local_models();
    m->set_model_name(name);
    m->set_model_repo(repo);
    m->set_gguf_model_file(file);
    m->set_is_model_file_complete(complete);
    m->set_is_model_server_running(running);
}

} // namespace

TEST_F(ConfigFileTest, SavedStateComesBackThroughTheFile)
{
    registerRemoteProviders();
    // With no file, load still reports success and the default provider stays selected.
    EXPECT_TRUE(loadConfig()); // no file: defaults stay
    EXPECT_EQ(globalUsingLLMModel().llmName(), "OpenAI");
    registerLocalAndCustomProviders();

    globalUsingLLMModel().setLlmName("Claude-3");
    globalUsingLLMModel().setUsingModel("claude-3.5-haiku:claude-3-5-haiku-20241022");
    globalAPIKeys().setOpenaiApiKey("sk-openai-secret");
    globalAPIKeys().setClaudeApiKey("sk-claude-secret");
    globalAPIKeys().setDeepseekApiKey("sk-deepseek-secret"); // has no place in the file
    localLLM().modify("marco-o1", [](LocalLLMDetail& d) { d.isModelFileOk = true; });
    dumpConfig();

    ASSERT_TRUE(QFileInfo::exists(path));
    // Neither the group nor others may read the file.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    const auto raw = *vbtest::readFile(path);
    // The bytes on disk are whole 16-byte blocks, and no key text appears in them.
    EXPECT_EQ(raw.size() % 16, 0u);
    EXPECT_EQ(raw.find("secret"), std::string::npos);
    const auto record = readBack();
    EXPECT_EQ(record.version(), "1.8.7");
    EXPECT_EQ(record.llm_name(), "Claude-3");
    EXPECT_EQ(record.openai_api_key(), "sk-openai-secret");
    // All seven built-in local models are written, whether or not they were touched.
    EXPECT_EQ(record.local_models_size(), 7);
    EXPECT_EQ(record.SerializeAsString().find("deepseek-secret"), std::string::npos);

    // Change everything, then load: the file's values come back.
    globalUsingLLMModel().setLlmName("OpenAI");
    globalUsingLLMModel().setUsingModel("gpt-4o");
    globalAPIKeys().setOpenaiApiKey("");
    EXPECT_TRUE(loadConfig());
    EXPECT_EQ(globalUsingLLMModel().llmName(), "Claude-3");
    EXPECT_EQ(globalUsingLLMModel().usingModel(), "claude-3.5-haiku:claude-3-5-haiku-20241022");
    EXPECT_EQ(globalAPIKeys().openaiApiKey(), "sk-openai-secret");
    EXPECT_EQ(globalAPIKeys().claudeApiKey(), "sk-claude-secret");
    // Its file is not on the disk, so the model does not count as downloaded whatever was saved.
    EXPECT_FALSE(localLLM().find("marco-o1")->isModelFileOk);
}

TEST_F(ConfigFileTest, LoadTakesDownloadAndServingStatesFromTheDiskAndTheProcess)
{
    KivoBotConfigure record;
    record.set_version("1.7.0");
    record.set_llm_name("Local LLM");
    record.set_using_model("gemma-3-12b");
    record.set_is_local_model_dir_create(true);
    record.set_is_local_model_server_exist(true);
    record.set_is_download_program_exist(true);
    addModel(record, "gemma-3-12b", "vellumbright/gemma-3-12b-it-gguf", "gemma-3-12b-it-q4_0.gguf", true, true);
    addModel(record, "marco-o1", "vellumbright/Marco-o1-GGUF", "Marco-o1-Q4_K_M.gguf", true, false);
    addModel(record, "my-own", "someone/own-GGUF", "own.gguf", true, false); // not built in: skipped
    ASSERT_TRUE(writeRecord(record, *machineKeyText()));
    // gemma's file and marker are on the disk, marco's file is gone; "bin" is empty.
    const QString gemma = home.dataDir() + "/local-models/vellumbright/gemma-3-12b-it-gguf/gemma-3-12b-it-q4_0.gguf";
    ASSERT_TRUE(vbtest::writeFile(gemma, "gguf"));
    ASSERT_TRUE(vbtest::writeFile(gemma + ".download.success", ""));
    QDir().mkpath(home.dataDir() + "/local-models/bin");

    testing::internal::CaptureStdout();
    EXPECT_TRUE(loadConfig());
    // An older saved version prints "Version conflict!", but load still succeeds and goes on to
    // use the record.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Version conflict!"), std::string::npos);

    const auto gemmaDetail = localLLM().find("gemma-3-12b");
    ASSERT_TRUE(gemmaDetail.has_value());
    // The file on disk plus its ".download.success" marker make the model count as downloaded.
    EXPECT_TRUE(gemmaDetail->isModelFileOk);
    EXPECT_EQ(gemmaDetail->LocalLLaMaStatus->downloadStatus(), LocalModelDownloadStatus::downloadSucess);
    EXPECT_FALSE(gemmaDetail->isModelServerRunning); // no server runs in a new process
    EXPECT_NE(gemmaDetail->LocalLLaMaStatus->ServingStatus(), LocalModelServerStatus::serveringNormal);
    EXPECT_TRUE(serverStartNeedRunLocalServer.load()); // so it is started again

    const auto marco = localLLM().find("marco-o1");
    ASSERT_TRUE(marco.has_value());
    // The saved "complete" flag is ignored when the model file is missing, so the status falls
    // back to not downloaded.
    EXPECT_FALSE(marco->isModelFileOk);
    EXPECT_EQ(marco->LocalLLaMaStatus->downloadStatus(), LocalModelDownloadStatus::notDownloadYet);
    EXPECT_FALSE(localLLM().contains("my-own"));

    // Only the directory flag agrees with the disk. The server and download-program flags were
    // saved true but load as false because "bin" holds nothing.
    EXPECT_TRUE(isLocalModelDirCreate.load());
    EXPECT_FALSE(isLocalModelServerExist.load());
    EXPECT_FALSE(isDownloadProgramExist.load());

    // The next save writes this version and what the disk says.
    dumpConfig();
    const auto saved = readBack();
    EXPECT_EQ(saved.version(), "1.8.7");
    EXPECT_FALSE(saved.is_download_program_exist());
}

TEST_F(ConfigFileTest, AnUnreadableFileIsKeptAsideNotOverwritten)
{
    KivoBotConfigure record;
    record.set_llm_name("DeepSeek");
    // A record encrypted with a different key than this machine's must be refused just like noise.
    const std::string otherMachine
        = AESEncyptUtil::encryptData_AES_ECB(*schema::encode(record), "00000000-1111-2222-3333-");
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        { "17 bytes", std::string(17, 'x') },
        { "another machine's file", otherMachine },
        { "whole blocks of noise", std::string(64, '\x7f') },
    };
    for (const auto& c : cases) {
        // Aside copies from the previous case are removed, so each case expects exactly one.
        for (const auto& f : asideFiles()) {
            QFile::remove(home.dataDir() + "/" + f);
        }
        ASSERT_TRUE(vbtest::writeFile(path, c.bytes));
        testing::internal::CaptureStdout();
        EXPECT_TRUE(loadConfig()) << c.what;
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("Decode VellumConfigure error!"), std::string::npos) << c.what;
        // Nothing from the unreadable file is applied, so the default provider stays selected.
        EXPECT_EQ(globalUsingLLMModel().llmName(), "OpenAI") << c.what;

        const auto aside = asideFiles();
        ASSERT_EQ(aside.size(), 1) << c.what;
        EXPECT_TRUE(aside.first().startsWith("vellumbright.config.unreadable-")) << c.what;
        // The aside copy holds the original bytes unchanged, under a name starting
        // "vellumbright.config.unreadable-".
        EXPECT_EQ(vbtest::readFile(home.dataDir() + "/" + aside.first()), c.bytes) << c.what;

        // A save after the failed load writes a fresh, readable file with the defaults and leaves
        // the aside copy as it was.
        dumpConfig();
        EXPECT_EQ(readBack().llm_name(), "OpenAI") << c.what;
        EXPECT_EQ(vbtest::readFile(home.dataDir() + "/" + aside.first()), c.bytes) << c.what;
    }
}

TEST_F(ConfigFileTest, ASaveWithoutALoadStillKeepsADamagedFileAside)
{
    // 48 bytes form whole blocks but no readable record. A save alone moves them aside, then
    // writes a file that decodes with the current version.
    ASSERT_TRUE(vbtest::writeFile(path, std::string(48, 'd')));
    testing::internal::CaptureStdout();
    dumpConfig();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(asideFiles().size(), 1);
    EXPECT_EQ(readBack().version(), "1.8.7");
}

TEST_F(ConfigFileTest, ConcurrentSavesLeaveOneWholeRecord)
{
    registerLocalAndCustomProviders();
    std::vector<std::thread> savers;
    for (const char* provider : { "DeepSeek", "OpenRouter" }) {
        // Two threads each set their provider and save 25 times. The file must still decode as one
        // whole record, naming one of the two providers and matching the final shared state, with
        // all seven local models.
        savers.emplace_back([provider] {
            for (int i = 0; i < 25; ++i) {
                globalUsingLLMModel().setLlmName(provider);
                dumpConfig();
            }
        });
    }
    for (auto& s : savers) {
        s.join();
    }
    const auto record = readBack();
    EXPECT_TRUE(record.llm_name() == "DeepSeek" || record.llm_name() == "OpenRouter") << record.llm_name();
    EXPECT_EQ(record.llm_name(), globalUsingLLMModel().llmName().toStdString());
    EXPECT_EQ(record.local_models_size(), 7);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(home.dataDir()).entryList(QDir::Files | QDir::Hidden), QStringList({ "vellumbright.config" }));
}

TEST_F(ConfigFileTest, TheUsersOwnModelIsSavedAsTheRunningLocalModel)
{
    registerLocalAndCustomProviders();
    // While no built-in server runs, the own-model entry is saved as the model in use. Once a
    // built-in model's server is marked running, that model is saved instead.
    globalUsingLLMModel().setLlmName("Local LLM");
    globalUsingLLMModel().setUsingModel("customerized-model");
    dumpConfig();
    EXPECT_EQ(readBack().using_model(), "customerized-model");
    localLLM().modify("mistral-nemo", [](LocalLLMDetail& d) { d.isModelServerRunning = true; });
    dumpConfig();
    EXPECT_EQ(readBack().using_model(), "mistral-nemo");
}

TEST_F(ConfigFileTest, TheOwnModelInUseComesBackWhenItsFileIsComplete)
{
    // As a run serving its own model saved it: the running own model as the model in use.
    const std::string name = "someone/own-GGUF/own.gguf";
    KivoBotConfigure record;
    record.set_llm_name("Local LLM");
    record.set_using_model(name);
    addModel(record, name.c_str(), "someone/own-GGUF", "own.gguf", true, true);
    ASSERT_TRUE(writeRecord(record, *machineKeyText()));
    // The model file lives under "local-models" at a path equal to the model name, which is
    // repository/file.
    const QString file = home.dataDir() + "/local-models/" + QString::fromStdString(name);
    ASSERT_TRUE(vbtest::writeFile(file, "gguf"));
    ASSERT_TRUE(vbtest::writeFile(file + ".download.success", ""));

    // Load runs between the two registrations. Afterwards the own model is ready, is the model in
    // use and sits once in the local menu, second to last.
    registerRemoteProviders();
    ASSERT_TRUE(loadConfig());
    registerLocalAndCustomProviders();
    const auto entry = localLLM().find(QString::fromStdString(name));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->LocalLLaMaStatus->downloadStatus(), LocalModelDownloadStatus::downloadSucess);
    EXPECT_TRUE(serverStartNeedRunLocalServer.load());
    EXPECT_EQ(globalUsingLLMModel().usingModel().toStdString(), name);
    EXPECT_TRUE(localModelInUseReady());
    // Its menu offers it, before the own-model entry.
    const QStringList models = globalSupportedLLMs().at(localLLMCatalogueIndex)->serialModels;
    ASSERT_GE(models.size(), 2);
    EXPECT_EQ(models.at(models.size() - 2).toStdString(), name);
    EXPECT_EQ(models.last(), "customerized-model");
    EXPECT_EQ(models.count(QString::fromStdString(name)), 1);
}

TEST_F(ConfigFileTest, OwnModelsNotInUseOrIncompleteStayOut)
{
    const struct {
        const char* what;
        const char* usingModel;
        const char* name;
        const char* repo;
        bool marker;
    } cases[] = {
        { "marker missing", "a/b-GGUF/x.gguf", "a/b-GGUF/x.gguf", "a/b-GGUF", false },
        { "not in use", "gemma-3-12b", "c/d-GGUF/x.gguf", "c/d-GGUF", true },
        { "name not its repository and file", "mine", "mine", "e/f-GGUF", true },
        { "repository outside the models", "../g/x.gguf", "../g/x.gguf", "../g", true },
    };
    // An own model is restored only if its marker exists, it is the model in use, its name equals
    // repository/file, and its repository stays inside the models directory. Each case breaks
    // exactly one of these rules.
    for (const auto& c : cases) {
        KivoBotConfigure record;
        record.set_llm_name("Local LLM");
        record.set_using_model(c.usingModel);
        addModel(record, c.name, c.repo, "x.gguf", true, false);
        ASSERT_TRUE(writeRecord(record, *machineKeyText())) << c.what;
        const QString file = home.dataDir() + "/local-models/" + c.repo + "/x.gguf";
        ASSERT_TRUE(vbtest::writeFile(file, "gguf")) << c.what;
        if (c.marker) {
            ASSERT_TRUE(vbtest::writeFile(file + ".download.success", "")) << c.what;
        }
        ASSERT_TRUE(loadConfig()) << c.what;
        EXPECT_FALSE(localLLM().contains(c.name)) << c.what;
    }
}

TEST(ConfigFileWithoutDataDirectory, NothingIsReadOrWritten)
{
    vbtest::TempHome home;
    // Without an initialised data directory, load fails, save prints one line and returns, and the
    // directory is never created.
    EXPECT_FALSE(loadConfig());
    testing::internal::CaptureStdout();
    dumpConfig();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "persistRootURL is nil!\n");
    EXPECT_FALSE(QFileInfo::exists(home.dataDir()));
}

TEST_F(ConfigFileTest, StartUpReconcilesTheKeysProviderByProviderInItsOwnOrder)
{
    // Keys typed in an earlier version, none in the file: each is copied into the shared state and saved at once.
    SecretStore& secrets = SecretStore::standard();
    QObject observer;
    std::vector<std::string> seen; // each key change, with the keys the file held at that moment
    // Each hosted provider's setting in the secret store gets "sk-" plus the setting name. On each
    // change of the shared key, the observer records which keys the file held at that moment.
    for (const ProviderIdentity& row : providerTable()) {
        if (row.kind != ProviderKind::hosted) {
            continue;
        }
        secrets.setValue(QString::fromLatin1(row.keySetting), QStringLiteral("sk-") + QLatin1String(row.keySetting));
        QObject::connect(&globalAPIKeys(), row.sharedKeyChanged, &observer, [&, name = std::string(row.name)] {
            std::string file = "none";
            if (QFileInfo::exists(path)) {
                const KivoBotConfigure record = readBack();
                file = std::string(record.openai_api_key().empty() ? "" : "openai ")
                    + (record.claude_api_key().empty() ? "" : "claude ")
                    + (record.gemini_api_key().empty() ? "" : "gemini");
            }
            seen.push_back(name + " | file: " + file);
        });
    }

    // Each change is seen after the previous provider's save, so the file gains one key per step
    // in table order. The last two providers have no field in the file, so their steps add
    // nothing.
    reconcileProviderKeys();
    const std::vector<std::string> expected{
        "OpenAI | file: none",
        "Claude-3 | file: openai ",
        "Gemini | file: openai claude ",
        "DeepSeek | file: openai claude gemini",
        "OpenRouter | file: openai claude gemini",
    };
    EXPECT_EQ(seen, expected);
    // The shared key equals "sk-" followed by that provider's setting name, as put in the secret
    // store above.
    EXPECT_EQ(globalAPIKeys().openrouterApiKey(), "sk-openrouter_api_key");
}

TEST_F(ConfigFileTest, AKeyInOnePlaceIsCopiedToTheOtherAndTwoKeysStayAsTheyAre)
{
    struct Case {
        const char* name;
        QString typed; // in the secret store
        QString loaded; // in the shared state, as the file gave it
        QString typedAfter;
        QString loadedAfter;
        bool saved;
    };
    const Case cases[] = {
        { "typed only", "sk-typed", "", "sk-typed", "sk-typed", true },
        { "from the file only", "", "sk-file", "sk-file", "sk-file", false },
        { "two different keys", "sk-typed", "sk-file", "sk-typed", "sk-file", false },
        { "none", "", "", "", "", false },
    };
    // Each case starts without a file. A key found only in the secret store is copied to the
    // shared state and saved. A key found only in the shared state is copied to the secret store
    // without a save. Two different keys are both kept, and with no key nothing changes and no
    // file is written.
    for (const Case& c : cases) {
        QFile::remove(path);
        SecretStore::standard().setValue("openai_api_key", c.typed);
        globalAPIKeys().setOpenaiApiKey(c.loaded);
        reconcileProviderKeys();
        EXPECT_EQ(SecretStore::standard().value("openai_api_key"), c.typedAfter) << c.name;
        EXPECT_EQ(globalAPIKeys().openaiApiKey(), c.loadedAfter) << c.name;
        EXPECT_EQ(QFileInfo::exists(path), c.saved) << c.name;
    }
}
