#pragma once

// The chat pane's pictures, drawn by this application: "square.split.2x1" (the viewer toggle), "paperplane.fill"
// (the send button), both in the colour asked for, and "chatbot5" (the answer's avatar, in its own colours).
//
// Thread contract: main thread only (pixmaps).

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>

class QPainter;
class QRectF;

namespace vb::ui {

void paintChatIcon(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);
[[nodiscard]] QPixmap chatIconPixmap(const QString& name, const QSize& size, const QColor& color, qreal ratio);

} // namespace vb::ui
