// The window as a whole: its columns, its title and its one menu.

#include "ui/support/Screenshots.h"
#include "ui/support/WindowFixture.h"

#include "app/SharedState.h"
#include "shell/window/EditMenu.h"
#include "shell/window/MainWindow.h"
#include "shell/window/WindowMode.h"
#include "support/Eventually.h"
#include "ui/chat/ContentView.h"
#include "ui/chat/InputBar.h"
#include "ui/chat/PlaceholderView.h"
#include "ui/settings/APIKeyConfigurator.h"
#include "ui/settings/ProviderRow.h"
#include "ui/settings/SettingsField.h"
#include "ui/sidebar/ApiKeyPopup.h"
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
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using vbtest::WindowFixture;

TEST_F(WindowFixture, ColumnsStartAtTheirIdealWidthsAndKeepTheirLimits)
{
    // At 1201 wide the split is exactly 400 for the sidebar and 800 for the content.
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
    // Only the content column's upper limit is checked here.
    EXPECT_LE(w.contentView()->width(), 1000);
    w.resize(700, 760);
    QCoreApplication::processEvents();
    // 700 is less than 512 + 230 = 742, so this checks that both minimums hold even when the
    // window is too narrow for them together.
    EXPECT_GE(w.contentView()->width(), 512);
    EXPECT_GE(w.sideBar()->width(), 230);
}

TEST_F(WindowFixture, TheTitleFollowsTheTitleLineAtOnce)
{
    vb::MainWindow& w = openWindow();
    EXPECT_EQ(w.windowTitle(), "Vellumbright");
    // The title changes without any event pumping in between.
    vb::globalChatDesc().setChatTitle(QStringLiteral("paper.pdf"));
    EXPECT_EQ(w.windowTitle(), "paper.pdf");
    // The picture lands at "window/empty.png" under the screenshot folder; a failed write is not
    // checked.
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
            // Each item becomes "text=shortcut", e.g. "Copy=Ctrl+C".
            entries << action->text() + "=" + action->shortcut().toString();
        }
    }
    // Undo and Redo are compared with the platform's standard sequences, the other shortcuts as
    // fixed strings.
    const auto standard = [](QKeySequence::StandardKey key) {
        return QKeySequence(key).toString();
    };
    EXPECT_EQ(entries.join(" "),
        QStringList({ "Undo=" + standard(QKeySequence::Undo), "Redo=" + standard(QKeySequence::Redo), "Cut=Ctrl+X",
                        "Copy=Ctrl+C", "Paste=Ctrl+V", "Delete=Del", "Select All=Ctrl+A" })
            .join(" "));
}

