/*
 * Checks the values a dive computes from its stored attributes, its profile and its linked
 * objects: unit texts, times, bottom time, air consumption, joined names and counts. The store
 * keeps metres, degrees Celsius, psi and seconds, and conversion happens when a value is read or
 * entered, so many tests set the units first and then ask. Small builders make profiles and tank
 * rows, and tables of cases run them through the typed getters and often through key-value access
 * as well. The work stays in one unsaved context except where a save, rollback or second context
 * is itself the subject. Two tests also check that observers hear of changed inputs.
 */
#include "THDataModelTestSupport.h"

#include "model/THDive.h"
#include "model/THTankAndGas.h"

#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "samples/THSampleUtils.h"
#include "support/THTestSupport.h"

#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <functional>
#include <limits>
#include <optional>

using THModelTest::StoreTest;

namespace {

using THTest::UnitsSetting;

using THTest::withLocalizedKeys;

// Row pressures are stored in psi while the metric cases are easier to follow in bar: 200 bar
// becomes about 2900.75 psi.
double psiFromBar(double bar)
{
    return bar * 14.5037738;
}

struct Point {
    double time;
    double depth;
};

// Builds the sample blob a dive stores from plain time and depth pairs, in the order given. Both
// numbers narrow to float, so 0.9 m is held as roughly 0.89999998; the threshold case in the
// bottom time test depends on such a sample still counting as deep. An empty list passes no
// samples on.
QByteArray profile(const std::vector<Point> &points)
{
    std::vector<THSample> samples;
    for (const Point &p : points) {
        THSample s;
        s.time = float(p.time);
        s.depth = float(p.depth);
        samples.push_back(s);
    }
    return THSampleUtils::sampleDataForArrayOfSamples(samples, 0);
}

// Samples every `step` seconds from `from` to `to` (inclusive), depth chosen by time.
QByteArray steadyProfile(double from, double to, double step, const std::function<double(double)> &depthAt)
{
    // The small tolerance keeps the last sample when repeated adding of a fractional step ends a
    // hair above `to`. From 0 to 2030 in steps of 10 this gives 204 samples, both ends included.
    // The step must be positive, or the loop would not end.
    std::vector<Point> points;
    for (double t = from; t <= to + 1e-9; t += step)
        points.push_back({t, depthAt(t)});
    return profile(points);
}

// Describes one tank row: size in litres or cubic feet depending on the case's units, pressures in
// psi, duration in seconds. An absent value and a 0 mean different things: an absent size makes no
// tank and a size of 0 makes a tank without capacity, while an absent pressure is no reading and a
// pressure of 0 is one. Designated initialisers must name the fields in this order.
struct RowSpec {
    std::optional<double> size = std::nullopt; // no tank when absent
    double workingPressure = 3000;
    std::optional<double> airStart = std::nullopt;
    std::optional<double> airEnd = std::nullopt;
    double duration = 0;
    bool isDouble = false;
};

class DiveDerivedValuesTest : public StoreTest {
protected:
    THDive *newDive() { return insert<THDive>(); }

    // Makes a new row, and a new tank for it when a size is given, so two calls never share a
    // tank. Duration and isDouble are written even at their defaults, whereas missing pressures
    // stay unset. The working pressure is a property of the tank and is ignored when there is
    // none.
    THTankAndGas *addRow(THDive *dive, const RowSpec &spec)
    {
        auto *row = insert<THTankAndGas>();
        if (spec.size) {
            THManagedObject *tank = insert(QStringLiteral("Tank"));
            tank->setValueForKey(QStringLiteral("size"), *spec.size);
            tank->setValueForKey(QStringLiteral("workingPressure"), spec.workingPressure);
            row->setObjectForKey(QStringLiteral("relationshipTank"), tank);
        }
        if (spec.airStart)
            row->setValueForKey(QStringLiteral("airStart"), *spec.airStart);
        if (spec.airEnd)
            row->setValueForKey(QStringLiteral("airEnd"), *spec.airEnd);
        row->setValueForKey(QStringLiteral("duration"), spec.duration);
        row->setValueForKey(QStringLiteral("isDouble"), spec.isDouble);
        dive->addTankAndGas(row);
        return row;
    }

    // A row breathing a gas of these percentages (no gas when oxygen is absent).
    THTankAndGas *addGasRow(THDive *dive, std::optional<double> oxygen, double helium = 0,
                            const QString &name = QString())
    {
        // The helium and name arguments count just when oxygen is given, because without it no gas
        // exists to carry them. The row is added either way, which lets a test place a gasless row
        // between others.
        auto *row = insert<THTankAndGas>();
        if (oxygen) {
            THManagedObject *gas = insert(QStringLiteral("Gas"));
            gas->setValueForKey(QStringLiteral("oxygen"), *oxygen);
            gas->setValueForKey(QStringLiteral("helium"), helium);
            if (!name.isEmpty())
                gas->setValueForKey(QStringLiteral("name"), name);
            row->setObjectForKey(QStringLiteral("relationshipGas"), gas);
        }
        dive->addTankAndGas(row);
        return row;
    }

    THManagedObject *named(const char *entity, const QString &name)
    {
        THManagedObject *object = insert(QString::fromLatin1(entity));
        object->setValueForKey(QStringLiteral("name"), name);
        return object;
    }

    // Changes a key of the dive in another context on the same store and saves there; the
    // change is merged into the test's context when asked.
    void changeElsewhere(THDive *dive, const QString &key, const QVariant &value, bool merge)
    {
        // The second context shares the coordinator and therefore the store, but has its own copy
        // of the dive. It finds the dive by object ID, so callers save first. Without the merge,
        // the test's context is left with its old values until it refreshes the object. A failed
        // ASSERT leaves this helper only; the calling test goes on.
        THManagedObjectContext other(THConcurrencyType::PrivateQueue, m_coordinator);
        THSaveChanges changes;
        // The changes are collected during the save below, since the merge needs them afterwards.
        other.addDidSaveObserver([&](const THSaveChanges &c) { changes = c; });
        THManagedObject *there = other.objectWithID(dive->objectID());
        ASSERT_TRUE(there);
        ASSERT_TRUE(there->setValueForKey(key, value));
        THError error;
        ASSERT_TRUE(other.save(&error)) << error.toString().toStdString();
        if (merge)
            context().mergeChangesFromContextDidSave(changes);
    }
};

}

// ---- Measured values in the user's units ----------------------------------------------------

