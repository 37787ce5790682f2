#include "ui/sidebar/ChatListView.h"

#include "app/Globals.h"
#include "store/LocalDataHouse.h"
#include "ui/common/ChildSizeReader.h"
#include "ui/common/Colors.h"
#include "ui/rules/ChatListRules.h"
#include "ui/session/FocusFollower.h"
#include "ui/sidebar/ChatFileView.h"
#include "ui/sidebar/ChooseChatView.h"

#include <QHideEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

namespace vb::ui {

namespace {

constexpr int kInset = 6;
constexpr int kRowSpacing = 4;
constexpr qreal kRadius = 5;

QString idText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces);
}

} // namespace

ChatListView::ChatListView(store::LocalDataHouse& store, FocusFollower& focus, QWidget* parent)
    : QFrame(parent)
    , m_store(store)
    , m_focus(focus)
{
    setObjectName(QStringLiteral("chatList"));
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumHeight(ChatFileView::rowHeight + 2 * kInset);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("chatListScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_rowsHost = new QWidget;
    // The rounded area is painted by this frame; everything inside lets it through.
    for (QWidget* layer : { static_cast<QWidget*>(m_scroll), m_scroll->viewport(), m_rowsHost }) {
        QPalette clear = layer->palette();
        clear.setColor(QPalette::Window, Qt::transparent);
        clear.setColor(QPalette::Base, Qt::transparent);
        layer->setPalette(clear);
        layer->setAutoFillBackground(false);
    }
    m_rows = new QVBoxLayout(m_rowsHost);
    m_rows->setContentsMargins(kInset, kInset, kInset, kInset);
    m_rows->setSpacing(kRowSpacing);
    m_rows->addStretch(1);
    m_scroll->setWidget(m_rowsHost);
    outer->addWidget(m_scroll);

    // Owned by this list.
    new ChildSizeReader(*this, [this](const QSize& size) { onListResized(size.height()); });

    connect(&m_store, &store::LocalDataHouse::curshowidxChanged, this, &ChatListView::refresh);
    connect(&m_store, &store::LocalDataHouse::isShowChatUpdateChanged, this, &ChatListView::refresh);
    connect(&m_focus, &FocusFollower::focusedChatChanged, this, &ChatListView::refresh);
    refresh();
}

bool ChatListView::inView() const
{
    return m_measured && isVisible();
}

void ChatListView::onListResized(double height)
{
    const RowCount count = recountRowsOnResize(height, m_store.getShowChatsCount());
    // Only the width changed (the columns' divider is dragged) and the rule keeps the rows: nothing to rebuild.
    const bool unchanged
        = m_measured && height == m_listHeight && count == RowCount{ m_adjustChatCount, m_hasShowMoreIcon };
    m_listHeight = height;
    m_measured = true;
    setRowCount(count);
    if (!unchanged) {
        refresh();
    }
}

void ChatListView::setRowCount(const RowCount& count)
{
    m_adjustChatCount = count.adjustChatCount;
    m_hasShowMoreIcon = count.hasShowMoreIcon;
    // The process-wide copy, kept as the store's downShowItem() without a count reads it.
    globalAdjustChatCount.store(m_adjustChatCount);
}

void ChatListView::refresh()
{
    if (m_rebuilding) {
        return;
    }
    // A rule run by a row coming into view may let more rows show, which come into view in turn.
    for (int pass = 0; pass < 4; ++pass) {
        const std::int64_t before = m_adjustChatCount;
        const bool moreBefore = m_hasShowMoreIcon;
        rebuild();
        if (before == m_adjustChatCount && moreBefore == m_hasShowMoreIcon) {
            break;
        }
    }
}

void ChatListView::rebuild()
{
    m_rebuilding = true;
    const std::int64_t chats = m_store.getShowChatsCount();
    std::vector<store::ShowChat> rows;
    if (chats > 0) {
        rows = m_store.getShowChats(chats, 1, 1);
        const auto rest = m_store.getShowChats(chats - 1, chats - 1, m_adjustChatCount);
        rows.insert(rows.end(), rest.begin(), rest.end());
    }

    for (auto& [view, row] : m_rowViews) {
        m_rows->removeWidget(view);
        view->hide();
        view->deleteLater();
    }
    m_rowViews.clear();
    if (m_moreView != nullptr) {
        m_rows->removeWidget(m_moreView);
        m_moreView->hide();
        m_moreView->deleteLater();
        m_moreView = nullptr;
    }

    QSet<RowKey> shown;
    int position = 0;
    for (const store::ShowChat& row : rows) {
        const auto backdrop = row.isCurFocusRow ? ChatFileView::Backdrop::highlighted : ChatFileView::Backdrop::none;
        auto* view = new ChatFileView(row.showText, row.img, backdrop, m_rowsHost);
        connect(view, &ChatFileView::clicked, this, [this, row] { selectChatRow(row); });
        m_rows->insertWidget(position++, view);
        m_rowViews.emplace_back(view, row);
        shown.insert({ idText(row.id), row.isCurFocusRow });
    }

    // The rules of rows newly in view, in either form: the top row's, then the further rows'. Rows built before the
    // list is shown and measured are not in view yet: counted by a height of 0 they would leave the resize rule the
    // last word at start, and fewer rows than a session shows at the same height.
    const bool visible = inView();
    if (!visible) {
        shown.clear();
    }
    const double h = ChatFileView::rowHeight;
    for (std::size_t i = 0; visible && i < rows.size(); ++i) {
        const RowKey key{ idText(rows[i].id), rows[i].isCurFocusRow };
        if (m_shownRows.contains(key)) {
            continue;
        }
        if (i == 0) {
            setRowCount(recountRowsOnAppear(m_listHeight, h, chats, m_hasShowMoreIcon));
        } else {
            m_hasShowMoreIcon = checkMoreRowOnAppear(m_listHeight, h, chats, m_hasShowMoreIcon);
        }
    }
    m_shownRows = shown;

    if (m_hasShowMoreIcon) {
        m_moreView
            = new ChatFileView(tr("More"), QStringLiteral("more-icon"), ChatFileView::Backdrop::more, m_rowsHost);
        m_moreView->setObjectName(QStringLiteral("moreRow"));
        connect(m_moreView, &ChatFileView::clicked, this, &ChatListView::openChooser);
        m_rows->insertWidget(position, m_moreView);
    }
    m_rebuilding = false;
}

std::vector<ChatFileView*> ChatListView::rowViews() const
{
    std::vector<ChatFileView*> views;
    for (const auto& [view, row] : m_rowViews) {
        views.push_back(view);
    }
    return views;
}

void ChatListView::selectChatRow(const store::ShowChat& row)
{
    m_store.setCurShowIdx(row.showIndex);
    // Also when the row was focused already: its title and its conversation come back.
    m_focus.follow();
}

void ChatListView::openChooser()
{
    if (m_chooser != nullptr) {
        m_chooser->raise();
        return;
    }
    m_chooser = new ChooseChatView(m_store, m_focus, window());
    m_chooser->open();
}

void ChatListView::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    if (!event->spontaneous()) {
        refresh();
    }
}

void ChatListView::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    if (!event->spontaneous()) {
        // Shown again, its rows come into view again.
        m_shownRows.clear();
    }
}

void ChatListView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(systemColor(SystemColor::black8));
    painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

} // namespace vb::ui
