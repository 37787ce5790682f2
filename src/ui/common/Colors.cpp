#include "ui/common/Colors.h"

#include <QApplication>

#include <iterator>

namespace vb::ui {

namespace {

// An sRGB colour with its opacity: 0xRRGGBB and an alpha from 0 to 1.
struct Rgba {
    std::uint32_t rgb;
    double alpha = 1.0;
};

struct LightAndDark {
    Rgba light;
    Rgba dark;
};

// In the order of SystemColor.
constexpr LightAndDark kColors[] = {
    { { 0x007AFF }, { 0x0A84FF } }, // blue
    { { 0xFF3B30 }, { 0xFF453A } }, // red
    // The bubble is green at 30 % over the window: a deep red in light mode and a pale one in dark mode keep about
    // 4.5:1 against it, where the plain red gives 2.2:1.
    { { 0xB3261E }, { 0xFFB4AB } }, // errorOnAnswer
    { { 0x34C759 }, { 0x30D158 } }, // green
    { { 0x8E8E93 }, { 0x98989D } }, // gray
    { { 0x000000, 0.08 }, { 0x000000, 0.22 } }, // black8
    { { 0x000000, 0.15 }, { 0x000000, 0.35 } }, // black15
    { { 0x000000, 0.10 }, { 0xFFFFFF, 0.10 } }, // quaternary
    { { 0x000000 }, { 0xFFFFFF } }, // text
    { { 0xFFFFFF }, { 0xFFFFFF } }, // white
    { { 0x000000 }, { 0x000000 } }, // black
    { { 0xF2F2F4 }, { 0x2B2B2D } }, // windowBackground
    { { 0xE6E6E9 }, { 0x242426 } }, // sidebarBackground
    { { 0xD1D1D6 }, { 0x3A3A3C } }, // separator
    { { 0x000000, 0.50 }, { 0xFFFFFF, 0.55 } }, // secondaryText
};
static_assert(std::size(kColors) == static_cast<std::size_t>(SystemColor::secondaryText) + 1,
    "one row per SystemColor, in its order");

} // namespace

QColor systemColor(SystemColor color, bool dark)
{
    const LightAndDark& row = kColors[static_cast<std::size_t>(color)];
    const Rgba& value = dark ? row.dark : row.light;
    QColor result = QColor::fromRgb((value.rgb >> 16) & 0xFFu, (value.rgb >> 8) & 0xFFu, value.rgb & 0xFFu);
    result.setAlphaF(static_cast<float>(value.alpha));
    return result;
}

bool isPaletteDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

QColor systemColor(SystemColor color)
{
    return systemColor(color, isPaletteDark(QApplication::palette()));
}

std::uint32_t rgbFromHex(const QString& text)
{
    qsizetype at = 0;
    const auto skipBlanks = [&] {
        while (at < text.size() && text[at].isSpace()) {
            ++at;
        }
    };
    skipBlanks();
    if (at < text.size() && text[at] == QLatin1Char('#')) {
        ++at;
    }
    skipBlanks();
    if (at + 2 < text.size() && text[at] == QLatin1Char('0')
        && (text[at + 1] == QLatin1Char('x') || text[at + 1] == QLatin1Char('X'))
        && QChar(text[at + 2]).isLetterOrNumber()) {
        at += 2;
    }
    std::uint64_t value = 0; // wraps past 16 digits; only the low 24 bits are used
    for (; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9') {
            digit = c - u'0';
        } else if (c >= u'a' && c <= u'f') {
            digit = c - u'a' + 10;
        } else if (c >= u'A' && c <= u'F') {
            digit = c - u'A' + 10;
        }
        if (digit < 0) {
            break;
        }
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return static_cast<std::uint32_t>(value & 0xFFFFFFu);
}

QColor colorFromHex(const QString& text)
{
    const std::uint32_t rgb = rgbFromHex(text);
    return QColor::fromRgb((rgb >> 16) & 0xFFu, (rgb >> 8) & 0xFFu, rgb & 0xFFu);
}

QColor viewerBackground()
{
    return colorFromHex(QStringLiteral("#fbf0d9"));
}

QString cssColor(const QColor& color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

} // namespace vb::ui
