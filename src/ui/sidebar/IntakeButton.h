#pragma once

// One of the two intake buttons: its text (and, for the lower one, the folder picture) centred on black at 8 %
// with corners of radius 10, under a dashed outline. The upper one also takes drops (see DragAndDropView).
//
// Thread contract: main thread only.

#include <QAbstractButton>

namespace vb::ui {

class DashedBorder;

class IntakeButton final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IntakeButton)

public:
    // `iconName` empty: text only. The picture is drawn at `iconScale` × 16 px before the text.
    IntakeButton(const QString& text, int height, const QString& iconName, qreal iconScale, QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_iconName;
    qreal m_iconScale;
    int m_height;
    DashedBorder* m_border = nullptr;
    bool m_hovered = false;
};

} // namespace vb::ui