TEST_F(DiveDerivedValuesTest, MeasuredValuesFollowTheUnitSetting)
{
    // Setting 0 is metric, 1 imperial, and 2 mixes feet and psi with Celsius. The numbers come
    // from one dive: 20 m x 3.2808399 = 65.616798 ft, 3000 psi x 0.0689475729 = 206.8427187 bar,
    // and 21.7 °C x 1.8 + 32 = 71.06 °F, shown as 71. The braces hold localization keys for
    // withLocalizedKeys, so the test does not depend on the wording of the unit names.
    const struct {
        int units;
        const char *maxDepth, *averageDepth, *startAir, *endAir, *airTemp, *range;
        double displayMaxDepth, displayAirStart, displayAirTemp;
    } cases[] = {
        {0, "20.00 {DepthMetric}", "12.50 {DepthMetric}", "206.84 {PressureMetric}", "34.47 {PressureMetric}",
         "21.70 {TempMetric}", "24–26 {TempC}", 20.0, 206.8427187, 21.7},
        // Fahrenheit is shown in whole degrees; the range uses whole display values (75.2, 78.8).
        {1, "65.62 {DepthImperial}", "41.01 {DepthImperial}", "3000 {PressureImperial}", "500 {PressureImperial}",
         "71 {TempImperial}", "75–78 {TempF}", 65.616798, 3000.0, 71.06},
        // Feet and psi with degrees Celsius.
        {2, "65.62 {DepthImperial}", "41.01 {DepthImperial}", "3000 {PressureImperial}", "500 {PressureImperial}",
         "21.70 {TempMetric}", "24–26 {TempC}", 65.616798, 3000.0, 21.7},
    };
    // One dive serves all three settings. It is not touched between them, so a display value
    // remembered from the previous setting would fail the next pass.
    THDive *d = newDive();
    d->setValueForKey(QStringLiteral("maxDepth"), 20.0);
    d->setValueForKey(QStringLiteral("averageDepth"), 12.5);
    d->setValueForKey(QStringLiteral("airTemp"), 21.7);
    d->setValueForKey(QStringLiteral("tempLow"), 24.0);
    d->setValueForKey(QStringLiteral("tempHigh"), 26.0);
    addRow(d, {.size = 12, .airStart = 3000, .airEnd = 500});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.units);
        UnitsSetting units(c.units);
        EXPECT_EQ(d->displayMaxDepthWithUnits(), withLocalizedKeys(c.maxDepth));
        EXPECT_EQ(d->displayAverageDepthWithUnits(), withLocalizedKeys(c.averageDepth));
        EXPECT_EQ(d->displayStartingAirWithUnits(), withLocalizedKeys(c.startAir));
        EXPECT_EQ(d->displayEndingAirWithUnits(), withLocalizedKeys(c.endAir));
        EXPECT_EQ(d->displayAirTempWithUnits(), withLocalizedKeys(c.airTemp));
        EXPECT_EQ(d->temperatureRangeString(), withLocalizedKeys(c.range));
        // The same through key-value access, as lists and reports read them.
        EXPECT_NEAR(d->valueForKey(QStringLiteral("displayMaxDepth")).toDouble(), c.displayMaxDepth, 1e-6);
        EXPECT_NEAR(d->valueForKey(QStringLiteral("displayAirStart")).toDouble(), c.displayAirStart, 1e-6);
        EXPECT_NEAR(d->valueForKey(QStringLiteral("displayAirTemp")).toDouble(), c.displayAirTemp, 1e-9);
        EXPECT_EQ(d->valueForKey(QStringLiteral("displayMaxDepthWithUnits")).toString(), withLocalizedKeys(c.maxDepth));
    }
}

