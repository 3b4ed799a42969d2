// The statistics of plain dive rows: figures, bars and their filter, trends.

#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "support/THTestSupport.h"
#include "util/THConversionFunctions.h"
#include "util/THUtilities.h"
#include "views/statistics/THStatistics.h"

#include <gtest/gtest.h>

using namespace THStatistics;

namespace {

// Looks up expected words by key, so that most expectations do not repeat the wording of the
// localization table.
QString figuresText(const char *key)
{
    return THLocalized(QString::fromLatin1(key));
}

THManagedObjectID id(const char *entity, qint64 key)
{
    return THManagedObjectID(QStringLiteral("S"), QString::fromLatin1(entity), key);
}

// A dive on a date (year, month, day), of minutes at maxDepth metres.
THStatsDive dive(int year, int month, double minutes, double maxDepth = 20)
{
    // The counter runs on across tests, so dives built here do not share a key or a uuid. Only
    // copies of one dive do.
    static qint64 next = 1;
    THStatsDive d;
    d.id = id("Dive", next++);
    d.uuid = QStringLiteral("uuid-%1").arg(d.id.primaryKey());
    // A year of 0 leaves both the day and the raw date unset, which is how the tests make an
    // undated dive. The others are all on the 10th at 10:00.
    if (year > 0) {
        d.day = QDate(year, month, 10);
        d.rawDate = QDateTime(d.day, QTime(10, 0));
    }
    // Tests give minutes, the row holds seconds.
    d.totalDuration = minutes * 60;
    d.maxDepth = maxDepth;
    return d;
}

// An object with a depth, for evaluating a bar's predicate.
struct DepthHolder : THKeyValueCoding {
    double metres;
    explicit DepthHolder(double m) : metres(m) {}
    // Any other key gives an invalid value, so a bar's predicate can match only by asking for the
    // depth in metres.
    QVariant valueForKey(const QString &key) const override
    {
        return key == QLatin1String("maxDepth") ? QVariant(metres) : QVariant();
    }
};

// Keeps the settings the statistics read and restores them afterwards.
class StatsSettings {
public:
    // Saves the old values first and only then switches short times off, so the expected time
    // texts do not depend on what was set before. Create it before a test changes either setting.
    StatsSettings()
    {
        // A setting that did not exist is kept as an invalid value, which tells the destructor to
        // remove it instead of writing an empty one.
        for (const QString &key : keys())
            m_saved.insert(key, THSettings::shared().contains(key) ? THSettings::shared().value(key) : QVariant());
        THSettings::shared().setValue(QStringLiteral("THPreferencePreferShortTimes"), false);
    }
    // Runs also when a failed ASSERT leaves the test early, so changed settings do not reach the
    // next test.
    ~StatsSettings()
    {
        for (auto it = m_saved.begin(); it != m_saved.end(); ++it)
            if (it->isValid())
                THSettings::shared().setValue(it.key(), *it);
            else
                THSettings::shared().remove(it.key());
    }
    // Only the settings named here are restored; a test that changes another one has to add it.
    static QStringList keys()
    {
        return {QStringLiteral("THPreferencePreferShortTimes"), QStringLiteral("statsGraphFilterSort")};
    }

private:
    QVariantMap m_saved;
};

}

