#include "ui/chat/DialogView.h"

#include "ui/chat/ChatIcons.h"
#include "ui/chat/ChatMetrics.h"
#include "ui/common/Colors.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace vb::ui {

namespace {

// A rounded bubble of one colour of the table, at an opacity.
class Bubble final : public QWidget {
public:
    Bubble(SystemColor color, double opacity, QWidget* parent)
        : QWidget(parent)
        , m_color(color)
        , m_opacity(opacity)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), metrics::bubbleRadius, metrics::bubbleRadius);
        QColor fill = systemColor(m_color);
        fill.setAlphaF(static_cast<float>(fill.alphaF() * m_opacity));
        painter.fillPath(shape, fill);
    }

private:
    SystemColor m_color;
    double m_opacity;
};

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

// Lines longer than this are not measured: they are wider than any column (and count as kWideLine).
constexpr qsizetype kMeasuredLineLength = 300;
constexpr int kWideLine = 100000;

} // namespace

BubbleText::BubbleText(QWidget* parent)
    : QTextEdit(parent)
{
    setReadOnly(true);
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFocusPolicy(Qt::ClickFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setLineWrapMode(QTextEdit::WidgetWidth);
    document()->setDocumentMargin(0);
    document()->setUndoRedoEnabled(false);
    // The bubble shows through: nothing fills the viewport (no style sheet either: one per text would cost more to
    // build a row than the text itself).
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // No width to wrap at yet: a null page keeps the text from being laid out until it has one.
    document()->setPageSize(QSizeF(0, 0));
}

void BubbleText::setInk(const QColor& color)
{
    QPalette ink = palette();
    ink.setColor(QPalette::Text, color);
    setPalette(ink);
}

void BubbleText::showText(const QString& text)
{
    if (text == m_text) {
        return;
    }
    if (!m_text.isEmpty() && text.startsWith(m_text)) {
        appendText(text.mid(m_text.size()));
        return;
    }
    m_text = text;
    setPlainText(text);
    m_naturalWidth = 0;
    measureFrom(0);
    updateGeometry();
}

void BubbleText::appendText(const QString& tail)
{
    if (tail.isEmpty()) {
        return;
    }
    const qsizetype from = m_text.size();
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(tail);
    m_text += tail;
    measureFrom(from);
    updateGeometry();
}

void BubbleText::measureFrom(qsizetype position)
{
    m_lineCount = (position == 0 ? 1 : m_lineCount) + QStringView(m_text).mid(position).count(QLatin1Char('\n'));
    // The lines touched: from the start of the line holding `position` to the end.
    const qsizetype lineStart = position == 0 ? 0 : m_text.lastIndexOf(QLatin1Char('\n'), position - 1) + 1;
    const QFontMetrics metrics = fontMetrics();
    for (const QStringView line : QStringView(m_text).mid(lineStart).split(QLatin1Char('\n'))) {
        // A line this long wraps in any column the window has: measuring its exact width would only cost time.
        const int width = line.size() > kMeasuredLineLength ? kWideLine : metrics.horizontalAdvance(line.toString());
        m_naturalWidth = std::max(m_naturalWidth, width + 4);
    }
}

int BubbleText::heightForWidth(int width) const
{
    if (width >= m_naturalWidth && m_naturalWidth > 0) {
        // Layouts ask at the width the text would like (its longest line) to learn their own ideal size: at that
        // width nothing wraps, and laying out a long reply again for the question would cost more than the answer.
        return static_cast<int>(m_lineCount) * fontMetrics().lineSpacing();
    }
    // The layouts ask at the width they then give: the text is wrapped there and stays so, and the resize that
    // follows finds it done. Were it wrapped back at the width shown until then, every question would lay a long
    // reply out twice over.
    QTextDocument* doc = document();
    if (doc->textWidth() != width) {
        // Quietly: told that the text changed its size, QTextEdit would wrap it at the width of its view once more,
        // which for an answer about to be shown is still the width of the caret's bubble.
        const QSignalBlocker quiet(doc->documentLayout());
        doc->setTextWidth(width);
        (void)doc->size(); // laid out to its end while quiet
    }
    return static_cast<int>(std::ceil(doc->size().height()));
}

void BubbleText::wrapAtViewWidth()
{
    if (testAttribute(Qt::WA_Resized) && document()->textWidth() != viewport()->width()) {
        document()->setTextWidth(viewport()->width());
    }
}

void BubbleText::resizeEvent(QResizeEvent* event)
{
    // QTextEdit lays its whole text out again at every change of its width, even to the width the text is wrapped at
    // already, and at the default size a hidden text gets when it is first shown. Told only of the new height then,
    // it just fits its scroll range to the text.
    if (!testAttribute(Qt::WA_Resized) || document()->textWidth() == viewport()->width()) {
        QResizeEvent heightOnly(event->size(), QSize(event->size().width(), event->oldSize().height()));
        QTextEdit::resizeEvent(&heightOnly);
        return;
    }
    QTextEdit::resizeEvent(event);
    wrapAtViewWidth(); // the width did not change, but the text was wrapped at another one meanwhile
}

void BubbleText::paintEvent(QPaintEvent* event)
{
    // A layout may have asked about a width it then did not give.
    wrapAtViewWidth();
    QTextEdit::paintEvent(event);
}

QSize BubbleText::sizeHint() const
{
    // The size at the width of the longest line, where nothing wraps.
    return { m_naturalWidth, static_cast<int>(m_lineCount) * fontMetrics().lineSpacing() };
}

QSize BubbleText::minimumSizeHint() const
{
    return { std::min(m_naturalWidth, fontMetrics().averageCharWidth() * 8), fontMetrics().height() };
}

ModelLabel::ModelLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

QStringList ModelLabel::lines(const QString& text, const QFont& font, int width)
{
    // A line may end where Unicode allows a break and after every hyphen: the parts of a model's name are its words,
    // and "llama-3.2-3b" is better "llama-" over "3.2-3b" than one word cut short (Unicode keeps "-3" together).
    std::vector<QString> words;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    qsizetype start = 0;
    for (qsizetype at = 1; at <= text.size(); ++at) {
        breaks.setPosition(at);
        if (at == text.size() || text[at - 1] == QLatin1Char('-') || breaks.isAtBoundary()) {
            words.push_back(text.mid(start, at - start));
            start = at;
        }
    }
    const QFontMetrics metrics(font);
    const auto shown = [](const QString& piece) {
        qsizetype end = piece.size();
        while (end > 0 && piece[end - 1].isSpace()) {
            --end; // the blank a line ends at is not drawn
        }
        return piece.left(end);
    };
    QStringList lines;
    QString line;
    for (const QString& word : words) {
        if (metrics.horizontalAdvance(shown(line + word)) <= width) {
            line += word;
            continue;
        }
        if (!shown(line).isEmpty()) {
            lines << shown(line);
        }
        line = word;
        if (metrics.horizontalAdvance(shown(word)) > width) {
            lines << metrics.elidedText(shown(word), Qt::ElideRight, width);
            line.clear();
        }
    }
    if (!shown(line).isEmpty()) {
        lines << shown(line);
    }
    return lines;
}

const QStringList& ModelLabel::linesAt(int width) const
{
    // Layouts ask for the height and paints for the lines again and again; the label and its width rarely change.
    if (m_lines.text != text() || m_lines.font != font() || m_lines.width != width) {
        m_lines = { text(), font(), width, lines(text(), font(), width) };
    }
    return m_lines.lines;
}

void ModelLabel::showLabel(const QString& label)
{
    setText(label);
    // A name cut short is shown whole in its tooltip.
    const QChar ellipsis(0x2026);
    const bool elided = !label.contains(ellipsis) && linesAt(width()).join(QString()).contains(ellipsis);
    setToolTip(elided ? label : QString());
    updateGeometry();
}

int ModelLabel::heightForWidth(int width) const
{
    return static_cast<int>(linesAt(width).size()) * fontMetrics().lineSpacing();
}

QSize ModelLabel::sizeHint() const
{
    return { width(), heightForWidth(width()) };
}

void ModelLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const int step = fontMetrics().lineSpacing();
    int top = 0;
    for (const QString& line : linesAt(width())) {
        painter.drawText(QRect(0, top, width(), step), Qt::AlignHCenter | Qt::AlignTop, line);
        top += step;
    }
}

