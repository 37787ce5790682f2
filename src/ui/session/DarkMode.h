#pragma once

// The window's dark-appearance flag for the engine's shared state: the application palette's appearance
// (isPaletteDark, ui/common/Colors.h) goes into `isViewDarkMode` of the chat description before the window shows and
// again at every change of the application palette.
//
// Thread contract: main thread only.

#include <QObject>

class QApplication;

namespace vb::ui {

class DarkModeReader final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DarkModeReader)

public:
    // Reads the application palette now and follows its changes for as long as this object lives.
    explicit DarkModeReader(QApplication& application, QObject* parent = nullptr);

    // Reads the application palette into the chat description.
    static void read();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace vb::ui
