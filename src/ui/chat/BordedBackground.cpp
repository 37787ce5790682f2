/*
 * Wraps one widget in a padded, rounded field that is faintly grey and has a thin outline. The
 * layout margins of fieldPadding on each side set the field's height to the content's height plus
 * padding, while the width stretches.
 */
#include "ui/chat/BordedBackground.h"

#include "ui/chat/ChatMetrics.h"
#include "ui/common/Colors.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace vb::ui {

BordedBackground::BordedBackground(QWidget* content, QWidget* parent)
    : QWidget(parent)
    , m_content(content)
{
    auto* layout = new QHBoxLayout(this);
    const int pad = metrics::fieldPadding;
    layout->setContentsMargins(pad, pad, pad, pad);
    layout->setSpacing(0);
    layout->addWidget(content);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void BordedBackground::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px outline on pixel centres, so antialiasing does not clip
    // it at the widget's edge.
    const QRectF field = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(field, metrics::bubbleRadius, metrics::bubbleRadius);
    QColor fill = systemColor(SystemColor::gray);
    // At 10 % opacity the grey only tints whatever lies behind the field.
    fill.setAlphaF(0.1F);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(systemColor(SystemColor::quaternary), 1));
    painter.drawPath(shape);
}

BordedBackground* bordedBackground(QWidget* content, QWidget* parent)
{
    return new BordedBackground(content, parent);
}

} // namespace vb::ui
