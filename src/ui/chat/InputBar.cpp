#include "ui/chat/InputBar.h"

#include "ui/chat/BordedBackground.h"
#include "ui/chat/ChatIcons.h"
#include "ui/chat/ChatMetrics.h"
#include "ui/common/Colors.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace vb::ui {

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
{
    setObjectName(QStringLiteral("sendButton"));
    setFixedSize(metrics::sendButtonSide, metrics::sendButtonSide);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Send"));
}

void SendButton::setCanSend(bool canSend)
{
    if (m_canSend == canSend) {
        return;
    }
    m_canSend = canSend;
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
    painter.fillPath(face, m_canSend ? systemColor(SystemColor::blue) : systemColor(SystemColor::white));
    if (isDown()) {
        painter.fillPath(face, QColor(0, 0, 0, 40));
    }
    if (hasFocus()) {
        painter.setPen(QPen(systemColor(SystemColor::blue), 2));
        painter.drawPath(face);
    }
    const QColor symbol = m_canSend ? systemColor(SystemColor::white) : systemColor(SystemColor::gray);
    const qreal side = 24;
    paintChatIcon(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side),
        QStringLiteral("paperplane.fill"), symbol);
}

InputBar::InputBar(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("inputBar"));
    auto* row = new QHBoxLayout(this);
    const int margin = metrics::defaultPadding;
    row->setContentsMargins(margin, margin, margin, margin);
    row->setSpacing(metrics::defaultSpacing);
    m_editor = new QuestionEditor;
    m_field = bordedBackground(m_editor, this);
    m_send = new SendButton(this);
    row->addWidget(m_field, 1, Qt::AlignBottom);
    row->addWidget(m_send, 0, Qt::AlignBottom);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

} // namespace vb::ui
