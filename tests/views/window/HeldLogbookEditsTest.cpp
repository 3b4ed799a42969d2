// Edits made in the window while another program holds the logbook file past the busy time-out (a
// backup, a database browser): what an edit needs cannot be read, so the store refuses it. Every
// such edit is taken back whole at once, the diver is told why in the store's words, and nothing
// of it is left pending: once the file is free, the same edit goes through and the file holds it.
#include "views/ProfileTestSupport.h"
#include "views/HeldFileTestSupport.h"

#include "app/THShellTestSupport.h"
#include "app/THWindowController.h"
#include "model/THDataModel.h"
#include "model/THUtilities+Store.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THStoreError.h"
#include "platform/store/THUndoManager.h"
#include "support/THFileHolder.h"
#include "support/THRawSQLite.h"
#include "views/THContentViews.h"
#include "views/catalogue/critters/THViewControllerCritters.h"
#include "views/catalogue/divers/THViewControllerDivers.h"
#include "views/catalogue/gear/THViewControllerGear.h"
#include "views/catalogue/sites/THViewControllerSites.h"
#include "views/dives/THAutoMerge.h"
#include "views/dives/THViewControllerDives.h"
#include "views/inspector/THInspectorCompletion.h"
#include "views/inspector/THInspectorList.h"
#include "views/inspector/THInspectorTabGases.h"
#include "views/inspector/THViewControllerInspector.h"

#include <gtest/gtest.h>

#include <optional>

using THShellTest::Logbook;
using THShellTest::settle;
using THShellTest::Window;
using THTest::quickToGiveUp;

