// The settings panel over the real shared state: radio buttons, model menus, key and endpoint fields, focus and
// size, and the pictures of every state.
#include "SettingsFixture.h"

#include "app/Catalogues.h"
#include "app/ConfigFile.h"
#include "app/Globals.h"
#include "app/SettingsValues.h"
#include "app/SharedState.h"
#include "localmodels/LocalModelRuntime.h"
#include "localmodels/ModelSettings.h"
#include "platform/defaults/SecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "shell/window/MainWindow.h"
#include "support/Eventually.h"
#include "ui/settings/APIKeyConfigurator.h"
#include "ui/settings/CustomerizedModelShowNote.h"
#include "ui/settings/PopupMenu.h"
#include "ui/settings/ProviderRow.h"
#include "ui/settings/RadioButton.h"
#include "ui/settings/SettingsField.h"
#include "ui/settings/StatusViews.h"
#include "ui/sidebar/ApiKeyPopup.h"
#include "ui/support/Screenshots.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDirIterator>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <functional>
#include <thread>

using namespace std::chrono_literals;
using namespace vb;
using vb::ui::APIKeyConfigurator;
using vb::ui::SettingsField;
using vbtest::SettingsFixture;

namespace {

// Finds a field by its object name, e.g. "openai_api_key" looks for "field:openai_api_key"; yields
// null when no such child exists.
SettingsField* field(APIKeyConfigurator& panel, const char* name)
{
    return panel.findChild<SettingsField*>(QStringLiteral("field:") + QString::fromLatin1(name));
}

// Counts the rows whose radio reports the provider in use; after any press the tests expect
// exactly 1.
int checkedRadios(APIKeyConfigurator& panel)
{
    int checked = 0;
    for (ui::ProviderRow* row : panel.rows()) {
        checked += row->radio()->inUse() ? 1 : 0;
    }
    return checked;
}

// Flushes the user defaults first so values written only in memory reach disk, then reads every
// file under home, hidden ones and subdirectories included, looking for the bytes; a file that
// cannot be opened is skipped.
bool homeHolds(const QString& home, const QByteArray& text)
{
    UserDefaults::standard().sync();
    QDirIterator files(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text)) {
            return true;
        }
    }
    return false;
}

// Types into a field as the user does: click, keys.
void typeInto(QLineEdit* edit, const QString& text)
{
    QTest::mouseClick(edit, Qt::LeftButton);
    edit->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(edit, text);
}

// A turn of the mouse wheel over the middle of `widget`, as the application delivers it.
void turnWheel(QWidget* widget, int angle)
{
    // The centre in the widget's own coordinates; the same point mapped to the screen gives the
    // global position the event carries.
    const QPointF at = QRectF(widget->rect()).center();
    // Only the vertical angle delta is set, with no pixel delta, no buttons, modifiers or scroll
    // phase, and not inverted; 120 is one notch of a usual wheel.
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    // Sent straight to the widget, so it is handled before the call returns.
    QApplication::sendEvent(widget, &event);
}

// The six masked key fields; the part of each name before its first underscore names the key typed
// into it.
const char* const secretFields[] = { "openai_api_key", "gemini_api_key", "anthropic_api_key", "deepseek_api_key",
    "openrouter_api_key", "remote_llm_api_key" };

} // namespace

TEST_F(SettingsFixture, OneRowPerProviderAndExactlyOneBlueCheckAfterEachPress)
{
    APIKeyConfigurator& panel = openPanel();
    QStringList names;
    for (const LLMStruct& entry : globalSupportedLLMs().snapshot()) {
        names << entry.llm;
    }
    // The catalogue order is the row order; the panel must show one row for each of these seven
    // providers.
    ASSERT_EQ(
        names, (QStringList{ "OpenAI", "Gemini", "Claude-3", "DeepSeek", "OpenRouter", "Local LLM", "Remote LLM" }));
    ASSERT_EQ(panel.rows().size(), 7u);
    for (ui::ProviderRow* row : panel.rows()) {
        EXPECT_EQ(row->radio()->toolTip(), row->llm());
        EXPECT_EQ(row->radio()->accessibleName(), row->llm());
        EXPECT_EQ(row->picture()->toolTip(), row->llm());
        EXPECT_FALSE(row->picture()->pixmap().isNull()) << row->llm().toStdString();
        // Only the Remote LLM row goes without a model menu.
        EXPECT_EQ(row->menu() != nullptr, row->llm() != "Remote LLM") << row->llm().toStdString();
    }

    // One radio press: the provider pressed, the model then in use, and the value
    // serverStartNeedRunLocalServer must hold afterwards.
    struct Press {
        const char* llm;
        const char* model;
        bool pending;
    };
    // OpenAI is pressed twice so that a press on the radio already in use must still leave one
    // checked radio and the same model.
    const Press presses[] = { { "DeepSeek", "deepseek-v3:deepseek-chat", false }, { "Remote LLM", "", false },
        { "Local LLM", "gemma-3-12b", true }, { "OpenAI", "chatgpt-4o-latest", true },
        { "OpenAI", "chatgpt-4o-latest", true } };
    // Cleared once before the loop, not before each press: DeepSeek and Remote LLM leave it false,
    // Local LLM sets it, and the two OpenAI presses must leave it true.
    serverStartNeedRunLocalServer.store(false);
    for (const Press& p : presses) {
        QTest::mouseClick(row(QString::fromLatin1(p.llm)).radio(), Qt::LeftButton);
        ASSERT_TRUE(vbtest::eventuallyPumping([&] { return row(QString::fromLatin1(p.llm)).radio()->inUse(); }, 20s))
            << p.llm;
        EXPECT_EQ(checkedRadios(panel), 1) << p.llm;
        EXPECT_EQ(globalUsingLLMModel().llmName(), QString::fromLatin1(p.llm));
        EXPECT_EQ(globalUsingLLMModel().usingModel(), QString::fromLatin1(p.model)) << p.llm;
        EXPECT_EQ(serverStartNeedRunLocalServer.load(), p.pending) << p.llm;
        // Skips Remote LLM, which has no menu; for every other row the menu must show the model in
        // use.
        if (row(QString::fromLatin1(p.llm)).menu() != nullptr) {
            EXPECT_EQ(row(QString::fromLatin1(p.llm)).menu()->selection(), QString::fromLatin1(p.model)) << p.llm;
        }
    }
}

