#pragma once

// The scrolling transcript of the chat bot's current conversation: one DialogView per dialog, oldest at the top.
// Rows are built newest first, as many as fill the view twice over, and older ones as the user scrolls up to them,
// so a long conversation opens at once. sync() brings the rows in line with the conversation (read by reference):
// a new conversation is built afresh, new dialogs are appended, changed ones redrawn.
//
// The end of the transcript (the last row's bottom edge at the bottom of the view) comes into view with an ease-out
// of half a second when rows are shown (another conversation, a new question) and with a short ease-in-out as the
// last row grows; a new target takes over the running motion instead of waiting for it. While the view follows the
// end it stays there as rows grow or the window is resized. A scroll by the user stops the motion and the following,
// until rows are shown or the last row's text changes: each piece of a streamed reply brings the end into view again.
//
// The rows' widget is sized here, at the width of the view and the height its rows need at that width, every time
// the rows ask for a new layout: sizes measured before the window was laid out never linger.
//
// Thread contract: main thread only.

#include <QElapsedTimer>
#include <QScrollArea>
#include <QUuid>

#include <deque>

class QVBoxLayout;
class QVariantAnimation;

namespace vb {
class ChatBot;
}

namespace vb::ui {

class DialogView;

class Transcript final : public QScrollArea {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Transcript)

public:
    static constexpr int batchSize = 8;

    explicit Transcript(ChatBot& chatBot, QWidget* parent = nullptr);

    void sync();
    // Whether the rows shown belong to the chat bot's current conversation (or to none when there is none); when
    // not, the next sync builds them afresh.
    [[nodiscard]] bool showsCurrentConversation() const;

    // Whether a motion towards the end runs now.
    [[nodiscard]] bool scrollingToEnd() const;

    [[nodiscard]] int builtCount() const { return static_cast<int>(m_rows.size()); }
    // The index in the conversation of the first built row.
    [[nodiscard]] int firstBuilt() const { return m_first; }
    [[nodiscard]] DialogView* row(int dialogIndex) const;
    [[nodiscard]] bool followsEnd() const { return m_followEnd; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // How the end of the transcript comes into view: rows were shown, or the last row grew.
    enum class Motion { rowsShown, rowGrows };

    void rebuild();
    // Brings the last row's bottom edge to the bottom of the view and keeps it there as the rows grow.
    void scrollToEnd(Motion motion);
    // Builds older rows while the built ones do not fill `height` pixels above the visible part.
    void buildOlder(int height);
    // Whether the built rows are dialogs m_first … of the current conversation, in order.
    [[nodiscard]] bool rowsMatch() const;
    [[nodiscard]] int contentHeight(int width) const;
    // Gives the rows' widget the view's width and the height its rows need there.
    void fitContent();
    void setScrollValue(int value);
    void startMotion(Motion motion, int from);
    // Keeps the end of a growing last row in view.
    void followGrowth();

    ChatBot& m_chatBot;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QVariantAnimation* m_motion = nullptr;
    Motion m_motionKind = Motion::rowsShown;
    QElapsedTimer m_lastStep; // when the motion last moved the view
    std::deque<DialogView*> m_rows; // dialogs m_first … m_first + size - 1
    int m_first = 0;
    QUuid m_conversationId;
    bool m_hasConversation = false;
    bool m_followEnd = true;
    bool m_scrolling = false; // the value is being set here, not by the user
};

} // namespace vb::ui
