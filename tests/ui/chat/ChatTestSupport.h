#pragma once

// The window over a real store and chat bot, with an OpenAI-style provider on 127.0.0.1 (a fixture server through
// "openai_base_url") and helpers for the chat pane: PDFs written into the home, chats added through the store,
// questions typed and sent through the real widgets.

#include "support/FixtureHttpServer.h"
#include "ui/support/WindowFixture.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <string>
#include <vector>

namespace vb::ui {
class ContentView;
class DialogView;
class PlaceholderView;
class ShowPDFView;
class Transcript;
} // namespace vb::ui

namespace chattest {

// One server-sent line of a chat-completions stream carrying `content` (JSON-escaped here).
[[nodiscard]] std::string chunk(const std::string& content);
// A whole streamed reply made of `pieces`.
[[nodiscard]] vbtest::ScriptedReply streamedReply(
    const std::vector<std::string>& pieces, std::chrono::milliseconds pause = std::chrono::milliseconds(0));

class ChatPaneFixture : public vbtest::WindowFixture {
protected:
    ChatPaneFixture();

    // The provider answers every question with `pieces`.
    void replyWith(
        const std::vector<std::string>& pieces, std::chrono::milliseconds pause = std::chrono::milliseconds(0));
    void setOpenAIKey(const QString& key);

    // A PDF of one page per entry in the home's Documents folder; its absolute path.
    QString writePdf(const QString& name, const std::vector<std::vector<std::string>>& pages = { { "Some text" } });
    // A single-document chat over `path`, focused; its id.
    QUuid addSingle(const QString& path);
    // A batch chat over `paths`, focused; its id.
    QUuid addBatch(const QStringList& paths);

    [[nodiscard]] vb::ui::ContentView& content() const;
    [[nodiscard]] vb::ui::PlaceholderView& pane() const;
    [[nodiscard]] vb::ui::Transcript& transcript() const;
    [[nodiscard]] vb::ui::ShowPDFView& viewer() const;
    // The row of dialog `index` (built on demand is not attempted: nullptr when not built).
    [[nodiscard]] vb::ui::DialogView* row(int index) const;

    // Types `question` into the editor and clicks the send button.
    void typeAndSend(const QString& question);
    // Runs the event loop until the last dialog's reply has ended and the transcript shows it.
    bool waitForReply(int timeoutMs = 20000);

    vbtest::FixtureHttpServer server;
};

} // namespace chattest
