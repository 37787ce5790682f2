#pragma once

// Everything the sidebar column shows below its header: "Select or drop File" (one PDF by picker, or a drop of a
// file or folder), "Select folder or multiple files" ("PDF files…" or "Folder…"), and, while the store says so
// (`isShowChatUpdate`), the chat list filling the rest of the column.
//
// Thread contract: main thread only.

#include <QWidget>

class QMenu;

namespace vb::store {
class LocalDataHouse;
}

namespace vb::ui {

class ChatListView;
class DocumentIntake;
class FocusFollower;
class IntakeButton;

class DragAndDropView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DragAndDropView)

public:
    DragAndDropView(
        store::LocalDataHouse& store, DocumentIntake& intake, FocusFollower& focus, QWidget* parent = nullptr);

    [[nodiscard]] IntakeButton* fileButton() const { return m_fileButton; }
    [[nodiscard]] QMenu* groupMenu() const { return m_groupMenu; }
    [[nodiscard]] ChatListView* chatList() const { return m_chatList; }
    [[nodiscard]] DocumentIntake& intake() const { return m_intake; }

    // The pickers (through the file-dialog seam).
    void pickFile();
    void pickFiles();
    void pickFolder();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showChatListWhileShown();
    void followBusy(bool busy);

    store::LocalDataHouse& m_store;
    DocumentIntake& m_intake;
    IntakeButton* m_fileButton = nullptr;
    IntakeButton* m_groupButton = nullptr;
    QMenu* m_groupMenu = nullptr;
    ChatListView* m_chatList = nullptr;
    QWidget* m_filler = nullptr;
    // The verdict on the drag over the file button, made once when it entered.
    bool m_dragAccepted = false;
};

} // namespace vb::ui