// A plain TEST: no window is opened.
TEST(StartRefused, TheLineShowsInAMessageBox)
{
    const QString line = QStringLiteral("Another Vellumbright is running with this data directory.");
    QString shown;
    // The zero-delay timer runs once an event loop spins while the box is open; accepting the box
    // lets showStartRefused return.
    QTimer::singleShot(0, [&shown] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // An ASSERT here only leaves the lambda; `shown` stays empty and the check below fails.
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
    // Both fields are children of the content view, so they are destroyed with the window.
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
    // Every step starts from the state the one before left. For example, remove deletes the text
    // selectAll selected, undo brings it back, and paste after cut puts back the text cut.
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
    // The same steps run once on the single-line field and once on the plain text field.
    for (QWidget* field : { static_cast<QWidget*>(line), static_cast<QWidget*>(plain) }) {
        const auto text = [&] {
            return field == line ? line->text() : plain->toPlainText();
        };
        if (field == line) {
            line->setText("hello world");
        } else {
            plain->setPlainText("hello world");
        }
        // The clipboard starts empty, which the first step expects.
        QApplication::clipboard()->clear();
        w.activateWindow();
        field->setFocus();
        // The focus arrives asynchronously, so events are pumped until it reaches the field.
        ASSERT_TRUE(vbtest::eventuallyPumping([field] { return QApplication::focusWidget() == field; }, 20s));
        for (const Step& step : steps) {
            // The trace names the field and the command's number.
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

TEST_F(WindowFixture, TheEditMenuReachesTheWindowsTextFieldsAndIsEnabledWhereItCanAct)
{
    vbtest::registerProviderCatalogue();
    vb::MainWindow& w = openWindow();
    QMenuBar* bar = w.menuBar();
    QMenu* menu = bar->actions()[0]->menu();
    using Command = vb::EditMenu::Command;
    // An item is found by the command number in its data, not by its text.
    const auto item = [&](Command command) {
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator() && action->data().toInt() == static_cast<int>(command)) {
                return action;
            }
        }
        return static_cast<QAction*>(nullptr);
    };
    // The items enabled in the menu as it opens.
    const auto enabledItems = [&] {
        QStringList enabled;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator() && action->isEnabled()) {
                enabled << action->text();
            }
        }
        return enabled.join(", ").toStdString();
    };
    // The menu is shown before its items are read, since that is when their enabled state is set;
    // it is hidden again right after.
    const auto opened = [&] {
        menu->popup(w.mapToGlobal(QPoint(0, 0)));
        const std::string enabled = enabledItems();
        menu->hide();
        return enabled;
    };

    // The key popup is opened to reach its key and address fields.
    w.sideBar()->openAPIKeyPopover();
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return w.sideBar()->apiKeyPopup() != nullptr; }, 20s));
    vb::ui::APIKeyConfigurator* panel = w.sideBar()->apiKeyPopup()->configurator();
    struct Field {
        const char* name;
        QWidget* widget;
        bool secret;
    };
    const Field fields[] = {
        { "a key field", panel->row("OpenAI")->fields()[0]->lineEdit(), true },
        { "the remote address field", panel->row("Remote LLM")->fields()[0]->lineEdit(), false },
        { "the input bar", w.contentView()->placeholderView()->inputBar()->editor(), false },
    };
    for (const Field& field : fields) {
        SCOPED_TRACE(field.name);
        // For a field outside the popup (the input bar) the popup is closed first, so it cannot
        // keep the focus.
        if (field.widget->window() != w.sideBar()->apiKeyPopup()) {
            w.sideBar()->apiKeyPopup()->close();
        }
        const auto text = [&] {
            auto* line = qobject_cast<QLineEdit*>(field.widget);
            return line ? line->text() : qobject_cast<QPlainTextEdit*>(field.widget)->toPlainText();
        };
        field.widget->activateWindow();
        field.widget->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(vbtest::eventuallyPumping([&] { return QApplication::focusWidget() == field.widget; }, 20s));
        // Each field gets the same clipboard text.
        QApplication::clipboard()->setText(QStringLiteral("from the clipboard"));

        // An empty field offers paste only.
        EXPECT_EQ(opened(), "Paste");
        item(Command::paste)->trigger();
        EXPECT_EQ(text(), "from the clipboard");
        // After the paste nothing is selected, so cut, copy and delete stay off.
        EXPECT_EQ(opened(), "Undo, Paste, Select All");
        item(Command::selectAll)->trigger();
        // A key is never copied out of its field; it can be deleted.
        EXPECT_EQ(
            opened(), field.secret ? "Undo, Paste, Delete, Select All" : "Undo, Cut, Copy, Paste, Delete, Select All");
        item(Command::remove)->trigger();
        EXPECT_EQ(text(), "");
        // Nor is a deleted key brought back.
        EXPECT_EQ(opened(), field.secret ? "Paste" : "Undo, Paste");
    }

    // Opened from the keyboard, the menu bar takes the focus: the commands still reach the field that had it.
    QWidget* editor = fields[2].widget;
    qobject_cast<QPlainTextEdit*>(editor)->clear();
    // Alt moves the focus to the menu bar; Down, sent to whatever has the focus then, opens the
    // menu.
    QTest::keyClick(editor, Qt::Key_Alt);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return menu->isVisible(); }, 20s));
    // The items are still worked out for the emptied editor, so only paste is enabled.
    EXPECT_EQ(enabledItems(), "Paste");
    item(Command::paste)->trigger();
    menu->hide();
    EXPECT_EQ(qobject_cast<QPlainTextEdit*>(editor)->toPlainText(), "from the clipboard");
}