TEST_F(DiveDerivedValuesTest, TemperatureTextsWithMissingOrEqualValues)
{
    // The range shrinks to one number when both ends have the same whole display value: 25.2 and
    // 25.9 both cut to 25. The comparison follows the conversion, so -5 °C and -1 °C become 23 and
    // 30 °F (30.2 cut). With one end missing the range shows the other, but the text of the high
    // value alone says "None".
    const struct {
        const char *name;
        int units;
        std::optional<double> low, high;
        const char *range;
        const char *highText;
    } cases[] = {
        {"both equal", 0, 25.0, 25.0, "25 {TempC}", "25.00 {TempMetric}"},
        {"equal in whole display degrees", 0, 25.2, 25.9, "25 {TempC}", "25.90 {TempMetric}"},
        {"equal in Fahrenheit", 1, 25.0, 25.0, "77 {TempF}", "77 {TempImperial}"},
        {"below freezing", 1, -5.0, -1.0, "23–30 {TempF}", "30 {TempImperial}"},
        {"only the low value", 0, 24.0, std::nullopt, "24 {TempC}", "None"},
        {"only the high value", 2, std::nullopt, 26.0, "26 {TempC}", "26.00 {TempMetric}"},
        {"none recorded", 0, std::nullopt, std::nullopt, "None", "None"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UnitsSetting units(c.units);
        // A new dive for each case, because a temperature left over from an earlier one would hide
        // the missing value.
        THDive *d = newDive();
        if (c.low)
            d->setValueForKey(QStringLiteral("tempLow"), *c.low);
        if (c.high)
            d->setValueForKey(QStringLiteral("tempHigh"), *c.high);
        EXPECT_EQ(d->temperatureRangeString(), withLocalizedKeys(c.range));
        EXPECT_EQ(d->displayTempHighWithUnits(), withLocalizedKeys(c.highText));
        // A missing temperature must come out as absent in both ways of access, not as 0 degrees.
        EXPECT_EQ(d->displayTempHigh().has_value(), c.high.has_value());
        EXPECT_EQ(d->valueForKey(QStringLiteral("displayTempHigh")).isValid(), c.high.has_value());
    }
}

TEST_F(DiveDerivedValuesTest, EnteredDisplayValuesAreStoredInStoreUnits)
{
    // The reverse direction of the display tests: 100 ft x 0.3048 = 30.48 m, 33 ft = 10.0584 m, 50
    // °F = 10 °C and -4 °F = -20 °C. An empty optional clears the attribute.
    const struct {
        const char *name;
        int units;
        std::function<void(THDive *)> enter;
        const char *key;
        std::optional<double> stored;
    } cases[] = {
        {"metric depth", 0, [](THDive *d) { d->setDisplayMaxDepth(30); }, "maxDepth", 30.0},
        {"feet", 1, [](THDive *d) { d->setDisplayMaxDepth(100); }, "maxDepth", 30.48},
        {"feet, Canadian", 2, [](THDive *d) { d->setDisplayAverageDepth(33); }, "averageDepth", 10.0584},
        {"Fahrenheit", 1, [](THDive *d) { d->setDisplayAirTemp(50.0); }, "airTemp", 10.0},
        {"Celsius, Canadian", 2, [](THDive *d) { d->setDisplayTempLow(20.0); }, "tempLow", 20.0},
        {"Fahrenheit, high", 1, [](THDive *d) { d->setDisplayTempHigh(-4.0); }, "tempHigh", -20.0},
        {"cleared", 1, [](THDive *d) { d->setDisplayAirTemp(std::nullopt); }, "airTemp", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UnitsSetting units(c.units);
        THDive *d = newDive();
        // The starting value 99 makes sure that the setter really wrote, and that the cleared case
        // removes something instead of finding it absent already.
        d->setValueForKey(QString::fromLatin1(c.key), 99.0);
        c.enter(d);
        const QVariant stored = d->valueForKey(QString::fromLatin1(c.key));
        ASSERT_EQ(stored.isValid(), c.stored.has_value());
        if (c.stored) {
            EXPECT_NEAR(stored.toDouble(), *c.stored, 1e-6);
        }
    }
}

TEST_F(DiveDerivedValuesTest, AirPressuresComeFromTheFirstAndLastRows)
{
    UnitsSetting units(0);
    THDive *empty = newDive();
    // No rows read as 0, and the text below shows that 0 with its unit rather than an empty
    // string.
    EXPECT_EQ(empty->airStart(), 0.0);
    EXPECT_EQ(empty->airEnd(), 0.0);
    EXPECT_EQ(empty->displayStartingAirWithUnits(), withLocalizedKeys("0.00 {PressureMetric}"));

    THDive *d = newDive();
    // The later row is added first and the order numbers are set afterwards, so the result must
    // follow `order` and not the insertion. The start is 3000 from order 1 and the end 700 from
    // order 2. Air used is their difference, 2300, not the sum of both rows' own use, which would
    // be 1500 + 1300 = 2800.
    THTankAndGas *second = addRow(d, {.size = 12, .airStart = 2000, .airEnd = 700});
    THTankAndGas *first = addRow(d, {.size = 12, .airStart = 3000, .airEnd = 1500});
    first->setValueForKey(QStringLiteral("order"), 1);
    second->setValueForKey(QStringLiteral("order"), 2);
    EXPECT_EQ(d->airStart(), 3000.0);
    EXPECT_EQ(d->airEnd(), 700.0);
    EXPECT_EQ(d->airUsed(), 2300.0);
    EXPECT_NEAR(d->valueForKey(QStringLiteral("displayAirUsed")).toDouble(), 2300 * 0.0689475729, 1e-9);
}

// ---- Times ----------------------------------------------------------------------------------

TEST_F(DiveDerivedValuesTest, EnteredDurationIsReadAsHoursMinutesSecondsOrMinutes)
{
    // Three fields are hours, minutes and seconds, two are minutes and seconds, and one is
    // minutes. An empty field counts as 0, so "1::5" is 3600 + 5 = 3605 s. The shown text does not
    // carry minutes into hours: 3723 s reads 62:03. The largest value is cut to 2147483647 s,
    // which is 35791394 minutes and 7 seconds.
    const struct {
        const char *text;
        qint64 seconds;
        const char *shown;
    } cases[] = {
        {"1:02:03", 3723, "62:03"},
        {"45:30", 2730, "45:30"},
        {"45", 2700, "45:00"},
        {" 7 min", 420, "07:00"},
        {"0:59", 59, "00:59"},
        {"1::5", 3605, "60:05"},
        {"", 0, "00:00"},
        {"abc", 0, "00:00"},
        // More fields than hours, minutes and seconds: the leading number is minutes.
        {"1:2:3:4", 60, "01:00"},
        // Never below nothing, never beyond what a duration can hold.
        {"-5", 0, "00:00"},
        {"99999999999", std::numeric_limits<qint32>::max(), "35791394:07"},
    };
    THDive *d = newDive();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Puts a known wrong duration in place first, so that the cases expecting 0 prove the text
        // was read and stored.
        d->setValueForKey(QStringLiteral("totalDuration"), 1234);
        d->setTotalDurationDisplay(QString::fromUtf8(c.text));
        EXPECT_EQ(d->valueForKey(QStringLiteral("totalDuration")).toLongLong(), c.seconds);
        EXPECT_EQ(d->totalDurationDisplay(), QString::fromLatin1(c.shown));
        EXPECT_EQ(d->totalDurationMinutes(), int(c.seconds / 60));
    }
}

TEST_F(DiveDerivedValuesTest, EnteredSurfaceIntervalIsReadAsHoursAndMinutesOrMinutes)
{
    // Two fields mean hours and minutes here, unlike the duration above, where they mean minutes
    // and seconds: "1:30" is 90 minutes. Seconds are accepted and dropped, so "2:15:59" gives 135.
    // A negative entry becomes 0.
    const struct {
        const char *text;
        double minutes;
        const char *shown;
    } cases[] = {
        {"1:30", 90, "01:30"}, {"45", 45, "00:45"},   {"2:15:59", 135, "02:15"},
        {"0:00", 0, "00:00"},  {"-1:00", 0, "00:00"}, {"x", 0, "00:00"},
    };
    THDive *d = newDive();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        d->setSurfaceIntervalDisplay(QString::fromLatin1(c.text));
        EXPECT_EQ(d->valueForKey(QStringLiteral("surfaceInterval")).toDouble(), c.minutes);
        EXPECT_EQ(d->surfaceIntervalDisplay(), QString::fromLatin1(c.shown));
    }
    // Fractional minutes from an import show their whole minutes.
    d->setValueForKey(QStringLiteral("surfaceInterval"), 90.7);
    EXPECT_EQ(d->surfaceIntervalDisplay(), QStringLiteral("01:30"));
}

