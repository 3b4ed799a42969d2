// The statistics rows: the read from the store's tables against each dive object read on its
// own (rows, figures and bars), before and after edits, the rates of both unit systems, the
// engine answering requests that overlap a change, and a dive whose record the file cannot give.

#include "app/THShellTestSupport.h"
#include "model/THBuddy.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "model/THDiveFigures.h"
#include "model/THGas.h"
#include "model/THGearItem.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Factories.h"
#include "platform/StoreRecordDamage.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THSQLiteStore.h"
#include "samples/THUtilities+Samples.h"
#include "support/THTestSupport.h"
#include "views/statistics/THStatistics.h"
#include "views/statistics/THStatsDive.h"
#include "views/statistics/THStatsEngine.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QTimeZone>

using THShellTest::Logbook;
using THShellTest::waitFor;
using THShellTest::Window;

namespace {

// A value a row may lack, as text ("-" when it does).
template <typename T> QString orDash(const std::optional<T> &value)
{
    return value ? QString::number(*value) : QStringLiteral("-");
}

// Everything a row holds, as one text (readable when two rows differ).
QString describe(const THStatsDive &d)
{
    QStringList gear;
    for (const THStatsDive::Gear &g : d.gear)
        gear << QStringLiteral("%1/%2/%3").arg(g.id.URIRepresentation(), g.displayValue, g.manufacturer);
    QStringList gases;
    for (const THStatsDive::Gas &g : d.gases)
        gases << QStringLiteral("%1/%2").arg(g.name).arg(g.duration);
    return QStringList{d.id.URIRepresentation(),
                       d.uuid,
                       d.rawDate.toString(Qt::ISODateWithMs),
                       d.day.toString(Qt::ISODate),
                       orDash(d.averageDepth),
                       orDash(d.maxDepth),
                       QString::number(d.totalDuration),
                       QString::number(d.bottomTime),
                       orDash(d.surfaceInterval),
                       QString::number(d.repetitiveDiveNumber),
                       QString::number(d.imageCount),
                       QString::number(d.airStart),
                       QString::number(d.airEnd),
                       orDash(d.tempHigh),
                       orDash(d.tempLow),
                       d.diveOperator,
                       d.site ? d.site->URIRepresentation() : QStringLiteral("-"),
                       d.country,
                       d.location,
                       d.siteName,
                       d.buddies.join(u'|'),
                       gear.join(u'|'),
                       d.types.join(u'|'),
                       d.tags.join(u'|'),
                       d.rating ? QString::number(*d.rating) : QStringLiteral("-"),
                       gases.join(u'|'),
                       QString::number(d.tankRows),
                       QString::number(d.rmv),
                       QString::number(d.sac),
                       QString::number(d.rmvImperial),
                       QString::number(d.sacImperial)}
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
    THManagedObject *fins = THUtilities::gearItemWithManufacturer(QStringLiteral("Mares"), QStringLiteral("Fins"),
                                                                  QString(), QStringLiteral("Fins"), nullptr, context);
    THManagedObject *mask = THUtilities::gearItemWithManufacturer(
        QString(), QStringLiteral("Mask"), QStringLiteral("M1"), QStringLiteral("Mask"), nullptr, context);
    // A buddy whose name is the empty text (not absent): it counts as a buddy of its own.
    THManagedObject *unnamed = context->insertNewObjectForEntityForName(QStringLiteral("Buddy"));
    unnamed->setValueForKey(QStringLiteral("name"), QString(QLatin1String("")));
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
    second->addObjectForKey(QStringLiteral("relationshipBuddies"), unnamed);
    second->addObjectForKey(QStringLiteral("relationshipGearItems"), fins);
    second->addTankAndGas(THUtilities::tankWithO2(21, 0, 2900, 700, 2400, tank, context));
    // A row without a gas, and one whose gas has no name (it is named by its mix).
    second->addTankAndGas(THUtilities::tankWithO2(21, 0, 3000, 2000, 300, tank, context));
    second->tanksAndGases().last()->setObjectForKey(QStringLiteral("relationshipGas"), nullptr);
    THTankAndGas *trimix = THUtilities::tankWithO2(18, 45, 3000, 1500, 600, tank, context);
    trimix->gas()->setValueForKey(QStringLiteral("name"), QVariant());
    second->addTankAndGas(trimix);
    book.tag(QStringLiteral("Wreck"), {first, second});
    book.tag(QString(), {second});

    book.dive(); // nothing at all
}

QList<THManagedObjectID> diveIDs(THManagedObjectContext *context)
{
    return context->executeFetchRequestForObjectIDs(THFetchRequest(THDive::entityName()));
}

// The rows of ids read from the store's tables on a thread of their own, as the engine's worker
// reads them.
QList<THStatsDive> readFromStore(const THPersistentStoreCoordinatorPtr &coordinator,
                                 const QList<THManagedObjectID> &ids)
{
    QList<THStatsDive> rows;
    bool read = false;
    QString error;
    QThread *worker = QThread::create([&] {
        THError e;
        read = THStatsReader::readFromStore(coordinator, ids, &rows, &e);
        error = e.toString();
    });
    worker->start();
    EXPECT_TRUE(worker->wait(20000));
    delete worker;
    EXPECT_TRUE(read) << error.toStdString();
    return rows;
}

// The bars of every mode as text: label, count and description.
QStringList bars(const QList<THStatsDive> &rows)
{
    QStringList all;
    for (int mode = THStatistics::Year; mode < THStatistics::ModeCount; ++mode) {
        const THStatistics::Buckets buckets = THStatistics::bucketsForMode(rows, mode);
        for (auto it = buckets.begin(); it != buckets.end(); ++it)
            all << QStringLiteral("%1: %2 %3 (%4)").arg(mode).arg(it.key()).arg(it->count).arg(it->extra);
    }
    return all;
}

// More dives than the statistics read in one run (1000): the last ones form a second run.
constexpr int kRunsDives = 1203;

// Dives numbered 0..kRunsDives-1, a day apart, of varied depths and durations, at two sites, some
// with a buddy or a tank row, saved with their figures kept. The dives in key order.
QList<THManagedObject *> runsLogbook(THManagedObjectContext *context, const THPersistentStoreCoordinatorPtr &store)
{
    Logbook logbook(context);
    THManagedObject *reef = logbook.site(QStringLiteral("Reef"), QStringLiteral("Malta"));
    THManagedObject *wreck = logbook.site(QStringLiteral("Wreck"), QStringLiteral("Gozo"));
    THManagedObject *ann = THUtilities::buddyWithName(QStringLiteral("Ann"), context);
    for (int i = 0; i < kRunsDives; ++i) {
        THManagedObject *dive = logbook.dive({{QStringLiteral("diveNumber"), i},
                                              {QStringLiteral("maxDepth"), 10.0 + i % 31},
                                              {QStringLiteral("averageDepth"), 6.0 + i % 17},
                                              {QStringLiteral("totalDuration"), 1200 + 7 * i},
                                              {QStringLiteral("rating"), i % 6}});
        dive->setValueForKey(QStringLiteral("rawDate"), QDateTime(QDate(2015, 1, 1), QTime(9, 0)).addDays(i));
        dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), i % 3 ? reef : wreck);
        if (i % 5 == 0)
            dive->addObjectForKey(QStringLiteral("relationshipBuddies"), ann);
        if (i % 4 == 0)
            static_cast<THDive *>(dive)->addTankAndGas(
                THUtilities::tankWithO2(21 + i % 12, 0, 3000, 800 + i % 900, 1200 + 7 * i, context));
    }
    logbook.save();
    EXPECT_TRUE(THDiveFigures::fillMissing(store));
    QList<THManagedObject *> dives = context->executeFetchRequest(THFetchRequest(THDive::entityName()));
    std::sort(dives.begin(), dives.end(),
              [](THManagedObject *a, THManagedObject *b) { return a->primaryKey() < b->primaryKey(); });
    return dives;
}

