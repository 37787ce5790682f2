#pragma once

// The question field and the send button below the transcript. The editor (15 px text, exactly 40 px tall, on the
// bordered background) keeps Return as a line break and keeps the arrow keys; Tab moves on to the send button,
// whose face is white on blue while a question can be sent and grey on white otherwise, and Space presses it.
//
// Thread contract: main thread only.

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QWidget>

namespace vb::ui {

class BordedBackground;

class QuestionEditor final : public QPlainTextEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QuestionEditor)

public:
    explicit QuestionEditor(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class SendButton final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SendButton)

public:
    explicit SendButton(QWidget* parent = nullptr);

    // The face: true for white on blue.
    void setCanSend(bool canSend);
    [[nodiscard]] bool canSendFace() const { return m_canSend; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_canSend = false;
};

class InputBar final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InputBar)

public:
    explicit InputBar(QWidget* parent = nullptr);

    [[nodiscard]] QuestionEditor* editor() const { return m_editor; }
    [[nodiscard]] SendButton* sendButton() const { return m_send; }
    [[nodiscard]] BordedBackground* field() const { return m_field; }

private:
    QuestionEditor* m_editor;
    BordedBackground* m_field;
    SendButton* m_send;
};

} // namespace vb::ui
