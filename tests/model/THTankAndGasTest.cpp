/*
 * Checks the gas consumption rates, pressures, durations and names that THTankAndGas derives from
 * its own row, its tank, its dive and the units setting. The fixture builds real objects in a
 * store context, so changes travel through the same key-value, undo, merge and refresh paths as
 * stored data. Expected rates follow one formula: pressure used, divided by minutes at depth,
 * divided by ambient pressure; the volume rate then scales that by the tank. Pressures are stored
 * in psi and durations in seconds, while the rates use minutes and the display units. The caching
 * tests read a rate, change one input and read again, so a stale value shows up.
 */
#include "THDataModelTestSupport.h"
#include "model/support/THFixtureLogbook.h"

#include "model/THDive.h"
#include "model/THGas.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"

#include "platform/THSettings.h"
#include "platform/store/THSaveChanges.h"
#include "util/THConversionFunctions.h"

#include <QStringList>

using THModelTest::StoreTest;

namespace {

// Rows store psi, so metric cases multiply by this: 200 bar goes in as about 2900.75 psi.
constexpr double kPsiPerBar = 14.5037738;

// Builds dives, tanks and rows in the context of StoreTest, and keeps the units setting from
// passing from one test to the next.
class TankAndGasTest : public StoreTest {
protected:
    void TearDown() override
    {
        // The settings object is shared by the tests in the process, so a test that chose imperial
        // units would otherwise change the expected numbers of those after it.
        THSettings::shared().remove(QStringLiteral("units"));
        StoreTest::TearDown();
    }

    // The rows take no units argument; they read this key themselves, which is why changing it
    // must also renew rates already calculated.
    static void setUnits(int units) { THSettings::shared().setValue(QStringLiteral("units"), units); }

    // The size is read as litres in metric units, and in imperial units as the cubic feet held at
    // the working pressure. An invalid working pressure stands for one that was not recorded.
    THTank *tank(double size, QVariant workingPressure = QVariant(), const QString &name = QStringLiteral("AL80"))
    {
        auto *t = insert<THTank>();
        t->setValueForKey(QStringLiteral("size"), size);
        t->setValueForKey(QStringLiteral("workingPressure"), workingPressure);
        t->setValueForKey(QStringLiteral("name"), name);
        return t;
    }

    // A row of the dive with pressures in psi (absent when not valid) and a duration in seconds.
    THTankAndGas *row(THDive *dive, THTank *t, QVariant airStart, QVariant airEnd, double duration)
    {
        auto *r = insert<THTankAndGas>();
        r->setRelationshipTank(t);
        r->setAirStart(airStart);
        r->setAirEnd(airEnd);
        r->setDuration(duration);
        // The order of these calls matters: it decides the row's number, and the durations of
        // earlier rows decide where its window in the profile starts.
        dive->addTankAndGas(r);
        return r;
    }

    // With no samples the profile is left unset, so the rates have to fall back on averageDepth.
    THDive *dive(double totalDuration, const QList<THSample> &samples, QVariant averageDepth = QVariant())
    {
        THDive *d = THFixtureLogbook::dive(context(), {{QStringLiteral("totalDuration"), totalDuration},
                                                       {QStringLiteral("averageDepth"), averageDepth}});
        if (!samples.isEmpty())
            d->setSamples(THFixtureLogbook::profile(samples));
        return d;
    }

    // The worked example: a 40-minute dive with every sample at 20 m, 200 bar breathed from a
    // 12-litre tank.
    THTankAndGas *workedExample(THDive **diveOut = nullptr, THTank **tankOut = nullptr)
    {
        // Samples at 0, 10, ... 2400 s make 241 in all. At 20 m the ambient pressure is 20 / 10 +
        // 1 = 3 bar, the divisor in the expected metric rates.
        THDive *d = dive(2400, THFixtureLogbook::flatSamples(0, 2400, 10, 20.0f));
        // The working pressure plays no part in the metric volume rate, but is there for a test
        // that switches to imperial units.
        THTank *t = tank(12, 3000.0);
        if (diveOut)
            *diveOut = d;
        if (tankOut)
            *tankOut = t;
        // 220 bar down to 20 bar leaves 200 bar used.
        return row(d, t, 220 * kPsiPerBar, 20 * kPsiPerBar, 2400);
    }
};

}

