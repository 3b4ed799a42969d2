/*
 * Switches the main window to its dive list and narrows that list to a given predicate, passing
 * over window parts that are null.
 */
#include "THCatalogueDives.h"

#include "app/THArrayController.h"
#include "app/THSourceListView.h"
#include "app/THViewController.h"
#include "app/THWindowController.h"

#include <QItemSelectionModel>
#include <QLabel>

void THCatalogueDives::showDives(THWindowController *window, const THPredicatePtr &predicate, const QString &text)
{
    // Without a predicate the window stays as it is, rather than showing an unfiltered list.
    if (!window || !predicate)
        return;
    window->loadDivesView();
    // No source-list entry stands for this list.
    if (window->outlineView() && window->outlineView()->selectionModel())
        window->outlineView()->selectionModel()->clearSelection();
    if (THViewController *dives = window->viewControllerDives())
        if (THArrayController *list = dives->divesController()) {
            // The filter goes in first, then the selection is emptied.
            list->setFilterPredicate(predicate);
            list->setSelectionIndexes({});
        }
    if (window->bottomStatisticsLabel())
        window->bottomStatisticsLabel()->setText(text);
}
