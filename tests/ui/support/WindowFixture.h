#pragma once

// The real window over a real document store and chat bot in a temporary home. The user defaults say "firstOpen"
// false unless a test asks for the first start ever. closeWindow() ends window, chat bot and store (everything
// saved) and keeps the home, so a test can open them again on the same files.

#include "support/TempHome.h"

#include <QPalette>
#include <QSize>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace vb {
class ChatBot;
class MainWindow;
namespace store {
class LocalDataHouse;
}
} // namespace vb

namespace vbtest {

// Fills the process's model catalogue (every provider's row in the settings panel), once per process.
void registerProviderCatalogue();

struct WindowOptions {
    bool firstOpen = false; // true: the user defaults hold no "firstOpen" (the first start ever)
    bool dark = false; // the application palette is dark
    bool show = true;
    QSize size{ 1200, 760 };
};

class WindowFixture : public ::testing::Test {
protected:
    WindowFixture();
    ~WindowFixture() override;

    vb::MainWindow& openWindow(const WindowOptions& options = {});
    void closeWindow();

    [[nodiscard]] vb::store::LocalDataHouse& store() const { return *m_store; }
    [[nodiscard]] vb::ChatBot& chatBot() const { return *m_chatBot; }
    [[nodiscard]] vb::MainWindow& window() const { return *m_window; }

    TempHome home;

private:
    std::unique_ptr<vb::store::LocalDataHouse> m_store;
    std::unique_ptr<vb::ChatBot> m_chatBot;
    std::unique_ptr<vb::MainWindow> m_window;
};

// A dark or light palette for the whole application (the dark-mode reader follows it).
[[nodiscard]] QPalette testPalette(bool dark);
void setApplicationDark(bool dark);

} // namespace vbtest
