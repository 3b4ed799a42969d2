// A logbook whose key counters are at the end of their range takes no new object. Every way the
// window, the importers and the merges make one meets that refusal: the work stops with the
// store's message, what it made so far is taken back, and nothing half-made reaches the file.

#include "app/THFileImportTestSupport.h"
#include "app/THShellTestSupport.h"
#include "app/THSiteImport.h"
#include "app/THViewControllerSiteImporter.h"
#include "app/ThalvonAppDelegate.h"
#include "model/THDiveSite.h"
#include "download/THImportMode.h"
#include "interchange/THCatalogueLists.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THStoreError.h"
#include "platform/store/THUndoManager.h"
#include "support/THNoKeysLeftLogbook.h"
#include "support/THRawSQLite.h"
#include "views/THContentViews.h"
#include "views/catalogue/critters/THViewControllerCritters.h"
#include "views/catalogue/gear/THViewControllerGear.h"
#include "views/dives/THViewControllerDives.h"
#include "views/inspector/THInspectorCell.h"
#include "views/inspector/THInspectorCompletion.h"
#include "views/inspector/THInspectorCrittersTab.h"
#include "views/inspector/THInspectorGearTab.h"
#include "views/inspector/THInspectorList.h"
#include "views/inspector/THInspectorTabGases.h"
#include "views/inspector/THInspectorTabLocation.h"
#include "views/inspector/THViewControllerInspector.h"
#include "views/profile/THGraphView.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTemporaryDir>
#include <optional>

using THInspectorCompletion::TokenKind;
using THShellTest::Logbook;
using THShellTest::settle;

using THTest::noKeysMessage;
using THTest::tableCounts;
using THTest::useUpKeys;

namespace {

// The main window on a logbook filled by fill whose keys are then used up.
struct FullLogbook {
    explicit FullLogbook(const std::function<void(Logbook &)> &fill)
    {
        THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
        {
            THManagedObjectContext context(THConcurrencyType::MainQueue, store.coordinator);
            Logbook logbook(&context);
            fill(logbook);
            logbook.save();
        }
        store.coordinator.reset();
        useUpKeys(store.path);
        store.coordinator = store.open();
        wc = std::make_unique<THWindowController>(nullptr, store.coordinator);
        host.emplace();
        THContentViews::registerContentViews();
        wc->awakeFromNib();
        settle();
        if (!context()->undoManager())
            context()->setUndoManager(std::make_shared<THUndoManager>());
        context()->processPendingChanges();
        context()->undoManager()->removeAllActions();
        dives = static_cast<THViewControllerDives *>(wc->viewControllerDives());
    }
    ~FullLogbook()
    {
        if (wc)
            THTest::waitUntil([this] { return !wc->isImporting(); }, 60000);
    }
    THManagedObjectContext *context() const { return wc->managedObjectContext(); }
    THManagedObject *named(const QString &entity, const QString &name) const
    {
        for (THManagedObject *object : context()->executeFetchRequest(THFetchRequest(entity)))
            if (object->valueForKey(QStringLiteral("name")).toString() == name)
                return object;
        return nullptr;
    }
    QList<THManagedObject *> allDives() const
    {
        return context()->executeFetchRequest(THFetchRequest(THDive::entityName()));
    }
    THManagedObject *dive(const QString &identifier) const
    {
        for (THManagedObject *object : allDives())
            if (object->valueForKey(QStringLiteral("identifier")).toString() == identifier)
                return object;
        return nullptr;
    }
    THViewControllerInspector *inspect(const QList<THManagedObject *> &selected)
    {
        wc->loadDivesView();
        wc->divesController()->setFilterPredicate(nullptr);
        wc->divesController()->rearrangeObjects();
        wc->divesController()->setSelectedObjects(selected);
        dives->getInfo();
        settle();
        return dives->inspectorController();
    }

