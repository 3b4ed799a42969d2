/*
 * Turns dive rows into the figures, bars and trends of the statistics. For bars, the dives'
 * durations are filed under labels, and finish() makes each label a bucket with its count, its
 * text and a predicate that lists its dives. applyFilter() then trims the buckets in place, and
 * orderedLabels() gives the order to show them in. figures() and trends() each go over the rows
 * and format their results as text. Nothing is kept between calls: units and the time preference
 * are read afresh, and the rows are read but not changed.
 */
#include "THStatistics.h"

#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THCompoundPredicate.h"
#include "util/THConversionFunctions.h"
#include "util/THStringExtensions.h"
#include "util/THUtilities.h"

#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace THStatistics {

namespace {

// Applied to the stored pressures when the units are metric: 3000 becomes about 206.84.
constexpr double kPsiToBar = 0.0689475729;

bool preferShortTimes()
{
    return THSettings::shared().boolValue(QStringLiteral("THPreferencePreferShortTimes"));
}

QString duration(double seconds, bool shortTimes)
{
    return shortTimes ? THConversionFunctions::formattedTimeStringFromSeconds(seconds, THTimeComponentHours
                                                                                           | THTimeComponentMinutes)
                      : THConversionFunctions::formattedTimeStringWithTimeInSeconds(seconds);
}

QString surfaceInterval(double minutes, bool shortTimes)
{
    // The interval comes in minutes, but this formatter takes seconds, so 90 is passed as 5400;
    // the long form has a formatter of its own for minutes.
    return shortTimes ? THConversionFunctions::formattedTimeStringFromSeconds(
               minutes * 60, THTimeComponentHours | THTimeComponentMinutes)
                      : THConversionFunctions::formattedTimeStringWithTimeInMinutes(minutes);
}

QString depth(double metres)
{
    return THConversionFunctions::formattedDistanceStringWithDistance(metres);
}

// One figure's values over the dives that hold one: how many, their sum, the least and the
// greatest.
struct Held {
    int count = 0;
    double sum = 0, least = 0, greatest = 0;
    void add(double value)
    {
        // The first value replaces the initial 0, which would otherwise remain the least of any
        // positive values: 12 and 18 give 12, not 0.
        least = count == 0 ? value : std::min(least, value);
        greatest = count == 0 ? value : std::max(greatest, value);
        sum += value;
        ++count;
    }
    // The guard avoids a division by zero; figures() does not show this 0, as it tests the count
    // first.
    double mean() const { return count > 0 ? sum / count : 0; }
};

}

// ---- General figures ----------------------------------------------------------------------

const QStringList &figureFields()
{
    // These are the keys that figures() fills, so a name added or changed here needs the same
    // change there. The list also holds the order, because the map figures() returns is sorted by
    // key.
    static const QStringList fields{QStringLiteral("statsTotalDives"),
                                    QStringLiteral("statsCountriesExplored"),
                                    QStringLiteral("statsDivesPerYear"),
                                    QStringLiteral("statsMaxDepth"),
                                    QStringLiteral("statsAverageDepth"),
                                    QStringLiteral("statsAverageMaxDepth"),
                                    QStringLiteral("statsCumulativeDepth"),
                                    QStringLiteral("statsTotalDuration"),
                                    QStringLiteral("statsTotalBottomTime"),
                                    QStringLiteral("statsAverageDiveLength"),
                                    QStringLiteral("statsLongestDive"),
                                    QStringLiteral("statsShortestDive"),
                                    QStringLiteral("statsLongestSurfaceInterval"),
                                    QStringLiteral("statsSmallestSurfaceInterval"),
                                    QStringLiteral("statsLongestDiveSeries"),
                                    QStringLiteral("statsPhotosTaken"),
                                    QStringLiteral("statsAirSucked"),
                                    QStringLiteral("statsBestFill"),
                                    QStringLiteral("statsWorstFill"),
                                    QStringLiteral("statsHottestDive"),
                                    QStringLiteral("statsColdestDive"),
                                    QStringLiteral("statsFavouriteCountry"),
                                    QStringLiteral("statsFavouriteLocation"),
                                    QStringLiteral("statsFavouriteSite"),
                                    QStringLiteral("statsFavouriteOperator"),
                                    QStringLiteral("statsFavouriteBuddy"),
                                    QStringLiteral("statsFavouriteGear"),
                                    QStringLiteral("statsFavouriteManufacturer")};
    return fields;
}