TEST(StatisticsFigures, EmptyListAndFavourites)
{
    StatsSettings settings;
    THTest::UnitsSetting metric(0);
    const QMap<QString, QString> f = figures(QList<THStatsDive>());
    // An empty list still yields an entry for each figure field. The counts read 0, while figures
    // that need a measured value read "None".
    EXPECT_EQ(f.size(), 28);
    EXPECT_EQ(f.keys().size(), figureFields().size());
    EXPECT_EQ(f["statsTotalDives"], "0 " + figuresText("Dives"));
    EXPECT_EQ(f["statsCountriesExplored"], "0 (0 Sites)");
    EXPECT_EQ(f["statsDivesPerYear"], "0");
    EXPECT_EQ(f["statsPhotosTaken"], "0");
    EXPECT_EQ(f["statsTotalDuration"], THConversionFunctions::formattedTimeStringWithTimeInSeconds(0));
    // No dive holds a depth, an interval, a pressure or a temperature: none is shown as a 0.
    for (const char *field :
         {"statsMaxDepth", "statsAverageDepth", "statsAverageMaxDepth", "statsCumulativeDepth",
          "statsLongestSurfaceInterval", "statsSmallestSurfaceInterval", "statsAirSucked", "statsBestFill",
          "statsWorstFill", "statsHottestDive", "statsColdestDive", "statsFavouriteCountry", "statsFavouriteLocation",
          "statsFavouriteSite", "statsFavouriteOperator", "statsFavouriteBuddy", "statsFavouriteGear",
          "statsFavouriteManufacturer"})
        EXPECT_EQ(f[field], figuresText("None")) << field;

    // The favourite: the highest count with the singular or plural unit word.
    EXPECT_EQ(favouriteKeyStringFromDictionary({{"Egypt", 1}}, "Dive"), "Egypt (1 " + figuresText("Dive") + ")");
    // The larger count wins, 5 over 2, and a count other than 1 takes the plural word. The caller
    // passes the singular key.
    EXPECT_EQ(favouriteKeyStringFromDictionary({{"Egypt", 2}, {"Malta", 5}}, "Dive"),
              "Malta (5 " + figuresText("Dives") + ")");
    EXPECT_EQ(favouriteKeyStringFromDictionary({{"Suunto", 2}}, "Item"), "Suunto (2 " + figuresText("Items") + ")");
}

