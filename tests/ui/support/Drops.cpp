/*
 * Builds a drag payload of URLs and replays the enter, move and drop events of a real drag
 * straight into one widget, recording which of them it accepted. dropUrls owns its payload for the
 * length of one drag; dropMimeData borrows one the caller keeps.
 */
#include "ui/support/Drops.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QStringList>
#include <QWidget>

#include <memory>

namespace vbtest {

QMimeData* urlMimeData(const QList<QUrl>& urls)
{
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

DropResult dropMimeData(QWidget& target, QMimeData& data, QPoint at, int moves)
{
    // QPoint::isNull is also true for (0,0), so a drop at the widget's top-left corner cannot be
    // asked for: it goes to the centre instead.
    if (at.isNull()) {
        at = target.rect().center();
    }
    DropResult result;
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &enter);
    result.enterAccepted = enter.isAccepted();
    // With `moves` zero the drop depends on the enter alone.
    bool accepted = result.enterAccepted;
    for (int i = 0; i < moves; ++i) {
        // Each move offers the action the enter settled on, or copy when the widget ignored it.
        QDragMoveEvent move(at, enter.dropAction() != Qt::IgnoreAction ? enter.dropAction() : Qt::CopyAction, &data,
            Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &move);
        accepted = move.isAccepted();
    }
    // No drop event is sent, so dropAccepted stays false.
    if (!accepted) {
        return result;
    }
    QDropEvent drop(
        QPointF(at), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &drop);
    result.dropAccepted = drop.isAccepted();
    return result;
}

DropResult dropUrls(QWidget& target, const QList<QUrl>& urls, QPoint at, int moves)
{
    // The payload is deleted once the events have returned.
    std::unique_ptr<QMimeData> data(urlMimeData(urls));
    return dropMimeData(target, *data, at, moves);
}

QList<QUrl> fileUrls(const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& path : paths) {
        urls << QUrl::fromLocalFile(path);
    }
    return urls;
}

} // namespace vbtest