QString favouriteKeyStringFromDictionary(const QHash<QString, int> &counts, const QString &itemType)
{
    if (counts.isEmpty())
        return THLocalized(QStringLiteral("None"));
    // The highest count; among equal counts the first key in text order, so the choice does not
    // depend on the hash's order.
    QString best;
    // Lies below any count, so the first key visited is taken whatever its count.
    int highest = -1;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it.value() > highest || (it.value() == highest && it.key() < best)) {
            best = it.key();
            highest = it.value();
        }
    // The plural is looked up under the item type with an "s" added, so "Dive" needs "Dives" and
    // "Item" needs "Items" among the localized texts. A highest count of 3 for Malta reads "Malta
    // (3 Dives)" in English.
    const QString unit = highest == 1 ? THLocalized(itemType) : THLocalized(itemType + QLatin1Char('s'));
    return QStringLiteral("%1 (%2 %3)").arg(best).arg(highest).arg(unit);
}

// Gathers everything in one pass over the rows and formats it afterwards. Every field is filled
// even for an empty list: the sums and durations are then 0, and the figures built on held values
// or favourites show the word for none.
QMap<QString, QString> figures(const THStatsRows &dives)
{
    const int units = THConversionFunctions::currentUnits();
    const bool metric = units == 0;
    const bool shortTimes = preferShortTimes();

    // What a dive does not hold is left out of each figure, a recorded 0 counted; a figure no
    // dive holds a value for shows the word for none. Two rules of the stored values stand:
    // a surface interval of 0 marks the first dive of a series (no interval before it), and a
    // pressure of 0 is the one a computer without a pressure reading stores.
    Held averageDepths, maxDepths, intervals, gaps, fills, airUsed, highs, lows;
    int series = 0;
    double durationSum = 0, longest = 0, shortest = 0;
    double bottomSum = 0;
    qint64 photos = 0;
    QSet<THManagedObjectID> sites;
    QHash<QString, int> countries, locations, siteNames, buddies, gear, operators, manufacturers;
    // Keyed by the item's identity, so gear used on many dives is kept once.
    QHash<THManagedObjectID, QString> gearItems;

    bool first = true;
    for (const THStatsDive *row : dives) {
        const THStatsDive &d = *row;
        if (d.averageDepth)
            averageDepths.add(*d.averageDepth);
        if (d.maxDepth)
            maxDepths.add(*d.maxDepth);
        series = std::max(series, d.repetitiveDiveNumber);
        if (d.surfaceInterval) {
            // Zeros count toward the longest interval but not the smallest: 0, 45 and 120 give 120
            // and 45. If every interval is 0, the longest is 0 and the smallest is none.
            intervals.add(*d.surfaceInterval);
            if (*d.surfaceInterval > 0)
                gaps.add(*d.surfaceInterval);
        }

        // Converted before being added up, so the fill and usage figures below are already in the
        // unit of pressureLabel. The tests that follow use the stored values.
        const double start = metric ? d.airStart * kPsiToBar : d.airStart;
        const double end = metric ? d.airEnd * kPsiToBar : d.airEnd;
        // A fill needs only the starting pressure, so a dive without an end pressure still counts
        // here.
        if (d.airStart > 0)
            fills.add(start);
        // Only a dive with both pressures tells how much it used.
        if (d.airStart > 0 && d.airEnd > 0)
            airUsed.add(start - end);

        if (d.tempHigh)
            highs.add(*d.tempHigh);
        if (d.tempLow)
            lows.add(*d.tempLow);

        durationSum += d.totalDuration;
        // The duration is a plain number, not an optional one, so every dive takes part. The first
        // sets both ends; starting from 0 instead would leave the shortest at 0.
        if (first) {
            longest = shortest = d.totalDuration;
            first = false;
        } else {
            longest = std::max(longest, d.totalDuration);
            shortest = std::min(shortest, d.totalDuration);
        }
        bottomSum += d.bottomTime;
        photos += d.imageCount;

        if (d.site)
            sites.insert(*d.site);
        if (!d.country.isEmpty())
            ++countries[d.country];
        if (!d.location.isEmpty())
            ++locations[d.location];
        if (!d.siteName.isEmpty())
            ++siteNames[d.siteName];
        // Unnamed buddies are left out of the favourites, whereas the buddy graph files them under
        // "Unknown".
        for (const QString &name : d.buddies)
            if (!name.isNull())
                ++buddies[name];
        for (const THStatsDive::Gear &item : d.gear) {
            // Counted by name, so different items with the same display value add up together.
            ++gear[item.displayValue];
            // Inserting the same id again replaces its entry: a regulator used on 40 dives adds 1
            // to its manufacturer, not 40.
            gearItems.insert(item.id, item.manufacturer);
        }
        if (!d.diveOperator.isEmpty())
            ++operators[d.diveOperator];
    }
    // Manufacturers count the distinct gear items, not the dives.
    for (const QString &manufacturer : std::as_const(gearItems))
        if (!manufacturer.isNull())
            ++manufacturers[manufacturer];

    const qsizetype n = dives.size();
    // An empty list would divide by zero, so its average length is 0.
    const double averageLength = n > 0 ? durationSum / double(n) : 0;

    // The year bars already group the dives by calendar year and leave out those without a valid
    // day.
    const Buckets years = dataForGraph(dives, QStringLiteral("year"));
    qint64 perYear = 0;
    if (!years.isEmpty()) {
        qint64 total = 0;
        for (const THStatsBucket &bucket : years)
            total += bucket.count;
        // A whole-number average over the years that have dives; years without any are not
        // counted. With 10 dives in 2021 and 15 in 2023 it is 25 / 2 = 12.
        perYear = total / years.size();
    }

    const QString pressureLabel =
        THLocalized(metric ? QStringLiteral("PressureMetric") : QStringLiteral("PressureImperial"));
    const QString none = THLocalized(QStringLiteral("None"));
    const QString dive = QStringLiteral("Dive");
    // Formats a figure only when some dive held a value, so the formatters below can use the
    // least, greatest and mean without testing for an empty set.
    auto held = [&none](const Held &values, const std::function<QString(const Held &)> &text) {
        return values.count > 0 ? text(values) : none;
    };
    auto pressure = [&pressureLabel](double value) { return QString::asprintf("%.2f ", value) + pressureLabel; };

    QMap<QString, QString> f;
    f.insert(QStringLiteral("statsTotalDives"), QStringLiteral("%1 %2").arg(n).arg(THLocalized(
                                                    n == 1 ? QStringLiteral("Dive") : QStringLiteral("Dives"))));
    // Imports give a site without a country the placeholder "Unknown Country": no country was
    // explored there.
    qsizetype explored = countries.size();
    // Only the number of countries drops; the sites under the placeholder still count as sites.
    // Two named countries plus the placeholder show as 2.
    if (countries.contains(THLocalized(QStringLiteral("UnknownCountry"))))
        --explored;
    f.insert(QStringLiteral("statsCountriesExplored"),
             QStringLiteral("%1 (%2)").arg(explored).arg(
                 sites.size() == 1 ? QStringLiteral("1 Site") : QStringLiteral("%1 Sites").arg(sites.size())));
    f.insert(QStringLiteral("statsDivesPerYear"), QString::number(perYear));
    f.insert(QStringLiteral("statsMaxDepth"), held(maxDepths, [](const Held &h) { return depth(h.greatest); }));
    f.insert(QStringLiteral("statsAverageDepth"), held(averageDepths, [](const Held &h) { return depth(h.mean()); }));
    f.insert(QStringLiteral("statsAverageMaxDepth"), held(maxDepths, [](const Held &h) { return depth(h.mean()); }));
    // Adds up the deepest point of each dive, not its average depth.
    f.insert(QStringLiteral("statsCumulativeDepth"), held(maxDepths, [](const Held &h) { return depth(h.sum); }));
    f.insert(QStringLiteral("statsTotalDuration"), duration(durationSum, shortTimes));
    f.insert(QStringLiteral("statsTotalBottomTime"), duration(bottomSum, shortTimes));
    f.insert(QStringLiteral("statsAverageDiveLength"), duration(averageLength, shortTimes));
    f.insert(QStringLiteral("statsLongestDive"), duration(longest, shortTimes));
    f.insert(QStringLiteral("statsShortestDive"), duration(shortest, shortTimes));
    f.insert(QStringLiteral("statsLongestSurfaceInterval"),
             held(intervals, [shortTimes](const Held &h) { return surfaceInterval(h.greatest, shortTimes); }));
    f.insert(QStringLiteral("statsSmallestSurfaceInterval"),
             held(gaps, [shortTimes](const Held &h) { return surfaceInterval(h.least, shortTimes); }));
    f.insert(QStringLiteral("statsLongestDiveSeries"), QString::number(series));
    f.insert(QStringLiteral("statsPhotosTaken"), QString::number(photos));
    f.insert(QStringLiteral("statsAirSucked"), held(airUsed, [&pressureLabel](const Held &h) {
                 return QStringLiteral("%1 %2").arg(THUtilities::commaFormatter().stringFromNumber(h.sum),
                                                    pressureLabel);
             }));
    // Best and worst are the highest and lowest starting pressures, whatever the dive used.
    f.insert(QStringLiteral("statsBestFill"), held(fills, [&pressure](const Held &h) { return pressure(h.greatest); }));
    f.insert(QStringLiteral("statsWorstFill"), held(fills, [&pressure](const Held &h) { return pressure(h.least); }));
    // Temperatures read as everywhere else in the window ("18.00 °C", "64 °F").
    f.insert(QStringLiteral("statsHottestDive"), held(highs, [](const Held &h) {
                 return THConversionFunctions::formattedTemperatureStringWithTemperature(h.greatest);
             }));
    f.insert(QStringLiteral("statsColdestDive"), held(lows, [](const Held &h) {
                 return THConversionFunctions::formattedTemperatureStringWithTemperature(h.least);
             }));
    f.insert(QStringLiteral("statsFavouriteCountry"), favouriteKeyStringFromDictionary(countries, dive));
    f.insert(QStringLiteral("statsFavouriteLocation"), favouriteKeyStringFromDictionary(locations, dive));
    f.insert(QStringLiteral("statsFavouriteSite"), favouriteKeyStringFromDictionary(siteNames, dive));
    f.insert(QStringLiteral("statsFavouriteOperator"), favouriteKeyStringFromDictionary(operators, dive));
    f.insert(QStringLiteral("statsFavouriteBuddy"), favouriteKeyStringFromDictionary(buddies, dive));
    f.insert(QStringLiteral("statsFavouriteGear"), favouriteKeyStringFromDictionary(gear, dive));
    f.insert(QStringLiteral("statsFavouriteManufacturer"),
             favouriteKeyStringFromDictionary(manufacturers, QStringLiteral("Item")));
    return f;
}

