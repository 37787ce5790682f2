#pragma once

// The settings panel "Models and API Keys": the provider in use, its model, the keys and the local models. The
// sidebar's "API Key" popup makes one each time it opens and destroys it when it closes.
//
// Thread contract: main thread only.

#include <QSize>
#include <QWidget>

namespace vb {
class APIKeys;
class SelectLLMModel;
class LocalModelStatus;
} // namespace vb

namespace vb::ui {

class APIKeyConfigurator final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(APIKeyConfigurator)

public:
    // `localModelStatus` is the status of the user's own local model.
    APIKeyConfigurator(
        APIKeys& apiKeys, SelectLLMModel& selection, LocalModelStatus& localModelStatus, QWidget* parent = nullptr);

    // The popup's ideal size.
    [[nodiscard]] QSize sizeHint() const override { return { 380, 200 }; }

private:
    APIKeys& m_apiKeys;
    SelectLLMModel& m_selection;
    LocalModelStatus& m_localModelStatus;
};

} // namespace vb::ui