TEST(StatisticsFigures, AccumulationRulesAndUnits)
{
    StatsSettings settings;
    // Two of the three sites will carry the same name, which separates figures that count sites by
    // id from those that count by name.
    const THManagedObjectID reef = id("DiveSite", 1), reef2 = id("DiveSite", 2), wreck = id("DiveSite", 3);
    const THManagedObjectID computer = id("GearItem", 1), fins = id("GearItem", 2);
    QList<THStatsDive> dives;
    {
        // The only dive with both pressures: 3000 to 1000 psi makes 2000 psi the whole of the air
        // used.
        THStatsDive d = dive(2020, 3, 40, 30);
        d.averageDepth = 12;
        d.site = reef;
        d.country = QStringLiteral("Egypt");
        d.siteName = QStringLiteral("Reef");
        d.location = QString(); // no location: not counted
        d.buddies = {QString(), QStringLiteral("")}; // one nameless buddy, one with an empty name
        d.gear = {{computer, QStringLiteral("Suunto D5"), QStringLiteral("Suunto")},
                  {fins, QStringLiteral("Fins"), QString()}};
        d.airStart = 3000;
        d.airEnd = 1000;
        // Both temperatures are below zero, so a search that started from 0 would report a wrong
        // hottest dive.
        d.tempHigh = -1;
        d.tempLow = -2;
        d.surfaceInterval = 0;
        // This is where the longest series of 2 comes from; the other dives set no such number.
        d.repetitiveDiveNumber = 2;
        d.imageCount = 3;
        d.diveOperator = QStringLiteral("");
        dives << d;
    }
    {
        THStatsDive d = dive(2020, 5, 50, 10);
        d.averageDepth = 0; // a recorded 0, in the average depth
        d.site = reef2; // another site of the same name
        d.country = QStringLiteral("Egypt");
        d.siteName = QStringLiteral("Reef");
        d.gear = {{computer, QStringLiteral("Suunto D5"), QStringLiteral("Suunto")}};
        d.airStart = 2000; // no end pressure: adds nothing to the air used
        // A high of -3 without a low. The coldest dive is still expected at -2, so a high reading
        // does not stand in for a missing low one.
        d.tempHigh = -3;
        d.surfaceInterval = 90;
        dives << d;
    }
    {
        THStatsDive d = dive(2021, 1, 30, 20);
        d.averageDepth = 8;
        d.site = wreck;
        d.siteName = QStringLiteral("Wreck"); // a site without a country
        d.surfaceInterval = 45;
        d.diveOperator = QStringLiteral("Blue");
        dives << d;
    }

    struct Case {
        int units;
        QString pressure, hottest, coldest, bestFill;
    };
    // The inputs are psi and degrees Celsius. 3000 psi times 0.0689475729 is 206.84, -1 degree is
    // 30.2 F and shown as 30, and -2 degrees is 28.4 F and shown as 28.
    const QList<Case> cases{
        {0, figuresText("PressureMetric"), "-1.00 " + figuresText("TempC"), "-2.00 " + figuresText("TempC"),
         "206.84 " + figuresText("PressureMetric")},
        {1, figuresText("PressureImperial"), "30 " + figuresText("TempF"), "28 " + figuresText("TempF"),
         "3000.00 " + figuresText("PressureImperial")},
        // Feet and psi with degrees Celsius, as the rest of the window shows them.
        {2, figuresText("PressureImperial"), "-1.00 " + figuresText("TempC"), "-2.00 " + figuresText("TempC"),
         "3000.00 " + figuresText("PressureImperial")},
    };
    for (const Case &c : cases) {
        THTest::UnitsSetting units(c.units);
        const QMap<QString, QString> f = figures(dives);
        const bool metric = c.units == 0;
        EXPECT_EQ(f["statsTotalDives"], "3 " + figuresText("Dives"));
        EXPECT_EQ(f["statsCountriesExplored"], "1 (3 Sites)");
        EXPECT_EQ(f["statsHottestDive"], c.hottest) << c.units;
        EXPECT_EQ(f["statsColdestDive"], c.coldest) << c.units;
        EXPECT_EQ(f["statsBestFill"], c.bestFill) << c.units;
        // The expected number is formatted by the shared formatter, so its separators follow that
        // formatter and are not fixed here.
        const double used = metric ? 2000 * 0.0689475729 : 2000;
        EXPECT_EQ(f["statsAirSucked"], THUtilities::commaFormatter().stringFromNumber(used) + " " + c.pressure)
            << c.units;
        // (12 + 0 + 8) / 3: the recorded 0 of the second dive counts as a value. The deepest
        // points give 30 + 10 + 20 = 60 m in all and 20 m on average.
        EXPECT_EQ(f["statsAverageDepth"], THConversionFunctions::formattedDistanceStringWithDistance(20.0 / 3));
        EXPECT_EQ(f["statsAverageMaxDepth"], THConversionFunctions::formattedDistanceStringWithDistance(20));
        EXPECT_EQ(f["statsCumulativeDepth"], THConversionFunctions::formattedDistanceStringWithDistance(60));
        EXPECT_EQ(f["statsMaxDepth"], THConversionFunctions::formattedDistanceStringWithDistance(30));
    }
    const QMap<QString, QString> f = figures(dives);
    // Reef and its namesake are two of the "3 Sites" above but one favourite, because favourites
    // go by name.
    EXPECT_EQ(f["statsFavouriteSite"], "Reef (2 " + figuresText("Dives") + ")") << "equal names share a count";
    EXPECT_EQ(f["statsFavouriteCountry"], "Egypt (2 " + figuresText("Dives") + ")");
    EXPECT_EQ(f["statsFavouriteLocation"], figuresText("None"));
    EXPECT_EQ(f["statsFavouriteOperator"], "Blue (1 " + figuresText("Dive") + ")")
        << "an empty operator is not counted";
    // The text starts with a space because the name in front of it is empty.
    EXPECT_EQ(f["statsFavouriteBuddy"], " (1 " + figuresText("Dive") + ")")
        << "an empty name counts, a missing one not";
    EXPECT_EQ(f["statsFavouriteGear"], "Suunto D5 (2 " + figuresText("Dives") + ")");
    // The computer was on two dives but is one item, so its maker counts once. The fins have no
    // maker and add nothing.
    EXPECT_EQ(f["statsFavouriteManufacturer"], "Suunto (1 " + figuresText("Item") + ")") << "items, not dives";
    EXPECT_EQ(f["statsLongestSurfaceInterval"], THConversionFunctions::formattedTimeStringWithTimeInMinutes(90));
    // The 0 of the first dive is skipped; otherwise it would be the smallest interval.
    EXPECT_EQ(f["statsSmallestSurfaceInterval"], THConversionFunctions::formattedTimeStringWithTimeInMinutes(45));
    EXPECT_EQ(f["statsLongestDive"], THConversionFunctions::formattedTimeStringWithTimeInSeconds(50 * 60));
    EXPECT_EQ(f["statsShortestDive"], THConversionFunctions::formattedTimeStringWithTimeInSeconds(30 * 60));
    // Follows from the repetitive number of the first dive, not from the dates, which lie months
    // apart.
    EXPECT_EQ(f["statsLongestDiveSeries"], "2");
    EXPECT_EQ(f["statsPhotosTaken"], "3");
    // The lowest start pressure is the 2000 psi of the second dive, which counts although its end
    // pressure is missing: 137.895, shown as 137.90. The third dive has no pressure and does not
    // pull this to 0.
    EXPECT_EQ(f["statsWorstFill"], "137.90 " + figuresText("PressureMetric"));

    // The same dives with hours and minutes only: 40 + 50 + 30 minutes make the total of 120.
    THSettings::shared().setValue(QStringLiteral("THPreferencePreferShortTimes"), true);
    const QMap<QString, QString> shortTimes = figures(dives);
    EXPECT_EQ(shortTimes["statsTotalDuration"], THConversionFunctions::formattedTimeStringFromSeconds(
                                                    120 * 60, THTimeComponentHours | THTimeComponentMinutes));
    EXPECT_EQ(shortTimes["statsLongestSurfaceInterval"], THConversionFunctions::formattedTimeStringFromSeconds(
                                                             90 * 60, THTimeComponentHours | THTimeComponentMinutes));

    // One dive at one site: "1 Site", with or without a country.
    QList<THStatsDive> one{dives[2]};
    EXPECT_EQ(figures(one)["statsCountriesExplored"], "0 (1 Site)");
    EXPECT_EQ(figures(one)["statsTotalDives"], "1 " + figuresText("Dive"));
    // Giving the site a country raises the country count and leaves the site count at 1.
    one[0].country = QStringLiteral("Malta");
    EXPECT_EQ(figures(one)["statsCountriesExplored"], "1 (1 Site)");
    // The placeholder imports give a site without a country is no country explored.
    one[0].country = figuresText("UnknownCountry");
    EXPECT_EQ(figures(one)["statsCountriesExplored"], "0 (1 Site)");
    // Copies of one dive share its site id, so this is one site even though the two rows name
    // different countries. Only Malta counts as explored.
    QList<THStatsDive> two{dives[2], dives[2]};
    two[0].country = figuresText("UnknownCountry");
    two[1].country = QStringLiteral("Malta");
    EXPECT_EQ(figures(two)["statsCountriesExplored"], "1 (1 Site)");
}