// ---- Modes ------------------------------------------------------------------------------------

namespace {

struct ModeInfo {
    const char *saved;
    double barWidth;
};

// The mode number is the index into this table, so the rows must stand in the order of the modes,
// and a new mode needs its row at the matching place.
const ModeInfo kModes[ModeCount] = {
    {"THStatsViewGeneral", 80}, {"THStatsViewYear", 50},
    {"THStatsViewMonth", 55},   {"THStatsViewBuddy", 80},
    {"THStatsViewCountry", 80}, {"THStatsViewRating", 80},
    {"THStatsViewDepth", 80},   {"THStatsViewType", 80},
    {"THStatsViewTag", 80},     {"", 80},
};

}

// A mode outside the table gives a null string rather than reading past its end.
QString savedValueForMode(int mode)
{
    return mode >= 0 && mode < ModeCount ? QString::fromLatin1(kModes[mode].saved) : QString();
}

// The search ends before Gas, so no saved value leads back to that mode. Text that matches none of
// the names gives General.
int modeForSavedValue(const QString &value)
{
    for (int mode = General; mode < Gas; ++mode)
        if (value == QLatin1String(kModes[mode].saved))
            return mode;
    return General;
}

double barWidthForMode(int mode)
{
    return mode >= 0 && mode < ModeCount ? kModes[mode].barWidth : 80;
}

