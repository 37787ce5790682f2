/*
 * Builds the main window. The session objects come first, then a two-column splitter in which the
 * sidebar keeps its width and the chat column takes the extra space within fixed bounds, then the
 * Edit menu and an application-wide quit shortcut. The splitter handle's colour and the window
 * title follow the shared chat description through its change signals. A close is accepted, which
 * hides the window, and is turned into quitRequested.
 */
#include "shell/window/MainWindow.h"

#include "app/SharedState.h"
#include "shell/window/EditMenu.h"
#include "ui/chat/ContentView.h"
#include "ui/common/Colors.h"
#include "ui/session/DocumentIntake.h"
#include "ui/session/FocusFollower.h"
#include "ui/sidebar/SideBar.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenuBar>
#include <QSplitter>

namespace vb {

MainWindow::MainWindow(ChatBot& chatBot, store::LocalDataHouse& store, QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    // The window's session with the engine, handed to both columns.
    m_focus = new ui::FocusFollower(chatBot, store, this);
    // The intake takes the focus follower, so it is made after it.
    m_intake = new ui::DocumentIntake(chatBot, store, *m_focus, this);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("columns"));
    // Neither column can be dragged down to zero width.
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);
    m_sideBar = new ui::SideBar(store, *m_intake, *m_focus, m_splitter);
    m_contentView = new ui::ContentView(chatBot, store, *m_focus, m_splitter);
    m_contentView->setMinimumWidth(contentMinimumWidth);
    m_contentView->setMaximumWidth(contentMaximumWidth);
    m_splitter->addWidget(m_sideBar);
    m_splitter->addWidget(m_contentView);
    // With stretch 0 and 1, a resize leaves the sidebar's width alone and gives the change to the
    // chat column, up to its maximum width.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    setCentralWidget(m_splitter);
    // The width is both ideal widths plus the one-pixel handle: with sidebar width w this is w +
    // 801. The height is 760.
    resize(ui::SideBar::idealColumnWidth + contentIdealWidth + m_splitter->handleWidth(), 760);
    m_splitter->setSizes({ ui::SideBar::idealColumnWidth, contentIdealWidth });

    buildEditMenu();
    auto* quit = new QAction(tr("Quit"), this);
    quit->setShortcut(QKeySequence::Quit);
    // The shortcut works from any window and closes this one, so it goes through closeEvent.
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, this, &QWidget::close);
    addAction(quit);

    // Applied once now, then again each time the dark-mode flag changes.
    followAppearance();
    connect(&globalChatDesc(), &ChatDesc::isViewDarkModeChanged, this, &MainWindow::followAppearance);

    setWindowTitle(globalChatDesc().chatTitle());
    connect(
        &globalChatDesc(), &ChatDesc::chatTitleChanged, this, [this] { setWindowTitle(globalChatDesc().chatTitle()); });
}

MainWindow::~MainWindow()
{
    // The columns hold the session objects: they go first.
    delete m_splitter;
}

void MainWindow::buildEditMenu()
{
    menuBar()->addMenu(new EditMenu(this));
}

void MainWindow::followAppearance()
{
    m_splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background: %1; }")
                                  .arg(ui::cssColor(ui::systemColor(ui::SystemColor::separator))));
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    emit quitRequested();
}

} // namespace vb