TEST_F(TankAndGasTest, WorkedMetricExampleGivesSacAndRmvOverTheRowsWindow)
{
    THTankAndGas *r = workedExample();
    const QVariantMap sac = r->sacRate();
    // 200 bar over 40 minutes is 5 bar/min, and divided by 3 bar ambient it gives 1.67 bar/min at
    // the surface.
    EXPECT_NEAR(sac.value(QStringLiteral("sac")).toDouble(), 200.0 / 40 / 3, 1e-6);
    EXPECT_NEAR(sac.value(QStringLiteral("averageDepth")).toDouble(), 20.0, 1e-6);
    EXPECT_DOUBLE_EQ(sac.value(QStringLiteral("start")).toDouble(), 0);
    // The map gives the duration in minutes, although the row stores 2400 seconds.
    EXPECT_DOUBLE_EQ(sac.value(QStringLiteral("duration")).toDouble(), 40);
    EXPECT_EQ(sac.value(QStringLiteral("units")).toInt(), 0);
    const QVariantMap rmv = r->rmvRate();
    EXPECT_NEAR(rmv.value(QStringLiteral("rmv")).toDouble(), 20.0, 1e-5); // SAC x 12 litres
    EXPECT_EQ(r->displaySacRateWithUnits(), QStringLiteral("1.67 bar/min"));
    EXPECT_EQ(r->displayRMVRateWithUnits(), QStringLiteral("20.00 l/min"));
    EXPECT_EQ(r->displayAverageDepthWithUnits(), QStringLiteral("20.00 metres"));
    EXPECT_EQ(r->valueForKey(QStringLiteral("displayProfileStart")).toString(), QStringLiteral("00:00"));

    // Twin cylinders count the tank twice for the volume, not for the pressure.
    r->setIsDouble(true);
    // 1.67 bar/min x 24 litres is 40 l/min. The rates were read before the flag was set, so this
    // also shows that the volume rate is calculated anew.
    EXPECT_NEAR(r->rmv().rate, 40.0, 1e-5);
    EXPECT_NEAR(r->sac().rate, 200.0 / 40 / 3, 1e-6);
}

TEST_F(TankAndGasTest, WorkedImperialExampleUsesFeetPsiAndTheWorkingPressure)
{
    // Depths stay in metres in the samples and are converted for the calculation, so the profile
    // is the same as in the metric example.
    setUnits(THUnitSystemImperial);
    THDive *d = dive(2400, THFixtureLogbook::flatSamples(0, 2400, 10, 20.0f));
    THTank *t = tank(80, 3000.0);
    THTankAndGas *r = row(d, t, 3000.0, 500.0, 2400);
    // 20 m is 65.62 ft: (65.62 + 33) / 33 atmospheres; 2500 psi over 40 minutes.
    EXPECT_NEAR(r->sac().rate, 20.914287, 1e-5);
    // The pressure rate becomes a volume through the tank's rating: 20.914 psi/min x 80 cu ft /
    // 3000 psi = 0.5577 cu ft/min.
    EXPECT_NEAR(r->rmv().rate, 0.557714, 1e-6);
    EXPECT_NEAR(r->sac().averageDepth, 65.616798, 1e-5);
    EXPECT_EQ(r->displayRMVRateWithUnits(), QStringLiteral("0.56 cu ft/min"));
    EXPECT_EQ(r->displaySacRateWithUnits(), QStringLiteral("20.91 psi/min"));
    EXPECT_EQ(r->displayAverageDepthWithUnits(), QStringLiteral("65.62 feet"));

    // Without a working pressure no volume can be had; the pressure rate still can.
    t->setValueForKey(QStringLiteral("workingPressure"), 0.0);
    // The imperial volume divides by the working pressure, so a zero there has to give exactly 0
    // and not infinity.
    EXPECT_EQ(r->rmv().rate, 0.0);
    EXPECT_NEAR(r->sac().rate, 20.914287, 1e-5);
}

