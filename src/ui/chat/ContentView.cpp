/*
 * Builds the right column: a toolbar row with the viewer toggle, over a row that gives the chat
 * pane and the PDF viewer equal stretch. refresh alone decides whether the toggle is visible and
 * whether the viewer follows or drops its document. It runs when the store changes the focused
 * index, the show-chat update flag or the chat id list, and when the focused chat changes.
 * paintToggle only redraws the toggle's icon and also runs when dark mode changes.
 */
#include "ui/chat/ContentView.h"

#include "app/SharedState.h"
#include "store/LocalDataHouse.h"
#include "ui/chat/ChatIcons.h"
#include "ui/chat/ChatMetrics.h"
#include "ui/chat/PlaceholderView.h"
#include "ui/chat/ShowPDFView.h"
#include "ui/common/Colors.h"
#include "ui/session/FocusFollower.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace vb::ui {

ContentView::ContentView(ChatBot& chatBot, store::LocalDataHouse& store, FocusFollower& focus, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("contentView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(metrics::defaultSpacing, 4, metrics::defaultSpacing, 4);
    toolbar->addStretch(1);
    m_toggle = new QToolButton(this);
    m_toggle->setObjectName(QStringLiteral("viewerToggle"));
    m_toggle->setAutoRaise(true);
    m_toggle->setToolTip(tr("Show or hide the document"));
    m_toggle->setAccessibleName(tr("Show document"));
    m_toggle->setFixedSize(metrics::toggleSide, metrics::toggleSide);
    m_toggle->setIconSize(QSize(20, 20));
    // Clicking the toggle leaves keyboard focus where it was.
    m_toggle->setFocusPolicy(Qt::NoFocus);
    connect(m_toggle, &QToolButton::clicked, this, &ContentView::toggleDocView);
    toolbar->addWidget(m_toggle);
    column->addLayout(toolbar);

    auto* panes = new QHBoxLayout;
    panes->setContentsMargins(0, 0, 0, 0);
    panes->setSpacing(metrics::defaultSpacing);
    m_chatPane = new PlaceholderView(chatBot, store, this);
    m_viewer = new ShowPDFView(store, this);
    // Stays hidden until refresh, called at the end of the constructor, decides.
    m_viewer->hide();
    panes->addWidget(m_chatPane, 1);
    panes->addWidget(m_viewer, 1);
    column->addLayout(panes, 1);

    connect(&m_store, &store::LocalDataHouse::curshowidxChanged, this, &ContentView::refresh);
    connect(&m_store, &store::LocalDataHouse::isShowChatUpdateChanged, this, &ContentView::refresh);
    connect(&m_store, &store::LocalDataHouse::showchatidsChanged, this, &ContentView::refresh);
    connect(&focus, &FocusFollower::focusedChatChanged, this, &ContentView::refresh);
    connect(&globalChatDesc(), &ChatDesc::isViewDarkModeChanged, this, &ContentView::paintToggle);
    // Brings the toggle and viewer into line with the store before any signal arrives.
    refresh();
}

void ContentView::toggleDocView()
{
    m_showDocView = !m_showDocView;
    refresh();
}

void ContentView::refresh()
{
    // For a batch chat the viewer is dropped and hidden, but m_showDocView is kept, so returning
    // to a single-file chat shows the viewer again.
    const bool single = m_store.getCurFocusChatType() == store::ChatType::singleFile;
    m_toggle->setVisible(single);
    const bool present = single && m_showDocView;
    if (present) {
        // follow or drop is called on every refresh, even when nothing about the presence of the
        // viewer has changed.
        m_viewer->follow();
    } else {
        m_viewer->drop();
    }
    m_viewer->setVisible(present);
    m_viewerPresent = present;
    paintToggle();
}

void ContentView::paintToggle()
{
    // Blue follows m_showDocView alone, even while the toggle is hidden; otherwise the icon is
    // white in dark mode and black in light mode.
    const QColor color = m_showDocView      ? systemColor(SystemColor::blue)
        : globalChatDesc().isViewDarkMode() ? systemColor(SystemColor::white)
                                            : systemColor(SystemColor::black);
    QIcon icon;
    // Pixmaps at 20 and 40 px give the icon a sharp image both at the 20 px icon size and at twice
    // that.
    for (int side : { 20, 40 }) {
        icon.addPixmap(chatIconPixmap(QStringLiteral("square.split.2x1"), QSize(side, side), color, 1.0));
    }
    m_toggle->setIcon(icon);
    m_toggle->setProperty("toggleColor", color);
}

} // namespace vb::ui
