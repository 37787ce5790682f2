/*
 * Passes a watched widget's resize events to a callback only when the size differs from the last
 * one reported. m_size starts as an invalid QSize, so the first resize always reports.
 */
#include "ui/common/ChildSizeReader.h"

#include <QEvent>
#include <QResizeEvent>

namespace vb::ui {

ChildSizeReader::ChildSizeReader(QWidget& widget, std::function<void(const QSize&)> onChange)
    : QObject(&widget)
    , m_widget(&widget)
    , m_onChange(std::move(onChange))
{
    widget.installEventFilter(this);
}

bool ChildSizeReader::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_widget && event->type() == QEvent::Resize) {
        const QSize size = static_cast<QResizeEvent*>(event)->size();
        if (size != m_size) {
            m_size = size;
            if (m_onChange) {
                m_onChange(size);
            }
        }
    }
    // The event still goes on to the widget.
    return QObject::eventFilter(watched, event);
}

} // namespace vb::ui
