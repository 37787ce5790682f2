#pragma once

// Drags and drops for window tests: the events a file manager's drag would send, delivered to one widget.

#include <QList>
#include <QPoint>
#include <QUrl>

class QMimeData;
class QWidget;

namespace vbtest {

// What a file manager puts on a drag of these URLs ("text/uri-list").
[[nodiscard]] QMimeData* urlMimeData(const QList<QUrl>& urls);

struct DropResult {
    bool enterAccepted = false;
    bool dropAccepted = false;
};

// Enter, `moves` moves and drop at `at` (the widget's centre when null). As in a real drag, the moves come whether
// or not the enter was accepted, and the drop only when the last of them was.
DropResult dropUrls(QWidget& target, const QList<QUrl>& urls, QPoint at = {}, int moves = 1);
DropResult dropMimeData(QWidget& target, QMimeData& data, QPoint at = {}, int moves = 1);

// Local-file URLs of these paths.
[[nodiscard]] QList<QUrl> fileUrls(const QStringList& paths);

} // namespace vbtest