// The engine's rows for dives, copied out.
QList<THStatsDive> engineRows(THStatsEngine &engine, const QList<THManagedObject *> &dives)
{
    engine.invalidate();
    engine.request(dives);
    EXPECT_TRUE(waitFor([&engine] { return !engine.isBusy(); }, 30000));
    QList<THStatsDive> rows;
    for (const THStatsDive *row : engine.rows())
        rows << *row;
    return rows;
}

// The rows, figures, bars and trends read from the store (through coordinator, by default the
// window's) for every dive of the window's logbook equal those read from each dive object.
void expectRowsAsObjectsAnswer(Window &w, THPersistentStoreCoordinatorPtr coordinator = nullptr)
{
    const QList<THManagedObjectID> ids = diveIDs(w.context());
    const QList<THStatsDive> rows = readFromStore(coordinator ? coordinator : w.store.coordinator, ids);
    ASSERT_EQ(rows.size(), ids.size());
    QList<THStatsDive> fromObjects;
    for (const THStatsDive &row : rows) {
        const auto *dive = dynamic_cast<const THDive *>(w.context()->existingObjectWithID(row.id));
        ASSERT_TRUE(dive);
        fromObjects << THStatsReader::read(dive);
        EXPECT_EQ(describe(row), describe(fromObjects.last()));
    }
    EXPECT_EQ(THStatistics::figures(rows), THStatistics::figures(fromObjects));
    EXPECT_EQ(bars(rows), bars(fromObjects));
    const THStatistics::Trends a = THStatistics::trends(rows), b = THStatistics::trends(fromObjects);
    EXPECT_EQ(a.rmv, b.rmv);
    EXPECT_EQ(a.duration, b.duration);
    EXPECT_EQ(a.overallSac, b.overallSac);
}

}

