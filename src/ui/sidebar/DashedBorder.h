#pragma once

// The dashed outline laid over the two intake buttons: a rounded rectangle (radius 10) stroked 1 px wide in gray
// with dashes of 5 drawn and 5 left out. It fills its host up to 256 wide and `maximumHeight` high, centred, and
// lets every click through to the button below.
//
// Thread contract: main thread only.

#include <QWidget>

namespace vb::ui {

class DashedBorder final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DashedBorder)

public:
    static constexpr int maximumOutlineWidth = 256;

    DashedBorder(int maximumOutlineHeight, QWidget& host);

    // The rectangle the outline takes in a host of `hostSize`.
    [[nodiscard]] QRect outlineRect(const QSize& hostSize) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int m_maximumOutlineHeight;
};

// Over the "Select or drop File" button (at most 256 × 110).
DashedBorder* makeDashedBorder(QWidget& host);
// Over the "Select folder or multiple files" button (at most 256 × 60).
DashedBorder* makeDashedBorder1(QWidget& host);

} // namespace vb::ui
