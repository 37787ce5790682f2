// The chat list in the window: the rows that fit its height, "More", and clicks on rows.

#include "SidebarTestSupport.h"

#include "app/Globals.h"
#include "app/SharedState.h"
#include "chat/ChatBot.h"
#include "shell/window/MainWindow.h"
#include "store/LocalDataHouse.h"
#include "support/TempHome.h"
#include "ui/common/FileDialog.h"
#include "ui/sidebar/ChatFileView.h"
#include "ui/sidebar/ChatListView.h"
#include "ui/sidebar/DragAndDropView.h"
#include "ui/sidebar/SideBar.h"
#include "ui/support/Screenshots.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using vbtest::SidebarTest;

namespace {

// Each row's name gets a leading "*" when its backdrop is highlighted, so one list comparison
// checks the order and the highlighted row together. The "More" row is left out, as the first test
// shows: six names come back while moreView() separately reports "More".
QStringList rowNames(const vb::ui::ChatListView& list)
{
    QStringList names;
    for (const vb::ui::ChatFileView* row : list.rowViews()) {
        names << (row->backdrop() == vb::ui::ChatFileView::Backdrop::highlighted ? "*" : "") + row->name();
    }
    return names;
}

// Every chat's name, newest first, as the store orders them.
QStringList allChats(const vb::store::LocalDataHouse& store)
{
    // The total count is passed as every argument of getShowChats. The result is only compared
    // with the same call made at another moment, so any change in order or membership shows as a
    // mismatch.
    const std::int64_t chats = store.getShowChatsCount();
    QStringList names;
    for (const vb::store::ShowChat& chat : store.getShowChats(chats, chats, chats)) {
        names << chat.showText;
    }
    return names;
}

} // namespace

