#pragma once

// The one table of colours the window uses, each with its light and dark value. Views ask here; no view holds a
// colour literal.

#include <QColor>
#include <QPalette>
#include <QString>

#include <cstdint>

namespace vb::ui {

enum class SystemColor {
    blue, // accents: the open popup's button, the focused row, the chosen row
    red,
    errorOnAnswer, // an error's text on the answer bubble: red that stays readable on its green
    green,
    gray, // dashed borders
    black8, // intake buttons and the chat list's area: black at 8 %
    black15, // the "More" button: black at 15 %
    quaternary, // the text colour at 10 %
    text, // black in light mode, white in dark mode
    white, // always white (rows in the chooser, text on blue)
    black, // always black
    windowBackground,
    sidebarBackground, // the sidebar column, a shade apart from the chat column
    separator, // the line between the columns
    secondaryText,
};

// The appearance of a palette. Qt 6.4 has no colour-scheme query, so the palette decides: dark when its Window
// colour is darker than its WindowText colour.
[[nodiscard]] bool isPaletteDark(const QPalette& palette);

// The colour in the given appearance.
[[nodiscard]] QColor systemColor(SystemColor color, bool dark);
// The colour in the appearance the window shows now: the application palette's (which the chat description's
// `isViewDarkMode` follows, ui/session/DarkMode.h).
[[nodiscard]] QColor systemColor(SystemColor color);

// The red, green and blue of a hexadecimal colour text: blanks, an optional "#", an optional "0x", then hexadecimal
// digits up to the first other character; the last six digits count (more than 16 wrap around). 0 when there are
// no digits.
[[nodiscard]] std::uint32_t rgbFromHex(const QString& text);
// The colour of a hexadecimal text such as "#fbf0d9" (rgbFromHex): opaque sRGB; black for a text without
// hexadecimal digits.
[[nodiscard]] QColor colorFromHex(const QString& text);
// The document viewer's paper colour, "#fbf0d9".
[[nodiscard]] QColor viewerBackground();
// For style sheets: "rgba(r, g, b, a)".
[[nodiscard]] QString cssColor(const QColor& color);

} // namespace vb::ui
