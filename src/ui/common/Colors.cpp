#include "ui/common/Colors.h"

#include "app/SharedState.h"
#include "ui/rules/SendRules.h"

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

QColor systemColor(SystemColor color)
{
    return systemColor(color, globalChatDesc().isViewDarkMode());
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
