#pragma once

// The application window: the sidebar column beside the chat column in a splitter, titled with the focused chat's
// title line, with the Edit menu (and no other) acting on the focused text field. Both columns share the store,
// the chat bot and the document the sidebar last chose; the window makes the session objects that stand between
// them and the engine (ui/session: the focus follower and the document intake) and hands them to the columns.
//
// Thread contract: main thread only.

#include "ui/session/EngineObjects.h"

#include <QMainWindow>

class QSplitter;

namespace vb::ui {
class ContentView;
class DocumentIntake;
class FocusFollower;
class SideBar;
} // namespace vb::ui

namespace vb {

class MainWindow final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    static constexpr int contentMinimumWidth = 512;
    static constexpr int contentIdealWidth = 800;
    static constexpr int contentMaximumWidth = 1000;

    MainWindow(ChatBot& chatBot, store::LocalDataHouse& store, QWidget* parent = nullptr);
    ~MainWindow() override;

    [[nodiscard]] ui::SideBar* sideBar() const { return m_sideBar; }
    [[nodiscard]] ui::ContentView* contentView() const { return m_contentView; }
    [[nodiscard]] QSplitter* splitter() const { return m_splitter; }

signals:
    // The user closed the window or pressed the quit shortcut; the application quits (the window has hidden).
    void quitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildEditMenu();
    void followAppearance();

    ui::FocusFollower* m_focus = nullptr;
    ui::DocumentIntake* m_intake = nullptr;
    QSplitter* m_splitter = nullptr;
    ui::SideBar* m_sideBar = nullptr;
    ui::ContentView* m_contentView = nullptr;
};

} // namespace vb
