#pragma once

// The chooser of every chat, a window-modal sheet opened by the chat list's "More" row: all chats newest first
// (a list view over a model, so thousands cost nothing), one highlighted on blue, every other on white. A click
// highlights; Up and Down move the highlight and stop at the ends, keeping it in view. "Cancel" (or Escape) closes;
// "Open" moves the highlighted chat to the top of the list and focuses it. Neither button is the default.
//
// The highlight holds a chat, not a row: chats added or moved while the sheet is open (a folder walk that ends, a
// held PDF added again) reorder its rows, the highlight stays on its chat, and "Open" opens that chat.
//
// Thread contract: main thread only.

#include "store/StoreRecords.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

class QListView;
class QPushButton;

namespace vb::store {
class LocalDataHouse;
}

namespace vb::ui {

class FocusFollower;

// Every chat of the store as rows, newest first (read again on reload(), which the chooser calls whenever the store's
// display order changes).
class ShowChatListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShowChatListModel)

public:
    enum Role { imgRole = Qt::UserRole + 1, highlightedRole };

    explicit ShowChatListModel(store::LocalDataHouse& store, QObject* parent = nullptr);

    // Reads the rows again; the highlight stays on its chat wherever that chat's row went.
    void reload();
    void setShowIndex(int index);
    [[nodiscard]] int showIndex() const { return m_showIndex; }
    [[nodiscard]] std::optional<QUuid> highlightedChat() const;

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

private:
    store::LocalDataHouse& m_store;
    std::vector<store::ShowChat> m_rows;
    int m_showIndex = 0;
};

class ChooseChatView final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChooseChatView)

public:
    ChooseChatView(store::LocalDataHouse& store, FocusFollower& focus, QWidget* parent, int showIndex = 0);

    [[nodiscard]] int showIndex() const { return m_model->showIndex(); }
    void setShowIndex(int index);
    [[nodiscard]] QListView* listView() const { return m_list; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }
    [[nodiscard]] QPushButton* openButton() const { return m_open; }

    // "Open": closes, then moves the highlighted chat to the top and focuses it (with an empty store: only closes).
    void openChosenChat();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void moveHighlight(int step);

    store::LocalDataHouse& m_store;
    FocusFollower& m_focus;
    ShowChatListModel* m_model = nullptr;
    QListView* m_list = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_open = nullptr;
};

} // namespace vb::ui