TEST_F(SettingsFixture, MenusShowEachRowsEntryFollowOtherThreadsAndSaveOnlyAUsersPick)
{
    // A remembered Gemini model that no menu lists.
    llm2model().set(QStringLiteral("Gemini"), QStringLiteral("not-a-listed-model"));
    globalUsingLLMModel().setSelection(QStringLiteral("OpenAI"), QStringLiteral("gpt-4o"));
    APIKeyConfigurator& panel = openPanel();
    EXPECT_EQ(row("OpenAI").menu()->selection(), QStringLiteral("gpt-4o"));
    EXPECT_EQ(row("Gemini").menu()->selection(), QString()); // not listed: the empty item
    EXPECT_EQ(row("Gemini").menu()->currentIndex(), 0);
    // A refresh only redraws, which the next check proves.
    panel.refresh();
    // Showing never saves: the remembered entry is as it was.
    EXPECT_EQ(llm2model().get(QStringLiteral("Gemini")), QStringLiteral("not-a-listed-model"));

    // A plug-in's selection arrives on another thread.
    const QString gemini = googleSupportedModels().value(1);
    // The thread is joined before the wait, so the panel can only learn of the change through the
    // events pumped afterwards.
    std::thread([&] { globalUsingLLMModel().setSelection(QStringLiteral("Gemini"), gemini); }).join();
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return row("Gemini").menu()->selection() == gemini; }, 20s));
    EXPECT_TRUE(row("Gemini").radio()->inUse());
    // The OpenAI row, no longer in use, shows its remembered entry.
    EXPECT_EQ(row("OpenAI").menu()->selection(), llm2model().get(QStringLiteral("OpenAI")));

    // The user picks a model in the menu of a provider not in use: remembered, the model in use stays.
    ui::PopupMenu* openai = row("OpenAI").menu();
    // Index 0 is the empty item, so a real entry must lie above it.
    const int mini = openai->indexOfEntry(QStringLiteral("gpt-4o-mini"));
    ASSERT_GT(mini, 0);
    // A programmatic index change does not emit activated, so the signal is emitted by hand as a
    // user's pick would emit it.
    openai->setCurrentIndex(mini);
    emit openai->activated(mini);
    EXPECT_EQ(llm2model().get(QStringLiteral("OpenAI")), QStringLiteral("gpt-4o-mini"));
    EXPECT_EQ(globalUsingLLMModel().selection().usingModel, gemini);
    // A refresh must keep the pick that was just remembered.
    panel.refresh();
    EXPECT_EQ(openai->selection(), QStringLiteral("gpt-4o-mini"));

    // And in the provider in use's menu: the model in use.
    ui::PopupMenu* menu = row("Gemini").menu();
    // Picking in the menu of the provider in use changes the model in use as well.
    const int first = menu->indexOfEntry(googleSupportedModels().value(0));
    menu->setCurrentIndex(first);
    emit menu->activated(first);
    EXPECT_EQ(globalUsingLLMModel().usingModel(), googleSupportedModels().value(0));
    // Pressing the OpenAI radio now takes the remembered pick.
    QTest::mouseClick(row("OpenAI").radio(), Qt::LeftButton);
    EXPECT_EQ(globalUsingLLMModel().usingModel(), QStringLiteral("gpt-4o-mini"));
}

