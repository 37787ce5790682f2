#pragma once

// The window's pictures, drawn by this application (no image files): "contact-chat" (a single-document chat),
// "chat4" (a chat over several documents), "more-icon", "key.fill" and "folder.badge.plus". The monochrome ones
// ("more-icon", "key.fill", "folder.badge.plus") take the colour they are asked for; the chat pictures keep their
// own colours.
//
// Thread contract: main thread only (pixmaps).

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <functional>

class QPainter;
class QRectF;

namespace vb::ui {

// Draws the picture into `rect`; nothing for an unknown name.
void paintIcon(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);
// The picture at `size` device-independent pixels for a screen of `devicePixelRatio`; a transparent pixmap for an
// unknown name.
[[nodiscard]] QPixmap iconPixmap(
    const QString& name, const QSize& size, const QColor& color = Qt::black, qreal devicePixelRatio = 1.0);
[[nodiscard]] QIcon icon(const QString& name, const QColor& color = Qt::black);
// A transparent pixmap of `size` device-independent pixels for a screen of `devicePixelRatio`, with `paint` drawing
// into its whole rectangle.
[[nodiscard]] QPixmap paintedPixmap(
    const QSize& size, qreal devicePixelRatio, const std::function<void(QPainter&, const QRectF&)>& paint);

} // namespace vb::ui
