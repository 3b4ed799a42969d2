// The keys that leave a window: Escape, Ctrl+W and Ctrl+I close the inspector, Escape and Ctrl+W
// the preferences, each giving the keyboard back to the main window; Ctrl+Q quits from every
// window the program has open, the Download window included; and the source list shows when the
// keys go to it.

#include "app/THArrayController.h"
#include "app/THShellTestSupport.h"
#include "app/THSourceListView.h"
#include "app/preferences/PWPreferencesController.h"
#include "platform/store/THManagedObjectContext.h"
#include "support/THTestSupport.h"
#include "views/THContentViews.h"
#include "views/dives/THTableView.h"
#include "views/dives/THViewControllerDives.h"
#include "views/inspector/THViewControllerInspector.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

using THShellTest::Logbook;
using THShellTest::settle;
using THShellTest::waitFor;
using THShellTest::Window;

namespace windowkeys {

// The main window of a logbook of three dives, shown with the keyboard in its dive list and the
// first dive chosen.
struct KeysWindow {
    KeysWindow()
        : w([](Logbook &l) {
              for (int i = 1; i <= 3; ++i)
                  l.dive({{QStringLiteral("diveNumber"), i}});
          })
    {
        THContentViews::registerContentViews();
        w.awake();
        main = w.wc->window();
        main->show();
        main->activateWindow();
        waitFor([this] { return QApplication::activeWindow() == main; });
        dives = static_cast<THViewControllerDives *>(w.wc->viewControllerDives());
        dives->tableView()->setFocus(Qt::OtherFocusReason);
        w.wc->divesController()->setSelectionIndexes({0});
        settle();
    }
    ~KeysWindow()
    {
        for (QWidget *window : QApplication::topLevelWidgets())
            if (window->isVisible() && window != main)
                window->hide();
    }
    // Opens the inspector with Ctrl+I from the dive list; null when it did not take the keyboard.
    QWidget *openInspector()
    {
        main->activateWindow();
        waitFor([this] { return QApplication::activeWindow() == main; });
        dives->tableView()->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(dives->tableView(), Qt::Key_I, Qt::ControlModifier);
        THViewControllerInspector *inspector = dives->inspectorController();
        QWidget *panel = inspector ? inspector->inspector() : nullptr;
        if (!panel || !waitFor([panel] { return QApplication::activeWindow() == panel; }))
            return nullptr;
        return panel;
    }
    QWidget *openPreferences()
    {
        w.wc->showPreferences();
        QWidget *preferences = PWPreferencesController::sharedController()->window();
        return waitFor([preferences] { return QApplication::activeWindow() == preferences; }) ? preferences : nullptr;
    }

    Window w;
    QMainWindow *main = nullptr;
    THViewControllerDives *dives = nullptr;
};

// Presses the keys as a diver would: on the window that has the keyboard, through the display.
void pressOn(QWidget *window, const QKeySequence &keys)
{
    QTest::keySequence(window->windowHandle(), keys);
    QApplication::processEvents();
}

}

using namespace windowkeys;

TEST(WindowKeys, EscapeCtrlWAndCtrlICloseTheInspectorAndTheMainWindowTakesTheKeyboard)
{
    KeysWindow k;
    for (const QKeySequence &keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::CTRL | Qt::Key_I)}) {
        SCOPED_TRACE(keys.toString().toStdString());
        QWidget *panel = k.openInspector();
        ASSERT_NE(panel, nullptr) << "Ctrl+I opens the inspector with the keyboard";
        // Typing in one of its fields: the key still closes it, and what was typed is kept.
        auto *number = panel->findChild<QLineEdit *>(QStringLiteral("diveNumber"));
        ASSERT_NE(number, nullptr);
        number->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitFor([number] { return number->hasFocus(); }));
        number->selectAll();
        QTest::keyClicks(number, QStringLiteral("17"));
        pressOn(panel, keys);
        EXPECT_TRUE(waitFor([panel] { return !panel->isVisible(); }));
        EXPECT_TRUE(waitFor([&k] { return QApplication::activeWindow() == k.main; }));
        auto *dive = k.w.wc->divesController()->selectedObjects().value(0);
        ASSERT_NE(dive, nullptr);
        EXPECT_EQ(dive->valueForKey(QStringLiteral("diveNumber")).toInt(), 17);
    }
}