// Each block builds its own dive, so no row moves the window of another.
TEST_F(TankAndGasTest, WindowEdgeCases)
{
    // Shallow samples at the end are not time at depth; the step into the first deep sample is.
    {
        QList<THSample> samples = THFixtureLogbook::flatSamples(0, 2300, 10, 20.0f);
        samples += THFixtureLogbook::flatSamples(2310, 2400, 10, 0.5f);
        THTankAndGas *r = row(dive(2400, samples), tank(12), 220 * kPsiPerBar, 20 * kPsiPerBar, 2400);
        // The time divided by is the time at depth, 2300 s or 38.33 minutes, and not the row's
        // 2400 s. The average stays at 20 m, so the rate is 200 / 38.33 / 3 = 1.74.
        EXPECT_NEAR(r->sac().minutes, 2300.0 / 60, 1e-9);
        EXPECT_NEAR(r->sac().rate, 200.0 / (2300.0 / 60) / 3, 1e-6);
    }
    // A sample recorded at exactly 0.9 m is at depth.
    {
        // The float 0.9f is slightly less than the double 0.9, so a plain comparison with the
        // double would drop these samples and leave no time at depth.
        QList<THSample> samples = THFixtureLogbook::flatSamples(0, 600, 10, 0.9f);
        THTankAndGas *r = row(dive(600, samples), tank(12), 220 * kPsiPerBar, 20 * kPsiPerBar, 600);
        EXPECT_NEAR(r->sac().averageDepth, 0.9, 1e-6);
        EXPECT_GT(r->sac().rate, 0);
    }
    // Without samples: the dive's average depth and the row's whole duration.
    {
        THTankAndGas *r = row(dive(1800, {}, 15.0), tank(12), 220 * kPsiPerBar, 20 * kPsiPerBar, 1800);
        EXPECT_NEAR(r->sac().averageDepth, 15.0, 1e-9);
        EXPECT_NEAR(r->sac().minutes, 30.0, 1e-9);
        // 15 m is 2.5 bar ambient: 200 / 30 / 2.5 = 2.67 bar/min, and with 12 litres 32 l/min.
        EXPECT_NEAR(r->sac().rate, 200.0 / 30 / 2.5, 1e-6);
        EXPECT_NEAR(r->rmv().rate, 200.0 * 12 / 30 / 2.5, 1e-5);
    }
    // Without an end pressure nothing was used: no air used and both rates 0.
    {
        THTankAndGas *r =
            row(dive(2400, THFixtureLogbook::flatSamples(0, 2400, 10, 20.0f)), tank(12), 3000.0, QVariant(), 2400);
        // A missing end pressure must not be read as 0 bar, which would count the whole filling as
        // used. It comes back as an empty optional from the method and as an invalid variant by
        // key.
        EXPECT_FALSE(r->airUsed().has_value());
        EXPECT_FALSE(r->valueForKey(QStringLiteral("displayAirUsed")).isValid());
        EXPECT_EQ(r->sac().rate, 0.0);
        EXPECT_EQ(r->rmv().rate, 0.0);
    }
    // Without a tank both rates are 0, and without a dive there is no depth.
    {
        THTankAndGas *r =
            row(dive(2400, THFixtureLogbook::flatSamples(0, 2400, 10, 20.0f)), nullptr, 3000.0, 500.0, 2400);
        // The pressure rate needs no tank size, yet it too is 0 when the row has no tank.
        EXPECT_EQ(r->sac().rate, 0.0);
        EXPECT_EQ(r->rmv().rate, 0.0);
        // This row has a tank, pressures and a duration but is never added to a dive, so the
        // missing depth alone makes the rate 0.
        auto *loose = insert<THTankAndGas>();
        loose->setRelationshipTank(tank(12));
        loose->setAirStart(3000.0);
        loose->setAirEnd(500.0);
        loose->setDuration(600);
        EXPECT_EQ(loose->sac().rate, 0.0);
    }
}