AnswerCaret::AnswerCaret(QWidget* parent)
    : QWidget(parent)
    , m_fade(new QVariantAnimation(this))
{
    setFixedSize(metrics::caretWidth, metrics::caretHeight);
    // Opaque, fading out over 0.3 s and back in over 0.3 s, for as long as it is shown.
    m_fade->setDuration(2 * metrics::caretFadeMs);
    m_fade->setKeyValueAt(0.0, 1.0);
    m_fade->setKeyValueAt(0.5, 0.0);
    m_fade->setKeyValueAt(1.0, 1.0);
    m_fade->setLoopCount(-1);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_opacity = value.toDouble();
        update();
    });
}

bool AnswerCaret::animating() const
{
    return m_fade->state() == QAbstractAnimation::Running;
}

void AnswerCaret::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    painter.fillRect(rect(), systemColor(SystemColor::text));
}

void AnswerCaret::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_fade->start();
}

void AnswerCaret::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_fade->stop();
    m_opacity = 1.0;
}

DialogView::DialogView(const Dialog& dialog, QWidget* parent)
    : QWidget(parent)
    , m_id(dialog.id)
{
    setObjectName(QStringLiteral("dialogView"));
    const int pad = metrics::defaultPadding;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // The question, hugging its text at the trailing edge.
    auto* questionRow = new QHBoxLayout;
    questionRow->setContentsMargins(pad, 0, pad, 0);
    questionRow->addStretch(1);
    auto* questionBubble = new Bubble(SystemColor::quaternary, 0.8, this);
    auto* questionLayout = new QHBoxLayout(questionBubble);
    questionLayout->setContentsMargins(pad, pad, pad, pad);
    m_question = new BubbleText(questionBubble);
    m_question->setObjectName(QStringLiteral("question"));
    questionLayout->addWidget(m_question);
    questionRow->addWidget(questionBubble, 0, Qt::AlignRight);
    column->addLayout(questionRow);

    // The answer: avatar and model label, then the answer bubble hugging its content at the leading side.
    auto* answerRow = new QHBoxLayout;
    answerRow->setContentsMargins(pad, pad, pad, pad);
    answerRow->setSpacing(0);
    auto* avatarColumn = new QVBoxLayout;
    avatarColumn->setSpacing(metrics::defaultSpacing);
    auto* avatar = new QLabel(this);
    avatar->setObjectName(QStringLiteral("avatar"));
    const qreal ratio = devicePixelRatioF();
    QPixmap picture(QSize(metrics::avatarWidth, metrics::avatarWidth) * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(
            QRectF(0, 0, metrics::avatarWidth, metrics::avatarWidth), metrics::bubbleRadius, metrics::bubbleRadius);
        painter.setClipPath(clip);
        paintChatIcon(
            painter, QRectF(0, 0, metrics::avatarWidth, metrics::avatarWidth), QStringLiteral("chatbot5"), Qt::black);
    }
    avatar->setPixmap(picture);
    avatar->setFixedSize(metrics::avatarWidth, metrics::avatarWidth);
    avatarColumn->addWidget(avatar, 0, Qt::AlignHCenter);
    m_model = new ModelLabel(this);
    m_model->setObjectName(QStringLiteral("model"));
    m_model->setFixedWidth(metrics::avatarWidth);
    QFont small = m_model->font();
    small.setPixelSize(metrics::modelLabelPixelSize);
    m_model->setFont(small);
    avatarColumn->addWidget(m_model);
    avatarColumn->addStretch(1);
    answerRow->addLayout(avatarColumn);

    m_answerBubble = new Bubble(SystemColor::green, 0.3, this);
    m_answerBubble->setObjectName(QStringLiteral("answerBubble"));
    auto* bubbleLayout = new QHBoxLayout(m_answerBubble);
    bubbleLayout->setContentsMargins(pad, pad, pad, pad);
    m_error = new BubbleText(m_answerBubble);
    m_error->setObjectName(QStringLiteral("error"));
    m_caret = new AnswerCaret(m_answerBubble);
    m_answer = new BubbleText(m_answerBubble);
    m_answer->setContextMenuPolicy(Qt::NoContextMenu); // a click on the answer copies it
    m_answer->setObjectName(QStringLiteral("answer"));
    bubbleLayout->addWidget(m_error);
    bubbleLayout->addWidget(m_caret, 0, Qt::AlignVCenter);
    bubbleLayout->addWidget(m_answer);
    answerRow->addSpacing(pad);
    answerRow->addWidget(m_answerBubble, 0, Qt::AlignTop);
    answerRow->addSpacing(pad);
    answerRow->addStretch(1);
    column->addLayout(answerRow);

    for (QObject* watched :
        std::initializer_list<QObject*>{ m_answerBubble, m_answer->viewport(), m_error->viewport() }) {
        watched->installEventFilter(this);
    }
    applyColors();

    m_question->showText(text(dialog.userMessage));
    m_userMessage = dialog.userMessage;
    m_model->showLabel(text(dialog.backendLLM));
    m_backendLLM = dialog.backendLLM;
    setDialog(dialog);
}

