#pragma once

// Reports the size of one widget whenever it changes (a view that lays itself out by the space it is given, such
// as the chat list, learns its height this way).
//
// Thread contract: main thread only.

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>

namespace vb::ui {

class ChildSizeReader final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChildSizeReader)

public:
    // Watches `widget` (and is owned by it). `onChange` also gets the first size the widget is given.
    ChildSizeReader(QWidget& widget, std::function<void(const QSize&)> onChange);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_widget;
    std::function<void(const QSize&)> m_onChange;
    QSize m_size;
};

} // namespace vb::ui