    THAppTest::SettingsGuard settings{{QStringLiteral("THFirstLaunch"), QStringLiteral("warnBeforeDeletingItems"),
                                       QStringLiteral("THInspectorGeometry"),
                                       QStringLiteral("THPreferenceShowDisabledGear"),
                                       QStringLiteral("THPreferenceShowDiversGearOnly"), QStringLiteral("units"),
                                       QStringLiteral("divesTableSort"), QStringLiteral("THDivesViewDefaultView"),
                                       QStringLiteral("THGearViewDefault"), QStringLiteral("THCrittersViewDefault")}};
    THTest::TemporaryDataHome home;
    THAppTest::TemporaryStore store;
    std::unique_ptr<THWindowController> wc;
    // After the window, which installs its own.
    std::optional<THAppTest::ScriptedInterfaceHost> host;
    THViewControllerDives *dives = nullptr;
};

// A little of everything: a diver, two dives an hour apart with an event, a tank row, a tag and
// gear, a site, a critter, a smart logbook.
void fillNoKeysLogbook(Logbook &l)
{
    THManagedObjectContext *context = l.dive()->managedObjectContext();
    context->rollback();
    THManagedObject *diver = l.diver(QStringLiteral("Ann"), QStringLiteral("Lee"));
    QList<THManagedObject *> dives;
    for (int i = 0; i < 2; ++i) {
        THManagedObject *dive = l.dive({{QStringLiteral("diveNumber"), i + 1},
                                        {QStringLiteral("identifier"), QStringLiteral("dive-%1").arg(i + 1)},
                                        {QStringLiteral("totalDuration"), 1800},
                                        {QStringLiteral("maxDepth"), 18.0}});
        static_cast<THDive *>(dive)->setDate(QDateTime(QDate(2024, 5, 1), QTime(9 + i, 0), QTimeZone::utc()));
        dive->setObjectForKey(QStringLiteral("relationshipDiver"), diver);
        THManagedObject *event = context->insertNewObjectForEntityForName(QStringLiteral("Event"));
        event->setValueForKey(QStringLiteral("type"), 1);
        event->setValueForKey(QStringLiteral("time"), 60.0);
        event->setObjectForKey(QStringLiteral("relationshipEventToDive"), dive);
        THManagedObject *gas = context->insertNewObjectForEntityForName(QStringLiteral("Gas"));
        gas->setValueForKey(QStringLiteral("oxygen"), 21.0 + i * 11);
        THManagedObject *row = context->insertNewObjectForEntityForName(QStringLiteral("TankAndGas"));
        row->setValueForKey(QStringLiteral("order"), 1);
        row->setObjectForKey(QStringLiteral("relationshipGas"), gas);
        row->setObjectForKey(QStringLiteral("relationshipDive"), dive);
        dives << dive;
    }
    // A log of an older version of the list tests' parser, offered for a refresh.
    dives[0]->setValueForKey(QStringLiteral("rawData"), QByteArrayLiteral("18"));
    dives[0]->setValueForKey(QStringLiteral("parserType"), QStringLiteral("listcmds_fake_parser"));
    dives[0]->setValueForKey(QStringLiteral("parserVersion"), 1);
    l.tag(QStringLiteral("Reef"), {dives[0]});
    THManagedObject *mask = context->insertNewObjectForEntityForName(QStringLiteral("GearItem"));
    mask->setValueForKey(QStringLiteral("name"), QStringLiteral("Mask"));
    mask->setValueForKey(QStringLiteral("type"), QStringLiteral("Mask"));
    dives[0]->addObjectForKey(QStringLiteral("relationshipGearItems"), mask);
    l.site(QStringLiteral("Blue Hole"), QStringLiteral("Belize"));
    THManagedObject *critter = context->insertNewObjectForEntityForName(QStringLiteral("Critter"));
    critter->setValueForKey(QStringLiteral("name"), QStringLiteral("Manta"));
    l.diveLog(QStringLiteral("Deep"), QStringLiteral("maxDepth > 10"), 1);
}

}

