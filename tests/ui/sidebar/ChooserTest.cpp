// The chooser of all chats: its order, its highlight, "Open" and "Cancel".

#include "SidebarTestSupport.h"

#include "chat/ChatBot.h"
#include "shell/window/MainWindow.h"
#include "store/LocalDataHouse.h"
#include "ui/session/DocumentIntake.h"
#include "ui/sidebar/ChatListView.h"
#include "ui/sidebar/ChooseChatView.h"
#include "ui/support/Screenshots.h"

#include <QListView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using vbtest::SidebarTest;

namespace {

// The chats are read by name in the store's display order. This is the same order the sidebar and
// the chooser show.
QStringList sidebarOrder(const vb::store::LocalDataHouse& store)
{
    QStringList names;
    const auto count = store.getShowChatsCount();
    for (const auto& row : store.getShowChats(count, count, count)) {
        names << row.name;
    }
    return names;
}

} // namespace

class ChooserTest : public SidebarTest {
protected:
    // Events are processed after openChooser, so the chooser exists before it is looked up and
    // returned.
    vb::ui::ChooseChatView& openChooser()
    {
        chatList().openChooser();
        QCoreApplication::processEvents();
        EXPECT_NE(chatList().chooser(), nullptr);
        return *chatList().chooser();
    }

    // The click goes to the list's viewport at the centre of the row's visual rectangle, since the
    // viewport receives mouse input for a QListView.
    void clickRow(vb::ui::ChooseChatView& chooser, int row)
    {
        QListView* list = chooser.listView();
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }
};

