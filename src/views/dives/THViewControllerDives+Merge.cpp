// The dive list's merge and join commands: the "Auto Merge" panel that pairs dives logged by
// hand with downloaded ones, and joining dives a computer split.

#include "THViewControllerDives.h"

#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "model/THDive.h"
#include "platform/THLocalization.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THUtilities+Interface.h"
#include "views/dives/THJoiner.h"
#include "views/dives/THViewControllerAutoMerge.h"

#include <QAction>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Carries the panel's messages to the dive list; lives as long as the panel.
class MergeDelegate : public QObject, public THViewControllerAutoMergeDelegate {
public:
    MergeDelegate(THViewControllerDives *dives, QObject *panel) : QObject(panel), m_dives(dives) {}

    // Narrows the list's selection to the one dive picked in the panel, replacing whatever was
    // selected before.
    void mergeControllerDidSelectDive(THViewControllerAutoMerge *, THDive *dive) override
    {
        if (THArrayController *list = m_dives->divesController())
            list->setSelectedObjects({dive});
    }

    // Runs after a merge, closes the panel and refreshes the dive list. The panel has
    // WA_DeleteOnClose, which deletes it through the event loop, so this delegate, a child of the
    // panel, stays valid until the method returns.
    void mergeControllerDidPerformMerge(THViewControllerAutoMerge *controller) override
    {
        // Taken as a copy before the panel closes, since the controller goes with the panel.
        const THAutoMerge::Outcome outcome = controller->lastOutcome();
        if (QWidget *panel = m_dives->mergePanel())
            panel->close();
        THWindowController *window = m_dives->windowController();
        if (window)
            window->updateBottomStatisticsLabel();
        m_dives->loadProfile();
        // Skipped dives and a failed save share one message, a line each: two skipped entries and
        // a save error give three lines.
        QStringList problems = outcome.skipped;
        if (!outcome.saveError.isEmpty())
            problems.append(THLocalized(QStringLiteral("CouldNotSave")) + QStringLiteral(": ") + outcome.saveError);
        if (!problems.isEmpty() && window)
            window->showError(problems.join(QLatin1Char('\n')));
    }

private:
    THViewControllerDives *m_dives;
};

}

// Without a window or an Edit menu no actions are made and m_mergeCommands is left as it was.
void THViewControllerDives::setUpMergeCommands()
{
    THWindowController *window = windowController();
    QMenu *edit = window ? window->editMenu() : nullptr;
    if (!edit)
        return;
    auto *join = new QAction(THLocalized(QStringLiteral("MenuJoinDives")), this);
    join->setObjectName(QStringLiteral("menuJoinDives"));
    auto *merge = new QAction(THLocalized(QStringLiteral("MenuAutoMerge")), this);
    merge->setObjectName(QStringLiteral("menuAutoMerge"));
    edit->addSeparator();
    edit->addAction(join);
    edit->addAction(merge);
    connect(join, &QAction::triggered, this, [this] { mergeSelectedItems(); });
    connect(merge, &QAction::triggered, this, [this] { showAutoMergePanel(); });
    // Checked when the menu opens, after the window's own validation.
    connect(edit, &QMenu::aboutToShow, this, [this, join, merge] {
        // Join needs at least two selected objects. Auto Merge is off while its panel is open,
        // matching the early return in showAutoMergePanelInteractive().
        const bool shown = windowController() && windowController()->isVisibleController(this);
        join->setEnabled(shown && selectedDives().size() > 1);
        merge->setEnabled(shown && !m_mergePanel);
    });
    m_mergeCommands = {join, merge};
}

QWidget *THViewControllerDives::mergePanel() const
{
    return m_mergePanel;
}

THViewControllerAutoMerge *THViewControllerDives::mergeController() const
{
    return m_mergePanel ? m_mergePanel->findChild<THViewControllerAutoMerge *>() : nullptr;
}

// Opens the panel only if there is something to pair, and one panel at a time. With interactive
// false an empty search ends silently, so the search can run without bothering the diver.
void THViewControllerDives::showAutoMergePanelInteractive(bool interactive)
{
    if (m_mergePanel)
        return;
    const QList<THMergeEntry> entries = THAutoMerge::findEntries(managedObjectContext());
    if (entries.isEmpty()) {
        if (interactive)
            THUtilities::showModalAlertWithTitle(QStringLiteral("Nothing Found!"),
                                                 QStringLiteral("No dives were found that could be auto merged."));
        return;
    }
    QWidget *owner = windowController() ? windowController()->window() : nullptr;
    // Qt::Window makes the panel a separate window although it has a parent; the parent still owns
    // it and destroys it along with itself.
    auto *panel = new QWidget(owner, Qt::Window);
    panel->setObjectName(QStringLiteral("autoMergePanel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowTitle(QStringLiteral("Auto Merge"));
    auto *controller = new THViewControllerAutoMerge;
    controller->setDelegate(new MergeDelegate(this, panel));
    controller->setData(entries);
    addEdgeConstraintsTo(panel, controller);
    panel->resize(650, 400);
    // The panel is centred on the owner's frame, else on the primary screen, else on a fixed
    // rectangle. The offset of 325 and 200 is half the panel's size: an owner at 0,0 of 1000 by
    // 800 has its centre at 499,399, which puts the panel at 174,199.
    const QRect area = owner ? owner->frameGeometry()
                             : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                                 : QRect(0, 0, 650, 400));
    panel->move(area.center() - QPoint(325, 200));
    m_mergePanel = panel;
    panel->show();
    panel->raise();
    panel->activateWindow();
}

void THViewControllerDives::mergeSelectedItems()
{
    QList<THDive *> dives;
    for (THManagedObject *object : selectedDives())
        if (auto *dive = dynamic_cast<THDive *>(object))
            dives.append(dive);
    // Counted again after the cast, because the menu's check counts selected objects of any type.
    if (dives.size() <= 1)
        return;
    const THJoiner::Result result = THJoiner::mergeDives(dives);
    // A join that did not happen leaves nothing to save or refresh. An empty error means there is
    // nothing to tell, so the method ends silently.
    if (!result.joined) {
        if (!result.error.isEmpty() && windowController())
            windowController()->showError(result.error);
        return;
    }
    // A failed save is reported but does not end the method: the selection, statistics and profile
    // are still brought in line with the joined dive.
    THError error;
    if (managedObjectContext() && !managedObjectContext()->save(&error) && windowController())
        windowController()->showError(THLocalized(QStringLiteral("CouldNotSave")) + QStringLiteral(": ")
                                      + error.toString());
    if (THArrayController *list = divesController())
        list->setSelectedObjects({result.target});
    if (windowController())
        windowController()->updateBottomStatisticsLabel();
    loadProfile();
}
