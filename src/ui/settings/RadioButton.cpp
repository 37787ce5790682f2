/*
 * Builds and paints the settings row's radio button. The constructor names the button by its
 * provider id and fixes its size, and a click hands that id to the callback. setInUse changes the
 * flag and asks for a repaint. paintEvent draws from the flag alone, so which provider is chosen
 * is decided outside the button.
 */
#include "ui/settings/RadioButton.h"

#include "ui/common/Colors.h"

#include <QPainter>
#include <QPainterPath>

namespace vb::ui {

RadioButton::RadioButton(const QString& id, std::function<void(const QString&)> callBack, QWidget* parent)
    : QAbstractButton(parent)
    , m_id(id)
    , m_callBack(std::move(callBack))
{
    setObjectName(QStringLiteral("radio:") + id);
    setToolTip(id);
    setAccessibleName(id);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    // sizeHint is 22 × 22, so the button never resizes, and paintEvent's geometry can scale from
    // that one size.
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, [this] {
        // With an empty callback a click does nothing.
        if (m_callBack) {
            m_callBack(m_id);
        }
    });
}

void RadioButton::setInUse(bool inUse)
{
    // A repaint is requested only when the flag really changes.
    if (m_inUse != inUse) {
        m_inUse = inUse;
        update();
    }
}

void RadioButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 2 px inset of the 22 × 22 rect gives an 18 × 18 circle of radius 9.
    const QRectF circle = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (m_inUse) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(systemColor(SystemColor::blue));
        painter.drawEllipse(circle);
        QPainterPath check;
        const QPointF c = circle.center();
        const qreal r = circle.width() / 2;
        // The check's points are fractions of the radius. With r = 9 the stroke starts about 4 px
        // left of centre, dips to about 3 px below it, then rises to about 4.3 px right and 2.9 px
        // up.
        check.moveTo(c.x() - r * 0.45, c.y() + r * 0.02);
        check.lineTo(c.x() - r * 0.12, c.y() + r * 0.35);
        check.lineTo(c.x() + r * 0.48, c.y() - r * 0.32);
        painter.setPen(QPen(systemColor(SystemColor::white), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(check);
    } else {
        painter.setPen(QPen(systemColor(SystemColor::text), 1.5));
        painter.setBrush(Qt::NoBrush);
        // Inset by half the 1.5 px pen width so the whole stroke stays inside the circle.
        painter.drawEllipse(circle.adjusted(0.75, 0.75, -0.75, -0.75));
    }
}

} // namespace vb::ui
