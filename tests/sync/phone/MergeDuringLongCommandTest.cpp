// A phone merge that fails while a long command runs (its run of the undo manager open, some of
// its parts done and not saved) and after the diver edited a dive: the merge takes back only its
// own changes. The command's parts and the diver's edit stay, are saved by the next save and are
// undone by their own steps; the merge leaves nothing, in the logbook or in the undo lists.

#include "model/THDataModel.h"
#include "model/THDive.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "platform/store/THStoreError.h"
#include "platform/store/THUndoManager.h"
#include "support/THNoKeysLeftLogbook.h"
#include "sync/phone/THPhoneSyncChanges.h"
#include "sync/phone/THPhoneSyncMerge.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace MergeDuringLongCommandTest {

// The dives' numbers and notes, by date, one line.
std::string describe(THManagedObjectContext &context)
{
    THFetchRequest request(THDive::entityName());
    request.setSortDescriptors({THSortDescriptor(QStringLiteral("rawDate"), true)});
    QStringList out;
    for (THManagedObject *dive : context.executeFetchRequest(request))
        out.append(dive->valueForKey(QStringLiteral("diveNumber")).toString() + QLatin1Char('/')
                   + dive->valueForKey(QStringLiteral("notes")).toString());
    return out.join(QLatin1Char(' ')).toStdString();
}

}

using namespace MergeDuringLongCommandTest;

// The merge fails in either of its ways: the store refuses the new object it needs, or the save
// of what it merged fails (a logbook open read-only).
TEST(MergeDuringLongCommand, AFailedMergeTakesBackOnlyItsOwnChanges)
{
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "the save fails" : "the store refuses a new object");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Thalvon.sqlite"));
        const QDateTime day(QDate(2024, 6, 1), QTime(10, 0), Qt::UTC);
        {
            auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
            THError error;
            ASSERT_TRUE(coordinator->addPersistentStore(path, {}, &error)) << error.toString().toStdString();
            THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
            for (int i = 0; i < 4; ++i) {
                auto *dive = context.insertNewObject<THDive>(THDive::entityName());
                dive->setDate(day.addDays(i));
                dive->setValueForKey(QStringLiteral("diveNumber"), i + 1);
            }
            ASSERT_TRUE(context.save(&error)) << error.toString().toStdString();
        }
        if (!readOnly)
            THTest::useUpKeys(path);
        auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        THError openError;
        ASSERT_TRUE(coordinator->addPersistentStore(path, {{THStoreOption::ReadOnly, readOnly}}, &openError))
            << openError.toString().toStdString();
        THManagedObjectContext context(THConcurrencyType::MainQueue, coordinator);
        auto undo = std::make_shared<THUndoManager>();
        context.setUndoManager(undo);
        const QList<THManagedObject *> dives = [&] {
            THFetchRequest request(THDive::entityName());
            request.setSortDescriptors({THSortDescriptor(QStringLiteral("rawDate"), true)});
            return context.executeFetchRequest(request);
        }();
        ASSERT_EQ(dives.size(), 4);

        // The command renumbers the dives a part each; two parts are done and not saved.
        const QString command = QStringLiteral("Renumber Dives");
        const int run = undo->beginRun(command);
        for (int i = 0; i < 2; ++i) {
            const THUndoManager::Recording recording(undo.get(), run);
            dives[i]->setValueForKey(QStringLiteral("diveNumber"), 100 + i);
            undo->markPart();
        }
        context.processPendingChanges();
        // The diver's edit meanwhile.
        undo->beginUndoGrouping();
        dives[3]->setValueForKey(QStringLiteral("notes"), QStringLiteral("edited"));
        undo->setActionName(QStringLiteral("Edit"));
        undo->endUndoGrouping();
        const std::string before = describe(context);
        ASSERT_EQ(before, "100/ 101/ 3/ 4/edited");

        // The phone's new dive at a new site.
        THPhoneSyncDesktop desktop;
        for (THManagedObject *dive : dives)
            desktop.dives.append(static_cast<THDive *>(dive));
        desktop.divesToSync = desktop.dives;
        THPhoneSyncPhone phone;
        THDiveLog_Dive fresh;
        fresh.date = day.addDays(10);
        fresh.computer = QStringLiteral("Perdix");
        fresh.uuid = QStringLiteral("NEW");
        fresh.modified = QDateTime::currentDateTimeUtc();
        fresh.site.name = QStringLiteral("Wall");
        phone.dives = {fresh};
        THPhoneSyncChanges changes(desktop, phone);
        changes.checkAll();
        THError error;
        EXPECT_FALSE(THPhoneSyncMerge(&context).performMerge(changes, &error));
        if (!readOnly) {
            EXPECT_EQ(error.code, THStoreErrorNoKeyLeft);
        }

        EXPECT_EQ(describe(context), before) << "the command's parts and the diver's edit stay";
        EXPECT_TRUE(context.hasChanges());
        EXPECT_EQ(context.countForFetchRequest(THFetchRequest(QStringLiteral("DiveSite"))), 0);
        EXPECT_EQ(undo->undoActionNames(), QStringList{QStringLiteral("Edit")}) << "the merge left no step";
        EXPECT_FALSE(undo->canRedo());
        // The command goes on and ends; its step and the edit are undone each on its own.
        for (int i = 2; i < 4; ++i) {
            const THUndoManager::Recording recording(undo.get(), run);
            dives[i]->setValueForKey(QStringLiteral("diveNumber"), 100 + i);
            undo->markPart();
        }
        ASSERT_TRUE(undo->endRun(run));
        if (!readOnly) {
            THError saveError;
            ASSERT_TRUE(context.save(&saveError)) << saveError.toString().toStdString();
            THManagedObjectContext file(THConcurrencyType::PrivateQueue, coordinator);
            EXPECT_EQ(describe(file), "100/ 101/ 102/ 103/edited");
        }
        EXPECT_EQ(undo->undoActionNames(), QStringList({QStringLiteral("Edit"), command}));
        undo->undo();
        EXPECT_EQ(describe(context), "1/ 2/ 3/ 4/edited");
        undo->undo();
        EXPECT_EQ(describe(context), "1/ 2/ 3/ 4/");
    }
}