// Every window edit that makes an object, on a logbook that can take none: the diver is told once,
// in the store's words; the edit leaves nothing pending and no step to undo or redo; a save
// afterwards works and the file is as it was.
TEST(NoKeysLeft, WindowEditsAreGivenUpWhole)
{
    THAppTest::prepareApplication();
    FullLogbook f(fillNoKeysLogbook);
    THManagedObjectContext *context = f.context();
    ASSERT_EQ(f.allDives().size(), 2);
    QTemporaryDir dir;

    const struct {
        const char *edit;
        std::function<void()> run;
    } cases[] = {
        {"new dive", [&] { f.dives->addDive(); }},
        {"duplicate dives",
         [&] {
             f.wc->loadDivesView();
             f.wc->divesController()->setSelectedObjects(f.allDives());
             f.dives->duplicateDives();
         }},
        {"join dives",
         [&] {
             f.wc->loadDivesView();
             f.wc->divesController()->setSelectedObjects(f.allDives());
             f.dives->mergeSelectedItems();
         }},
        {"dive refreshed from its log",
         [&] {
             f.wc->loadDivesView();
             f.wc->divesController()->setSelectedObjects({f.dive(QStringLiteral("dive-1"))});
             f.dives->refreshSelectedDives();
         }},
        {"bookmark on the profile",
         [&] {
             THGraphView graph;
             graph.setDive(static_cast<THDive *>(f.allDives().first()));
             graph.addBookmark(THSample());
         }},
        {"tag typed in the inspector",
         [&] { f.inspect({f.allDives().first()})->addToken(TokenKind::Tags, QStringLiteral("Wreck")); }},
        {"buddy typed in the inspector",
         [&] { f.inspect({f.allDives().first()})->addToken(TokenKind::Buddies, QStringLiteral("Bob Ray")); }},
        {"tag made a type",
         [&] {
             QString error;
             EXPECT_FALSE(THInspectorCompletion::convertTagToType(
                 context, f.named(QStringLiteral("Tag"), QStringLiteral("Reef")), &error));
             EXPECT_TRUE(error.isEmpty()) << "told once, by the alert";
         }},
        {"site made in the inspector",
         [&] {
             THViewControllerInspector *inspector = f.inspect({f.allDives().first()});
             auto *location =
                 dynamic_cast<THInspectorTabLocation *>(inspector->tab(THViewControllerInspector::Location));
             ASSERT_NE(location, nullptr);
             location->quickSiteControllerShouldCreateSite(nullptr, QStringLiteral("Point"), QStringLiteral("North"),
                                                           QStringLiteral("Belize"));
         }},
        {"gear group made in the inspector",
         [&] {
             THViewControllerInspector *inspector = f.inspect({f.allDives().first()});
             auto *gear = dynamic_cast<THInspectorGearTab *>(inspector->tab(THViewControllerInspector::Gear));
             ASSERT_NE(gear, nullptr);
             ASSERT_GE(gear->gearTable()->count(), 1);
             gear->gearTable()->item(0)->setSelected(true);
             gear->createGroup(nullptr);
             inspector->textFieldController()->textField()->setText(QStringLiteral("Snorkel"));
             inspector->textFieldController()->create();
         }},
        {"critter made in the inspector",
         [&] {
             THViewControllerInspector *inspector = f.inspect({f.allDives().first()});
             auto *critters =
                 dynamic_cast<THInspectorCrittersTab *>(inspector->tab(THViewControllerInspector::Critters));
             ASSERT_NE(critters, nullptr);
             critters->filterField()->setText(QStringLiteral("Nudibranch"));
             critters->crittersTableCreateButtonPressed();
         }},
        {"tank added in the inspector",
         [&] {
             THViewControllerInspector *inspector = f.inspect(f.allDives());
             auto *gases = dynamic_cast<THInspectorTabGases *>(inspector->tab(THViewControllerInspector::Gases));
             ASSERT_NE(gases, nullptr);
             gases->addNewTank();
         }},
        {"gear duplicated",
         [&] {
             f.wc->loadGearManagementView();
             auto *gear = dynamic_cast<THViewControllerGear *>(f.wc->gearController());
             gear->gearArrayController()->setSelectedObjects(
                 {f.named(QStringLiteral("GearItem"), QStringLiteral("Mask"))});
             gear->duplicateSelectedItems();
         }},
        {"service record added",
         [&] {
             f.wc->loadGearManagementView();
             auto *gear = dynamic_cast<THViewControllerGear *>(f.wc->gearController());
             gear->gearArrayController()->setSelectedObjects(
                 {f.named(QStringLiteral("GearItem"), QStringLiteral("Mask"))});
             gear->addServiceRecord();
         }},
        {"new gear",
         [&] {
             f.wc->loadGearManagementView();
             f.wc->gearController()->addGear();
         }},
        {"new gear group",
         [&] {
             f.wc->loadGearManagementView();
             f.wc->gearController()->addGroup();
         }},
        {"new site",
         [&] {
             f.wc->loadSiteManagementView();
             f.wc->siteController()->newItem();
         }},
        {"new certification",
         [&] {
             f.wc->loadCertificationsView();
             f.wc->certsController()->newItem();
         }},
        {"new critter",
         [&] {
             f.wc->loadCrittersView();
             f.wc->crittersController()->newItem();
         }},
        {"new critter category",
         [&] {
             f.wc->loadCrittersView();
             auto *critters = dynamic_cast<THViewControllerCritters *>(f.wc->crittersController());
             critters->crittersController()->setSelectedObjects(
                 {f.named(QStringLiteral("Critter"), QStringLiteral("Manta"))});
             critters->setCategoryText(QStringLiteral("Rays"));
         }},
        {"new diver",
         [&] {
             f.wc->loadDiversView();
             f.wc->diversController()->newItem();
         }},
        {"new smart logbook",
         [&] {
             f.wc->showPredicatePanel();
             f.wc->savePredicate();
             f.wc->cancelSmartDivelog();
         }},
        {"smart logbook duplicated",
         [&] {
             f.wc->setOutlineViewSelectionToNodeTitled(QStringLiteral("Deep"));
             ASSERT_TRUE(f.wc->selectedNode());
             f.wc->copySelectedDiveLog();
         }},
        {"sites list imported",
         [&] {
             THViewControllerSiteImporter sheet;
             sheet.setManagedObjectContext(context);
             THDiveSiteProxy known, fresh;
             known.site = static_cast<THDiveSite *>(f.named(QStringLiteral("DiveSite"), QStringLiteral("Blue Hole")));
             known.action = THSiteImportActionUpdateGPS;
             known.gpsLat = 17.3;
             known.gpsLon = -87.5;
             fresh.name = QStringLiteral("Wall");
             fresh.country = QStringLiteral("Malta");
             sheet.setProxies({known, fresh});
             sheet.importData();
         }},
        {"critters list imported",
         [&] {
             const QString list = THFileImportTest::writeFile(
                 dir, QStringLiteral("critters.xml"),
                 THFileImportTest::doctype("critters", THCrittersList::doctypeSystemIdentifier)
                     + "<critters><critter><name>Turtle</name><species>Chelonia mydas</species><size>1</size>"
                       "<category>Reptiles</category></critter></critters>");
             f.wc->importCrittersFromFilenames({list});
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.edit);
        const QStringList before = tableCounts(f.store.path);
        const qsizetype alerts = f.host->alerts.size();
        c.run();
        settle();
        QStringList told;
        for (qsizetype i = alerts; i < f.host->alerts.size(); ++i)
            told << f.host->alerts[i].informativeText;
        EXPECT_EQ(told, QStringList{noKeysMessage()});
        EXPECT_TRUE(context->insertRefusal().isNull()) << "the refusal was handled";
        EXPECT_TRUE(context->insertedObjects().isEmpty()) << "nothing half-made is left";
        EXPECT_FALSE(context->hasChanges());
        EXPECT_FALSE(context->undoManager()->canRedo());
        THError error;
        EXPECT_TRUE(context->save(&error)) << error.toString().toStdString();
        EXPECT_EQ(tableCounts(f.store.path), before);
        EXPECT_EQ(f.allDives().size(), 2);
    }
}

// A full logbook without a diver opens: the window's first diver cannot be made, the diver is
// told so once, and the window goes on with nothing pending.
TEST(NoKeysLeft, AFullLogbookWithoutADiverOpens)
{
    THAppTest::prepareApplication();
    FullLogbook f([](Logbook &l) { l.dive({{QStringLiteral("diveNumber"), 1}}); });
    QStringList told;
    for (const THInterfaceHost::Alert &alert : std::as_const(f.host->alerts))
        told << alert.informativeText;
    EXPECT_EQ(told, QStringList{noKeysMessage()});
    EXPECT_EQ(f.context()->countForFetchRequest(THFetchRequest(QStringLiteral("Diver"))), 0);
    EXPECT_TRUE(f.context()->insertRefusal().isNull());
    EXPECT_FALSE(f.context()->hasChanges());
    EXPECT_EQ(f.allDives().size(), 1);
}

// The store's side: a refused insert is recorded with its message, a save while it stands writes
// nothing and reports it, and taking the work back (or a rollback) clears it.
TEST(NoKeysLeft, ARefusedInsertStopsTheSaveUntilHandled)
{
    THAppTest::prepareApplication();
    THAppTest::TemporaryStore store;
    {
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, store.coordinator);
        Logbook(&context).dive({{QStringLiteral("identifier"), QStringLiteral("kept")}});
        ASSERT_TRUE(context.save());
    }
    store.coordinator.reset();
    useUpKeys(store.path);
    store.coordinator = store.open();
    const QStringList before = tableCounts(store.path);

    THManagedObjectContext context(THConcurrencyType::PrivateQueue, store.coordinator);
    THManagedObject *kept = context.executeFetchRequest(THFetchRequest(THDive::entityName())).value(0);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(context.insertRefusal().isNull());
    // A change of the stored dive, then an insert that the store refuses.
    kept->setValueForKey(QStringLiteral("notes"), QStringLiteral("half"));
    EXPECT_EQ(context.insertNewObjectForEntityForName(THDive::entityName()), nullptr);
    EXPECT_EQ(context.insertNewObject<THDive>(THDive::entityName()), nullptr);
    const THError refusal = context.insertRefusal();
    EXPECT_EQ(refusal.domain, THStoreErrorDomain);
    EXPECT_EQ(refusal.code, THStoreErrorNoKeyLeft);
    EXPECT_EQ(refusal.localizedDescription(), noKeysMessage());
    EXPECT_NE(noKeysMessage(), QStringLiteral("StoreErrorNoKeyLeft")) << "the message is in the table";

    THError error;
    EXPECT_FALSE(context.save(&error));
    EXPECT_EQ(error.code, THStoreErrorNoKeyLeft);
    EXPECT_EQ(tableCounts(store.path), before);
    EXPECT_TRUE(context.hasChanges()) << "the caller decides what to take back";

    // Taken back by a rollback: the refusal goes with it and saves work again.
    context.rollback();
    EXPECT_TRUE(context.insertRefusal().isNull());
    kept->setValueForKey(QStringLiteral("notes"), QStringLiteral("whole"));
    EXPECT_TRUE(context.save(&error)) << error.toString().toStdString();

    // A caller that took back its own objects clears the refusal itself; a refusal with nothing
    // pending is forgotten by the next save.
    EXPECT_EQ(context.insertNewObjectForEntityForName(QStringLiteral("Buddy")), nullptr);
    EXPECT_FALSE(context.insertRefusal().isNull());
    EXPECT_TRUE(context.save(&error));
    EXPECT_TRUE(context.insertRefusal().isNull());
    EXPECT_EQ(context.insertNewObjectForEntityForName(QStringLiteral("Buddy")), nullptr);
    context.clearInsertRefusal();
    EXPECT_TRUE(context.insertRefusal().isNull());
}

