// The statistics rows: the batch read of the workers against each dive read on its own, the
// rates of both unit systems, and the engine answering requests that overlap a change.

#include "app/THShellTestSupport.h"
#include "model/THBuddy.h"
#include "model/THDive.h"
#include "model/THGearItem.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Factories.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "samples/THUtilities+Samples.h"
#include "support/THTestSupport.h"
#include "views/statistics/THStatsDive.h"
#include "views/statistics/THStatsEngine.h"

#include <gtest/gtest.h>

#include <QThread>

using THShellTest::Logbook;
using THShellTest::waitFor;
using THShellTest::Window;

namespace {

// Everything a row holds, as one text (readable when two rows differ).
QString describe(const THStatsDive &d)
{
    QStringList gear;
    for (const THStatsDive::Gear &g : d.gear)
        gear << QStringLiteral("%1/%2/%3").arg(g.id.URIRepresentation(), g.displayValue, g.manufacturer);
    QStringList gases;
    for (const THStatsDive::Gas &g : d.gases)
        gases << QStringLiteral("%1/%2").arg(g.name).arg(g.duration);
    return QStringList{d.id.URIRepresentation(), d.uuid, d.rawDate.toString(Qt::ISODateWithMs),
                       d.date.toString(Qt::ISODateWithMs), QString::number(d.averageDepth), QString::number(d.maxDepth),
                       QString::number(d.totalDuration), QString::number(d.bottomTime),
                       QString::number(d.surfaceInterval), QString::number(d.repetitiveDiveNumber),
                       QString::number(d.imageCount), QString::number(d.airStart), QString::number(d.airEnd),
                       d.tempHigh ? QString::number(*d.tempHigh) : QStringLiteral("-"),
                       d.tempLow ? QString::number(*d.tempLow) : QStringLiteral("-"), d.diveOperator,
                       d.site ? d.site->URIRepresentation() : QStringLiteral("-"), d.country, d.location, d.siteName,
                       d.buddies.join(u'|'), gear.join(u'|'), d.types.join(u'|'), d.tags.join(u'|'),
                       d.rating ? QString::number(*d.rating) : QStringLiteral("-"), gases.join(u'|'),
                       QString::number(d.tankRows), QString::number(d.rmv), QString::number(d.sac),
                       QString::number(d.rmvImperial), QString::number(d.sacImperial)}
        .join(QStringLiteral("; "));
}

// Three dives that link differently: shared and own buddies, types, tags and gear, two cylinder
// rows with profiles, photos, a site without a country, and a dive with nothing at all.
void fill(Logbook &book, THManagedObjectContext *context)
{
    std::vector<THSample> samples(60);
    for (int s = 0; s < 60; ++s) {
        samples[size_t(s)].time = float(s * 30);
        samples[size_t(s)].depth = float(s == 0 || s == 59 ? 0 : 8 + s % 12);
    }
    THTank *tank = THUtilities::defaultTank(context);
    THManagedObject *reef = book.site(QStringLiteral("Reef"), QStringLiteral("Malta"));
    THManagedObject *quarry = book.site(QStringLiteral("Quarry"), QString());
    THManagedObject *ann = THUtilities::buddyWithName(QStringLiteral("Ann"), context);
    THManagedObject *bo = THUtilities::buddyWithName(QStringLiteral("Bo"), context);
    THManagedObject *fins = THUtilities::gearItemWithManufacturer(QStringLiteral("Mares"), QStringLiteral("Fins"), QString(),
                                                                  QStringLiteral("Fins"), nullptr, context);
    THManagedObject *mask = THUtilities::gearItemWithManufacturer(QString(), QStringLiteral("Mask"), QStringLiteral("M1"),
                                                                  QStringLiteral("Mask"), nullptr, context);
    THManagedObject *boat = context->insertNewObjectForEntityForName(QStringLiteral("DiveType"));
    boat->setValueForKey(QStringLiteral("name"), QStringLiteral("Boat"));

    auto *first = static_cast<THDive *>(book.dive({{QStringLiteral("totalDuration"), 1800},
                                                   {QStringLiteral("maxDepth"), 19.5},
                                                   {QStringLiteral("averageDepth"), 12.0},
                                                   {QStringLiteral("tempLow"), -1.5},
                                                   {QStringLiteral("rating"), 4},
                                                   {QStringLiteral("diveOperator"), QStringLiteral("Blue Club")}}));
    first->setDate(QDateTime(QDate(2021, 5, 2), QTime(9, 0)));
    first->setObjectForKey(QStringLiteral("relationshipDiveSite"), reef);
    first->setSamples(THUtilities::sampleDataForArrayOfSamples(samples));
    for (THManagedObject *buddy : {bo, ann})
        first->addObjectForKey(QStringLiteral("relationshipBuddies"), buddy);
    for (THManagedObject *item : {mask, fins})
        first->addObjectForKey(QStringLiteral("relationshipGearItems"), item);
    first->addObjectForKey(QStringLiteral("relationshipDiveTypes"), boat);
    first->addTankAndGas(THUtilities::tankWithO2(32, 0, 3000, 1800, 1000, tank, context));
    first->addTankAndGas(THUtilities::tankWithO2(50, 0, 3000, 2500, 800, tank, context));
    for (int i = 0; i < 2; ++i)
        context->insertNewObjectForEntityForName(QStringLiteral("DiveImage"))
            ->setObjectForKey(QStringLiteral("relationshipDive"), first);

    auto *second = static_cast<THDive *>(book.dive({{QStringLiteral("totalDuration"), 2400},
                                                    {QStringLiteral("maxDepth"), 30.0},
                                                    {QStringLiteral("averageDepth"), 14.0}}));
    second->setDate(QDateTime(QDate(2021, 5, 3), QTime(10, 0)));
    second->setObjectForKey(QStringLiteral("relationshipDiveSite"), quarry);
    second->setSamples(THUtilities::sampleDataForArrayOfSamples(samples));
    second->addObjectForKey(QStringLiteral("relationshipBuddies"), ann);
    second->addObjectForKey(QStringLiteral("relationshipGearItems"), fins);
    second->addTankAndGas(THUtilities::tankWithO2(21, 0, 2900, 700, 2400, tank, context));
    book.tag(QStringLiteral("Wreck"), {first, second});
    book.tag(QString(), {second});

    book.dive(); // nothing at all
}

QList<THManagedObjectID> diveIDs(THManagedObjectContext *context)
{
    return context->executeFetchRequestForObjectIDs(THFetchRequest(THDive::entityName()));
}

}