TEST_F(SettingsFixture, KeysAreMaskedRevealedStoredTrimmedSharedAndNeverInTheClear)
{
    APIKeyConfigurator& panel = openPanel();
    for (const char* name : secretFields) {
        SettingsField* f = field(panel, name);
        ASSERT_NE(f, nullptr) << name;
        QLineEdit* edit = f->lineEdit();
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password) << name;
        QTest::mouseClick(f->revealButton(), Qt::LeftButton);
        EXPECT_EQ(edit->echoMode(), QLineEdit::Normal) << name;
        QTest::mouseClick(f->revealButton(), Qt::LeftButton);
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password) << name;

        // E.g. "openai_api_key" gives "sk-openai-5521" and "remote_llm_api_key" gives
        // "sk-remote-5521".
        const QString key = QStringLiteral("sk-%1-5521").arg(QString::fromLatin1(name).section('_', 0, 0));
        // Two leading spaces and one trailing space are typed; the stored value must be the key
        // without them.
        typeInto(edit, QStringLiteral("  ") + key + QStringLiteral(" "));
        // Waits, as the field stores without a Return key.
        ASSERT_TRUE(vbtest::eventuallyPumping([&] { return settingsValue(QString::fromLatin1(name)) == key; }, 20s))
            << name;
    }
    EXPECT_EQ(globalAPIKeys().openaiApiKey(), "sk-openai-5521");
    EXPECT_EQ(globalAPIKeys().geminiApiKey(), "sk-gemini-5521");
    EXPECT_EQ(globalAPIKeys().claudeApiKey(), "sk-anthropic-5521");
    EXPECT_EQ(globalAPIKeys().deepseekApiKey(), "sk-deepseek-5521");
    EXPECT_EQ(globalAPIKeys().openrouterApiKey(), "sk-openrouter-5521");
    EXPECT_EQ(globalCustomizedApiKey().get(), "sk-remote-5521");
    closePopup();
    // Every typed key ends in "-5521", so those bytes in any file under home would mean a key
    // written as typed.
    EXPECT_FALSE(homeHolds(home.path(), "-5521"));

    // The next showing masks them again and shows what is stored.
    APIKeyConfigurator& again = openPanel();
    EXPECT_EQ(field(again, "openai_api_key")->lineEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field(again, "openai_api_key")->lineEdit()->text(), "sk-openai-5521");
}

TEST_F(SettingsFixture, AClearedKeyStaysClearedAndAClosedPanelKeepsWhatWasJustTyped)
{
    APIKeyConfigurator& panel = openPanel();
    QLineEdit* openai = field(panel, "openai_api_key")->lineEdit();
    typeInto(openai, QStringLiteral("sk-first"));
    // Return commits the typed key at once.
    QTest::keyClick(openai, Qt::Key_Return);
    EXPECT_EQ(settingsValue("openai_api_key"), "sk-first");
    // Select all, erase and commit: an empty key is itself a value to store.
    openai->selectAll();
    QTest::keyClick(openai, Qt::Key_Backspace);
    QTest::keyClick(openai, Qt::Key_Return);
    // Reloading the configuration proves the empty key was saved, not just dropped from memory.
    ASSERT_TRUE(loadConfig());
    EXPECT_EQ(globalAPIKeys().openaiApiKey(), QString());
    EXPECT_EQ(settingsValue("openai_api_key"), QString());

    // Typed, then the popup closed at once: nothing is lost.
    typeInto(field(panel, "deepseek_api_key")->lineEdit(), QStringLiteral("sk-quick"));
    closePopup();
    EXPECT_EQ(settingsValue("deepseek_api_key"), "sk-quick");
    EXPECT_EQ(globalAPIKeys().deepseekApiKey(), "sk-quick");
}

TEST_F(SettingsFixture, AFieldBeingEditedStaysPutWhileOthersChangeTheStore)
{
    APIKeyConfigurator& panel = openPanel();
    QLineEdit* openai = field(panel, "openai_api_key")->lineEdit();
    QLineEdit* gemini = field(panel, "gemini_api_key")->lineEdit();
    typeInto(openai, QStringLiteral("sk-mine"));
    // Another thread changes both keys in the store and the download percent while the OpenAI
    // field has focus.
    std::thread([] {
        SecretStore::standard().setValue(QStringLiteral("openai_api_key"), QStringLiteral("sk-theirs"));
        SecretStore::standard().setValue(QStringLiteral("gemini_api_key"), QStringLiteral("sk-gem"));
        globalUsingLLMModel().setLocalModelDownloadingShowPercent(12);
    }).join();
    // The Gemini field, not being edited, follows the store.
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return gemini->text() == "sk-gem"; }, 20s));
    // The OpenAI field keeps what the user typed and its focus.
    EXPECT_EQ(openai->text(), "sk-mine");
    EXPECT_TRUE(openai->hasFocus());
    // Committing now stores the user's key over the one the other thread wrote.
    QTest::keyClick(openai, Qt::Key_Return);
    EXPECT_EQ(settingsValue("openai_api_key"), "sk-mine");
}