TEST(WindowKeys, EscapeAndCtrlWCloseThePreferencesAndTheMainWindowTakesTheKeyboard)
{
    KeysWindow k;
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        SCOPED_TRACE(keys.toString().toStdString());
        QWidget *preferences = k.openPreferences();
        ASSERT_NE(preferences, nullptr);
        pressOn(preferences, keys);
        EXPECT_TRUE(waitFor([preferences] { return !preferences->isVisible(); }));
        EXPECT_TRUE(waitFor([&k] { return QApplication::activeWindow() == k.main; }));
    }
}

// Ctrl+Q pressed in the Download window, the preferences or the inspector ends the program as the
// main window's Quit does: the logbook's changes are saved and every window closes. Each window is
// the only one open above the main window, so the key has no other way to the Quit than from the
// window it is pressed in: the Download window shuts the main window out of the keyboard, and a
// second window open beside it (the preferences) would take the key in its place.
TEST(WindowKeys, CtrlQQuitsFromEveryWindow)
{
    enum Where { DownloadWindow, Preferences, Inspector };
    const char *const names[] = {"the Download window", "the preferences", "the inspector"};
    for (const Where where : {DownloadWindow, Preferences, Inspector}) {
        SCOPED_TRACE(names[where]);
        KeysWindow k;
        QWidget *target = nullptr;
        switch (where) {
        case DownloadWindow:
            k.w.wc->showImportWindow();
            target = k.w.wc->importPanel();
            break;
        case Preferences:
            target = k.openPreferences();
            break;
        case Inspector:
            target = k.openInspector();
            break;
        }
        ASSERT_NE(target, nullptr);
        target->activateWindow();
        ASSERT_TRUE(waitFor([target] { return QApplication::activeWindow() == target; }));
        for (QWidget *window : QApplication::topLevelWidgets())
            ASSERT_FALSE(window->isVisible() && window != k.main && window != target
                         && window->windowType() != Qt::Popup && window->windowType() != Qt::ToolTip)
                << window->metaObject()->className() << " is open beside it";
        // A change not yet saved: the quit saves it.
        k.w.wc->divesController()->selectedObjects().value(0)->setValueForKey(QStringLiteral("notes"),
                                                                              QStringLiteral("Saved on quit"));
        ASSERT_TRUE(k.w.context()->hasChanges());

        pressOn(target, QKeySequence(Qt::CTRL | Qt::Key_Q));
        EXPECT_TRUE(waitFor([&k] { return !k.main->isVisible(); })) << "the program did not end";
        for (QWidget *window : QApplication::topLevelWidgets())
            EXPECT_FALSE(window->isVisible() && window->isWindow() && window->windowType() != Qt::Popup)
                << window->objectName().toStdString() << " is still open";
        EXPECT_FALSE(k.w.context()->hasChanges());
    }
}

// While the keys go to the source list, a ring of the highlight colour runs inside its edge; it
// goes when the keys go elsewhere.
TEST(WindowKeys, TheSourceListShowsWhenItHasTheKeyboard)
{
    KeysWindow k;
    auto *list = k.main->findChild<THSourceListView *>(QStringLiteral("sourceList"));
    ASSERT_NE(list, nullptr);
    const QColor ring = list->palette().color(QPalette::Active, QPalette::Highlight);
    auto edge = [list] {
        const QImage image = list->viewport()->grab().toImage();
        const int y = image.height() / 2;
        return QList<QColor>{image.pixelColor(0, y), image.pixelColor(image.width() - 1, y),
                             image.pixelColor(image.width() / 2, image.height() - 1)};
    };
    list->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([list] { return list->hasFocus(); }));
    for (const QColor &pixel : edge())
        EXPECT_EQ(pixel, ring) << pixel.name().toStdString();
    k.dives->tableView()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([list] { return !list->hasFocus(); }));
    for (const QColor &pixel : edge())
        EXPECT_NE(pixel, ring) << pixel.name().toStdString();
}
