// The settings panel's actions and decisions: radio presses, menu picks, the entry a menu shows, the "Local LLM"
// state and the own-model section, as tables.
#include "localmodels/ModelSettings.h"

#include "app/Catalogues.h"
#include "app/ConfigFile.h"
#include "app/DataDirectory.h"
#include "app/Globals.h"
#include "app/SharedState.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using namespace vb;

namespace {

// Fixture for the panel actions that change the global selection. It provides a temporary home
// with the persistence root set up and the remote, local and custom providers registered, so
// catalogue lookups and configuration saves have something to work on.
class ModelSettingsTest : public vbtest::TempHomeTest {
protected:
    void SetUp() override
    {
        // The assertion stops the test early if no persistence root URL could be set up.
        initPersistRootDir();
        ASSERT_TRUE(persistRootURL());
        registerRemoteProviders();
        registerLocalAndCustomProviders();
    }

    // The pair the configuration file holds, read back through a load.
    static SelectLLMModel::Selection savedSelection()
    {
        // The selection is first overwritten with a placeholder, so the value returned can only
        // come from the configuration file that loadConfig reads.
        globalUsingLLMModel().setSelection(QStringLiteral("?"), QStringLiteral("?"));
        EXPECT_TRUE(loadConfig());
        return globalUsingLLMModel().selection();
    }
};

// A provider and the menu entry remembered for it, stored in llm2model before a press.
struct Remembered {
    const char* llm;
    const char* entry;
};

} // namespace

TEST_F(ModelSettingsTest, RadioPressesSelectTheRememberedModelSaveAndMarkTheLocalStartPending)
{
    struct Case {
        const char* name;
        const char* inUse;
        const char* usingModel;
        std::vector<Remembered> remembered;
        bool pendingBefore;
        const char* pressed;
        const char* expectedModel;
        bool expectedPending;
    };
    // In each row, the pressed provider becomes the one in use with its remembered entry, or with
    // an empty model when nothing is remembered. The local provider falls back to its default
    // model and raises the pending-start flag. Other providers leave that flag as it was.
    const Case cases[] = {
        { "Remote LLM has no remembered model", "OpenAI", "gpt-4o", {}, false, "Remote LLM", "", false },
        { "the provider in use again, after another model was used", "OpenAI", "gpt-4o",
            { { "OpenAI", "gpt-4o-mini" } }, false, "OpenAI", "gpt-4o-mini", false },
        { "a menu's pick is remembered", "OpenAI", "gpt-4o", { { "Gemini", "gemini-2.0-flash" } }, false, "Gemini",
            "gemini-2.0-flash", false },
        { "Local LLM with the defaults", "OpenAI", "gpt-4o", {}, false, "Local LLM", "gemma-3-12b", true },
        { "Local LLM while in use sets the pending start again", "Local LLM", "gemma-3-12b", {}, false, "Local LLM",
            "gemma-3-12b", true },
        { "another provider leaves a pending start pending", "Local LLM", "gemma-3-12b", {}, true, "DeepSeek",
            "deepseek-v3:deepseek-chat", true },
        { "a provider the catalogue does not know", "OpenAI", "gpt-4o", {}, false, "Nope", "", false },
    };
    // All cases share the global selection, the remembered entries and the flag. Remembered
    // entries are never cleared, so they build up across cases and the order of the table matters.
    for (const Case& c : cases) {
        globalUsingLLMModel().setSelection(QString::fromLatin1(c.inUse), QString::fromLatin1(c.usingModel));
        for (const Remembered& r : c.remembered) {
            llm2model().set(QString::fromLatin1(r.llm), QString::fromLatin1(r.entry));
        }
        // The flag is set for each case to test both things: that a local press raises it, and
        // that other presses keep an earlier value.
        serverStartNeedRunLocalServer.store(c.pendingBefore);

        radioButtonCallBack(QString::fromLatin1(c.pressed));

        const auto now = globalUsingLLMModel().selection();
        EXPECT_EQ(now.llmName, QString::fromLatin1(c.pressed)) << c.name;
        EXPECT_EQ(now.usingModel, QString::fromLatin1(c.expectedModel)) << c.name;
        EXPECT_EQ(serverStartNeedRunLocalServer.load(), c.expectedPending) << c.name;
        // The same pair must also have been written to the configuration file.
        const auto saved = savedSelection();
        EXPECT_EQ(saved.llmName, QString::fromLatin1(c.pressed)) << c.name;
        EXPECT_EQ(saved.usingModel, QString::fromLatin1(c.expectedModel)) << c.name;
    }
}

