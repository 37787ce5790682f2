#pragma once

// A provider row's radio button: a filled blue circle with a white check for the provider in use, else a plain
// circle in the text colour. It carries the provider name as tooltip and accessible name; a press calls the
// callback with that name.
//
// Thread contract: main thread only.

#include <QAbstractButton>

#include <functional>

namespace vb::ui {

class RadioButton final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RadioButton)

public:
    RadioButton(const QString& id, std::function<void(const QString&)> callBack, QWidget* parent = nullptr);

    [[nodiscard]] QString id() const { return m_id; }
    // Whether the button shows the check (its provider is in use).
    void setInUse(bool inUse);
    [[nodiscard]] bool inUse() const { return m_inUse; }

    [[nodiscard]] QSize sizeHint() const override { return { 22, 22 }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const QString m_id;
    std::function<void(const QString&)> m_callBack;
    bool m_inUse = false;
};

} // namespace vb::ui
