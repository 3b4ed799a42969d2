#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>

class QListWidget;
class QMenu;
class QObject;
class QToolButton;
class QVBoxLayout;
class QWidget;
class THManagedObjectContext;
class THViewController;
class THWindowController;

// What the catalogue views (gear, sites, critters, certifications) build alike: their page with
// the sort button, the sort menu's entries, undo steps, saving after an addition, and the count
// in the window's bottom label.
namespace THCatalogueKit {

// The page of a catalogue view: a bar with the "Sort options" button (named buttonName when it is
// not empty; its menu is the caller's) above the content, which the caller adds to *layout.
QWidget *makePage(const QString &buttonName, QToolButton **sortButton, QVBoxLayout **layout);

// An edit panel (a plain widget, shown in an attached or floating window) named objectName, of
// size; with minimum it never shrinks below that.
QWidget *makePanel(const QString &objectName, QSize size, bool minimum = false);

// The table mode's page with a browser: list widgets named columnNames side by side (at most 160
// points high; their splitter named browserName unless that is empty) above table, which takes
// tableStretch of the room. The list widgets, in order, go to *columns.
QWidget *makeBrowserPage(const QString &browserName, const QStringList &columnNames, QWidget *table, int tableStretch,
                         QList<QListWidget *> *columns);

// An entry of a sort menu: the title's localised text carrying tag; a null title is a separator.
struct SortEntry {
    const char *title;
    int tag;
};
// Adds the entries to menu, each calling sort with its tag, and a separator after them.
void addSortEntries(QMenu *menu, std::initializer_list<SortEntry> entries, QObject *context,
                    const std::function<void(int)> &sort);

// The tags of a sort menu's direction entries (the orders' tags count from 0).
constexpr int SortAscendingTag = 98;
constexpr int SortDescendingTag = 99;
// The collection order a sort menu chooses, kept in settings: one flag per order, named prefix
// and the order's name (names in the order of the orders' tags; the last order is taken when no
// other flag is set), and the direction in prefix"Asc" and prefix"Desc". tag is an entry's tag,
// or -1 for the stored choice; the choice is stored again and returned.
struct SortChoice {
    int order;
    bool ascending;
};
SortChoice chooseSort(int tag, const QString &prefix, const QStringList &names);

// Saves the logbook after an addition: through the window, which shows a failed save; without a
// window only the save's own log reports it.
void save(THWindowController *window, THManagedObjectContext *context);

// The window whose bottom label the view may set: the view's, while the view is the one shown;
// null otherwise.
THWindowController *labelWindow(const THViewController *view);
// Shows the number of the view's items in the bottom label: oneKey's text for one, else
// manyKey's with the number.
void showCount(const THViewController *view, int count, const QString &oneKey, const QString &manyKey);

}