TEST_F(ModelSettingsTest, MenuPicksAreRememberedAndChangeTheModelOnlyForTheProviderInUse)
{
    // A registered own model, so picking its full name counts as a known local model.
    LocalLLMDetail own;
    own.ModelRepo = QStringLiteral("owner/repo");
    own.GGUFModelFile = QStringLiteral("f.gguf");
    own.modelName = QStringLiteral("owner/repo/f.gguf");
    own.LocalLLaMaStatus = LocalModelStatus::create();
    localLLM().assign(own);

    struct Case {
        const char* name;
        const char* inUse;
        const char* usingModel;
        const char* menu;
        const char* picked;
        const char* expectedModel;
        bool expectedPending;
        bool clearsRepository;
    };
    // A pick is always remembered for its menu's provider. The model in use changes only when that
    // menu belongs to the provider in use. A start is marked pending when a known local model is
    // picked, built-in or registered. The own-model entry clears the typed repository instead.
    const Case cases[] = {
        { "a label and an id", "DeepSeek", "deepseek-r1:deepseek-reasoner", "DeepSeek", "deepseek-v3:deepseek-chat",
            "deepseek-v3:deepseek-chat", false, false },
        { "an id holding a second colon", "OpenRouter", "x", "OpenRouter",
            "DeepSeek R1(free):deepseek/deepseek-r1:free", "DeepSeek R1(free):deepseek/deepseek-r1:free", false,
            false },
        { "a built-in local model", "Local LLM", "gemma-3-12b", "Local LLM", "QwQ-32B", "QwQ-32B", true, false },
        { "the own-model entry clears the repository id", "Local LLM", "gemma-3-12b", "Local LLM", "customerized-model",
            "customerized-model", false, true },
        { "a registered own model starts its server", "Local LLM", "customerized-model", "Local LLM",
            "owner/repo/f.gguf", "owner/repo/f.gguf", true, false },
        { "a name no local model has", "Local LLM", "gemma-3-12b", "Local LLM", "owner/none/x.gguf",
            "owner/none/x.gguf", false, false },
        { "the empty item", "Local LLM", "gemma-3-12b", "Local LLM", "", "", false, false },
        { "another provider's menu leaves the model in use", "OpenAI", "gpt-4o", "Gemini", "gemini-2.0-flash", "gpt-4o",
            false, false },
        { "a local model picked while another provider is in use", "OpenAI", "gpt-4o", "Local LLM", "QwQ-32B", "gpt-4o",
            false, false },
    };
    for (const Case& c : cases) {
        globalUsingLLMModel().setSelection(QString::fromLatin1(c.inUse), QString::fromLatin1(c.usingModel));
        // A non-empty typed repository before each case lets the own-model case show that it gets
        // cleared.
        globalUsingLLMModel().setCustomerizedModel(QStringLiteral("owner/typed"));
        serverStartNeedRunLocalServer.store(false);

        // savePopupSelection receives the menu's provider and the whole entry, not the shown
        // label.
        savePopupSelection(QString::fromLatin1(c.menu), QString::fromLatin1(c.picked));

        EXPECT_EQ(llm2model().get(QString::fromLatin1(c.menu)), QString::fromLatin1(c.picked)) << c.name;
        const auto now = globalUsingLLMModel().selection();
        EXPECT_EQ(now.llmName, QString::fromLatin1(c.inUse)) << c.name;
        EXPECT_EQ(now.usingModel, QString::fromLatin1(c.expectedModel)) << c.name;
        EXPECT_EQ(serverStartNeedRunLocalServer.load(), c.expectedPending) << c.name;
        EXPECT_EQ(globalUsingLLMModel().customerizedModel().isEmpty(), c.clearsRepository) << c.name;
        // The model in use, changed or not, must match what the configuration file holds
        // afterwards.
        EXPECT_EQ(savedSelection().usingModel, QString::fromLatin1(c.expectedModel)) << c.name;
    }
}

TEST(ModelMenuTest, ItemsShowTheLabelBeforeTheFirstColonAndKeepTheWholeEntry)
{
    // The result begins with the empty item, then one item per entry in order, each holding a
    // label and the whole entry. The label is the text before the first colon, or the whole entry
    // when there is no colon. So ':odd' gives an empty label, and a later colon stays inside the
    // entry.
    const QList<MenuItem> items = menuItems(
        { "gpt-4o", "deepseek-v3:deepseek-chat", "DeepSeek R1(free):deepseek/deepseek-r1:free", ":odd", "" });
    const QList<MenuItem> expected{ { "", "" }, { "gpt-4o", "gpt-4o" }, { "deepseek-v3", "deepseek-v3:deepseek-chat" },
        { "DeepSeek R1(free)", "DeepSeek R1(free):deepseek/deepseek-r1:free" }, { "", ":odd" }, { "", "" } };
    EXPECT_EQ(items, expected);
    // An empty list still gives the leading empty item.
    EXPECT_EQ(menuItems({}), QList<MenuItem>{ MenuItem{} });
}

