#pragma once

// The real window with the settings popup, over the application's catalogue, a data directory with the fixture
// download program and model server installed as the real programs, and keys kept in the settings file
// (VB_SECRET_BACKEND=file). The model server answers on a free loopback port.

#include "ui/support/WindowFixture.h"

#include <QString>

#include <string>

namespace vb::ui {
class APIKeyConfigurator;
class ApiKeyPopup;
class ProviderRow;
} // namespace vb::ui

namespace vbtest {

class SettingsFixture : public WindowFixture {
protected:
    SettingsFixture();
    ~SettingsFixture() override;
    void SetUp() override;
    void TearDown() override;

    // Opens the window and its settings popup; the panel in it.
    vb::ui::APIKeyConfigurator& openPanel(const WindowOptions& options = {});
    [[nodiscard]] vb::ui::ApiKeyPopup* popup() const;
    [[nodiscard]] vb::ui::APIKeyConfigurator* panel() const;
    [[nodiscard]] vb::ui::ProviderRow& row(const QString& llm) const;
    // Closes the popup as a click outside it does; its panel is gone afterwards.
    void closePopup();
    // Opens the popup again in the open window; its new panel.
    vb::ui::APIKeyConfigurator& reopenPanel();

    [[nodiscard]] QString bin() const;
    void scriptDownloads(const std::string& json);
    void openGate(int piece);
    [[nodiscard]] int modelServerPort() const { return m_port; }

private:
    int m_port = 0;
};

} // namespace vbtest