TEST(StatisticsReader, ABatchReadsWhatEachDiveReadsOnItsOwn)
{
    THTest::UnitsSetting metric(0);
    Window w([&w](Logbook &l) { fill(l, w.context()); });
    QList<THManagedObjectID> ids = diveIDs(w.context());
    ASSERT_EQ(ids.size(), 3);
    // Asked in another order than the store's, with an id the store does not hold.
    std::reverse(ids.begin(), ids.end());
    const THManagedObjectID unknown(ids.first().storeIdentifier(), THDive::entityName(), 9999);
    ids.insert(1, unknown);

    QList<THStatsDive> batch;
    QThread *worker = QThread::create([&] { batch = THStatsReader::readInPrivateContext(w.store.coordinator, ids); });
    worker->start();
    ASSERT_TRUE(worker->wait(20000));
    delete worker;

    ASSERT_EQ(batch.size(), 3) << "the unknown id is left out";
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const THManagedObjectID id = ids[i < 1 ? i : i + 1];
        const auto *dive = dynamic_cast<const THDive *>(w.context()->existingObjectWithID(id));
        ASSERT_TRUE(dive);
        EXPECT_EQ(describe(batch[i]), describe(THStatsReader::read(dive)));
    }
    const THStatsDive &first = batch.last();
    EXPECT_EQ(first.buddies, (QStringList{"Ann", "Bo"}));
    EXPECT_EQ(first.imageCount, 2);
    EXPECT_EQ(first.gases.size(), 2);
    EXPECT_GT(first.rmv, 0) << "the fixture's rates are not all 0";
}

TEST(StatisticsReader, RowsHoldTheRatesOfBothUnitSystems)
{
    THTest::UnitsSetting units(0);
    Window w([&w](Logbook &l) { fill(l, w.context()); });
    for (const THManagedObjectID &id : diveIDs(w.context())) {
        const auto *dive = dynamic_cast<const THDive *>(w.context()->existingObjectWithID(id));
        ASSERT_TRUE(dive);
        const THStatsDive row = THStatsReader::read(dive);
        for (int system : {0, 1, 2}) {
            THTest::UnitsSetting shown(system);
            EXPECT_DOUBLE_EQ(row.rmvIn(system), dive->rmvRate()) << "units " << system;
            EXPECT_DOUBLE_EQ(row.sacIn(system), dive->sacRate()) << "units " << system;
        }
    }
}

// A change of the logbook while a request's rows are read: the request is still answered, with
// every dive it lists (those read before the change included).
TEST(StatisticsReader, ARequestOverlappingAChangeIsAnsweredWhole)
{
    Window w([&w](Logbook &l) {
        fill(l, w.context());
        for (int i = 0; i < 120; ++i)
            l.dive({{QStringLiteral("totalDuration"), 600}});
    });
    THStatsEngine engine(w.context(), w.store.coordinator);
    QList<THManagedObject *> dives = w.context()->executeFetchRequest(THFetchRequest(THDive::entityName()));
    ASSERT_EQ(dives.size(), 123);
    QList<int> answers;
    QObject::connect(&engine, &THStatsEngine::answered, [&answers](int request) { answers << request; });

    engine.request(dives.mid(0, 3));
    ASSERT_TRUE(waitFor([&engine] { return !engine.isBusy(); }));
    const int whole = engine.request(dives);
    EXPECT_TRUE(engine.isBusy()) << "120 rows are read";
    engine.invalidate();
    ASSERT_TRUE(waitFor([&engine] { return !engine.isBusy(); }));
    EXPECT_EQ(answers, (QList<int>{1, whole}));
    EXPECT_EQ(engine.rows().size(), 123);
}