// Each figure over the dives that hold its value, a recorded 0 counted as one; "None" where no
// dive holds one. A surface interval of 0 marks the first dive of a series (no interval before
// it), and a pressure of 0 is a computer's missing reading.
TEST(StatisticsFigures, EachFigureOverTheDivesThatHoldItsValue)
{
    StatsSettings settings;
    THTest::UnitsSetting metric(0);
    // Depths, intervals and temperatures are optional because 0 is a real value for them.
    // Pressures are plain numbers in which 0 means no reading. A case names only the fields it
    // needs.
    struct Held {
        std::optional<double> maxDepth = {}, averageDepth = {};
        std::optional<int> interval = {};
        double airStart = 0, airEnd = 0;
        std::optional<double> tempHigh = {}, tempLow = {};
    };
    const QString none = figuresText("None");
    auto metres = [](double m) { return THConversionFunctions::formattedDistanceStringWithDistance(m); };
    auto minutes = [](double m) { return THConversionFunctions::formattedTimeStringWithTimeInMinutes(m); };
    // Builds the metric pressure text from psi with two decimals, for example 3000 psi as 206.84.
    auto bar = [](double psi) {
        return QString::asprintf("%.2f ", psi * 0.0689475729) + figuresText("PressureMetric");
    };
    auto celsius = [](double c) { return THConversionFunctions::formattedTemperatureStringWithTemperature(c); };
    // Only the figures listed under a case are compared. In the second case the depths add up to
    // 46 m over three dives, not five, and the averages are (12 + 5 + 10) / 3 = 9 m. In the
    // pressure case the dives use 2000 and 300 psi, and the missing reading is not the worst fill.
    // With first dives alone the longest interval shows as 0 while the smallest is "None".
    const struct {
        const char *name;
        QList<Held> dives;
        QMap<QString, QString> shown;
    } cases[] = {
        {"no dive holds a value",
         {{}, {}, {}},
         {{"statsTotalDives", "3 " + figuresText("Dives")},
          {"statsMaxDepth", none},
          {"statsAverageDepth", none},
          {"statsAverageMaxDepth", none},
          {"statsCumulativeDepth", none},
          {"statsLongestSurfaceInterval", none},
          {"statsSmallestSurfaceInterval", none},
          {"statsAirSucked", none},
          {"statsBestFill", none},
          {"statsWorstFill", none},
          {"statsHottestDive", none},
          {"statsColdestDive", none}}},
        {"20, 8 and 18 m, and two dives without",
         {{20.0, 12.0}, {8.0, 5.0}, {18.0, 10.0}, {}, {}},
         {{"statsMaxDepth", metres(20)},
          {"statsAverageMaxDepth", metres(46.0 / 3)},
          {"statsCumulativeDepth", metres(46)},
          {"statsAverageDepth", metres(9)}}},
        {"depths of 0 recorded, one dive without",
         {{0.0, 0.0}, {}},
         {{"statsMaxDepth", metres(0)},
          {"statsAverageMaxDepth", metres(0)},
          {"statsCumulativeDepth", metres(0)},
          {"statsAverageDepth", metres(0)}}},
        {"3000 to 1000 psi, 2500 to 2200 psi, a computer's missing reading, no cylinder",
         {{.airStart = 3000, .airEnd = 1000}, {.airStart = 2500, .airEnd = 2200}, {.airStart = 0, .airEnd = 0}, {}},
         {{"statsBestFill", bar(3000)},
          {"statsWorstFill", bar(2500)},
          {"statsAirSucked", THUtilities::commaFormatter().stringFromNumber((2000 + 300) * 0.0689475729) + " "
                                 + figuresText("PressureMetric")}}},
        {"the first dive of a series, 90 and 45 minutes after the dive before, one without",
         {{.interval = 0}, {.interval = 90}, {.interval = 45}, {}},
         {{"statsLongestSurfaceInterval", minutes(90)}, {"statsSmallestSurfaceInterval", minutes(45)}}},
        {"first dives of their series only",
         {{.interval = 0}, {.interval = 0}},
         {{"statsLongestSurfaceInterval", minutes(0)}, {"statsSmallestSurfaceInterval", none}}},
        {"water of -1.5 to 0 and of 24 degrees, one dive without",
         {{.tempHigh = 0.0, .tempLow = -1.5}, {.tempHigh = 24.0, .tempLow = 24.0}, {}},
         {{"statsHottestDive", celsius(24)}, {"statsColdestDive", celsius(-1.5)}}},
    };
    for (const auto &c : cases) {
        // Puts the case's name into each failure message, as all cases run through the same
        // checks.
        SCOPED_TRACE(c.name);
        QList<THStatsDive> dives;
        for (const Held &h : c.dives) {
            THStatsDive d = dive(2020, 1, 30);
            // The helper fills in 20 m by default, so the depth is overwritten even when the case
            // has none: assigning an empty optional clears it.
            d.maxDepth = h.maxDepth;
            d.averageDepth = h.averageDepth;
            d.surfaceInterval = h.interval;
            d.airStart = h.airStart;
            d.airEnd = h.airEnd;
            d.tempHigh = h.tempHigh;
            d.tempLow = h.tempLow;
            dives << d;
        }
        const QMap<QString, QString> f = figures(dives);
        // A field missing from the result gives an empty text here, so it fails the comparison
        // instead of being passed over.
        for (auto it = c.shown.begin(); it != c.shown.end(); ++it)
            EXPECT_EQ(f.value(it.key()), it.value()) << it.key().toStdString();
    }
}

