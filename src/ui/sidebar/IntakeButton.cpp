/*
 * Paints a fixed-height button whose width is capped: a rounded fill under a dashed outline, with
 * an optional icon and the elided text centred together as one block. The constructor picks the
 * outline style from the height. paintEvent derives the fill from the pressed and hover states.
 * The enter and leave handlers keep the hover flag that paintEvent reads, and repaint at once so
 * the change shows.
 */
#include "ui/sidebar/IntakeButton.h"

#include "ui/common/Colors.h"
#include "ui/common/Icons.h"
#include "ui/common/TextFit.h"
#include "ui/sidebar/DashedBorder.h"

#include <QPainter>
#include <QPainterPath>

namespace vb::ui {

namespace {

constexpr int kWidth = 256;
constexpr qreal kRadius = 10;
constexpr int kIconBase = 16;
constexpr int kIconGap = 12;

} // namespace

IntakeButton::IntakeButton(const QString& text, int height, const QString& iconName, qreal iconScale, QWidget* parent)
    : QAbstractButton(parent)
    , m_iconName(iconName)
    , m_iconScale(iconScale)
    , m_height(height)
{
    setText(text);
    setToolTip(text);
    setAccessibleName(text);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setMaximumWidth(kWidth);
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Buttons taller than 60 px get makeDashedBorder and shorter ones get makeDashedBorder1.
    // paintEvent asks m_border for the outline rect, so it must be set before the first paint.
    m_border = height > 60 ? makeDashedBorder(*this) : makeDashedBorder1(*this);
}

QSize IntakeButton::sizeHint() const
{
    return { kWidth, m_height };
}

QSize IntakeButton::minimumSizeHint() const
{
    return { 150, m_height };
}

void IntakeButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(m_border->outlineRect(size()));
    QColor fill = systemColor(SystemColor::black8);
    // Pressed wins over hover. Hover only changes the fill while the button is enabled, and it
    // raises the fill's alpha 1.4 times rather than switching colour.
    if (isDown()) {
        fill = systemColor(SystemColor::black15);
    } else if (m_hovered && isEnabled()) {
        fill.setAlphaF(fill.alphaF() * 1.4f);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(area, kRadius, kRadius);

    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QFontMetrics metrics(font());
    const int iconSide = m_iconName.isEmpty() ? 0 : qRound(kIconBase * m_iconScale);
    const int gap = iconSide > 0 ? kIconGap : 0;
    // The text gets the fill width less 24 px of padding, the icon and its gap. For example, 256
    // px wide with a 16 px icon leaves 256 - 24 - 16 - 12 = 204 px. A negative result is clamped
    // to 0 below.
    const int available = static_cast<int>(area.width()) - 24 - iconSide - gap;
    const QString shown = elidedToFit(text(), font(), std::max(available, 0), Qt::ElideRight, this);
    const int contentWidth = iconSide + gap + metrics.horizontalAdvance(shown);
    // The icon, gap and shown text are centred as one width, so the text starts just right of the
    // icon rather than at the centre.
    qreal x = area.center().x() - contentWidth / 2.0;
    if (iconSide > 0) {
        const QRectF iconRect(x, area.center().y() - iconSide / 2.0, iconSide, iconSide);
        paintIcon(painter, iconRect, m_iconName, painter.pen().color());
        x += iconSide + gap;
    }
    painter.drawText(QRectF(x, area.top(), area.right() - x, area.height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
}

void IntakeButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void IntakeButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace vb::ui
