/*
 * Backs the chooser sheet. ShowChatListModel reads every chat from the store on each reload and
 * marks one row index as highlighted, and ChooserRowDelegate paints each row from that model's
 * roles. ChooseChatView connects clicks, Up and Down, and the two buttons to the model. The
 * store's showchatidsChanged signal makes the model reload and the list scroll back to the
 * highlight. "Open" reads the store again, looks up the highlighted chat's id in the current
 * order, raises that position to the top and then notifies the focus follower.
 */
#include "ui/sidebar/ChooseChatView.h"

#include "store/LocalDataHouse.h"
#include "ui/common/Colors.h"
#include "ui/common/Icons.h"
#include "ui/rules/ChatListRules.h"
#include "ui/session/FocusFollower.h"
#include "ui/sidebar/ChatFileView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace vb::ui {

namespace {

// The space between rows. Each row's size hint adds it, and paint takes half of it off the top and
// half off the bottom of the painted rectangle.
constexpr int kRowGap = 4;
constexpr qreal kRadius = 5;

// A row: picture and name on a rounded rectangle, blue with white text when highlighted, else white with black text
// (also in dark mode, where white rows keep dark text).
class ChooserRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const bool highlighted = index.data(ShowChatListModel::highlightedRole).toBool();
        // Shrinks the row by kRowGap / 2 = 2 px at the top and bottom, so two neighbouring rows
        // leave a 4 px gap inside their size hints.
        const QRectF area = QRectF(option.rect).adjusted(0, kRowGap / 2.0, 0, -kRowGap / 2.0);
        painter->setPen(Qt::NoPen);
        painter->setBrush(systemColor(highlighted ? SystemColor::blue : SystemColor::white));
        painter->drawRoundedRect(area, kRadius, kRadius);
        const QColor text = highlighted ? systemColor(SystemColor::white) : systemColor(SystemColor::black);
        const int side = ChatFileView::iconSide;
        const int pad = ChatFileView::padding;
        // The icon square is iconSide wide, inset by one padding from the left and centred
        // vertically on the painted area.
        const QRectF iconRect(area.left() + pad, area.center().y() - side / 2.0, side, side);
        paintIcon(*painter, iconRect, index.data(ShowChatListModel::imgRole).toString(), text);
        // The text runs from one padding right of the icon to one padding before the area's right
        // edge, and the name is elided to that width.
        const QRect textRect = QRect(static_cast<int>(iconRect.right()) + pad, static_cast<int>(area.top()),
            static_cast<int>(area.right() - iconRect.right()) - 2 * pad, static_cast<int>(area.height()));
        painter->setPen(text);
        painter->setFont(option.font);
        const QString name = index.data(Qt::DisplayRole).toString();
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
            ChatFileView::elidedName(name, option.font, textRect.width(), painter->device()));
        painter->restore();
    }

    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // Every row has the same height, which setUniformItemSizes in the chooser relies on; the
        // width follows the view.
        return { option.rect.width(), ChatFileView::rowHeight + kRowGap };
    }
};

} // namespace

ShowChatListModel::ShowChatListModel(store::LocalDataHouse& store, QObject* parent)
    : QAbstractListModel(parent)
    , m_store(store)
{
    reload();
}

void ShowChatListModel::reload()
{
    // Taken before the reset, while m_rows and m_showIndex still describe the old rows.
    const std::optional<QUuid> highlighted = highlightedChat();
    beginResetModel();
    const std::int64_t count = m_store.getShowChatsCount();
    // Passes the full count for all three arguments, so the model holds every chat the store
    // reports.
    m_rows = m_store.getShowChats(count, count, count);
    if (highlighted) {
        const auto found = std::find_if(m_rows.begin(), m_rows.end(),
            [&highlighted](const store::ShowChat& row) { return row.id == *highlighted; });
        // If the chat is gone, m_showIndex keeps its old number, and the clamp below pulls it into
        // the new range.
        if (found != m_rows.end()) {
            m_showIndex = static_cast<int>(found - m_rows.begin());
        }
    }
    // Keeps the index within [0, size - 1]. For example, 5 rows and an old index of 7 give 4. With
    // no rows the bound is max(0, -1) = 0, so the index is 0 and highlightedChat() returns
    // nothing, because rowCount() is 0.
    m_showIndex = std::clamp(m_showIndex, 0, std::max(0, static_cast<int>(m_rows.size()) - 1));
    endResetModel();
}

std::optional<QUuid> ShowChatListModel::highlightedChat() const
{
    if (m_showIndex < 0 || m_showIndex >= rowCount()) {
        return std::nullopt;
    }
    return m_rows[static_cast<std::size_t>(m_showIndex)].id;
}

