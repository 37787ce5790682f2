// The real program on a virtual X server: a question typed with xdotool into the chat pane of a single-document
// chat and sent, answered by a fixture provider on 127.0.0.1; the answer is kept across SIGTERM and a restart.

#include "BackendProcess.h"
#include "VirtualDisplay.h"

#include "platform/defaults/SecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "store/LocalDataHouse.h"
#include "store/StoreDefaults.h"
#include "support/Eventually.h"
#include "support/FixtureHttpServer.h"
#include "support/TempHome.h"
#include "support/TestPdf.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QThread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

using vbtest::BackendProcess;
using vbtest::VirtualDisplay;
using namespace std::chrono_literals;

namespace {

constexpr char kAnswer[] = "Kestrels nest on ledges and in old buildings.";

QString screenshotPath(const QString& name)
{
    const QString named = qEnvironmentVariable("VB_SCREENSHOT_DIR");
    const QString folder = named.isEmpty() ? QStringLiteral(VB_DEFAULT_SCREENSHOT_DIR) : named;
    QDir().mkpath(folder + "/chat");
    return QDir::cleanPath(folder + "/chat/" + name + ".png");
}

vbtest::ScriptedReply wordByWord(const std::string& reply, std::chrono::milliseconds pause = 30ms)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < reply.size()) {
        const std::size_t space = reply.find(' ', at);
        const std::size_t end = space == std::string::npos ? reply.size() : space + 1;
        const nlohmann::json line
            = { { "choices", { { { "index", 0 }, { "delta", { { "content", reply.substr(at, end - at) } } } } } } };
        lines.push_back("data: " + line.dump());
        at = end;
    }
    lines.emplace_back("data: [DONE]");
    return vbtest::ScriptedReply::lines(lines, pause);
}

// The stored conversations as the program wrote them (read afresh from the settings file).
std::string storedConversations(const vbtest::TempHome& home)
{
    vb::UserDefaults defaults(home.config() + QStringLiteral("/vellumbright/vellumbright.conf"));
    return defaults.jsonText(QStringLiteral("conversations")).value_or("");
}

// The number of pixels of the answer bubble's green (a light green: green well above red and blue) in the chat
// pane's part of a screenshot right of the avatar column, which is green too: the sidebar's 400 px, the pane's
// padding and the 50 px avatar, up to `right`.
int answerGreenPixels(const QString& screenshot, int right)
{
    const QImage picture(screenshot);
    int count = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 400 + 70; x < std::min(right, picture.width()); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (c.green() > c.red() + 15 && c.green() > c.blue() + 15) {
                ++count;
            }
        }
    }
    return count;
}

class ChatWindowProcess : public vbtest::TempHomeTest {
protected:
    void SetUp() override
    {
        if (!VirtualDisplay::available()) {
            GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it)";
        }
        QString error;
        ASSERT_TRUE(display.start(error)) << error.toStdString();
    }

    // The program with the chat's window on the virtual display, once its first frame is drawn; the window's id.
    QString startWithWindow(BackendProcess& app)
    {
        const QString window = vbtest::startWithWindow(app, display, "kestrels");
        QThread::msleep(500); // the first frame
        return window;
    }

    // Gives `window` the keyboard and clicks into the question field at the bottom of the chat pane (right of the
    // 400 px sidebar, left of the viewer); no window manager runs here. The window's height.
    int clickIntoQuestion(const QString& window)
    {
        EXPECT_TRUE(display.run("xdotool", { "windowfocus", "--sync", window }).has_value());
        const QString geometry = display.run("xdotool", { "getwindowgeometry", "--shell", window }).value_or(QString());
        int height = 760;
        for (const QString& line : geometry.split('\n')) {
            if (line.startsWith("HEIGHT=")) {
                height = line.mid(7).toInt();
            }
        }
        EXPECT_TRUE(display
                        .run("xdotool",
                            { "mousemove", "--window", window, QString::number(400 + 150), QString::number(height - 40),
                                "click", "1" })
                        .has_value());
        return height;
    }

    // A single-document chat over a two-page PDF, read and saved as the intake leaves it, and the provider's
    // address and key.
    void storeKestrelChat(const vbtest::FixtureHttpServer& provider)
    {
        const QString pdf = home.documents() + QStringLiteral("/kestrels.pdf");
        ASSERT_TRUE(vbtest::TestPdf()
                        .textPage({ "Kestrels hover over fields and hunt voles." })
                        .textPage({ "They nest on ledges and in old buildings." })
                        .write(pdf.toStdString()));
        {
            vb::store::LocalDataHouse store(
                vb::store::LocalDataHouse::defaultShowItemsCount, vb::store::defaultStoreServices());
            store.add(vb::store::File::fromLocalPath(pdf), QUuid::createUuid());
            store.waitForIngestion();
            store.shutdown();
            store.flush();
        }
        vb::UserDefaults& defaults = vb::UserDefaults::standard();
        defaults.setBool(QStringLiteral("firstOpen"), false);
        defaults.setString(QStringLiteral("openai_base_url"), QString::fromStdString(provider.baseUrl()));
        vb::SecretStore::standard().setValue(QStringLiteral("openai_api_key"), QStringLiteral("e2e-key"));
        defaults.sync();
    }

    VirtualDisplay display;
};

} // namespace