TEST_F(TankAndGasTest, SecondRowUsesOnlyTheSamplesAfterTheFirstRowsDuration)
{
    // 20 minutes at 10 m, then 30 minutes at 30 m; the rows last 20 and 30 minutes.
    QList<THSample> samples = THFixtureLogbook::flatSamples(0, 1200, 10, 10.0f);
    // The second part starts at 1210 s so that no time is sampled twice: 121 samples at 10 m are
    // followed by 180 at 30 m.
    samples += THFixtureLogbook::flatSamples(1210, 3000, 10, 30.0f);
    THDive *d = dive(3000, samples);
    THTank *t = tank(12);
    // Both rows use the same tank, so the windows can differ only through the durations and the
    // order of the rows.
    THTankAndGas *first = row(d, t, 220 * kPsiPerBar, 120 * kPsiPerBar, 1200);
    THTankAndGas *second = row(d, t, 220 * kPsiPerBar, 20 * kPsiPerBar, 1800);

    EXPECT_NEAR(first->sac().averageDepth, 10.0, 1e-6);
    EXPECT_NEAR(first->sac().minutes, 20.0, 1e-9);
    // The second window starts at 1200 s, so the sample at 1200 s (10 m) is its first, and the
    // step into it from the sample at 1190 s counts as time at depth.
    const THTankAndGas::Consumption c = second->sac();
    // The start is in seconds from the beginning of the dive, equal to the duration of the row
    // before.
    EXPECT_DOUBLE_EQ(c.start, 1200);
    // One sample at 10 m and 180 at 30 m average 5410 / 181 = 29.89 m.
    EXPECT_NEAR(c.averageDepth, (10.0 + 180 * 30.0) / 181, 1e-5);
    // The extra step from 1190 s to 1200 s makes this 1810 s, 10 s longer than the row itself.
    EXPECT_NEAR(c.minutes, 1810.0 / 60, 1e-9);
    EXPECT_EQ(second->displayProfileStart(), QStringLiteral("20:00"));
}

TEST_F(TankAndGasTest, CachedRatesFollowEveryChangeOfTheirInputs)
{
    enableUndo();
    THDive *d = nullptr;
    THTank *t = nullptr;
    THTankAndGas *r = workedExample(&d, &t);
    // The rollback further down returns to the values saved here.
    save();
    // Both rates are read before anything changes, so that there are calculated values which could
    // become stale.
    const double base = r->sac().rate;
    ASSERT_NEAR(base, 200.0 / 40 / 3, 1e-6);
    ASSERT_NEAR(r->rmv().rate, 20.0, 1e-5);

    // Stored attribute written by key-value access, bypassing the row's setters.
    r->setValueForKey(QStringLiteral("airEnd"), 120 * kPsiPerBar);
    // 220 - 120 leaves 100 bar, half of the base case, so the rate halves to 0.83.
    EXPECT_NEAR(r->sac().rate, 100.0 / 40 / 3, 1e-6);
    // Undone.
    context().processPendingChanges();
    // Undo puts the stored value back without a call to the row's setters, so a cache cleared only
    // in those setters would still hold the halved rate.
    context().undoManager()->undo();
    EXPECT_NEAR(r->sac().rate, base, 1e-6);
    // Rolled back.
    r->setValueForKey(QStringLiteral("airStart"), 120 * kPsiPerBar);
    // 120 - 20 is again 100 bar, this time through the start pressure.
    EXPECT_NEAR(r->sac().rate, 100.0 / 40 / 3, 1e-6);
    context().rollback();
    EXPECT_NEAR(r->sac().rate, base, 1e-6);

    // The tank's size (rows share tanks, so the row is not the one that changes).
    t->setValueForKey(QStringLiteral("size"), 15.0);
    // The pressure rate is unchanged: 1.67 bar/min x 15 litres = 25 l/min.
    EXPECT_NEAR(r->rmv().rate, 25.0, 1e-5);
    // The dive's profile: half of the dive at 10 m.
    QList<THSample> samples = THFixtureLogbook::flatSamples(0, 1200, 10, 20.0f);
    samples += THFixtureLogbook::flatSamples(1210, 2400, 10, 10.0f);
    d->setSamples(THFixtureLogbook::profile(samples));
    // 121 samples at 20 m and 120 at 10 m average 3620 / 241 = 15.02 m.
    EXPECT_NEAR(r->sac().averageDepth, (121 * 20.0 + 120 * 10.0) / 241, 1e-5);
    // The units setting.
    setUnits(THUnitSystemImperial);
    EXPECT_EQ(r->sac().units, 1);
    EXPECT_NEAR(r->sac().averageDepth, (121 * 20.0 + 120 * 10.0) / 241 * 3.2808399, 1e-4);
    // The window checks below expect depths in metres again.
    setUnits(THUnitSystemMetric);

    // Another row before it: the window moves.
    auto *earlier = insert<THTankAndGas>();
    earlier->setDuration(1200);
    // Order 0 places the new row ahead of r, whose window then starts at 1200 s instead of 0.
    earlier->setValueForKey(QStringLiteral("order"), 0);
    d->addObjectForKey(QStringLiteral("relationshipTanksAndGases"), earlier);
    EXPECT_DOUBLE_EQ(r->sac().start, 1200);
    // The window now holds the sample at 1200 s, still 20 m, and the 120 samples at 10 m: 1220 /
    // 121 = 10.08 m.
    EXPECT_NEAR(r->sac().averageDepth, (20.0 + 120 * 10.0) / 121, 1e-5);
    // ... and its duration changes by key-value access.
    earlier->setValueForKey(QStringLiteral("duration"), 600.0);
    EXPECT_DOUBLE_EQ(r->sac().start, 600);
}

