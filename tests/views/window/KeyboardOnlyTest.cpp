// The main window driven from the keyboard alone, as a diver who does not reach for the mouse:
// Tab and Shift+Tab leave the dive list for the window's other views, Ctrl+F reaches the search
// field, Ctrl+I the inspector, and a search typed and a dive edited need no click.

#include "app/THArrayController.h"
#include "app/THShellTestSupport.h"
#include "app/ThalvonAppDelegate.h"
#include "model/THDive.h"
#include "support/THTestSupport.h"
#include "views/THContentViews.h"
#include "views/dives/THTableView.h"
#include "views/dives/THViewControllerDives.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

using THShellTest::Logbook;
using THShellTest::settle;
using THShellTest::waitFor;
using THShellTest::Window;

namespace keyboardonly {

QWidget *focused()
{
    return QApplication::focusWidget();
}

// Presses the key on whatever has the keyboard, as a diver's key press would reach it.
void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *target = focused() ? focused() : QApplication::activeWindow();
    ASSERT_TRUE(target);
    QTest::keyClick(target, Qt::Key(key), modifiers);
    QApplication::processEvents();
}

// Presses Tab (or Shift+Tab) until a widget named so has the keyboard; false after a round of the
// window without it.
bool tabTo(const QString &name, bool backwards = false)
{
    for (int i = 0; i < 40; ++i) {
        if (focused() && focused()->objectName() == name)
            return true;
        press(backwards ? Qt::Key_Backtab : Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
    }
    return focused() && focused()->objectName() == name;
}

}

using namespace keyboardonly;

TEST(KeyboardOnly, TabLeavesTheListAndASearchAndAnEditNeedNoMouse)
{
    Window w([](Logbook &l) {
        THManagedObject *reef = l.site(QStringLiteral("Blue Hole"), QStringLiteral("Malta"));
        THManagedObject *wreck = l.site(QStringLiteral("Um El Faroud"), QStringLiteral("Malta"));
        for (int i = 1; i <= 6; ++i) {
            THManagedObject *dive = l.dive({{QStringLiteral("diveNumber"), i}});
            dive->setValueForKey(QStringLiteral("rawDate"), QDateTime(QDate(2020, 1, 1), QTime(9, 0)).addDays(i));
            dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), i <= 2 ? wreck : reef);
        }
    });
    THContentViews::registerContentViews();
    ThalvonAppDelegate::registerImporterClasses();
    w.awake();
    QMainWindow *main = w.wc->window();
    main->show();
    main->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == main; }));
    auto *dives = static_cast<THViewControllerDives *>(w.wc->viewControllerDives());
    THTableView *table = dives->tableView();
    table->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitFor([&] { return focused() == table; }));

    // Tab leaves the list (it does not walk its cells) and goes round the window's views: the
    // source list and the search field are reached, and Shift+Tab comes back to the list.
    press(Qt::Key_Tab);
    EXPECT_NE(focused(), table) << "Tab moved within the list";
    EXPECT_TRUE(tabTo(QStringLiteral("sourceList")));
    EXPECT_TRUE(tabTo(QStringLiteral("searchField")));
    EXPECT_TRUE(tabTo(table->objectName(), true));

    // Ctrl+F from the list reaches the search field; typing searches.
    press(Qt::Key_F, Qt::ControlModifier);
    ASSERT_EQ(focused(), w.wc->searchField());
    QTest::keyClicks(focused(), QStringLiteral("faroud"));
    press(Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return w.wc->divesController()->count() == 2; }))
        << "listed: " << w.wc->divesController()->count();

    // Ctrl+F again selects what was typed, so the next search replaces it; clearing it lists all.
    press(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(w.wc->searchField()->selectedText(), QStringLiteral("faroud"));
    press(Qt::Key_Backspace);
    press(Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return w.wc->divesController()->count() == 6; }));

    // Back to the list, onto the first dive, and Ctrl+I: the inspector takes the keyboard; Tab
    // reaches the dive's number past the date, and a new number typed there is stored.
    ASSERT_TRUE(tabTo(table->objectName()));
    press(Qt::Key_Home);
    press(Qt::Key_Down);
    press(Qt::Key_Up);
    ASSERT_EQ(w.wc->divesController()->selectedObjects().size(), 1);
    auto *dive = static_cast<THDive *>(w.wc->divesController()->selectedObjects().first());
    press(Qt::Key_I, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() && QApplication::activeWindow() != main; }))
        << "no inspector";
    ASSERT_TRUE(tabTo(QStringLiteral("diveNumber")));
    auto *number = static_cast<QLineEdit *>(focused());
    number->selectAll();
    QTest::keyClicks(number, QStringLiteral("42"));
    press(Qt::Key_Return);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("diveNumber")).toInt(), 42);
    settle();
}
