#include "ui/support/Screenshots.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace vbtest {

QString screenshotFolder()
{
    const QString named = qEnvironmentVariable("VB_SCREENSHOT_DIR");
    return QDir::cleanPath(named.isEmpty() ? QStringLiteral(VB_DEFAULT_SCREENSHOT_DIR) : named);
}

QImage grabWithPopups(QWidget& window)
{
    QCoreApplication::processEvents();
    const QPoint origin = window.mapToGlobal(QPoint(0, 0));
    // The application lists its windows in no particular order: a popup opened from within another (a menu of the
    // settings popup) is painted after the one it lies in.
    QWidgetList tops = QApplication::topLevelWidgets();
    const auto nesting = [](const QWidget* top) {
        int depth = 0;
        for (const QWidget* w = top->parentWidget(); w != nullptr; w = w->parentWidget()) {
            depth += w->isWindow() ? 1 : 0;
        }
        return depth;
    };
    std::stable_sort(tops.begin(), tops.end(), [&](QWidget* a, QWidget* b) { return nesting(a) < nesting(b); });
    tops.removeIf([&](const QWidget* top) {
        const bool popup = top->windowType() == Qt::Popup || top->windowType() == Qt::ToolTip;
        const bool sheet = top->isModal() || top->windowModality() != Qt::NonModal;
        return top == &window || !top->isVisible() || (!popup && !sheet);
    });
    // The picture holds every popup whole, also one reaching beyond the window (a tall sheet below its button runs
    // to the bottom of the screen): what lies outside the window is black, as on a screen without a desktop.
    QRect area(QPoint(0, 0), window.size());
    for (const QWidget* top : tops) {
        area |= QRect(top->mapToGlobal(QPoint(0, 0)) - origin, top->size());
    }
    QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.drawPixmap(-area.topLeft(), window.grab());
    for (QWidget* top : tops) {
        painter.drawPixmap(top->mapToGlobal(QPoint(0, 0)) - origin - area.topLeft(), top->grab());
    }
    return image;
}

QString saveScreenshot(QWidget& window, const QString& relativeName)
{
    const QString path = screenshotFolder() + QLatin1Char('/') + relativeName + QStringLiteral(".png");
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!grabWithPopups(window).save(path, "PNG")) {
        return {};
    }
    return path;
}

} // namespace vbtest
