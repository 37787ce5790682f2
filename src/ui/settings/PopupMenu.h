#pragma once

// A provider row's model menu: an empty item (no label, the entry ""), then one item per model entry showing its
// label. The empty item is a choice like the others: picked, it makes "" the provider's entry. It is also what the
// closed menu shows for an entry that is not listed. Only a user's pick in the open list of an entry other than the
// row's saves (`savePopupSelection`), the empty item's "" over an unlisted entry included; showing the row's current
// entry never does, nor does a wheel turn or a key over the closed menu.
//
// Thread contract: main thread only.

#include <QComboBox>
#include <QStringList>

namespace vb {
struct MenuInput;
}

namespace vb::ui {

class PopupMenu final : public QComboBox {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PopupMenu)

public:
    PopupMenu(const QString& llmName, const MenuInput& input, QWidget* parent = nullptr);

    [[nodiscard]] QString llmName() const { return m_llmName; }
    // The entry shown as chosen ("" for the empty item).
    [[nodiscard]] QString selection() const;
    [[nodiscard]] QStringList items() const { return m_items; }
    // The index of the item standing for `entry`, or -1.
    [[nodiscard]] int indexOfEntry(const QString& entry) const;
    // The label the closed menu shows: the chosen item's, ending in "…" where it does not fit.
    [[nodiscard]] QString shownLabel() const;

    // Brings items and shown entry up to date; does nothing while the menu is open.
    void refresh(const MenuInput& input);
    // Closing the list asks for the refresh it held back.
    void hidePopup() override;

signals:
    void menuClosed();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void initStyleOption(QStyleOptionComboBox* option) const override;

private:
    void setItems(const QStringList& items);
    void picked(int index);

    const QString m_llmName;
    QStringList m_items;
    QString m_shown; // the row's entry before the menu opened, which an unlisted one shows as the empty item
};

} // namespace vb::ui