TEST_F(ChooserTest, OpeningBMovesItToTheTop)
{
    openWindow();
    addChats({ "A.pdf", "B.pdf", "C.pdf", "D.pdf", "E.pdf" });
    vb::ui::ChooseChatView& chooser = openChooser();
    EXPECT_EQ(chooser.windowModality(), Qt::WindowModal);
    EXPECT_EQ(chooser.listView()->model()->rowCount(), 5);
    // The chooser opens with row 0, the newest chat, highlighted.
    EXPECT_EQ(chooser.showIndex(), 0);
    // With A to E added, the order is E D C B A, so row 3 is "B.pdf".
    clickRow(chooser, 3);
    EXPECT_EQ(chooser.showIndex(), 3);
    EXPECT_TRUE(chooser.isVisible()); // a click only highlights
    vbtest::saveScreenshot(window(), QStringLiteral("sidebar/chooser"));
    QTest::mouseClick(chooser.openButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    // "Open" moves B to the top, and the others keep their relative order.
    EXPECT_EQ(sidebarOrder(store()), QStringList({ "B.pdf", "E.pdf", "D.pdf", "C.pdf", "A.pdf" }));
    EXPECT_EQ(store().curshowidx(), 0);
    expectFollowsFocus("B opened");
}

// The display order changes while the sheet is open; "Open" opens the chat that was highlighted all the same.
enum class Change { newChatByIntake, olderChatAddedAgain, highlightedChatAddedAgain };

struct ChangeCase {
    const char* name;
    Change change;
    int row; // highlighted before the change
    QStringList order; // after "Open", newest first
};

// gtest prints a parameter through PrintTo, so failures show the case name rather than raw bytes.
void PrintTo(const ChangeCase& c, std::ostream* out)
{
    *out << c.name;
}

class ChooserChangeTest : public ChooserTest, public ::testing::WithParamInterface<ChangeCase> { };

TEST_P(ChooserChangeTest, OpenOpensTheHighlightedChat)
{
    const ChangeCase& c = GetParam();
    openWindow();
    addChats({ "A.pdf", "B.pdf", "C.pdf", "D.pdf", "E.pdf" });
    vb::ui::ChooseChatView& chooser = openChooser();
    clickRow(chooser, c.row);
    // The highlighted name is read before the change, because the change may move it to another
    // row.
    const QString chosen = chooser.listView()->model()->index(c.row, 0).data().toString();
    switch (c.change) {
    case Change::newChatByIntake:
        // Two files imported together become one chat, "N1.pdf", so the chooser grows to six rows.
        intake().importPickedItems(vbtest::fileUrls({ pdf("N1.pdf"), pdf("N2.pdf") }));
        break;
    case Change::olderChatAddedAgain:
        intake().importPickedFile(vbtest::fileUrls({ docs() + "/A.pdf" }));
        break;
    case Change::highlightedChatAddedAgain:
        intake().importPickedFile(vbtest::fileUrls({ docs() + "/B.pdf" }));
        break;
    }
    QCoreApplication::processEvents();
    // The sheet shows the new order with the same chat highlighted.
    const QModelIndex highlighted = chooser.listView()->model()->index(chooser.showIndex(), 0);
    EXPECT_EQ(highlighted.data().toString().toStdString(), chosen.toStdString());
    EXPECT_EQ(chooser.listView()->model()->rowCount(), c.order.size());

    QTest::mouseClick(chooser.openButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(sidebarOrder(store()).join(" ").toStdString(), c.order.join(" ").toStdString());
    EXPECT_EQ(store().curshowidx(), 0);
    expectFollowsFocus(c.name);
}

// Worked orders: D at row 1, then N1 on top, then Open gives D N1 E C B A. C at row 2, then A
// re-added, then Open gives C A E D B. B at row 3, then B re-added on top, then Open keeps B
// first.
INSTANTIATE_TEST_SUITE_P(Changes, ChooserChangeTest,
    ::testing::Values(ChangeCase{ "NewChatOnTop", Change::newChatByIntake, 1,
                          { "D.pdf", "N1.pdf", "E.pdf", "C.pdf", "B.pdf", "A.pdf" } },
        ChangeCase{ "OldestChatMovedToTheTop", Change::olderChatAddedAgain, 2,
            { "C.pdf", "A.pdf", "E.pdf", "D.pdf", "B.pdf" } },
        ChangeCase{ "HighlightedChatMovedToTheTop", Change::highlightedChatAddedAgain, 3,
            { "B.pdf", "E.pdf", "D.pdf", "C.pdf", "A.pdf" } }),
    [](const ::testing::TestParamInfo<ChangeCase>& testCase) { return std::string(testCase.param.name); });

TEST_F(ChooserTest, RowZeroAndTheLastRow)
{
    openWindow();
    addChats({ "A.pdf", "B.pdf", "C.pdf" });
    // Focus the oldest chat, then open row 0 (the newest): the order stays, the newest is focused and followed.
    store().setCurShowIdx(2);
    QCoreApplication::processEvents();
    QTest::mouseClick(openChooser().openButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(sidebarOrder(store()), QStringList({ "C.pdf", "B.pdf", "A.pdf" }));
    EXPECT_EQ(store().curshowidx(), 0);
    expectFollowsFocus("row 0");

    // Down past the end stops at the last row; opening it moves the oldest chat to the top while the focus
    // position stays 0, and the title and conversation follow all the same.
    vb::ui::ChooseChatView& chooser = openChooser();
    // Six presses on three rows stop at row 2, the last.
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(chooser.listView(), Qt::Key_Down);
    }
    EXPECT_EQ(chooser.showIndex(), 2);
    QTest::mouseClick(chooser.openButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(sidebarOrder(store()), QStringList({ "A.pdf", "C.pdf", "B.pdf" }));
    expectFollowsFocus("last row");
}

TEST_F(ChooserTest, CancelAndEscapeChangeNothing)
{
    openWindow();
    addChats({ "A.pdf", "B.pdf", "C.pdf" });
    // The same steps run twice, closing once by Cancel and once by Escape.
    for (const bool escape : { false, true }) {
        vb::ui::ChooseChatView& chooser = openChooser();
        QTest::keyClick(chooser.listView(), Qt::Key_Down);
        QTest::keyClick(chooser.listView(), Qt::Key_Down);
        // Down, Down, Up leaves row 1 highlighted.
        QTest::keyClick(chooser.listView(), Qt::Key_Up);
        EXPECT_EQ(chooser.showIndex(), 1);
        QTest::keyClick(chooser.listView(), Qt::Key_Return); // no default button: nothing
        EXPECT_TRUE(chooser.isVisible());
        if (escape) {
            QTest::keyClick(&chooser, Qt::Key_Escape);
        } else {
            QTest::mouseClick(chooser.cancelButton(), Qt::LeftButton);
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(sidebarOrder(store()), QStringList({ "C.pdf", "B.pdf", "A.pdf" }));
        EXPECT_EQ(store().curshowidx(), 0);
        // Closing drops the chooser, so the list reports none.
        EXPECT_EQ(chatList().chooser(), nullptr);
    }
    // This confirms that Return did nothing because "Open" is not the default button.
    EXPECT_FALSE(openChooser().openButton()->isDefault());
}

// "Open" moves the chat to the top and focuses it there as one change: the chat bot goes straight to the chat opened,
// never through the one that stood at the focused position once the order had changed.
TEST_F(ChooserTest, OpeningSwitchesTheConversationOnlyToTheChatOpened)
{
    openWindow();
    addChats({ "A.pdf", "B.pdf", "C.pdf", "D.pdf", "E.pdf" });
    // In the order E D C B A, position 2 is C and position 3 is B.
    store().setCurShowIdx(2); // C
    QCoreApplication::processEvents();
    const auto count = store().getShowChatsCount();
    const QUuid b = store().getShowChats(count, count, count)[3].id;
    std::vector<QUuid> switchedTo;
    // Each conversation change is recorded only when its id differs from the last one recorded.
    // Repeated signals for the same chat therefore count once.
    QObject::connect(&chatBot(), &vb::ChatBot::conversationChanged, &chatBot(), [&] {
        if (chatBot().conversation() && (switchedTo.empty() || switchedTo.back() != chatBot().conversation()->id)) {
            switchedTo.push_back(chatBot().conversation()->id);
        }
    });

    vb::ui::ChooseChatView& chooser = openChooser();
    clickRow(chooser, 3);
    QTest::mouseClick(chooser.openButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(sidebarOrder(store()), QStringList({ "B.pdf", "E.pdf", "D.pdf", "C.pdf", "A.pdf" }));
    EXPECT_EQ(switchedTo, std::vector<QUuid>{ b });
    expectFollowsFocus("B opened from the third row");
}

TEST_F(ChooserTest, AnEmptyStoreOnlyCloses)
{
    openWindow();
    vb::ui::ChooseChatView& chooser = openChooser();
    EXPECT_EQ(chooser.listView()->model()->rowCount(), 0);
    // With no rows, Down has nothing to move to, and "Open" only closes the sheet.
    QTest::keyClick(chooser.listView(), Qt::Key_Down);
    QTest::mouseClick(chooser.openButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(chatList().chooser(), nullptr);
    EXPECT_EQ(store().getShowChatsCount(), 0);
}

TEST_F(ChooserTest, TheHighlightedRowStaysInView)
{
    openWindow({ .size = QSize(1200, 600) });
    QStringList names;
    for (int i = 0; i < 60; ++i) {
        names << QString("chat %1.pdf").arg(i, 2, 10, QChar('0'));
    }
    addChats(names, false);
    vb::ui::ChooseChatView& chooser = openChooser();
    // After each press, the highlighted row's whole rectangle must lie inside the viewport. The
    // list therefore scrolls along with the highlight through 45 of the 60 rows.
    for (int i = 0; i < 45; ++i) {
        QTest::keyClick(chooser.listView(), Qt::Key_Down);
        const QRect row = chooser.listView()->visualRect(chooser.listView()->model()->index(chooser.showIndex(), 0));
        ASSERT_TRUE(chooser.listView()->viewport()->rect().contains(row)) << "row " << chooser.showIndex();
    }
    EXPECT_EQ(chooser.showIndex(), 45);
}