TEST_F(SettingsFixture, TheCustomEndpointActsAtOnceAndSaysWhatIsWrongWithAnAddress)
{
    // The model is stored only in the user defaults, and the in-memory value is cleared, so the
    // showing must copy it across.
    UserDefaults::standard().setString(QStringLiteral("remote_llm_model"), QStringLiteral("stored-model"));
    globalCustomizedModel().set({});
    APIKeyConfigurator& panel = openPanel();
    EXPECT_EQ(globalCustomizedModel().get(), "stored-model"); // copied at the showing

    QLineEdit* url = field(panel, "remote_llm_api_url")->lineEdit();
    EXPECT_EQ(url->placeholderText(), "Remote API: https://api.openai.com/v1/chat/completions");
    // A scheme other than http or https is refused with a hint, and the typed text stays for
    // correction.
    typeInto(url, QStringLiteral("ftp://example.com/v1"));
    QTest::keyClick(url, Qt::Key_Return);
    EXPECT_EQ(field(panel, "remote_llm_api_url")->hint(), "Enter an http:// or https:// address");
    EXPECT_EQ(url->text(), "ftp://example.com/v1");

    // Selecting all first makes the typed address replace the refused one.
    url->selectAll();
    QTest::keyClicks(url, QStringLiteral("http://127.0.0.1:9/v1/chat/completions"));
    QTest::keyClick(url, Qt::Key_Return);
    // An accepted address clears the hint and takes effect at once.
    EXPECT_EQ(field(panel, "remote_llm_api_url")->hint(), QString());
    EXPECT_EQ(globalCustomizedApiUrl().get(), "http://127.0.0.1:9/v1/chat/completions");

    QLineEdit* model = field(panel, "remote_llm_model")->lineEdit();
    // The model field saves as it is typed, without a Return key, to memory and to the user
    // defaults.
    QTest::mouseClick(model, Qt::LeftButton);
    model->selectAll();
    QTest::keyClicks(model, QStringLiteral("my-model"));
    ASSERT_TRUE(vbtest::eventuallyPumping([] { return globalCustomizedModel().get() == "my-model"; }, 20s));
    EXPECT_EQ(UserDefaults::standard().string(QStringLiteral("remote_llm_model")), QStringLiteral("my-model"));
}

// A placeholder too long for its field loses its middle, not its end: the address's example must show that it ends in
// "/chat/completions", or a base address is typed. Hovering shows it whole.
TEST_F(SettingsFixture, APlaceholderKeepsItsEndInViewAndItsTooltipHoldsItWhole)
{
    struct Case {
        const char* name;
        const char* placeholder;
        // True only for the remote address, whose placeholder is wider than its field.
        bool cut; // too long for the field
    };
    const Case cases[] = {
        { "remote_llm_api_url", "Remote API: https://api.openai.com/v1/chat/completions", true },
        { "remote_llm_api_key", "Remote LLM API KEY", false },
        { "remote_llm_model", "Remote Model", false },
        { "openai_api_key", "OpenAI API KEY", false },
    };
    for (const bool dark : { false, true }) {
        // Each palette gets its own showing of the window and panel.
        APIKeyConfigurator& panel = openPanel({ .dark = dark });
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SettingsField* f = field(panel, c.name);
            ASSERT_NE(f, nullptr);
            QLineEdit* edit = f->lineEdit();
            // The placeholder shows only while the field is empty.
            ASSERT_TRUE(edit->text().isEmpty());
            EXPECT_EQ(edit->placeholderText().toStdString(), c.placeholder);
            EXPECT_EQ(edit->toolTip().toStdString(), c.placeholder);
            const QString shown = f->shownPlaceholder();
            // The text drawn must fit inside the field's width.
            EXPECT_LT(edit->fontMetrics().horizontalAdvance(shown), edit->width()) << shown.toStdString();
            if (c.cut) {
                EXPECT_TRUE(shown.startsWith(QStringLiteral("Remote API: "))) << shown.toStdString();
                // U+2026 is the horizontal ellipsis character standing for the cut middle.
                EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
                EXPECT_TRUE(shown.endsWith(QStringLiteral("/chat/completions"))) << shown.toStdString();
            } else {
                EXPECT_EQ(shown.toStdString(), c.placeholder);
            }
        }
        // Scrolls the last Remote LLM field into view so the screenshot shows the remote
        // placeholders.
        panel.scrollArea()->ensureWidgetVisible(row("Remote LLM").fields().back());
        vbtest::saveScreenshot(window(),
            dark ? QStringLiteral("settings/dark-remote-placeholders")
                 : QStringLiteral("settings/remote-placeholders"));
        // Closed before the next palette opens a panel of its own.
        closePopup();
    }
}

