// The chat pane in the real window: the send checks and hints, the frame with the viewer toggle, the input bar,
// long conversations and a restart with an unanswered question.

#include "ChatTestSupport.h"

#include "app/Catalogues.h"
#include "app/SharedState.h"
#include "chat/ChatBot.h"
#include "chat/Conversation.h"
#include "platform/defaults/SecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "shell/window/MainWindow.h"
#include "store/LocalDataHouse.h"
#include "support/Eventually.h"
#include "ui/chat/BordedBackground.h"
#include "ui/chat/ContentView.h"
#include "ui/chat/DialogView.h"
#include "ui/chat/InputBar.h"
#include "ui/chat/PlaceholderView.h"
#include "ui/chat/ShowPDFView.h"
#include "ui/chat/Transcript.h"
#include "ui/common/Colors.h"
#include "ui/rules/SendRules.h"
#include "ui/support/Screenshots.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using chattest::ChatPaneFixture;
using vb::ui::SendHint;

namespace {

// The key names cleared before each send case, so no earlier case's key can let a question
// through.
const char* const kKeyNames[]
    = { "openai_api_key", "anthropic_api_key", "gemini_api_key", "deepseek_api_key", "openrouter_api_key" };

void clearKeys()
{
    for (const char* name : kKeyNames) {
        vb::SecretStore::standard().remove(QLatin1String(name));
    }
}

void setLocalStatus(const QString& model, vb::LocalModelDownloadStatus status)
{
    // The custom model entry keeps its own status object; other models are looked up in the local
    // model catalogue.
    if (model == QLatin1String(vb::customerizedModelEntry)) {
        vb::customerizedLocalModelStatus()->setDownloadStatus(status);
        return;
    }
    const auto entry = vb::localLLM().find(model);
    // A fatal assertion here only leaves this helper; the calling test keeps running but is marked
    // failed.
    ASSERT_TRUE(entry && entry->LocalLLaMaStatus) << model.toStdString();
    entry->LocalLLaMaStatus->setDownloadStatus(status);
}

// Selects all of a shown text as a user does: pressed at its first character and dragged past its last.
void dragAcross(QWidget* text)
{
    auto* area = qobject_cast<QAbstractScrollArea*>(text);
    // Scroll areas take mouse input on their viewport, so the drag is sent there.
    QWidget* target = area ? area->viewport() : text;
    const QPoint from(1, 1);
    const QPoint to(target->width() - 1, target->height() - 1);
    QTest::mousePress(target, Qt::LeftButton, {}, from);
    // The move is built by hand so it carries the held left button, which makes it a drag and not
    // a hover.
    QMouseEvent move(
        QEvent::MouseMove, QPointF(to), target->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QTest::mouseRelease(target, Qt::LeftButton, {}, to);
}

} // namespace

class ChatPane : public ChatPaneFixture {
protected:
    void SetUp() override
    {
        vbtest::registerProviderCatalogue();
        // Points the local model server port at the test's fake server and makes every reply "ok".
        vb::UserDefaults::standard().setInteger(QStringLiteral("local_model_server_port"), server.port());
        replyWith({ "ok" });
    }

    // Sends `text` through the button; whether the chat bot took it.
    bool press(const QString& text)
    {
        // A send is counted as taken only when the dialog list grew by exactly one.
        const std::size_t before = chatBot().dialogs().size();
        pane().setText(text);
        QTest::mouseClick(pane().inputBar()->sendButton(), Qt::LeftButton);
        const bool taken = chatBot().dialogs().size() == before + 1;
        if (taken) {
            // The reply's end, not its first piece (which already clears `generating`).
            const QUuid asked = chatBot().dialogs().back().id;
            // Waits up to 20 s until the last question is no longer being answered, nothing is
            // generating, and the last dialog no longer awaits a reply, so the next case starts
            // idle.
            EXPECT_TRUE(vbtest::eventuallyPumping(
                [&] {
                    return !chatBot().isAnswering(asked) && !chatBot().generating()
                        && !chatBot().dialogs().back().isAwaitingReply();
                },
                20s));
        }
        return taken;
    }

