#pragma once

// One question and its answer in the transcript: the question in a grey bubble at the trailing edge; under it the
// avatar with the label of the model that answered, and the answer bubble, which shows the error in red, a fading
// caret while no text has come, or the answer as it streams in. Every text is plain text, wrapped, never cut, and
// selectable. A click on the answer bubble (not a drag) copies the answer.
//
// Thread contract: main thread only.

#include "chat/Conversation.h"

#include <QFont>
#include <QLabel>
#include <QPoint>
#include <QTextEdit>
#include <QUuid>
#include <QWidget>

class QVariantAnimation;

namespace vb::ui {

// A plain, wrapped, selectable text (the question, the answer, the error) that asks for the width of its longest
// line: a short text hugs its words, a long one wraps at the width it is given and takes the height it needs. A word
// longer than that width (a link, a path, a hash) wraps anywhere; the text itself is never changed, so what is
// selected and copied is what was written.
//
// What a piece of a streamed reply costs does not grow with the reply: the piece is appended, so only the last
// paragraph is laid out again, and the text is wrapped once at each width it is given, never at a width it is only
// asked about and back. Until a layout has given it a width (a row built, an answer shown for the first time) the
// text is not laid out at all.
class BubbleText final : public QTextEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BubbleText)

public:
    explicit BubbleText(QWidget* parent = nullptr);
    void showText(const QString& text);
    // Shows the text shown followed by `tail`.
    void appendText(const QString& tail);
    // The colour of the text, in place of the palette's.
    void setInk(const QColor& color);
    [[nodiscard]] QString text() const { return m_text; }
    [[nodiscard]] bool hasSelectedText() const { return textCursor().hasSelection(); }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void measureFrom(qsizetype position);
    // Wraps the text at the width of the view, when a layout has given it one and it is wrapped elsewhere.
    void wrapAtViewWidth();

    QString m_text;
    int m_naturalWidth = 0;
    qsizetype m_lineCount = 1;
};

// The model label under the avatar, inside the avatar's column: a label wider than the column breaks where a line
// may break (after a blank or a hyphen), never inside a word; a word wider than the column is elided with "…" and
// the whole name shows in the tooltip.
class ModelLabel final : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModelLabel)

public:
    explicit ModelLabel(QWidget* parent = nullptr);
    // Shows `label` (a name cut short is whole in the tooltip).
    void showLabel(const QString& label);
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }
    // The lines `text` is drawn in at `width` in `font`.
    [[nodiscard]] static QStringList lines(const QString& text, const QFont& font, int width);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // lines() for the label's text and font at `width`, kept until one of the three changes.
    [[nodiscard]] const QStringList& linesAt(int width) const;

    struct Lines {
        QString text;
        QFont font;
        int width = -1;
        QStringList lines;
    };
    mutable Lines m_lines;
};

// The caret shown while an answer is awaited: 2 × 20 px, fading out and in every 0.3 s while it is visible.
class AnswerCaret final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AnswerCaret)

public:
    explicit AnswerCaret(QWidget* parent = nullptr);
    [[nodiscard]] bool animating() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* m_fade;
    double m_opacity = 1.0;
};

class DialogView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DialogView)

public:
    enum class Content { error, caret, answer };

    explicit DialogView(const Dialog& dialog, QWidget* parent = nullptr);

    // Shows `dialog` (the same exchange, changed); only what differs is touched. True when something changed.
    bool setDialog(const Dialog& dialog);

    [[nodiscard]] const QUuid& dialogId() const { return m_id; }
    [[nodiscard]] Content content() const { return m_content; }
    [[nodiscard]] BubbleText* questionLabel() const { return m_question; }
    [[nodiscard]] BubbleText* answerLabel() const { return m_answer; }
    [[nodiscard]] BubbleText* errorLabel() const { return m_error; }
    [[nodiscard]] ModelLabel* modelLabel() const { return m_model; }
    [[nodiscard]] QWidget* answerBubble() const { return m_answerBubble; }
    [[nodiscard]] AnswerCaret* caret() const { return m_caret; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColors();
    void copyAnswer();

    QUuid m_id;
    std::string m_botMessage;
    std::string m_userMessage;
    std::string m_backendLLM;
    std::optional<std::string> m_errorMsg;
    Content m_content = Content::caret;

    BubbleText* m_question = nullptr;
    ModelLabel* m_model = nullptr;
    BubbleText* m_answer = nullptr;
    BubbleText* m_error = nullptr;
    bool m_contentShown = false;
    AnswerCaret* m_caret = nullptr;
    QWidget* m_answerBubble = nullptr;
    QPoint m_pressedAt;
    bool m_pressed = false;
};

} // namespace vb::ui
