// Reading a key path's values for a range of primary keys: the rows of the objects whose keys lie
// in the range, both ends included, and no others, for attributes, to-one and to-many paths.

#include <gtest/gtest.h>

#include "model/THDataModel.h"
#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "platform/store/THStoreError.h"

#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <vector>

TEST(StoreKeyRange, ValuesForAKeyRangeAreThoseOfTheDivesWithin)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(THDataModel::currentModel());
    THPersistentStoreCoordinatorPtr coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError error;
    ASSERT_TRUE(coordinator->addPersistentStore(dir.filePath(QStringLiteral("Logbook.sqlite")), {}, &error))
        << error.toString().toStdString();
    THManagedObjectContext context(THConcurrencyType::MainQueue, coordinator);
    // Ten dives with a boat each, a site on every other one and one buddy or two on every third.
    THManagedObject *site = context.insertNewObjectForEntityForName(QStringLiteral("DiveSite"));
    site->setValueForKey(QStringLiteral("country"), QStringLiteral("Malta"));
    THManagedObject *ana = context.insertNewObjectForEntityForName(QStringLiteral("Buddy"));
    ana->setValueForKey(QStringLiteral("name"), QStringLiteral("Ana"));
    THManagedObject *jo = context.insertNewObjectForEntityForName(QStringLiteral("Buddy"));
    jo->setValueForKey(QStringLiteral("name"), QStringLiteral("Jo"));
    std::vector<THManagedObject *> dives;
    for (int i = 0; i < 10; ++i) {
        THManagedObject *dive = context.insertNewObjectForEntityForName(QStringLiteral("Dive"));
        dive->setValueForKey(QStringLiteral("boatName"), QStringLiteral("Boat %1").arg(i));
        if (i % 2 == 0)
            dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
        if (i % 3 == 0) {
            dive->addObjectForKey(QStringLiteral("relationshipBuddies"), ana);
            if (i % 2 == 1)
                dive->addObjectForKey(QStringLiteral("relationshipBuddies"), jo);
        }
        dives.push_back(dive);
    }
    ASSERT_TRUE(context.save(&error)) << error.toString().toStdString();
    std::vector<qint64> keys;
    for (THManagedObject *dive : dives)
        keys.push_back(dive->objectID().primaryKey());
    std::sort(keys.begin(), keys.end());

    struct Case {
        size_t first, last; // indexes into the sorted keys
    };
    const std::vector<Case> cases{{0, 9}, {2, 5}, {4, 4}, {9, 9}, {0, 0}};
    for (const QString &keyPath : {QStringLiteral("boatName"), QStringLiteral("relationshipDiveSite.country"),
                                   QStringLiteral("relationshipBuddies.name")}) {
        // Every dive's rows, read without a range.
        std::multimap<qint64, QString> all;
        ASSERT_TRUE(
            context.valuesForKeyPathInStore(QStringLiteral("Dive"), keyPath, [&all](qint64 pk, const QVariant &value) {
                all.emplace(pk, value.toString());
            }));
        ASSERT_FALSE(all.empty());
        for (const Case &c : cases) {
            SCOPED_TRACE(QStringLiteral("%1 %2..%3").arg(keyPath).arg(c.first).arg(c.last).toStdString());
            std::multimap<qint64, QString> expected;
            for (const auto &[pk, value] : all)
                if (pk >= keys[c.first] && pk <= keys[c.last])
                    expected.emplace(pk, value);
            std::multimap<qint64, QString> found;
            ASSERT_TRUE(context.valuesForKeyPathInStore(
                QStringLiteral("Dive"), keyPath, keys[c.first], keys[c.last],
                [&found](qint64 pk, const QVariant &value) { found.emplace(pk, value.toString()); }));
            // Equal ranges of equal keys hold their values in any order.
            auto sorted = [](const std::multimap<qint64, QString> &rows) {
                std::vector<std::pair<qint64, QString>> list(rows.begin(), rows.end());
                std::sort(list.begin(), list.end());
                return list;
            };
            EXPECT_EQ(sorted(found), sorted(expected));
        }
    }
}
