#pragma once

// The question field and the send button below the transcript. The editor (15 px text, exactly 40 px tall, on the
// bordered background) keeps Return as a line break and keeps the arrow keys; Tab moves on to the send button,
// whose face is white on blue while a question can be sent and grey on white otherwise, and Space presses it.
// While the bar takes no input its field is dimmed. Changes that come with a question asked or answered (the face,
// the dimming) move over a critically damped spring of half a second; typing changes the face at once.
//
// Thread contract: main thread only.

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QWidget>

class QGraphicsOpacityEffect;
class QVariantAnimation;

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

    // The face: true for white on blue; `animated` moves it over the spring, otherwise it changes at once.
    void setCanSend(bool canSend, bool animated = false);
    [[nodiscard]] bool canSendFace() const { return m_canSend; }
    // How far the face shows white on blue: 0 grey on white, 1 white on blue, between while it moves.
    [[nodiscard]] double faceLevel() const { return m_face; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showFace(double level);

    bool m_canSend = false;
    double m_face = 0;
    QVariantAnimation* m_faceMotion;
};

class InputBar final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InputBar)

public:
    explicit InputBar(QWidget* parent = nullptr);

    [[nodiscard]] QuestionEditor* editor() const { return m_editor; }
    [[nodiscard]] SendButton* sendButton() const { return m_send; }
    [[nodiscard]] BordedBackground* field() const { return m_field; }

    // Takes input or not (the bar's enabling); the field dims or brightens over the spring when `animated`.
    void setAvailable(bool available, bool animated);
    // The field's opacity now: 1 while the bar takes input, dimmedOpacity while it does not, between while moving.
    [[nodiscard]] double fieldOpacity() const;
    static constexpr double dimmedOpacity = 0.55;

private:
    void showFieldOpacity(double opacity);

    QuestionEditor* m_editor;
    BordedBackground* m_field;
    SendButton* m_send;
    QGraphicsOpacityEffect* m_dimming;
    QVariantAnimation* m_dimMotion;
};

} // namespace vb::ui
