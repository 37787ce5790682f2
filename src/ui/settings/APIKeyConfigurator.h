#pragma once

// The settings panel "Models and API Keys": the provider in use, its model, the keys, the custom endpoint and the
// local models, one row per provider of the catalogue. The sidebar's "API Key" popup makes one each time it opens
// and destroys it when it closes; what the rows show is refreshed in place whenever the shared selection, the keys,
// the own model's status or one of the panel's stored values changes. Closing it stores what was typed and closes
// the GGUF chooser with nothing chosen.
//
// Thread contract: main thread only.

#include <QPointer>
#include <QSize>
#include <QTimer>
#include <QWidget>

#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace vb {
class APIKeys;
class SelectLLMModel;
class LocalModelStatus;
struct LLMStruct;
} // namespace vb

namespace vb::ui {

class CustomerizedModelShowNote;
class ProviderRow;

class APIKeyConfigurator final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(APIKeyConfigurator)

public:
    // `localModelStatus` is the status of the user's own local model.
    APIKeyConfigurator(
        APIKeys& apiKeys, SelectLLMModel& selection, LocalModelStatus& localModelStatus, QWidget* parent = nullptr);
    ~APIKeyConfigurator() override;

    static constexpr int panelWidth = 380;
    // 380 wide, as high as the rows up to the screen's available height (then the rows scroll).
    [[nodiscard]] QSize sizeHint() const override;

    [[nodiscard]] const std::vector<ProviderRow*>& rows() const { return m_rows; }
    [[nodiscard]] ProviderRow* row(const QString& llm) const;
    // The GGUF chooser while it is shown, else null.
    [[nodiscard]] CustomerizedModelShowNote* note() const;
    [[nodiscard]] bool showNote() const { return note() != nullptr; }
    [[nodiscard]] bool showButton() const { return m_showButton; }
    [[nodiscard]] QScrollArea* scrollArea() const { return m_scroll; }

    // Brings every row up to date now (changes are otherwise shown at the next turn of the event loop).
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* apiKeySection();
    ProviderRow* buildProviderRow(const LLMStruct& entry);
    void scheduleRefresh();
    void presentNote();
    void noteClosed();
    void fitWindow();
    void keepOnScreen();
    void followSectionHeight();

    APIKeys& m_apiKeys;
    SelectLLMModel& m_selection;
    LocalModelStatus& m_localModelStatus;
    QVBoxLayout* m_layout = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_section = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    std::vector<ProviderRow*> m_rows;
    QPointer<CustomerizedModelShowNote> m_note;
    bool m_showButton = true;
    int m_fittedHeight = -1;
    QTimer m_refreshTimer;
};

} // namespace vb::ui