    void closeHints()
    {
        // Closes whichever of the three hint boxes is showing; processing events afterwards lets
        // the pane clear its alert state.
        for (SendHint hint : { SendHint::noFilesLoad, SendHint::setAPIKey, SendHint::localModelServerNotReady }) {
            if (QMessageBox* box = pane().hintBox(hint)) {
                box->done(QMessageBox::Ok);
            }
        }
        QCoreApplication::processEvents();
    }
};

TEST_F(ChatPane, SendChecksGiveTheirHintOrHandTheQuestionOver)
{
    openWindow();
    clearKeys();
    vb::globalUsingLLMModel().setLlmName(QStringLiteral("OpenAI"));
    vb::globalUsingLLMModel().setUsingModel(QStringLiteral("gpt-4o"));

    // No document anywhere: the first hint, and the text stays.
    EXPECT_FALSE(press(QStringLiteral("hello")));
    EXPECT_TRUE(pane().noFilesLoadAlert());
    EXPECT_EQ(pane().text(), "hello");
    vbtest::saveScreenshot(window(), QStringLiteral("chat/hint-no-files"));
    closeHints();
    EXPECT_FALSE(pane().noFilesLoadAlert());

    // With a document loaded, the file check passes and the key and model checks decide each case.
    addSingle(writePdf(QStringLiteral("paper.pdf")));

    struct Case {
        const char* name;
        const char* llmName;
        const char* model;
        const char* key; // a key set before sending, or nullptr for none
        std::optional<vb::LocalModelDownloadStatus> local;
        std::optional<SendHint> hint; // none: handed over
    };
    using S = vb::LocalModelDownloadStatus;
    // Each row is expected to be sent when hint is empty. A key for a different provider still
    // lets the question through, the remote entry needs no key, and a local model passes only once
    // downloaded, even with its server stopped.
    const Case cases[] = {
        { "OpenAI without keys", "OpenAI", "gpt-4o", nullptr, std::nullopt, SendHint::setAPIKey },
        { "OpenAI with only a DeepSeek key", "OpenAI", "gpt-4o", "deepseek_api_key", std::nullopt, std::nullopt },
        { "Remote LLM without keys", "Remote LLM", "Remote LLM", nullptr, std::nullopt, std::nullopt },
        { "local model downloading", "Local LLM", "llama-3.2-3b", nullptr, S::downloading,
            SendHint::localModelServerNotReady },
        { "local model failed", "Local LLM", "llama-3.2-3b", nullptr, S::downloadFail,
            SendHint::localModelServerNotReady },
        { "local model not downloaded", "Local LLM", "llama-3.2-3b", nullptr, S::notDownloadYet,
            SendHint::localModelServerNotReady },
        { "local model downloaded, server stopped", "Local LLM", "llama-3.2-3b", nullptr, S::downloadSucess,
            std::nullopt },
        { "own model not downloaded", "Local LLM", vb::customerizedModelEntry, nullptr, S::notDownloadYet,
            SendHint::localModelServerNotReady },
        { "own model downloaded", "Local LLM", vb::customerizedModelEntry, nullptr, S::downloadSucess, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Keys are cleared per case so that one case's key cannot affect the next.
        clearKeys();
        if (c.key) {
            vb::SecretStore::standard().setValue(QLatin1String(c.key), QStringLiteral("a-key"));
        }
        vb::globalUsingLLMModel().setLlmName(QLatin1String(c.llmName));
        vb::globalUsingLLMModel().setUsingModel(QLatin1String(c.model));
        // Download status is set only for the local-model cases.
        if (c.local) {
            setLocalStatus(QLatin1String(c.model), *c.local);
        }
        const bool taken = press(QStringLiteral("question"));
        // Sent exactly when no hint is expected; the editor is emptied only on a send.
        EXPECT_EQ(taken, !c.hint.has_value());
        EXPECT_EQ(pane().text(), taken ? "" : "question");
        if (c.hint) {
            ASSERT_NE(pane().hintBox(*c.hint), nullptr);
            EXPECT_EQ(pane().hintBox(*c.hint)->text(), vb::ui::sendHintTitle(*c.hint));
            if (*c.hint == SendHint::setAPIKey) {
                vbtest::saveScreenshot(window(), QStringLiteral("chat/hint-api-key"));
            } else {
                vbtest::saveScreenshot(window(), QStringLiteral("chat/hint-local-model"));
            }
        }
        closeHints();
    }
}

TEST_F(ChatPane, TheButtonFaceFollowsTextAndGenerating)
{
    openWindow();
    vb::ui::SendButton* button = pane().inputBar()->sendButton();
    EXPECT_FALSE(button->canSendFace());
    // Text made only of spaces, tabs and line breaks keeps the grey face.
    pane().setText(QStringLiteral(" \n\t \n"));
    EXPECT_FALSE(button->canSendFace()) << "blanks and line breaks are no question";
    pane().setText(QStringLiteral("x"));
    EXPECT_TRUE(button->canSendFace());
    pane().setText(QString());
    EXPECT_FALSE(button->canSendFace());

    // Pressing the grey face does nothing.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(pane().noFilesLoadAlert());
    // Not even where a question would go: blanks are not sent, and they stay in the editor.
    addSingle(writePdf(QStringLiteral("paper.pdf")));
    EXPECT_FALSE(press(QStringLiteral("  \n  ")));
    EXPECT_EQ(pane().text(), "  \n  ");
    EXPECT_FALSE(pane().noFilesLoadAlert());
    // One visible character makes it a question, even after blanks and a line break.
    EXPECT_TRUE(press(QStringLiteral("  \n x")));

    chatBot().switchTo(vb::Conversation{});
    // While generating, the whole bar is disabled and the face stays grey even with text; clearing
    // the flag restores both.
    chatBot().setGenerating(true);
    QCoreApplication::processEvents();
    pane().setText(QStringLiteral("x"));
    EXPECT_FALSE(button->canSendFace());
    EXPECT_FALSE(pane().inputBar()->isEnabled());
    chatBot().setGenerating(false);
    QCoreApplication::processEvents();
    EXPECT_TRUE(pane().inputBar()->isEnabled());
    EXPECT_TRUE(button->canSendFace());
}

TEST_F(ChatPane, AHintClosesByItselfOnlyForItsOwnShowing)
{
    // A 400 ms auto-close. The first hint shows at 0 and is closed at about 250 ms; the second is
    // still checked at about 500 ms, past the first showing's deadline.
    vb::ui::PlaceholderView::setHintCloseMs(400);
    openWindow();
    pane().setText(QStringLiteral("hello"));
    pane().sendQuestion(true);
    QPointer<QMessageBox> first = pane().hintBox(SendHint::noFilesLoad);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowModality(), Qt::WindowModal);
    // The hint is window-modal and has a single button.
    EXPECT_EQ(first->buttons().size(), 1);
    // The user closes it at once and the hint comes again: the first showing's timer must not close the second.
    QTest::qWait(250);
    first->done(QMessageBox::Ok);
    QCoreApplication::processEvents();
    EXPECT_FALSE(pane().noFilesLoadAlert());
    pane().sendQuestion(true);
    QPointer<QMessageBox> second = pane().hintBox(SendHint::noFilesLoad);
    ASSERT_NE(second, nullptr);
    QTest::qWait(250); // past the first showing's 400 ms
    EXPECT_TRUE(second && second->isVisible());
    EXPECT_TRUE(pane().noFilesLoadAlert());
    // Its own time closes it.
    EXPECT_TRUE(vbtest::eventuallyPumping([&] { return !pane().noFilesLoadAlert(); }, 5s));
}

TEST_F(ChatPane, SummaryReachesTheRetrievalAsAbstract)
{
    std::vector<std::vector<std::string>> pages;
    for (int i = 0; i < 40; ++i) {
        pages.push_back({ "Filler page " + std::to_string(i) + " about river boats and harbour cranes number "
            + std::to_string(i * 7) + "." });
    }
    // The sentence the request must carry sits on the last of 41 pages, behind 40 filler pages.
    pages.push_back({ "Abstract. The abstract of this paper: kestrels nest on tall chimneys in winter." });
    openWindow();
    addSingle(writePdf(QStringLiteral("paper.pdf"), pages));
    // Ingestion must finish first, or the question could be asked before the document's text is in
    // the store.
    store().waitForIngestion();
    typeAndSend(QStringLiteral("Give me the summary"));
    // The fake server records each provider request; the first body is the one checked.
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(20)));
    const std::string body = server.requests().front().body;
    EXPECT_NE(body.find("kestrels nest on tall chimneys"), std::string::npos);
    // The provider is asked the question as typed.
    EXPECT_NE(body.find("Answer the question: Give me the summary"), std::string::npos);
}