TEST(StatisticsFigures, DivesPerYear)
{
    StatsSettings settings;
    QList<THStatsDive> dives;
    // Four dives in 2019 and three in 2020 make 7 / 2 = 3.5, expected as 3 with the fraction
    // dropped. Counting the undated dive would give 8 / 2 = 4, so the result also shows that it is
    // left out.
    for (int i = 0; i < 4; ++i)
        dives << dive(2019, 1 + i, 30);
    for (int i = 0; i < 3; ++i)
        dives << dive(2020, 1 + i, 30);
    dives << dive(0, 0, 30); // without a date: in no year
    EXPECT_EQ(figures(dives)["statsDivesPerYear"], "3");
}

TEST(StatisticsBuckets, GraphsAndTheirEntries)
{
    StatsSettings settings;
    THTest::UnitsSetting metric(0);
    QList<THStatsDive> dives;
    // Two rows of the same gas, of 600 and 900 seconds, let the gas bar show whether it counts
    // rows or dives.
    THStatsDive a = dive(2019, 3, 30, 5);
    a.buddies = {QStringLiteral("Ann"), QStringLiteral("Bob")};
    a.gases = {{QStringLiteral("Air"), 600}, {QStringLiteral("Air"), 900}};
    a.country = QStringLiteral("Malta");
    a.rating = 3;
    // A rating of 0 is a rating; the dives that set none belong under "Unknown". One buddy here
    // has no name.
    THStatsDive b = dive(2020, 3, 40, 15);
    b.buddies = {QStringLiteral("Ann"), QString()};
    b.rating = 0;
    THStatsDive c = dive(2020, 7, 20, 25);
    // Shares a buddy with the first two dives, so counting it by mistake would raise Ann's bar to
    // 3.
    THStatsDive undated = dive(0, 0, 10, 12);
    undated.buddies = {QStringLiteral("Ann")};
    dives << a << b << c << undated;

    Buckets buddies = dataForGraph(dives, "buddy");
    EXPECT_EQ(buddies.keys(), (QStringList{"Ann", "Bob", figuresText("Unknown")}));
    EXPECT_EQ(buddies["Ann"].count, 2) << "the undated dive is in no bar";
    EXPECT_EQ(buddies["Bob"].count, 1);
    // The time is that of the dated dives with Ann, 30 + 40 = 70 minutes. Text for one dive uses a
    // key of its own without a number, as for Bob.
    EXPECT_EQ(buddies["Ann"].extra,
              THLocalized("StatsExtraBuddy")
                  .arg(2)
                  .arg("Ann", THConversionFunctions::formattedTimeStringWithTimeInSeconds(70 * 60)));
    EXPECT_EQ(buddies["Bob"].extra,
              THLocalized("StatsExtraBuddyOne")
                  .arg("Bob", THConversionFunctions::formattedTimeStringWithTimeInSeconds(30 * 60)));

    // Month names are indexed from 0, so 2 is March and 6 is July.
    Buckets months = dataForGraph(dives, "month");
    EXPECT_EQ(months[monthNames()[2]].count, 2) << "March of two years is one bar";
    EXPECT_EQ(months[monthNames()[6]].count, 1);

    Buckets years = dataForGraph(dives, "year");
    EXPECT_EQ(years.keys(), (QStringList{"2019", "2020"}));
    EXPECT_EQ(years["2020"].count, 2);

    Buckets gases = dataForGraph(dives, "gas");
    // The bar counts the rows of one dive, and its time is the sum of their seconds, 600 + 900 =
    // 1500.
    EXPECT_EQ(gases["Air"].count, 2) << "two rows of one gas";
    EXPECT_EQ(gases["Air"].extra, THLocalized("StatsExtraGas")
                                      .arg(2)
                                      .arg("Air", THConversionFunctions::formattedTimeStringWithTimeInSeconds(1500)));

    Buckets countries = dataForGraph(dives, "country");
    // The two dated dives without a country; the undated one would make it 3.
    EXPECT_EQ(countries[figuresText("Unknown")].count, 2);
    EXPECT_EQ(countries["Malta"].count, 1);

    Buckets ratings = dataForGraph(dives, "rating");
    EXPECT_EQ(ratings.keys(), (QStringList{"0", "3", figuresText("Unknown")}));

    // Unlike the bars above, these do not need a date: 5 m is in the first bar, 15 m and the
    // undated 12 m in the second, 25 m in the third.
    Buckets depths = dataForDepthGraph(dives);
    const QString m = figuresText("DepthMetric");
    EXPECT_EQ(depths.keys(), (QStringList{"0 - 10 " + m, "10 - 20 " + m, "20 - 30 " + m}));
    EXPECT_EQ(depths["10 - 20 " + m].count, 2) << "the undated dive is in the depth bars";
    // A dive without a deepest point is in no depth bar (nor among any bar's dives).
    THStatsDive unknown = dive(2020, 8, 30);
    // Clears the helper's default of 20 m. The first bar must stay at 1, since treating the
    // missing depth as 0 would raise it to 2.
    unknown.maxDepth.reset();
    dives << unknown;
    EXPECT_EQ(dataForDepthGraph(dives)["0 - 10 " + m].count, 1);
}

