#pragma once

// The sidebar's parts in the real window, real PDFs in the temporary home, and the one check every focus change
// must pass: title line, kind and conversation belong to the focused chat.

#include "ui/support/Drops.h"
#include "ui/support/WindowFixture.h"

#include "store/StoreRecords.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace vb::ui {
class ChatListView;
class ChooseChatView;
class DocumentIntake;
class DragAndDropView;
class SideBar;
} // namespace vb::ui

namespace vbtest {

class SidebarTest : public WindowFixture {
protected:
    [[nodiscard]] vb::ui::SideBar& sideBar() const;
    [[nodiscard]] vb::ui::DragAndDropView& intakeView() const;
    [[nodiscard]] vb::ui::DocumentIntake& intake() const;
    [[nodiscard]] vb::ui::ChatListView& chatList() const;

    // A real one-page PDF at `relative` under the home's "docs" folder; its path.
    QString pdf(const QString& relative, const std::string& text = "Glaciers retreat as summers warm.");
    // A file that is not a PDF.
    QString textFile(const QString& relative);
    [[nodiscard]] QString docs() const { return home.path() + QStringLiteral("/docs"); }

    // Waits until no folder is being walked.
    void waitUntilIdle();

    // The file names of the focused chat, in order.
    [[nodiscard]] QStringList focusedFileNames() const;
    [[nodiscard]] std::optional<vb::store::ChatType> focusedKind() const;
    [[nodiscard]] std::int64_t chatCount() const;
    // Title, kind and current conversation belong to the focused chat (or, without one, the defaults).
    void expectFollowsFocus(const std::string& where) const;
    // Several chats made directly in the store, newest last, each focused when made. Without `realPdfs` the files
    // only begin like a PDF (cheap when many are needed).
    void addChats(const QStringList& names, bool realPdfs = true);
};

} // namespace vbtest