TEST_F(ChatPane, TheFrameFollowsTheFocusedChat)
{
    openWindow();
    vb::ui::ContentView& frame = content();
    // No chats: no viewer, no toggle.
    EXPECT_FALSE(frame.viewerPresent());
    EXPECT_FALSE(frame.viewerToggle()->isVisible());
    EXPECT_EQ(vb::globalChatDesc().chatTitle(), "Vellumbright");
    vbtest::saveScreenshot(window(), QStringLiteral("chat/no-chats"));

    const QString paper = writePdf(QStringLiteral("paper.pdf"));
    const QUuid single = addSingle(paper);
    EXPECT_EQ(vb::globalChatDesc().chatTitle(), "paper.pdf");
    EXPECT_EQ(vb::globalChatDesc().chatFileType(), "Single");
    EXPECT_TRUE(frame.viewerPresent());
    EXPECT_TRUE(frame.viewerToggle()->isVisible());
    ASSERT_TRUE(chatBot().conversation().has_value());
    EXPECT_EQ(chatBot().conversation()->id, single);
    // The viewer sits right of the chat pane and takes half of the column.
    EXPECT_GT(viewer().x(), pane().x());
    // The viewer and the pane split the column within 2 pixels.
    EXPECT_NEAR(viewer().width(), pane().width(), 2);
    EXPECT_EQ(frame.viewerToggle()->property("toggleColor").value<QColor>(),
        vb::ui::systemColor(vb::ui::SystemColor::blue, false));

    frame.viewerToggle()->click();
    EXPECT_FALSE(frame.viewerPresent());
    EXPECT_FALSE(viewer().isVisible());
    // A hidden viewer gives a black toggle in light mode and a white one in dark mode.
    EXPECT_EQ(frame.viewerToggle()->property("toggleColor").value<QColor>(), QColor(Qt::black));
    vbtest::saveScreenshot(window(), QStringLiteral("chat/viewer-hidden"));
    vbtest::setApplicationDark(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(frame.viewerToggle()->property("toggleColor").value<QColor>(), QColor(Qt::white));
    // Light mode is restored so that the later screenshots and colours are taken in light mode.
    vbtest::setApplicationDark(false);
    frame.viewerToggle()->click();
    EXPECT_TRUE(frame.viewerPresent());

    // A batch of 12: the batch title, no viewer, no toggle, showDocView kept.
    QStringList batch;
    batch << writePdf(QStringLiteral("a.pdf"));
    // a.pdf plus b1 to b11 makes 12 files; the title is built from the first file's name and the
    // count.
    for (int i = 1; i < 12; ++i) {
        batch << writePdf(QStringLiteral("b%1.pdf").arg(i));
    }
    const QUuid many = addBatch(batch);
    EXPECT_EQ(vb::globalChatDesc().chatTitle(), "a.pdf...(Multiple 12 files)");
    EXPECT_EQ(vb::globalChatDesc().chatFileType(), "Multiple");
    EXPECT_FALSE(frame.viewerPresent());
    EXPECT_FALSE(frame.viewerToggle()->isVisible());
    EXPECT_TRUE(frame.showDocView());
    EXPECT_EQ(chatBot().conversation()->id, many);
    vbtest::saveScreenshot(window(), QStringLiteral("chat/batch"));

    // The held PDF added again comes to the top; its chat, viewer and conversation follow.
    // (The store moves it without a focus change: position 0 stays focused and now holds it.)
    addSingle(paper);
    QCoreApplication::processEvents();
    EXPECT_EQ(store().getCurChatId(), single);
    EXPECT_EQ(vb::globalChatDesc().chatTitle(), "paper.pdf");
    EXPECT_TRUE(frame.viewerPresent());
    EXPECT_EQ(viewer().url(), QUrl::fromLocalFile(paper));
    EXPECT_EQ(chatBot().conversation()->id, single);

    // A chat without a conversation of its own gets an empty one: the transcript is blank.
    EXPECT_EQ(transcript().builtCount(), 0);
}

TEST_F(ChatPane, TheFieldIsFortyPixelsInItsBorderedBackground)
{
    openWindow();
    vb::ui::InputBar& bar = *pane().inputBar();
    EXPECT_EQ(bar.editor()->height(), 40);
    EXPECT_EQ(bar.field()->height(), 56);
    EXPECT_EQ(bar.sendButton()->size(), QSize(56, 56));
    EXPECT_GT(bar.field()->width(), bar.width() / 2) << "the field takes the width the button leaves";
    EXPECT_EQ(bar.editor()->font().pixelSize(), 15);

    // A content of any height h gives a field of h + 16.
    for (int h : { 0, 20, 40, 120 }) {
        // Each height is wrapped in its own background, to check the fixed 16-pixel addition
        // around any content.
        auto* inner = new QWidget;
        inner->setFixedHeight(h);
        vb::ui::BordedBackground field(inner);
        field.resize(300, field.sizeHint().height());
        EXPECT_EQ(field.sizeHint().height(), h + 16) << h;
    }
}

TEST_F(ChatPane, KeysInTheEditor)
{
    openWindow();
    // Two chats, so arrow keys that reached the list would have another chat to move the focus to.
    addSingle(writePdf(QStringLiteral("paper.pdf")));
    addSingle(writePdf(QStringLiteral("other.pdf")));
    vb::ui::InputBar& bar = *pane().inputBar();
    bar.editor()->setFocus();
    QTest::keyClicks(bar.editor(), QStringLiteral("first"));
    QTest::keyClick(bar.editor(), Qt::Key_Return);
    QTest::keyClicks(bar.editor(), QStringLiteral("second"));
    EXPECT_EQ(pane().text(), "first\nsecond") << "Return is a line break";
    EXPECT_TRUE(chatBot().dialogs().empty()) << "no key sends";

    // The arrow keys move the caret and never the chat list's focus, also at the ends of the text.
    const qint64 focused = store().curshowidx();
    // Up twice and Down three times push the caret past both ends of the two-line text.
    for (Qt::Key key :
        { Qt::Key_Up, Qt::Key_Up, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right }) {
        QTest::keyClick(bar.editor(), key);
    }
    EXPECT_EQ(store().curshowidx(), focused);
    EXPECT_TRUE(bar.editor()->hasFocus());

    // Tab reaches the button; Space presses it.
    QTest::keyClick(bar.editor(), Qt::Key_Tab);
    EXPECT_TRUE(bar.sendButton()->hasFocus());
    // Space presses the focused button, which sends the editor text with its line break.
    QTest::keyClick(bar.sendButton(), Qt::Key_Space);
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return chatBot().dialogs().size() == 1; }, 20s));
    EXPECT_EQ(chatBot().dialogs()[0].userMessage, "first\nsecond");
    // When the reply is in, the editor has the focus again.
    ASSERT_TRUE(waitForReply());
    EXPECT_TRUE(vbtest::eventuallyPumping([&] { return bar.editor()->hasFocus(); }, 5s));
}

