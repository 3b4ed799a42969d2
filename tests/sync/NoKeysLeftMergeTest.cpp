// The merges into a logbook whose key counters are at the end of their range: a phone's records
// and another computer's changes that need a new object stop with the store's message and
// leave the logbook file exactly as it was.

#include "cloud/CloudSyncTestSupport.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "platform/THLocalization.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THStoreError.h"
#include "platform/store/THUndoManager.h"
#include "support/THNoKeysLeftLogbook.h"
#include "support/THRawSQLite.h"
#include "support/THTestSupport.h"
#include "sync/phone/THPhoneSyncChanges.h"
#include "sync/phone/THPhoneSyncMerge.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

using THTest::noKeysMessage;
using THTest::tableCounts;
using THTest::useUpKeys;

namespace {

// Builds the desktop's side of a merge from what the context holds now. The lists carry plain
// pointers to the context's objects, so the result is of use only while the context lives.
THPhoneSyncDesktop mergeDesktopOf(THManagedObjectContext &context)
{
    THPhoneSyncDesktop d;
    // The static cast rests on the request naming the dive entity alone.
    for (THManagedObject *o : context.executeFetchRequest(THFetchRequest(THDive::entityName())))
        d.dives.append(static_cast<THDive *>(o));
    d.divesToSync = d.dives;
    d.gear = context.executeFetchRequest(THFetchRequest(QStringLiteral("GearItem")));
    d.divers = context.executeFetchRequest(THFetchRequest(QStringLiteral("Diver")));
    d.certifications = context.executeFetchRequest(THFetchRequest(QStringLiteral("Certification")));
    return d;
}

}

// Each kind of phone record that makes an object on the desktop: the merge fails with the
// store's refusal, the context is left without changes or undo steps, and the file is as it was.
TEST(NoKeysLeftMerge, PhoneRecordsThatNeedANewObject)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Thalvon.sqlite"));
    // The reference for all dates below: the known dive and mask carry it, and the phone's dated
    // records lie one to three days later.
    const QDateTime day(QDate(2024, 6, 1), QTime(10, 0));
    {
        // The block ends the context and coordinator before useUpKeys opens the file on a
        // connection of its own. What it saves still gets keys, as the counters are not yet used
        // up.
        auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        THError error;
        ASSERT_TRUE(coordinator->addPersistentStore(path, {}, &error)) << error.toString().toStdString();
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
        THManagedObject *diver = context.insertNewObjectForEntityForName(QStringLiteral("Diver"));
        diver->setValueForKey(QStringLiteral("firstName"), QStringLiteral("Ann"));
        auto *dive = context.insertNewObject<THDive>(THDive::entityName());
        dive->setDate(day);
        dive->setValueForKey(QStringLiteral("divelogUuid"), QStringLiteral("KNOWN"));
        dive->setObjectForKey(QStringLiteral("relationshipDiver"), diver);
        // The service case below names this same mask by name and manufacturer, so there the gear
        // is known and only the service is new.
        THManagedObject *mask = context.insertNewObjectForEntityForName(QStringLiteral("GearItem"));
        mask->setValueForKey(QStringLiteral("name"), QStringLiteral("Mask"));
        mask->setValueForKey(QStringLiteral("manufacturer"), QStringLiteral("Aqua"));
        mask->setValueForKey(QStringLiteral("modified"), day);
        ASSERT_TRUE(context.save(&error)) << error.toString().toStdString();
    }
    useUpKeys(path);
    // Opened again only now, so that this store meets the counters at the end of their range.
    auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError openError;
    ASSERT_TRUE(coordinator->addPersistentStore(path, {}, &openError)) << openError.toString().toStdString();
    THManagedObjectContext context(THConcurrencyType::MainQueue, coordinator);
    // Without an undo manager the checks for leftover undo and redo steps would have nothing to
    // look at.
    context.setUndoManager(std::make_shared<THUndoManager>());
    // Counted with the store already open, so that rows opening it may add are not put down to a
    // merge.
    const QStringList before = tableCounts(path);

    // The number of days sets both date and uuid: newDive(2) is on 3 June 2024 with uuid NEW-2. No
    // two new dives share either, and none matches the known dive.
    auto newDive = [&](int days) {
        THDiveLog_Dive d;
        d.date = day.addDays(days);
        d.computer = QStringLiteral("Perdix");
        d.uuid = QStringLiteral("NEW-%1").arg(days);
        d.modified = QDateTime::currentDateTimeUtc();
        return d;
    };
    // One phone for each kind of record, so that a refusal can be traced to that kind.
    THPhoneSyncPhone diver, card, gear, service, dive, profile, site;
    THDiveLog_Diver bob;
    bob.firstName = QStringLiteral("Bob");
    diver.divers = {bob};
    THDiveLog_Certification rescue;
    rescue.name = QStringLiteral("Rescue");
    card.certifications = {rescue};
    THDiveLog_Gear fins;
    fins.name = QStringLiteral("Fins");
    gear.equipment = {fins};
    THDiveLog_Gear serviced;
    serviced.name = QStringLiteral("Mask");
    serviced.manufacturer = QStringLiteral("Aqua");
    serviced.dateLastService = day.addDays(2);
    // 4 June, later than the mask's own 1 June, so the phone's record is the newer of the two.
    serviced.modified = day.addDays(3);
    service.equipment = {serviced};
    dive.dives = {newDive(1)};
    THDiveLog_Dive withProfile = newDive(2);
    withProfile.nitroxEnrichment = 32;
    withProfile.profile = {{0, 0, 20, 3000, 0}, {60, 12, 19, 2800, 0}};
    profile.dives = {withProfile};
    THDiveLog_Dive atSite = newDive(3);
    atSite.site.name = QStringLiteral("Wall");
    atSite.site.country = QStringLiteral("Malta");
    site.dives = {atSite};

    const struct {
        const char *record;
        // A reference, not a copy: the phones must be filled before the loop and outlive this
        // table.
        const THPhoneSyncPhone &phone;
    } cases[] = {{"a new diver", diver},
                 {"a new certification", card},
                 {"a new piece of gear", gear},
                 {"a service of known gear", service},
                 {"a new dive", dive},
                 {"a new dive with a profile", profile},
                 {"a new dive at a new site", site}};
    // The cases share one context and one file, so each must leave both as it found them for the
    // next to mean anything. The desktop side is fetched anew every time.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.record);
        THPhoneSyncChanges changes(mergeDesktopOf(context), c.phone);
        changes.checkAll();
        THError error;
        // EXPECT rather than ASSERT, so that one failing kind does not keep the others from
        // running.
        EXPECT_FALSE(THPhoneSyncMerge(&context).performMerge(changes, &error));
        EXPECT_EQ(error.code, THStoreErrorNoKeyLeft);
        EXPECT_EQ(error.localizedDescription(), noKeysMessage());
        EXPECT_FALSE(context.hasChanges());
        // The refusal is kept on the context; left in place, it would still be there when the next
        // case starts.
        EXPECT_TRUE(context.insertRefusal().isNull());
        EXPECT_FALSE(context.undoManager()->canUndo());
        // Redo is checked as well as undo, because changes taken back by undoing them would leave
        // a redo step behind.
        EXPECT_FALSE(context.undoManager()->canRedo());
        EXPECT_EQ(tableCounts(path), before);
    }
}