// January is at index 0. The same names label the month bars in dataForGraph() and are looked up
// again in orderedLabels(), so both must come from here for the months to sort properly.
QStringList monthNames()
{
    QStringList names;
    const QLocale locale;
    for (int month = 1; month <= 12; ++month)
        names << locale.monthName(month, QLocale::LongFormat);
    return names;
}

// ---- Bars -------------------------------------------------------------------------------------

namespace {

// The entries filed under one label while a graph is built.
struct Entries {
    // One duration for each filing under the label, so the size of this list is the bar's count.
    QList<double> durations;
    QStringList uuids; // month bars
    bool hasValue = false; // some entry had this very label
    bool hasNone = false; // some entry had no label (filed under "Unknown")
};

void addDuration(QMap<QString, Entries> &entries, double seconds, const QString &label, const QString &unknown)
{
    // Creates the entry on first use. Unlabelled values share the "Unknown" entry with values
    // really called that, and the two flags record which kinds are present.
    Entries &e = entries[label.isEmpty() ? unknown : label];
    e.durations.append(seconds);
    if (label.isEmpty())
        e.hasNone = true;
    else
        e.hasValue = true;
}

THPredicatePtr orPredicates(const THPredicatePtr &a, const THPredicatePtr &b)
{
    // A missing side leaves the other as it stands, and with both missing the result is null, so a
    // caller need not know which part exists.
    if (!a)
        return b;
    if (!b)
        return a;
    return THCompoundPredicate::orPredicateWithSubpredicates({a, b});
}

// The predicate of the dives whose value is the label, and of those that have none. The keys
// fill the formats' %K in order; the label follows the value format's keys.
struct GraphPredicates {
    QString valueFormat; // with one %@ (or %d) for the label
    QVariantList valueKeys;
    QString noneFormat; // the dives without a value; empty when the graph has no such bar
    QVariantList noneKeys;
};

// The predicates of a graph of the names of a to-many relationship's objects (variable names
// them in the subquery).
GraphPredicates namePredicates(const QString &relationship, const QString &nameKey, QChar variable)
{
    // [cd] makes the comparison ignore case and accents. In the second format a single arg() fills
    // all three %1 places with the variable, while the three %K take the relationship and then the
    // name key twice, which is why that key is listed twice.
    return {QStringLiteral("(ANY %K.%K ==[cd] %@)"),
            {relationship, nameKey},
            QStringLiteral("SUBQUERY(%K, $%1, $%1.%K == nil OR $%1.%K == '').@count > 0").arg(variable),
            {relationship, nameKey, nameKey}};
}

GraphPredicates predicatesForGraph(const QString &graph)
{
    // There is no format for dives without a value, because dataForGraph() files no gas without a
    // name.
    if (graph == QLatin1String("gas"))
        return {QStringLiteral("(ANY %K.%K.%K ==[cd] %@)"),
                {THDiveKeys::relationshipTanksAndGases, THTankAndGasKeys::relationshipGas, THGasKeys::displayName},
                QString(),
                {}};
    if (graph == QLatin1String("buddy"))
        return namePredicates(THDiveKeys::relationshipBuddies, THBuddyKeys::name, u'b');
    if (graph == QLatin1String("type"))
        return namePredicates(THDiveKeys::relationshipDiveTypes, THDiveTypeKeys::name, u't');
    if (graph == QLatin1String("tag"))
        return namePredicates(THDiveKeys::relationshipTags, THTagKeys::name, u't');
    if (graph == QLatin1String("country")) {
        const QString &site = THDiveKeys::relationshipDiveSite;
        const QString &country = THDiveSiteKeys::country;
        // A dive lacks a country in three ways: no site, a site without a country, or an empty
        // text. The five keys must follow the order of the %K in the format.
        return {QStringLiteral("%K.%K == %@"),
                {site, country},
                QStringLiteral("%K == nil OR %K.%K == nil OR %K.%K == ''"),
                {site, site, country, site, country}};
    }
    if (graph == QLatin1String("rating"))
        return {QStringLiteral("%K == %d"), {THDiveKeys::rating}, QStringLiteral("%K == nil"), {THDiveKeys::rating}};
    // Year, month and depth come here or bypass this function; their predicates are built from
    // dates, identifiers and depth bounds instead.
    return {};
}

QString extraKey(const QString &graph)
{
    // "year" becomes "StatsExtraYear". The first letter is changed in place, so the name must not
    // be empty.
    QString name = graph;
    name[0] = name[0].toUpper();
    return QStringLiteral("StatsExtra") + name;
}

// The map hands over the labels one at a time, and the callback supplies the predicate, because
// year, month, depth and name bars each select their dives differently.
Buckets finish(const QMap<QString, Entries> &entries, const QString &graph,
               const std::function<THPredicatePtr(const QString &label, const Entries &entries)> &predicate)
{
    Buckets buckets;
    const bool shortTimes = preferShortTimes();
    const QString key = extraKey(graph);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        THStatsBucket bucket;
        bucket.count = int(it->durations.size());
        double seconds = 0;
        for (double d : it->durations)
            seconds += d;
        const QString time = duration(seconds, shortTimes);
        // A count of 1 uses a text of its own that takes no number. In the other text the count
        // goes in first, then label and time in one step, so a label containing something like %2
        // is not mistaken for a placeholder.
        bucket.extra = bucket.count == 1 ? THLocalized(key + QStringLiteral("One")).arg(it.key(), time)
                                         : THLocalized(key).arg(bucket.count).arg(it.key(), time);
        bucket.predicate = predicate(it.key(), *it);
        buckets.insert(it.key(), bucket);
    }
    return buckets;
}

}