namespace {

// Every row of every table of the file, as text.
QStringList fileRows(const QString &path)
{
    // The rows are read through a connection of this helper's own, straight from the file, so
    // nothing the window holds in memory can colour the result. The file must be free when it is
    // called.
    THTest::RawSQLite db(path);
    QStringList rows;
    for (const QString &table : db.column(QStringLiteral(
             "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"))) {
        QStringList columns;
        // quote() writes a value as an SQL literal: NULL becomes the word NULL, text gets its
        // quotes and a blob becomes hex. Without it a single NULL column would make the whole ||
        // expression NULL, and the row's other values would drop out of the comparison.
        for (const QString &column : db.column(QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(table)))
            columns << QStringLiteral("quote(\"%1\")").arg(column);
        // For columns a and b of a table T this runs SELECT quote("a")||','||quote("b") FROM "T",
        // and a row holding 1 and Mask is listed as T:1,'Mask'. The table's name in front keeps
        // equal rows of different tables apart.
        for (const QString &row :
             db.column(QStringLiteral("SELECT %1 FROM \"%2\"").arg(columns.join(QStringLiteral("||','||")), table)))
            rows << table + QLatin1Char(':') + row;
    }
    // The SELECT above gives no order, so the list is sorted to make two readings of an unchanged
    // file equal. Duplicates stay, so a row added twice still shows.
    rows.sort();
    return rows;
}

// Two dives of one diver an hour apart at a site, each with a profile, a cylinder row, gear, a
// critter and a tag, the first with a bookmark; a second site and diver; a smart logbook.
void fillHeldLogbook(Logbook &l)
{
    // This dive is asked for only to reach the context. The rollback then drops it, so that the
    // logbook ends with just the two dives made in the loop.
    THManagedObjectContext *context = l.dive()->managedObjectContext();
    context->rollback();
    THManagedObject *diver = l.diver(QStringLiteral("Ann"), QStringLiteral("Lee"));
    l.diver(QStringLiteral("Bob"), QStringLiteral("Ray"));
    THManagedObject *site = l.site(QStringLiteral("Blue Hole"), QStringLiteral("Belize"));
    // No dive links to this site. It is the partner that the merge of sites needs, and it makes
    // the count of sites two, which the cases on sites look for afterwards.
    l.site(QStringLiteral("Wall"), QStringLiteral("Malta"));
    // One mask and one critter are shared by both dives, so deleting either has links on two dives
    // to deal with, not just a row of its own.
    THManagedObject *mask = context->insertNewObjectForEntityForName(QStringLiteral("GearItem"));
    mask->setValueForKey(QStringLiteral("name"), QStringLiteral("Mask"));
    THManagedObject *critter = context->insertNewObjectForEntityForName(QStringLiteral("Critter"));
    critter->setValueForKey(QStringLiteral("name"), QStringLiteral("Manta"));
    QList<THManagedObject *> dives;
    for (int i = 0; i < 2; ++i) {
        // The first pass gives held-1 at 09:00 and the second held-2 at 10:00. With 600 seconds
        // each, the first ends at 09:10, fifty minutes before the second starts. The identifiers
        // are what the cases find the dives by.
        THManagedObject *dive =
            l.dive({{QStringLiteral("diveNumber"), i + 1},
                    {QStringLiteral("identifier"), QStringLiteral("held-%1").arg(i + 1)},
                    {QStringLiteral("rawDate"), QDateTime(QDate(2024, 5, 1), QTime(9 + i, 0), QTimeZone::utc())},
                    {QStringLiteral("totalDuration"), 600},
                    {QStringLiteral("maxDepth"), 20.0},
                    {QStringLiteral("hasAir"), true}});
        static_cast<THDive *>(dive)->setSamples(
            THSampleUtils::sampleDataForArrayOfSamples(THProfileTest::squareDive(), THSampleOptionAir));
        dive->setObjectForKey(QStringLiteral("relationshipDiver"), diver);
        dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
        dive->addObjectForKey(QStringLiteral("relationshipGearItems"), mask);
        dive->addObjectForKey(QStringLiteral("relationshipDiveToCritter"), critter);
        THManagedObject *gas = context->insertNewObjectForEntityForName(QStringLiteral("Gas"));
        // The gases differ: 21.0 + 0 * 11 gives 21 for the first dive, 21.0 + 1 * 11 gives 32 for
        // the second.
        gas->setValueForKey(QStringLiteral("oxygen"), 21.0 + i * 11);
        THManagedObject *row = context->insertNewObjectForEntityForName(QStringLiteral("TankAndGas"));
        row->setValueForKey(QStringLiteral("order"), 1);
        row->setObjectForKey(QStringLiteral("relationshipGas"), gas);
        row->setObjectForKey(QStringLiteral("relationshipDive"), dive);
        dives << dive;
    }
    l.tag(QStringLiteral("Reef"), dives);
    // Only held-1 gets a bookmark, 200 seconds into its 600. The case that deletes one expects
    // exactly one icon there, while the case that adds one works on held-2, which starts with
    // none.
    THManagedObject *bookmark = context->insertNewObjectForEntityForName(QStringLiteral("Event"));
    bookmark->setValueForKey(QStringLiteral("type"), 28);
    bookmark->setValueForKey(QStringLiteral("time"), 200.0);
    bookmark->setObjectForKey(QStringLiteral("relationshipEventToDive"), dives.first());
    // Both dives have a maxDepth of 20.0 and so meet this predicate. The title is how the removal
    // case finds the logbook in the outline.
    l.diveLog(QStringLiteral("Deep"), QStringLiteral("maxDepth > 10"), 1);
}

// A window on a freshly filled logbook, with the helpers the cases use to select and find things.
// Members are built in the order they are declared and destroyed in reverse: the settings guard
// comes first and so outlives the window, and the graph comes last and so goes before the window
// whose dive it shows.
struct HeldWindow {
    HeldWindow() : window(fillHeldLogbook, quickToGiveUp)
    {
        // Deletions go without asking.
        THSettings::shared().setValue(QStringLiteral("warnBeforeDeletingItems"), false);
        THContentViews::registerContentViews();
        window.awake();
        // The host is an optional so that its making can wait until here, after awake() has run.
        host.emplace();
        // The test reads the undo manager without checking for null, so one is supplied if the
        // context has none.
        if (!context()->undoManager())
            context()->setUndoManager(std::make_shared<THUndoManager>());
        // The order matters: changes still waiting from the set-up are processed first, so that
        // any undo step they give exists when the stack is emptied. Emptied first, the stack could
        // gain a step that belongs to no edit.
        context()->processPendingChanges();
        context()->undoManager()->removeAllActions();
    }
    THManagedObjectContext *context() { return window.context(); }
    THWindowController *wc() { return window.wc.get(); }
    // Returns the first object of the entity whose value, as text, equals the one given. With no
    // match it records a failure that does not stop the test, and returns null. It fetches, so it
    // belongs in a case's ready step, while the file is free, and not in its run step.
    THManagedObject *named(const QString &entity, const QString &key, const QString &value)
    {
        for (THManagedObject *object : context()->executeFetchRequest(THFetchRequest(entity)))
            if (object->valueForKey(key).toString() == value)
                return object;
        ADD_FAILURE() << "no " << entity.toStdString() << " " << value.toStdString();
        return nullptr;
    }
    THManagedObject *named(const QString &entity, const QString &name)
    {
        return named(entity, QStringLiteral("name"), name);
    }
    // Shows the dives view, selects the given dives and opens the inspector on them. The filter is
    // cleared and the list rearranged before the selection is set, since a dive the list filters
    // out could not be selected in it.
    THViewControllerInspector *inspect(const QList<THManagedObject *> &selected)
    {
        auto *dives = static_cast<THViewControllerDives *>(wc()->viewControllerDives());
        wc()->loadDivesView();
        wc()->divesController()->setFilterPredicate(nullptr);
        wc()->divesController()->rearrangeObjects();
        wc()->divesController()->setSelectedObjects(selected);
        dives->getInfo();
        // Work queued by opening the inspector is let finish before the caller reaches into its
        // tabs.
        settle();
        return dives->inspectorController();
    }
    // Selects the dives anew and then gives the tab, for a ready step. A run step uses
    // shownGasesTab() instead.
    THInspectorTabGases *gasesTab(const QList<THManagedObject *> &selected)
    {
        inspect(selected);
        return shownGasesTab();
    }
    // Takes the tab from the inspector as it stands, with no new selection or fetch, so that with
    // the file held the edit itself is what meets the lock.
    THInspectorTabGases *shownGasesTab()
    {
        THViewControllerInspector *inspector =
            static_cast<THViewControllerDives *>(wc()->viewControllerDives())->inspectorController();
        auto *gases = dynamic_cast<THInspectorTabGases *>(inspector->tab(THViewControllerInspector::Gases));
        EXPECT_NE(gases, nullptr);
        return gases;
    }

