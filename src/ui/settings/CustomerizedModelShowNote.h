#pragma once

// The chooser of the own model's GGUF file: one row per file of the repository's listing, the highlighted one blue.
// A click highlights a row, Up and Down move the highlight and stop at the ends; "Choose a model" or Return moves
// the highlighted file to the front (chooseGGUFFile), queues its download and start (startChosenGGUF) and closes;
// Escape closes with nothing chosen. It is shown as a sheet inside the settings popup, in place of the rows (a
// window of its own would close that popup at its first click or when it closes), and goes with the panel, so
// closing the panel closes it unchosen.
//
// Thread contract: main thread only.

#include <QFrame>
#include <QStringList>

#include <vector>

class QPushButton;
class QScrollArea;

namespace vb::ui {

// One file name on its row: 8 px padding, as high as its text, radius 5; blue with white text when highlighted,
// else white with black text (in both appearances).
class GGUFModelFileView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GGUFModelFileView)

public:
    explicit GGUFModelFileView(const QString& name = {}, QWidget* parent = nullptr);

    [[nodiscard]] QString name() const { return m_name; }
    void setHighlighted(bool highlighted);
    [[nodiscard]] bool highlighted() const { return m_highlighted; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    const QString m_name;
    bool m_highlighted = false;
};

class CustomerizedModelShowNote final : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CustomerizedModelShowNote)

public:
    CustomerizedModelShowNote(const QStringList& files, int showIndex, QWidget* parent);

    [[nodiscard]] int showIndex() const { return m_showIndex; }
    [[nodiscard]] const std::vector<GGUFModelFileView*>& rows() const { return m_rows; }
    [[nodiscard]] QPushButton* chooseButton() const { return m_choose; }

    // 500 wide, 850 high at most the screen's available height.
    [[nodiscard]] QSize sizeHint() const override;
    // Shows the sheet, takes the keyboard and brings the highlighted row into view.
    void present();
    // The button's action: choose the highlighted file, queue its start, close.
    void chooseGGUFFile();
    // Closes with nothing chosen.
    void dismiss();

signals:
    void closed();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setShowIndex(int index);

    std::vector<GGUFModelFileView*> m_rows;
    QScrollArea* m_scroll = nullptr;
    QPushButton* m_choose = nullptr;
    int m_showIndex = 0;
};

} // namespace vb::ui
