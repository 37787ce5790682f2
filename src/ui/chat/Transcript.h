#pragma once

// The scrolling transcript of the chat bot's current conversation: one DialogView per dialog, oldest at the top.
// Rows are built newest first, as many as fill the view twice over, and older ones as the user scrolls up to them,
// so a long conversation opens at once. sync() brings the rows in line with the conversation (read by reference):
// a new conversation is built afresh, new dialogs are appended, changed ones redrawn; a new last row or a change
// of it brings the end of the transcript into view.
//
// Thread contract: main thread only.

#include <QScrollArea>
#include <QUuid>

#include <deque>

class QVBoxLayout;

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
    // Scrolls so the last row's bottom edge is at the bottom of the view, now and as the rows grow.
    void scrollToEnd();

    [[nodiscard]] int builtCount() const { return static_cast<int>(m_rows.size()); }
    // The index in the conversation of the first built row.
    [[nodiscard]] int firstBuilt() const { return m_first; }
    [[nodiscard]] DialogView* row(int dialogIndex) const;
    [[nodiscard]] bool followsEnd() const { return m_followEnd; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    // Builds older rows while the built ones do not fill `height` pixels above the visible part.
    void buildOlder(int height);
    [[nodiscard]] int contentHeight() const;

    ChatBot& m_chatBot;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    std::deque<DialogView*> m_rows; // dialogs m_first … m_first + size - 1
    int m_first = 0;
    QUuid m_conversationId;
    bool m_hasConversation = false;
    bool m_followEnd = true;
    bool m_scrolling = false; // the value is being set here, not by the user
};

} // namespace vb::ui
