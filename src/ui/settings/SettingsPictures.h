#pragma once

// The settings panel's pictures, drawn for this application and kept as SVG files in resources/icons: the provider
// pictures named by the catalogue's `llmIcon`, and the reveal toggle's "eye" / "eye.slash".
//
// Thread contract: main thread only (pixmaps).

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace vb::ui {

[[nodiscard]] bool hasSettingsPicture(const QString& name);
// The picture at `size`, in its own colours; a null pixmap for a name with no picture.
[[nodiscard]] QPixmap settingsPicture(const QString& name, const QSize& size, qreal devicePixelRatio = 1.0);
// A one-colour picture ("eye", "eye.slash") painted in `color`.
[[nodiscard]] QPixmap tintedSettingsPicture(
    const QString& name, const QSize& size, const QColor& color, qreal devicePixelRatio = 1.0);

} // namespace vb::ui
