// Replies streaming into the transcript: the caret, the growing last row, errors, copying, plain text, labels,
// overlapping questions, and a question asked end to end that survives a restart.

#include "ChatTestSupport.h"

#include "app/SharedState.h"
#include "chat/ChatBot.h"
#include "shell/window/MainWindow.h"
#include "store/LocalDataHouse.h"
#include "support/Eventually.h"
#include "ui/chat/ContentView.h"
#include "ui/chat/DialogView.h"
#include "ui/chat/InputBar.h"
#include "ui/chat/PlaceholderView.h"
#include "ui/chat/ShowPDFView.h"
#include "ui/chat/Transcript.h"
#include "ui/common/FileDialog.h"
#include "ui/sidebar/DragAndDropView.h"
#include "ui/sidebar/IntakeButton.h"
#include "ui/sidebar/SideBar.h"
#include "ui/support/Screenshots.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>

using chattest::ChatPaneFixture;
using vb::ui::DialogView;
using namespace std::chrono_literals;

namespace {

// Whether the whole answer is shown: wrapped at the width it is shown at, and not taller than its widget.
void expectWholeAnswerShown(DialogView& row)
{
    vb::ui::BubbleText& answer = *row.answerLabel();
    QTest::qWait(60); // the next drawing
    EXPECT_EQ(answer.document()->textWidth(), answer.viewport()->width());
    EXPECT_LE(answer.document()->size().height(), answer.viewport()->height() + 1);
}

// Whether the bottom of `row` is inside the transcript's visible part.
bool bottomInView(vb::ui::Transcript& transcript, QWidget& row)
{
    const QPoint bottom = row.mapTo(transcript.viewport(), QPoint(0, row.height() - 1));
    return bottom.y() >= 0 && bottom.y() <= transcript.viewport()->height();
}

// Whether `row` fills the lower part of the transcript's view: its top is in view or above it, and its bottom is
// at most a fifth of the view below it (the view moves after a growing row in a short motion).
bool followedInView(vb::ui::Transcript& transcript, QWidget& row)
{
    const int viewHeight = transcript.viewport()->height();
    const int top = row.mapTo(transcript.viewport(), QPoint(0, 0)).y();
    const int bottom = top + row.height() - 1;
    return top <= viewHeight && bottom >= 0 && bottom <= viewHeight + viewHeight / 5;
}

} // namespace

using ChatStream = ChatPaneFixture;

TEST(ModelLabel, FitsElidesOrWrapsAtWordBoundaries)
{
    QFont font;
    font.setPixelSize(10);
    const QFontMetrics metrics(font);
    const int column = 50;
    struct Case {
        QString label;
        QStringList lines; // empty: only the rules below are checked
    };
    const Case cases[] = {
        { "gpt-4o", { "gpt-4o" } },
        { "gpt-4o-mini", { "gpt-4o-", "mini" } },
        { "llama-3.2-3b", { "llama-", "3.2-3b" } },
        { "Remote LLM", { "Remote", "LLM" } },
        { "deepseek-chat", {} },
        { "claude-3-5-sonnet-20241022", {} },
        { "a-very-long-model-label-that-wraps", {} },
        { "supercalifragilisticexpialidocious", {} },
        { "Qwen2.5-Coder-32B-Instruct-GGUF", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        const QStringList lines = vb::ui::ModelLabel::lines(c.label, font, column);
        if (!c.lines.isEmpty()) {
            EXPECT_EQ(lines.join('|').toStdString(), c.lines.join('|').toStdString());
        }
        // Read in order, the lines give the label: each one whole up to a blank, a hyphen or a place where Unicode
        // lets a line break, or one word cut short with "…" where it is wider than the column.
        QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, c.label);
        const auto wordEnd = [&](qsizetype at) {
            breaks.setPosition(at);
            return at == c.label.size() || c.label[at - 1] == '-' || c.label[at - 1].isSpace() || breaks.isAtBoundary();
        };
        qsizetype at = 0;
        for (const QString& line : lines) {
            EXPECT_LE(metrics.horizontalAdvance(line), column) << line.toStdString();
            const bool elided = line.endsWith(QChar(0x2026));
            const QString whole = elided ? line.chopped(1) : line;
            ASSERT_TRUE(QStringView(c.label).mid(at).startsWith(whole)) << line.toStdString();
            at += whole.size();
            while (elided && !wordEnd(at)) {
                ++at;
            }
            while (at < c.label.size() && c.label[at].isSpace()) {
                ++at;
            }
            EXPECT_TRUE(wordEnd(at)) << "broken inside a word: " << line.toStdString();
        }
        EXPECT_EQ(at, c.label.size());
    }

    // A name cut short is whole in the tooltip.
    vb::ui::ModelLabel label;
    label.setFont(font);
    label.setFixedWidth(column);
    label.showLabel(QStringLiteral("supercalifragilisticexpialidocious"));
    EXPECT_EQ(label.toolTip(), "supercalifragilisticexpialidocious");
    label.showLabel(QStringLiteral("gpt-4o-mini"));
    EXPECT_EQ(label.toolTip(), "");
    EXPECT_EQ(label.heightForWidth(column), 2 * metrics.lineSpacing());
}