TEST_F(ChatPane, ASelectedQuestionOrErrorCopiesAsWritten)
{
    // A narrow window, so the long run without spaces must wrap.
    openWindow({ .size = QSize(900, 600) });
    addSingle(writePdf(QStringLiteral("paper.pdf")));
    const QString url = QStringLiteral("https://data.example.org/archive/2024/report-7f3a9c1e5b2.pdf");
    // A 60-character run without spaces forces a wrap inside a word.
    ASSERT_EQ(url.size(), 60);
    const QString question = "What does " + url + " say?";
    const QString error = QStringLiteral("cannot read /home/reader/Documents/archive/2024/report-7f3a9c1e5b2d.pdf");
    vb::Conversation conversation = *chatBot().conversation();
    vb::Dialog dialog = vb::makeDialog(question.toStdString(), "gpt-4o");
    dialog.errorMsg = error.toStdString();
    conversation.dialogs = { dialog };
    chatBot().switchTo(conversation);
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return row(0) != nullptr; }, 20s));
    QTest::qWait(60); // the next drawing
    vbtest::saveScreenshot(window(), QStringLiteral("chat/long-runs"));

    struct Case {
        const char* name;
        QWidget* text;
        QString written;
    };
    const Case cases[] = {
        { "question", row(0)->questionLabel(), question },
        { "error", row(0)->errorLabel(), "Error: " + error },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The long run wraps inside the pane.
        EXPECT_GE(c.text->height(), 2 * c.text->fontMetrics().lineSpacing());
        // The left and right edges must both lie inside the transcript viewport, so nothing is
        // clipped.
        const int left = c.text->mapTo(transcript().viewport(), QPoint(0, 0)).x();
        EXPECT_GE(left, 0);
        EXPECT_LE(left + c.text->width(), transcript().viewport()->width());
        QApplication::clipboard()->clear();
        dragAcross(c.text);
        QTest::keySequence(c.text, QKeySequence::Copy);
        // The copied text must equal the written text exactly, with no line breaks added by the
        // wrap.
        EXPECT_EQ(QApplication::clipboard()->text().toStdU32String(), c.written.toStdU32String());
    }
}

