// Dives deleted in the window while another program holds the logbook file past the busy time-out
// (a backup, a database browser): what the deletion keeps for its undo cannot be read, so nothing
// is deleted and the diver is told the logbook is busy; so is a redo of the deletion. Once the
// file is free, the same deletion, its undo and redo keep every dive's raw data, profile and
// tanks.
#include "ListCommandsTestSupport.h"
#include "views/HeldFileTestSupport.h"

#include "app/THWindowController.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "model/THUtilities+Factories.h"
#include "model/THUtilities+Store.h"
#include "platform/THLocalization.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THStoreError.h"
#include "support/THFileHolder.h"
#include "support/THRawSQLite.h"
#include "support/THTestSupport.h"

#include <sqlite3.h>

namespace unreadabledelete {

using namespace ListCommandsTest;

using THTest::FileHolder;
using THTest::quickToGiveUp;

// Each dive as the file holds it: identifier, then its raw data, profile and tank count; and the
// number of tank rows.
QStringList divesInFile(const QString &path)
{
    auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError error;
    EXPECT_TRUE(coordinator->addPersistentStore(path, THUtilities::storeOptions(), &error));
    THManagedObjectContext reader(THConcurrencyType::PrivateQueue, coordinator);
    QStringList lines;
    for (THManagedObject *dive : reader.executeFetchRequest(THFetchRequest(THDive::entityName())))
        lines << QStringLiteral("%1 raw=%2 samples=%3 tanks=%4")
                     .arg(dive->valueForKey(QStringLiteral("identifier")).toString(),
                          QString::fromLatin1(dive->valueForKey(QStringLiteral("rawData")).toByteArray().toHex()),
                          QString::fromLatin1(dive->valueForKey(QStringLiteral("samples")).toByteArray().toHex()))
                     .arg(dive->objectsForKey(QStringLiteral("relationshipTanksAndGases")).size());
    lines.sort();
    THTest::RawSQLite db(path);
    lines << QStringLiteral("tank rows ") + db.column(QStringLiteral("SELECT count(*) FROM ZTankAndGas")).join(',');
    return lines;
}

}

using namespace unreadabledelete;

