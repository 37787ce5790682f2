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

// Enter, move and drop at `at` (the widget's centre when null). The drop is sent only when the enter was accepted,
// as a real drag would.
DropResult dropUrls(QWidget& target, const QList<QUrl>& urls, QPoint at = {});
DropResult dropMimeData(QWidget& target, QMimeData& data, QPoint at = {});

// Local-file URLs of these paths.
[[nodiscard]] QList<QUrl> fileUrls(const QStringList& paths);

} // namespace vbtest