TEST_F(TankAndGasTest, CachedRatesFollowMergesAndRefreshes)
{
    THTankAndGas *r = workedExample();
    // The second context reads the row from the store by its object ID, so it has to be saved
    // first.
    save();
    // Reading the rate here leaves a calculated value that the merge has to replace.
    ASSERT_NEAR(r->sac().rate, 200.0 / 40 / 3, 1e-6);

    // Another context on the same store saves a new end pressure; the merge brings it in.
    THManagedObjectContext other(THConcurrencyType::MainQueue, m_coordinator);
    THManagedObject *theirs = other.objectWithID(r->objectID());
    ASSERT_NE(theirs, nullptr);
    theirs->setValueForKey(QStringLiteral("airEnd"), 120 * kPsiPerBar);
    THSaveChanges changes;
    // Keeps a copy of what the save reports, because the merge is done by hand below. The observer
    // is removed afterwards, so the second save is not collected.
    const int token = other.addDidSaveObserver([&changes](const THSaveChanges &c) { changes = c; });
    ASSERT_TRUE(other.save());
    other.removeDidSaveObserver(token);
    context().mergeChangesFromContextDidSave(changes);
    EXPECT_NEAR(r->sac().rate, 100.0 / 40 / 3, 1e-6);

    // Saved again elsewhere, then read again by a refresh.
    theirs->setValueForKey(QStringLiteral("airEnd"), 170 * kPsiPerBar);
    ASSERT_TRUE(other.save());
    // Nothing has told this context about the second save, so the refresh alone must make the rate
    // follow: 220 - 170 = 50 bar, giving 0.42.
    context().refreshObject(r, false);
    EXPECT_NEAR(r->sac().rate, 50.0 / 40 / 3, 1e-6);
}

TEST_F(TankAndGasTest, ObserversOfTheRatesAreToldWhenAnInputChanges)
{
    THDive *d = nullptr;
    THTank *t = nullptr;
    THTankAndGas *r = workedExample(&d, &t);
    // Collects the keys in the order they are reported; repeats are harmless, as the checks ask
    // only whether a key is present.
    QStringList told;
    for (const char *key : {"sacRate", "rmvRate", "displaySacRateWithUnits", "displayRMVRateWithUnits",
                            "displayAverageDepth", "tankSize", "displayAirUsed", "displayDuration"})
        r->addObserver(QString::fromLatin1(key), [&told](THManagedObject *, const QString &k) { told.append(k); });

    // The cases run in turn on the same row, tank and dive, so each starts from the state the
    // previous one left. Keys in notExpected pin down independence: the twin flag and the tank
    // size affect volume, so sacRate must stay silent.
    const struct {
        const char *change;
        std::function<void()> apply;
        QStringList expected;
        QStringList notExpected;
    } cases[] = {
        {"end pressure",
         [&] { r->setAirEnd(100.0); },
         {"sacRate", "rmvRate", "displaySacRateWithUnits", "displayRMVRateWithUnits", "displayAirUsed"},
         {"tankSize", "displayDuration"}},
        {"twin flag", [&] { r->setIsDouble(true); }, {"rmvRate", "displayRMVRateWithUnits", "tankSize"}, {"sacRate"}},
        {"tank size", [&] { t->setValueForKey(QStringLiteral("size"), 10.0); }, {"rmvRate", "tankSize"}, {"sacRate"}},
        {"dive profile",
         [&] { d->setSamples(THFixtureLogbook::profile(THFixtureLogbook::flatSamples(0, 60, 10, 5))); },
         {"sacRate", "rmvRate", "displayAverageDepth"},
         {}},
        {"dive mean depth",
         [&] { d->setValueForKey(QStringLiteral("averageDepth"), 7.0); },
         {"sacRate", "rmvRate"},
         {}},
        {"typed duration",
         [&] { r->setDisplayDuration(QStringLiteral("30:00")); },
         {"sacRate", "rmvRate", "displayDuration"},
         {}},
    };
    for (const auto &c : cases) {
        // Without this, keys told by an earlier case would satisfy the expected list and break the
        // notExpected one.
        told.clear();
        c.apply();
        for (const QString &key : c.expected)
            EXPECT_TRUE(told.contains(key)) << c.change << ": " << key.toStdString();
        for (const QString &key : c.notExpected)
            EXPECT_FALSE(told.contains(key)) << c.change << ": " << key.toStdString();
    }
}

