// The transcript in the real window: a conversation stored before the start is on screen from the first frame and
// follows every change after it; a switch of conversation is never measured against the last one's rows; the end
// comes into view with a motion that new targets take over.

#include "ChatTestSupport.h"

#include "chat/ChatBot.h"
#include "chat/Conversation.h"
#include "shell/window/MainWindow.h"
#include "store/LocalDataHouse.h"
#include "support/Eventually.h"
#include "ui/chat/ContentView.h"
#include "ui/chat/DialogView.h"
#include "ui/chat/InputBar.h"
#include "ui/chat/PlaceholderView.h"
#include "ui/chat/Transcript.h"
#include "ui/support/Screenshots.h"

#include <QImage>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace std::chrono_literals;
using chattest::ChatPaneFixture;

namespace {

// Words of `length` characters in all, so an answer wraps as prose does.
std::string prose(std::size_t length)
{
    static const std::string words = "Kestrels hover over open fields and hunt voles from a still point in the air. ";
    std::string text;
    while (text.size() < length) {
        text += words;
    }
    text.resize(length);
    return text;
}

vb::Dialog answered(const std::string& question, std::size_t answerLength)
{
    vb::Dialog dialog = vb::makeDialog(question, "gpt-4o");
    dialog.botMessage = prose(answerLength);
    return dialog;
}

// Whether `part` lies in the transcript's view and is drawn there: its visible piece is at least `minHeight` pixels
// tall (all of it when it is shorter) and the picture of the view there holds its fill and its text, not the one
// colour of an empty view.
testing::AssertionResult paintedInView(vb::ui::Transcript& transcript, QWidget& part, int minHeight = 20)
{
    QWidget* view = transcript.viewport();
    if (!part.isVisible()) {
        return testing::AssertionFailure() << part.objectName().toStdString() << " is hidden";
    }
    const QRect shown = QRect(part.mapTo(view, QPoint(0, 0)), part.size()).intersected(view->rect());
    if (shown.height() < std::min(minHeight, part.height())) {
        return testing::AssertionFailure()
            << part.objectName().toStdString() << " is not in the view (at " << part.mapTo(view, QPoint(0, 0)).y()
            << ", " << part.height() << " px tall; the view is " << view->height() << " px)";
    }
    const QImage picture = view->grab(shown).toImage();
    std::set<QRgb> colours;
    for (int y = 0; y < picture.height() && colours.size() < 3; ++y) {
        for (int x = 0; x < picture.width() && colours.size() < 3; ++x) {
            colours.insert(picture.pixel(x, y));
        }
    }
    if (colours.size() < 3) {
        return testing::AssertionFailure() << part.objectName().toStdString() << " is not drawn";
    }
    return testing::AssertionSuccess();
}

} // namespace

class TranscriptInWindow : public ChatPaneFixture {
protected:
    // A single-document chat whose conversation holds `dialogs`, stored; the window is then closed.
    QUuid storeChatWith(const std::vector<vb::Dialog>& dialogs, const QString& pdfName = QStringLiteral("kestrels.pdf"))
    {
        openWindow();
        const QUuid chat = addSingle(writePdf(pdfName));
        vb::Conversation conversation = *chatBot().conversation();
        conversation.dialogs = dialogs;
        chatBot().setConversation(conversation);
        closeWindow();
        return chat;
    }

    bool settled()
    {
        return vbtest::eventuallyPumping([&] { return !transcript().scrollingToEnd(); }, 10s);
    }

    // The end of the last row is at the bottom of the view, or the rows fit the view.
    void expectEndInView()
    {
        const QScrollBar* bar = transcript().verticalScrollBar();
        EXPECT_EQ(bar->value(), bar->maximum());
        const int last = static_cast<int>(chatBot().dialogs().size()) - 1;
        ASSERT_NE(row(last), nullptr);
        EXPECT_TRUE(paintedInView(transcript(), *row(last)->answerBubble()));
    }
};

