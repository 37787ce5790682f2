// The column's header: the "API Key" button, its popup with the settings panel, and the first start ever.

#include "SidebarTestSupport.h"

#include "app/SharedState.h"
#include "platform/defaults/UserDefaults.h"
#include "shell/window/MainWindow.h"
#include "support/Eventually.h"
#include "ui/common/Colors.h"
#include "ui/settings/APIKeyConfigurator.h"
#include "ui/sidebar/ApiKeyPopup.h"
#include "ui/sidebar/SideBar.h"
#include "ui/support/Screenshots.h"

#include <QLabel>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using vb::ui::SystemColor;
using vbtest::SidebarTest;

TEST_F(SidebarTest, ThePopupOpensByItselfAtTheFirstStartOnly)
{
    // The catalogue fills the panel's rows that the size check and picture below depend on.
    vbtest::registerProviderCatalogue(); // the pictures show the panel's rows
    openWindow({ .firstOpen = true });
    ASSERT_TRUE(vbtest::eventuallyPumping([this] { return sideBar().showAPIKeyPopover(); }, 20s));
    // The flag is written back as false once the popup has opened, which is what keeps the second
    // start below from opening it.
    EXPECT_EQ(vb::UserDefaults::standard().boolean("firstOpen"), false);
    vb::ui::ApiKeyPopup* popup = sideBar().apiKeyPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());
    ASSERT_NE(popup->configurator(), nullptr);
    // 380 wide, as high as the panel's rows up to the screen (an ideal height of 200 would hide most of them).
    EXPECT_EQ(popup->configurator()->sizeHint().width(), 380);
    // The height may grow with the rows but never past the screen's usable height.
    EXPECT_LE(popup->configurator()->sizeHint().height(), popup->screen()->availableGeometry().height());
    // Below its button.
    const QPoint button = sideBar().apiKeyButton()->mapToGlobal(QPoint(0, sideBar().apiKeyButton()->height()));
    // Both points are in global coordinates, so the popup's top must be at or below the button's
    // bottom edge.
    EXPECT_GE(popup->geometry().top(), button.y());
    vbtest::saveScreenshot(window(), QStringLiteral("sidebar/first-start-popup"));

    // The second start: no popup until the button is pressed.
    closeWindow();
    openWindow();
    // Gives the window a moment in which a wrongly opened popup would show.
    QTest::qWait(50);
    EXPECT_FALSE(sideBar().showAPIKeyPopover());
}

TEST_F(SidebarTest, TheButtonIsBlueWhileItsPopupIsOpen)
{
    // Closed, the button follows the mode: black in light, white in dark. Open, it is blue in
    // both.
    struct Case {
        bool dark;
        bool open;
        SystemColor color;
    };
    const Case cases[] = {
        { false, false, SystemColor::black },
        { true, false, SystemColor::white },
        { false, true, SystemColor::blue },
        { true, true, SystemColor::blue },
    };
    vbtest::registerProviderCatalogue();
    openWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dark ? "dark" : "light") + (c.open ? ", open" : ", closed"));
        vbtest::setApplicationDark(c.dark);
        QCoreApplication::processEvents();
        EXPECT_EQ(vb::globalChatDesc().isViewDarkMode(), c.dark);
        if (c.open) {
            QTest::mouseClick(sideBar().apiKeyButton(), Qt::LeftButton);
            ASSERT_TRUE(sideBar().showAPIKeyPopover());
        }
        // The colour is checked both as reported and as written into the stylesheet, so the two
        // cannot drift apart.
        EXPECT_EQ(sideBar().apiKeyButtonColor(), vb::ui::systemColor(c.color, c.dark));
        EXPECT_TRUE(
            sideBar().apiKeyButton()->styleSheet().contains(vb::ui::cssColor(vb::ui::systemColor(c.color, c.dark))));
        if (c.open) {
            if (c.dark) {
                vbtest::saveScreenshot(window(), QStringLiteral("sidebar/popup-dark"));
            }
            // Escape closes the popup, leaving the next case to start closed.
            QTest::keyClick(sideBar().apiKeyPopup(), Qt::Key_Escape);
            QCoreApplication::processEvents();
            EXPECT_FALSE(sideBar().showAPIKeyPopover());
        }
    }
}

TEST_F(SidebarTest, PressingWhileOpenKeepsItOpen)
{
    openWindow();
    QTest::mouseClick(sideBar().apiKeyButton(), Qt::LeftButton);
    QPointer<vb::ui::ApiKeyPopup> popup = sideBar().apiKeyPopup();
    ASSERT_NE(popup, nullptr);
    QTest::mouseClick(sideBar().apiKeyButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(sideBar().showAPIKeyPopover());
    // The second click must keep the same popup, not close it or make a new one.
    EXPECT_EQ(sideBar().apiKeyPopup(), popup.data());
    EXPECT_TRUE(popup->isVisible());

    // A click elsewhere closes it, and the panel goes with it.
    QPointer<vb::ui::APIKeyConfigurator> panel = popup->configurator();
    popup->close();
    // QPointer only becomes null once the panel is destroyed. Sending the pending deferred-delete
    // events runs any deleteLater left by the close before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(sideBar().showAPIKeyPopover());
    EXPECT_EQ(panel, nullptr);
}

TEST_F(SidebarTest, TheTitleFitsOrEndsInAnEllipsisBesideTheButton)
{
    openWindow();
    auto* title = sideBar().findChild<QLabel*>(QStringLiteral("sideBarTitle"));
    ASSERT_NE(title, nullptr);
    QSplitter& splitter = *window().splitter();
    // Narrows step by step from the ideal width down to the minimum, the widest width where the
    // full title must fit.
    for (const int width : { vb::ui::SideBar::idealColumnWidth, 300, 260, vb::ui::SideBar::minimumColumnWidth }) {
        SCOPED_TRACE(width);
        splitter.setSizes({ width, splitter.width() - width });
        // The label gets its new width only after the layout request is handled, so reading the
        // text sooner would see the old width.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        const QString shown = title->text();
        // Either the whole word, or elided text ending in U+2026 with at least one character
        // before it.
        EXPECT_TRUE(shown == "Conversations" || (shown.endsWith(QChar(0x2026)) && shown.size() > 1))
            << shown.toStdString();
        EXPECT_LE(title->fontMetrics().horizontalAdvance(shown), title->width()) << shown.toStdString();
        EXPECT_LE(title->geometry().right(), sideBar().apiKeyButton()->geometry().left()) << "beside the button";
        if (width == vb::ui::SideBar::idealColumnWidth) {
            EXPECT_EQ(shown, "Conversations");
        }
    }
    vbtest::saveScreenshot(window(), QStringLiteral("sidebar/narrowest-column"));
}