TEST_F(ChatPane, ALongConversationBuildsOnlyTheRowsNearTheView)
{
    vb::Conversation long_;
    // 1000 answered dialogs, enough that building every row would exceed the bound checked below.
    for (int i = 0; i < 1000; ++i) {
        vb::Dialog d = vb::makeDialog("question " + std::to_string(i), "gpt-4o");
        d.botMessage = "answer " + std::to_string(i);
        long_.dialogs.push_back(d);
    }
    openWindow();
    chatBot().switchTo(long_);
    vb::ui::Transcript& t = transcript();
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return t.builtCount() > 0; }, 20s));
    QTest::qWait(100);
    EXPECT_GT(t.builtCount(), 0);
    // Fewer than 100 of the 1000 rows are built.
    EXPECT_LT(t.builtCount(), 100);
    // The built range ends at the newest row: first + count = 1000.
    EXPECT_EQ(t.firstBuilt() + t.builtCount(), 1000) << "the newest rows are built";
    ASSERT_NE(row(999), nullptr);
    EXPECT_EQ(row(999)->answerLabel()->text(), "answer 999");
    // At the end of the transcript, once the rows shown have come into view.
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return !t.scrollingToEnd(); }, 10s));
    EXPECT_EQ(t.verticalScrollBar()->value(), t.verticalScrollBar()->maximum());

    // Scrolling up builds older rows and keeps the view where the user put it.
    const int before = t.builtCount();
    t.verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    EXPECT_GT(t.builtCount(), before);
    // Rows built above the view push the content down, so the value ends above the 0 it was set
    // to.
    EXPECT_GT(t.verticalScrollBar()->value(), 0);
}