TEST_F(TranscriptInWindow, AStoredConversationIsOnScreenFromTheFirstFrameAfterARestart)
{
    struct Case {
        const char* name;
        std::size_t answerLength;
        int dialogs;
    };
    for (const Case& c : { Case{ "one line", 40, 1 }, Case{ "a short paragraph", 260, 1 },
             Case{ "a paragraph", 700, 1 }, Case{ "a long answer", 3000, 1 }, Case{ "twelve exchanges", 700, 12 } }) {
        SCOPED_TRACE(c.name);
        std::vector<vb::Dialog> dialogs;
        for (int i = 0; i < c.dialogs; ++i) {
            dialogs.push_back(answered("Question " + std::to_string(i) + " about kestrels?", c.answerLength));
        }
        const QUuid chat = storeChatWith(dialogs, QString::fromUtf8(c.name) + QStringLiteral(".pdf"));

        openWindow();
        ASSERT_TRUE(chatBot().conversation().has_value());
        ASSERT_EQ(chatBot().conversation()->id, chat);
        ASSERT_TRUE(settled());
        expectEndInView();
        vb::ui::DialogView& last = *row(c.dialogs - 1);
        if (last.height() < transcript().viewport()->height()) {
            EXPECT_TRUE(paintedInView(transcript(), *last.questionLabel())) << "the whole last exchange shows";
        }
        vbtest::saveScreenshot(window(), QStringLiteral("chat/after-restart-") + QString::fromUtf8(c.name));
        closeWindow();
    }
}

TEST_F(TranscriptInWindow, AfterARestartANewQuestionItsAnswerAndAResizeShow)
{
    storeChatWith({ answered("What do kestrels hunt?", 700) });
    openWindow();
    ASSERT_TRUE(settled());

    replyWith({ "They ", "nest ", "on ", "ledges." }, 10ms);
    typeAndSend(QStringLiteral("Where do kestrels nest?"));
    ASSERT_TRUE(waitForReply());
    ASSERT_TRUE(settled());
    expectEndInView();
    EXPECT_TRUE(paintedInView(transcript(), *row(1)->questionLabel()));

    // An error as the answer shows too.
    server.on("POST", "/v1/chat/completions", vbtest::ScriptedReply::json("{}", 500));
    typeAndSend(QStringLiteral("And in winter?"));
    ASSERT_TRUE(waitForReply());
    ASSERT_TRUE(settled());
    ASSERT_EQ(row(2)->content(), vb::ui::DialogView::Content::error);
    EXPECT_TRUE(paintedInView(transcript(), *row(2)->errorLabel()));

    // Shrunk to the smallest window and grown back, the end is still in view.
    const QSize size = window().size();
    window().resize(window().minimumSizeHint());
    QTest::qWait(50);
    window().resize(size);
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return window().size() == size; }, 5s));
    ASSERT_TRUE(settled());
    expectEndInView();
    vbtest::saveScreenshot(window(), QStringLiteral("chat/after-restart-and-resize"));
}

TEST_F(TranscriptInWindow, ASwitchFromALongTranscriptToAnEmptyBatchChatWhileTheViewerHides)
{
    std::vector<vb::Dialog> dialogs;
    for (int i = 0; i < 40; ++i) {
        dialogs.push_back(answered("Question " + std::to_string(i), 300));
    }
    storeChatWith(dialogs);
    openWindow();
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return transcript().builtCount() > 0; }, 10s));
    ASSERT_LT(transcript().builtCount(), 40) << "the transcript is built only in part";
    ASSERT_TRUE(content().viewerPresent());

    // The batch chat's conversation becomes current and the viewer goes; the layouts resize the transcript before
    // anything else runs.
    const QString first = writePdf(QStringLiteral("first.pdf"));
    const QString second = writePdf(QStringLiteral("second.pdf"));
    std::vector<vb::store::File> files
        = { vb::store::File::fromLocalPath(first), vb::store::File::fromLocalPath(second) };
    store().add(false, QString(), files, QUuid::createUuid());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    transcript().resize(transcript().width() + 1, transcript().height());
    QCoreApplication::processEvents();

    EXPECT_FALSE(content().viewerPresent());
    ASSERT_TRUE(chatBot().conversation().has_value());
    EXPECT_TRUE(chatBot().conversation()->dialogs.empty());
    EXPECT_TRUE(transcript().showsCurrentConversation());
    EXPECT_EQ(transcript().builtCount(), 0);
}

