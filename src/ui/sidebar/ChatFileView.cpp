/*
 * Draws one chat-list row and turns a left press and release inside it into clicked. The size
 * hints come from the icon side, the padding and the name's width. paintEvent fills the backdrop
 * and fits the name into the room beside the icon, caching the fitted text in m_shown. It then
 * places icon and text at the left padding, or centred for the "more-icon" row.
 */
#include "ui/sidebar/ChatFileView.h"

#include "ui/common/Colors.h"
#include "ui/common/Icons.h"
#include "ui/common/TextFit.h"

#include <QMouseEvent>
#include <QPainter>

namespace vb::ui {

namespace {

constexpr qreal kRadius = 5;
constexpr int kTextGap = 8;

} // namespace

ChatFileView::ChatFileView(const QString& name, const QString& imgname, Backdrop backdrop, QWidget* parent)
    : QWidget(parent)
    , m_name(name)
    , m_imgname(imgname)
    , m_backdrop(backdrop)
{
    setObjectName(QStringLiteral("chatFileView"));
    setToolTip(name);
    setAccessibleName(name);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString ChatFileView::elidedName(const QString& name, const QFont& font, int width, QPaintDevice* device)
{
    return elidedToFit(name, font, width, Qt::ElideMiddle, device);
}

QSize ChatFileView::sizeHint() const
{
    // The preferred width fits the whole name. A name 100 px wide gives 16 + 30 + 8 + 100 = 154 by
    // 46.
    return { padding * 2 + iconSide + kTextGap + fontMetrics().horizontalAdvance(m_name), rowHeight };
}

QSize ChatFileView::minimumSizeHint() const
{
    // The minimum keeps only the padding and the icon (46 × 46), so the name can shrink to
    // nothing.
    return { padding * 2 + iconSide, rowHeight };
}

void ChatFileView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_backdrop != Backdrop::none) {
        painter.setPen(Qt::NoPen);
        // A highlighted row draws on blue and the "More" row on black15.
        painter.setBrush(systemColor(m_backdrop == Backdrop::highlighted ? SystemColor::blue : SystemColor::black15));
        painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
    }
    const QColor textColor = palette().color(QPalette::WindowText);
    const QFontMetrics metrics = fontMetrics();
    // The room for text. A row 200 px wide leaves 200 − 16 − 30 − 8 = 146 px.
    const int room = width() - 2 * padding - iconSide - kTextGap;
    // Laid out again only when the room or the font changes: every row repaints at each change of the list.
    if (m_shown.width != room || m_shown.font != font()) {
        m_shown = { room, font(), elidedName(m_name, font(), room, this) };
    }
    const QString& shown = m_shown.text;
    const int contentWidth = iconSide + kTextGap + metrics.horizontalAdvance(shown);
    // Centring uses the fitted text's width. A row 200 wide with 60 px of text has content 98
    // wide, so left = (200 − 98) / 2 = 51.
    const int left = centred() ? (width() - contentWidth) / 2 : padding;
    // At the usual row height of 46, top = (46 − 30) / 2 = 8.
    const int top = (height() - iconSide) / 2;
    paintIcon(painter, QRectF(left, top, iconSide, iconSide), m_imgname, textColor);
    painter.setPen(textColor);
    painter.drawText(QRect(left + iconSide + kTextGap, top, room, iconSide), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

void ChatFileView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // A press only marks the row. Whether it becomes a click is decided on release.
        m_pressed = true;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ChatFileView::mouseReleaseEvent(QMouseEvent* event)
{
    // A click needs a left press that started here and a left release still inside the row.
    // Dragging off before release cancels it.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click) {
        event->accept();
        emit clicked();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

} // namespace vb::ui
