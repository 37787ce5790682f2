#include "ui/settings/PopupMenu.h"

#include "localmodels/ModelSettings.h"
#include "ui/common/TextFit.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWheelEvent>

#include <algorithm>

namespace vb::ui {

PopupMenu::PopupMenu(const QString& llmName, const MenuInput& input, QWidget* parent)
    : QComboBox(parent)
    , m_llmName(llmName)
{
    setObjectName(QStringLiteral("menu:") + llmName);
    setAccessibleName(llmName + QStringLiteral(" model"));
    // Long labels are cut in the button (the list shows them whole) instead of widening the panel.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(12);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    refresh(input);
    connect(this, &QComboBox::activated, this, &PopupMenu::picked);
}

QString PopupMenu::selection() const
{
    return currentData().toString();
}

int PopupMenu::indexOfEntry(const QString& entry) const
{
    return findData(entry, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

void PopupMenu::refresh(const MenuInput& input)
{
    if (view() != nullptr && view()->isVisible()) {
        return;
    }
    if (input.entries != m_items || count() == 0) {
        setItems(input.entries);
    }
    setCurrentIndex(std::max(0, indexOfEntry(shownMenuEntry(input))));
    // The row's entry, not the empty item standing for an unlisted one: picking that item still chooses "".
    m_shown = menuEntry(input);
    setToolTip(currentText());
}

void PopupMenu::setItems(const QStringList& items)
{
    m_items = items;
    const QSignalBlocker blocker(this);
    clear();
    for (const MenuItem& item : menuItems(items)) {
        addItem(item.label, item.value);
        setItemData(count() - 1, item.label, Qt::ToolTipRole);
    }
}

QString PopupMenu::shownLabel() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return option.currentText;
}

void PopupMenu::initStyleOption(QStyleOptionComboBox* option) const
{
    QComboBox::initStyleOption(option);
    // The style cuts a label that does not fit at the edge; a long own-model name ends in "…" instead.
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, option, QStyle::SC_ComboBoxEditField, this);
    option->currentText = elidedToFit(option->currentText, font(), field.width(), Qt::ElideRight);
}

void PopupMenu::picked(int index)
{
    const QString value = itemData(index).toString();
    setToolTip(itemText(index));
    if (value == m_shown) {
        return; // the item already shown: nothing was chosen
    }
    m_shown = value;
    savePopupSelection(m_llmName, value);
}

void PopupMenu::wheelEvent(QWheelEvent* event)
{
    // A wheel turn over a closed menu is meant for the panel it lies in: passed on, it scrolls the panel instead of
    // replacing the model in use (and for "Local LLM" starting a server or a download of gigabytes).
    event->ignore();
}

void PopupMenu::keyPressEvent(QKeyEvent* event)
{
    if (view()->isVisible()) {
        QComboBox::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Space:
    case Qt::Key_F4:
    case Qt::Key_Select:
        // The closed menu would take the next entry unseen; the open list shows what is picked.
        showPopup();
        event->accept();
        return;
    default:
        // Typing would jump to the entry it begins, unseen too.
        event->ignore();
        return;
    }
}

void PopupMenu::hidePopup()
{
    QComboBox::hidePopup();
    emit menuClosed();
}

} // namespace vb::ui
