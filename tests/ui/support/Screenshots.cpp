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
    const QPixmap base = window.grab();
    QImage image = base.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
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
    for (QWidget* top : tops) {
        if (top == &window || !top->isVisible()) {
            continue;
        }
        const bool popup = top->windowType() == Qt::Popup || top->windowType() == Qt::ToolTip;
        const bool sheet = top->isModal() || top->windowModality() != Qt::NonModal;
        if (!popup && !sheet) {
            continue;
        }
        painter.drawPixmap(top->mapToGlobal(QPoint(0, 0)) - origin, top->grab());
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