TEST_F(TranscriptInWindow, TheEndComesIntoViewWithAMotionThatNewTargetsTakeOver)
{
    storeChatWith({ answered("What do kestrels hunt?", 3000), answered("Where do they nest?", 3000) });
    openWindow();
    const QScrollBar* bar = transcript().verticalScrollBar();
    // The rows shown come into view from the top of those built, moving down until the end is reached.
    ASSERT_TRUE(transcript().scrollingToEnd());
    std::set<int> positions;
    int previous = bar->value();
    bool monotonic = true;
    vbtest::eventuallyPumping(
        [&] {
            monotonic = monotonic && bar->value() >= previous;
            previous = bar->value();
            positions.insert(bar->value());
            return !transcript().scrollingToEnd();
        },
        10s, 1ms);
    EXPECT_TRUE(monotonic);
    EXPECT_GT(positions.size(), 3u) << "a motion, not a jump";
    expectEndInView();

    // A reply streamed in many pieces: the motion follows the growing row and ends at the end, not a queue later.
    std::vector<std::string> pieces(400, "Kestrels hover and hunt. ");
    replyWith(pieces, 1ms);
    typeAndSend(QStringLiteral("Tell me more."));
    ASSERT_TRUE(waitForReply());
    ASSERT_TRUE(settled());
    expectEndInView();

    // A scroll by the user stops the motion and the following at once; the next piece of the reply brings the end
    // back, and the view rests there once the reply has ended.
    replyWith(pieces, 5ms);
    typeAndSend(QStringLiteral("And more."));
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return transcript().scrollingToEnd(); }, 10s));
    transcript().verticalScrollBar()->setValue(0);
    EXPECT_FALSE(transcript().scrollingToEnd());
    EXPECT_FALSE(transcript().followsEnd());
    EXPECT_TRUE(vbtest::eventuallyPumping([&] { return transcript().followsEnd(); }, 10s));
    ASSERT_TRUE(waitForReply());
    ASSERT_TRUE(settled());
    expectEndInView();
}

TEST_F(TranscriptInWindow, TheInputBarMovesOverASpringWhenAQuestionIsAskedAndAnswered)
{
    openWindow();
    addSingle(writePdf(QStringLiteral("kestrels.pdf")));
    vb::ui::InputBar& bar = *pane().inputBar();
    vb::ui::SendButton& button = *bar.sendButton();
    // Typing changes the face at once.
    pane().setText(QStringLiteral("Where do kestrels nest?"));
    EXPECT_EQ(button.faceLevel(), 1.0);
    EXPECT_EQ(bar.fieldOpacity(), 1.0);

    // Asked: the face goes grey and the field dims, both moving; answered: both come back.
    server.on("POST", "/v1/chat/completions", [](const vbtest::RecordedRequest&) {
        vbtest::ScriptedReply reply = chattest::streamedReply({ "On ledges." });
        reply.pauseBeforeHead = 1000ms;
        return reply;
    });
    std::set<double> faces;
    std::set<double> opacities;
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_TRUE(vbtest::eventuallyPumping(
        [&] {
            faces.insert(button.faceLevel());
            opacities.insert(bar.fieldOpacity());
            return button.faceLevel() == 0.0 && std::abs(bar.fieldOpacity() - vb::ui::InputBar::dimmedOpacity) < 1e-9;
        },
        10s, 1ms));
    EXPECT_FALSE(bar.isEnabled()) << "no input from the moment the question is asked";
    EXPECT_GT(faces.size(), 3u) << "the face moves, it does not jump";
    EXPECT_GT(opacities.size(), 3u) << "the field dims over the spring";
    for (double level : faces) {
        EXPECT_GE(level, 0.0) << "a critically damped spring does not overshoot";
        EXPECT_LE(level, 1.0);
    }
    vbtest::saveScreenshot(window(), QStringLiteral("chat/input-bar-while-asking"));

    ASSERT_TRUE(waitForReply());
    EXPECT_TRUE(bar.isEnabled());
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return bar.fieldOpacity() == 1.0; }, 10s));
    EXPECT_EQ(button.faceLevel(), 0.0) << "the field is empty after the question went";
}
