// The arrow keys of the sidebar column, and after every move the title line, the kind and the conversation of
// the focused chat.

#include "SidebarTestSupport.h"

#include "app/Globals.h"
#include "chat/ChatBot.h"
#include "shell/window/MainWindow.h"
#include "store/LocalDataHouse.h"
#include "support/Eventually.h"
#include "ui/common/FileDialog.h"
#include "ui/sidebar/ChatListView.h"
#include "ui/sidebar/DragAndDropView.h"
#include "ui/sidebar/SideBar.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using vbtest::SidebarTest;

TEST_F(SidebarTest, ArrowKeysMoveTheFocusWithinTheRowsShown)
{
    openWindow({ .size = QSize(1200, 1000) });
    addChats({ "a.pdf", "b.pdf", "c.pdf" });
    vb::ui::FileDialog::setNextChosen(vbtest::fileUrls({ pdf("d1.pdf"), pdf("d2.pdf") }));
    intakeView().pickFiles(); // a batch chat on top
    ASSERT_TRUE(vbtest::eventuallyPumping([this] { return sideBar().hasFocus(); }, 20s));
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        qint64 focus;
    };
    const Step steps[] = {
        { Qt::Key_Up, Qt::NoModifier, 0 }, // at the top: nothing
        { Qt::Key_Down, Qt::NoModifier, 1 },
        { Qt::Key_Down, Qt::ShiftModifier, 2 },
        { Qt::Key_Down, Qt::ControlModifier | Qt::AltModifier, 3 },
        { Qt::Key_Down, Qt::NoModifier, 3 }, // the oldest: nothing
        { Qt::Key_A, Qt::NoModifier, 3 }, // other keys are swallowed
        { Qt::Key_Space, Qt::NoModifier, 3 },
        { Qt::Key_Up, Qt::MetaModifier, 2 },
        { Qt::Key_Up, Qt::NoModifier, 1 },
        { Qt::Key_Up, Qt::NoModifier, 0 },
    };
    for (const Step& step : steps) {
        QTest::keyClick(&sideBar(), step.key, step.modifiers);
        QCoreApplication::processEvents();
        EXPECT_EQ(store().curshowidx(), step.focus) << "key " << step.key;
        expectFollowsFocus("key " + std::to_string(step.key));
    }
}

TEST_F(SidebarTest, TheDownArrowStopsAtTheLastRowShown)
{
    openWindow({ .size = QSize(1200, 1000) });
    addChats({ "a.pdf", "b.pdf", "c.pdf", "d.pdf", "e.pdf" });
    chatList().setFixedHeight(130); // two rows fit: one below the top row
    QCoreApplication::processEvents();
    ASSERT_EQ(vb::globalAdjustChatCount.load(), 1);
    sideBar().setFocus();
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(&sideBar(), Qt::Key_Down);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(store().curshowidx(), 1);
    expectFollowsFocus("at the limit");
}

TEST_F(SidebarTest, ArrowKeysWithoutChatsChangeNothing)
{
    openWindow();
    for (const Qt::Key key : { Qt::Key_Up, Qt::Key_Down }) {
        QTest::keyClick(&sideBar(), key);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(store().getCurChatId(), std::nullopt);
    EXPECT_EQ(window().windowTitle(), "Vellumbright");
}

TEST_F(SidebarTest, TheColumnTakesTheKeysWhenShownAndWhenClicked)
{
    openWindow();
    ASSERT_TRUE(vbtest::eventuallyPumping([this] { return sideBar().hasFocus(); }, 20s));
    window().setFocus();
    EXPECT_FALSE(sideBar().hasFocus());
    QTest::mouseClick(&sideBar(), Qt::LeftButton, {}, QPoint(20, sideBar().height() - 5));
    EXPECT_TRUE(sideBar().hasFocus());
}

TEST_F(SidebarTest, AChatWithoutAConversationGetsItsOwn)
{
    openWindow();
    addChats({ "a.pdf" });
    const QUuid first = *store().getCurChatId();
    // A chat made by the store alone (as the plug-in or an earlier run may leave one): focusing it makes a new,
    // empty conversation with its id current, never the one shown before.
    const QUuid made = QUuid::createUuid();
    store().add(vb::store::File::fromLocalPath(pdf("b.pdf")), made);
    QCoreApplication::processEvents();
    ASSERT_TRUE(chatBot().conversation().has_value());
    EXPECT_EQ(chatBot().conversation()->id, made);
    EXPECT_TRUE(chatBot().conversation()->dialogs.empty());
    expectFollowsFocus("made by the store");
    QTest::keyClick(&sideBar(), Qt::Key_Down);
    QCoreApplication::processEvents();
    EXPECT_EQ(chatBot().conversation()->id, first);
    expectFollowsFocus("back down");
}

TEST_F(SidebarTest, TheFocusedChatAtStartKeepsItsRestoredTitle)
{
    openWindow();
    addChats({ "a.pdf", "b.pdf" });
    const auto focused = store().getCurChatId();
    closeWindow();
    openWindow();
    EXPECT_EQ(store().getCurChatId(), focused);
    EXPECT_EQ(window().windowTitle(), "b.pdf");
    ASSERT_TRUE(chatBot().conversation().has_value());
    EXPECT_EQ(chatBot().conversation()->id, *focused);
}
