// A logbook made or damaged by another program may key a dive 0 or below. Such a dive is a dive
// like any other: the application lists it with its values, deletes it and brings it back by
// Undo, and the file holds it again with its key, profile, raw data and tank.
#include "app/THAppTestSupport.h"
#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "app/ThalvonAppDelegate.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "model/THUtilities+Store.h"
#include "platform/THSettings.h"
#include "platform/store/THEntityDescription.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "samples/THUtilities+Samples.h"
#include "support/THRawSQLite.h"
#include "support/THTestSupport.h"
#include "views/THContentViews.h"
#include "views/dives/THViewControllerDives.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

namespace nonpositivekeys {

const QString diveEntity = QStringLiteral("Dive");

// Gives the dive keyed from the key to in the closed logbook file at path, with every row that
// names it: its lazy values, the links of other rows to it and its rows in join tables.
void rekeyDive(const QString &path, qint64 from, qint64 to)
{
    THTest::RawSQLite db(path);
    const auto update = [&](const QString &table, const QString &column) {
        ASSERT_TRUE(db.exec(
            QStringLiteral("UPDATE \"%1\" SET \"%2\" = %3 WHERE \"%2\" = %4").arg(table, column).arg(to).arg(from)))
            << table.toStdString() << "." << column.toStdString();
    };
    for (const THEntityDescription *entity : THDataModel::currentModel()->entities()) {
        const THEntityDescription::Storage &s = entity->storage();
        if (entity->name() == diveEntity) {
            update(s.table, QStringLiteral("Z_PK"));
            for (const QString &lazy : s.lazyTables)
                update(lazy, QStringLiteral("Z_PK"));
            for (const THDerivedTableDescription &derived : entity->derivedTables())
                if (!db.column(QStringLiteral("SELECT name FROM sqlite_master WHERE name = ?"), {derived.table()})
                         .isEmpty())
                    update(derived.table(), QStringLiteral("Z_PK"));
        }
        for (size_t j = 0; j < entity->relationships().size(); ++j) {
            if (entity->relationships()[j].destinationEntityName() != diveEntity)
                continue;
            if (!s.relationshipColumns.value(qsizetype(j)).isEmpty())
                update(s.table, s.relationshipColumns[qsizetype(j)]);
            else if (!s.joinTables.value(qsizetype(j)).isEmpty())
                update(s.joinTables[qsizetype(j)], s.joinOwnerSide[j] ? QStringLiteral("Z_B") : QStringLiteral("Z_A"));
        }
    }
}

// What the file holds of the dive keyed key: its number, and how many rows of each of its lazy
// values and of tanks linked to it.
QStringList heldInFile(qint64 key)
{
    THTest::RawSQLite db(THUtilities::databasePath());
    const THEntityDescription *dive = THDataModel::currentModel()->entityForName(diveEntity);
    QStringList held = db.column(QStringLiteral("SELECT ZdiveNumber FROM ZDive WHERE Z_PK = %1").arg(key))
                           .replaceInStrings(QRegularExpression(QStringLiteral("^")), QStringLiteral("number "));
    for (const QString &lazy : dive->storage().lazyTables)
        held << lazy + QLatin1Char(' ')
                    + db.column(QStringLiteral("SELECT count(*) FROM \"%1\" WHERE Z_PK = %2").arg(lazy).arg(key))
                          .join(QString());
    held << QStringLiteral("tanks ")
                + db.column(QStringLiteral("SELECT count(*) FROM ZTankAndGas WHERE ZrelationshipDive = %1").arg(key))
                      .join(QString());
    return held;
}

}

using nonpositivekeys::heldInFile;
using nonpositivekeys::rekeyDive;