TEST_F(ChatPane, ARestartWithAnUnansweredQuestionLeavesTheBarEnabled)
{
    openWindow();
    const QUuid chat = addSingle(writePdf(QStringLiteral("paper.pdf")));
    // A question asked and never answered (the application ended before the reply).
    vb::Conversation conversation = *chatBot().conversation();
    conversation.dialogs.push_back(vb::makeDialog("unanswered", "gpt-4o"));
    // The conversation is stored with a last question that has no reply; closing and reopening the
    // window stands for the restart.
    chatBot().setConversation(conversation);
    closeWindow();

    openWindow();
    ASSERT_TRUE(chatBot().conversation().has_value());
    EXPECT_EQ(chatBot().conversation()->id, chat);
    // The reopened window is not generating, and the unanswered question shows as an error row.
    EXPECT_FALSE(chatBot().generating());
    EXPECT_TRUE(pane().inputBar()->isEnabled());
    QCoreApplication::processEvents();
    ASSERT_NE(row(0), nullptr);
    EXPECT_EQ(row(0)->content(), vb::ui::DialogView::Content::error);
    EXPECT_EQ(row(0)->errorLabel()->text(), "Error: The reply was interrupted.");
    vbtest::saveScreenshot(window(), QStringLiteral("chat/interrupted"));
}