TEST(ModelMenuTest, EachMenuShowsItsRowsCurrentEntry)
{
    const QStringList openai{ "gpt-4o", "gpt-4o-mini" };
    const QStringList gemini{ "gemini-2.0-flash", "gemini-1.5-pro" };
    struct Case {
        const char* name;
        // MenuInput holds, in this order: the row's provider, the provider in use, the model in
        // use, the row's remembered entry and the entries the menu lists.
        MenuInput input;
        const char* entry; // what a pick is compared with
        const char* shown;
    };
    // menuEntry gives the model in use for the row of the provider in use, and the remembered
    // entry for any other row. shownMenuEntry gives that entry when the menu lists it, else the
    // empty item. Provider names are compared case-sensitively, so 'openai' counts as another row.
    const Case cases[] = {
        { "the provider in use shows the model in use", { "OpenAI", "OpenAI", "gpt-4o", "gpt-4o-mini", openai },
            "gpt-4o", "gpt-4o" },
        { "another provider shows its remembered entry", { "Gemini", "OpenAI", "gpt-4o", "gemini-1.5-pro", gemini },
            "gemini-1.5-pro", "gemini-1.5-pro" },
        { "no remembered entry: the empty item", { "Gemini", "OpenAI", "gpt-4o", "", gemini }, "", "" },
        { "an entry the menu does not list: the empty item", { "OpenAI", "OpenAI", "gpt-5-unknown", "gpt-4o", openai },
            "gpt-5-unknown", "" },
        { "a provider name compared exactly", { "openai", "OpenAI", "gpt-4o", "gpt-4o-mini", openai }, "gpt-4o-mini",
            "gpt-4o-mini" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(menuEntry(c.input), QString::fromLatin1(c.entry)) << c.name;
        EXPECT_EQ(shownMenuEntry(c.input), QString::fromLatin1(c.shown)) << c.name;
    }
}

TEST(LocalStateTest, TheLocalRowShowsTheMarkTheBarTheOwnModelSectionOrNothing)
{
    using K = LocalStateKind;
    struct Case {
        const char* name;
        LocalStateInput input;
        LocalStateView expected;
    };
    // The input holds the local model in use, the status text, a downloading flag and a percent,
    // which is -1 before any measurement. The view holds a kind, a text and a percent. For
    // built-in models a failure status outweighs the flag and shows the mark with its text, a
    // downloading status shows the bar, and a ready status shows nothing.
    const Case cases[] = {
        { "failed download: only the mark, even while the entry still downloads",
            { "gemma-3-12b", "Model download failed!", true, 40 }, { K::failureMark, "Model download failed!", 40 } },
        { "the mark follows the status, not the model", { "QwQ-32B", "Model download failed!", false, -1 },
            { K::failureMark, "Model download failed!", -1 } },
        { "a failed server start", { "marco-o1", "Service start failed!", false, -1 },
            { K::failureMark, "Service start failed!", -1 } },
        { "downloading before the first measurement: an empty bar", { "gemma-3-12b", "Model downloading", true, -1 },
            { K::downloadBar, "", -1 } },
        { "downloading", { "mistral-nemo", "Model downloading", true, 37.5 }, { K::downloadBar, "", 37.5 } },
        { "complete", { "gemma-3-12b", "Service ready", false, 100 }, {} },
        { "the own model", { "customerized-model", "Model download failed!", true, 10 }, { K::customSection, "", 10 } },
        { "a registered own model picked by name: only the menu", { "o/r/f.gguf", "Model download failed!", true, 5 },
            {} },
        { "another provider's model", { "gpt-4o", "Model download failed!", false, -1 }, {} },
        { "a name compared exactly", { "Gemma-3-12b", "Model downloading", true, 5 }, {} },
    };
    // The own-model entry hands the row to the own-model section, together with its percent. A
    // registered own model picked by its path, another provider's model, and a name that differs
    // only in case all show nothing.
    for (const Case& c : cases) {
        EXPECT_EQ(localModelStateView(c.input), c.expected) << c.name;
    }
}

TEST(CustomSectionTest, BelowTheRepositoryFieldTheChooserButtonTheMarkTheBarOrNothing)
{
    using K = CustomStateKind;
    using C = CustomerizedModelCheck;
    // Three files make the checked repository ambiguous, which is what the chooser button
    // resolves.
    const QStringList three{ "a.gguf", "b.gguf", "c.gguf" };
    const QString several = QStringLiteral("Multiple gguf models");
    struct Case {
        const char* name;
        CustomSectionInput input;
        CustomSectionView expected;
    };
    // The input holds the field text, status, check outcome, files found, the repository those
    // files belong to, a downloading flag, a percent and whether the button is shown. The view
    // holds a kind, the button's visibility, a text and a percent. A case that omits the percent
    // expects -1 in the view.
    const Case cases[] = {
        { "empty field: nothing, whatever the status", { "", "Model download failed!", C::gguf, three, "o/r", true, 5 },
            {} },
        { "several files: the button", { "o/r", several, C::mulGGUF, three, "o/r", false, -1, true },
            { K::chooseButton, true, "", -1 } },
        { "after the chooser: the button's place, hidden",
            { "o/r", several, C::mulGGUF, three, "o/r", false, -1, false }, { K::chooseButton, false, "", -1 } },
        { "the field holds another repository: no button", { "o/other", several, C::mulGGUF, three, "o/r", false, -1 },
            {} },
        { "one file listed: no button", { "o/r", several, C::mulGGUF, { "a.gguf" }, "o/r", false, -1 }, {} },
        { "a failed check", { "o/r", "Model repository not found, check failed!", C::modelNotExist, {}, "o/r" },
            { K::failureMark, false, "Model repository not found, check failed!", -1 } },
        { "a failed download", { "o/r", "Model download failed!", C::gguf, { "a.gguf" }, "o/r", false, 30 },
            { K::failureMark, false, "Model download failed!", 30 } },
        { "downloading", { "o/r", "Model downloading", C::gguf, { "a.gguf" }, "o/r", true, 42 },
            { K::downloadBar, false, "", 42 } },
        { "downloading before the first measurement",
            { "o/r", "Model downloading", C::gguf, { "a.gguf" }, "o/r", true }, { K::downloadBar, false, "", -1 } },
        { "at 100 %: no bar", { "o/r", "Model downloading", C::gguf, { "a.gguf" }, "o/r", true, 100 }, {} },
        { "downloaded, starting: no bar",
            { "o/r", "Model download successfully", C::gguf, { "a.gguf" }, "o/r", false, 90 }, {} },
        { "served: nothing", { "o/r", "Service ready", C::gguf, { "a.gguf" }, "o/r", true, 50 }, {} },
        { "the check has not found files yet", { "o/r", "Model downloading", C::gguf, {}, "o/r", true, 50 }, {} },
        { "an outcome other than gguf", { "o/r", "Model downloading", C::mulGGUF, three, "o/r", true, 50 }, {} },
    };
    // In the table, the button needs a several-files outcome for the repository now in the field,
    // with more than one file listed. Failures show the mark with their text. A bar needs a
    // single-file outcome, files found, a downloading status and a percent below 100.
    for (const Case& c : cases) {
        EXPECT_EQ(customSectionView(c.input), c.expected) << c.name;
    }
}

TEST(FieldHintTest, AddressesAndRepositoryIds)
{
    const QString address = QStringLiteral("Enter an http:// or https:// address");
    // No hint for empty or blank text, or for an http or https address. The scheme is matched
    // case-insensitively and surrounding spaces are ignored. Text without a scheme, other schemes,
    // or a scheme with nothing after it all get the hint.
    const std::pair<const char*, QString> addresses[] = { { "", {} }, { "   ", {} },
        { "https://api.example.com/v1/chat/completions", {} }, { "http://127.0.0.1:8080/v1", {} },
        { " HTTPS://Example.com/v1 ", {} }, { "api.example.com/v1", address }, { "ftp://example.com", address },
        { "file:///etc/passwd", address }, { "https://", address }, { "javascript:alert(1)", address } };
    for (const auto& [text, hint] : addresses) {
        EXPECT_EQ(remoteAddressHint(QString::fromLatin1(text)), hint) << text;
    }
    const QString repo = QStringLiteral("Enter the repository as owner/name");
    // Empty text and owner/name shapes get no hint. A missing or extra part, dot segments and any
    // space get the hint; unlike addresses, spaces are not trimmed here.
    const std::pair<const char*, QString> repos[]
        = { { "", {} }, { "owner/name", {} }, { "o.w-n_er/na.me-1", {} }, { "owner", repo },
              { "owner/name/extra", repo }, { "../etc", repo }, { " owner/name", repo }, { "owner/na me", repo } };
    for (const auto& [text, hint] : repos) {
        EXPECT_EQ(repositoryIdHint(QString::fromLatin1(text)), hint) << text;
    }
}