TEST(StatisticsReader, TheStoreReadAnswersWhatEachDiveAnswers)
{
    THTest::UnitsSetting metric(0);
    Window w([&w](Logbook &l) { fill(l, w.context()); });
    QList<THManagedObjectID> ids = diveIDs(w.context());
    ASSERT_EQ(ids.size(), 3);
    // Asked in another order than the store's, with an id the store does not hold and one asked
    // twice: one row for each dive, in key order.
    std::reverse(ids.begin(), ids.end());
    ids.insert(1, THManagedObjectID(ids.first().storeIdentifier(), THDive::entityName(), 9999));
    ids.append(ids.first());
    const QList<THStatsDive> batch = readFromStore(w.store.coordinator, ids);
    ASSERT_EQ(batch.size(), 3) << "the unknown id is left out, the repeated one read once";
    EXPECT_TRUE(std::is_sorted(batch.begin(), batch.end(), [](const THStatsDive &a, const THStatsDive &b) {
        return a.id.primaryKey() < b.id.primaryKey();
    }));
    QHash<double, THStatsDive> byDuration;
    for (const THStatsDive &row : batch)
        byDuration.insert(row.totalDuration, row);
    const THStatsDive &first = byDuration.value(1800);
    EXPECT_EQ(first.buddies, (QStringList{"Ann", "Bo"}));
    EXPECT_EQ(first.imageCount, 2);
    EXPECT_EQ(first.gases.size(), 2);
    EXPECT_GT(first.rmv, 0) << "the fixture's rates are not all 0";
    EXPECT_EQ(byDuration.value(2400).tankRows, 3);
    EXPECT_EQ(byDuration.value(2400).gases.size(), 2) << "the row without a gas has no bar";
    EXPECT_FALSE(byDuration.value(0).site) << "the dive without anything";

    expectRowsAsObjectsAnswer(w);
}

