/*
 * Supplies the SidebarTest helpers used by the sidebar tests. Accessors reach the sidebar, the
 * intake view, the intake and the chat list through the window. Writers create PDFs and text files
 * under docs(). Queries read the store's focused chat. expectFollowsFocus rebuilds the expected
 * title and file type from the store through focusText. It compares them with the window title and
 * the chat description, and checks that the chat bot's current conversation carries the focused
 * chat's id. addChats puts a store entry and a conversation with the same id side by side, which
 * is the pairing that check relies on.
 */
#include "SidebarTestSupport.h"

#include "app/SharedState.h"
#include "chat/ChatBot.h"
#include "shell/window/MainWindow.h"
#include "store/LocalDataHouse.h"
#include "support/Eventually.h"
#include "support/TestPdf.h"
#include "ui/rules/FocusRules.h"
#include "ui/session/DocumentIntake.h"
#include "ui/sidebar/DragAndDropView.h"
#include "ui/sidebar/SideBar.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace std::chrono_literals;

namespace vbtest {

// This accessor and the three after it dereference the window's pointers without a check, so they
// need a window opened by openWindow.
vb::ui::SideBar& SidebarTest::sideBar() const
{
    return *window().sideBar();
}

vb::ui::DragAndDropView& SidebarTest::intakeView() const
{
    return *sideBar().dragAndDropView();
}

vb::ui::DocumentIntake& SidebarTest::intake() const
{
    return intakeView().intake();
}

vb::ui::ChatListView& SidebarTest::chatList() const
{
    return *intakeView().chatList();
}

// Creates the parent folders first, so a nested path such as "nested/sub/deeper/z.pdf" needs no
// setup. It then writes a one-page PDF holding `text` and returns the full path. A failed write is
// an EXPECT, so the test goes on and fails at its own checks.
QString SidebarTest::pdf(const QString& relative, const std::string& text)
{
    const QString path = docs() + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_TRUE(TestPdf().textPage({ text }).write(path.toStdString())) << path.toStdString();
    return path;
}

// Writes plain text under docs(), for inputs that must be refused as not PDF.
QString SidebarTest::textFile(const QString& relative)
{
    const QString path = docs() + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_TRUE(writeFile(path, "Just some notes, not a document."));
    return path;
}

// Pumps events for up to 20 s until the intake stops being busy. Folder walks run while events
// flow, so checks made before this would see a half-built chat.
void SidebarTest::waitUntilIdle()
{
    EXPECT_TRUE(vbtest::eventuallyPumping([this] { return !intake().busy(); }, 20s));
}

// With no focused chat the list is empty, which matches the kCases rows that expect {}.
QStringList SidebarTest::focusedFileNames() const
{
    QStringList names;
    const auto id = store().getCurChatId();
    if (!id) {
        return names;
    }
    const auto chat = store().chat(*id);
    const auto files = store().files();
    // A chat's files are positions into store().files(), not records of its own. at() throws if a
    // position is past the end, and the chat itself is dereferenced unchecked.
    for (const std::int64_t position : chat->files) {
        names << files.at(static_cast<std::size_t>(position)).name;
    }
    return names;
}

std::optional<vb::store::ChatType> SidebarTest::focusedKind() const
{
    return store().getCurFocusChatType();
}

std::int64_t SidebarTest::chatCount() const
{
    return store().getShowChatsCount();
}

void SidebarTest::expectFollowsFocus(const std::string& where) const
{
    SCOPED_TRACE(where);
    QCoreApplication::processEvents();
    // Builds the same FocusedChat input the UI would derive, so the expected text comes from
    // focusText and not from copies of its strings.
    vb::ui::FocusedChat focused;
    focused.type = store().getCurFocusChatType();
    const auto id = store().getCurChatId();
    focused.hasId = id.has_value();
    focused.firstFile = store().getCurFocusChatFile();
    // No focused chat counts as zero files.
    focused.filesCount = id ? store().getFilesCountFromChatId(*id) : 0;
    const vb::ui::FocusText expected = vb::ui::focusText(focused);
    EXPECT_EQ(vb::globalChatDesc().chatTitle(), expected.chatTitle);
    EXPECT_EQ(window().windowTitle(), expected.chatTitle);
    // File type and conversation are only defined for a focused chat. With none, only the title,
    // for example "Vellumbright", is compared.
    if (id) {
        EXPECT_EQ(vb::globalChatDesc().chatFileType(), expected.chatFileType);
        // A failing ASSERT returns from this helper only, and the calling test keeps running.
        ASSERT_TRUE(chatBot().conversation().has_value());
        EXPECT_EQ(chatBot().conversation()->id, *id);
    }
}

void SidebarTest::addChats(const QStringList& names, bool realPdfs)
{
    for (const QString& name : names) {
        // Its id becomes the chat's id in the store. That keeps the chat and the conversation
        // under one id, as expectFollowsFocus requires.
        vb::Conversation conversation;
        QString path = docs() + QLatin1Char('/') + name;
        if (realPdfs) {
            path = pdf(name);
        } else {
            // Only a bare header is written when real pages are not wanted.
            EXPECT_TRUE(writeFile(path, "%PDF-1.4\n%%EOF\n"));
        }
        store().add(vb::store::File::fromLocalPath(path), conversation.id);
        chatBot().switchTo(conversation);
    }
    QCoreApplication::processEvents();
}

} // namespace vbtest