void ShowChatListModel::setShowIndex(int index)
{
    // Ignores the current index and any index outside the rows, so the highlight never points past
    // m_rows.
    if (index == m_showIndex || index < 0 || index >= rowCount()) {
        return;
    }
    const int before = m_showIndex;
    m_showIndex = index;
    // Repaints both the old row and the new row, and announces only the highlighted role.
    emit dataChanged(this->index(before), this->index(before), { highlightedRole });
    emit dataChanged(this->index(index), this->index(index), { highlightedRole });
}

int ShowChatListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: child indexes have no rows.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant ShowChatListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const store::ShowChat& row = m_rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        return row.name;
    case imgRole:
        return row.img;
    case highlightedRole:
        // True for exactly one row, the one at m_showIndex.
        return index.row() == m_showIndex;
    default:
        return {};
    }
}

ChooseChatView::ChooseChatView(store::LocalDataHouse& store, FocusFollower& focus, QWidget* parent, int showIndex)
    : QDialog(parent)
    , m_store(store)
    , m_focus(focus)
{
    setObjectName(QStringLiteral("chooseChatView"));
    // Deleted on close, so the chat list's QPointer to this sheet becomes null and its next "More"
    // opens a new sheet.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Conversations"));

    m_model = new ShowChatListModel(store, this);
    // Set before the view exists. The model ignores an index outside its rows and keeps 0.
    m_model->setShowIndex(showIndex);
    // The reload keeps the highlight on its chat, and the scroll brings that chat's row back into
    // view after any reordering.
    connect(&m_store, &store::LocalDataHouse::showchatidsChanged, this, [this] {
        m_model->reload();
        m_list->scrollTo(m_model->index(m_model->showIndex()));
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("chooserList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new ChooserRowDelegate(m_list));
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // Up and Down are caught on the list in eventFilter, before QListView's own key handling could
    // move its current index.
    m_list->installEventFilter(this);
    // A click only highlights. Opening needs the "Open" button.
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) { setShowIndex(index.row()); });
    layout->addWidget(m_list, 1);

    auto* buttons = new QHBoxLayout;
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_open = new QPushButton(tr("Open"), this);
    for (QPushButton* button : { m_cancel, m_open }) {
        // Neither button can become the default, so Return and Enter press neither one.
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setMinimumWidth(88);
    }
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_open);
    layout->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_open, &QPushButton::clicked, this, &ChooseChatView::openChosenChat);

    // Sizes the list for 4 to 10 rows: 25 chats give 10 rows and 2 chats give 4. The extra 100 px
    // leaves room beyond the list for the margins, the spacing and the buttons.
    const int rows = std::clamp(m_model->rowCount(), 4, 10);
    const int listHeight = rows * (ChatFileView::rowHeight + kRowGap);
    int height = listHeight + 100;
    if (parent != nullptr) {
        // Caps the height at the window's height minus 80, but never below 240. For example, a 300
        // px window gives max(240, 220) = 240.
        height = std::min(height, std::max(240, parent->window()->height() - 80));
    }
    resize(420, height);
    m_list->setFocus(Qt::OtherFocusReason);
}

void ChooseChatView::setShowIndex(int index)
{
    m_model->setShowIndex(index);
    m_list->scrollTo(m_model->index(m_model->showIndex()));
}

void ChooseChatView::moveHighlight(int step)
{
    // The count is read anew at each press.
    const int last = static_cast<int>(m_store.getShowChatsCount()) - 1;
    const int next = m_model->showIndex() + step;
    // Stops at both ends. The rowCount bound also covers a store that reports more chats than the
    // model has read.
    if (next < 0 || next > last || next >= m_model->rowCount()) {
        return;
    }
    setShowIndex(next);
}

bool ChooseChatView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            moveHighlight(key == Qt::Key_Up ? -1 : 1);
            // Returns true so the list never handles these keys itself.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ChooseChatView::keyPressEvent(QKeyEvent* event)
{
    // Handles the same keys when the dialog itself has focus.
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        moveHighlight(event->key() == Qt::Key_Up ? -1 : 1);
        return;
    }
    // Return and Enter open nothing: neither button is the default.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        return;
    }
    QDialog::keyPressEvent(event);
}

void ChooseChatView::openChosenChat()
{
    // Read before accept(), while the model still holds the highlight.
    const std::optional<QUuid> chosen = m_model->highlightedChat();
    // The sheet closes first, even when nothing is highlighted or the chat can no longer be found.
    accept();
    if (!chosen) {
        return;
    }
    // Looked up now: the display order may have changed since the rows were read.
    const std::int64_t count = m_store.getShowChatsCount();
    // Maps the id to its position among the current rows. When the chat is gone, the result is
    // empty and nothing is raised.
    const std::optional<std::int64_t> index
        = displayPosition(m_store.getShowChats(count, count, count), count, *chosen);
    if (!index) {
        return;
    }
    m_store.raiseToTop(*index);
    // Followed by the chat's id: also when the focus was at the top already.
    m_focus.focusChanged();
}

} // namespace vb::ui