TEST_F(SidebarTest, AtASetHeightTheRowsThatFitAndMore)
{
    // The window size is set here; the tests below change only the list's own height with
    // setFixedHeight.
    openWindow({ .size = QSize(1200, 1400) });
    addChats({ "a.pdf", "b.pdf", "c.pdf", "d.pdf", "e.pdf", "f.pdf", "g.pdf" });
    // Events are processed after each height change, so the list has handled the resize before its
    // counts and rows are read.
    chatList().setFixedHeight(400);
    QCoreApplication::processEvents();
    // 400 high, rows of 46: five rows below the top one, then "More".
    EXPECT_EQ(chatList().adjustChatCount(), 5);
    // The global count is expected to equal the list's own adjustChatCount, so the list keeps it
    // in step.
    EXPECT_EQ(vb::globalAdjustChatCount.load(), 5);
    // "a.pdf" was added first and is the oldest, so it is the one chat left for "More". "g.pdf"
    // was added last, so it is on top and highlighted.
    EXPECT_EQ(rowNames(chatList()), QStringList({ "*g.pdf", "f.pdf", "e.pdf", "d.pdf", "c.pdf", "b.pdf" }));
    ASSERT_NE(chatList().moreView(), nullptr);
    EXPECT_EQ(chatList().moreView()->name(), "More");

    // Taller: everything fits, and the resize turns "More" off.
    chatList().setFixedHeight(1000);
    QCoreApplication::processEvents();
    // Once everything fits, moreView() returns null: the view is gone, not just hidden.
    EXPECT_EQ(chatList().moreView(), nullptr);
    EXPECT_EQ(rowNames(chatList()).size(), 7);

    // Small: the top row alone and "More".
    chatList().setFixedHeight(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(rowNames(chatList()), QStringList({ "*g.pdf" }));
    EXPECT_NE(chatList().moreView(), nullptr);
}

TEST_F(SidebarTest, ClicksOnSingleBatchAndFocusedRows)
{
    openWindow({ .size = QSize(1200, 1000) });
    addChats({ "paper.pdf" });
    // The files are queued for the next file dialog, so pickFiles takes them without user input.
    // The three become one batch row, shown as "a.pdf...".
    vb::ui::FileDialog::setNextChosen(vbtest::fileUrls({ pdf("a.pdf"), pdf("b.pdf"), pdf("c.pdf") }));
    intakeView().pickFiles();
    addChats({ "notes.pdf" });
    QCoreApplication::processEvents();
    // "notes.pdf" came after the batch, so it tops the list and is focused. "paper.pdf", added
    // first, is at the bottom.
    ASSERT_EQ(rowNames(chatList()), QStringList({ "*notes.pdf", "a.pdf...", "paper.pdf" }));

    // Row 2 is "paper.pdf". Clicking it moves the highlight there, and the chat title and file
    // type follow.
    QTest::mouseClick(chatList().rowViews().at(2), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(vb::globalChatDesc().chatTitle(), "paper.pdf");
    EXPECT_EQ(vb::globalChatDesc().chatFileType(), "Single");
    EXPECT_EQ(rowNames(chatList()), QStringList({ "notes.pdf", "a.pdf...", "*paper.pdf" }));
    expectFollowsFocus("single row");

    // Clicked on its empty part, far right of the text.
    vb::ui::ChatFileView* batch = chatList().rowViews().at(1);
    // The click lands 4 px from the right edge at mid height, well past the short text. The whole
    // width of a row takes the click.
    QTest::mouseClick(batch, Qt::LeftButton, {}, QPoint(batch->width() - 4, batch->height() / 2));
    QCoreApplication::processEvents();
    EXPECT_EQ(vb::globalChatDesc().chatTitle(), "a.pdf...(Multiple 3 files)");
    EXPECT_EQ(vb::globalChatDesc().chatFileType(), "Multiple");
    expectFollowsFocus("batch row");

    // The focused row again: its conversation comes back after something else became current.
    const QUuid batchChat = *store().getCurChatId();
    chatBot().switchTo(vb::Conversation{});
    vb::globalChatDesc().setChatTitle("elsewhere");
    QTest::mouseClick(chatList().rowViews().at(1), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(chatBot().conversation()->id, batchChat);
    EXPECT_EQ(vb::globalChatDesc().chatTitle(), "a.pdf...(Multiple 3 files)");
}

TEST_F(SidebarTest, LongNamesAreElidedWithTheWholeNameAsTooltip)
{
    openWindow({ .size = QSize(1100, 700) });
    // The name mixes Latin and Cyrillic text, so eliding and the tooltip are tried on both
    // scripts.
    const QString name = QString("A very long report title that does not fit in the sidebar column at all %1.pdf")
                             .arg(QStringLiteral("Отчёт о ледниках Северной Европы, том второй"));
    addChats({ "short.pdf", "Quarterly statement of the northern division, revised version.pdf", name });
    // The long name was added last, so it is the top row.
    const vb::ui::ChatFileView* top = chatList().rowViews().at(0);
    EXPECT_EQ(top->toolTip(), name);
    // However long the name, the row is no wider than the list, which is why the text must be
    // elided.
    EXPECT_LE(top->width(), chatList().width());
    vbtest::saveScreenshot(window(), QStringLiteral("sidebar/long-name"));
}

// A name elided to a width is drawn whole into that width: nothing of it, its last letter least of all, is clipped.
TEST(ChatRowName, AnElidedNameIsDrawnWithoutClipping)
{
    const QString names[] = {
        QStringLiteral("Quarterly statement of the northern division, revised version.pdf"),
        QStringLiteral("Отчёт о ледниках Северной Европы, окончательный вариант.pdf"),
    };
    const QFont font = QApplication::font();
    // The image is 40 px wider than the text rectangle. With Qt::TextDontClip, anything drawn past
    // the width lands in that margin. Equal images with and without the flag mean nothing of the
    // shown text reaches past the width.
    const auto draw = [&font](const QString& text, int width, int flags) {
        QImage image(width + 40, 30, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, 0, width, 30), Qt::AlignLeft | Qt::AlignVCenter | flags, text);
        return image;
    };
    for (const QString& name : names) {
        // Every width from 24 to 420 px is tried, one pixel at a time.
        for (int width = 24; width <= 420; ++width) {
            const QString shown = vb::ui::ChatFileView::elidedName(name, font, width);
            SCOPED_TRACE(QString("%1 px: %2").arg(width).arg(shown).toStdString());
            if (shown != name) {
                EXPECT_TRUE(shown.contains(QChar(0x2026)));
                // 0x2026 is the horizontal ellipsis. Whatever follows it must be the end of the
                // full name. An ellipsis at the very end leaves an empty tail, which also passes.
                EXPECT_TRUE(name.endsWith(shown.mid(shown.indexOf(QChar(0x2026)) + 1)));
            }
            // ASSERT stops at the first width that clips, and the trace names that width and text.
            ASSERT_EQ(draw(shown, width, 0), draw(shown, width, Qt::TextDontClip));
        }
    }
}

TEST_F(SidebarTest, ThreeChatsWithMore)
{
    openWindow({ .size = QSize(1000, 440) });
    // At 440 px of window height, three chats already need "More".
    addChats({ "Annual report 2023.pdf", "Glacier survey.pdf", "Lecture notes – week 4.pdf" });
    QCoreApplication::processEvents();
    EXPECT_NE(chatList().moreView(), nullptr);
    vbtest::saveScreenshot(window(), QStringLiteral("sidebar/three-chats-more"));
    vbtest::setApplicationDark(true);
    QCoreApplication::processEvents();
    vbtest::saveScreenshot(window(), QStringLiteral("sidebar/three-chats-more-dark"));
}

// RestartTest adds a helper that sets up a focus that must survive closing and reopening the
// window.
class RestartTest : public SidebarTest {
protected:
    // Twelve chats, and the focus moved down with the arrow as far as the rows shown let it go.
    void twelveChatsFocusedOnTheLastRowShown()
    {
        QStringList names;
        // Two-digit zero-padded numbers give names "chat 00.pdf" to "chat 11.pdf".
        for (int i = 0; i < 12; ++i) {
            names << QString("chat %1.pdf").arg(i, 2, 10, QChar('0'));
        }
        addChats(names, false);
        sideBar().setFocus();
        // Twelve presses are more than the rows shown. The ASSERT checks that the focus stopped on
        // the last row shown and carries the highlight.
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(&sideBar(), Qt::Key_Down);
        }
        QCoreApplication::processEvents();
        ASSERT_TRUE(rowNames(chatList()).back().startsWith('*'));
    }
};

TEST_F(RestartTest, TheSameHeightShowsTheSameRowsAndHighlight)
{
    openWindow();
    twelveChatsFocusedOnTheLastRowShown();
    // The rows are joined into one string, so a failure prints the whole list.
    const std::string session = rowNames(chatList()).join(" | ").toStdString();
    const std::int64_t adjust = chatList().adjustChatCount();

    closeWindow();
    // The window reopens at the same default size, so the same rows, highlight and count must come
    // back.
    openWindow();
    EXPECT_EQ(rowNames(chatList()).join(" | ").toStdString(), session);
    EXPECT_EQ(chatList().adjustChatCount(), adjust);
    EXPECT_EQ(vb::globalAdjustChatCount.load(), adjust);
    EXPECT_NE(chatList().moreView(), nullptr);
    expectFollowsFocus("after the restart");
}

TEST_F(RestartTest, AChatFocusedBelowTheRowsShownStaysWhereItIsWithNoRowHighlighted)
{
    openWindow({ .size = QSize(1200, 1100) });
    twelveChatsFocusedOnTheLastRowShown();
    // Focus id, position, title, order and store path are captured first. After the shrink and the
    // restart, each is compared with these values.
    const QUuid focused = *store().getCurChatId();
    const std::int64_t position = store().curshowidx();
    const QString title = vb::globalChatDesc().chatTitle();
    const QStringList order = allChats(store());
    const QString storeFile = *store().persistURL();
    // This counts the rows marked "*". It must be zero while the focused chat lies below the rows
    // shown.
    const auto highlighted = [this] {
        const QStringList rows = rowNames(chatList());
        return std::count_if(rows.begin(), rows.end(), [](const QString& row) { return row.startsWith('*'); });
    };

    // Within the session: the list shrinks below the focused row.
    chatList().setFixedHeight(150);
    QCoreApplication::processEvents();
    EXPECT_EQ(highlighted(), 0);
    EXPECT_EQ(allChats(store()).join(" | ").toStdString(), order.join(" | ").toStdString());
    EXPECT_EQ(store().curshowidx(), position);

    // At the next start, in a lower window.
    closeWindow();
    // The store file as saved at this close is the reference for the last check.
    const std::optional<std::string> saved = vbtest::readFile(storeFile);
    ASSERT_TRUE(saved.has_value());
    openWindow({ .size = QSize(1200, 500) });
    const QStringList rows = rowNames(chatList());
    ASSERT_FALSE(rows.isEmpty());
    // This confirms the 500 px window really puts the focused position past the rows shown, so the
    // test checks that case.
    ASSERT_GE(position, rows.size()); // beyond the rows shown
    EXPECT_EQ(highlighted(), 0) << rows.join(" | ").toStdString();
    EXPECT_EQ(allChats(store()).join(" | ").toStdString(), order.join(" | ").toStdString());
    EXPECT_EQ(store().curshowidx(), position);
    EXPECT_EQ(store().getCurChatId(), focused);
    EXPECT_EQ(vb::globalChatDesc().chatTitle(), title);
    expectFollowsFocus("after the restart");
    vbtest::saveScreenshot(window(), QStringLiteral("sidebar/restart-focus-beyond-rows"));

    // Nothing was moved, so nothing is saved anew.
    closeWindow();
    // The file must be byte-for-byte unchanged, so reopening without a move writes nothing.
    EXPECT_TRUE(vbtest::readFile(storeFile) == saved) << "the store file was written anew";
}