// Text an input method is composing is not the field's text yet: the placeholder gives way to it as soon as it shows,
// and comes back when the composition ends with nothing committed.
TEST_F(SettingsFixture, APlaceholderIsNotDrawnUnderTextBeingComposed)
{
    APIKeyConfigurator& panel = openPanel();
    SettingsField* f = field(panel, "openai_api_key");
    ASSERT_NE(f, nullptr);
    QTest::mouseClick(f->revealButton(), Qt::LeftButton); // the composed text shows as it is typed
    QLineEdit* edit = f->lineEdit();
    ASSERT_TRUE(edit->text().isEmpty());
    // Drawn: the field looks otherwise than with no placeholder set.
    const auto placeholderDrawn = [edit] {
        const QImage with = edit->grab().toImage();
        const QString placeholder = edit->placeholderText();
        edit->setPlaceholderText({});
        const QImage without = edit->grab().toImage();
        edit->setPlaceholderText(placeholder);
        return with != without;
    };
    ASSERT_TRUE(placeholderDrawn());

    QInputMethodEvent composing(QStringLiteral("nihao"), {}); // pinyin not yet turned into characters
    QApplication::sendEvent(edit, &composing);
    // Preedit text is not the field's text.
    EXPECT_EQ(edit->text().toStdString(), "");
    EXPECT_FALSE(placeholderDrawn());
    vbtest::saveScreenshot(window(), QStringLiteral("settings/key-composing"));

    // A default event carries no preedit and no commit string, so it ends the composition with
    // nothing committed.
    QInputMethodEvent ended; // nothing committed
    QApplication::sendEvent(edit, &ended);
    EXPECT_EQ(edit->text().toStdString(), "");
    EXPECT_TRUE(placeholderDrawn());
}

TEST_F(SettingsFixture, OpeningFocusesNoFieldAndThePanelIsAsHighAsItsRowsUpToTheScreen)
{
    APIKeyConfigurator& panel = openPanel();
    // Opening must leave no text field focused.
    EXPECT_EQ(qobject_cast<QLineEdit*>(QApplication::focusWidget()), nullptr);
    // The panel is 380 pixels wide.
    EXPECT_EQ(panel.width(), 380);
    const int available = panel.screen()->availableGeometry().height();
    // The height follows the rows but never exceeds the screen's available height.
    EXPECT_LE(panel.height(), available);
    EXPECT_GT(panel.height(), 200); // more than the popup's ideal height, which would hide most rows
    EXPECT_NE(panel.findChild<QLabel*>("settingsTitle"), nullptr);
    EXPECT_EQ(panel.findChild<QLabel*>("settingsTitle")->text(), "Models and API Keys");
    // Escape closes the popup and its panel.
    QTest::keyClick(popup(), Qt::Key_Escape);
    // Waits until the sidebar no longer holds a popup.
    EXPECT_TRUE(vbtest::eventuallyPumping([&] { return popup() == nullptr; }, 20s));
}

TEST_F(SettingsFixture, TheLocalRowShowsTheMarkOrTheBarOfTheModelInUse)
{
    APIKeyConfigurator& panel = openPanel();
    QTest::mouseClick(row("Local LLM").radio(), Qt::LeftButton);
    ui::ProviderRow& local = row("Local LLM");
    // A failed download shows the mark with its tooltip and hides the bar.
    globalUsingLLMModel().setCurModelStatus(QString::fromLatin1(localmodelstatus::downloadFailed));
    panel.refresh();
    EXPECT_TRUE(local.mark()->isVisible());
    EXPECT_EQ(local.mark()->toolTip(), "Model download failed!");
    EXPECT_FALSE(local.progress()->isVisible());

    // The model's own status and the shared status both say downloading, with -1 for a size not
    // yet measured.
    localLLM()
        .find(QStringLiteral("gemma-3-12b"))
        ->LocalLLaMaStatus->setDownloadStatus(LocalModelDownloadStatus::downloading);
    globalUsingLLMModel().setCurModelStatus(QString::fromLatin1(localmodelstatus::downloading));
    globalUsingLLMModel().setLocalModelDownloadingShowPercent(-1);
    panel.refresh();
    EXPECT_FALSE(local.mark()->isVisible());
    ASSERT_TRUE(local.progress()->isVisible());
    EXPECT_EQ(local.progress()->bar()->value(), -1); // empty until measured
    // 63.4 must show as 63 on the bar; waited for, as the update arrives through events.
    globalUsingLLMModel().setLocalModelDownloadingShowPercent(63.4);
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return local.progress()->bar()->value() == 63; }, 20s));
}