bool DialogView::setDialog(const Dialog& dialog)
{
    bool changed = false;
    m_id = dialog.id;
    if (dialog.userMessage != m_userMessage) {
        m_userMessage = dialog.userMessage;
        m_question->showText(text(m_userMessage));
        changed = true;
    }
    if (dialog.backendLLM != m_backendLLM) {
        m_backendLLM = dialog.backendLLM;
        m_model->showLabel(text(m_backendLLM));
        changed = true;
    }
    const Content content = dialog.errorMsg ? Content::error
        : dialog.botMessage.empty()         ? Content::caret
                                            : Content::answer;
    if (dialog.errorMsg != m_errorMsg) {
        m_errorMsg = dialog.errorMsg;
        m_error->showText(m_errorMsg ? QStringLiteral("Error: ") + text(*m_errorMsg) : QString());
        changed = true;
    }
    if (dialog.botMessage != m_botMessage) {
        // A streamed reply grows at its end: only the new piece is copied, converted and appended, so a piece costs
        // the same however long the reply already is. A piece that starts inside a character (the last one ended
        // amid its bytes) is taken with the whole text.
        const std::size_t shown = m_botMessage.size();
        const bool grows = content == m_content && content == Content::answer && shown > 0
            && dialog.botMessage.size() > shown && dialog.botMessage.compare(0, shown, m_botMessage) == 0
            && (static_cast<unsigned char>(dialog.botMessage[shown]) & 0xC0) != 0x80;
        if (grows) {
            m_answer->appendText(QString::fromUtf8(
                dialog.botMessage.data() + shown, static_cast<qsizetype>(dialog.botMessage.size() - shown)));
            m_botMessage.append(dialog.botMessage, shown);
        } else {
            m_botMessage = dialog.botMessage;
            if (content == Content::answer) {
                m_answer->showText(text(m_botMessage));
            }
        }
        changed = true;
    }
    if (content != m_content || !m_contentShown) {
        if (content == Content::answer) {
            m_answer->showText(text(m_botMessage));
        }
        m_contentShown = true;
        m_content = content;
        m_error->setVisible(content == Content::error);
        m_caret->setVisible(content == Content::caret);
        m_answer->setVisible(content == Content::answer);
        changed = true;
    }
    return changed;
}

void DialogView::applyColors()
{
    QPalette red = m_model->palette();
    red.setColor(QPalette::WindowText, systemColor(SystemColor::red));
    m_model->setPalette(red);
    m_error->setInk(systemColor(SystemColor::errorOnAnswer));
}

void DialogView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applyColors();
    }
}

bool DialogView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_pressed = true;
            m_pressedAt = mouse->globalPosition().toPoint();
        }
    } else if (event->type() == QEvent::MouseButtonRelease && m_pressed) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        m_pressed = false;
        const bool click
            = (mouse->globalPosition().toPoint() - m_pressedAt).manhattanLength() < QApplication::startDragDistance();
        if (click && mouse->button() == Qt::LeftButton && !m_answer->hasSelectedText() && !m_error->hasSelectedText()) {
            copyAnswer();
        }
    } else if (event->type() == QEvent::MouseButtonDblClick) {
        m_pressed = false; // a double click selects a word; it is no copy
    }
    return QWidget::eventFilter(watched, event);
}

void DialogView::copyAnswer()
{
    // Nothing has come yet: the clipboard keeps what the user put there.
    if (m_botMessage.empty()) {
        return;
    }
    QApplication::clipboard()->setText(text(m_botMessage));
}

} // namespace vb::ui
