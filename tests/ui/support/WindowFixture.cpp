/*
 * Opens the real main window over a freshly made document store and chat bot, and tears the three
 * down again with everything saved. They are built in the order store, chat bot, window, each
 * taking the one before by reference, and destroyed in the reverse order. openWindow always closes
 * first, so a fixture holds at most one such set. The helpers at the end set the application
 * palette for light and dark tests.
 */
#include "ui/support/WindowFixture.h"

#include "app/Catalogues.h"
#include "app/SharedState.h"
#include "chat/ChatBot.h"
#include "chat/ChatBotWiring.h"
#include "platform/defaults/UserDefaults.h"
#include "providers/ProviderFactory.h"
#include "shell/window/MainWindow.h"
#include "store/LocalDataHouse.h"
#include "store/StoreDefaults.h"
#include "ui/session/DarkMode.h"

#include <QApplication>
#include <QStyle>
#include <QTest>

namespace vbtest {

void registerProviderCatalogue()
{
    // The catalogue counts as filled once the local model list has names, so a second call
    // registers nothing twice.
    if (vb::localLLM().names().isEmpty()) {
        vb::registerRemoteProviders();
        vb::registerLocalAndCustomProviders();
    }
}

WindowFixture::WindowFixture() = default;

WindowFixture::~WindowFixture()
{
    closeWindow();
    // The next test starts from the light palette again.
    setApplicationDark(false);
}

vb::MainWindow& WindowFixture::openWindow(const WindowOptions& options)
{
    closeWindow();
    vb::UserDefaults& defaults = vb::UserDefaults::standard();
    // Without firstOpen, a value already saved is kept and only a missing one is set to false.
    if (options.firstOpen) {
        defaults.remove(QStringLiteral("firstOpen"));
    } else if (!defaults.contains(QStringLiteral("firstOpen"))) {
        defaults.setBool(QStringLiteral("firstOpen"), false);
    }
    setApplicationDark(options.dark);

    m_store = std::make_unique<vb::store::LocalDataHouse>(
        vb::store::LocalDataHouse::defaultShowItemsCount, vb::store::defaultStoreServices());
    // An empty saved description leaves the title as closeWindow last set it.
    if (const QString title = m_store->loadChatDesc(); !title.isEmpty()) {
        vb::globalChatDesc().setChatTitle(title);
    }
    m_chatBot = std::make_unique<vb::ChatBot>(
        vb::applicationChatBotDependencies(&vb::providers::makeProviderClient, *m_store));
    vb::setKnowledgeChatBot(m_chatBot.get());
    m_window = std::make_unique<vb::MainWindow>(*m_chatBot, *m_store);
    m_window->resize(options.size);
    if (options.show) {
        m_window->show();
        // EXPECT rather than ASSERT: a window that never shows records a failure but is still
        // returned.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }
    QCoreApplication::processEvents();
    return *m_window;
}

void WindowFixture::closeWindow()
{
    // The window goes first, and deferred deletes are delivered now, so widgets scheduled with
    // deleteLater are gone before the chat bot and store they refer to.
    m_window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (m_chatBot) {
        // Conversations are flushed while the store is still open; the store is then shut down and
        // flushed before it is destroyed.
        m_chatBot->flushConversations();
    }
    m_chatBot.reset();
    if (m_store) {
        m_store->shutdown();
        m_store->flush();
    }
    m_store.reset();
    // The next window starts from the default title line.
    vb::globalChatDesc().setChatTitle(QStringLiteral("Vellumbright"));
}

QPalette testPalette(bool dark)
{
    // The light palette is the current style's own standard one.
    if (!dark) {
        return QApplication::style()->standardPalette();
    }
    QPalette palette;
    const QColor window(0x2B, 0x2B, 0x2D);
    const QColor base(0x1E, 0x1E, 0x20);
    const QColor text(0xEC, 0xEC, 0xEC);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3C));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x8E, 0x8E, 0x93));
    palette.setColor(QPalette::Highlight, QColor(0x0A, 0x84, 0xFF));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Light, QColor(0x4A, 0x4A, 0x4C));
    palette.setColor(QPalette::Midlight, QColor(0x3F, 0x3F, 0x41));
    palette.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x32));
    palette.setColor(QPalette::Dark, QColor(0x1A, 0x1A, 0x1C));
    palette.setColor(QPalette::Shadow, Qt::black);
    return palette;
}

void setApplicationDark(bool dark)
{
    QApplication::setPalette(testPalette(dark));
    // The reader looks at the palette just set, so dark mode follows it.
    vb::ui::DarkModeReader::read();
}

} // namespace vbtest