TEST_F(SettingsFixture, PicturesOfEveryProviderInUseAndOfTheDarkPalette)
{
    // Keys for some providers, none for others; a long model label in the OpenRouter menu.
    storeSettingsValue(QStringLiteral("openai_api_key"), QStringLiteral("sk-picture"));
    storeSettingsValue(
        QStringLiteral("remote_llm_api_url"), QStringLiteral("https://llm.example.org/v1/chat/completions"));
    // Each palette opens its own panel and is closed at the end of its pass.
    for (const bool dark : { false, true }) {
        openPanel({ .dark = dark });
        for (const char* llm :
            { "OpenAI", "Gemini", "Claude-3", "DeepSeek", "OpenRouter", "Local LLM", "Remote LLM" }) {
            QTest::mouseClick(row(QString::fromLatin1(llm)).radio(), Qt::LeftButton);
            panel()->refresh();
            // In the dark palette every radio is still pressed, but only the Local LLM state is
            // pictured.
            if (dark && QString::fromLatin1(llm) != "Local LLM") {
                continue;
            }
            // E.g. "Local LLM" becomes "local-llm", giving "settings/in-use-local-llm" or
            // "settings/dark-in-use-local-llm".
            const QString name = QString::fromLatin1(llm).toLower().replace(' ', '-');
            EXPECT_FALSE(vbtest::saveScreenshot(
                window(), QStringLiteral("settings/%1in-use-%2").arg(dark ? "dark-" : "").arg(name))
                             .isEmpty());
        }
        if (dark) {
            // The own model with several files, and its chooser, as a finished check leaves them.
            QTest::mouseClick(row("Local LLM").radio(), Qt::LeftButton);
            // The Local LLM choice, the repository, its three files, the check result and the
            // status together describe a repository holding several GGUF files.
            savePopupSelection(QStringLiteral("Local LLM"), QStringLiteral("customerized-model"));
            globalUsingLLMModel().setCustomerizedModel(QStringLiteral("someone/a-long-repository-name-GGUF"));
            availableGGUFModelRepo().set(QStringLiteral("someone/a-long-repository-name-GGUF"));
            availableGGUFModelFiles().set({ "a-long-repository-name.Q4_K_M.gguf", "a-long-repository-name.Q8_0.gguf",
                "a-long-repository-name-with-an-even-longer-file-name-that-does-not-fit.f16.gguf" });
            curCustomerizedModelCheck.store(CustomerizedModelCheck::mulGGUF);
            globalUsingLLMModel().setCurModelStatus(QString::fromLatin1(localmodelstatus::multipleGGUFModels));
            panel()->refresh();
            QPushButton* choose = row("Local LLM").customSection()->chooseButton();
            ASSERT_TRUE(vbtest::eventuallyPumping([&] { return choose->isVisible(); }, 20s));
            vbtest::saveScreenshot(window(), QStringLiteral("settings/dark-own-model-choose"));
            // The popup follows its rows: no empty band below them.
            EXPECT_TRUE(vbtest::eventuallyPumping(
                [&] {
                    // The popup may be at most 9 pixels taller than its panel, and the panel must
                    // be exactly its size hint.
                    return popup()->height() - panel()->height() < 10
                        && panel()->height() == panel()->sizeHint().height();
                },
                20s));
            // The button opens the chooser note; Down moves in it and Escape must close it, after
            // which panel() no longer has a note.
            QTest::mouseClick(choose, Qt::LeftButton);
            QTest::keyClick(panel()->note(), Qt::Key_Down);
            vbtest::saveScreenshot(window(), QStringLiteral("settings/dark-chooser"));
            QTest::keyClick(panel()->note(), Qt::Key_Escape);
            ASSERT_TRUE(vbtest::eventuallyPumping([&] { return panel()->note() == nullptr; }, 20s));
        }
        // The bottom of the list, scrolled into view.
        panel()->scrollArea()->ensureWidgetVisible(row("Remote LLM").fields().back());
        vbtest::saveScreenshot(
            window(), dark ? QStringLiteral("settings/dark-bottom") : QStringLiteral("settings/bottom"));
        closePopup();
    }
}

TEST_F(SettingsFixture, AnOpenMenuStaysAsItIsUntilItCloses)
{
    globalUsingLLMModel().setSelection(QStringLiteral("OpenAI"), QStringLiteral("gpt-4o"));
    openPanel();
    ui::PopupMenu* menu = row("OpenAI").menu();
    // Opens the list and waits until it is visible.
    menu->showPopup();
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return menu->view()->isVisible(); }, 20s));
    // Changes the model in use on another thread while the list is open.
    std::thread([] { globalUsingLLMModel().setUsingModel(QStringLiteral("gpt-4o-mini")); }).join();
    panel()->refresh();
    // The open list keeps showing what it showed when opened.
    EXPECT_EQ(menu->selection(), QStringLiteral("gpt-4o"));
    EXPECT_TRUE(menu->view()->isVisible());
    menu->hidePopup();
    // Once the list closes, the menu catches up with the model in use.
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return menu->selection() == QStringLiteral("gpt-4o-mini"); }, 20s));
}