// One dive can stand in several bars: 40 minutes with two buddies adds a count and the full 40
// minutes to each. A dive without any buddies, types or tags listed is in no bar of that graph;
// "Unknown" takes listed ones whose name is empty.
Buckets dataForGraph(const THStatsRows &dives, const QString &graph)
{
    const QString unknown = THLocalized(QStringLiteral("Unknown"));
    const QStringList months = monthNames();
    QMap<QString, Entries> entries;
    for (const THStatsDive *row : dives) {
        const THStatsDive &d = *row;
        // Dives without a valid day are left out of every graph built here, not just those by year
        // and month.
        if (!d.day.isValid())
            continue;
        if (graph == QLatin1String("year")) {
            addDuration(entries, d.totalDuration, QString::number(d.day.year()), unknown);
        } else if (graph == QLatin1String("month")) {
            // Months run from 1 to 12 and the list from 0. Dives of the same month in different
            // years share a bar.
            const QString label = months.value(d.day.month() - 1);
            addDuration(entries, d.totalDuration, label, unknown);
            if (!d.uuid.isEmpty())
                entries[label].uuids.append(d.uuid);
        } else if (graph == QLatin1String("gas")) {
            // Each gas brings its own duration rather than the whole dive's.
            for (const THStatsDive::Gas &gas : d.gases)
                if (!gas.name.isEmpty())
                    addDuration(entries, gas.duration, gas.name, unknown);
        } else if (graph == QLatin1String("buddy")) {
            for (const QString &name : d.buddies)
                addDuration(entries, d.totalDuration, name, unknown);
        } else if (graph == QLatin1String("type")) {
            for (const QString &name : d.types)
                addDuration(entries, d.totalDuration, name, unknown);
        } else if (graph == QLatin1String("tag")) {
            for (const QString &name : d.tags)
                addDuration(entries, d.totalDuration, name, unknown);
        } else if (graph == QLatin1String("country")) {
            addDuration(entries, d.totalDuration, d.country, unknown);
        } else if (graph == QLatin1String("rating")) {
            // A missing rating becomes an empty label and so goes to "Unknown", while a recorded 0
            // keeps a bar labelled "0".
            addDuration(entries, d.totalDuration, d.rating ? QString::number(*d.rating) : QString(), unknown);
        }
    }

    const GraphPredicates formats = predicatesForGraph(graph);
    // finish() calls this before it returns, so capturing the local formats by reference holds.
    return finish(entries, graph, [&](const QString &label, const Entries &e) -> THPredicatePtr {
        if (graph == QLatin1String("year")) {
            const int year = label.toInt();
            // The range includes its start but not its end: 2023 runs from midnight on 1 January
            // 2023 up to, but without, midnight on 1 January 2024, so no moment falls into two
            // years.
            const QDateTime from(QDate(year, 1, 1), QTime(0, 0));
            const QDateTime to(QDate(year + 1, 1, 1), QTime(0, 0));
            return THPredicate::predicateWithFormat(QStringLiteral("%K >= %@ AND %K < %@"),
                                                    {THDiveKeys::date, from, THDiveKeys::date, to});
        }
        // A month bar gathers dives from many years, which one date range cannot describe, so the
        // dives are named by their identifiers.
        if (graph == QLatin1String("month"))
            return THPredicate::predicateWithFormat(QStringLiteral("%K IN %@"), {THDiveKeys::uuid, QVariant(e.uuids)});
        THPredicatePtr value;
        // Each half is added only when such dives were filed. A tag really called "Unknown"
        // together with an unnamed tag gives both halves joined by OR; with the unnamed one alone,
        // only the second applies.
        if (e.hasValue && !formats.valueFormat.isEmpty())
            value = THPredicate::predicateWithFormat(
                formats.valueFormat,
                formats.valueKeys + QVariantList{graph == QLatin1String("rating") ? QVariant(label.toInt()) : label});
        THPredicatePtr none;
        if (e.hasNone && !formats.noneFormat.isEmpty())
            none = THPredicate::predicateWithFormat(formats.noneFormat, formats.noneKeys);
        return orPredicates(value, none);
    });
}

