#pragma once

// The popup below the "API Key" button holding a new settings panel. It closes on a click outside it or on Escape
// and destroys itself (and the panel) when it closes; a click on its button leaves it open.
//
// Thread contract: main thread only.

#include <QFrame>
#include <QPointer>

namespace vb::ui {

class APIKeyConfigurator;

class ApiKeyPopup final : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ApiKeyPopup)

public:
    // Shown below `anchor`, its left edge at the anchor's left edge (kept on the anchor's screen).
    explicit ApiKeyPopup(QWidget& anchor);

    void showBelowAnchor();
    [[nodiscard]] APIKeyConfigurator* configurator() const { return m_configurator; }

signals:
    void closed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPointer<QWidget> m_anchor;
    APIKeyConfigurator* m_configurator = nullptr;
};

} // namespace vb::ui
