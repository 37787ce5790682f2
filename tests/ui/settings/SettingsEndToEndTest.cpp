// End to end through the panel: a typed key and a picked model reach a provider; a local model is downloaded and
// served while the panel follows; the user's own model from a repository with one or several GGUF files.
#include "SettingsFixture.h"

#include "app/Catalogues.h"
#include "app/Globals.h"
#include "app/SharedState.h"
#include "chat/ChatBot.h"
#include "chat/ChatBotWiring.h"
#include "chat/Conversation.h"
#include "localmodels/LocalModelRuntime.h"
#include "platform/defaults/UserDefaults.h"
#include "shell/MaintenanceLoop.h"
#include "shell/window/MainWindow.h"
#include "support/Eventually.h"
#include "support/FixtureHttpServer.h"
#include "ui/settings/APIKeyConfigurator.h"
#include "ui/settings/CustomerizedModelShowNote.h"
#include "ui/settings/PopupMenu.h"
#include "ui/settings/ProviderRow.h"
#include "ui/settings/RadioButton.h"
#include "ui/settings/SettingsField.h"
#include "ui/settings/StatusViews.h"
#include "ui/sidebar/ApiKeyPopup.h"
#include "ui/support/Screenshots.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using namespace vb;
using vb::ui::APIKeyConfigurator;

namespace {

// Adds a background maintenance loop and a download monitor thread to the settings fixture. It
// also has helpers that ask the chat bot, pick menu entries and submit a repository id. Tests that
// never start the threads still pass through stopLoop on teardown, and then it only sets the flag
// and calls shutdownLocalModels.
class SettingsEndToEnd : public vbtest::SettingsFixture {
protected:
    // The threads are joined before the base fixture tears down. A std::thread destroyed while
    // still joinable ends the program.
    void TearDown() override
    {
        stopLoop();
        vbtest::SettingsFixture::TearDown();
    }

    // The maintenance loop's local-model step every 20 ms, and the download monitor.
    void startLoopAndMonitor()
    {
        // Each step of the real loop is replaced. The data directory and helper programs always
        // count as present or installed. Selection reads the global provider and model, and
        // downloads go through the real downloadStartLLM.
        m_loop = std::thread([this] {
            MaintenanceSteps steps;
            steps.hasDataDirectory = [] {
                return true;
            };
            steps.prepare = [] {
            };
            steps.downloadProgramExists = [] {
                return true;
            };
            steps.installDownloadProgram = [] {
                return true;
            };
            steps.serverProgramExists = [] {
                return true;
            };
            steps.installLocalServerProgram = [] {
                return true;
            };
            steps.selection = [] {
                const auto s = globalUsingLLMModel().selection();
                return std::pair{ s.llmName, s.usingModel };
            };
            steps.downloadStartLLM = [](const QString& model) {
                downloadStartLLM(model);
            };
            // The loop's requested pause is ignored in favour of 20 ms. Returning false ends the
            // loop; m_stop is atomic because stopLoop sets it from the test thread.
            steps.pause = [this](std::chrono::milliseconds) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return !m_stop.load();
            };
            runMaintenanceLoop(steps);
        });
        m_monitor = std::thread([] { monitorLocalModelDownload(); });
    }

    // The loop is joined first so it can make no further downloadStartLLM call. Only then are
    // local models shut down, which lets the monitor return so it can be joined.
    void stopLoop()
    {
        m_stop.store(true);
        if (m_loop.joinable()) {
            m_loop.join();
        }
        shutdownLocalModels(); // ends the monitor
        if (m_monitor.joinable()) {
            m_monitor.join();
        }
    }