// The profiles' figures come from those the store keeps; where it lacks them (a logbook written
// before they were kept) they are worked out and kept for every reader, and where it cannot
// keep them (a logbook opened read-only) they are worked out for the read alone.
TEST(StatisticsReader, FiguresTheStoreLacksAreWorkedOut)
{
    THTest::UnitsSetting metric(0);
    Window w([&w](Logbook &l) { fill(l, w.context()); });
    THSQLiteStore *store = w.store.coordinator->sqliteStore();
    const QString forget = QStringLiteral("DELETE FROM \"%1\"").arg(THDiveFigures::tableDescription().table());
    ASSERT_EQ(THDiveFigures::countMissing(w.store.coordinator), 0);

    ASSERT_TRUE(store->execute(forget, {}, nullptr));
    ASSERT_EQ(THDiveFigures::countMissing(w.store.coordinator), 3);
    expectRowsAsObjectsAnswer(w);
    EXPECT_EQ(THDiveFigures::countMissing(w.store.coordinator), 0) << "kept for the next reader";

    ASSERT_TRUE(store->execute(forget, {}, nullptr));
    expectRowsAsObjectsAnswer(w, w.store.open({{THStoreOption::ReadOnly, true}}));
    EXPECT_EQ(THDiveFigures::countMissing(w.store.coordinator), 3) << "a read-only logbook is not written";
}

// Saved edits of what the rows read (tank rows, a site, a buddy's name, links, photos, a gas)
// show in the next read from the store.
TEST(StatisticsReader, TheStoreReadFollowsEdits)
{
    THTest::UnitsSetting metric(0);
    Window w([&w](Logbook &l) { fill(l, w.context()); });
    QList<THManagedObject *> dives = w.context()->executeFetchRequest(THFetchRequest(THDive::entityName()));
    ASSERT_EQ(dives.size(), 3);
    std::sort(dives.begin(), dives.end(), [](THManagedObject *a, THManagedObject *b) {
        return a->valueForKey(QStringLiteral("totalDuration")).toDouble()
               > b->valueForKey(QStringLiteral("totalDuration")).toDouble();
    });
    auto *second = static_cast<THDive *>(dives[0]);
    auto *first = static_cast<THDive *>(dives[1]);
    auto *empty = static_cast<THDive *>(dives[2]);
    const QList<THStatsDive> before = readFromStore(w.store.coordinator, diveIDs(w.context()));

    // The first dive's rows swap places and one's start pressure changes; it loses its site, a
    // buddy, a photo and its gear. The second's unnamed gas gets a name and a buddy is renamed.
    // The empty dive gets the site, a rating and a photo.
    QList<THTankAndGas *> rows = first->tanksAndGases();
    rows[0]->setValueForKey(QStringLiteral("order"), 3);
    rows[1]->setValueForKey(QStringLiteral("airStart"), 2950.0);
    THManagedObject *reef = first->objectForKey(QStringLiteral("relationshipDiveSite"));
    first->setObjectForKey(QStringLiteral("relationshipDiveSite"), nullptr);
    first->removeObjectForKey(QStringLiteral("relationshipBuddies"),
                              first->objectsForKey(QStringLiteral("relationshipBuddies")).last());
    for (THManagedObject *item : first->objectsForKey(QStringLiteral("relationshipGearItems")))
        first->removeObjectForKey(QStringLiteral("relationshipGearItems"), item);
    w.context()->deleteObject(first->images().first());
    second->tanksAndGases().last()->gas()->setValueForKey(QStringLiteral("name"), QStringLiteral("Tx 18/45"));
    THUtilities::buddyWithName(QStringLiteral("Ann"), w.context())
        ->setValueForKey(QStringLiteral("name"), QStringLiteral("Anne"));
    empty->setObjectForKey(QStringLiteral("relationshipDiveSite"), reef);
    empty->setValueForKey(QStringLiteral("rating"), 2);
    w.context()
        ->insertNewObjectForEntityForName(QStringLiteral("DiveImage"))
        ->setObjectForKey(QStringLiteral("relationshipDive"), empty);
    THError error;
    ASSERT_TRUE(w.context()->save(&error)) << error.toString().toStdString();

    const QList<THStatsDive> after = readFromStore(w.store.coordinator, diveIDs(w.context()));
    ASSERT_EQ(after.size(), before.size());
    for (qsizetype i = 0; i < after.size(); ++i)
        EXPECT_NE(describe(after[i]), describe(before[i])) << "every dive was edited";
    expectRowsAsObjectsAnswer(w);
}

