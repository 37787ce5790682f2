/*
 * Test helpers for the chat pane that drive the real window against a fixture HTTP server, which
 * stands in for an OpenAI-style chat-completions provider. The constructor points the app's base
 * URL and API key at that server, and replyWith scripts what the server streams back. writePdf,
 * addSingle and addBatch put documents and chats into the store. The view accessors walk down from
 * the window's content view, and typeAndSend with waitForReply runs one question through the real
 * widgets and event loop.
 */
#include "ChatTestSupport.h"

#include "chat/ChatBot.h"
#include "platform/defaults/SecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "shell/window/MainWindow.h"
#include "store/LocalDataHouse.h"
#include "support/Eventually.h"
#include "support/TestPdf.h"
#include "ui/chat/ContentView.h"
#include "ui/chat/DialogView.h"
#include "ui/chat/InputBar.h"
#include "ui/chat/PlaceholderView.h"
#include "ui/chat/ShowPDFView.h"
#include "ui/chat/Transcript.h"

#include <QTest>

#include <nlohmann/json.hpp>

namespace chattest {

std::string chunk(const std::string& content)
{
    // One stream event: choices[0].delta carries `content` (escaped by nlohmann::json), and
    // finish_reason is null so the reply is not yet ended.
    nlohmann::json line = { { "choices",
        { { { "index", 0 }, { "delta", { { "content", content } } }, { "finish_reason", nullptr } } } } };
    return "data: " + line.dump();
}

vbtest::ScriptedReply streamedReply(const std::vector<std::string>& pieces, std::chrono::milliseconds pause)
{
    // One line per piece plus the terminator, hence the reserve of size + 1.
    std::vector<std::string> lines;
    lines.reserve(pieces.size() + 1);
    for (const auto& piece : pieces) {
        lines.push_back(chunk(piece));
    }
    // The stream ends with this sentinel line, so an empty `pieces` still gives a complete, empty
    // reply.
    lines.emplace_back("data: [DONE]");
    return vbtest::ScriptedReply::lines(lines, pause);
}

ChatPaneFixture::ChatPaneFixture()
{
    // Points the chat client at the fixture server before any window is opened.
    vb::UserDefaults::standard().setString(QStringLiteral("openai_base_url"), QString::fromStdString(server.baseUrl()));
    setOpenAIKey(QStringLiteral("test-key"));
}

void ChatPaneFixture::replyWith(const std::vector<std::string>& pieces, std::chrono::milliseconds pause)
{
    server.on("POST", "/v1/chat/completions", streamedReply(pieces, pause));
}

void ChatPaneFixture::setOpenAIKey(const QString& key)
{
    vb::SecretStore::standard().setValue(QStringLiteral("openai_api_key"), key);
}

QString ChatPaneFixture::writePdf(const QString& name, const std::vector<std::vector<std::string>>& pages)
{
    vbtest::TestPdf pdf;
    for (const auto& lines : pages) {
        pdf.textPage(lines);
    }
    const QString path = home.documents() + QLatin1Char('/') + name;
    // A failed write is a non-fatal expectation, so the path is still returned and the test goes
    // on.
    EXPECT_TRUE(pdf.write(path.toStdString())) << path.toStdString();
    return path;
}

QUuid ChatPaneFixture::addSingle(const QString& path)
{
    const QUuid id = QUuid::createUuid();
    store().add(vb::store::File::fromLocalPath(path), id);
    // Lets the window handle the store's change so the new chat is shown before the caller looks
    // at it.
    QCoreApplication::processEvents();
    return id;
}

QUuid ChatPaneFixture::addBatch(const QStringList& paths)
{
    std::vector<vb::store::File> files;
    for (const QString& path : paths) {
        files.push_back(vb::store::File::fromLocalPath(path));
    }
    const QUuid id = QUuid::createUuid();
    store().add(false, QString(), files, id);
    QCoreApplication::processEvents();
    return id;
}

vb::ui::ContentView& ChatPaneFixture::content() const
{
    return *window().contentView();
}

vb::ui::PlaceholderView& ChatPaneFixture::pane() const
{
    return *content().placeholderView();
}

vb::ui::Transcript& ChatPaneFixture::transcript() const
{
    return *pane().transcript();
}

vb::ui::ShowPDFView& ChatPaneFixture::viewer() const
{
    return *content().pdfView();
}

vb::ui::DialogView* ChatPaneFixture::row(int index) const
{
    return transcript().row(index);
}

void ChatPaneFixture::typeAndSend(const QString& question)
{
    vb::ui::InputBar& bar = *pane().inputBar();
    bar.editor()->setFocus();
    // Clears any earlier text so the sent question is exactly `question`.
    bar.editor()->clear();
    QTest::keyClicks(bar.editor(), question);
    QTest::mouseClick(bar.sendButton(), Qt::LeftButton);
}

bool ChatPaneFixture::waitForReply(int timeoutMs)
{
    return vbtest::eventuallyPumping(
        [&] {
            const auto& conversation = chatBot().conversation();
            // Not done while there is no conversation, no dialog yet, or the bot is still
            // generating.
            if (!conversation || conversation->dialogs.empty() || chatBot().generating()) {
                return false;
            }
            const vb::Dialog& last = conversation->dialogs.back();
            if (last.isAwaitingReply() || chatBot().isAnswering(last.id)) {
                return false;
            }
            // The last dialog's row must be built and past its caret; requestCount > 0 keeps a
            // reply that came from elsewhere from counting.
            vb::ui::DialogView* shown = transcript().row(static_cast<int>(conversation->dialogs.size()) - 1);
            return shown != nullptr && shown->content() != vb::ui::DialogView::Content::caret
                && server.requestCount() > 0;
        },
        std::chrono::milliseconds(timeoutMs));
}

} // namespace chattest
