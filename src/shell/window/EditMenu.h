#pragma once

// The Edit menu: Undo, Redo, Cut, Copy, Paste, Delete and Select All with their standard shortcuts, each acting on
// the text field that has the keyboard focus (and disabled when none can take it). Opening the menu from the
// keyboard gives the menu bar the focus: the commands then act on the field that had it.
//
// Thread contract: main thread only.

#include <QMenu>

namespace vb {

class EditMenu final : public QMenu {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EditMenu)

public:
    explicit EditMenu(QWidget* parent = nullptr);

    enum class Command { undo, redo, cut, copy, paste, remove, selectAll };
    // Runs the command on the focused text field; false when none has the focus.
    static bool run(Command command);
    // Whether the command can act on the focused text field now.
    [[nodiscard]] static bool available(Command command);

private:
    void refresh();
};

} // namespace vb