// The day of a dive read from the store is the one the dive itself shows, in zones whose clocks
// change, for dives within the zone's table of changes and past its end (where the zone's rules
// go on, up to a mistyped year far beyond), near the site's midnight in summer and on either
// side of a change at midnight.
TEST(StatisticsReader, DaysPastTheZonesTableAreTheDivesOwn)
{
    THTest::UnitsSetting metric(0);
    struct Case {
        const char *zone;
        QDate summer; // a day of the zone's summer time, its year set per dive below
    };
    const Case cases[] = {{"Europe/Malta", QDate(2000, 7, 10)},
                          {"America/New_York", QDate(2000, 7, 10)},
                          {"Australia/Lord_Howe", QDate(2000, 1, 10)},
                          {"America/Santiago", QDate(2000, 1, 10)},
                          {"Asia/Tokyo", QDate(2000, 7, 10)}};
    int made = 0;
    Window w([&](Logbook &l) {
        auto dive = [&](const QDateTime &at, const char *zone) {
            l.dive({{QStringLiteral("rawDate"), at.toUTC()}, {QStringLiteral("timezone"), QString::fromLatin1(zone)}});
            ++made;
        };
        for (const Case &c : cases) {
            const QTimeZone zone(c.zone);
            ASSERT_TRUE(zone.isValid()) << c.zone;
            for (int year : {2030, 2045, 2150, 2199, 2230, 2700})
                for (const QTime &time : {QTime(0, 10), QTime(23, 50)})
                    dive(QDateTime(c.summer.addYears(year - 2000), time, zone), c.zone);
            // Each zone's changes after the first of February and of August, the last instant
            // before each and the first after: Santiago's clocks change at its midnight, so these
            // lie on two days, whichever way the clocks go.
            for (int year : {2031, 2060, 2180})
                for (int month : {2, 8}) {
                    const QTimeZone::OffsetData change =
                        zone.nextTransition(QDateTime(QDate(year, month, 1), QTime(0, 0), Qt::UTC));
                    if (!change.atUtc.isValid())
                        continue;
                    dive(change.atUtc.addMSecs(-1), c.zone);
                    dive(change.atUtc, c.zone);
                }
        }
    });
    ASSERT_EQ(diveIDs(w.context()).size(), made);
    expectRowsAsObjectsAnswer(w);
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

// After a change of the logbook, requests made in a row without waiting: only the newest is
// answered, with the rows as the logbook now holds them, in the request's own order, and without
// a listed dive the store no longer holds.
TEST(StatisticsReader, RequestsInARowAnswerTheNewestAsTheLogbookNowIs)
{
    THTest::UnitsSetting metric(0);
    Window w([&w](Logbook &l) {
        fill(l, w.context());
        for (int i = 0; i < 120; ++i)
            l.dive({{QStringLiteral("totalDuration"), 600 + i}});
    });
    THStatsEngine engine(w.context(), w.store.coordinator);
    QList<THManagedObject *> dives = w.context()->executeFetchRequest(THFetchRequest(THDive::entityName()));
    ASSERT_EQ(dives.size(), 123);
    QList<int> answers;
    QObject::connect(&engine, &THStatsEngine::answered, [&answers](int request) { answers << request; });
    const int first = engine.request(dives);
    ASSERT_TRUE(waitFor([&engine] { return !engine.isBusy(); }));

    dives.at(10)->setValueForKey(QStringLiteral("totalDuration"), 4000);
    THManagedObject *deleted = dives.at(60);
    w.context()->deleteObject(deleted);
    THError error;
    ASSERT_TRUE(w.context()->save(&error)) << error.toString().toStdString();
    QList<THManagedObject *> backwards(dives.rbegin(), dives.rend());
    engine.request(dives.mid(0, 3));
    const int newest = engine.request(backwards);
    ASSERT_TRUE(waitFor([&engine] { return !engine.isBusy(); }));
    EXPECT_EQ(answers, (QList<int>{first, newest}));

    backwards.removeOne(deleted);
    ASSERT_EQ(engine.rows().size(), backwards.size());
    for (qsizetype i = 0; i < backwards.size(); ++i)
        EXPECT_EQ(describe(*engine.rows().at(i)),
                  describe(THStatsReader::read(static_cast<const THDive *>(backwards.at(i)))))
            << "row " << i;
}

// A logbook whose file is damaged in a dive's record, or in the record of one of its tank rows:
// the statistics leave that dive out (never count it without the row) and show the figures, bars
// and trends of every other dive, wherever the damaged record lies among the runs of dives read
// together.
TEST(StatisticsReader, ADiveTheFileCannotGiveIsLeftOutAndTheRestRead)
{
    THTest::LogCapture log;
    THTest::UnitsSetting metric(0);
    const struct {
        const char *where;
        QList<int> damaged; // positions in key order
        bool tankRow = false; // the dives' first tank rows are damaged, not the dives
    } cases[] = {
        {"the first dive", {0}},
        {"the middle of the first run", {500}},
        {"the last dive, in the second run", {kRunsDives - 1}},
        {"two dives of one run, and one of the other", {1, 998, 1100}},
        // Its dive's row is read before the tank rows' query of the run fails.
        {"a tank row of a dive in the middle of the first run", {500}, true},
    };
    auto tableOf = [](const QString &entity) {
        return THDataModel::currentModel()->entityForName(entity)->storage().table;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        THAppTest::TemporaryStore store;
        THManagedObjectContext context(THConcurrencyType::MainQueue, store.coordinator);
        const QList<THManagedObject *> dives = runsLogbook(&context, store.coordinator);
        ASSERT_EQ(dives.size(), kRunsDives);
        THStatsEngine engine(&context, store.coordinator);

        // What the statistics show of the healthy logbook without the dives about to be damaged.
        QSet<qint64> damaged;
        for (int at : c.damaged)
            damaged.insert(dives.at(at)->primaryKey());
        QList<THStatsDive> expected = engineRows(engine, dives);
        ASSERT_EQ(expected.size(), kRunsDives);
        expected.removeIf([&](const THStatsDive &row) { return damaged.contains(row.id.primaryKey()); });
        ASSERT_EQ(expected.size(), kRunsDives - c.damaged.size());

        for (int at : c.damaged) {
            auto *dive = static_cast<THDive *>(dives.at(at));
            if (c.tankRow) {
                ASSERT_FALSE(dive->tanksAndGases().isEmpty());
                ASSERT_TRUE(THTest::damageRecordHeader(store.path, tableOf(THTankAndGas::entityName()),
                                                       dive->tanksAndGases().first()->primaryKey(), 1));
            } else {
                ASSERT_TRUE(THTest::damageRecordHeader(store.path, tableOf(THDive::entityName()), dive->primaryKey()));
            }
        }
        const QList<THStatsDive> shown = engineRows(engine, dives);
        EXPECT_TRUE(store.coordinator->isDamaged()) << "the damage was met";
        ASSERT_EQ(shown.size(), expected.size());
        for (qsizetype i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].id, expected[i].id);
            EXPECT_EQ(shown[i].maxDepth, expected[i].maxDepth);
            EXPECT_EQ(shown[i].tankRows, expected[i].tankRows);
            EXPECT_EQ(shown[i].buddies, expected[i].buddies);
        }
        const QMap<QString, QString> figures = THStatistics::figures(shown);
        EXPECT_EQ(figures, THStatistics::figures(expected));
        EXPECT_TRUE(figures.value(QStringLiteral("statsTotalDives")).startsWith(QString::number(expected.size())));
        EXPECT_EQ(bars(shown), bars(expected));
        const THStatistics::Trends a = THStatistics::trends(shown), b = THStatistics::trends(expected);
        EXPECT_EQ(a.duration, b.duration);
        EXPECT_EQ(a.rmv, b.rmv);
        EXPECT_EQ(a.diveCount, b.diveCount);
        for (qint64 key : damaged)
            EXPECT_TRUE(log.contains(QStringLiteral("Left out dive %1:").arg(key)));
    }
}