TEST(UnreadableLogbookDelete, NothingIsDeletedWhileTheFileIsHeldAndTheDeletionIsWholeOnceItIsFree)
{
    THAppTest::prepareApplication();
    // One dive (a command of one part) and a long deletion of many.
    for (const int picked : {1, 40}) {
        SCOPED_TRACE(picked);
        THAppTest::SettingsGuard settings({QStringLiteral("warnBeforeDeletingItems")});
        THSettings::shared().setValue(QStringLiteral("warnBeforeDeletingItems"), false);
        THContentViews::registerContentViews();
        Window window(
            [](Logbook &l) {
                for (int i = 0; i < 40; ++i) {
                    auto *dive =
                        static_cast<THDive *>(l.dive({{QStringLiteral("identifier"), QStringLiteral("u%1").arg(i)},
                                                      {QStringLiteral("diveNumber"), i + 1}}));
                    dive->setSamples(profile({0, double(5 + i % 30), double(3 + i % 7), 0}));
                    dive->setValueForKey(QStringLiteral("rawData"), QByteArray(64 + i, char('a' + i % 26)));
                    dive->addTankAndGas(THUtilities::tankWithO2(21, 0, 200, 50 + i, 600, dive->managedObjectContext()));
                }
            },
            quickToGiveUp);
        window.awake();
        THAppTest::ScriptedInterfaceHost host;
        THManagedObjectContext *context = window.context();
        if (!context->undoManager())
            context->setUndoManager(std::make_shared<THUndoManager>());
        context->processPendingChanges();
        context->undoManager()->removeAllActions();
        auto *dives = static_cast<THViewControllerDives *>(window.wc->viewControllerDives());
        const QString path = window.store.path;
        const QStringList before = divesInFile(path);
        ASSERT_EQ(before.size(), 41);
        // The window holds none of the dives' values, as after opening the logbook.
        for (THManagedObject *object : context->registeredObjects())
            context->refreshObject(object, false);
        settle();

        QList<THManagedObject *> picks;
        const auto pick = [&] {
            QList<THManagedObject *> all = context->executeFetchRequest(THFetchRequest(THDive::entityName()));
            std::sort(all.begin(), all.end(),
                      [](THManagedObject *a, THManagedObject *b) { return a->primaryKey() < b->primaryKey(); });
            picks = all.mid(0, picked);
            window.wc->divesController()->rearrangeObjects();
            window.wc->divesController()->setAvoidsEmptySelection(false);
            dives->setShouldDisplayProfiles(false);
            window.wc->divesController()->setSelectedObjects(picks);
        };
        const auto commandEnded = [&] {
            return waitFor([&] { return !dives->isRunningCommand() && !window.wc->isRunningCommand(); }, 60000);
        };
        pick();
        {
            FileHolder holder(path);
            THTest::LogCapture log;
            dives->deleteSelectedItems();
            ASSERT_TRUE(commandEnded());
            // Told once, as the window tells its errors, in the store's words for a held file.
            const QString told =
                THLocalized(QStringLiteral("CommandRefused"))
                    .arg(THLocalized(QStringLiteral("Delete Dives")),
                         THMakeStoreError(THStoreErrorChangeRefused, QStringLiteral("database is locked"))
                             .localizedDescription());
            ASSERT_TRUE(waitFor([&] { return !host.alerts.isEmpty(); }, 10000));
            EXPECT_EQ(host.alerts.first().messageText, THLocalized(QStringLiteral("Error")));
            EXPECT_EQ(host.alerts.first().informativeText, told);
            EXPECT_FALSE(context->hasChanges());
            EXPECT_FALSE(context->undoManager()->canUndo()) << "no step is left";
            EXPECT_TRUE(context->insertRefusal().isNull());
            for (THManagedObject *dive : picks)
                EXPECT_TRUE(dive->managedObjectContext() && !dive->isDeleted());
        }
        EXPECT_EQ(divesInFile(path), before);

        // The file free, the same deletion goes through, and its undo brings every dive back
        // with its raw data, profile and tanks.
        host.alerts.clear();
        for (THManagedObject *object : context->registeredObjects())
            context->refreshObject(object, false);
        pick();
        dives->deleteSelectedItems();
        ASSERT_TRUE(commandEnded());
        ASSERT_TRUE(waitFor([&] { return !context->hasChanges(); }, 60000));
        EXPECT_EQ(divesInFile(path).size(), 41 - picked);
        window.wc->performUndo();
        ASSERT_TRUE(commandEnded());
        ASSERT_TRUE(waitFor([&] { return !context->hasChanges(); }, 60000));
        EXPECT_EQ(divesInFile(path), before);
        EXPECT_TRUE(host.alerts.isEmpty());
        // Its redo (of one dive a step of its own, of many a part at a time) meets the held file as
        // the deletion did: taken back and told; the step stays to be done again.
        for (THManagedObject *object : context->registeredObjects())
            context->refreshObject(object, false);
        {
            FileHolder holder(path);
            THTest::LogCapture log;
            window.wc->performRedo();
            ASSERT_TRUE(commandEnded());
            ASSERT_TRUE(waitFor([&] { return !host.alerts.isEmpty(); }, 10000));
            EXPECT_EQ(
                host.alerts.first().informativeText,
                THLocalized(QStringLiteral("CommandRefused"))
                    .arg(THLocalized(QStringLiteral("MenuRedoAction")).arg(THLocalized(QStringLiteral("Delete Dives"))),
                         THMakeStoreError(THStoreErrorChangeRefused, QStringLiteral("database is locked"))
                             .localizedDescription()));
            EXPECT_FALSE(context->hasChanges());
            EXPECT_TRUE(context->undoManager()->canRedo());
        }
        EXPECT_EQ(divesInFile(path), before);
        window.wc->performRedo();
        ASSERT_TRUE(commandEnded());
        ASSERT_TRUE(waitFor([&] { return !context->hasChanges(); }, 60000));
        EXPECT_EQ(divesInFile(path).size(), 41 - picked);
        window.wc->performUndo();
        ASSERT_TRUE(commandEnded());
        ASSERT_TRUE(waitFor([&] { return !context->hasChanges(); }, 60000));
        EXPECT_EQ(divesInFile(path), before);
    }
}
