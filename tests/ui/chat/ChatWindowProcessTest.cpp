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

vbtest::ScriptedReply wordByWord(const std::string& reply)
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
    return vbtest::ScriptedReply::lines(lines, 30ms);
}

// The stored conversations as the program wrote them (read afresh from the settings file).
std::string storedConversations(const vbtest::TempHome& home)
{
    vb::UserDefaults defaults(home.config() + QStringLiteral("/vellumbright/vellumbright.conf"));
    return defaults.jsonText(QStringLiteral("conversations")).value_or("");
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

    VirtualDisplay display;
};

} // namespace

TEST_F(ChatWindowProcess, AQuestionTypedAndSentIsAnsweredAndKeptAcrossSigtermAndARestart)
{
    vbtest::FixtureHttpServer provider;
    provider.on("POST", "/v1/chat/completions", wordByWord(kAnswer));

    // A single-document chat, read and saved as the intake leaves it, and the provider's address and key.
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
    EXPECT_TRUE(display.run("import", { "-window", "root", screenshotPath("xvfb-after-restart") }).has_value());
    ASSERT_TRUE(again.signalAndWait(SIGTERM, 60s)) << again.output();
    EXPECT_EQ(again.exitCode(), 0) << again.output();
    EXPECT_NE(storedConversations(home).find(kAnswer), std::string::npos);
    EXPECT_EQ(provider.requestCount(), 1u);
}