Buckets dataForDepthGraph(const THStatsRows &dives)
{
    const bool metric = THConversionFunctions::currentUnits() == 0;
    // The bands are whole numbers in the unit shown, 10 metres or 33 feet wide, so the same dives
    // can group differently when the units change.
    const int step = metric ? 10 : 33;
    const QString unit = THLocalized(metric ? QStringLiteral("DepthMetric") : QStringLiteral("DepthImperial"));
    // A bound in stored metres: exact, so a bar's dives and its predicate's dives agree.
    auto metres = [metric](qint64 displayBound) {
        return metric ? double(displayBound)
                      : THConversionFunctions::convertedDistanceForSaveWithDisplayValue(double(displayBound));
    };
    QMap<QString, Entries> entries;
    QHash<QString, qint64> lowerBounds;
    const QString unknown = THLocalized(QStringLiteral("Unknown"));
    for (const THStatsDive *row : dives) {
        // A dive without a deepest point is in no bar (nor in any bar's dives).
        if (!row->maxDepth)
            continue;
        const THStatsDive &d = *row;
        const double stored = *d.maxDepth;
        const double shown = metric ? stored : THConversionFunctions::convertedDistance(stored);
        // An infinite or NaN depth could not be turned into a whole band number below.
        if (shown < 0 || !std::isfinite(shown))
            continue;
        // The first guess, from the depth as shown: 27.4 metres gives 2 and so the band 20 to 30.
        // In feet, rounding in the conversion can put it one band off at a border, which the two
        // loops correct.
        qint64 k = qint64(std::floor(shown / step));
        // The bar whose bounds in metres hold the dive's stored depth.
        while (k > 0 && stored < metres(k * step))
            --k;
        // If a depth stored as exactly the bound for 66 feet converts to 65.9999, the guess is 1;
        // as the stored value is not below that bound, the band moves up to 2 and reads 66 to 99.
        while (stored >= metres((k + 1) * step))
            ++k;
        const QString label = QStringLiteral("%1 - %2 %3").arg(k * step).arg((k + 1) * step).arg(unit);
        addDuration(entries, d.totalDuration, label, unknown);
        // Remembers the bound for each label, so the predicate need not read it back out of
        // localized text.
        lowerBounds.insert(label, k * step);
    }
    return finish(entries, QStringLiteral("depth"), [&](const QString &label, const Entries &) {
        const qint64 lower = lowerBounds.value(label);
        // Uses the same metres() and the same half-open range as the sorting into bands above;
        // changing one without the other would let a bar's count and its listed dives differ.
        return THPredicate::predicateWithFormat(
            QStringLiteral("(%K >= %@ AND %K < %@)"),
            {THDiveKeys::maxDepth, metres(lower), THDiveKeys::maxDepth, metres(lower + step)});
    });
}