TEST_F(SettingsFixture, AWheelTurnOrAKeyOverAClosedMenuChangesNothing)
{
    APIKeyConfigurator& panel = openPanel();
    // Wheel turns both ways and keys that would move a combo box's choice; each is tried on each
    // menu in turn.
    const std::function<void(ui::PopupMenu*)> events[] = {
        [](ui::PopupMenu* menu) { turnWheel(menu, -120); },
        [](ui::PopupMenu* menu) { turnWheel(menu, 120); },
        [](ui::PopupMenu* menu) { QTest::keyClick(menu, Qt::Key_Down); },
        [](ui::PopupMenu* menu) { QTest::keyClick(menu, Qt::Key_Up); },
        [](ui::PopupMenu* menu) { QTest::keyClick(menu, Qt::Key_PageDown); },
        [](ui::PopupMenu* menu) { QTest::keyClick(menu, Qt::Key_End); },
        [](ui::PopupMenu* menu) { QTest::keyClick(menu, Qt::Key_Home); },
        [](ui::PopupMenu* menu) { QTest::keyClicks(menu, QStringLiteral("g")); },
    };
    for (ui::ProviderRow* row : panel.rows()) {
        ui::PopupMenu* menu = row->menu();
        if (menu == nullptr) {
            continue;
        }
        // The row's provider in use with an entry inside its list, so a move either way would show.
        const QString llm = row->llm();
        // The middle entry, e.g. index 2 of 5 items, so a move up or down would land on another
        // entry.
        const QString entry = menu->items().value(menu->items().size() / 2);
        for (std::size_t i = 0; i < std::size(events); ++i) {
            // The in-use model, the remembered one and the server flag are reset before every
            // event, so each event is judged alone.
            globalUsingLLMModel().setSelection(llm, entry);
            llm2model().set(llm, entry);
            serverStartNeedRunLocalServer.store(false);
            panel.refresh();
            events[i](menu);
            // Closes the list in case an event opened it.
            menu->hidePopup();
            EXPECT_EQ(globalUsingLLMModel().usingModel(), entry) << llm.toStdString() << " event " << i;
            EXPECT_EQ(llm2model().get(llm), entry) << llm.toStdString() << " event " << i;
            EXPECT_FALSE(serverStartNeedRunLocalServer.load()) << llm.toStdString() << " event " << i;
            EXPECT_EQ(menu->selection(), entry) << llm.toStdString() << " event " << i;
        }
    }
    // Keys on the open list still pick.
    ui::PopupMenu* menu = row("OpenAI").menu();
    globalUsingLLMModel().setSelection(QStringLiteral("OpenAI"), QStringLiteral("gpt-4o"));
    panel.refresh();
    // Down opens the closed list.
    QTest::keyClick(menu, Qt::Key_Down);
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return menu->view()->isVisible(); }, 20s));
    // In the open list Down moves from gpt-4o to the next entry, and Return picks it.
    QTest::keyClick(menu->view(), Qt::Key_Down);
    QTest::keyClick(menu->view(), Qt::Key_Return);
    EXPECT_EQ(globalUsingLLMModel().usingModel(), QStringLiteral("gpt-4o-mini"));
    EXPECT_EQ(llm2model().get(QStringLiteral("OpenAI")), QStringLiteral("gpt-4o-mini"));
}

