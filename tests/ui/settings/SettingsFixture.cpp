/*
 * Builds each settings test on the application's real start-up steps and tears it down again. The
 * constructor sets VB_SECRET_BACKEND through the environment before SetUp runs, and the destructor
 * removes it. SetUp prepares the data root, registers the remote providers, loads the
 * configuration, then registers the local and custom providers and installs the fixture model
 * programs into bin() with m_port. The panel helpers look the popup up through the window's
 * sidebar on every call, so after closePopup they follow whatever the sidebar holds until
 * openPanel or reopenPanel shows it again.
 */
#include "SettingsFixture.h"

#include "localmodels/RuntimeFixture.h"

#include "app/Catalogues.h"
#include "app/ConfigFile.h"
#include "app/DataDirectory.h"
#include "app/Globals.h"
#include "localmodels/LocalModelRuntime.h"
#include "shell/window/MainWindow.h"
#include "support/Eventually.h"
#include "ui/settings/APIKeyConfigurator.h"
#include "ui/settings/ProviderRow.h"
#include "ui/sidebar/ApiKeyPopup.h"
#include "ui/sidebar/SideBar.h"

#include <QCoreApplication>
#include <QTest>

using namespace std::chrono_literals;

namespace vbtest {

SettingsFixture::SettingsFixture()
{
    qputenv("VB_SECRET_BACKEND", "file");
}

SettingsFixture::~SettingsFixture()
{
    qunsetenv("VB_SECRET_BACKEND");
}

void SettingsFixture::SetUp()
{
    // The persist root must resolve here, because bin() and every file the helpers write live
    // under it; ASSERT_TRUE ends SetUp if it does not.
    vb::initPersistRootDir();
    ASSERT_TRUE(vb::persistRootURL());
    vb::registerRemoteProviders();
    ASSERT_TRUE(vb::loadConfig());
    vb::registerLocalAndCustomProviders();

    // Runs after providers and configuration are loaded, so the installed programs sit beside a
    // fully registered catalogue.
    installFixtureModelPrograms(bin(), m_port);
}

void SettingsFixture::TearDown()
{
    // The window goes first, so no panel is still showing while the local models and application
    // queues shut down.
    closeWindow();
    vb::shutdownLocalModels();
    vb::shutdownAppQueues();
}

vb::ui::APIKeyConfigurator& SettingsFixture::openPanel(const WindowOptions& options)
{
    vb::MainWindow& w = openWindow(options);
    w.sideBar()->openAPIKeyPopover();
    // Pumps events for up to 20 seconds until the sidebar reports a visible popup.
    EXPECT_TRUE(vbtest::eventuallyPumping([&] { return popup() != nullptr && popup()->isVisible(); }, 20s));
    // One more pass of the event loop handles what was posted while the popup appeared, before its
    // panel is handed out.
    QCoreApplication::processEvents();
    return *panel();
}

vb::ui::APIKeyConfigurator& SettingsFixture::reopenPanel()
{
    window().sideBar()->openAPIKeyPopover();
    EXPECT_TRUE(vbtest::eventuallyPumping([&] { return popup() != nullptr && popup()->isVisible(); }, 20s));
    QCoreApplication::processEvents();
    return *panel();
}

vb::ui::ApiKeyPopup* SettingsFixture::popup() const
{
    return window().sideBar()->apiKeyPopup();
}

vb::ui::APIKeyConfigurator* SettingsFixture::panel() const
{
    return popup() != nullptr ? popup()->configurator() : nullptr;
}

vb::ui::ProviderRow& SettingsFixture::row(const QString& llm) const
{
    vb::ui::ProviderRow* found = panel()->row(llm);
    EXPECT_NE(found, nullptr) << llm.toStdString();
    return *found;
}

void SettingsFixture::closePopup()
{
    if (popup() != nullptr) {
        popup()->close();
    }
    // DeferredDelete events are sent explicitly because processEvents does not deliver them here,
    // so a widget the close queued for deletion is destroyed before this returns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

QString SettingsFixture::bin() const
{
    // Falls back to the home data directory when no persist root is set, giving for example
    // "<dataDir>/local-models/bin".
    return vb::persistRootURL().value_or(home.dataDir()) + QStringLiteral("/local-models/bin");
}

void SettingsFixture::scriptDownloads(const std::string& json)
{
    // The script lands as fixture-download.json in bin(); ASSERT_TRUE ends the calling test if the
    // write fails.
    ASSERT_TRUE(writeFile(bin() + QStringLiteral("/fixture-download.json"), json));
}

void SettingsFixture::openGate(int piece)
{
    // Each piece has its own file, e.g. piece 2 writes "go" to fixture-continue-2 in bin(); the
    // write's result is not checked.
    writeFile(bin() + QStringLiteral("/fixture-continue-") + QString::number(piece), "go");
}

} // namespace vbtest