TEST(StatisticsBuckets, DepthBarsInFeetUseExactBounds)
{
    StatsSettings settings;
    THTest::UnitsSetting feet(1);
    // The limit of 33 ft is 10.0584 m, so 10.02 m lies just below it and 10.06 m just above.
    // Bounds rounded to 10 m would put 10.02 m in the wrong bar.
    QList<THStatsDive> dives{dive(2020, 1, 30, 10.02), dive(2020, 1, 30, 10.06), dive(2020, 1, 30, 9.9)};
    const Buckets depths = dataForDepthGraph(dives);
    const QString ft = figuresText("DepthImperial");
    ASSERT_EQ(depths.keys(), (QStringList{"0 - 33 " + ft, "33 - 66 " + ft}));
    EXPECT_EQ(depths["0 - 33 " + ft].count, 2) << "10.02 m is 32.87 ft";
    EXPECT_EQ(depths["33 - 66 " + ft].count, 1);
    // The predicate's bounds are the bar's own, in metres: its dives are the bar's dives.
    for (const THStatsDive &d : dives) {
        // Counts the bars whose predicate accepts this depth. Exactly one means that the bounds
        // neither overlap nor leave a gap at these depths.
        int matching = 0;
        for (const THStatsBucket &bar : depths)
            matching +=
                [&] {
                    const DepthHolder o(*d.maxDepth);
                    return bar.predicate->evaluateWithObject(&o);
                }()
                    ? 1
                    : 0;
        EXPECT_EQ(matching, 1) << *d.maxDepth;
    }
    const DepthHolder inFirst(10.02), inSecond(10.06);
    EXPECT_TRUE(depths["0 - 33 " + ft].predicate->evaluateWithObject(&inFirst));
    EXPECT_TRUE(depths["33 - 66 " + ft].predicate->evaluateWithObject(&inSecond));
}

