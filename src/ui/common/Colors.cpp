#include "ui/common/Colors.h"

#include <QApplication>

namespace vb::ui {

namespace {

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

} // namespace

QColor systemColor(SystemColor color, bool dark)
{
    switch (color) {
    case SystemColor::blue:
        return dark ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF);
    case SystemColor::red:
        return dark ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30);
    case SystemColor::errorOnAnswer:
        // The bubble is green at 30 % over the window: a deep red in light mode and a pale one in dark mode keep
        // about 4.5:1 against it, where the plain red gives 2.2:1.
        return dark ? QColor(0xFF, 0xB4, 0xAB) : QColor(0xB3, 0x26, 0x1E);
    case SystemColor::green:
        return dark ? QColor(0x30, 0xD1, 0x58) : QColor(0x34, 0xC7, 0x59);
    case SystemColor::gray:
        return dark ? QColor(0x98, 0x98, 0x9D) : QColor(0x8E, 0x8E, 0x93);
    case SystemColor::black8:
        return withAlpha(Qt::black, dark ? 0.22 : 0.08);
    case SystemColor::black15:
        return withAlpha(Qt::black, dark ? 0.35 : 0.15);
    case SystemColor::quaternary:
        return withAlpha(dark ? Qt::white : Qt::black, 0.10);
    case SystemColor::text:
        return dark ? QColor(Qt::white) : QColor(Qt::black);
    case SystemColor::white:
        return QColor(Qt::white);
    case SystemColor::black:
        return QColor(Qt::black);
    case SystemColor::windowBackground:
        return dark ? QColor(0x2B, 0x2B, 0x2D) : QColor(0xF2, 0xF2, 0xF4);
    case SystemColor::sidebarBackground:
        return dark ? QColor(0x24, 0x24, 0x26) : QColor(0xE6, 0xE6, 0xE9);
    case SystemColor::separator:
        return dark ? QColor(0x3A, 0x3A, 0x3C) : QColor(0xD1, 0xD1, 0xD6);
    case SystemColor::secondaryText:
        return dark ? withAlpha(Qt::white, 0.55) : withAlpha(Qt::black, 0.50);
    }
    return {};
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
