#pragma once

// The window's dark-appearance flag. Qt 6.4 has no colour-scheme query, so the palette decides: dark when its
// Window colour is darker than its WindowText colour. The flag goes into `isViewDarkMode` of the chat description
// before the window shows and again at every change of the application palette.
//
// Thread contract: main thread only.

#include <QObject>
#include <QPalette>

class QApplication;

namespace vb::ui {

[[nodiscard]] bool isPaletteDark(const QPalette& palette);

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