// Files of every kind the window imports, into a logbook that can take no new object: each import
// ends with the store's message among what the window shows, and the file keeps not a row more.
TEST(NoKeysLeft, FileImportsStopWithTheStoresMessage)
{
    THAppTest::prepareApplication();
    ThalvonAppDelegate::registerImporterClasses();
    THAppTest::SettingsGuard importSettings{{QStringLiteral("defaultImportDirectory"), THImportModes::settingKey}};
    THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
    FullLogbook f(fillNoKeysLogbook);
    QTemporaryDir dir;
    const QString oceanic = THFileImportTest::writeFile(
        dir, QStringLiteral("export.txt"),
        "Dive Log Export\nPDC Model: ATMOS 2\nPDC Serial #: 123456\nLife Time Dive #: 42\nDive Date: 25/12/2015\n"
        "Dive Time: 10:30\nDive Mode: Normal\nMax. Depth: 18.5\nFO2: 32\nStart Pressure: 200\n"
        "Elapsed Dive Time (hr:min);Depth;a;b;c;d;e;f;g;Temperature;Pressure Reading\n"
        "00:00:15;5,0;0;0;0;0;0;0;0;15;190\n00:00:30;10,0;0;0;0;0;0;0;0;14;180\n"
        "-------------------------------------------------------------\n");
    const char *shared[] = {"divesoft/Freedom_MIX_header_v1_00000115.dlf",
                            "fit/garmin_2023-08-17-08-51-59.fit",
                            "sde/TestDiveDM3.SDE",
                            "seabear/TestDiveSeabearHUDC.csv",
                            "dm4/TestDiveDM5.db",
                            "divinglog/TestDivingLog4.1.1.sql",
                            "udcf/TestDiveDivelogsDE.udcf",
                            "uddf/test42.uddf"};
    QStringList files{oceanic};
    for (const char *name : shared) {
        const QString path = THTest::sharedFixture(QLatin1String(name));
        if (path.isEmpty())
            GTEST_SKIP() << "the shared fixture " << name << " is not on this machine";
        files << path;
    }
    for (const QString &file : std::as_const(files)) {
        SCOPED_TRACE(file.toStdString());
        const QStringList before = tableCounts(f.store.path);
        const qsizetype alerts = f.host->alerts.size();
        f.wc->application_openFiles(ThalvonAppDelegate::filesFromArguments({QStringLiteral("Thalvon"), file}));
        ASSERT_TRUE(THTest::waitUntil([&] { return !f.wc->isImporting(); }, 60000));
        settle();
        QStringList told;
        for (qsizetype i = alerts; i < f.host->alerts.size(); ++i)
            told << f.host->alerts[i].messageText + QLatin1Char('|') + f.host->alerts[i].informativeText;
        EXPECT_TRUE(told.join(QLatin1Char('\n')).contains(noKeysMessage()))
            << told.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(f.context()->hasChanges());
        EXPECT_TRUE(f.context()->insertRefusal().isNull());
        EXPECT_EQ(tableCounts(f.store.path), before);
        EXPECT_EQ(f.allDives().size(), 2);
    }
}