TEST(NonPositiveDiveKeys, DivesKeyedZeroOrBelowAreListedDeletedAndBroughtBack)
{
    THAppTest::prepareApplication();
    THContentViews::registerContentViews();
    THAppTest::SettingsGuard settings{
        {QStringLiteral("THFirstLaunch"), QStringLiteral("warnBeforeDeletingItems"), QStringLiteral("divesTableSort")}};
    THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
    THSettings::shared().setValue(QStringLiteral("warnBeforeDeletingItems"), false);
    THTest::TemporaryDataHome home;

    // Four dives a day apart, each with a profile, raw data and a tank; the second is then keyed
    // 0 and the third -5.
    QList<qint64> keys;
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(THUtilities::databasePath()).absolutePath()));
        THPersistentStoreCoordinatorPtr coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        THError error;
        ASSERT_TRUE(coordinator->addPersistentStore(THUtilities::databasePath(), THUtilities::storeOptions(), &error))
            << error.toString().toStdString();
        THManagedObjectContext context(THConcurrencyType::MainQueue, coordinator);
        for (int i = 0; i < 4; ++i) {
            auto *dive = static_cast<THDive *>(context.insertNewObjectForEntityForName(THDive::entityName()));
            dive->setValueForKey(QStringLiteral("diveNumber"), i + 1);
            dive->setValueForKey(QStringLiteral("totalDuration"), 1800);
            dive->setDate(QDateTime(QDate(2024, 5, 1 + i), QTime(10, 0), QTimeZone::utc()));
            std::vector<THSample> samples(3);
            for (size_t n = 0; n < samples.size(); ++n) {
                samples[n].time = float(n * 60);
                samples[n].depth = float(n == 1 ? 10 + i : 0);
            }
            dive->setSamples(THUtilities::sampleDataForArrayOfSamples(samples));
            dive->setValueForKey(QStringLiteral("rawData"), QByteArray(32, char('a' + i)));
            THManagedObject *tank = context.insertNewObjectForEntityForName(QStringLiteral("TankAndGas"));
            tank->setValueForKey(QStringLiteral("order"), 1);
            tank->setValueForKey(QStringLiteral("airStart"), 200.0 + i);
            tank->setObjectForKey(QStringLiteral("relationshipDive"), dive);
            keys << dive->primaryKey();
        }
        ASSERT_TRUE(context.save(&error)) << error.toString().toStdString();
    }
    rekeyDive(THUtilities::databasePath(), keys[1], 0);
    rekeyDive(THUtilities::databasePath(), keys[2], -5);
    if (HasFatalFailure())
        return;
    const QStringList zeroHeld = heldInFile(0), belowHeld = heldInFile(-5);
    ASSERT_EQ(zeroHeld.first(), QStringLiteral("number 2"));
    ASSERT_EQ(belowHeld.first(), QStringLiteral("number 3"));

    ThalvonAppDelegate delegate;
    ASSERT_TRUE(THAppTest::launch(delegate));
    THAppTest::ScriptedInterfaceHost host;
    THWindowController *wc = delegate.wc();
    ASSERT_TRUE(wc);
    THArrayController *list = wc->divesController();
    auto *dives = static_cast<THViewControllerDives *>(wc->viewControllerDives());
    THManagedObjectContext *context = wc->managedObjectContext();
    ASSERT_TRUE(THTest::waitUntil([&] { return list->arrangedObjects().size() == 4; }));
    wc->loadDivesView();
    const auto listed = [&](qint64 key) -> THManagedObject * {
        for (THManagedObject *dive : list->arrangedObjects())
            if (dive->primaryKey() == key)
                return dive;
        return nullptr;
    };
    const auto settled = [&] {
        return THTest::waitUntil(
            [&] { return !dives->isRunningCommand() && !wc->isRunningCommand() && !context->hasChanges(); }, 60000);
    };

    // Listed as dives: their ids name them, so the list's cells, the profile and the commands
    // reach their values.
    for (const qint64 key : {qint64(0), qint64(-5)}) {
        SCOPED_TRACE(key);
        THManagedObject *dive = listed(key);
        ASSERT_NE(dive, nullptr);
        EXPECT_EQ(context->existingObjectWithID(dive->objectID()), dive);
        EXPECT_EQ(dive->valueForKey(QStringLiteral("diveNumber")).toInt(), key == 0 ? 2 : 3);
        EXPECT_EQ(dive->objectsForKey(QStringLiteral("relationshipTanksAndGases")).size(), 1);
    }

    // Deleted: they leave the list and the file, tanks and lazy values with them.
    list->setSelectedObjects({listed(0), listed(-5)});
    dives->deleteSelectedItems();
    ASSERT_TRUE(settled());
    EXPECT_EQ(list->arrangedObjects().size(), 2);
    const QStringList nothing = heldInFile(999'999);
    EXPECT_EQ(heldInFile(0), nothing);
    EXPECT_EQ(heldInFile(-5), nothing);
    {
        THTest::RawSQLite db(THUtilities::databasePath());
        EXPECT_EQ(db.column(QStringLiteral("SELECT count(*) FROM ZDive")), QStringList{QStringLiteral("2")});
        EXPECT_EQ(db.column(QStringLiteral("SELECT count(*) FROM ZTankAndGas")), QStringList{QStringLiteral("2")});
    }

    // Undone: both come back with their keys, profiles, raw data and tanks.
    wc->performUndo();
    ASSERT_TRUE(settled());
    EXPECT_EQ(list->arrangedObjects().size(), 4);
    ASSERT_NE(listed(0), nullptr);
    ASSERT_NE(listed(-5), nullptr);
    EXPECT_EQ(heldInFile(0), zeroHeld);
    EXPECT_EQ(heldInFile(-5), belowHeld);
    // Each tank links to its dive again, as the dive lists it.
    for (const qint64 key : {qint64(0), qint64(-5)}) {
        const QList<THManagedObject *> tanks = listed(key)->objectsForKey(QStringLiteral("relationshipTanksAndGases"));
        ASSERT_EQ(tanks.size(), 1) << key;
        EXPECT_EQ(tanks.first()->objectForKey(QStringLiteral("relationshipDive")), listed(key)) << key;
    }
    {
        THTest::RawSQLite db(THUtilities::databasePath());
        EXPECT_EQ(db.column(QStringLiteral("SELECT count(*) FROM ZTankAndGas")), QStringList{QStringLiteral("4")});
    }
    EXPECT_EQ(host.alerts.size(), 0);
    EXPECT_TRUE(delegate.applicationShouldTerminate());
}