TEST_F(ChatWindowProcess, AQuestionTypedAndSentIsAnsweredAndKeptAcrossSigtermAndARestart)
{
    vbtest::FixtureHttpServer provider;
    provider.on("POST", "/v1/chat/completions", wordByWord(kAnswer));

    ASSERT_NO_FATAL_FAILURE(storeKestrelChat(provider));

    BackendProcess app(home);
    const QString window = startWithWindow(app);
    ASSERT_FALSE(window.isEmpty());
    // No window manager runs here: the test gives the window the keyboard, then clicks into the question field at
    // the bottom of the chat pane (right of the 400 px sidebar, left of the viewer).
    ASSERT_TRUE(display.run("xdotool", { "windowfocus", "--sync", window }).has_value());
    const QString geometry = display.run("xdotool", { "getwindowgeometry", "--shell", window }).value_or(QString());
    int height = 760;
    for (const QString& line : geometry.split('\n')) {
        if (line.startsWith("HEIGHT=")) {
            height = line.mid(7).toInt();
        }
    }
    ASSERT_TRUE(display
                    .run("xdotool",
                        { "mousemove", "--window", window, QString::number(400 + 150), QString::number(height - 40),
                            "click", "1" })
                    .has_value());
    ASSERT_TRUE(display.run("xdotool", { "type", "--delay", "20", "Where do kestrels nest?" }).has_value());
    EXPECT_TRUE(display.run("import", { "-window", "root", screenshotPath("xvfb-typed") }).has_value());
    ASSERT_TRUE(display.run("xdotool", { "key", "Tab", "space" }).has_value());

    ASSERT_TRUE(provider.waitForRequests(1, 30s)) << app.output();
    EXPECT_NE(provider.requests().front().body.find("Where do kestrels nest?"), std::string::npos);
    EXPECT_TRUE(
        vbtest::eventually([&] { return storedConversations(home).find(kAnswer) != std::string::npos; }, 20s, 50ms))
        << storedConversations(home);
    QThread::msleep(300);
    EXPECT_TRUE(display.run("import", { "-window", "root", screenshotPath("xvfb-answer") }).has_value());

    ASSERT_TRUE(app.signalAndWait(SIGTERM, 60s)) << app.output();
    EXPECT_EQ(app.exitCode(), 0) << app.output();
    const std::string kept = storedConversations(home);
    EXPECT_NE(kept.find("Where do kestrels nest?"), std::string::npos);
    EXPECT_NE(kept.find(kAnswer), std::string::npos);

    // Started again, the chat shows the exchange; the answer is still stored after a second SIGTERM.
    BackendProcess again(home);
    ASSERT_FALSE(startWithWindow(again).isEmpty());
    QThread::msleep(800); // the motion to the end, and the viewer's pages after the document check
    EXPECT_TRUE(display.run("import", { "-window", "root", screenshotPath("xvfb-after-restart") }).has_value());
    ASSERT_TRUE(again.signalAndWait(SIGTERM, 60s)) << again.output();
    EXPECT_EQ(again.exitCode(), 0) << again.output();
    EXPECT_NE(storedConversations(home).find(kAnswer), std::string::npos);
    EXPECT_EQ(provider.requestCount(), 1u);
}

