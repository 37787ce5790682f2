/*
 * Builds the sidebar column: a header with an eliding title and a key button that opens a settings
 * popup, above the DragAndDropView, and turns arrow keys into store calls. The key button's colour
 * depends on whether the popup is open and on dark mode. For that reason, opening or closing the
 * popup, the dark-mode signal and palette changes all call refreshApiKeyButton. showEvent acts
 * only on the first show and defers the focus grab and the first-start popup until the event loop
 * turns.
 */
#include "ui/sidebar/SideBar.h"

#include "app/SharedState.h"
#include "platform/defaults/UserDefaults.h"
#include "store/LocalDataHouse.h"
#include "ui/common/Colors.h"
#include "ui/common/Icons.h"
#include "ui/common/TextFit.h"
#include "ui/sidebar/ApiKeyPopup.h"
#include "ui/sidebar/ChatListView.h"
#include "ui/sidebar/DragAndDropView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vb::ui {

namespace {

// Settings key for the first start. A missing value reads as true, and it is written false once
// the popup has opened.
const QString kFirstOpenKey = QStringLiteral("firstOpen");

} // namespace

SideBar::SideBar(store::LocalDataHouse& store, DocumentIntake& intake, FocusFollower& focus, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("sideBar"));
    setMinimumWidth(minimumColumnWidth);
    setFocusPolicy(Qt::StrongFocus);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    m_title = new QLabel(tr("Conversations"), this);
    m_title->setObjectName(QStringLiteral("sideBarTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    // In a narrow column the title gives way to the button and ends in "…" rather than being cut.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The minimum width fits "Co…", so the ignored size policy can shrink the title only down to
    // that stub.
    m_title->setMinimumWidth(m_title->fontMetrics().horizontalAdvance(QStringLiteral("Co…")));
    // The filter lets eventFilter elide the title again on every resize of the label.
    m_title->installEventFilter(this);
    header->addWidget(m_title, 1);

    m_apiKeyButton = new QToolButton(this);
    m_apiKeyButton->setObjectName(QStringLiteral("apiKeyButton"));
    m_apiKeyButton->setText(tr("API Key"));
    m_apiKeyButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_apiKeyButton->setAutoRaise(true);
    m_apiKeyButton->setFocusPolicy(Qt::NoFocus);
    m_apiKeyButton->setIconSize(QSize(16, 16));
    connect(m_apiKeyButton, &QToolButton::clicked, this, &SideBar::openAPIKeyPopover);
    header->addWidget(m_apiKeyButton);
    column->addLayout(header);

    m_dragAndDrop = new DragAndDropView(store, intake, focus, this);
    column->addWidget(m_dragAndDrop, 1);

    // Dark mode changes both the button's icon and text colour and the painted background, so both
    // are refreshed.
    connect(&globalChatDesc(), &ChatDesc::isViewDarkModeChanged, this, [this] {
        refreshApiKeyButton();
        update();
    });
    refreshApiKeyButton();
}

bool SideBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_title && event->type() == QEvent::Resize) {
        // The title is elided again from the full string each time, not from the current text, so
        // widening the column brings back the full title.
        m_title->setText(elidedToFit(tr("Conversations"), m_title->font(), m_title->width(), Qt::ElideRight, m_title));
    }
    return QWidget::eventFilter(watched, event);
}

QColor SideBar::apiKeyButtonColor() const
{
    if (showAPIKeyPopover()) {
        return systemColor(SystemColor::blue);
    }
    return globalChatDesc().isViewDarkMode() ? systemColor(SystemColor::white) : systemColor(SystemColor::black);
}

void SideBar::refreshApiKeyButton()
{
    const QColor color = apiKeyButtonColor();
    m_apiKeyButton->setIcon(icon(QStringLiteral("key.fill"), color));
    m_apiKeyButton->setStyleSheet(QStringLiteral("QToolButton { color: %1; padding: 3px 6px; }").arg(cssColor(color)));
}

void SideBar::openAPIKeyPopover()
{
    // m_popup is a QPointer, so it also reads null once the popup object is gone. A second click
    // while the popup is open does nothing.
    if (m_popup != nullptr) {
        return;
    }
    m_popup = new ApiKeyPopup(*m_apiKeyButton);
    // Clearing the pointer before refreshing makes apiKeyButtonColor leave the blue of the open
    // state.
    connect(m_popup, &ApiKeyPopup::closed, this, [this] {
        m_popup = nullptr;
        refreshApiKeyButton();
    });
    // The refresh comes after m_popup is set, so apiKeyButtonColor sees the popup as open and
    // returns blue.
    refreshApiKeyButton();
    m_popup->showBelowAnchor();
}

void SideBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), systemColor(SystemColor::sidebarBackground));
}

void SideBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shownOnce) {
        return;
    }
    m_shownOnce = true;
    // Once, after the window is on screen: the column takes the keys, and at the very first start ever the
    // settings popup opens by itself.
    QTimer::singleShot(0, this, [this] {
        setFocus(Qt::OtherFocusReason);
        UserDefaults& defaults = UserDefaults::standard();
        // value_or(true) treats a missing setting as the first start. Writing false and syncing at
        // once keeps later starts from opening the popup again.
        if (defaults.boolean(kFirstOpenKey).value_or(true)) {
            openAPIKeyPopover();
            defaults.setBool(kFirstOpenKey, false);
            defaults.sync();
        }
    });
}

void SideBar::mousePressEvent(QMouseEvent* event)
{
    // A click anywhere on the column takes the focus, so the arrow keys reach keyPressEvent.
    setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

void SideBar::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up:
        // No bound is passed for moving up, unlike moving down.
        m_store.upShowItem();
        break;
    case Qt::Key_Down:
        // At most to the last row the chat list shows.
        m_store.downShowItem(m_dragAndDrop->chatList()->adjustChatCount());
        break;
    default:
        break;
    }
    // Every key ends here.
    event->accept();
}

void SideBar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A palette change needs the same refresh as the dark-mode signal, because the button's
    // colours are set by hand through its style sheet and icon.
    if (event->type() == QEvent::PaletteChange) {
        refreshApiKeyButton();
        update();
    }
}

} // namespace vb::ui
