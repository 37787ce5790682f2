#include "ui/settings/PopupMenu.h"

#include "localmodels/ModelSettings.h"

#include <QAbstractItemView>

namespace vb::ui {

PopupMenu::PopupMenu(const QString& llmName, const QStringList& items, const QString& selection, QWidget* parent)
    : QComboBox(parent)
    , m_llmName(llmName)
{
    setObjectName(QStringLiteral("menu:") + llmName);
    setAccessibleName(llmName + QStringLiteral(" model"));
    // Long labels are cut in the button (the list shows them whole) instead of widening the panel.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(12);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    refresh(items, selection);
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

void PopupMenu::refresh(const QStringList& items, const QString& selection)
{
    if (view() != nullptr && view()->isVisible()) {
        return;
    }
    if (items != m_items || count() == 0) {
        setItems(items);
    }
    const int index = indexOfEntry(selection);
    setCurrentIndex(index < 0 ? 0 : index);
    m_shown = this->selection();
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

void PopupMenu::hidePopup()
{
    QComboBox::hidePopup();
    emit menuClosed();
}

} // namespace vb::ui