TEST_F(ChatPane, TheViewerAndTheTranscriptFollowEveryFocusMove)
{
    openWindow();
    const QString a = writePdf(QStringLiteral("a.pdf"));
    const QString b = writePdf(QStringLiteral("b.pdf"));
    const QString c = writePdf(QStringLiteral("c.pdf"));
    // Four chats: a, a batch of b and c, then c and b added singly.
    addSingle(a);
    addBatch({ b, c });
    addSingle(c);
    addSingle(b);
    // Each chat's conversation holds one question naming its chat, so the transcript shows whose it is.
    for (qint64 at = 0; at < 4; ++at) {
        store().setCurShowIdx(at);
        QCoreApplication::processEvents();
        vb::Conversation conversation = *chatBot().conversation();
        conversation.dialogs = { vb::makeDialog("question of " + vb::uuidText(conversation.id), "m") };
        conversation.dialogs[0].botMessage = "answer";
        chatBot().setConversation(conversation);
    }

    // A fatal assertion inside the lambda only leaves the lambda; the test goes on to the next
    // step.
    const auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        const std::optional<QUuid> focused = store().getCurChatId();
        ASSERT_TRUE(focused.has_value());
        const std::string expected = "question of " + vb::uuidText(*focused);
        // The transcript follows on its next drawing.
        const auto shown = [&] {
            return row(0) ? row(0)->questionLabel()->text().toStdString() : std::string();
        };
        // The transcript updates on a later drawing, so the row text is polled for up to 5 s.
        EXPECT_TRUE(vbtest::eventuallyPumping([&] { return shown() == expected; }, 5s)) << shown();
        ASSERT_TRUE(chatBot().conversation().has_value());
        EXPECT_EQ(chatBot().conversation()->id, *focused);
        // Only single-file chats show the viewer, loaded with the focused chat's file; otherwise
        // the viewer holds nothing.
        const bool single = store().getCurFocusChatType() == vb::store::ChatType::singleFile;
        EXPECT_EQ(content().viewerPresent(), single);
        if (single) {
            EXPECT_EQ(viewer().url(), store().getCurFocusChatFile());
        } else {
            EXPECT_EQ(viewer().state(), vb::ui::ShowPDFView::State::none);
        }
    };
    store().setCurShowIdx(0);
    check("row 0");
    store().downShowItem();
    check("down");
    store().downShowItem();
    check("down to the batch");
    store().upShowItem();
    check("up");
    store().setCurShowIdx(3);
    check("chooser Open on the last row");
    store().setCurShowIdx(0);
    // The list is rearranged while the focus position stays 0, so whichever chat now sits at 0
    // must be followed.
    store().rearrange(2);
    check("the list rearranged under a focus that stays at 0");
    store().setCurShowIdx(2);
    addSingle(a); // a held PDF added again: moved to the top, the focus position stays
    check("a held PDF added again");
}
