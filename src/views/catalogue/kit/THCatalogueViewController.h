#pragma once

#include "THCatalogueKit.h"
#include "THCatalogueTable.h"
#include "THCollectionView.h"

#include "app/THEditStep.h"
#include "app/THViewController.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QStackedWidget;
class QToolButton;
class THArrayController;

// The base of the catalogue views (gear, sites, critters, certifications): what they hold and do
// alike. The array controller of the view's items and the command that adds one; the page, its
// "Sort options" button above a stack of the modes' pages (one page per mode, added in the modes'
// order); the sort menu; the mode, kept in a setting; the table mode's table and its order; the
// search's filter; the watch on the logbook's changes; and the undo steps. Each view makes its
// own pages, panels and orders.
class THCatalogueViewController : public THViewController {
    Q_OBJECT
public:
    // The modes, in the order of the window's mode buttons (only the sites have a map).
    enum Mode { CollectionMode = 0, TableMode = 1, MapMode = 2 };
    // The tags of the sort menus' direction entries (the orders' tags are each view's).
    enum SortDirectionTag {
        SortAscending = THCatalogueKit::SortAscendingTag,
        SortDescending = THCatalogueKit::SortDescendingTag
    };

    ~THCatalogueViewController() override;

    Mode mode() const { return Mode(m_mode); }

    // "New ..." for the view's items.
    QString titleForNewItemMenu() const override;
    // The search's filter: the windows go and the items are filtered.
    void applyFilter(const THPredicatePtr &predicate) override;
    void removeFilter() override { applyFilter(nullptr); }
    // Shows the selected items' values in the edit panel (after a change of selection or of the
    // objects); nothing before the view is made.
    virtual void reloadPanel() {}

    // Orders the table mode's rows by one of its columns' keys, as a click on its header does
    // (nothing for a view without a table mode).
    void setTableSort(const QString &key, bool ascending);

    // The sort menu: the orders' entries (tags of THCatalogueKit::SortEntry), then the view's commands.
    QMenu *sortMenu() const { return m_sortMenu; }

protected:
    // A view of the items of entityName; its controller keeps no selection when nothing is chosen.
    // newItemTitle names the command that adds one.
    THCatalogueViewController(const QString &entityName, const QString &title, const QString &newItemTitle);

    THArrayController *items() const { return m_items; }

    // Fetches the items and the further controllers in the view's context and makes the page, its
    // sort button named buttonName (when not empty); the modes' pages go in with addModePage.
    QWidget *makeCataloguePage(const QString &buttonName, const QList<THArrayController *> &further = {});
    void addModePage(QWidget *page);
    // A collection view named objectName showing a Card for each object of controller (emptyKey's
    // text when there is none), in this view's window.
    template <typename Card>
    THCollectionView *makeCollection(const QString &objectName, THArrayController *controller, const QString &emptyKey)
    {
        THCollectionView *collection = newCollection(objectName);
        collection->showCards<Card>(controller, emptyTextFor(emptyKey));
        return collection;
    }

    // A command of the sort menu: its title's key and what it does.
    struct MenuCommand {
        const char *title;
        std::function<void()> run;
    };
    // Makes the sort menu: the entries (each calling sort with its tag) and the commands after them.
    void makeSortMenu(std::initializer_list<THCatalogueKit::SortEntry> entries, const std::function<void(int)> &sort,
                      std::initializer_list<MenuCommand> commands);

    // The modes: the setting that keeps the mode and the value stored for each mode, in the modes'
    // order. Nothing stored reads as the first mode, a value not among them as otherwise.
    void readMode(const QString &setting, const QStringList &values, int otherwise = 0);
    // Shows the current mode's page.
    void showModePage();
    // The diver chose segment: the windows go, and a segment of a mode becomes the mode, stored and
    // shown. False for any other segment. loosePanel (null for none) is the edit panel when it hangs
    // in no floating window: it is taken off the card's window before that goes.
    bool changeMode(int segment, QWidget *loosePanel);

    // Calls managedObjectsChanged for each change notice of the view's context until
    // stopObservingChanges (a view stops before its parts go).
    void observeChanges();
    void stopObservingChanges();
    // A change notice: the windows go when no item is left selected, the panel shows the values
    // anew, and the bottom label follows when items came or went.
    virtual void managedObjectsChanged(const QVariantMap &userInfo);

    // Makes a new object of controller's entity as one undo step named stepName and shows it
    // selected there. The view is made first; then prepare clears what would hide the object.
    // The change notice goes out at once unless noticeNow is false. Null without a context (and
    // nothing is done then).
    THManagedObject *insertSelected(THArrayController *controller, const QString &stepName,
                                    const std::function<void()> &prepare, bool noticeNow = true);

    // Sets the bottom label once the events waiting now are handled (the controllers have caught up).
    void updateBottomLabelLater();

    // An undo step named name around the changes between them: what came before is a step of its
    // own. A step the store refused in any part is given up whole (THEditStep): endStep is false
    // then, and the diver has been told why. endStep sends the context's change notice at once
    // unless noticeNow is false (then it goes out when the context next processes its changes).
    void beginStep(const QString &name);
    bool endStep(bool noticeNow = true);
    // Gives the innermost step up at once when the store refused a part of it (a long loop of
    // changes stops there); true when it is given up.
    bool abandonStepIfRefused();

    int m_mode = 0;
    // The table of the table mode (a view with one makes it in its constructor).
    std::optional<THCatalogueTable> m_tableKit;
    QStackedWidget *m_placeholder = nullptr;
    QToolButton *m_sortButton = nullptr;
    QMenu *m_sortMenu = nullptr;

private:
    THCollectionView *newCollection(const QString &objectName);
    static QString emptyTextFor(const QString &key);

    THArrayController *m_items = nullptr;
    QString m_newItemTitle;
    QWidget *m_page = nullptr;
    QString m_modeSetting;
    QStringList m_modeValues;
    int m_contextObserver = 0;
    // The steps begun and not yet ended, innermost last.
    std::vector<std::unique_ptr<THEditStep>> m_steps;
};
