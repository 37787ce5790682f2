// The window as a whole: its columns, its title and its one menu.

#include "ui/support/Screenshots.h"
#include "ui/support/WindowFixture.h"

#include "app/SharedState.h"
#include "shell/window/EditMenu.h"
#include "shell/window/MainWindow.h"
#include "shell/window/WindowMode.h"
#include "support/Eventually.h"
#include "ui/chat/ContentView.h"
#include "ui/sidebar/SideBar.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using vbtest::WindowFixture;

TEST_F(WindowFixture, ColumnsStartAtTheirIdealWidthsAndKeepTheirLimits)
{
    vb::MainWindow& w = openWindow({ .size = QSize(1201, 760) });
    const QList<int> sizes = w.splitter()->sizes();
    ASSERT_EQ(sizes.size(), 2);
    EXPECT_EQ(sizes[0], 400);
    EXPECT_EQ(sizes[1], 800);
    EXPECT_EQ(w.sideBar()->minimumWidth(), 230);
    EXPECT_EQ(w.contentView()->minimumWidth(), 512);
    EXPECT_EQ(w.contentView()->maximumWidth(), 1000);

    // A wide window gives the content column at most 1000; a narrow one keeps it at 512 at least.
    w.resize(1900, 760);
    QCoreApplication::processEvents();
    EXPECT_LE(w.contentView()->width(), 1000);
    w.resize(700, 760);
    QCoreApplication::processEvents();
    EXPECT_GE(w.contentView()->width(), 512);
    EXPECT_GE(w.sideBar()->width(), 230);
}

TEST_F(WindowFixture, TheTitleFollowsTheTitleLineAtOnce)
{
    vb::MainWindow& w = openWindow();
    EXPECT_EQ(w.windowTitle(), "Vellumbright");
    vb::globalChatDesc().setChatTitle(QStringLiteral("paper.pdf"));
    EXPECT_EQ(w.windowTitle(), "paper.pdf");
    vbtest::saveScreenshot(w, QStringLiteral("window/empty"));
}

TEST_F(WindowFixture, TheEditMenuIsTheOnlyMenu)
{
    vb::MainWindow& w = openWindow();
    const QList<QAction*> menus = w.menuBar()->actions();
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus[0]->text(), "Edit");
    QStringList entries;
    for (QAction* action : menus[0]->menu()->actions()) {
        if (!action->isSeparator()) {
            entries << action->text() + "=" + action->shortcut().toString();
        }
    }
    const auto standard = [](QKeySequence::StandardKey key) {
        return QKeySequence(key).toString();
    };
    EXPECT_EQ(entries.join(" "),
        QStringList({ "Undo=" + standard(QKeySequence::Undo), "Redo=" + standard(QKeySequence::Redo), "Cut=Ctrl+X",
                        "Copy=Ctrl+C", "Paste=Ctrl+V", "Delete=Del", "Select All=Ctrl+A" })
            .join(" "));
}

TEST(StartRefused, TheLineShowsInAMessageBox)
{
    const QString line = QStringLiteral("Another Vellumbright is running with this data directory.");
    QString shown;
    QTimer::singleShot(0, [&shown] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shown = box->text();
        box->accept();
    });
    vb::showStartRefused(line);
    EXPECT_EQ(shown, line);
}

TEST_F(WindowFixture, EditCommandsActOnTheFocusedTextField)
{
    vb::MainWindow& w = openWindow();
    auto* line = new QLineEdit(w.contentView());
    auto* plain = new QPlainTextEdit(w.contentView());
    line->show();
    plain->show();
    using Command = vb::EditMenu::Command;
    struct Step {
        Command command;
        QString text; // the field's text afterwards
        QString clipboard;
    };
    const Step steps[] = {
        { Command::selectAll, "hello world", "" },
        { Command::copy, "hello world", "hello world" },
        { Command::remove, "", "hello world" },
        { Command::undo, "hello world", "hello world" },
        { Command::selectAll, "hello world", "hello world" },
        { Command::cut, "", "hello world" },
        { Command::paste, "hello world", "hello world" },
        { Command::undo, "", "hello world" },
        { Command::redo, "hello world", "hello world" },
    };
    for (QWidget* field : { static_cast<QWidget*>(line), static_cast<QWidget*>(plain) }) {
        const auto text = [&] {
            return field == line ? line->text() : plain->toPlainText();
        };
        if (field == line) {
            line->setText("hello world");
        } else {
            plain->setPlainText("hello world");
        }
        QApplication::clipboard()->clear();
        w.activateWindow();
        field->setFocus();
        ASSERT_TRUE(vbtest::eventuallyPumping([field] { return QApplication::focusWidget() == field; }, 20s));
        for (const Step& step : steps) {
            SCOPED_TRACE(
                std::string(field == line ? "line, " : "text, ") + std::to_string(static_cast<int>(step.command)));
            EXPECT_TRUE(vb::EditMenu::run(step.command));
            EXPECT_EQ(text(), step.text);
            EXPECT_EQ(QApplication::clipboard()->text(), step.clipboard);
        }
    }
    // Without a text field in focus the commands do nothing.
    w.sideBar()->setFocus();
    EXPECT_FALSE(vb::EditMenu::run(Command::paste));
    EXPECT_FALSE(vb::EditMenu::available(Command::copy));
}