    // Asks the chat bot and waits for the whole answer (or an error).
    std::string ask(const std::string& question)
    {
        // Each question starts in an empty conversation, so the last dialog read back belongs to
        // this question.
        chatBot().switchTo(Conversation{});
        chatBot().answer(question, "", false, chatTables(store()));
        // The reply's end, not its first piece (which already clears `generating`).
        const QUuid asked = chatBot().dialogs().empty() ? QUuid() : chatBot().dialogs().back().id;
        // Done means the asked dialog is no longer being answered, nothing is generating, and the
        // last dialog awaits no reply. An empty dialog list keeps the wait going until the 20 s
        // timeout.
        const bool done = vbtest::eventuallyPumping(
            [&] {
                const auto dialogs = chatBot().dialogs();
                return !dialogs.empty() && !chatBot().isAnswering(asked) && !chatBot().generating()
                    && !dialogs.back().isAwaitingReply();
            },
            20s);
        EXPECT_TRUE(done);
        const auto dialogs = chatBot().dialogs();
        if (dialogs.empty()) {
            return {};
        }
        // An error comes back as text prefixed with "error: ", so a failed request shows in the
        // test's comparison instead of an empty string.
        return dialogs.back().errorMsg ? "error: " + *dialogs.back().errorMsg : dialogs.back().botMessage;
    }

    // row is called again each time, so after reopenPanel this reaches the new panel's section.
    ui::CustomModelSection& customSection() { return *row("Local LLM").customSection(); }

    // The activated signal is emitted by hand after the index is set, so the row reacts as it
    // would to a user's pick. An unknown entry fails the test.
    void pickInMenu(ui::PopupMenu* menu, const QString& entry)
    {
        const int index = menu->indexOfEntry(entry);
        ASSERT_GE(index, 0) << entry.toStdString();
        menu->setCurrentIndex(index);
        emit menu->activated(index);
    }

    // Selecting all first makes the typed id replace any earlier one. Return submits it.
    void submitRepository(const QString& repo)
    {
        QLineEdit* field = customSection().field();
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, repo);
        QTest::keyClick(field, Qt::Key_Return);
    }

private:
    std::atomic<bool> m_stop{ false };
    std::thread m_loop;
    std::thread m_monitor;
};

} // namespace

// The key is typed with spaces around it, and the Authorization header must carry it trimmed. The
// model picked in the OpenAI menu must appear in the request body. The selection starts at Gemini,
// so a request reaching this server shows the panel changed the provider.
TEST_F(SettingsEndToEnd, ATypedOpenAIKeyAndAPickedModelReachTheProvider)
{
    vbtest::FixtureHttpServer server;
    server.on("POST", "/v1/chat/completions",
        vbtest::ScriptedReply::lines(
            { R"(data: {"choices":[{"delta":{"content":"Hello from the fixture"}}]})", "", "data: [DONE]" }));
    // Points the OpenAI base URL at the local fixture server, so the single request is recorded
    // there.
    UserDefaults::standard().setString(QStringLiteral("openai_base_url"), QString::fromStdString(server.baseUrl()));
    globalUsingLLMModel().setSelection(QStringLiteral("Gemini"), QStringLiteral("gemini-2.0-flash"));

    APIKeyConfigurator& panel = openPanel();
    QTest::mouseClick(row("OpenAI").radio(), Qt::LeftButton);
    QLineEdit* key = panel.findChild<QLineEdit*>(QStringLiteral("openai_api_key"));
    ASSERT_NE(key, nullptr);
    key->setFocus();
    QTest::keyClicks(key, QStringLiteral(" sk-e2e-4471 "));
    pickInMenu(row("OpenAI").menu(), QStringLiteral("gpt-4o"));
    closePopup();

    EXPECT_EQ(ask("What does the report say?"), "Hello from the fixture");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), std::optional<std::string>("Bearer sk-e2e-4471"));
    EXPECT_NE(requests[0].body.find(R"("model":"gpt-4o")"), std::string::npos) << requests[0].body;
}

