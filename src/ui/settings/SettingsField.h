#pragma once

// One stored text field of the settings panel (a provider key, the custom endpoint's address, key or model). It
// shows the stored value, masked for a key with a toggle to reveal it, and stores what is typed through
// storeSettingsValue: coalesced while typing, at once on Return, on leaving the field and when the field goes away,
// so nothing typed is lost and the secret store is not called per keystroke. A line below shows what is wrong: a
// key that could not be saved, or what the field's rule says of the text. A placeholder too long for the field keeps
// its beginning and its end in view; the field's tooltip holds it whole.
//
// Thread contract: main thread only.

#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QToolButton;

namespace vb::ui {

class SettingsField final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsField)

public:
    enum class Kind { plain, secret };
    // `rule` says what is wrong with a text ("" when nothing is).
    SettingsField(const QString& name, const QString& placeholder, Kind kind,
        std::function<QString(const QString&)> rule = {}, QWidget* parent = nullptr);
    ~SettingsField() override;

    [[nodiscard]] QString name() const { return m_name; }
    [[nodiscard]] QLineEdit* lineEdit() const { return m_edit; }
    [[nodiscard]] QToolButton* revealButton() const { return m_reveal; }
    [[nodiscard]] QString hint() const;
    // The placeholder as the empty field shows it: whole, or cut in the middle where it does not fit (the field's
    // tooltip holds it whole).
    [[nodiscard]] QString shownPlaceholder() const;

    // Stores a pending edit now.
    void flush();
    // Shows the stored value again, unless the field is being edited.
    void reload();

    // How long typing waits before it is stored.
    static constexpr int writeDelayMs = 300;

private:
    void setHint(const QString& text);
    void setRevealed(bool revealed);
    void updateRevealIcon();

    const QString m_name;
    const Kind m_kind;
    std::function<QString(const QString&)> m_rule;
    QLineEdit* m_edit = nullptr;
    QToolButton* m_reveal = nullptr;
    QLabel* m_hint = nullptr;
    QTimer m_writeTimer;
    QString m_stored; // the value last read from or written to the store
};

} // namespace vb::ui