// Another computer's new dive reaches a computer whose logbook takes no new object: the merge
// fails with the store's message, applies nothing of the file, and applies it whole once the
// logbook can take it again.
TEST(NoKeysLeftMerge, AnotherComputersNewDive)
{
    QTemporaryDir dir;
    const QString cloud = dir.filePath(QStringLiteral("cloud"));
    QDir().mkpath(cloud);
    const QString folderB = dir.filePath(QStringLiteral("b"));
    const qint64 start = 1700000000000;
    auto a = std::make_unique<THSyncTest::Computer>(dir.filePath(QStringLiteral("a")), cloud, start);
    // Clocks are set by hand: b starts 5 ms after a, and each time b is opened again below it gets
    // a later start, so its time never runs backwards.
    auto b = std::make_unique<THSyncTest::Computer>(folderB, cloud, start + 5);
    // Both leech before the dive exists, so the dive reaches b as something a published later.
    a->leech();
    b->leech();
    THSyncTest::makeDive(a->context(), QStringLiteral("from a"), 21);
    a->save();
    a->publish();
    const QString pathB = b->storePath();
    // Closes b's logbook, which useUpKeys requires. The path was copied first because it is asked
    // of b.
    b.reset();
    useUpKeys(pathB);
    const QStringList before = tableCounts(pathB);

    b = std::make_unique<THSyncTest::Computer>(folderB, cloud, start + 10000);
    THError error;
    // Called on the ensemble directly, since Computer::merge() would itself fail the test on an
    // error.
    EXPECT_FALSE(b->ensemble().mergeNow(&error));
    // Looked for inside the error's message, which may say more around it.
    EXPECT_TRUE(error.message.contains(noKeysMessage())) << error.toString().toStdString();
    EXPECT_TRUE(b->all(THDive::entityName()).isEmpty());
    // Closed before counting, so that anything written on closing would show as well.
    b.reset();
    EXPECT_EQ(tableCounts(pathB), before);

    // Counters back in range (keys follow the highest ones held): the same file comes in whole.
    ASSERT_TRUE(THTest::RawSQLite(pathB).exec(QStringLiteral("DELETE FROM Z_PRIMARYKEY")));
    b = std::make_unique<THSyncTest::Computer>(folderB, cloud, start + 20000);
    // Computer a publishes nothing more: what b takes in now is what the refused merge left
    // waiting in the cloud folder.
    b->merge();
    const QList<THManagedObject *> dives = b->all(THDive::entityName());
    // ASSERT, because first() on an empty list is not allowed.
    ASSERT_EQ(dives.size(), 1);
    EXPECT_EQ(dives.first()->valueForKey(QStringLiteral("notes")).toString(), QStringLiteral("from a"));
    // The linked site must have come along too, not just the dive's own values.
    EXPECT_TRUE(dives.first()->objectForKey(QStringLiteral("relationshipDiveSite")));
}