TEST_F(SettingsEndToEnd, PressingLocalLLMDownloadsWithARisingBarThenServes)
{
    // The first of four steps of a 4000-byte download runs at once, and each later step waits for
    // openGate with its number. So the bar holds at 25, then at 50.
    scriptDownloads(R"({"bytes": 4000, "steps": 4, "gated": true, "modelContent": "reply Served locally"})");
    openPanel();
    startLoopAndMonitor();
    QTest::mouseClick(row("Local LLM").radio(), Qt::LeftButton);
    // Clicking Local LLM selects its default model at once, before any download.
    EXPECT_EQ(globalUsingLLMModel().usingModel(), "gemma-3-12b");
    ui::ProviderRow& local = row("Local LLM");

    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return local.progress()->isVisible(); }, 20s));
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return local.progress()->bar()->value() == 25; }, 20s))
        << local.progress()->bar()->value();
    vbtest::saveScreenshot(window(), QStringLiteral("settings/local-downloading"));
    // A download running while the popup is closed shows again at the next opening.
    closePopup();
    // The row is taken from the reopened panel, so the value 25 must come from the running
    // download and not from the closed panel's widget.
    ui::ProviderRow& again = *reopenPanel().row(QStringLiteral("Local LLM"));
    EXPECT_TRUE(again.progress()->isVisible());
    EXPECT_EQ(again.progress()->bar()->value(), 25);
    openGate(2);
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return again.progress()->bar()->value() == 50; }, 20s))
        << again.progress()->bar()->value();
    openGate(3);
    openGate(4);
    // Gates 3 and 4 let the download finish. The status then becomes "Service ready" and both the
    // bar and the failure mark are hidden.
    ASSERT_TRUE(
        vbtest::eventuallyPumping([] { return globalUsingLLMModel().curModelStatus() == "Service ready"; }, 20s))
        << globalUsingLLMModel().curModelStatus().toStdString();
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return !again.progress()->isVisible(); }, 20s));
    EXPECT_FALSE(again.mark()->isVisible());
    closePopup();
    EXPECT_EQ(ask("Who answers?"), "Served locally");
}

// A scripted failure shows the row's mark with the failure tooltip and hides the progress bar.
TEST_F(SettingsEndToEnd, AFailedLocalDownloadShowsTheMark)
{
    scriptDownloads(R"({"bytes": 4000, "outcome": "fail"})");
    APIKeyConfigurator& panel = openPanel();
    startLoopAndMonitor();
    QTest::mouseClick(row("Local LLM").radio(), Qt::LeftButton);
    ui::ProviderRow& local = row("Local LLM");
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return local.mark()->isVisible(); }, 20s));
    EXPECT_EQ(local.mark()->toolTip(), "Model download failed!");
    EXPECT_FALSE(local.progress()->isVisible());
    (void)panel;
    vbtest::saveScreenshot(window(), QStringLiteral("settings/local-failed"));
}

// A repository with a single GGUF file is served without a chooser. It joins the local catalogue
// as owner/name/file, just before customerized-model, which stays last.
TEST_F(SettingsEndToEnd, AnOwnModelWithOneGGUFFileIsServedAndListedBeforeTheOwnModelEntry)
{
    scriptDownloads(R"({"bytes": 300, "listing": {"owner/solo": "gguf:solo.gguf"}, "modelContent": "reply Mine"})");
    openPanel();
    QTest::mouseClick(row("Local LLM").radio(), Qt::LeftButton);
    pickInMenu(row("Local LLM").menu(), QStringLiteral("customerized-model"));
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return customSection().isVisible(); }, 20s));

    // Ids that are not owner/name say so and queue nothing.
    submitRepository(QStringLiteral("just-a-name"));
    EXPECT_EQ(customSection().hint(), "Enter the repository as owner/name");

    submitRepository(QStringLiteral("owner/solo"));
    // An accepted owner/name id clears the hint.
    EXPECT_EQ(customSection().hint(), QString());
    ASSERT_TRUE(
        vbtest::eventuallyPumping([] { return globalUsingLLMModel().curModelStatus() == "Service ready"; }, 20s))
        << globalUsingLLMModel().curModelStatus().toStdString();
    const QStringList models = globalSupportedLLMs().at(localLLMCatalogueIndex)->serialModels;
    ASSERT_GE(models.size(), 2);
    EXPECT_EQ(models.at(models.size() - 2), "owner/solo/solo.gguf");
    EXPECT_EQ(models.last(), "customerized-model");
    // The menu lists it at once.
    ASSERT_TRUE(vbtest::eventuallyPumping(
        [&] { return row("Local LLM").menu()->indexOfEntry("owner/solo/solo.gguf") > 0; }, 20s));
    closePopup();
    EXPECT_EQ(ask("Whose model?"), "Mine");
}