// A row shown as its dialog changes, one sync after another: however the pieces of a reply cut it (inside a
// character too), and when it is asked again or fails, the answer shown is the dialog's text, character for
// character, wrapped at the width the row is given and as tall as the text.
TEST(DialogViewText, ShowsTheAnswerWhereverThePiecesCutIt)
{
    const std::string face = "\xF0\x9F\x98\x80"; // four bytes
    const std::string start = "Kestrels hover " + face.substr(0, 2);
    const std::string whole = "Kestrels hover " + face + " over the caf\xC3\xA9 roofs.";
    std::string paragraphs = whole;
    for (int i = 0; i < 40; ++i) {
        paragraphs
            += "\nLine " + std::to_string(i) + " of an answer that wraps at the width of the row it is shown in.";
    }
    std::string same = paragraphs;
    same[0] = 'k';
    struct Step {
        const char* what;
        std::string botMessage;
        std::optional<std::string> errorMsg;
    };
    const Step steps[] = {
        { "a first piece", "Kestrels ", std::nullopt },
        { "a piece appended", "Kestrels hover ", std::nullopt },
        { "a piece ending inside a character", start, std::nullopt },
        { "the rest of that character and more", whole, std::nullopt },
        { "paragraphs appended", paragraphs, std::nullopt },
        { "another text of the same length", same, std::nullopt },
        { "asked again: a shorter text", "They nest on ledges.", std::nullopt },
        { "grown again", "They nest on ledges and in old towers.", std::nullopt },
        { "failed", "They nest on ledges and in old towers.", "The request timed out." },
        { "answered once more", "Cliffs.", std::nullopt },
    };
    vb::Dialog dialog = vb::makeDialog("Where do kestrels nest?", "gpt-4o");
    DialogView row(dialog);
    constexpr int width = 600;
    row.resize(width, row.heightForWidth(width));
    row.show();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        dialog.botMessage = step.botMessage;
        dialog.errorMsg = step.errorMsg;
        EXPECT_TRUE(row.setDialog(dialog));
        // Laid out as the transcript lays its rows out: as high as the row needs at its width, until that settles.
        for (int pass = 0; pass < 3; ++pass) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            row.resize(width, row.heightForWidth(width));
        }
        (void)row.grab(); // drawn
        if (step.errorMsg) {
            EXPECT_EQ(row.content(), DialogView::Content::error);
            continue;
        }
        ASSERT_EQ(row.content(), DialogView::Content::answer);
        vb::ui::BubbleText& answer = *row.answerLabel();
        const QString expected = QString::fromStdString(step.botMessage);
        EXPECT_EQ(answer.text(), expected);
        EXPECT_EQ(answer.toPlainText(), expected);
        EXPECT_EQ(answer.document()->textWidth(), answer.viewport()->width());
        EXPECT_NEAR(answer.document()->size().height(), answer.viewport()->height(), 1.0);
    }
}

