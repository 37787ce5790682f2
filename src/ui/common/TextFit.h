#pragma once

// Text cut short to the room it is drawn in.

#include <QFont>
#include <QString>

class QPaintDevice;

namespace vb::ui {

// `text` whole when it fits `width` pixels as drawText lays it out in `font`, else shortened with "…" where `mode`
// says; empty when no room is left. `device` is what it is drawn on (its resolution), or none for the screen's.
[[nodiscard]] QString elidedToFit(
    const QString& text, const QFont& font, int width, Qt::TextElideMode mode, QPaintDevice* device = nullptr);

} // namespace vb::ui
