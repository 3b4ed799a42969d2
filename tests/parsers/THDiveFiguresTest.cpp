// The figures the logbook keeps for each dive (bottom time, SAC and RMV in both unit systems)
// equal what the dive works out from its profile and tank rows, for the real dives of the shared
// fixtures, and follow every change of their inputs: a tank row, a tank's size, a re-parse, a
// change saved through another connection.

#include "THParserTestSupport.h"
#include "support/BrandParserRuns.h"
#include "support/ShearwaterEncoder.h"

#include "model/THDataModel.h"
#include "model/THDiveFigures.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "parsers/THParseRefresh.h"
#include "parsers/THParserEON.h"
#include "parsers/THParserShearwaterPNF.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THSQLiteStore.h"
#include "support/THTestSupport.h"

#include <QFile>

#include <chrono>
#include <future>

using namespace THParserTest;

// How a failed comparison shows the figures.
void PrintTo(const THDiveFigures &f, std::ostream *os)
{
    *os << "{bottom " << f.bottomTime << ", rmv " << f.rmvMetric << " / " << f.rmvImperial << ", sac " << f.sacMetric
        << " / " << f.sacImperial << "}";
}

namespace {

QByteArray fixture(const char *path, int skip = 0)
{
    const QString file = THTest::sharedFixture(QString::fromLatin1(path));
    QFile f(file);
    return file.isEmpty() || !f.open(QIODevice::ReadOnly) ? QByteArray() : f.readAll().mid(skip);
}

class DiveFiguresTest : public ParserStoreTest {
protected:
    // The real EON Steel dive (air, one cylinder with pressures), saved; null without fixtures.
    THDive *eonSteelDive()
    {
        const QByteArray bytes = fixture("eonsteel/SuuntoEONSteelDump.bin", 12);
        if (bytes.isEmpty())
            return nullptr;
        m_eon = BrandTest::download<THParserEON>(context(), bytes, QStringLiteral("Suunto"),
                                                 QStringLiteral("EON Steel"), QString());
        EXPECT_EQ(m_eon->parse(), THParseResultSuccess);
        THDive *d = m_eon->dive();
        if (d)
            d->setValueForKey(QStringLiteral("dataSource"), QStringLiteral("Suunto EON Steel"));
        save();
        return d;
    }
    // The real Petrel dive (closed circuit), saved; null without fixtures.
    THDive *petrelDive()
    {
        const QByteArray plain = fixture("shearwater/dive_log_01.bin");
        if (plain.isEmpty())
            return nullptr;
        m_pnf = std::make_unique<THParserShearwaterPNF>();
        m_pnf->setManufacturer(QStringLiteral("Shearwater"));
        m_pnf->setDevice(QStringLiteral("Petrel 3"));
        m_pnf->setSerial(QStringLiteral("C3D4"));
        m_pnf->setData(ShearwaterTest::encode(plain));
        m_pnf->setMoc(&context());
        EXPECT_EQ(m_pnf->parse(), THParseResultSuccess);
        save();
        return m_pnf->dive();
    }

    // The figures as the store keeps them (worked out where it lacks them).
    THDiveFigures kept(const THDive *d, const THPersistentStoreCoordinatorPtr &coordinator = nullptr)
    {
        QHash<qint64, THDiveFigures> all;
        THError error;
        EXPECT_TRUE(THDiveFigures::figuresOfAllDives(coordinator ? coordinator : context().persistentStoreCoordinator(),
                                                     &all, {}, nullptr, &error))
            << error.toString().toStdString();
        EXPECT_TRUE(all.contains(d->objectID().primaryKey()));
        return all.value(d->objectID().primaryKey());
    }
    // The figures the dive works out, read back from the store into a context of its own.
    THDiveFigures fromItsProfile(const THDive *d)
    {
        THManagedObjectContext fresh(THConcurrencyType::MainQueue, context().persistentStoreCoordinator());
        return THDiveFigures::compute(dynamic_cast<const THDive *>(fresh.objectWithID(d->objectID())));
    }
    qint64 missing() { return THDiveFigures::countMissing(context().persistentStoreCoordinator()); }