TEST_F(TankAndGasTest, TypedDurationTakesTheExcessFromTheNeighbourOrTheEnteredValue)
{
    // In the first case 330 + 600 s exceeds the dive's 870 s by 60, so the next row drops to 540.
    // In the second the excess of 60 would use up the neighbour's whole 60 s, so the neighbour
    // stays and the entry falls from 330 to 270. When the excess is larger than the entry, as in
    // 120 + 150 against 100, the entry stops at 0.
    const struct {
        const char *name;
        QVariant diveTime;
        QList<double> rows; // durations in seconds
        int edited; // index of the row typed into
        const char *text;
        QList<double> expected;
    } cases[] = {
        {"next row loses the excess", 870, {270, 600}, 0, "5:30", {330, 540}},
        {"next row too short: entry reduced", 330, {270, 60}, 0, "5:30", {270, 60}},
        {"last row takes it from the previous", 870, {600, 270}, 1, "5:30", {540, 330}},
        {"single row is not adjusted", 100, {60}, 0, "5:30", {330}},
        {"fits: nothing adjusted", 2000, {270, 600}, 0, "5:30", {330, 600}},
        {"whole number is seconds", 2000, {270, 600}, 0, "90", {90, 600}},
        {"two colons read as a number", 2000, {270, 600}, 0, "1:2:3", {1, 600}},
        {"not a number is 0", 2000, {270, 600}, 0, "abc", {0, 600}},
        {"negative is 0", 2000, {270, 600}, 0, "-5", {0, 600}},
        {"entry reduced to fit exactly", 100, {50, 20}, 0, "2:00", {80, 20}},
        {"excess beyond the entry gives 0", 100, {50, 150}, 0, "2:00", {0, 150}},
        {"dive without a recorded time is no limit", QVariant(), {270, 600}, 0, "5:30", {330, 600}},
    };
    for (const auto &c : cases) {
        // The dive is made directly and not by dive(), whose double argument cannot express a dive
        // time that was not recorded.
        THDive *d = THFixtureLogbook::dive(context(), {{QStringLiteral("totalDuration"), c.diveTime}});
        QList<THTankAndGas *> rows;
        for (double seconds : c.rows)
            rows.append(row(d, nullptr, QVariant(), QVariant(), seconds));
        rows[c.edited]->setDisplayDuration(QString::fromLatin1(c.text));
        // Every row is compared, so time taken from the wrong neighbour, or taken when it should
        // not be, is caught as well.
        for (qsizetype i = 0; i < rows.size(); ++i)
            EXPECT_DOUBLE_EQ(rows[i]->valueForKey(QStringLiteral("duration")).toDouble(), c.expected[i])
                << c.name << ", row " << i;
    }
    // Display pads the minutes to two digits, while typed text such as "5:30" is accepted without
    // the padding.
    EXPECT_EQ(row(dive(0, {}), nullptr, QVariant(), QVariant(), 330)->displayDuration(), QStringLiteral("05:30"));
}

TEST_F(TankAndGasTest, PressuresInDisplayUnits)
{
    THTankAndGas *r = row(dive(600, {}), nullptr, QVariant(), QVariant(), 600);
    // Metric: bar in, psi stored.
    r->setDisplayAirStart(200.0);
    r->setDisplayAirEnd(50.0);
    EXPECT_NEAR(r->valueForKey(QStringLiteral("airStart")).toDouble(), 200 * kPsiPerBar, 1e-6);
    // The same difference is seen in both units: 150 in bar for display and about 2175.6 in psi as
    // stored.
    EXPECT_NEAR(*r->displayAirUsed(), 150.0, 1e-6);
    EXPECT_NEAR(*r->airUsed(), 150 * kPsiPerBar, 1e-6);
    // Imperial: psi both ways.
    setUnits(THUnitSystemImperial);
    // The setter reads the units setting at each call, so 3000 is now taken as psi and stored
    // without conversion.
    r->setDisplayAirStart(3000.0);
    EXPECT_NEAR(*r->displayAirStart(), 3000.0, 1e-9);
    // Absent clears.
    r->setDisplayAirEnd(QVariant());
    EXPECT_FALSE(r->valueForKey(QStringLiteral("airEnd")).isValid());
    EXPECT_FALSE(r->displayAirEnd().has_value());
    // The start pressure is still set, but one pressure alone gives no amount used.
    EXPECT_FALSE(r->valueForKey(QStringLiteral("airUsed")).isValid());
}

