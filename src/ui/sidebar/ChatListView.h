#pragma once

// The sidebar's chat list: below the intake buttons, filling the column, on black at 8 % with corners of radius 5.
// Newest chat first, the focused chat on blue; only the rows that fit are built (the top row and at most
// `adjustChatCount` more), then "More", which opens the chooser of all chats. A click on a row focuses its chat.
//
// The row rules (ui/rules/ChatListRules.h) run as the list's own height changes (the resize rule) and as a row comes
// into view in its highlighted or plain form (the appearance rules). Their `adjustChatCount` is the limit of the
// down arrow, which the sidebar hands to the store; it is also kept in `globalAdjustChatCount`. A row comes into
// view only once the list is shown and has been given its height, so the rows counted at start are those counted in
// a session at the same height. A focused chat beyond the rows shown (focused in a taller window, or before the
// list shrank) leaves every row plain; the list neither scrolls to it nor moves it.
//
// Thread contract: main thread only.

#include "store/StoreRecords.h"
#include "ui/sidebar/ChooseChatView.h"

#include <QFrame>
#include <QPointer>
#include <QSet>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace vb::store {
class LocalDataHouse;
} // namespace vb::store

namespace vb::ui {

class ChatFileView;
class FocusFollower;
struct RowCount;

class ChatListView final : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatListView)

public:
    ChatListView(store::LocalDataHouse& store, FocusFollower& focus, QWidget* parent = nullptr);

    // Reads the rows from the store again and builds what shows.
    void refresh();

    // A click on a row: focuses its chat; the title line, the kind and the conversation follow it.
    void selectChatRow(const store::ShowChat& row);
    // Opens the chooser of every chat (the "More" row).
    void openChooser();

    [[nodiscard]] std::int64_t adjustChatCount() const { return m_adjustChatCount; }
    [[nodiscard]] bool hasShowMoreIcon() const { return m_hasShowMoreIcon; }
    // The rows shown now, top first ("More" not included).
    [[nodiscard]] std::vector<ChatFileView*> rowViews() const;
    [[nodiscard]] ChatFileView* moreView() const { return m_moreView; }
    [[nodiscard]] ChooseChatView* chooser() const { return m_chooser; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // A row is one chat in one of its two forms.
    using RowKey = std::pair<QString, bool>;

    void rebuild();
    void onListResized(double height);
    // The one place the row rules' verdict is kept (with the process-wide globalAdjustChatCount).
    void setRowCount(const RowCount& count);
    // Shown and given its height: its rows are in view.
    [[nodiscard]] bool inView() const;

    store::LocalDataHouse& m_store;
    FocusFollower& m_focus;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_rowsHost = nullptr;
    QVBoxLayout* m_rows = nullptr;
    std::vector<std::pair<ChatFileView*, store::ShowChat>> m_rowViews;
    ChatFileView* m_moreView = nullptr;
    QPointer<ChooseChatView> m_chooser;
    QSet<RowKey> m_shownRows;
    double m_listHeight = 0;
    bool m_measured = false;
    std::int64_t m_adjustChatCount = 0;
    bool m_hasShowMoreIcon = false;
    bool m_rebuilding = false;
};

} // namespace vb::ui