    std::unique_ptr<THParserEON> m_eon;
    std::unique_ptr<THParserShearwaterPNF> m_pnf;
};

TEST_F(DiveFiguresTest, RealDivesKeepTheFiguresTheirProfilesGive)
{
    THDive *eon = eonSteelDive();
    THDive *petrel = petrelDive();
    if (!eon && !petrel)
        GTEST_SKIP() << "the shared fixtures eonsteel/ and shearwater/ are not available";
    // Kept when the parsed dives were saved: nothing is left to work out.
    EXPECT_EQ(missing(), 0);
    for (THDive *d : {eon, petrel}) {
        if (!d)
            continue;
        SCOPED_TRACE(d->identifier().toStdString());
        const THDiveFigures figures = kept(d);
        EXPECT_EQ(figures, fromItsProfile(d));
        EXPECT_EQ(figures, THDiveFigures::compute(d));
        EXPECT_GT(figures.bottomTime, 0);
        EXPECT_LE(figures.bottomTime, number(d, "totalDuration"));
    }
    if (eon) {
        // The EON Steel logs its cylinder's pressures: it has a consumption in both systems.
        const THDiveFigures f = kept(eon);
        EXPECT_GT(f.sacMetric, 0);
        EXPECT_GT(f.rmvMetric, 0);
        EXPECT_GT(f.sacImperial, f.sacMetric) << "psi per minute against bar per minute";
        EXPECT_EQ(f.valueForKey(QStringLiteral("sacRate"), 0), f.sacMetric);
        EXPECT_EQ(f.valueForKey(QStringLiteral("rmvRate"), 2), f.rmvImperial);
    }
}

TEST_F(DiveFiguresTest, KeptFiguresFollowTheirInputs)
{
    THDive *d = eonSteelDive();
    if (!d)
        GTEST_SKIP() << "the shared fixture eonsteel/SuuntoEONSteelDump.bin is not available";
    const THDiveFigures parsed = kept(d);
    THTankAndGas *row = d->tanksAndGases().value(0);
    ASSERT_NE(row, nullptr);

    // A tank row's end pressure: worked out again by the save that writes it.
    row->setAirEnd(row->valueForKey(QStringLiteral("airEnd")).toDouble() - 300);
    save();
    EXPECT_EQ(missing(), 0);
    const THDiveFigures edited = kept(d);
    EXPECT_GT(edited.sacMetric, parsed.sacMetric);
    EXPECT_EQ(edited.bottomTime, parsed.bottomTime);
    EXPECT_EQ(edited, fromItsProfile(d));

    // The tank's size, shared by every row that uses it: dropped, and worked out when read.
    THManagedObject *tank = row->objectForKey(QStringLiteral("relationshipTank"));
    ASSERT_NE(tank, nullptr);
    tank->setValueForKey(QStringLiteral("size"), tank->valueForKey(QStringLiteral("size")).toDouble() * 2);
    save();
    EXPECT_EQ(missing(), 1);
    const THDiveFigures bigger = kept(d);
    EXPECT_EQ(missing(), 0) << "kept once worked out";
    EXPECT_NEAR(bigger.rmvMetric, edited.rmvMetric * 2, 1e-9);
    EXPECT_EQ(bigger.sacMetric, edited.sacMetric);
    EXPECT_EQ(bigger, fromItsProfile(d));

    // A change saved through another connection to the file, by its own context.
    auto other = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError error;
    ASSERT_TRUE(other->addPersistentStore(context().persistentStoreCoordinator()->storePath(), {}, &error));
    {
        THManagedObjectContext elsewhere(THConcurrencyType::MainQueue, other);
        auto *theirRow = dynamic_cast<THTankAndGas *>(elsewhere.objectWithID(row->objectID()));
        ASSERT_NE(theirRow, nullptr);
        theirRow->setAirStart(theirRow->valueForKey(QStringLiteral("airStart")).toDouble() + 500);
        ASSERT_TRUE(elsewhere.save(&error)) << error.toString().toStdString();
        EXPECT_EQ(kept(d, other),
                  THDiveFigures::compute(dynamic_cast<THDive *>(elsewhere.objectWithID(d->objectID()))));
    }
    context().refreshObject(row, false);
    context().refreshObject(d, false);
    EXPECT_GT(kept(d).sacMetric, bigger.sacMetric);
    EXPECT_EQ(kept(d), fromItsProfile(d));

    // A re-parse rebuilds the rows from the computer's bytes: the edited pressures are gone, and
    // the figures follow.
    THError refreshError;
    ASSERT_EQ(THParseRefresh::refreshDive(d, &context(), &refreshError), THParseResultSuccess)
        << refreshError.toString().toStdString();
    save();
    EXPECT_EQ(missing(), 0);
    EXPECT_EQ(kept(d), fromItsProfile(d));
    EXPECT_EQ(kept(d), THDiveFigures::compute(d));
    EXPECT_LT(kept(d).sacMetric, bigger.sacMetric);
}

TEST_F(DiveFiguresTest, AnOlderLogbookIsWorkedOutOnceWithProgress)
{
    THDive *d = eonSteelDive();
    if (!d)
        GTEST_SKIP() << "the shared fixture eonsteel/SuuntoEONSteelDump.bin is not available";
    // Dives without a profile have their figures kept too.
    for (int i = 0; i < 3; ++i)
        insertDive(QStringLiteral("hand-%1").arg(i))->setValueForKey(QStringLiteral("totalDuration"), 600 + i);
    save();
    EXPECT_EQ(missing(), 0);
    const THDiveFigures before = kept(d);
    // A tank's size reaches its dives through a to-many step: their figures are dropped, as in
    // a logbook written before figures were kept, and worked out when asked for.
    THManagedObject *tank = d->tanksAndGases().value(0)->objectForKey(QStringLiteral("relationshipTank"));
    ASSERT_NE(tank, nullptr);
    tank->setValueForKey(QStringLiteral("size"), 15.0);
    save();
    ASSERT_EQ(missing(), 1);

    QList<std::pair<qint64, qint64>> progress;
    qint64 computed = -1;
    THError error;
    ASSERT_TRUE(THDiveFigures::fillMissing(
        context().persistentStoreCoordinator(),
        [&](qint64 done, qint64 total) {
            progress.append({done, total});
        },
        nullptr, &error, &computed));
    EXPECT_EQ(computed, 1);
    EXPECT_EQ(progress, (QList<std::pair<qint64, qint64>>{{1, 1}}));
    EXPECT_EQ(missing(), 0);
    EXPECT_EQ(kept(d), fromItsProfile(d));
    EXPECT_NE(kept(d), before);

    // A second fill finds nothing to do; a cancelled one keeps nothing.
    ASSERT_TRUE(THDiveFigures::fillMissing(context().persistentStoreCoordinator(), {}, nullptr, &error, &computed));
    EXPECT_EQ(computed, 0);
    tank->setValueForKey(QStringLiteral("size"), 12.0);
    save();
    std::atomic_bool cancel = true;
    EXPECT_FALSE(THDiveFigures::fillMissing(context().persistentStoreCoordinator(), {}, &cancel));
    EXPECT_EQ(missing(), 1);
}

TEST_F(DiveFiguresTest, TheScanForMissingFiguresLeavesTheCallersConnectionFree)
{
    for (int i = 0; i < 3; ++i)
        insertDive(QStringLiteral("hand-%1").arg(i))->setValueForKey(QStringLiteral("totalDuration"), 600 + i);
    save();
    // A read session holds the caller's connection, as the window's reads do while the scan of
    // every dive runs beside them: the scan reads through a connection of its own, and does not
    // wait for the window (nor the window for it).
    const THPersistentStoreCoordinatorPtr coordinator = context().persistentStoreCoordinator();
    std::future<qint64> counted;
    bool answered = false;
    {
        THSQLiteStore::ReadSession session(coordinator->sqliteStore());
        counted = std::async(std::launch::async, [coordinator] { return THDiveFigures::countMissing(coordinator); });
        answered = counted.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(counted.get(), 0);
}

}