Buckets bucketsForMode(const THStatsRows &dives, int mode)
{
    switch (mode) {
    case Year:
        return dataForGraph(dives, QStringLiteral("year"));
    case Month:
        return dataForGraph(dives, QStringLiteral("month"));
    case Buddy:
        return dataForGraph(dives, QStringLiteral("buddy"));
    case Country:
        return dataForGraph(dives, QStringLiteral("country"));
    case Rating:
        return dataForGraph(dives, QStringLiteral("rating"));
    case Depth:
        return dataForDepthGraph(dives);
    case Type:
        return dataForGraph(dives, QStringLiteral("type"));
    case Tag:
        return dataForGraph(dives, QStringLiteral("tag"));
    case Gas:
        return dataForGraph(dives, QStringLiteral("gas"));
    default:
        // General and unknown mode numbers have no bars.
        return {};
    }
}

// Changes the caller's buckets and returns the text that describes the filter, null when there is
// none. Type 1 sets a least count, and any other type but 0 keeps that many bars.
QString applyFilter(Buckets &buckets, int type, qint64 value)
{
    if (type == 0)
        return QString();
    if (type == 1) {
        // A bar exactly at the limit stays: with 5, a count of 4 goes and 5 remains. A value of 0
        // or less removes nothing.
        if (value > 0)
            buckets.removeIf([value](const Buckets::iterator &it) { return it->count < value; });
        return QStringLiteral("Filtering less than %1").arg(quint64(value));
    }
    const quint64 keep = quint64(value);
    // The lowest counts go first; among equal counts the later label.
    QStringList labels = buckets.keys();
    // Sorts the bars in the order they are to be dropped. To keep two of A with 3, B with 3 and C
    // with 5, the order is B, A, C, and B goes.
    std::stable_sort(labels.begin(), labels.end(), [&buckets](const QString &a, const QString &b) {
        const int ca = buckets.value(a).count, cb = buckets.value(b).count;
        return ca != cb ? ca < cb : THStringExtensions::psuedoNumericCompare(a, b) > 0;
    });
    // The labels are a copy of the keys, so removing buckets does not disturb this loop. It stops
    // at once when there are no more bars than asked for.
    for (const QString &label : std::as_const(labels)) {
        if (quint64(buckets.size()) <= keep)
            break;
        buckets.remove(label);
    }
    return QStringLiteral("Showing Top %1").arg(keep);
}