TEST(StatisticsBuckets, FilterAndOrder)
{
    // Labels follow the position in the list, L0, L1 and so on, so the kept labels show which
    // counts survived. Filtering needs no predicate, hence the null.
    auto buckets = [](const QList<int> &counts) {
        Buckets b;
        for (int i = 0; i < counts.size(); ++i)
            b.insert(QStringLiteral("L%1").arg(i), {counts[i], QString(), nullptr});
        return b;
    };
    struct Case {
        int type;
        qint64 value;
        QList<int> counts;
        QStringList kept;
        QString text;
    };
    // Type 0 keeps everything and gives no text. Type 1 keeps counts that reach the value, so 2
    // stays when the value is 2. Type 2 keeps that many of the highest counts: of 8, 1, 7, 2, 6,
    // 3, 5, 4 the top five are 8, 7, 6, 5 and 4, at positions 0, 2, 4, 6 and 7. A limit above the
    // number of bars removes none.
    const QList<Case> cases{
        {0, 5, {1, 2}, {"L0", "L1"}, ""},
        {1, 2, {1, 2, 3, 1}, {"L1", "L2"}, "Filtering less than 2"},
        {1, 0, {1, 2}, {"L0", "L1"}, "Filtering less than 0"},
        {2, 5, {8, 1, 7, 2, 6, 3, 5, 4}, {"L0", "L2", "L4", "L6", "L7"}, "Showing Top 5"},
        {2, 10, {1, 2}, {"L0", "L1"}, "Showing Top 10"},
    };
    for (const Case &c : cases) {
        Buckets b = buckets(c.counts);
        // The filter changes the buckets in place and returns the text to show, so the labels have
        // to be read after this call.
        EXPECT_EQ(applyFilter(b, c.type, c.value), c.text);
        EXPECT_EQ(b.keys(), c.kept) << c.type << " " << c.value;
    }

    // Months: calendar order by name, by count on request.
    Buckets months;
    const QStringList names = monthNames();
    // May gets 20 and each other month its own number, so December with 12 comes second by count
    // and January with 1 is the lowest.
    for (int i = 0; i < 12; ++i)
        months.insert(names[i], {i == 4 ? 20 : i + 1, QString(), nullptr});
    EXPECT_EQ(orderedLabels(months, 0, true), names);
    const QStringList highest = orderedLabels(months, 1, true);
    EXPECT_EQ(highest.first(), names[4]);
    EXPECT_EQ(highest[1], names[11]);
    // Order 2 starts with the lowest count, order 1 with the highest.
    EXPECT_EQ(orderedLabels(months, 2, true).first(), names[0]);
    // Labels with numbers in order of their numbers.
    Buckets depths{{"100 - 110 m", {1, {}, nullptr}}, {"20 - 30 m", {1, {}, nullptr}}, {"0 - 10 m", {1, {}, nullptr}}};
    // Sorted as plain text, "100 - 110 m" would come before "20 - 30 m".
    EXPECT_EQ(orderedLabels(depths, 0, false), (QStringList{"0 - 10 m", "20 - 30 m", "100 - 110 m"}));
}

