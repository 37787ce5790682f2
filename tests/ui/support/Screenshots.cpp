#include "ui/support/Screenshots.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QWidget>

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
    for (QWidget* top : QApplication::topLevelWidgets()) {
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
