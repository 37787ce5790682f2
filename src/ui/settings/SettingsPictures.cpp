/*
 * Loads the settings pictures from SVG resources and draws them into pixmaps. hasSettingsPicture
 * gates every draw. settingsPicture renders a picture at a size that follows the pixel ratio, and
 * tintedSettingsPicture repaints that result in one colour.
 */
#include "ui/settings/SettingsPictures.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace vb::ui {

namespace {

QString resourcePath(const QString& name)
{
    return QStringLiteral(":/icons/%1.svg").arg(name);
}

} // namespace

bool hasSettingsPicture(const QString& name)
{
    // A name with '/' is refused so every lookup stays directly under :/icons. An empty name has
    // no picture.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && QFile::exists(resourcePath(name));
}

QPixmap settingsPicture(const QString& name, const QSize& size, qreal devicePixelRatio)
{
    if (!hasSettingsPicture(name)) {
        return {};
    }
    QSvgRenderer renderer(resourcePath(name));
    if (!renderer.isValid()) {
        return {};
    }
    // The pixmap is sized in device pixels. 16 × 16 at ratio 2 gives 32 × 32 pixels, still drawn
    // in 16 × 16 logical coordinates.
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

QPixmap tintedSettingsPicture(const QString& name, const QSize& size, const QColor& color, qreal devicePixelRatio)
{
    QPixmap pixmap = settingsPicture(name, size, devicePixelRatio);
    if (pixmap.isNull()) {
        return pixmap;
    }
    QPainter painter(&pixmap);
    // SourceIn keeps each pixel's alpha and swaps its colour, so the shape survives and only the
    // colour changes.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), color);
    return pixmap;
}

} // namespace vb::ui