TEST_F(ChatStream, TheCaretUntilTheFirstPieceThenTheRowGrowsInView)
{
    openWindow({ .size = QSize(1200, 600) });
    addSingle(writePdf(QStringLiteral("paper.pdf")));
    // Some earlier exchanges, so the transcript scrolls.
    vb::Conversation conversation = *chatBot().conversation();
    for (int i = 0; i < 6; ++i) {
        vb::Dialog d = vb::makeDialog("earlier question " + std::to_string(i), "gpt-4o");
        d.botMessage = std::string(400, 'x');
        conversation.dialogs.push_back(d);
    }
    chatBot().switchTo(conversation);

    std::vector<std::string> pieces{ "The " };
    for (int i = 0; i < 60; ++i) {
        pieces.push_back("line " + std::to_string(i) + " of a long answer\n");
    }
    // The rest of the reply waits until the first piece is on screen, so the row is seen to grow however slow the
    // machine is.
    auto firstPieceShown = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = firstPieceShown->get_future().share();
    server.on("POST", "/v1/chat/completions", [pieces, released](const vbtest::RecordedRequest&) {
        vbtest::ScriptedReply reply = chattest::streamedReply(pieces, 15ms);
        reply.pauseBeforeHead = 600ms;
        reply.hold = [released] {
            released.wait_for(20s);
        };
        reply.holdAt = 1;
        return reply;
    });
    typeAndSend(QStringLiteral("What does it say?"));
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return row(6) != nullptr; }, 20s));
    DialogView* last = row(6);
    EXPECT_EQ(last->content(), DialogView::Content::caret);
    EXPECT_EQ(last->caret()->size(), QSize(2, 20));
    EXPECT_TRUE(last->caret()->isVisible());
    EXPECT_TRUE(last->caret()->animating());
    EXPECT_FALSE(pane().inputBar()->isEnabled());
    vbtest::saveScreenshot(window(), QStringLiteral("chat/caret"));

    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return last->content() == DialogView::Content::answer; }, 20s));
    EXPECT_EQ(last->answerLabel()->text(), QStringLiteral("The "));
    int previousHeight = last->height();
    bool grew = false;
    firstPieceShown->set_value();
    while (chatBot().dialogs().back().botMessage.find("line 59") == std::string::npos) {
        QTest::qWait(40);
        EXPECT_TRUE(followedInView(transcript(), *last))
            << "the row's bottom is "
            << last->mapTo(transcript().viewport(), QPoint(0, last->height())).y() - transcript().viewport()->height()
            << " px below the view";
        grew = grew || last->height() > previousHeight;
        previousHeight = last->height();
    }
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return last->answerLabel()->text().contains("line 59"); }, 20s));
    grew = grew || last->height() > previousHeight;
    EXPECT_TRUE(grew);
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return !transcript().scrollingToEnd(); }, 10s));
    EXPECT_TRUE(bottomInView(transcript(), *last));
    EXPECT_EQ(last->answerLabel()->text().toStdString(), chatBot().dialogs().back().botMessage);
    expectWholeAnswerShown(*last);
    vbtest::saveScreenshot(window(), QStringLiteral("chat/streamed-answer"));
}

// Within a stream the transcript follows the chat bot at most once per interval; the end of the reply does not wait
// for the next interval: one turn of the event loop after the chat bot says it ended, the whole answer is shown.
// Whether an interval is still running at the end depends on timing, so three replies are asked.
TEST_F(ChatStream, TheLastPiecesShowInTheTurnAfterTheReplyEnds)
{
    openWindow();
    addSingle(writePdf(QStringLiteral("paper.pdf")));
    std::vector<std::string> pieces;
    for (int i = 0; i < 80; ++i) {
        pieces.push_back("word" + std::to_string(i) + " ");
    }
    // The end follows the last piece at once, while the interval that piece started is still running.
    vbtest::ScriptedReply reply = chattest::streamedReply(pieces, 2ms);
    reply.pieces.back().pauseBefore = 0ms;
    server.on("POST", "/v1/chat/completions", reply);
    std::vector<std::string> shown;
    QObject::connect(&chatBot(), &vb::ChatBot::replyEnded, &transcript(), [&] {
        QCoreApplication::processEvents();
        const DialogView* last = row(static_cast<int>(shown.size()));
        shown.push_back(last != nullptr ? last->answerLabel()->text().toStdString() : std::string());
    });
    for (std::size_t asked = 1; asked <= 3; ++asked) {
        typeAndSend(QStringLiteral("Say eighty words."));
        ASSERT_TRUE(vbtest::eventuallyPumping([&] { return shown.size() == asked; }, 20s));
        ASSERT_TRUE(waitForReply());
        EXPECT_EQ(shown.back(), chatBot().dialogs().back().botMessage) << "reply " << asked;
        EXPECT_NE(shown.back().find("word79"), std::string::npos);
    }
}