    // The profile of a dive with its marks, as the dive list shows it.
    THGraphView *graphOf(const QString &identifier)
    {
        auto *dive = static_cast<THDive *>(named(QStringLiteral("Dive"), "identifier", identifier));
        // The graph belongs to this struct, and a further call replaces it: a pointer returned
        // earlier is then dangling.
        graph = std::make_unique<THGraphView>();
        graph->resize(800, 400);
        const THSampleList samples = THSampleUtils::samplesForDive(dive);
        auto feed = THProfileFeed::compute(*samples, THProfileFeed::input(*dive));
        graph->setDive(dive);
        graph->setPoints(samples, std::move(feed.values));
        graph->setMaxDepth(dive->valueForKey(QStringLiteral("maxDepth")));
        // The marks are checked last, once the dive, its points and its depth are set. A case
        // counts the icons as soon as this method returns.
        graph->checkEvents();
        return graph.get();
    }

    THAppTest::SettingsGuard settings{{QStringLiteral("warnBeforeDeletingItems"), QStringLiteral("THInspectorGeometry"),
                                       QStringLiteral("THCrittersViewDefault"), QStringLiteral("THSitesViewDefault"),
                                       QStringLiteral("showAlarms"), QStringLiteral("units")}};
    Window window;
    // After the window, which installs its own.
    std::optional<THAppTest::ScriptedInterfaceHost> host;
    // What the edit acts on, found while the file is free.
    THManagedObject *picked = nullptr;
    // The second dive of the auto-merge; the other cases leave it null.
    THManagedObject *other = nullptr;
    std::unique_ptr<THGraphView> graph;
};

// The text the diver should see: the store's error for a refused change, built around SQLite's own
// wording for a busy file. It is made by the same function as the store's errors, so the test does
// not spell out the localized sentence.
QString heldMessage()
{
    return THMakeStoreError(THStoreErrorChangeRefused, QStringLiteral("database is locked")).localizedDescription();
}

}

