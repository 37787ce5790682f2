#pragma once

// The one table of colours the window uses, each with its light and dark value. Views ask here; no view holds a
// colour literal.

#include <QColor>
#include <QString>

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

// The colour in the given appearance.
[[nodiscard]] QColor systemColor(SystemColor color, bool dark);
// The colour in the appearance the window shows now (`isViewDarkMode` of the chat description).
[[nodiscard]] QColor systemColor(SystemColor color);
// The colour of a hexadecimal text such as "#fbf0d9" (rules in ui/rules/SendRules.h, rgbFromHex): opaque sRGB;
// black for a text without hexadecimal digits.
[[nodiscard]] QColor colorFromHex(const QString& text);
// The document viewer's paper colour, "#fbf0d9".
[[nodiscard]] QColor viewerBackground();
// For style sheets: "rgba(r, g, b, a)".
[[nodiscard]] QString cssColor(const QColor& color);

} // namespace vb::ui
