/*
 * Builds the question bar: an editor inside a bordered field, with a send button beside it, in one
 * bottom-aligned row. Two values move over spring animations. The first is the button's face level
 * (0 grey on white, 1 white on blue), which paintEvent blends between the two colour pairs. The
 * second is the field's opacity, applied through an opacity effect that is switched off while the
 * field is fully opaque. Every change goes through moveTo, which stops any running motion, so a
 * new target always starts from the value shown now.
 */
#include "ui/chat/InputBar.h"

#include "ui/chat/BordedBackground.h"
#include "ui/chat/ChatIcons.h"
#include "ui/chat/ChatMetrics.h"
#include "ui/chat/Motion.h"
#include "ui/common/Colors.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <functional>

namespace vb::ui {

namespace {

// Each motion is parented to the widget it drives, so it is deleted with that widget.
QVariantAnimation* springMotion(QObject* parent)
{
    auto* motion = new QVariantAnimation(parent);
    motion->setDuration(motion::springMs);
    motion->setEasingCurve(motion::criticallyDampedSpring());
    return motion;
}

// Moves `motion` from where it is to `to`, or sets `to` at once.
void moveTo(QVariantAnimation* motion, double from, double to, bool animated, const std::function<void(double)>& show)
{
    // Stopping first keeps a motion that is still heading to an old target from firing
    // valueChanged over the value set at once below.
    motion->stop();
    // With nothing to cross, show is called directly; e.g. a bar already at 1.0 that is made
    // available again just gets show(1.0).
    if (!animated || from == to) {
        show(to);
        return;
    }
    motion->setStartValue(from);
    motion->setEndValue(to);
    motion->start();
}

// Blends every channel linearly, alpha included: at level 0.5 between (1, 1, 1) and (0, 0.5, 1),
// the result is (0.5, 0.75, 1).
QColor mixed(const QColor& from, const QColor& to, double level)
{
    const auto channel = [level](float a, float b) {
        return a + (b - a) * static_cast<float>(level);
    };
    return QColor::fromRgbF(channel(from.redF(), to.redF()), channel(from.greenF(), to.greenF()),
        channel(from.blueF(), to.blueF()), channel(from.alphaF(), to.alphaF()));
}

} // namespace

QuestionEditor::QuestionEditor(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("questionEditor"));
    setFixedHeight(metrics::editorHeight);
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont font = this->font();
    font.setPixelSize(metrics::editorPixelSize);
    setFont(font);
    // The bordered background shows through.
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(2);
    document()->clearUndoRedoStacks(); // the margin is no edit to undo
}

void QuestionEditor::keyPressEvent(QKeyEvent* event)
{
    // The base class handles the key first, so the text moves as usual; only then are the
    // navigation keys marked accepted, whatever the editor did with them.
    QPlainTextEdit::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        // At the edge of the text the editor ignores them; they must not move the chat list's focus.
        event->accept();
        break;
    default:
        break;
    }
}

SendButton::SendButton(QWidget* parent)
    : QAbstractButton(parent)
    , m_faceMotion(springMotion(this))
{
    setObjectName(QStringLiteral("sendButton"));
    setFixedSize(metrics::sendButtonSide, metrics::sendButtonSide);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Send"));
    connect(m_faceMotion, &QVariantAnimation::valueChanged, this,
        [this](const QVariant& value) { showFace(value.toDouble()); });
}

void SendButton::setCanSend(bool canSend, bool animated)
{
    if (m_canSend == canSend) {
        return; // already there, or moving there
    }
    // m_canSend holds the target, not what is drawn; m_face lags behind it while the spring runs.
    m_canSend = canSend;
    moveTo(m_faceMotion, m_face, canSend ? 1.0 : 0.0, animated, [this](double level) { showFace(level); });
}

void SendButton::showFace(double level)
{
    m_face = level;
    update();
}

QSize SendButton::sizeHint() const
{
    return { metrics::sendButtonSide, metrics::sendButtonSide };
}

void SendButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath face;
    face.addRoundedRect(
        QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), metrics::sendButtonRadius, metrics::sendButtonRadius);
    // The face is painted from m_face, so frames mid-motion show a blend of white and blue; the
    // pressed shade is laid over that blend.
    painter.fillPath(face, mixed(systemColor(SystemColor::white), systemColor(SystemColor::blue), m_face));
    if (isDown()) {
        painter.fillPath(face, QColor(0, 0, 0, 40));
    }
    if (hasFocus()) {
        painter.setPen(QPen(systemColor(SystemColor::blue), 2));
        painter.drawPath(face);
    }
    // The symbol blends the opposite way, grey to white, so it keeps its contrast with the face at
    // both ends.
    const QColor symbol = mixed(systemColor(SystemColor::gray), systemColor(SystemColor::white), m_face);
    const qreal side = 24;
    paintChatIcon(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side),
        QStringLiteral("paperplane.fill"), symbol);
}

InputBar::InputBar(QWidget* parent)
    : QWidget(parent)
    , m_dimMotion(springMotion(this))
{
    setObjectName(QStringLiteral("inputBar"));
    auto* row = new QHBoxLayout(this);
    const int margin = metrics::defaultPadding;
    row->setContentsMargins(margin, margin, margin, margin);
    row->setSpacing(metrics::defaultSpacing);
    m_editor = new QuestionEditor;
    // The row and the opacity effect work on m_field, not on the editor.
    m_field = bordedBackground(m_editor, this);
    m_send = new SendButton(this);
    row->addWidget(m_field, 1, Qt::AlignBottom);
    row->addWidget(m_send, 0, Qt::AlignBottom);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    m_dimming = new QGraphicsOpacityEffect(m_field);
    m_dimming->setOpacity(1.0);
    m_dimming->setEnabled(false); // drawn without the effect while the field is not dimmed
    m_field->setGraphicsEffect(m_dimming);
    connect(m_dimMotion, &QVariantAnimation::valueChanged, this,
        [this](const QVariant& value) { showFieldOpacity(value.toDouble()); });
}

void InputBar::setAvailable(bool available, bool animated)
{
    // Enabling changes at once; only the field's look follows over the spring, starting from
    // fieldOpacity(), so an interrupted dimming resumes from where it stopped.
    setEnabled(available);
    moveTo(m_dimMotion, fieldOpacity(), available ? 1.0 : dimmedOpacity, animated,
        [this](double opacity) { showFieldOpacity(opacity); });
}

double InputBar::fieldOpacity() const
{
    // A disabled effect counts as full opacity, whatever value it last held.
    return m_dimming->isEnabled() ? m_dimming->opacity() : 1.0;
}

void InputBar::showFieldOpacity(double opacity)
{
    m_dimming->setOpacity(opacity);
    // The effect is on only below 1.0; e.g. brightening from 0.55 ends at 1.0 and switches the
    // effect off.
    m_dimming->setEnabled(opacity < 1.0);
}

} // namespace vb::ui