TEST(StatisticsTrends, SeriesAndOverallTexts)
{
    StatsSettings settings;
    THTest::UnitsSetting metric(0);
    // Without dives the series are empty and the overall texts read "None", so nothing is divided
    // by a count of 0.
    Trends none = trends(QList<THStatsDive>());
    EXPECT_TRUE(none.duration.empty());
    EXPECT_TRUE(none.rmv.empty());
    EXPECT_EQ(none.overallRMV, figuresText("None"));
    EXPECT_EQ(none.overallSac, figuresText("None"));

    // Makes a dive that meets the conditions for an RMV point: both pressures and a tank row. The
    // next two dives each lack one of them.
    auto withRates = [](THStatsDive d, double rmv, double sac) {
        d.airStart = 3000;
        d.airEnd = 1000;
        d.tankRows = 1;
        d.rmv = rmv;
        d.sac = sac;
        return d;
    };
    // Its RMV of 30 must not count, as the end pressure is missing, but its SAC of 2 does enter
    // the overall SAC.
    THStatsDive noPressure = withRates(dive(2020, 4, 60), 30, 2);
    noPressure.airEnd = 0;
    // Has pressures but no tank row, so its RMV is left out as well; the negative SAC is not
    // counted either.
    THStatsDive noRows = withRates(dive(2020, 5, 60), 30, -1);
    noRows.tankRows = 0;
    // Given out of date order: the trends follow the dates.
    const QList<THStatsDive> dives{withRates(dive(2020, 3, 30), 20, 1.5), withRates(dive(2020, 1, 60), 10, 0.5),
                                   noPressure, noRows};
    const Trends t = trends(dives);
    ASSERT_EQ(t.duration.size(), 4u);
    // Each point is the average of the dives up to that date. January's 60 minutes come first,
    // then March gives (60 + 30) / 2 = 45.
    EXPECT_DOUBLE_EQ(t.duration[0], 60);
    EXPECT_DOUBLE_EQ(t.duration[1], 45);
    // Low and high belong to the averaged series 60, 45, 50, 52.5, not to the single dives, whose
    // shortest is 30 minutes.
    EXPECT_DOUBLE_EQ(t.durationLow, 45);
    EXPECT_DOUBLE_EQ(t.durationHigh, 60);
    ASSERT_EQ(t.rmv.size(), 2u) << "dives without pressures or rows add no RMV point";
    // January's 10 comes first, then (10 + 20) / 2 = 15, which is also the overall figure. A 30
    // from either excluded dive would raise it.
    EXPECT_DOUBLE_EQ(t.rmv[0], 10);
    EXPECT_DOUBLE_EQ(t.rmv[1], 15);
    EXPECT_EQ(t.overallRMV, THConversionFunctions::formattedRMVStringWithRMV(15));
    // Three dives have a SAC above 0, so the sum of 4 is divided by 3 and not by the four dives.
    EXPECT_EQ(t.overallSac, THConversionFunctions::formattedSacStringWithSac((1.5 + 0.5 + 2) / 3))
        << "SAC of 0 or less not counted";
    // Counts all dives given, including those that add no RMV point.
    EXPECT_EQ(t.diveCount, 4);
}