TEST_F(ChatStream, RowsShowErrorsAloneAndTextLiterally)
{
    openWindow();
    addSingle(writePdf(QStringLiteral("paper.pdf")));
    vb::Conversation conversation = *chatBot().conversation();
    vb::Dialog failed = vb::makeDialog("failing question", "gpt-4o");
    failed.botMessage = "partial answer";
    failed.errorMsg = "The provider refused the request";
    vb::Dialog emptyError = vb::makeDialog("another", "gpt-4o");
    emptyError.errorMsg = "";
    vb::Dialog markup = vb::makeDialog("<b>bold?</b>", "a-very-long-model-label-that-wraps");
    markup.botMessage = "<b>x</b> <img src=\"http://127.0.0.1:9/x.png\">";
    conversation.dialogs = { failed, emptyError, markup };
    chatBot().switchTo(conversation);
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return row(0) != nullptr; }, 20s));
    EXPECT_EQ(row(0)->content(), DialogView::Content::error);
    EXPECT_EQ(row(0)->errorLabel()->text(), "Error: The provider refused the request");
    EXPECT_FALSE(row(0)->answerLabel()->isVisible());
    EXPECT_EQ(row(1)->errorLabel()->text(), "Error: ");
    // The error is drawn in red.
    const QImage error = row(0)->errorLabel()->grab().toImage();
    int red = 0;
    for (int y = 0; y < error.height(); ++y) {
        for (int x = 0; x < error.width(); ++x) {
            const QColor pixel = error.pixelColor(x, y);
            red += pixel.red() - pixel.green() > 60 && pixel.red() - pixel.blue() > 60 ? 1 : 0;
        }
    }
    EXPECT_GT(red, 20);
    EXPECT_EQ(row(2)->modelLabel()->textFormat(), Qt::PlainText);
    for (vb::ui::BubbleText* text : { row(2)->questionLabel(), row(2)->answerLabel() }) {
        EXPECT_EQ(text->toPlainText(), text->text());
        EXPECT_FALSE(text->acceptRichText());
    }
    EXPECT_EQ(row(2)->questionLabel()->text(), "<b>bold?</b>");
    EXPECT_EQ(row(2)->answerLabel()->text(), "<b>x</b> <img src=\"http://127.0.0.1:9/x.png\">");
    EXPECT_EQ(row(2)->modelLabel()->width(), 50);
    EXPECT_GT(row(2)->modelLabel()->height(), row(2)->modelLabel()->fontMetrics().height()) << "the label wraps";
    vbtest::saveScreenshot(window(), QStringLiteral("chat/error-row"));

    // A click copies the answer (the partial one under an error); a click on a row without an answer leaves the
    // clipboard alone.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::mouseClick(row(1)->answerBubble(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    QTest::mouseClick(row(0)->answerBubble(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(QApplication::clipboard()->text(), "partial answer");

    // A drag over the answer selects text and copies nothing.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    vb::ui::BubbleText* answerText = row(2)->answerLabel();
    QWidget* answer = answerText->viewport();
    const QPoint from(2, answer->height() / 2);
    const QPoint to(answer->width() - 2, answer->height() / 2);
    QTest::mousePress(answer, Qt::LeftButton, {}, from);
    QMouseEvent move(
        QEvent::MouseMove, QPointF(to), answer->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(answer, &move);
    QTest::mouseRelease(answer, Qt::LeftButton, {}, to);
    EXPECT_TRUE(answerText->hasSelectedText());
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
}

TEST_F(ChatStream, OldRowsKeepTheirModelLabelAndASecondQuestionMayFollow)
{
    openWindow();
    addSingle(writePdf(QStringLiteral("paper.pdf")));
    vb::globalUsingLLMModel().setLlmName(QStringLiteral("OpenAI"));
    vb::globalUsingLLMModel().setUsingModel(QStringLiteral("gpt-4o"));
    server.on("POST", "/v1/chat/completions", [](const vbtest::RecordedRequest& request) {
        const bool first = request.body.find("first question") != std::string::npos;
        std::vector<std::string> pieces;
        for (int i = 0; i < 30; ++i) {
            pieces.push_back(std::string(first ? "A" : "B") + std::to_string(i) + " ");
        }
        return chattest::streamedReply(pieces, first ? 40ms : 5ms);
    });
    typeAndSend(QStringLiteral("first question"));
    // The bar comes back with the first piece; the second question goes while the first reply still streams.
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return pane().inputBar()->isEnabled(); }, 20s));
    vb::globalUsingLLMModel().setUsingModel(QStringLiteral("gpt-4o-mini"));
    typeAndSend(QStringLiteral("second question"));
    ASSERT_TRUE(vbtest::eventuallyPumping(
        [&] {
            const auto d = chatBot().dialogs();
            return d.size() == 2 && d[0].botMessage.find("A29") != std::string::npos
                && d[1].botMessage.find("B29") != std::string::npos && row(0) && row(1)
                && row(0)->answerLabel()->text().contains("A29") && row(1)->answerLabel()->text().contains("B29");
        },
        20s));
    EXPECT_EQ(row(0)->modelLabel()->text(), "gpt-4o");
    EXPECT_EQ(row(1)->modelLabel()->text(), "gpt-4o-mini");
    EXPECT_EQ(row(0)->answerLabel()->text().count('A'), 30);
    EXPECT_EQ(row(1)->answerLabel()->text().count('A'), 0);
}

