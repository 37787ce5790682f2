/*
 * Mirrors whether the application palette is dark into the shared chat description: once at
 * construction, then again on every palette change caught by an application-wide event filter.
 */
#include "ui/session/DarkMode.h"

#include "app/SharedState.h"
#include "ui/common/Colors.h"

#include <QApplication>
#include <QEvent>

namespace vb::ui {

DarkModeReader::DarkModeReader(QApplication& application, QObject* parent)
    : QObject(parent)
{
    read();
    application.installEventFilter(this);
}

void DarkModeReader::read()
{
    globalChatDesc().setIsViewDarkMode(isPaletteDark(QApplication::palette()));
}

bool DarkModeReader::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
        read();
    }
    // The event is never consumed, so other receivers still get the palette change.
    return QObject::eventFilter(watched, event);
}

} // namespace vb::ui
