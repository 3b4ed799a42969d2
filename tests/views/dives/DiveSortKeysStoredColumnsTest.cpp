/*
 * Checks the sort keys a dive list takes from columns read straight from the store by a worker
 * thread. The test fills a logbook, changes one dive without saving it, asks which key paths can
 * be read as stored columns, and hands each column back with the generation it was read for. A
 * column offered under an outdated generation must be refused. One offered under the current
 * generation must yield, for each dive, the same value as asking the dive itself.
 */
#include "app/THShellTestSupport.h"
#include "app/THWindowController.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "platform/store/THManagedObjectContext.h"
#include "views/dives/THDiveSortKeys.h"

#include <gtest/gtest.h>

#include <QThread>

using THShellTest::Logbook;
using THShellTest::Window;

namespace {

// Dives with depths, computers (some empty, some absent) and ratings; one depth changed unsaved.
void divesWithOwnColumns(Logbook &l)
{
    for (int i = 0; i < 40; ++i) {
        // The depth is 10 + (i * 7) % 31, so it does not follow the dive number: dives 0, 1 and 5
        // get 10, 17 and 14. From i = 31 on the depths repeat, which gives some dives equal keys.
        THManagedObject *dive = l.dive({{THDiveKeys::diveNumber, i + 1},
                                        {THDiveKeys::maxDepth, 10.0 + (i * 7) % 31},
                                        {THDiveKeys::rating, i % 6}});
        // Multiples of 5 get no computer at all, and a remainder of 1 gives an empty string.
        if (i % 5)
            dive->setValueForKey(THDiveKeys::computer,
                                 i % 5 == 1 ? QString(QLatin1String("")) : QStringLiteral("Computer %1").arg(i % 3));
    }
}

// Reads keyPath's column on a thread of its own.
std::shared_ptr<THDiveSortKeys::StoredValues> readOnAnotherThread(const THPersistentStoreCoordinatorPtr &coordinator,
                                                                  const QString &keyPath)
{
    std::shared_ptr<THDiveSortKeys::StoredValues> values;
    std::unique_ptr<QThread> thread(
        QThread::create([&] { values = THDiveSortKeys::readStoredValues(coordinator, keyPath); }));
    thread->start();
    // The lambda captures locals by reference, so the thread must end before they go out of scope;
    // only then is the result read.
    thread->wait();
    return values;
}

}

// A dive's own columns read off the window's thread give the keys the dives themselves give
// (a dive changed since is asked itself); values read before the kept ones were forgotten are
// not taken.
TEST(DiveSortKeys, OwnColumnsReadOnAWorkerGiveTheDivesOwnKeys)
{
    Window window(divesWithOwnColumns);
    THManagedObjectContext *context = window.context();
    std::vector<THManagedObject *> dives;
    for (THManagedObject *dive : context->executeFetchRequest(THFetchRequest(THDive::entityName())))
        dives.push_back(dive);
    ASSERT_EQ(dives.size(), 40u);
    THDiveSortKeys keys(context);
    keys.setListedDives(qsizetype(dives.size()));
    // The store still holds the old depth, so the column read later disagrees with this dive.
    dives[3]->setValueForKey(THDiveKeys::maxDepth, 99.5);
    keys.diveChanged(dives[3]->objectID());

    const QStringList asked{THDiveKeys::maxDepth,      QStringLiteral("date"),
                            QStringLiteral("sacRate"), QStringLiteral("relationshipDiveSite.name"),
                            QStringLiteral("tags"),    THDiveKeys::computer,
                            THDiveKeys::rating};
    // Only the dive's own plain columns come back, in the order asked.
    EXPECT_EQ(keys.storedValuesToRead(asked),
              (QStringList{THDiveKeys::maxDepth, THDiveKeys::computer, THDiveKeys::rating}));

    // Read for a state that passed: dropped, still to read.
    const quint64 before = keys.storedValuesGeneration();
    // This moves the generation on, so the number taken above is outdated.
    keys.timeZoneChanged();
    keys.addStoredValues(THDiveKeys::maxDepth,
                         readOnAnotherThread(context->persistentStoreCoordinator(), THDiveKeys::maxDepth), before);
    keys.diveChanged(dives[3]->objectID());
    EXPECT_TRUE(keys.storedValuesToRead(asked).contains(THDiveKeys::maxDepth));

    for (const QString &keyPath : {THDiveKeys::maxDepth, THDiveKeys::computer, THDiveKeys::rating}) {
        std::shared_ptr<THDiveSortKeys::StoredValues> values =
            readOnAnotherThread(context->persistentStoreCoordinator(), keyPath);
        ASSERT_NE(values, nullptr) << keyPath.toStdString();
        keys.addStoredValues(keyPath, values, keys.storedValuesGeneration());
        std::vector<QVariant> read;
        ASSERT_TRUE(keys.keys(dives, keyPath, &read));
        ASSERT_EQ(read.size(), dives.size());
        for (size_t i = 0; i < dives.size(); ++i)
            EXPECT_EQ(read[i], dives[i]->valueForKey(keyPath)) << keyPath.toStdString() << " of dive " << i;
    }
    EXPECT_EQ(keys.storedValuesToRead(asked), QStringList());
}
