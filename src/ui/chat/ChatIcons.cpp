/*
 * Draws three named pictures with painter paths in a 100 × 100 space. paintChatIcon maps that
 * space onto whatever rectangle it is given, and chatIconPixmap renders through paintedPixmap into
 * a pixmap. An unknown name draws nothing. The split and paper-plane pictures use the colour
 * passed in, while the chatbot uses its own fixed colours and ignores it.
 */
#include "ui/chat/ChatIcons.h"

#include "ui/common/Icons.h"

#include <QPainter>
#include <QPainterPath>

namespace vb::ui {

namespace {

// Each picture is drawn on a 100 × 100 canvas, scaled to the rectangle asked for.

void drawSplit(QPainter& p, const QColor& color)
{
    // Pen widths are in canvas units and scale with the picture: at 20 px a stroke of 7 is 1.4 px
    // wide.
    p.setPen(QPen(color, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(8, 20, 84, 60), 12, 12);
    p.drawLine(QPointF(50, 20), QPointF(50, 80));
}

void drawPaperPlane(QPainter& p, const QColor& color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    QPainterPath plane;
    plane.moveTo(8, 46);
    plane.lineTo(92, 10);
    plane.lineTo(62, 92);
    plane.lineTo(46, 56);
    plane.closeSubpath();
    p.drawPath(plane);
}

void drawChatbot(QPainter& p)
{
    QLinearGradient background(0, 0, 0, 100);
    background.setColorAt(0, QColor(0x7F, 0xD1, 0xAE));
    background.setColorAt(1, QColor(0x2E, 0x9E, 0x78));
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawRect(QRectF(0, 0, 100, 100));
    // The head: a rounded screen with two eyes and a smile, an antenna on top.
    p.setBrush(QColor(0xF7, 0xFB, 0xF9));
    p.drawRoundedRect(QRectF(18, 30, 64, 50), 16, 16);
    p.drawRect(QRectF(47, 16, 6, 16));
    p.drawEllipse(QPointF(50, 15), 7, 7);
    p.setBrush(QColor(0x1F, 0x4E, 0x3F));
    p.drawEllipse(QPointF(38, 50), 6, 6);
    p.drawEllipse(QPointF(62, 50), 6, 6);
    p.setPen(QPen(QColor(0x1F, 0x4E, 0x3F), 4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt measures arcs in sixteenths of a degree: this one starts at 200° and sweeps 140°
    // counter-clockwise to 340°, the lower curve of the ellipse.
    p.drawArc(QRectF(38, 54, 24, 14), 200 * 16, 140 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF7, 0xFB, 0xF9));
    p.drawRoundedRect(QRectF(10, 46, 8, 18), 3, 3);
    p.drawRoundedRect(QRectF(82, 46, 8, 18), 3, 3);
}

} // namespace

void paintChatIcon(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color)
{
    // save and restore keep the translate, the scale and the hint from leaking into the caller's
    // painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.topLeft());
    // Example: a 20 × 20 rectangle at (4, 4) gives a scale of 0.2, so canvas point (50, 20) lands
    // at (14, 8); a rectangle that is not square stretches the picture.
    painter.scale(rect.width() / 100.0, rect.height() / 100.0);
    if (name == QLatin1String("square.split.2x1")) {
        drawSplit(painter, color);
    } else if (name == QLatin1String("paperplane.fill")) {
        drawPaperPlane(painter, color);
    } else if (name == QLatin1String("chatbot5")) {
        drawChatbot(painter);
    }
    painter.restore();
}

QPixmap chatIconPixmap(const QString& name, const QSize& size, const QColor& color, qreal ratio)
{
    return paintedPixmap(
        size, ratio, [&](QPainter& painter, const QRectF& rect) { paintChatIcon(painter, rect, name, color); });
}

} // namespace vb::ui
