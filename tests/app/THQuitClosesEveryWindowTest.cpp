// Quit ends the program whatever windows are open: the program ends with its last window, so the
// windows it opens without a parent (the preferences, the bonus window) close with the main one,
// and Ctrl+Q quits from whichever of them has the keyboard.

#include "app/THAppTestSupport.h"
#include "app/THBonusWindow.h"
#include "app/THWindowController.h"
#include "app/preferences/PWPreferencesController.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QTest>
#include <QWindow>

TEST(QuitClosesEveryWindow, NoWindowIsLeftOpenAfterTheQuit)
{
    struct Case {
        const char *what;
        bool preferences;
        bool bonus;
    };
    const Case cases[] = {
        {"preferences", true, false},
        {"bonus window", false, true},
        {"both", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        THAppTest::SettingsGuard settings{{QStringLiteral("THFirstLaunch")}};
        THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
        THAppTest::ScriptedInterfaceHost host;
        THAppTest::TemporaryStore store;
        auto wc = std::make_unique<THWindowController>(nullptr, store.coordinator);
        wc->awakeFromNib();
        wc->window()->show();
        if (c.preferences) {
            wc->showPreferences();
            ASSERT_TRUE(PWPreferencesController::sharedController()->window()->isVisible());
        }
        if (c.bonus) {
            wc->showBonusWindow();
            ASSERT_TRUE(wc->bonusWindow() && wc->bonusWindow()->isVisible());
        }
        // Ctrl+Q pressed in the window that has the keyboard (the bonus window takes none).
        QWidget *front = c.preferences ? PWPreferencesController::sharedController()->window() : wc->window();
        front->activateWindow();
        ASSERT_TRUE(THTest::waitUntil([&] { return QApplication::activeWindow() == front; }));
        QTest::keyClick(front, Qt::Key_Q, Qt::ControlModifier);
        ASSERT_TRUE(THTest::waitUntil([&] { return !wc->window()->isVisible(); }));
        for (QWidget *widget : QApplication::topLevelWidgets())
            EXPECT_FALSE(widget->isVisible())
                << widget->metaObject()->className() << " " << widget->objectName().toStdString();
        for (QWindow *window : QGuiApplication::topLevelWindows())
            EXPECT_FALSE(window->isVisible()) << window->objectName().toStdString();
    }
}
