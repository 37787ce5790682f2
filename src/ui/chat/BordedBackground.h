#pragma once

// A light grey field with rounded corners and a thin outline around one control (the question editor): 8 px of
// padding on every side, the full width it is offered, and the height of its content plus the padding.
//
// Thread contract: main thread only.

#include <QWidget>

namespace vb::ui {

class BordedBackground final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BordedBackground)

public:
    // Takes `content` as its one child.
    explicit BordedBackground(QWidget* content, QWidget* parent = nullptr);

    [[nodiscard]] QWidget* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_content;
};

// Wraps `content` in a BordedBackground.
[[nodiscard]] BordedBackground* bordedBackground(QWidget* content, QWidget* parent = nullptr);

} // namespace vb::ui