TEST_F(SettingsFixture, AMenuListsTheEmptyItemThenItsEntriesAndALabelTooLongForItEndsInAnEllipsis)
{
    const QString own = QStringLiteral(
        "someone/a-long-repository-name-GGUF/a-long-repository-name-with-an-even-longer-file-name.Q4_K_M.gguf");
    // A long own model, inserted before the last entry of the Local LLM catalogue and put in use,
    // makes that menu's label too long.
    globalSupportedLLMs().insertModelBeforeLast(localLLMCatalogueIndex, own);
    globalUsingLLMModel().setSelection(QStringLiteral("Local LLM"), own);
    APIKeyConfigurator& panel = openPanel();
    for (ui::ProviderRow* row : panel.rows()) {
        ui::PopupMenu* menu = row->menu();
        if (menu == nullptr) {
            continue;
        }
        const std::string llm = row->llm().toStdString();
        menu->showPopup();
        ASSERT_TRUE(vbtest::eventuallyPumping([&] { return menu->view()->isVisible(); }, 20s)) << llm;
        if (row->llm() == QStringLiteral("Local LLM")) {
            vbtest::saveScreenshot(window(), QStringLiteral("settings/menu-open-local-llm"));
        }
        // Scrolls the open list to its top so the first item sits at the top-left corner.
        menu->view()->scrollToTop();
        // The empty item first, as high as an entry so that it can be picked, then the entries.
        const QModelIndex empty = menu->view()->indexAt(QPoint(2, 2));
        EXPECT_EQ(empty.row(), 0) << llm;
        EXPECT_EQ(empty.data().toString().toStdString(), "") << llm;
        EXPECT_EQ(empty.data(Qt::UserRole).toString().toStdString(), "") << llm;
        const QRect emptyRect = menu->view()->visualRect(empty);
        // The item just below the empty one.
        const QModelIndex first = menu->view()->indexAt(QPoint(2, emptyRect.bottom() + 2));
        // An entry shows the part of its text before any ':', e.g. "deepseek-v3:deepseek-chat"
        // shows "deepseek-v3".
        EXPECT_EQ(first.data().toString().toStdString(), menu->items().first().section(':', 0, 0).toStdString()) << llm;
        EXPECT_EQ(emptyRect.height(), menu->view()->visualRect(first).height()) << llm;
        menu->hidePopup();

        const QString label = menu->currentText();
        const QString shown = menu->shownLabel();
        if (row->llm() == QStringLiteral("Local LLM")) {
            // The cut label ends in the ellipsis, and removing it leaves the start of the full
            // text.
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            EXPECT_TRUE(label.startsWith(shown.chopped(1))) << shown.toStdString();
            EXPECT_LT(menu->fontMetrics().horizontalAdvance(shown), menu->width());
        } else {
            // Every other label fits and is shown whole.
            EXPECT_EQ(shown, label) << llm;
        }
    }
    vbtest::saveScreenshot(window(), QStringLiteral("settings/menu-long-label"));
}

TEST_F(SettingsFixture, ThePickOfTheEmptyItemIsTheEmptyModelEntryAndIsSaved)
{
    struct Way {
        const char* name;
        std::function<void(ui::PopupMenu*)> pick;
    };
    const Way ways[] = {
        { "a click on it",
            [](ui::PopupMenu* menu) {
                QAbstractItemView* list = menu->view();
                // The rect of the empty item, row 0 of the list's model.
                const QRect empty = list->visualRect(menu->model()->index(0, 0));
                // Moves over the item before clicking its centre.
                QTest::mouseMove(list->viewport(), empty.center());
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, empty.center());
            } },
        { "Home and Return",
            [](ui::PopupMenu* menu) {
                QTest::keyClick(menu->view(), Qt::Key_Home);
                QTest::keyClick(menu->view(), Qt::Key_Return);
            } },
    };
    struct InUse {
        const char* model;
        const char* shown; // the entry of the item the closed menu shows
    };
    // A model name the plug-in stored unchecked shows as the empty item, yet picking that item is a change to "".
    const InUse inUse[] = { { "gpt-4o", "gpt-4o" }, { "gpt-unlisted", "" } };
    APIKeyConfigurator& panel = openPanel();
    ui::PopupMenu* menu = row("OpenAI").menu();
    for (const InUse& start : inUse) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(start.model) + ", " + way.name);
            // Each pass starts from a remembered gpt-4o and the model in use under test.
            llm2model().set(QStringLiteral("OpenAI"), QStringLiteral("gpt-4o"));
            globalUsingLLMModel().setSelection(QStringLiteral("OpenAI"), QString::fromLatin1(start.model));
            dumpConfig();
            panel.refresh();
            // An unlisted model in use shows as the empty item.
            ASSERT_EQ(menu->selection().toStdString(), start.shown);

            menu->showPopup();
            ASSERT_TRUE(vbtest::eventuallyPumping([&] { return menu->view()->isVisible(); }, 20s));
            way.pick(menu);
            // Picking closes the list; the checks below wait for that.
            ASSERT_TRUE(vbtest::eventuallyPumping([&] { return !menu->view()->isVisible(); }, 20s));
            EXPECT_EQ(menu->selection().toStdString(), "");
            EXPECT_EQ(menu->currentIndex(), 0);
            EXPECT_EQ(llm2model().get(QStringLiteral("OpenAI")).toStdString(), "");
            EXPECT_EQ(globalUsingLLMModel().usingModel().toStdString(), "");
            EXPECT_EQ(globalUsingLLMModel().llmName().toStdString(), "OpenAI");

            // Saved: the configuration file gives the empty entry back over another one in memory.
            globalUsingLLMModel().setSelection(QStringLiteral("OpenAI"), QStringLiteral("gpt-4o"));
            ASSERT_TRUE(loadConfig());
            EXPECT_EQ(globalUsingLLMModel().llmName().toStdString(), "OpenAI");
            EXPECT_EQ(globalUsingLLMModel().usingModel().toStdString(), "");
        }
    }
    // A final picture of the open list with the empty item chosen.
    menu->showPopup();
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return menu->view()->isVisible(); }, 20s));
    vbtest::saveScreenshot(window(), QStringLiteral("settings/menu-open-empty-item-chosen"));
    menu->hidePopup();
}
