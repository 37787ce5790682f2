#pragma once

// One row of the chat list: a 30 × 30 picture and one line of text (elided, the whole text as tooltip) with 8 px
// padding. The whole row takes the click. A highlighted row lies on blue with corners of radius 5; the "More" row
// centres its content on black at 15 %.
//
// Thread contract: main thread only.

#include <QColor>
#include <QFont>
#include <QWidget>

namespace vb::ui {

class ChatFileView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatFileView)

public:
    static constexpr int iconSide = 30;
    static constexpr int padding = 8;
    static constexpr int rowHeight = iconSide + 2 * padding;

    enum class Backdrop { none, highlighted, more };

    ChatFileView(const QString& name, const QString& imgname, Backdrop backdrop, QWidget* parent = nullptr);

    [[nodiscard]] QString name() const { return m_name; }
    [[nodiscard]] QString imgname() const { return m_imgname; }
    [[nodiscard]] Backdrop backdrop() const { return m_backdrop; }
    // `name` as a row draws it in `width` pixels of `font` on `device` (the screen when null): whole when it fits,
    // else elided in the middle with "…".
    [[nodiscard]] static QString elidedName(
        const QString& name, const QFont& font, int width, QPaintDevice* device = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    [[nodiscard]] bool centred() const { return m_imgname == QLatin1String("more-icon"); }

    QString m_name;
    QString m_imgname;
    Backdrop m_backdrop;
    bool m_pressed = false;
    struct Shown {
        int width = -1;
        QFont font;
        QString text;
    };
    Shown m_shown; // the name as last drawn, and the room and font it was fitted to
};

} // namespace vb::ui
