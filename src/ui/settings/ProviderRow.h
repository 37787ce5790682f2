#pragma once

// One provider row of the settings panel: radio button, picture, and the provider's column (model menu and key
// field; the "Local LLM" state and own-model section; the custom endpoint's three fields). Rows keep no state:
// refresh() shows the shared state as it stands, leaving a field being edited and an open menu alone.
//
// Thread contract: main thread only.

#include "app/Catalogues.h"

#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vb::ui {

class CustomerizedModelDownloadingProgressView;
class FailureMark;
class PopupMenu;
class RadioButton;
class SettingsField;

// The own model's part of the "Local LLM" row: the "HuggingFace Model" field and below it the "Choose model"
// button, the failure mark or the download bar.
class CustomModelSection final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CustomModelSection)

public:
    CustomModelSection(std::function<void()> chooseModel, QWidget* parent = nullptr);

    // `showButton`: the panel's flag, false once the chooser has been shown.
    void refresh(bool showButton);

    [[nodiscard]] QLineEdit* field() const { return m_field; }
    [[nodiscard]] QString hint() const;
    [[nodiscard]] QPushButton* chooseButton() const { return m_choose; }
    [[nodiscard]] FailureMark* mark() const { return m_mark; }
    [[nodiscard]] CustomerizedModelDownloadingProgressView* progress() const { return m_progress; }

private:
    void submit();
    void setHint(const QString& text);

    QLineEdit* m_field = nullptr;
    QLabel* m_hint = nullptr;
    QPushButton* m_choose = nullptr;
    FailureMark* m_mark = nullptr;
    CustomerizedModelDownloadingProgressView* m_progress = nullptr;
};

struct ProviderRowActions {
    std::function<void(const QString&)> radioPressed;
    std::function<void()> chooseModel; // "Choose model"
    std::function<bool()> showButton; // the panel's flag
};

class ProviderRow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProviderRow)

public:
    ProviderRow(const LLMStruct& entry, ProviderRowActions actions, QWidget* parent = nullptr);

    [[nodiscard]] int id() const { return m_id; }
    [[nodiscard]] QString llm() const { return m_llm; }
    [[nodiscard]] RadioButton* radio() const { return m_radio; }
    [[nodiscard]] QLabel* picture() const { return m_picture; }
    [[nodiscard]] PopupMenu* menu() const { return m_menu; }
    [[nodiscard]] const std::vector<SettingsField*>& fields() const { return m_fields; }
    [[nodiscard]] FailureMark* mark() const { return m_mark; }
    [[nodiscard]] CustomerizedModelDownloadingProgressView* progress() const { return m_progress; }
    [[nodiscard]] CustomModelSection* customSection() const { return m_custom; }

    void refresh(const LLMStruct& entry);
    // The stored value of field `name` changed.
    void reloadField(const QString& name);
    void flushFields();

signals:
    void menuClosed();

private:
    void buildLocalState(QWidget* column);
    void refreshLocalState();

    const int m_id;
    const QString m_llm;
    ProviderRowActions m_actions;
    RadioButton* m_radio = nullptr;
    QLabel* m_picture = nullptr;
    PopupMenu* m_menu = nullptr;
    std::vector<SettingsField*> m_fields;
    FailureMark* m_mark = nullptr;
    CustomerizedModelDownloadingProgressView* m_progress = nullptr;
    CustomModelSection* m_custom = nullptr;
};

} // namespace vb::ui