TEST_F(ChatStream, EndToEndAQuestionAndItsAnswerSurviveARestart)
{
    openWindow();
    const QString paper = writePdf(QStringLiteral("kestrels.pdf"),
        { { "Kestrels hover over fields and hunt voles." }, { "They nest on ledges and in old buildings." } });
    // Picked in the sidebar (through the file-dialog seam), then read.
    vb::ui::FileDialog::setNextChosen({ QUrl::fromLocalFile(paper) });
    QTest::mouseClick(window().sideBar()->dragAndDropView()->fileButton(), Qt::LeftButton);
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return store().getFilesCount() == 1; }, 20s));
    store().waitForIngestion();
    EXPECT_EQ(vb::globalChatDesc().chatTitle(), "kestrels.pdf");
    ASSERT_EQ(viewer().url(), QUrl::fromLocalFile(paper));
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return viewer().state() == vb::ui::ShowPDFView::State::shown; }, 20s));

    replyWith({ "Kestrels ", "nest ", "on ", "ledges ", "and ", "in ", "old ", "buildings." }, 10ms);
    typeAndSend(QStringLiteral("Where do kestrels nest?"));
    ASSERT_TRUE(vbtest::eventuallyPumping(
        [&] { return row(0) && row(0)->answerLabel()->text() == "Kestrels nest on ledges and in old buildings."; },
        20s));
    expectWholeAnswerShown(*row(0));
    EXPECT_NE(server.requests().front().body.find("They nest on ledges"), std::string::npos)
        << "the page's passage reaches the prompt";
    // The picture shows the bar at rest, not halfway through its spring back from the question.
    (void)vbtest::eventuallyPumping(
        [&] { return pane().inputBar()->sendButton()->faceLevel() == 0.0 && pane().inputBar()->fieldOpacity() == 1.0; },
        5s);
    vbtest::saveScreenshot(window(), QStringLiteral("chat/single-document-with-answer"));

    closeWindow();
    openWindow();
    ASSERT_TRUE(chatBot().conversation().has_value());
    QCoreApplication::processEvents();
    ASSERT_NE(row(0), nullptr);
    EXPECT_EQ(row(0)->questionLabel()->text(), "Where do kestrels nest?");
    EXPECT_EQ(row(0)->answerLabel()->text(), "Kestrels nest on ledges and in old buildings.");
    EXPECT_TRUE(viewer().url().has_value());
}

TEST_F(ChatStream, DarkPalette)
{
    openWindow({ .dark = true });
    addSingle(writePdf(QStringLiteral("a-document-with-a-rather-long-file-name-for-the-title.pdf")));
    vb::Conversation conversation = *chatBot().conversation();
    vb::Dialog d = vb::makeDialog("What is this document about? Please answer in two sentences.", "gpt-4o");
    d.botMessage = "It describes how kestrels hunt.\nIt also lists where they nest.";
    vb::Dialog e = vb::makeDialog("And the error case?", "deepseek-chat");
    e.errorMsg = "HTTP 401: invalid key";
    conversation.dialogs = { d, e };
    chatBot().switchTo(conversation);
    pane().setText(QStringLiteral("A question being typed"));
    QCoreApplication::processEvents();
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return viewer().state() == vb::ui::ShowPDFView::State::shown; }, 20s));
    QTest::qWait(200);
    vbtest::saveScreenshot(window(), QStringLiteral("chat/dark"));
}