TEST_F(DiveDerivedValuesTest, EndIsTheShownStartPlusTheDuration)
{
    THDive *d = newDive();
    d->setValueForKey(QStringLiteral("totalDuration"), 3723);
    // The duration is already set, but without a start there is no end; both ways of access give
    // an invalid date instead of one counted from some default.
    EXPECT_FALSE(d->endDate().isValid());
    EXPECT_FALSE(d->valueForKey(QStringLiteral("dateExit")).isValid());

    d->setTimezone(QTimeZone("Asia/Tokyo"));
    // The stored time is UTC and the shown one is in the dive's zone: 02:00 UTC is 11:00 in Tokyo,
    // and 1:02:03 later is 12:02:03.
    d->setValueForKey(QStringLiteral("rawDate"), QDateTime(QDate(2023, 1, 10), QTime(2, 0), QTimeZone::utc()));
    const QDateTime end = d->date().addSecs(3723);
    EXPECT_EQ(d->endDate(), end);
    EXPECT_EQ(d->valueForKey(QStringLiteral("dateExit")).toDateTime(), end);
    EXPECT_EQ(end.time(), QTime(12, 2, 3));
}

// ---- Bottom time ----------------------------------------------------------------------------

TEST_F(DiveDerivedValuesTest, BottomTimeCountsEachStepIntoADeepSample)
{
    // Each sample at 0.9 m or deeper adds the time since the sample before it, and the first
    // counts from 0. In the long stretch the samples from 30 to 2000 s number 198, each adding 10
    // s: 1980 s. In "two stretches" the samples at 60, 180 and 240 s add 60 s each. A profile that
    // never gets deep gives 0 and does not fall back to the duration; that happens only when there
    // are no samples.
    const struct {
        const char *name;
        QByteArray blob;
        double seconds;
        const char *shown;
    } cases[] = {
        // Deep from 30 s to 2000 s, shallow before and after: the step into 30 s counts.
        {"one deep stretch", steadyProfile(0, 2030, 10, [](double t) { return t >= 30 && t <= 2000 ? 12.0 : 0.5; }),
         1980, "33:00"},
        // 0.9 m counts, 0.89 m does not; the step from a shallow sample into a deep one counts.
        {"threshold", profile({{10, 0.9}, {20, 0.89}, {30, 5}}), 20, "00:20"},
        {"two stretches", profile({{60, 3}, {120, 0.2}, {180, 4}, {240, 4}}), 180, "03:00"},
        {"never deep", profile({{60, 0.5}, {120, 0.8}}), 0, "00:00"},
        {"no profile: the duration", QByteArray(), 2400, "40:00"},
        {"a blob without samples: the duration", QByteArray::fromHex("04000000"), 2400, "40:00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        THDive *d = newDive();
        // Unlike any of the profile results, so a wrong fallback to the duration shows at once.
        d->setValueForKey(QStringLiteral("totalDuration"), 2400);
        d->setSamples(c.blob);
        EXPECT_DOUBLE_EQ(d->bottomTime(), c.seconds);
        EXPECT_EQ(d->bottomTimeStr(), QString::fromLatin1(c.shown));
        EXPECT_DOUBLE_EQ(d->valueForKey(QStringLiteral("bottomTime")).toDouble(), c.seconds);
    }
}

// The cached bottom time never outlives its inputs, whichever way they change.
TEST_F(DiveDerivedValuesTest, BottomTimeFollowsEveryChangeOfItsInputs)
{
    const QByteArray shortDive = profile({{10, 5}, {20, 5}, {30, 0}}); // 20 s
    const QByteArray longDive = steadyProfile(10, 600, 10, [](double) { return 10.0; }); // 600 s
    // Each route changes an input of the bottom time in another way. Where `tells` is false, the
    // test makes no claim about observers and checks the new value alone.
    const struct {
        const char *name;
        bool withProfile; // the dive starts with shortDive, else without samples (duration 100 s)
        std::function<void(THDive *)> change;
        double expected;
        bool tells; // observers of the bottom time are told
    } routes[] = {
        {"new samples", true, [&](THDive *d) { d->setSamples(longDive); }, 600, true},
        {"samples through key-value access", true,
         [&](THDive *d) { d->setValueForKey(QStringLiteral("samples"), longDive); }, 600, true},
        {"duration entered", false, [](THDive *d) { d->setTotalDurationDisplay(QStringLiteral("5:00")); }, 300, true},
        {"duration through key-value access", false,
         [](THDive *d) { d->setValueForKey(QStringLiteral("totalDuration"), 300); }, 300, true},
        {"undo of new samples", true,
         [&](THDive *d) {
             // Pending changes are processed before and after the edit so that the undo takes back
             // the new samples alone, not also the creation of the dive in the same step.
             context().processPendingChanges();
             d->setSamples(longDive);
             context().processPendingChanges();
             // This read puts 600 into the cache. The undo must then discard it again, or the
             // final check would still see 600 instead of 20.
             ASSERT_DOUBLE_EQ(d->bottomTime(), 600);
             context().undoManager()->undo();
         },
         20, true},
        {"undo of a duration", false,
         [&](THDive *d) {
             context().processPendingChanges();
             d->setValueForKey(QStringLiteral("totalDuration"), 300);
             context().processPendingChanges();
             ASSERT_DOUBLE_EQ(d->bottomTime(), 300);
             context().undoManager()->undo();
         },
         100, true},
        {"rollback", true,
         [&](THDive *d) {
             // Gives the rollback a stored state with the short profile to return to; an unsaved
             // dive would have none.
             save();
             d->setSamples(longDive);
             ASSERT_DOUBLE_EQ(d->bottomTime(), 600);
             context().rollback();
         },
         20, true},
        {"samples merged from another context", true,
         [&](THDive *d) {
             save();
             changeElsewhere(d, QStringLiteral("samples"), longDive, true);
         },
         600, true},
        {"duration merged from another context", false,
         [&](THDive *d) {
             save();
             changeElsewhere(d, QStringLiteral("totalDuration"), 300, true);
         },
         300, true},
        {"refresh after a change elsewhere", true,
         [&](THDive *d) {
             // Saved so that the second context can load the dive. The change is then deliberately
             // not merged, which leaves the refresh as the only thing that can bring in the new
             // samples.
             save();
             changeElsewhere(d, QStringLiteral("samples"), longDive, false);
             context().refreshObject(d, false);
         },
         600, false},
    };
    for (const auto &r : routes) {
        SCOPED_TRACE(r.name);
        // A new undo manager for each route, so that an undo cannot reach back into the steps of
        // an earlier one.
        enableUndo();
        THDive *d = newDive();
        d->setValueForKey(QStringLiteral("totalDuration"), 100);
        if (r.withProfile)
            d->setSamples(shortDive);
        // More than a check of the start value: it fills the cache before the change, without
        // which a stale cache could not show.
        ASSERT_DOUBLE_EQ(d->bottomTime(), r.withProfile ? 20 : 100);

        QSet<QString> told;
        QList<int> tokens;
        // Both keys depend on the same inputs, so both sets of observers must hear. The names go
        // into a set because being told twice is fine.
        for (const char *key : {"bottomTime", "bottomTimeStr"})
            tokens.append(
                d->addObserver(QString::fromLatin1(key), [&](THManagedObject *, const QString &k) { told.insert(k); }));
        r.change(d);
        // The observers refer to the local set and are removed before it goes away, and before the
        // getters below can cause any further notice.
        for (int token : tokens)
            d->removeObserver(token);
        EXPECT_DOUBLE_EQ(d->bottomTime(), r.expected);
        EXPECT_EQ(d->bottomTimeStr(), QString::asprintf("%02d:%02d", int(r.expected) / 60, int(r.expected) % 60));
        if (r.tells) {
            EXPECT_EQ(told, (QSet<QString>{QStringLiteral("bottomTime"), QStringLiteral("bottomTimeStr")}));
        }
    }
}

// ---- Air consumption ------------------------------------------------------------------------

TEST_F(DiveDerivedValuesTest, ConsumptionOfOneRow)
{
    // The profile ends at 2400 s and has a constant depth, so the time at depth is exactly 40
    // minutes and the mean pressure is 3 bar in the metric cases.
    const QByteArray at20m = steadyProfile(10, 2400, 10, [](double) { return 20.0; });
    // Imperial at 20 m: 65.6168 ft, (65.6168 + 33) / 33 atmospheres.
    const double imperialSac = 2000.0 / 40 / ((20 * 3.2808399 + 33) / 33);
    // SAC is the pressure drop per minute at the surface, and RMV turns it into a volume. Metric:
    // 200 bar / 40 min / 3 bar = 1.667, times 12 l = 20. Twin cylinders double the volume but not
    // the pressure drop, so only RMV rises to 40. Imperial scales by size over working pressure:
    // about 16.73 x 80 / 3000 = 0.446. Where tank size or working pressure is 0, RMV cannot be had
    // but SAC can.
    const struct {
        const char *name;
        int units;
        RowSpec row;
        QByteArray blob;
        double rmv, sac;
        // A rate the row lacks the readings for shows empty, not as a rate of 0.
        bool rmvShown = true, sacShown = true;
    } cases[] = {
        // 200 bar from a 12 l tank over 40 minutes at 3 bar: SAC 200 / 40 / 3, RMV 12 times that.
        {"metric",
         0,
         {.size = 12, .airStart = psiFromBar(200), .airEnd = 0, .duration = 2400},
         at20m,
         20.0,
         200.0 / 120},
        {"twin cylinders",
         0,
         {.size = 12, .airStart = psiFromBar(200), .airEnd = 0, .duration = 2400, .isDouble = true},
         at20m,
         40.0,
         200.0 / 120},
        {"without a profile: the dive's average depth and the row's duration",
         0,
         {.size = 12, .airStart = psiFromBar(200), .airEnd = 0, .duration = 2400},
         QByteArray(),
         20.0,
         200.0 / 120},
        // 2000 psi from 80 cu ft rated at 3000 psi.
        {"imperial",
         1,
         {.size = 80, .workingPressure = 3000, .airStart = 3000, .airEnd = 1000, .duration = 2400},
         at20m,
         imperialSac * 80 / 3000,
         imperialSac},
        {"Canadian",
         2,
         {.size = 80, .workingPressure = 3000, .airStart = 3000, .airEnd = 1000, .duration = 2400},
         at20m,
         imperialSac * 80 / 3000,
         imperialSac},
        {"imperial without working pressure",
         1,
         {.size = 80, .workingPressure = 0, .airStart = 3000, .airEnd = 1000, .duration = 2400},
         at20m,
         0,
         imperialSac,
         false},
        {"metric without tank size",
         0,
         {.size = 0, .airStart = psiFromBar(200), .airEnd = 0, .duration = 2400},
         at20m,
         0,
         200.0 / 120,
         false},
        {"no end pressure", 0, {.size = 12, .airStart = psiFromBar(200), .duration = 2400}, at20m, 0, 0, false, false},
        {"no tank", 0, {.airStart = psiFromBar(200), .airEnd = 0, .duration = 2400}, at20m, 0, 0, false, false},
        // Both pressures read: a rate of 0 is a reading.
        {"pressure rose", 0, {.size = 12, .airStart = 1000, .airEnd = 2000, .duration = 2400}, at20m, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UnitsSetting units(c.units);
        THDive *d = newDive();
        // The same depth as the profile, so the case without samples must reach the same rates by
        // way of the average depth.
        d->setValueForKey(QStringLiteral("averageDepth"), 20.0);
        d->setValueForKey(QStringLiteral("totalDuration"), 2400);
        d->setSamples(c.blob);
        addRow(d, c.row);
        // The numeric getters give 0 for a missing reading as well as for a true 0. Only the texts
        // below tell the two apart.
        EXPECT_NEAR(d->rmvRate(), c.rmv, 1e-6);
        EXPECT_NEAR(d->sacRate(), c.sac, 1e-6);
        EXPECT_NEAR(d->valueForKey(QStringLiteral("rmvRate")).toDouble(), c.rmv, 1e-6);
        // Settings 1 and 2 share the imperial label because both use psi and cubic feet; they
        // differ in temperature alone.
        EXPECT_EQ(d->displayRMVRateWithUnits(),
                  c.rmvShown
                      ? QString::asprintf("%.2f ", c.rmv)
                            + THLocalized(c.units == 0 ? QStringLiteral("RMVMetric") : QStringLiteral("RMVImperial"))
                      : QString());
        EXPECT_EQ(d->displaySACRateWithUnits(),
                  c.sacShown
                      ? QString::asprintf("%.2f ", c.sac)
                            + THLocalized(c.units == 0 ? QStringLiteral("SACMetric") : QStringLiteral("SACImperial"))
                      : QString());
    }
}

TEST_F(DiveDerivedValuesTest, ConsumptionWeighsEachRowByTheWholeMinutesOfItsWindow)
{
    UnitsSetting units(0);
    // No rows means no weight to divide by; the result must be 0 and not an invalid number.
    THDive *none = newDive();
    EXPECT_EQ(none->rmvRate(), 0.0);
    EXPECT_EQ(none->sacRate(), 0.0);

    // Two rows of 20 and 30 minutes; the profile is at 10 m for the first window and at 30 m for
    // the second (samples at 5, 15, ... s, so that none lies on the boundary at 1200 s).
    THDive *two = newDive();
    two->setValueForKey(QStringLiteral("totalDuration"), 3000);
    // The rows' durations cut the profile into windows, the first up to 1200 s and the second from
    // there to 3000 s. The last sample of the first window is at 1195 s, which is why that window
    // has 1195 s at depth and not 1200.
    two->setSamples(steadyProfile(5, 2995, 10, [](double t) { return t < 1200 ? 10.0 : 30.0; }));
    addRow(two, {.size = 12, .airStart = psiFromBar(200), .airEnd = psiFromBar(100), .duration = 1200});
    addRow(two, {.size = 12, .airStart = psiFromBar(200), .airEnd = psiFromBar(80), .duration = 1800});
    // First window: 1195 s at depth (19 whole minutes), 2 bar. Second: 1800 s (30 minutes), 4 bar.
    const double m1 = 1195.0 / 60;
    // The rate divides by the exact minutes, but the weight is the whole minutes. First row: 100 /
    // 19.917 / 2 = 2.510 with weight 19. Second row: 120 / 30 / 4 = 1 with weight 30. Together
    // (47.70 + 30) / 49 = 1.586, and RMV is 12 times that, about 19.03.
    const double sac1 = 100 / m1 / 2, sac2 = 120.0 / 30 / 4;
    EXPECT_NEAR(two->sacRate(), (sac1 * 19 + sac2 * 30) / 49, 1e-6);
    EXPECT_NEAR(two->rmvRate(), (sac1 * 12 * 19 + sac2 * 12 * 30) / 49, 1e-6);

    // A row of under a minute weighs nothing, however high its rate; rows with a rate of 0 still
    // weigh.
    THDive *brief = newDive();
    // No profile here, so 10 m of average depth gives 2 bar for each row. The 59 s row has 0 whole
    // minutes and drops out, which leaves 200 / 40 / 2 = 2.5.
    brief->setValueForKey(QStringLiteral("averageDepth"), 10.0);
    addRow(brief, {.size = 12, .airStart = psiFromBar(100), .airEnd = 0, .duration = 59});
    addRow(brief, {.size = 12, .airStart = psiFromBar(200), .airEnd = 0, .duration = 2400});
    EXPECT_NEAR(brief->sacRate(), 200.0 / 40 / 2, 1e-6);
    // A row without tank or pressures has a rate of 0 but still 40 minutes of weight, so the
    // average halves to 1.25 and RMV becomes 15.
    addRow(brief, {.duration = 2400});
    EXPECT_NEAR(brief->sacRate(), 200.0 / 40 / 2 / 2, 1e-6);
    EXPECT_NEAR(brief->rmvRate(), 12 * 200.0 / 40 / 2 / 2, 1e-6);

    // Rows without any time: nothing to weigh.
    THDive *timeless = newDive();
    // The duration stays at 0, so the weights add up to 0 although the row has air readings.
    // Dividing by that sum would give no usable number.
    addRow(timeless, {.size = 12, .airStart = psiFromBar(200), .airEnd = 0});
    EXPECT_EQ(timeless->rmvRate(), 0.0);
    EXPECT_EQ(timeless->sacRate(), 0.0);
}

// ---- Counts, flags and texts ----------------------------------------------------------------

TEST_F(DiveDerivedValuesTest, FlagsRatingAndNotes)
{
    // The singular is used for 0 as well as for 1.
    const struct {
        int rating;
        const char *text;
    } ratings[] = {{0, "0 Star"}, {1, "1 Star"}, {2, "2 Stars"}, {3, "3 Stars"}};
    for (const auto &r : ratings) {
        THDive *d = newDive();
        d->setValueForKey(QStringLiteral("rating"), r.rating);
        EXPECT_EQ(d->ratingStr(), QString::fromLatin1(r.text));
    }

    THDive *d = newDive();
    // Nothing is set yet on this dive: a missing flag reads "No", and a missing rating or
    // percentage reads as 0.
    EXPECT_EQ(d->decompressionString(), QStringLiteral("No"));
    EXPECT_EQ(d->ratingStr(), QStringLiteral("0 Star"));
    EXPECT_EQ(d->displayRgbmPercent(), QStringLiteral("0%"));
    EXPECT_FALSE(d->hasNotes());
    d->setValueForKey(QStringLiteral("decompression"), true);
    d->setValueForKey(QStringLiteral("hasAir"), false);
    d->setValueForKey(QStringLiteral("rgbmPercent"), 12.5);
    EXPECT_EQ(d->valueForKey(QStringLiteral("decompressionString")), QVariant(QStringLiteral("Yes")));
    EXPECT_EQ(d->hasAirString(), QStringLiteral("No"));
    EXPECT_EQ(d->displayRgbmPercent(), QStringLiteral("12.5%"));

    // Notes set to an empty text count as no notes, just as when they were never set.
    d->setValueForKey(QStringLiteral("notes"), QString());
    EXPECT_FALSE(d->hasNotes());
    d->setValueForKey(QStringLiteral("notes"), QStringLiteral("Manta at the cleaning station"));
    EXPECT_TRUE(d->valueForKey(QStringLiteral("hasNotes")).toBool());
    // Must exist before the call below, whose log message it is meant to catch.
    THTest::LogCapture log;
    EXPECT_EQ(d->notesSearchable(), QStringLiteral("Manta at the cleaning station"));
    EXPECT_TRUE(log.contains(QStringLiteral("notesSearchable: deprecated. Please report this to support.")));
}

TEST_F(DiveDerivedValuesTest, NamesOfLinkedObjectsAreSortedAndJoined)
{
    THDive *d = newDive();
    // With nothing linked, each of these texts is "None" rather than empty, so a list or report
    // has something to show.
    for (const char *key : {"buddies", "types", "tags", "tanks", "gasesUsed", "gearUsed", "oxygenContent"})
        EXPECT_EQ(d->valueForKey(QString::fromLatin1(key)), QVariant(QStringLiteral("None"))) << key;
    EXPECT_EQ(d->displayLocation(), QStringLiteral("Unknown Dive Site"));

    // The names are added unsorted and with mixed case. The expected order compares character
    // codes, so capitals come before small letters and "ann" ends up last.
    for (const char *name : {"Zoe", "ann", "Bob"})
        d->addBuddy(QString::fromLatin1(name));
    for (const char *name : {"Wreck", "Drift"})
        d->addType(QString::fromLatin1(name));
    d->addTag(QStringLiteral("Night"));
    EXPECT_EQ(d->buddies(), QStringLiteral("Bob, Zoe, ann"));
    EXPECT_EQ(d->types(), QStringLiteral("Drift, Wreck"));
    EXPECT_EQ(d->tags(), QStringLiteral("Night"));

    // Tanks in row order, each use listed; rows without a tank left out.
    THManagedObject *steel = named("Tank", QStringLiteral("Steel 12"));
    THManagedObject *alu = named("Tank", QStringLiteral("AL80"));
    THManagedObject *ean32 = named("Gas", QStringLiteral("EAN32"));
    THManagedObject *deco = named("Gas", QStringLiteral("Deco 50"));
    // Tanks and gases are joined by different rules. Tanks keep the row order and repeat, so the
    // steel tank appears twice; gases are sorted and listed once, although EAN32 is in two rows.
    // Null entries make rows that lack one of the two, and such a row adds nothing to that text.
    const struct {
        THManagedObject *tank, *gas;
    } rows[] = {{steel, ean32}, {nullptr, deco}, {alu, ean32}, {steel, nullptr}};
    for (const auto &r : rows) {
        auto *row = insert<THTankAndGas>();
        row->setObjectForKey(QStringLiteral("relationshipTank"), r.tank);
        row->setObjectForKey(QStringLiteral("relationshipGas"), r.gas);
        d->addTankAndGas(row);
    }
    EXPECT_EQ(d->tanks(), QStringLiteral("Steel 12, AL80, Steel 12"));
    EXPECT_EQ(d->gasesUsed(), QStringLiteral("Deco 50, EAN32"));

    // The first element states the pair type and the braced ones follow it. Sorting works on
    // manufacturer and name together, so two items of the same maker are ordered by their names.
    for (const auto &[manufacturer, name] : {std::pair{"Suunto", "D5"}, {"Apeks", "XTX50"}, {"Suunto", "Cobra"}}) {
        THManagedObject *item = insert(QStringLiteral("GearItem"));
        item->setValueForKey(QStringLiteral("manufacturer"), QString::fromLatin1(manufacturer));
        item->setValueForKey(QStringLiteral("name"), QString::fromLatin1(name));
        d->addObjectForKey(QStringLiteral("relationshipGearItems"), item);
    }
    EXPECT_EQ(d->gearUsed(), QStringLiteral("Apeks XTX50, Suunto Cobra, Suunto D5"));

    // The location text goes from the widest part to the narrowest: country, location, then the
    // site's own name.
    THManagedObject *site = named("DiveSite", QStringLiteral("Thistlegorm"));
    site->setValueForKey(QStringLiteral("location"), QStringLiteral("Red Sea"));
    site->setValueForKey(QStringLiteral("country"), QStringLiteral("Egypt"));
    d->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
    EXPECT_EQ(d->valueForKey(QStringLiteral("displayLocation")),
              QVariant(QStringLiteral("Egypt, Red Sea, Thistlegorm")));
}

TEST_F(DiveDerivedValuesTest, OxygenAndHeliumOfTheRowsGases)
{
    // Oxygen content looks at every row that has a gas: one shared value is shown, and differing
    // values give the {Various} text. Enrichment looks at the first row alone, so {32, 21} gives
    // 32, and a first row without gas gives 0 although the second has 32.5. Whole-percent texts
    // cut the fraction, 30.5 to 30%, while displayNitroxEnrichment keeps it.
    const struct {
        const char *name;
        std::vector<std::pair<std::optional<double>, double>> gases; // oxygen (absent: no gas), helium
        const char *oxygenContent;
        bool helium;
        double enrichment;
        const char *enrichmentStr, *displayEnrichment;
    } cases[] = {
        {"no rows", {}, "None", false, 0, "0%", "0%"},
        {"same oxygen", {{32.0, 0}, {32.0, 0}}, "32%", false, 32, "32%", "32%"},
        {"different oxygen", {{32.0, 0}, {21.0, 0}}, "{Various}", false, 32, "32%", "32%"},
        {"a row without gas is left out", {{std::nullopt, 0}, {32.5, 0}}, "32%", false, 0, "0%", "0%"},
        {"trimix among them", {{21.0, 0}, {18.0, 45}}, "{Various}", true, 21, "21%", "21%"},
        {"a trace of helium is none", {{30.5, 0.5}}, "30%", false, 30.5, "30%", "30.5%"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        THDive *d = newDive();
        for (const auto &[oxygen, helium] : c.gases)
            addGasRow(d, oxygen, helium);
        EXPECT_EQ(d->oxygenContent(), withLocalizedKeys(c.oxygenContent));
        EXPECT_EQ(d->hasHelium(), c.helium);
        EXPECT_EQ(d->nitroxEnrichment(), c.enrichment);
        EXPECT_EQ(d->nitroxEnrichmentStr(), QString::fromLatin1(c.enrichmentStr));
        EXPECT_EQ(d->displayNitroxEnrichment(), QString::fromLatin1(c.displayEnrichment));
    }
}

TEST_F(DiveDerivedValuesTest, PhotosAndCrittersOfTheDive)
{
    THDive *d = newDive();
    EXPECT_FALSE(d->hasImages());
    EXPECT_EQ(d->crittersCount(), 0);

    THManagedObject *turtle = named("Critter", QStringLiteral("Turtle"));
    THManagedObject *manta = named("Critter", QStringLiteral("Manta"));
    THManagedObject *shark = named("Critter", QStringLiteral("Shark"));
    // Two critters are linked to the dive directly; the loop below links others through photos.
    // The manta comes in both ways and the shark through two photos, so five links must end up as
    // three critters.
    d->addObjectForKey(QStringLiteral("relationshipDiveToCritter"), turtle);
    d->addObjectForKey(QStringLiteral("relationshipDiveToCritter"), manta);
    for (const QList<THManagedObject *> &seen : {QList<THManagedObject *>{manta, shark}, {shark}}) {
        THManagedObject *photo = insert(QStringLiteral("DiveImage"));
        photo->setValueForKey(QStringLiteral("path"), QStringLiteral("photo.jpg"));
        for (THManagedObject *critter : seen)
            photo->addObjectForKey(QStringLiteral("relationshipDiveImageToCritter"), critter);
        d->addObjectForKey(QStringLiteral("relationshipDiveImages"), photo);
    }
    EXPECT_TRUE(d->hasImages());
    EXPECT_EQ(d->imageCount(), 2);
    EXPECT_EQ(d->images().size(), 2);
    // Compared as a set because the order is not promised. The set would also hide duplicates, so
    // the two counts below check that there are exactly three.
    const QList<THManagedObject *> critters = d->critters();
    EXPECT_EQ(QSet<THManagedObject *>(critters.begin(), critters.end()),
              (QSet<THManagedObject *>{turtle, manta, shark}));
    EXPECT_EQ(d->valueForKey(QStringLiteral("crittersCount")), QVariant(3));
    EXPECT_EQ(d->valueForKeyPath(QStringLiteral("critters.@count")), QVariant(3));
}

TEST_F(DiveDerivedValuesTest, WeightTextReadsAsKilograms)
{
    const struct {
        int units;
        // A unit written in the text wins over the setting: "20lb" is 20 x 0.45359237 = 9.0718474
        // kg even in metric. A bare number takes its unit from the setting, so "20" under imperial
        // gives the same weight. An empty text gives no number at all.
        const char *text;
        std::optional<double> kilograms;
    } cases[] = {{0, "6 kg", 6.0}, {0, "20lb", 9.0718474}, {1, "20", 9.0718474}, {0, "", std::nullopt}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        UnitsSetting units(c.units);
        THDive *d = newDive();
        d->setValueForKey(QStringLiteral("weight"), QString::fromLatin1(c.text));
        const QVariant value = d->valueForKey(QStringLiteral("weightNumber"));
        ASSERT_EQ(value.isValid(), c.kilograms.has_value());
        if (c.kilograms) {
            EXPECT_NEAR(value.toDouble(), *c.kilograms, 1e-6);
        }
    }
}

// ---- Observers ------------------------------------------------------------------------------

// Each derived key tells its observers when something it is made of changes, also on a linked
// object.
TEST_F(DiveDerivedValuesTest, DerivedKeysTellTheirObservers)
{
    // Each linked object is in place before the first observer is added, so the cases can change a
    // buddy, site, gear item or row that the dive already depends on.
    THDive *d = newDive();
    THTankAndGas *row = addRow(d, {.size = 12, .airStart = 3000, .airEnd = 500, .duration = 600});
    THManagedObject *buddy = named("Buddy", QStringLiteral("Ann"));
    d->addObjectForKey(QStringLiteral("relationshipBuddies"), buddy);
    THManagedObject *site = named("DiveSite", QStringLiteral("Reef"));
    d->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
    THManagedObject *item = named("GearItem", QStringLiteral("D5"));
    d->addObjectForKey(QStringLiteral("relationshipGearItems"), item);

    // The cases run in order on the same dive, so each has to set something new. The duration
    // becomes 2400 s through "40:00" and later 2500, and the average depth goes to 12 and then to
    // 14; repeating the current value might tell nobody.
    const struct {
        const char *key;
        std::function<void()> change;
    } cases[] = {
        {"displayMaxDepthWithUnits", [&] { d->setValueForKey(QStringLiteral("maxDepth"), 30.0); }},
        {"displayAverageDepth", [&] { d->setDisplayAverageDepth(12); }},
        {"displayStartingAirWithUnits", [&] { row->setValueForKey(QStringLiteral("airStart"), 3100.0); }},
        {"displayAirUsed", [&] { row->setValueForKey(QStringLiteral("airEnd"), 400.0); }},
        {"displayAirTempWithUnits", [&] { d->setDisplayAirTemp(20.0); }},
        {"temperatureRangeString", [&] { d->setValueForKey(QStringLiteral("tempLow"), 22.0); }},
        {"totalDurationDisplay", [&] { d->setTotalDurationDisplay(QStringLiteral("40:00")); }},
        {"dateExit", [&] { d->setValueForKey(QStringLiteral("totalDuration"), 2500); }},
        {"surfaceIntervalDisplay", [&] { d->setSurfaceIntervalDisplay(QStringLiteral("1:00")); }},
        {"bottomTimeStr",
         [&] {
             d->setSamples(profile({{10, 5}}));
         }},
        {"ratingStr", [&] { d->setValueForKey(QStringLiteral("rating"), 4); }},
        {"buddies", [&] { buddy->setValueForKey(QStringLiteral("name"), QStringLiteral("Anna")); }},
        {"displayLocation", [&] { site->setValueForKey(QStringLiteral("country"), QStringLiteral("Malta")); }},
        {"gearUsed", [&] { item->setValueForKey(QStringLiteral("manufacturer"), QStringLiteral("Suunto")); }},
        {"tanks",
         [&] { row->setObjectForKey(QStringLiteral("relationshipTank"), named("Tank", QStringLiteral("AL80"))); }},
        {"oxygenContent",
         [&] { row->setObjectForKey(QStringLiteral("relationshipGas"), insert(QStringLiteral("Gas"))); }},
        {"displayNitroxEnrichment", [&] { addGasRow(d, 32.0); }},
        {"displayRMVRateWithUnits", [&] { row->setValueForKey(QStringLiteral("duration"), 900.0); }},
        {"sacRate", [&] { d->setValueForKey(QStringLiteral("averageDepth"), 14.0); }},
        {"imageCount",
         [&] { d->addObjectForKey(QStringLiteral("relationshipDiveImages"), insert(QStringLiteral("DiveImage"))); }},
        {"crittersCount",
         [&] {
             d->addObjectForKey(QStringLiteral("relationshipDiveToCritter"), named("Critter", QStringLiteral("Eel")));
         }},
        {"weightNumber", [&] { d->setValueForKey(QStringLiteral("weight"), QStringLiteral("4 kg")); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        const QString key = QString::fromLatin1(c.key);
        // Catches a mistyped or dropped key by itself, apart from a key that exists but stays
        // silent.
        EXPECT_TRUE(d->isKnownKey(key));
        int told = 0;
        const int token = d->addObserver(key, [&](THManagedObject *, const QString &) { ++told; });
        c.change();
        // EXPECT and not ASSERT, so that a failure still reaches the removal below. An observer
        // left behind would write to a counter that no longer exists when a later case changes the
        // dive.
        EXPECT_GT(told, 0);
        d->removeObserver(token);
    }
}
