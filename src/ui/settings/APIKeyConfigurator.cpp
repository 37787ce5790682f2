#include "ui/settings/APIKeyConfigurator.h"

#include "app/SharedState.h"

namespace vb::ui {

APIKeyConfigurator::APIKeyConfigurator(
    APIKeys& apiKeys, SelectLLMModel& selection, LocalModelStatus& localModelStatus, QWidget* parent)
    : QWidget(parent)
    , m_apiKeys(apiKeys)
    , m_selection(selection)
    , m_localModelStatus(localModelStatus)
{
    setObjectName(QStringLiteral("apiKeyConfigurator"));
}

} // namespace vb::ui
