/*
 * Builds the Edit menu from a table of commands and sends each command to the line edit, text edit
 * or plain text edit that is the current target, finding that target at the moment of the call. A
 * focus listener remembers the widget that held the focus before a menu took it, so menus opened
 * from the keyboard still act on the field. Items are enabled by what the target can do only while
 * the menu shows. When it hides they are all re-enabled, so shortcuts keep firing and run returns
 * false on a non-text target.
 */
#include "shell/window/EditMenu.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

namespace vb {

namespace {

// One menu item: the command kept in the action's data, its text marked for translation, and the
// platform's standard shortcut.
struct Entry {
    EditMenu::Command command;
    const char* text;
    QKeySequence::StandardKey key;
};

// Table order is menu order; the constructor adds separators after Redo and before Delete.
const Entry kEntries[] = {
    { EditMenu::Command::undo, QT_TRANSLATE_NOOP("EditMenu", "Undo"), QKeySequence::Undo },
    { EditMenu::Command::redo, QT_TRANSLATE_NOOP("EditMenu", "Redo"), QKeySequence::Redo },
    { EditMenu::Command::cut, QT_TRANSLATE_NOOP("EditMenu", "Cut"), QKeySequence::Cut },
    { EditMenu::Command::copy, QT_TRANSLATE_NOOP("EditMenu", "Copy"), QKeySequence::Copy },
    { EditMenu::Command::paste, QT_TRANSLATE_NOOP("EditMenu", "Paste"), QKeySequence::Paste },
    { EditMenu::Command::remove, QT_TRANSLATE_NOOP("EditMenu", "Delete"), QKeySequence::Delete },
    { EditMenu::Command::selectAll, QT_TRANSLATE_NOOP("EditMenu", "Select All"), QKeySequence::SelectAll },
};

// Deletes the selection: a line edit has its own call, the text editors go through their cursor.
void removeSelection(QLineEdit* w)
{
    if (w->hasSelectedText() && !w->isReadOnly()) {
        w->del();
    }
}

// Removing through a copy of the cursor edits the document; setting the copy back makes the
// widget's own cursor match it.
template <typename TextWidget> void removeSelection(TextWidget* w)
{
    QTextCursor cursor = w->textCursor();
    cursor.removeSelectedText();
    w->setTextCursor(cursor);
}

// Each command returns true once dispatched, whether or not the widget could act; only a value
// outside the enum reaches the final false.
template <typename TextWidget> bool runOnText(TextWidget* w, EditMenu::Command command)
{
    switch (command) {
    case EditMenu::Command::undo:
        w->undo();
        return true;
    case EditMenu::Command::redo:
        w->redo();
        return true;
    case EditMenu::Command::cut:
        w->cut();
        return true;
    case EditMenu::Command::copy:
        w->copy();
        return true;
    case EditMenu::Command::paste:
        w->paste();
        return true;
    case EditMenu::Command::remove:
        removeSelection(w);
        return true;
    case EditMenu::Command::selectAll:
        w->selectAll();
        return true;
    }
    return false;
}

// Serves both QTextEdit and QPlainTextEdit through their common calls; undo and redo are read from
// the document.
template <typename TextWidget> bool textAvailable(TextWidget* w, EditMenu::Command command)
{
    const bool editable = !w->isReadOnly();
    const bool selected = w->textCursor().hasSelection();
    switch (command) {
    case EditMenu::Command::undo:
        return editable && w->document()->isUndoAvailable();
    case EditMenu::Command::redo:
        return editable && w->document()->isRedoAvailable();
    case EditMenu::Command::cut:
    case EditMenu::Command::remove:
        return editable && selected;
    case EditMenu::Command::copy:
        return selected;
    case EditMenu::Command::paste:
        return editable && w->canPaste();
    case EditMenu::Command::selectAll:
        // Select All needs only some text, so it stays enabled in read-only fields.
        return !w->document()->isEmpty();
    }
    return false;
}

bool lineAvailable(QLineEdit* w, EditMenu::Command command)
{
    const bool editable = !w->isReadOnly();
    switch (command) {
    case EditMenu::Command::undo:
        return editable && w->isUndoAvailable();
    case EditMenu::Command::redo:
        return editable && w->isRedoAvailable();
    case EditMenu::Command::cut:
        // A masked key is never copied out of its field (the line edit refuses to); it may be deleted.
        return editable && w->hasSelectedText() && w->echoMode() == QLineEdit::Normal;
    case EditMenu::Command::remove:
        return editable && w->hasSelectedText();
    case EditMenu::Command::copy:
        return w->hasSelectedText() && w->echoMode() == QLineEdit::Normal;
    case EditMenu::Command::paste:
        // Paste is offered only when the clipboard holds non-empty plain text.
        return editable && QGuiApplication::clipboard() != nullptr && !QGuiApplication::clipboard()->text().isEmpty();
    case EditMenu::Command::selectAll:
        return !w->text().isEmpty();
    }
    return false;
}

bool isMenu(const QWidget* widget)
{
    return qobject_cast<const QMenuBar*>(widget) != nullptr || qobject_cast<const QMenu*>(widget) != nullptr;
}

// The widget that had the focus before a menu bar took it.
QPointer<QWidget>& focusBeforeMenuBar()
{
    // A QPointer, so a remembered field that is destroyed reads as null, and the commands then
    // find no target.
    static QPointer<QWidget> widget;
    return widget;
}

// The widget the commands act on: the focused one, or, while a menu bar holds the focus (the menu was opened from
// the keyboard), the one that had it before.
QWidget* commandTarget()
{
    QWidget* focused = QApplication::focusWidget();
    return isMenu(focused) ? focusBeforeMenuBar().data() : focused;
}

} // namespace

EditMenu::EditMenu(QWidget* parent)
    : QMenu(tr("Edit"), parent)
{
    setObjectName(QStringLiteral("editMenu"));
    for (const Entry& entry : kEntries) {
        if (entry.command == Command::remove) {
            addSeparator();
        }
        auto* action = addAction(tr(entry.text));
        action->setShortcut(entry.key);
        action->setData(static_cast<int>(entry.command));
        const Command command = entry.command;
        connect(action, &QAction::triggered, this, [command] { run(command); });
        if (entry.command == Command::redo) {
            addSeparator();
        }
    }
    connect(qApp, &QApplication::focusChanged, this, [](QWidget* old, QWidget* now) {
        // Recorded only when the focus enters a menu from outside one. Field to menu bar stores
        // the field; menu bar to open menu stores nothing, so the field is kept.
        if (isMenu(now) && !isMenu(old)) {
            focusBeforeMenuBar() = old;
        }
    });
    // Enabled states are computed just before showing, against the target at that moment.
    connect(this, &QMenu::aboutToShow, this, &EditMenu::refresh);
    // While the menu is closed the shortcuts stay live; each command checks for itself.
    connect(this, &QMenu::aboutToHide, this, [this] {
        for (QAction* action : actions()) {
            action->setEnabled(true);
        }
    });
}

bool EditMenu::run(Command command)
{
    QWidget* focused = commandTarget();
    if (auto* line = qobject_cast<QLineEdit*>(focused)) {
        return runOnText(line, command);
    }
    if (auto* text = qobject_cast<QTextEdit*>(focused)) {
        return runOnText(text, command);
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focused)) {
        return runOnText(plain, command);
    }
    return false;
}

bool EditMenu::available(Command command)
{
    QWidget* focused = commandTarget();
    if (auto* line = qobject_cast<QLineEdit*>(focused)) {
        return lineAvailable(line, command);
    }
    if (auto* text = qobject_cast<QTextEdit*>(focused)) {
        return textAvailable(text, command);
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focused)) {
        return textAvailable(plain, command);
    }
    return false;
}

void EditMenu::refresh()
{
    for (QAction* action : actions()) {
        if (!action->isSeparator()) {
            // Turns the int stored in each action's data back into its command; separators are
            // skipped.
            action->setEnabled(available(static_cast<Command>(action->data().toInt())));
        }
    }
}

} // namespace vb
