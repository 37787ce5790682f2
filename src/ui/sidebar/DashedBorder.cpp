/*
 * A transparent overlay, sized to its host, that strokes a centred, dashed, rounded outline. Its
 * filter on the host keeps its geometry equal to the host's rect as the host is resized.
 */
#include "ui/sidebar/DashedBorder.h"

#include "ui/common/Colors.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace vb::ui {

DashedBorder::DashedBorder(int maximumOutlineHeight, QWidget& host)
    : QWidget(&host)
    , m_maximumOutlineHeight(maximumOutlineHeight)
{
    // Mouse events pass through to the host button below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // Sets the first geometry here; later changes come from eventFilter.
    setGeometry(host.rect());
    host.installEventFilter(this);
}

QRect DashedBorder::outlineRect(const QSize& hostSize) const
{
    const int width = std::min(hostSize.width(), maximumOutlineWidth);
    const int height = std::min(hostSize.height(), m_maximumOutlineHeight);
    // Centres the outline. For example, a 300 × 110 host with a height cap of 60 gives a width of
    // 256 at x = 22 and a height of 60 at y = 25.
    return { (hostSize.width() - width) / 2, (hostSize.height() - height) / 2, width, height };
}

void DashedBorder::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(systemColor(SystemColor::gray), 1.0);
    pen.setDashPattern({ 5.0, 5.0 }); // in units of the pen width: 5 px drawn, 5 px left out
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Half a pixel in, so the 1 px line lies on whole pixels.
    painter.drawRoundedRect(QRectF(outlineRect(size())).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

bool DashedBorder::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    // Filters nothing out, so the host still receives its resize.
    return QWidget::eventFilter(watched, event);
}

DashedBorder* makeDashedBorder(QWidget& host)
{
    return new DashedBorder(110, host);
}

DashedBorder* makeDashedBorder1(QWidget& host)
{
    return new DashedBorder(60, host);
}

} // namespace vb::ui
