/*
 * Draws the window's pictures as vector paths on a fixed 100 × 100 canvas and turns them into
 * pixmaps and icons. paintIcon looks a name up in a static table of drawing functions, scales the
 * painter so the canvas fills the requested rectangle, and restores the painter's state
 * afterwards. iconPixmap and icon build on it through paintedPixmap, which creates a transparent
 * pixmap at the given device pixel ratio. An unknown name draws nothing, so the pixmap stays
 * transparent.
 */
#include "ui/common/Icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <functional>
#include <map>

namespace vb::ui {

namespace {

// Every picture is drawn on a 100 × 100 canvas, scaled to the rectangle asked for.
using Drawing = std::function<void(QPainter&, const QColor&)>;

// The rounded tile a chat's picture stands on, shaded from `top` to `bottom`; leaves the pen off.
void drawTile(QPainter& p, const QColor& top, const QColor& bottom)
{
    // The gradient spans the full canvas height: the top colour at y 0, the bottom one at y 100.
    QLinearGradient background(0, 0, 0, 100);
    background.setColorAt(0, top);
    background.setColorAt(1, bottom);
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    // A 4-unit margin on every side leaves the tile 92 units square, with corners of radius 22.
    p.drawRoundedRect(QRectF(4, 4, 92, 92), 22, 22);
}

void drawContactChat(QPainter& p, const QColor&)
{
    // The colour argument is ignored: this picture keeps its own fixed colours.
    drawTile(p, QColor(0x5A, 0xA9, 0xFF), QColor(0x1E, 0x6F, 0xE8));
    // A page with a folded corner.
    QPainterPath page;
    page.moveTo(28, 18);
    page.lineTo(60, 18);
    page.lineTo(74, 32);
    page.lineTo(74, 82);
    page.lineTo(28, 82);
    page.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(page);
    p.setBrush(QColor(0xC9, 0xDF, 0xFF));
    QPainterPath fold;
    fold.moveTo(60, 18);
    fold.lineTo(60, 32);
    fold.lineTo(74, 32);
    fold.closeSubpath();
    p.drawPath(fold);
    p.setPen(QPen(QColor(0x9B, 0xB8, 0xE0), 4, Qt::SolidLine, Qt::RoundCap));
    for (int y : { 44, 54, 64 }) {
        p.drawLine(QPointF(36, y), QPointF(66, y));
    }
    // Leaves the pen off, as drawTile does.
    p.setPen(Qt::NoPen);
}

void drawChat4(QPainter& p, const QColor&)
{
    drawTile(p, QColor(0xFF, 0xB3, 0x47), QColor(0xF2, 0x7A, 0x1A));
    // Three stacked pages: a chat over several documents.
    const QColor shades[] = { QColor(0xFF, 0xE3, 0xBF), QColor(0xFF, 0xF0, 0xDC), Qt::white };
    for (int i = 0; i < 3; ++i) {
        p.setBrush(shades[i]);
        // Each page moves 8 units right and down; the third, white one is drawn last, at (38, 34),
        // so it lies on top.
        p.drawRoundedRect(QRectF(22 + i * 8, 18 + i * 8, 40, 50), 5, 5);
    }
    p.setPen(QPen(QColor(0xF0, 0xA5, 0x5A), 4, Qt::SolidLine, Qt::RoundCap));
    for (int y : { 48, 58, 68 }) {
        p.drawLine(QPointF(46, y), QPointF(70, y));
    }
}

void drawMore(QPainter& p, const QColor& color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (int x : { 20, 50, 80 }) {
        // Three dots of radius 9 on the middle row, 30 units apart.
        p.drawEllipse(QPointF(x, 50), 9, 9);
    }
}

void drawKey(QPainter& p, const QColor& color)
{
    QPainterPath key;
    key.addEllipse(QPointF(32, 50), 22, 22);
    QPainterPath shaft;
    shaft.addRoundedRect(QRectF(46, 43, 48, 14), 3, 3);
    shaft.addRect(QRectF(72, 55, 8, 14));
    shaft.addRect(QRectF(84, 55, 8, 18));
    // The ring of radius 22 and the shaft with its two teeth are merged into one outline before
    // the hole is cut.
    key = key.united(shaft);
    QPainterPath hole;
    hole.addEllipse(QPointF(24, 50), 7, 7);
    // The hole sits 8 units left of the ring's centre.
    key = key.subtracted(hole);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(key);
}

void drawFolderPlus(QPainter& p, const QColor& color)
{
    QPainterPath folder;
    folder.moveTo(4, 24);
    folder.quadTo(4, 16, 12, 16);
    folder.lineTo(34, 16);
    folder.lineTo(42, 25);
    folder.lineTo(80, 25);
    folder.quadTo(88, 25, 88, 33);
    folder.lineTo(88, 74);
    folder.quadTo(88, 82, 80, 82);
    folder.lineTo(12, 82);
    folder.quadTo(4, 82, 4, 74);
    folder.closeSubpath();
    // A gap around the badge, then a bold plus in it.
    QPainterPath gap;
    // The circle of radius 24 around the badge centre is cut out of the folder, leaving a clear
    // ring around the plus, whose bars both span 36 units centred at (78, 76).
    gap.addEllipse(QPointF(78, 76), 24, 24);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(folder.subtracted(gap));
    QPainterPath plus;
    // Winding fill keeps the overlap of the two bars filled, where odd-even filling would leave
    // the centre empty.
    plus.setFillRule(Qt::WindingFill);
    plus.addRoundedRect(QRectF(72, 58, 12, 36), 3, 3);
    plus.addRoundedRect(QRectF(60, 70, 36, 12), 3, 3);
    p.drawPath(plus);
}

const std::map<QString, Drawing>& drawings()
{
    // Built once on first use. Lookups compare names exactly, so case matters.
    static const std::map<QString, Drawing> table = {
        { QStringLiteral("contact-chat"), drawContactChat },
        { QStringLiteral("chat4"), drawChat4 },
        { QStringLiteral("more-icon"), drawMore },
        { QStringLiteral("key.fill"), drawKey },
        { QStringLiteral("folder.badge.plus"), drawFolderPlus },
    };
    return table;
}

} // namespace

void paintIcon(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color)
{
    const auto found = drawings().find(name);
    if (found == drawings().end()) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.topLeft());
    // Width and height scale independently, so a rectangle that is not square stretches the
    // picture.
    painter.scale(rect.width() / 100.0, rect.height() / 100.0);
    found->second(painter, color);
    painter.restore();
}

QPixmap paintedPixmap(
    const QSize& size, qreal devicePixelRatio, const std::function<void(QPainter&, const QRectF&)>& paint)
{
    // The pixmap holds size × ratio device pixels, for example 48 × 48 for 24 at ratio 2. Setting
    // the ratio lets the painter work in device-independent units, so the rectangle spans the
    // requested size.
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's content is undefined, so it is filled transparent before any drawing.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

QPixmap iconPixmap(const QString& name, const QSize& size, const QColor& color, qreal devicePixelRatio)
{
    return paintedPixmap(
        size, devicePixelRatio, [&](QPainter& painter, const QRectF& rect) { paintIcon(painter, rect, name, color); });
}

QIcon icon(const QString& name, const QColor& color)
{
    QIcon result;
    // Without a QGuiApplication instance, the ratio falls back to 1.
    const qreal ratio = qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0;
    // One pixmap per common side, all at the same ratio; QIcon picks among them by the size it is
    // shown at.
    for (int side : { 16, 20, 24, 32, 48, 64 }) {
        result.addPixmap(iconPixmap(name, QSize(side, side), color, ratio));
    }
    return result;
}

} // namespace vb::ui