// Each edit, given while the file is held: nothing changes in the window or the file, no step is
// left to undo or redo, the diver is told once why, and the refusal does not stand. Once the file
// is free, the same edit is saved and the file holds it.
TEST(HeldLogbookEdits, AnEditTheStoreRefusesIsTakenBackWholeAndTheNextOneSaves)
{
    THAppTest::prepareApplication();
    // Both ready and run are called twice for a case, first around the refusal and then with the
    // file free, so neither may depend on being the first call. Ready may select and look up but
    // must leave no change pending, which the loop asserts. A case that leaves out shown gets an
    // empty function, which the loop skips.
    const struct {
        const char *edit;
        // Readies the views for the edit (the file is free).
        std::function<void(HeldWindow &)> ready;
        // Gives the edit.
        std::function<void(HeldWindow &)> run;
        // What the views show once the edit was taken back (none: nothing to look at).
        std::function<void(HeldWindow &)> shown = {};
    } cases[] = {
        {"gear deleted",
         [](HeldWindow &w) {
             w.wc()->loadGearManagementView();
             auto *gear = dynamic_cast<THViewControllerGear *>(w.wc()->gearController());
             gear->switchView(THViewControllerGear::TableMode);
             // The mask is linked to both dives, so its deletion concerns their links as well as
             // its own row.
             gear->gearArrayController()->setSelectedObjects({w.named(QStringLiteral("GearItem"), "Mask")});
         },
         [](HeldWindow &w) { w.wc()->gearController()->deleteSelectedItems(); }},
        {"gear edited",
         [](HeldWindow &w) {
             w.wc()->loadGearManagementView();
             auto *gear = dynamic_cast<THViewControllerGear *>(w.wc()->gearController());
             gear->gearArrayController()->setSelectedObjects({w.named(QStringLiteral("GearItem"), "Mask")});
         },
         [](HeldWindow &w) {
             // The mask was made without a serial, so this is a real change and the file must
             // differ once it is saved.
             dynamic_cast<THViewControllerGear *>(w.wc()->gearController())
                 ->setSelectedItemsValue(QStringLiteral("serial"), QStringLiteral("SN-7"));
         }},
        {"site deleted",
         [](HeldWindow &w) {
             w.wc()->loadSiteManagementView();
             auto *sites = dynamic_cast<THViewControllerSites *>(w.wc()->siteController());
             sites->switchView(THViewControllerSites::TableMode);
             // Blue Hole is the site both dives are linked to; deleting Wall would leave no dive
             // to update.
             sites->sitesControllerCollection()->setSelectedObjects({w.named(QStringLiteral("DiveSite"), "Blue Hole")});
         },
         [](HeldWindow &w) { w.wc()->siteController()->deleteSelectedItems(); },
         [](HeldWindow &w) {
             EXPECT_EQ(dynamic_cast<THViewControllerSites *>(w.wc()->siteController())->allSites().size(), 2)
                 << "the browser and the map keep every site";
         }},
        {"sites merged",
         [](HeldWindow &w) {
             w.wc()->loadSiteManagementView();
             auto *sites = dynamic_cast<THViewControllerSites *>(w.wc()->siteController());
             sites->switchView(THViewControllerSites::TableMode);
             // One of the two has dives and the other has none, so whichever is kept, the merge
             // has to settle where the dives belong.
             sites->sitesControllerCollection()->setSelectedObjects(
                 {w.named(QStringLiteral("DiveSite"), "Wall"), w.named(QStringLiteral("DiveSite"), "Blue Hole")});
         },
         [](HeldWindow &w) { dynamic_cast<THViewControllerSites *>(w.wc()->siteController())->mergeSelectedItems(); },
         [](HeldWindow &w) {
             EXPECT_EQ(dynamic_cast<THViewControllerSites *>(w.wc()->siteController())->allSites().size(), 2)
                 << "the browser and the map keep every site";
         }},
        {"critter deleted",
         [](HeldWindow &w) {
             w.wc()->loadCrittersView();
             auto *critters = dynamic_cast<THViewControllerCritters *>(w.wc()->crittersController());
             critters->switchView(THViewControllerCritters::TableMode);
             critters->crittersController()->setSelectedObjects({w.named(QStringLiteral("Critter"), "Manta")});
         },
         [](HeldWindow &w) { w.wc()->crittersController()->deleteSelectedItems(); }},
        {"diver deleted",
         [](HeldWindow &w) {
             w.wc()->loadDiversView();
             auto *divers = dynamic_cast<THViewControllerDivers *>(w.wc()->diversController());
             // Ann is the diver of both dives, and Bob of none.
             divers->divers()->setSelectedObjects({w.named(QStringLiteral("Diver"), "firstName", "Ann")});
         },
         [](HeldWindow &w) { dynamic_cast<THViewControllerDivers *>(w.wc()->diversController())->deleteDiver(); }},
        {"tag deleted in the inspector",
         [](HeldWindow &w) {
             w.inspect({w.named(QStringLiteral("Dive"), "identifier", "held-1")});
             // The tag is looked up now because the fetch could not be relied on with the file
             // held. Run then needs only the pointer.
             w.picked = w.named(QStringLiteral("Tag"), "Reef");
         },
         [](HeldWindow &w) {
             // The error handed back must stay empty in both rounds: in the first because the
             // alert already tells the diver, in the second because the deletion succeeds.
             QString error;
             THInspectorCompletion::deleteTokenObject(w.context(), w.picked, &error);
             EXPECT_TRUE(error.isEmpty()) << "told once, by the alert";
         }},
        {"cylinder added in the inspector",
         [](HeldWindow &w) { w.gasesTab(w.context()->executeFetchRequest(THFetchRequest(QStringLiteral("Dive")))); },
         [](HeldWindow &w) { w.shownGasesTab()->addNewTank(); }},
        {"cylinder removed in the inspector",
         [](HeldWindow &w) {
             THInspectorTabGases *gases = w.gasesTab({w.named(QStringLiteral("Dive"), "identifier", "held-1")});
             // Each dive was given one cylinder row, so item(0) below exists; the check stops the
             // step before a missing item would be used.
             ASSERT_GE(gases->tableViewTanksAndGases()->count(), 1);
             gases->tableViewTanksAndGases()->item(0)->setSelected(true);
         },
         [](HeldWindow &w) { w.shownGasesTab()->tankAndGasTableDeleteButtonPressed(); }},
        {"dives joined",
         [](HeldWindow &w) {
             w.wc()->loadDivesView();
             w.wc()->divesController()->setFilterPredicate(nullptr);
             w.wc()->divesController()->rearrangeObjects();
             w.wc()->divesController()->setSelectedObjects(
                 w.context()->executeFetchRequest(THFetchRequest(QStringLiteral("Dive"))));
         },
         [](HeldWindow &w) {
             static_cast<THViewControllerDives *>(w.wc()->viewControllerDives())->mergeSelectedItems();
         }},
        {"dives auto-merged",
         [](HeldWindow &w) {
             // The later dive, held-2, is handed over first and the earlier one second. Both are
             // found anew at each ready step.
             w.picked = w.named(QStringLiteral("Dive"), "identifier", "held-2");
             w.other = w.named(QStringLiteral("Dive"), "identifier", "held-1");
         },
         [](HeldWindow &w) {
             THAutoMerge::performMerge({{static_cast<THDive *>(w.picked), static_cast<THDive *>(w.other), true}});
         }},
        {"smart logbook removed",
         [](HeldWindow &w) {
             w.wc()->setOutlineViewSelectionToNodeTitled(QStringLiteral("Deep"));
             // removePredicate() is given no argument and works from the selection, so without a
             // selected node the case would test nothing.
             ASSERT_TRUE(w.wc()->selectedNode());
         },
         [](HeldWindow &w) { w.wc()->removePredicate(); }},
        {"bookmark added on the profile", [](HeldWindow &w) { w.graphOf(QStringLiteral("held-2")); },
         [](HeldWindow &w) {
             // A sample made by hand, halfway through the 600 seconds and at the dive's maximum
             // depth of 20.
             THSample sample;
             sample.time = 300;
             sample.depth = 20;
             w.graph->addBookmark(sample);
         }},
        {"bookmark deleted on the profile",
         [](HeldWindow &w) {
             THGraphView *graph = w.graphOf(QStringLiteral("held-1"));
             // This is the bookmark from the set-up. The count also guards the call of first() in
             // the run step, which needs a list that is not empty.
             ASSERT_EQ(graph->icons().size(), 1);
         },
         [](HeldWindow &w) { w.graph->icons().first()->deleteAlarm(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.edit);
        // A new window and logbook for each case, so an edit saved by one case cannot affect the
        // next.
        HeldWindow w;
        THManagedObjectContext *context = w.context();
        const QString path = w.window.store.path;
        // Read before ready, so the later comparison also shows that readying the views wrote
        // nothing.
        const QStringList before = fileRows(path);
        c.ready(w);
        settle();
        // Refreshing an object without merging, as done below, would throw away its unsaved
        // changes, so there must be none by now.
        ASSERT_FALSE(context->hasChanges());
        // The number of steps is measured, not taken to be zero, so a step that ready might leave
        // does not count against the edit.
        const int steps = context->undoManager()->undoSteps();
        {
            // The window holds no values, as after another program's change was merged.
            for (THManagedObject *object : context->registeredObjects())
                context->refreshObject(object, false);
            // The file is held only after the objects were refreshed: their values must then be
            // read again from a file that cannot be read. The holder lives until the end of this
            // block.
            THTest::FileHolder holder(path);
            THTest::LogCapture log;
            c.run(w);
            // Alerts and view updates that the edit queued arrive here, still within the hold,
            // before they are counted.
            settle();
            QStringList told;
            for (const THInterfaceHost::Alert &alert : std::as_const(w.host->alerts))
                told << alert.messageText + QStringLiteral(": ") + alert.informativeText;
            // Comparing whole lists checks the number and the wording at once: no alert, or the
            // same alert twice, fails just as a wrong text does.
            EXPECT_EQ(told, QStringList{THLocalized(QStringLiteral("Error")) + QStringLiteral(": ") + heldMessage()});
            EXPECT_TRUE(context->insertRefusal().isNull()) << "the refusal does not stand";
            EXPECT_FALSE(context->hasChanges()) << "nothing is left pending";
            EXPECT_EQ(context->undoManager()->undoSteps(), steps);
            // An edit taken back by a plain undo would leave itself open to redo, and the diver
            // could then bring the refused edit back.
            EXPECT_FALSE(context->undoManager()->canRedo());
            if (c.shown)
                c.shown(w);
        }
        // This stands outside the block because the holder must have let go before the file can be
        // read.
        EXPECT_EQ(fileRows(path), before);

        // The file free, the same edit is saved.
        w.host->alerts.clear();
        // The selection, the objects found and the graph are set up again, since the refused
        // attempt may have altered what the views have selected.
        c.ready(w);
        settle();
        c.run(w);
        settle();
        // Some edits may leave their changes pending, so a save is asked for before the file is
        // compared.
        EXPECT_TRUE(w.wc()->saveAction());
        // The list was cleared after the first attempt, so an alert here could come only from the
        // second.
        EXPECT_TRUE(w.host->alerts.isEmpty());
        EXPECT_FALSE(context->hasChanges());
        // Written as a plain truth check, a failure prints the message and not two full listings
        // of the file.
        EXPECT_TRUE(fileRows(path) != before) << "the file holds the edit";
    }
}
