#pragma once

// The small state views of the "Local LLM" row: the red failure mark (its tooltip the status text) and the
// download bar both the built-in and the own model show.
//
// Thread contract: main thread only.

#include <QWidget>

class QProgressBar;

namespace vb::ui {

class FailureMark final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FailureMark)

public:
    explicit FailureMark(QWidget* parent = nullptr);
    void setStatusText(const QString& text);
    [[nodiscard]] QSize sizeHint() const override { return { 20, 20 }; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// "Downloading…" above a bar from 0 to 100; a negative amount (nothing measured yet) shows an empty bar.
class CustomerizedModelDownloadingProgressView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CustomerizedModelDownloadingProgressView)

public:
    explicit CustomerizedModelDownloadingProgressView(QWidget* parent = nullptr);
    void setDownloadAmount(double percent);
    [[nodiscard]] QProgressBar* bar() const { return m_bar; }

private:
    QProgressBar* m_bar = nullptr;
};

} // namespace vb::ui