// Repositories that are missing or hold no GGUF file show the mark with a reason. One with three
// GGUF files offers the chooser, and only the file chosen there is served.
TEST_F(SettingsEndToEnd, SeveralGGUFFilesAreChosenInTheChooserAndTheChosenOneIsServed)
{
    scriptDownloads(R"({"bytes": 300, "listing": {"owner/many": "mul_gguf:a.gguf:b.gguf:c.gguf",
        "owner/gone": "model_not_exist", "owner/pt": "pytorch"}, "modelContent": "reply From c"})");
    APIKeyConfigurator& panel = openPanel();
    QTest::mouseClick(row("Local LLM").radio(), Qt::LeftButton);
    pickInMenu(row("Local LLM").menu(), QStringLiteral("customerized-model"));

    // Checks that find nothing to serve say why, with the mark.
    const std::pair<const char*, const char*> dropped[]
        = { { "owner/gone", "Model repository not found, check failed!" },
              { "owner/pt", "No GGUF model in this repository, check failed!" } };
    // The submission is repeated inside the wait until the hint is empty, so a try that leaves a
    // hint is retried instead of failing at once. The mark's tooltip then has to name the reason.
    for (const auto& [repo, text] : dropped) {
        ASSERT_TRUE(vbtest::eventuallyPumping(
            [&, repo = repo] {
                submitRepository(QString::fromLatin1(repo));
                return customSection().hint().isEmpty();
            },
            20s));
        ASSERT_TRUE(vbtest::eventuallyPumping(
            [&, text = text] {
                return customSection().mark()->isVisible() && customSection().mark()->toolTip() == text;
            },
            20s))
            << repo;
    }

    ASSERT_TRUE(vbtest::eventuallyPumping(
        [&] {
            submitRepository(QStringLiteral("owner/many"));
            return customSection().hint().isEmpty();
        },
        20s));
    QPushButton* choose = customSection().chooseButton();
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return choose->isVisible(); }, 20s));
    vbtest::saveScreenshot(window(), QStringLiteral("settings/own-model-choose"));
    QTest::mouseClick(choose, Qt::LeftButton);
    ui::CustomerizedModelShowNote* note = panel.note();
    ASSERT_NE(note, nullptr);
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return note->isVisible(); }, 20s));
    // The chooser lists all three files and starts at row 0. Up and Down move the selection but
    // clamp at both ends, and a click both selects and highlights a row.
    ASSERT_EQ(note->rows().size(), 3u);
    EXPECT_EQ(note->showIndex(), 0);
    QTest::keyClick(note, Qt::Key_Up); // stops at the first row
    EXPECT_EQ(note->showIndex(), 0);
    QTest::keyClick(note, Qt::Key_Down);
    QTest::keyClick(note, Qt::Key_Down);
    QTest::keyClick(note, Qt::Key_Down); // stops at the last row
    EXPECT_EQ(note->showIndex(), 2);
    QTest::mouseClick(note->rows()[1], Qt::LeftButton);
    EXPECT_EQ(note->showIndex(), 1);
    EXPECT_TRUE(note->rows()[1]->highlighted());
    QTest::mouseClick(note->rows()[2], Qt::LeftButton);
    vbtest::saveScreenshot(window(), QStringLiteral("settings/chooser"));
    QTest::mouseClick(note->chooseButton(), Qt::LeftButton);

    // After row 2 is chosen, c.gguf comes first in the available list and the list reads c, b, a.
    EXPECT_EQ(availableGGUFModelFiles().get(), (QStringList{ "c.gguf", "b.gguf", "a.gguf" }));
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return panel.note() == nullptr; }, 20s));
    ASSERT_EQ(this->panel(), &panel); // the settings popup stays open around the closed sheet
    EXPECT_EQ(panel.width(), 380);
    EXPECT_FALSE(panel.showButton());
    EXPECT_TRUE(vbtest::eventuallyPumping([&] { return !choose->isVisible(); }, 20s));
    ASSERT_TRUE(
        vbtest::eventuallyPumping([] { return globalUsingLLMModel().curModelStatus() == "Service ready"; }, 20s))
        << globalUsingLLMModel().curModelStatus().toStdString();
    // Only the chosen file of the repository is registered as a local model.
    EXPECT_TRUE(localLLM().contains(QStringLiteral("owner/many/c.gguf")));
    EXPECT_FALSE(localLLM().contains(QStringLiteral("owner/many/a.gguf")));
    closePopup();
    EXPECT_EQ(ask("Which file?"), "From c");
}