QStringList orderedLabels(const Buckets &buckets, int sort, bool sortByMonth)
{
    QStringList labels = buckets.keys();
    auto byLabel = [](const QString &a, const QString &b) {
        return THStringExtensions::psuedoNumericCompare(a, b) < 0;
    };
    // 1 puts the highest counts first and 2 the lowest; ties follow the label order in both. The
    // month order applies only when neither is chosen.
    if (sort == 1 || sort == 2) {
        std::stable_sort(labels.begin(), labels.end(), [&](const QString &a, const QString &b) {
            const int ca = buckets.value(a).count, cb = buckets.value(b).count;
            if (ca != cb)
                return sort == 1 ? ca > cb : ca < cb;
            return byLabel(a, b);
        });
    } else if (sortByMonth) {
        const QStringList months = monthNames();
        std::stable_sort(labels.begin(), labels.end(), [&months](const QString &a, const QString &b) {
            const auto ia = months.indexOf(a), ib = months.indexOf(b);
            // A label that is not a month name gets 12, one past December's 11, and so comes last.
            return (ia < 0 ? 12 : ia) < (ib < 0 ? 12 : ib);
        });
    } else {
        std::stable_sort(labels.begin(), labels.end(), byLabel);
    }
    return labels;
}

// ---- Trends -----------------------------------------------------------------------------------

Trends trends(const THStatsRows &dives)
{
    // Copies the row pointers, so sorting leaves the caller's list as it was.
    THStatsRows ordered = dives;
    std::stable_sort(ordered.begin(), ordered.end(), [](const THStatsDive *a, const THStatsDive *b) {
        // Rows without a valid date come first, and the stable sort keeps dives with equal dates
        // in the order they were given.
        if (a->rawDate.isValid() != b->rawDate.isValid())
            return !a->rawDate.isValid();
        return a->rawDate < b->rawDate;
    });

    Trends t;
    constexpr double kStart = std::numeric_limits<float>::max();
    // Starts so high that the first mean replaces it. With no dives, or none that count for RMV,
    // the low stays at this value.
    t.durationLow = t.rmvLow = kStart;
    double minutes = 0, rmvSum = 0, sacSum = 0;
    int count = 0, rmvCount = 0, sacCount = 0;
    const int units = THConversionFunctions::currentUnits();
    for (const THStatsDive *d : std::as_const(ordered)) {
        minutes += d->totalDuration / 60;
        ++count;
        // Each point is the mean of all dives so far, not the single dive: 30, 50 and 40 minutes
        // give 30, 40 and 40.
        const double mean = minutes / count;
        t.duration.push_back(mean);
        t.durationLow = std::min(t.durationLow, mean);
        t.durationHigh = std::max(t.durationHigh, mean);
        const double sac = d->sacIn(units), rmv = d->rmvIn(units);
        // Gathered for the overall figure only; there is no running series for it.
        if (sac > 0) {
            sacSum += sac;
            ++sacCount;
        }
        // A dive that fails any of these tests adds no point, so the RMV series can be shorter
        // than the duration series and their positions need not refer to the same dive.
        if (d->airStart != 0 && d->airEnd != 0 && d->tankRows > 0 && d->totalDuration > 0 && rmv > 0) {
            rmvSum += rmv;
            ++rmvCount;
            const double rmvMean = rmvSum / rmvCount;
            t.rmv.push_back(rmvMean);
            t.rmvLow = std::min(t.rmvLow, rmvMean);
            t.rmvHigh = std::max(t.rmvHigh, rmvMean);
        }
    }
    const QString none = THLocalized(QStringLiteral("None"));
    // Without a counted dive there is nothing to divide by, so the word for none stands in.
    t.overallRMV = rmvCount > 0 ? THConversionFunctions::formattedRMVStringWithRMV(rmvSum / rmvCount) : none;
    t.overallSac = sacCount > 0 ? THConversionFunctions::formattedSacStringWithSac(sacSum / sacCount) : none;
    t.diveCount = count;
    if (!ordered.isEmpty()) {
        // Noon of the day: a time of the day that no change of the clocks skips.
        auto medium = [](const QDate &day) {
            // A day that is not valid gives a null text instead of a formatted date.
            return day.isValid() ? THUtilities::mediumDateFormatter().stringFromDate(QDateTime(day, QTime(12, 0)))
                                 : QString();
        };
        t.firstDate = medium(ordered.first()->day);
        t.lastDate = medium(ordered.last()->day);
    }
    return t;
}

}
