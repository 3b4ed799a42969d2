// The dive list's statistics mode: the pane in place of the table, fed with the listed dives.

#include "THViewControllerDives.h"

#include "app/THArrayController.h"
#include "app/THSourceListView.h"
#include "app/THWindowController.h"
#include "platform/store/THCompoundPredicate.h"
#include "views/statistics/THStatisticsPane.h"
#include "views/statistics/THStatsEngine.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

QWidget *THViewControllerDives::makeStatisticsPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("statisticsPage"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    THPersistentStoreCoordinatorPtr coordinator =
        windowController() ? windowController()->persistentStoreCoordinator() : nullptr;
    auto *engine = new THStatsEngine(managedObjectContext(), coordinator, page);
    // Where the statistics' read works out an older logbook's figures, the status line says
    // how far it has come as for the list's own fill.
    connect(engine, &THStatsEngine::figuresProgressed, this, [this](qint64 done, qint64 total) {
        showFiguresProgress(done, total);
        Q_EMIT figuresProgressed(done, total);
        if (done >= total)
            restoreStatusAfterFigures();
    });
    m_statsPane = new THStatisticsPane(engine);
    layout->addWidget(m_statsPane);
    connect(m_statsPane, &THStatisticsPane::barActivated, this,
            [this](const THPredicatePtr &predicate, const QString &title) {
                // The bar's dives among those listed now.
                THArrayController *dives = divesController();
                const THPredicatePtr current = dives ? dives->filterPredicate() : nullptr;
                filterDivesUsingTemporaryPredicate(
                    current ? THPredicatePtr(THCompoundPredicate::andPredicateWithSubpredicates({current, predicate}))
                            : predicate,
                    title);
            });
    return page;
}

// Works the statistics out for the listed dives, only while the pane is shown.
void THViewControllerDives::prepareStatistics()
{
    if (!m_statsPane || !m_upper || m_upper->currentWidget() != m_statisticsPage)
        return;
    THArrayController *dives = divesController();
    m_statsPane->prepareStatistics(dives ? dives->arrangedObjects() : QList<THManagedObject *>());
}

// The pane's chart fits its place again (after a change of mode or size).
void THViewControllerDives::checkLayers()
{
    if (m_statsPane)
        m_statsPane->checkLayers();
}

void THViewControllerDives::filterDivesUsingTemporaryPredicate(const THPredicatePtr &predicate, const QString &text)
{
    THWindowController *wc = windowController();
    THArrayController *dives = divesController();
    if (!dives)
        return;
    // No source-list entry stands for this list.
    if (wc && wc->outlineView() && wc->outlineView()->selectionModel())
        wc->outlineView()->selectionModel()->clearSelection();
    dives->setFilterPredicate(predicate);
    dives->setSelectionIndexes({});
    // The table shows the dives; the bottom label says which they are.
    if (wc && wc->segmentView())
        if (QAbstractButton *table = wc->segmentView()->button(TableMode))
            table->setChecked(true);
    switchView(TableMode);
    if (wc && wc->bottomStatisticsLabel())
        wc->bottomStatisticsLabel()->setText(text);
}