// Closing the settings popup while the chooser is open destroys the chooser without a choice. The
// file list keeps its order and the check stays mulGGUF, so the next opening offers the choose
// button again.
TEST_F(SettingsEndToEnd, ClosingThePopupWithTheChooserOpenChoosesNothing)
{
    scriptDownloads(R"({"listing": {"owner/many": "mul_gguf:a.gguf:b.gguf"}})");
    APIKeyConfigurator& panel = openPanel();
    QTest::mouseClick(row("Local LLM").radio(), Qt::LeftButton);
    pickInMenu(row("Local LLM").menu(), QStringLiteral("customerized-model"));
    submitRepository(QStringLiteral("owner/many"));
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return customSection().chooseButton()->isVisible(); }, 20s));
    QTest::mouseClick(customSection().chooseButton(), Qt::LeftButton);
    // QPointer turns null when the chooser is destroyed, so the check after closePopup reads no
    // freed object.
    QPointer<ui::CustomerizedModelShowNote> note = panel.note();
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return note != nullptr && note->isVisible(); }, 20s));
    QTest::keyClick(note, Qt::Key_Down);

    closePopup();
    EXPECT_TRUE(note.isNull());
    EXPECT_EQ(availableGGUFModelFiles().get(), (QStringList{ "a.gguf", "b.gguf" }));
    EXPECT_EQ(curCustomerizedModelCheck.load(), CustomerizedModelCheck::mulGGUF);

    // The next showing offers the button again; Escape in the chooser closes it unchosen and hides the button.
    openPanel();
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return customSection().chooseButton()->isVisible(); }, 20s));
    QTest::mouseClick(customSection().chooseButton(), Qt::LeftButton);
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return this->panel()->note() != nullptr; }, 20s));
    ui::CustomerizedModelShowNote* second = this->panel()->note();
    QTest::keyClick(second, Qt::Key_Escape);
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return this->panel()->note() == nullptr; }, 20s));
    ASSERT_NE(popup(), nullptr); // Escape in the sheet leaves the settings open
    EXPECT_FALSE(this->panel()->showButton());
    EXPECT_TRUE(vbtest::eventuallyPumping([&] { return !customSection().chooseButton()->isVisible(); }, 20s));
    // Hidden, it keeps its place, so the section does not jump.
    EXPECT_TRUE(customSection().chooseButton()->sizePolicy().retainSizeWhenHidden());
    // Escape, like closing the popup, leaves the check state at mulGGUF.
    EXPECT_EQ(curCustomerizedModelCheck.load(), CustomerizedModelCheck::mulGGUF);
}
