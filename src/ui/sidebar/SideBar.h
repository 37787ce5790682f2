#pragma once

// The window's left column "Conversations": the "API Key" button with its settings popup, the intake buttons and
// the chat list. The column takes the keyboard focus when it is first shown and when it is clicked; the up and down
// arrows (with any modifiers) then move the chat focus, and every other key is swallowed.
//
// Thread contract: main thread only.

#include "ui/sidebar/ApiKeyPopup.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QToolButton;

namespace vb::store {
class LocalDataHouse;
}

namespace vb::ui {

class DocumentIntake;
class DragAndDropView;
class FocusFollower;

class SideBar final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SideBar)

public:
    static constexpr int minimumColumnWidth = 230;
    static constexpr int idealColumnWidth = 400;

    SideBar(store::LocalDataHouse& store, DocumentIntake& intake, FocusFollower& focus, QWidget* parent = nullptr);

    // Opens the settings popup (already open: stays open).
    void openAPIKeyPopover();
    [[nodiscard]] bool showAPIKeyPopover() const { return m_popup != nullptr; }
    [[nodiscard]] ApiKeyPopup* apiKeyPopup() const { return m_popup; }
    [[nodiscard]] QToolButton* apiKeyButton() const { return m_apiKeyButton; }
    // The button's text colour now: blue while the popup is open, else white (dark) or black (light).
    [[nodiscard]] QColor apiKeyButtonColor() const;

    [[nodiscard]] DragAndDropView* dragAndDropView() const { return m_dragAndDrop; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshApiKeyButton();

    store::LocalDataHouse& m_store;
    QLabel* m_title = nullptr;
    QToolButton* m_apiKeyButton = nullptr;
    DragAndDropView* m_dragAndDrop = nullptr;
    QPointer<ApiKeyPopup> m_popup;
    bool m_shownOnce = false;
};

} // namespace vb::ui