TEST_F(ChatWindowProcess, AParagraphAnsweredBeforeCtrlQIsOnScreenAfterTheRestartAndSoIsTheNextOne)
{
    std::string paragraph;
    while (paragraph.size() < 700) {
        paragraph += "Kestrels hover over open fields and hunt voles from a still point in the air. ";
    }
    vbtest::FixtureHttpServer provider;
    provider.on("POST", "/v1/chat/completions", wordByWord(paragraph, 2ms));
    ASSERT_NO_FATAL_FAILURE(storeKestrelChat(provider));

    BackendProcess app(home);
    const QString window = startWithWindow(app);
    ASSERT_FALSE(window.isEmpty());
    clickIntoQuestion(window);
    ASSERT_TRUE(display.run("xdotool", { "type", "--delay", "20", "What do kestrels do?" }).has_value());
    ASSERT_TRUE(display.run("xdotool", { "key", "Tab", "space" }).has_value());
    ASSERT_TRUE(provider.waitForRequests(1, 30s)) << app.output();
    ASSERT_TRUE(vbtest::eventually(
        [&] { return storedConversations(home).find(paragraph.substr(0, 600)) != std::string::npos; }, 20s, 50ms));
    QThread::msleep(800); // the motion to the end
    const QString answered = screenshotPath("xvfb-paragraph-answered");
    ASSERT_TRUE(display.run("import", { "-window", "root", answered }).has_value());
    const int shownBefore = answerGreenPixels(answered, 800);
    EXPECT_GT(shownBefore, 20000) << "the answer bubble is on screen";

    // Through XTEST to the focused window, as a user's keyboard would: a key sent to the window itself fails on the
    // release once the quit has destroyed it, whatever the program did, so the tool's status tells nothing here.
    ASSERT_TRUE(display.run("xdotool", { "windowfocus", "--sync", window }).has_value());
    display.run("xdotool", { "key", "--clearmodifiers", "ctrl+q" });
    ASSERT_TRUE(app.waitForEnd(60s)) << app.output();
    EXPECT_EQ(app.exitCode(), 0) << app.output();

    // Started again: the same bubble is drawn in the transcript, not only kept in the conversation.
    BackendProcess again(home);
    const QString restarted = startWithWindow(again);
    ASSERT_FALSE(restarted.isEmpty());
    QThread::msleep(800); // the motion to the end
    const QString afterRestart = screenshotPath("xvfb-paragraph-after-restart");
    ASSERT_TRUE(display.run("import", { "-window", "root", afterRestart }).has_value());
    const int shownAgain = answerGreenPixels(afterRestart, 800);
    EXPECT_GT(shownAgain, shownBefore * 9 / 10) << "the answer bubble is on screen again";

    // A question asked there is drawn with its answer.
    provider.on("POST", "/v1/chat/completions", wordByWord("On ledges and in old buildings."));
    clickIntoQuestion(restarted);
    ASSERT_TRUE(display.run("xdotool", { "type", "--delay", "20", "Where do they nest?" }).has_value());
    ASSERT_TRUE(display.run("xdotool", { "key", "Tab", "space" }).has_value());
    ASSERT_TRUE(provider.waitForRequests(2, 30s)) << again.output();
    ASSERT_TRUE(vbtest::eventually(
        [&] { return storedConversations(home).find("On ledges and in old buildings.") != std::string::npos; }, 20s,
        50ms));
    QThread::msleep(800);
    const QString nextAnswer = screenshotPath("xvfb-paragraph-next-answer");
    ASSERT_TRUE(display.run("import", { "-window", "root", nextAnswer }).has_value());
    EXPECT_GT(answerGreenPixels(nextAnswer, 800), shownAgain + 3000) << "the new answer's bubble is drawn too";
    ASSERT_TRUE(again.signalAndWait(SIGTERM, 60s)) << again.output();
}
