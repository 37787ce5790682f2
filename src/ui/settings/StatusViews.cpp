/*
 * Paints the Local LLM row's failure mark and builds its download bar. FailureMark draws a red
 * circle with a white cross and keeps its status text only as tooltip and accessible name. The
 * progress view stacks a caption over a bar from 0 to 100, and setDownloadAmount caps and rounds
 * the amount it is given.
 */
#include "ui/settings/StatusViews.h"

#include "ui/common/Colors.h"

#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vb::ui {

FailureMark::FailureMark(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("failureMark"));
    // The mark stays at its 20 × 20 size hint.
    setFixedSize(sizeHint());
}

void FailureMark::setStatusText(const QString& text)
{
    setToolTip(text);
    setAccessibleName(text);
}

void FailureMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(systemColor(SystemColor::red, false)); // the mark keeps its red in both appearances
    painter.drawEllipse(circle);
    painter.setPen(QPen(systemColor(SystemColor::white), 2.0, Qt::SolidLine, Qt::RoundCap));
    // A 1 px inset leaves an 18 × 18 circle, so d = 3.6 and each stroke of the cross spans 7.2 px.
    const qreal d = circle.width() * 0.2;
    const QPointF c = circle.center();
    painter.drawLine(QPointF(c.x() - d, c.y() - d), QPointF(c.x() + d, c.y() + d));
    painter.drawLine(QPointF(c.x() + d, c.y() - d), QPointF(c.x() - d, c.y() + d));
}

CustomerizedModelDownloadingProgressView::CustomerizedModelDownloadingProgressView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("downloadProgress"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* label = new QLabel(QStringLiteral("Downloading\u2026"), this);
    label->setAlignment(Qt::AlignHCenter);
    column->addWidget(label);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(8);
    m_bar->setAccessibleName(QStringLiteral("Downloading\u2026"));
    column->addWidget(m_bar);
}

void CustomerizedModelDownloadingProgressView::setDownloadAmount(double percent)
{
    // The negated test also catches NaN, which compares false with everything, so NaN empties the
    // bar like a negative amount.
    if (!(percent >= 0.0)) {
        m_bar->reset(); // nothing measured yet: an empty bar
        return;
    }
    // Amounts above 100 are capped, then rounded: 42.5 shows as 43 and 250 as 100.
    m_bar->setValue(static_cast<int>(std::lround(std::min(percent, 100.0))));
}

} // namespace vb::ui