TEST_F(TankAndGasTest, RowNamesAndGasModel)
{
    // Oxygen and helium are given in percent; each call inserts a new gas.
    auto gas = [this](double oxygen, double helium) {
        auto *g = insert<THGas>();
        g->setValueForKey(QStringLiteral("oxygen"), oxygen);
        g->setValueForKey(QStringLiteral("helium"), helium);
        return g;
    };
    THDive *d = dive(600, {});
    THTankAndGas *first = row(d, tank(12, QVariant(), QStringLiteral("Steel 12")), QVariant(), QVariant(), 300);
    THTankAndGas *second = row(d, nullptr, QVariant(), QVariant(), 300);
    // The number is the row's place in the dive, counted from 1, and is shown even when there is
    // no tank to name.
    EXPECT_EQ(first->tankDisplayName(), QStringLiteral("#1. Steel 12"));
    EXPECT_EQ(second->tankDisplayName(), QStringLiteral("#2. No Tank Set"));
    EXPECT_EQ(first->tankSize(), 12);
    EXPECT_EQ(second->tankSize(), 0);

    EXPECT_EQ(first->gasDisplayName(), QStringLiteral("No Gas Set"));
    // A row without a gas has no model at all, as opposed to a default such as Air.
    EXPECT_FALSE(first->valueForKey(QStringLiteral("gasModel")).isValid());
    first->setValueForKey(QStringLiteral("supplyType"), QStringLiteral("Open Circuit"));
    first->setObjectForKey(QStringLiteral("relationshipGas"), gas(32, 0));
    EXPECT_EQ(first->gasDisplayName(), QStringLiteral("Nitrox 32%, Open Circuit"));
    EXPECT_FALSE(first->displayGasImage().isNull());

    // Air allows for small deviations: 21.6 with 0.4 helium still counts, while 1 percent helium
    // already makes it Trimix. Pure oxygen falls under Nitrox.
    const struct {
        double oxygen, helium;
        const char *model;
    } models[] = {{21, 0, "Air"},     {21.6, 0.4, "Air"}, {32, 0, "Nitrox"},
                  {100, 0, "Nitrox"}, {18, 45, "Trimix"}, {21, 1, "Trimix"}};
    for (const auto &m : models) {
        second->setObjectForKey(QStringLiteral("relationshipGas"), gas(m.oxygen, m.helium));
        EXPECT_EQ(second->gasModel(), QString::fromLatin1(m.model)) << m.oxygen << "/" << m.helium;
    }
}

TEST_F(TankAndGasTest, PureRateFunctions)
{
    // The arguments are metric or not, depth, minutes and pressure used; the volume version adds
    // tank size and working pressure. No stored object or setting is needed.
    EXPECT_NEAR(THTankAndGas::calculateSAC(true, 20, 40, 200), 200.0 / 40 / 3, 1e-12);
    EXPECT_NEAR(THTankAndGas::calculateRMV(true, 20, 40, 200, 12, 0), 20.0, 1e-12);
    EXPECT_NEAR(THTankAndGas::calculateSAC(false, 33, 10, 1000), 50.0, 1e-12);
    // 33 ft is 2 atmospheres, so 1500 psi over 10 minutes is 75 psi/min at the surface, and 75 x
    // 80 / 3000 = 2 cu ft/min.
    EXPECT_NEAR(THTankAndGas::calculateRMV(false, 33, 10, 1500, 80, 3000), 2.0, 1e-12);
    // Depth 0 means that no depth is known, so the result is 0 and not the rate at surface
    // pressure. Negative or zero pressure used gives 0 too.
    EXPECT_EQ(THTankAndGas::calculateRMV(true, 0, 40, 200, 12, 0), 0.0);
    EXPECT_EQ(THTankAndGas::calculateRMV(true, 20, 40, -5, 12, 0), 0.0);
    EXPECT_EQ(THTankAndGas::calculateSAC(true, 20, 40, 0), 0.0);
}
