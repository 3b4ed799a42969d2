/*
 * Works out what a phone logbook would change in the desktop logbook and lays it out as groups of
 * rows, each row with both sides' texts and a proposed action. Tables pair a field's key and label
 * with one getter per side, and values are compared as the texts those getters give. The
 * constructor indexes desktop dives by date and gear by link; the checks then match phone records,
 * take a default action from the modification times and append rows. They add to member lists and
 * counters without clearing them, so a second run on the same object repeats the results.
 */
#include "sync/phone/THPhoneSyncChanges.h"

#include "foreign/THForeignNumbers.h"
#include "foreign/divinglog/THDiveLog_Helpers.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "model/THTankAndGas.h"
#include "platform/THCheckedNumbers.h"
#include "platform/THLocalization.h"
#include "sync/phone/THPhoneLogbookWriter.h"
#include "util/THConversionFunctions.h"
#include "util/THUtilities.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// A null object, such as the site of a dive without one, and a missing value both read as a null
// text, so callers need no check of their own.
QString textOf(const THManagedObject *object, const QString &key)
{
    return object ? object->valueForKey(key).toString() : QString();
}
// Null object, missing value and text that is no number all come out as 0. Code that must tell a
// stored 0 from none has to test valueForKey with isValid, as isPlaceholder does.
double numberOf(const THManagedObject *object, const QString &key)
{
    return object ? object->valueForKey(key).toDouble() : 0.0;
}
QString yesNo(bool value)
{
    return THLocalized(value ? QStringLiteral("Yes") : QStringLiteral("No"));
}
// asprintf writes a point as the decimal separator whatever the locale. Differences that the
// second decimal hides vanish: 9.991 and 9.99 both read 9.99 and make no row.
QString twoDecimals(double value)
{
    return QString::asprintf("%.2f", value);
}
QString degrees(double value)
{
    return QString::asprintf("%.2f°", value);
}
// A rating of 3 gives three stars, 0 a localized text and a negative one no text. The cap of 100
// bounds the string that a huge rating would otherwise build. showSuggestedMergingForDive looks
// for the leading star to tell a rated side from an unrated one.
QString stars(int rating)
{
    if (rating > 0)
        return QString(std::min(rating, 100), QChar(0x2605));
    return rating == 0 ? THLocalized(QStringLiteral("0Star")) : QString();
}
// The whole part of a number, or no text for one that no whole number holds (1e308, a NaN from
// a hostile logbook).
QString whole(double value)
{
    const std::optional<qint64> n = THCheckedNumbers::truncated<qint64>(value);
    return n ? QString::number(*n) : QString();
}
// Converts first, then rounds to whole hundredths: a converted 200.004 becomes 20000 and reads
// 200.00. A result that qint64 cannot hold gives no text, which showSuggestedMergingForDive reads
// back as 0.
QString pressure(double psi)
{
    const std::optional<qint64> hundredths =
        THCheckedNumbers::rounded<qint64>(THConversionFunctions::convertedPressure(psi) * 100);
    return hundredths ? QString::asprintf("%.2f", double(*hundredths) / 100.0) : QString();
}
QString coordinates(double lat, double lon)
{
    return QStringLiteral("%1, %2").arg(THDiveLog_Helpers::latitudeToCoordinateString(lat),
                                        THDiveLog_Helpers::longitudeToCoordinateString(lon));
}
// Follows the default locale. The time of day is dropped, so two moments on one calendar day
// compare as equal.
QString shortDate(const QDateTime &date)
{
    return date.isValid() ? QLocale().toString(date.date(), QLocale::ShortFormat) : QString();
}
// Independent of the locale: 7 March 2021 reads 2021-03-07. The day is taken in the date's own
// time zone, so a caller converts to local time first where the stored value may be in another
// one.
QString dayText(const QDateTime &date)
{
    return date.isValid()
               ? QString::asprintf("%04d-%02d-%02d", date.date().year(), date.date().month(), date.date().day())
               : QString();
}
// Replaces a null text alone; an empty one that is not null passes through. The phone getters for
// photos and card images therefore turn an empty hash into a null text before they call this.
QString orNull(const QString &text)
{
    return text.isNull() ? QStringLiteral("(null)") : text;
}
QString unknownSite()
{
    return THLocalized(QStringLiteral("UnknownSite"));
}
QString unknownLocation()
{
    return THLocalized(QStringLiteral("UnknownLocation"));
}
QString unknownCountry()
{
    return THLocalized(QStringLiteral("UnknownCountry"));
}
QString orUnknown(const QString &text, const QString &unknown)
{
    return text.isEmpty() ? unknown : text;
}

// The default action of a matched pair; nothing when the pair is skipped (the same moment, or
// no desktop date). A phone record without a date keeps the desktop's values.
std::optional<int> defaultAction(const QDateTime &desktop, const QDateTime &phone, bool linked, bool gear)
{
    if (!desktop.isValid())
        return std::nullopt;
    if (!phone.isValid())
        return THMergeActionKeepThalvon;
    // Whole seconds are compared, so 10:00:00.100 and 10:00:00.900 are the same moment and the
    // pair makes no rows, whatever its fields hold.
    const qint64 d = desktop.toSecsSinceEpoch();
    const qint64 p = phone.toSecsSinceEpoch();
    if (d == p)
        return std::nullopt;
    if (d > p)
        return THMergeActionKeepThalvon;
    // The phone is newer here. With the desktop at 1000 and the phone at 1060, gear or a linked
    // dive proposes the phone, while a pair without a stored link keeps the desktop as its
    // default. Single fields can still be decided otherwise later.
    return gear || linked ? THMergeActionUseDivelog : THMergeActionKeepThalvon;
}

// Whether the phone's value of a field is only what the phone logbook writer puts where the
// desktop dive has no value: a water temperature or a repetitive number of 0 for none, the
// sample interval the writer gave a dive without one, an empty tank row for a dive without
// tanks. The desktop has no value there, and a placeholder is no value either: a phone that only
// stamped the dive anew changes nothing.
bool isPlaceholder(const QString &key, THDive *dive, const THDiveLog_Dive &phone, bool hasTanks)
{
    // The desktop value sits under tempLow, not under the field's own key. Once it exists, a 0
    // from the phone counts as a reading and is compared.
    if (key == QLatin1String("waterTemp"))
        return !dive->valueForKey(THDiveKeys::tempLow).isValid() && phone.waterTemp == 0;
    if (key == THDiveKeys::repetitiveDiveNumber)
        return !dive->valueForKey(THDiveKeys::repetitiveDiveNumber).isValid() && phone.repetitiveDiveNumber == 0;
    if (key == THDiveKeys::sampleInterval) {
        // A positive interval on the desktop is a real value to compare. Without one, the writer's
        // own function is asked again for the interval it gives this dive; a phone that returns
        // exactly that number only hands back what it was given.
        if (dive->valueForKey(THDiveKeys::sampleInterval).toDouble() > 0)
            return false;
        return phone.sampleInterval == 0
               || phone.sampleInterval == THPhoneLogbookWriter::profileInterval(dive, dive->actualSamples());
    }
    if (key == THDiveKeys::averageDepth) {
        // The writer gives the phone the desktop's mean depth; one below a whole metre (none at
        // all, too) the phone logbook reads as missing and works out from the profile.
        const QVariant mine = dive->valueForKey(THDiveKeys::averageDepth);
        // A desktop mean of 0.6 truncates to 0 and goes on to the check below, while 1.2 truncates
        // to 1 and is compared like other fields. The test for an empty profile also keeps the
        // division below from dividing by zero.
        if (THForeignNumbers::truncatedInt(mine.toDouble()) != 0 || phone.profile.empty())
            return false;
        double sum = 0;
        for (const THDiveLog_DivePoint &point : phone.profile)
            sum += point.depth;
        // The comparison is exact. Depths of 0, 10, 20 and 10 sum to 40, and 40 / 4 = 10 marks a
        // phone mean of 10 as worked out from the profile; a mean that differs at all counts as
        // the phone's own value.
        return phone.averageDepth == sum / double(phone.profile.size());
    }
    if (key == THDiveKeys::entryType || key == QLatin1String("waterType")) {
        // The phone logbook keeps these as codes: a desktop text without a code reaches the
        // phone as none and comes back as "Unknown".
        const bool entry = key == THDiveKeys::entryType;
        if ((entry ? phone.entryType : phone.waterType) != THLocalized(QStringLiteral("SyncUnknown")))
            return false;
        THManagedObject *site = dive->objectForKey(THDiveKeys::relationshipDiveSite);
        const QString mine =
            entry ? dive->valueForKey(THDiveKeys::entryType).toString() : textOf(site, THDiveSiteKeys::waterType);
        const QStringList codes = entry ? QStringList{THLocalized(QStringLiteral("SyncEntryShore")),
                                                      THLocalized(QStringLiteral("SyncEntryBoat"))}
                                        : QStringList{THLocalized(QStringLiteral("SyncWaterSalt")),
                                                      THLocalized(QStringLiteral("SyncWaterFresh")),
                                                      THLocalized(QStringLiteral("SyncWaterBrackish"))};
        // True for a desktop text such as "Giant stride" that matches no code: the phone's unknown
        // must not be offered in its place. An empty desktop text answers false, and
        // showSuggestedMergingForDive then reads it as unknown too, so the equal texts make no
        // row.
        return !mine.isEmpty() && !codes.contains(mine, Qt::CaseInsensitive);
    }
    if (key.startsWith(QLatin1String("tank_"))) {
        // The whole tank is judged at once, so the answer is the same for each tank_ key. A single
        // number that is not 0, say an airStart of 3000, lets all the tank fields through to the
        // comparison.
        const THDiveLog_Tank &tank = phone.tank;
        return !hasTanks && tank.doubleTank == 0 && tank.oxygen == 0 && tank.helium == 0 && tank.airStart == 0
               && tank.airEnd == 0 && tank.size == 0 && tank.workingPressure == 0 && tank.type == 0;
    }
    return false;
}

QString diveGroupTitle(const QString &number)
{
    return QStringLiteral("Dive #%1").arg(number);
}

}

// ---- Field tables ----------------------------------------------------------------------------

namespace {

// The desktop dive of a comparison with the objects its fields read.
struct DesktopDive {
    // The dive must not be null, as it is read at once. Site, tank row, tank and gas may each end
    // up null, which textOf and numberOf accept. The struct holds plain pointers and frees
    // nothing, so it must not outlive the objects.
    explicit DesktopDive(THDive *d) : dive(d), site(d->objectForKey(THDiveKeys::relationshipDiveSite))
    {
        const QList<THTankAndGas *> rows = d->tanksAndGases();
        // The first tank row alone is compared, since the phone record has a single tank; further
        // desktop rows have no influence on the tank_ fields.
        first = rows.isEmpty() ? nullptr : rows.first();
        tank = first ? first->objectForKey(THTankAndGasKeys::relationshipTank) : nullptr;
        gas = first ? first->objectForKey(THTankAndGasKeys::relationshipGas) : nullptr;
    }
    THDive *dive;
    THManagedObject *site;
    THTankAndGas *first;
    THManagedObject *tank;
    THManagedObject *gas;
};

// One field of a comparison: its key and label, and the text each side shows for it. A field the
// merge writes to the desktop object is named by the object's key.
template <class Desktop, class Phone> struct Field {
    // Orders the table and serves for look-ups. isPlaceholder and showSuggestedMergingForDive also
    // test for certain keys as literal text, so a renamed key loses its special treatment there
    // without a compile error.
    QString key;
    const char *label;
    // This getter and the phone's have to format alike: a difference in unit, decimals or wording
    // between them shows up as a change.
    std::function<QString(const Desktop &)> desktop;
    std::function<QString(const Phone &)> phone;
};
using DiveField = Field<DesktopDive, THDiveLog_Dive>;
using GearField = Field<THManagedObject *, THDiveLog_Gear>;
using DiverField = Field<THManagedObject *, THDiveLog_Diver>;
using CertificationField = Field<THManagedObject *, THDiveLog_Certification>;

// A table ordered by key, and the look-up of a key in it.
template <class F> std::vector<F> byKey(std::vector<F> fields)
{
    // QString compares by code unit, so capitals sort ahead of small letters. Rows follow this
    // order in their groups, not the order in which the table is written: tank_air_end comes
    // before tank_air_start.
    std::sort(fields.begin(), fields.end(), [](const F &a, const F &b) { return a.key < b.key; });
    return fields;
}
template <class F> const F *fieldNamed(const std::vector<F> &fields, const QString &key)
{
    // The answer points into the table that was passed in, so that table has to outlive it; the
    // static tables below do. Null means that the key has no entry.
    for (const F &f : fields)
        if (key == f.key)
            return &f;
    return nullptr;
}
template <class F> THPhoneSyncChanges::Fields keysAndLabels(const std::vector<F> &fields)
{
    THPhoneSyncChanges::Fields out;
    for (const F &f : fields)
        out.append({f.key, QString::fromLatin1(f.label)});
    return out;
}

// A desktop object's value as text ("%@"); the phone record's member as it is.
auto stored(const QString &key)
{
    // The key is captured by value because the getter lives on in the table after the argument is
    // gone. The parameter type is what "const Desktop &" becomes when Desktop is itself a pointer.
    return [key](THManagedObject *const &object) { return textOf(object, key); };
}
template <class Record> auto member(QString Record::*text)
{
    // No conversion happens here, so the member must already hold the text in the form the desktop
    // side shows.
    return [text](const Record &record) { return record.*text; };
}
auto diveText(const QString &key)
{
    return [key](const DesktopDive &d) { return textOf(d.dive, key); };
}
// The localized word and the English one both become a null text. A dive without buddies then
// equals a phone record with an empty list instead of differing by a word.
QString withoutNone(const QString &names)
{
    return names == THLocalized(QStringLiteral("None")) || names == QLatin1String("None") ? QString() : names;
}
// Takes seconds. The getters multiply surface intervals by 60 on both sides before they call this,
// while the total duration goes in as it is.
QString duration(double seconds, int components)
{
    return THConversionFunctions::formattedShortTimeStringFromSeconds(seconds, components);
}

// Built on the first call and kept; the localized texts are looked up inside the getters at each
// call, so they are not frozen in the table. Keys such as site, gps and the tank_ group stand for
// values read from the site or the tank instead of the dive. When a field is added, isPlaceholder
// may need a rule for what the phone shows where the desktop has nothing.
const std::vector<DiveField> &diveTable()
{
    using D = const DesktopDive &;
    using P = const THDiveLog_Dive &;
    static const std::vector<DiveField> table = byKey<DiveField>({
        {THDiveKeys::airTemp, "Air Temp",
         [](D d) { return degrees(THConversionFunctions::convertedTemp(numberOf(d.dive, THDiveKeys::airTemp))); },
         [](P p) { return degrees(THConversionFunctions::convertedTemp(p.airTemp)); }},
        {THDiveKeys::altitudeMode, "Altitude Mode", diveText(THDiveKeys::altitudeMode), member(&THDiveLog_Dive::altitudeMode)},
        {THDiveKeys::averageDepth, "Average Depth", [](D d) { return twoDecimals(d.dive->displayAverageDepth()); },
         [](P p) { return twoDecimals(THConversionFunctions::convertedDistance(p.averageDepth)); }},
        {THDiveKeys::boatName, "Boat", diveText(THDiveKeys::boatName), member(&THDiveLog_Dive::boatName)},
        {"buddy", "Buddies", [](D d) { return withoutNone(d.dive->buddies()); },
         [](P p) {
             // The names are trimmed, sorted and joined again, so their order on the phone has no
             // effect: "b, a" becomes "a, b".
             if (p.buddy.isEmpty() || p.buddy == QLatin1String("None"))
                 return QString();
             QStringList names;
             for (const QString &name : p.buddy.split(QStringLiteral(", ")))
                 names.append(name.trimmed());
             std::sort(names.begin(), names.end());
             return names.join(QStringLiteral(", "));
         }},
        {THDiveKeys::current, "Current", diveText(THDiveKeys::current), member(&THDiveLog_Dive::current)},
        {THDiveKeys::cns, "CNS %",
         [](D d) {
             // Cut to a whole number, 12.9 giving "12 %"; a value that no qint64 holds reads as 0.
             return QStringLiteral("%1 %").arg(
                 THCheckedNumbers::truncated<qint64>(numberOf(d.dive, THDiveKeys::cns)).value_or(0));
         },
         [](P p) { return QStringLiteral("%1 %").arg(p.cns); }},
        {THDiveKeys::decompression, "Decompression Dive",
         [](D d) { return yesNo(d.dive->valueForKey(THDiveKeys::decompression).toBool()); },
         [](P p) { return yesNo(p.decompression != 0); }},
        {THDiveKeys::diveNumber, "Dive Number",
         [](D d) { return QString::number(d.dive->valueForKey(THDiveKeys::diveNumber).toInt()); },
         [](P p) { return QString::number(p.diveNumber); }},
        {THDiveKeys::diveMaster, "Divemaster", diveText(THDiveKeys::diveMaster), member(&THDiveLog_Dive::diveMaster)},
        {THDiveKeys::entryType, "Entry Type", diveText(THDiveKeys::entryType), member(&THDiveLog_Dive::entryType)},
        {THDiveKeys::notes, "Notes", diveText(THDiveKeys::notes), member(&THDiveLog_Dive::notes)},
        {THDiveKeys::repetitiveDiveNumber, "Repetitive Dive",
         [](D d) {
             // A missing value gives no text, which differs from the phone's 0; isPlaceholder
             // drops that pair before the texts are compared. QString::number writes a stored 2.0
             // as "2", without decimals.
             const QVariant value = d.dive->valueForKey(THDiveKeys::repetitiveDiveNumber);
             return value.isValid() ? QString::number(value.toDouble()) : QString();
         },
         [](P p) { return QString::number(p.repetitiveDiveNumber); }},
        {THDiveKeys::maxDepth, "Max Depth", [](D d) { return twoDecimals(d.dive->displayMaxDepth()); },
         [](P p) { return twoDecimals(THConversionFunctions::convertedDistance(p.maxDepth)); }},
        {THDiveKeys::sampleInterval, "Sample Interval",
         [](D d) {
             const QVariant value = d.dive->valueForKey(THDiveKeys::sampleInterval);
             return value.isValid() ? QString::number(value.toDouble()) : QString();
         },
         [](P p) { return QString::number(p.sampleInterval); }},
        {THDiveKeys::signature, "Signature", diveText(THDiveKeys::signature), member(&THDiveLog_Dive::signature)},
        {"site", "Site",
         [](D d) {
             // All three parts go into one arg call, which fills the places in a single pass, so a
             // site name that contains "%2" is left alone. The unknown texts appear on the desktop
             // side only.
             return QStringLiteral("%1, %2, %3")
                 .arg(orUnknown(textOf(d.site, THDiveSiteKeys::name), unknownSite()),
                      orUnknown(textOf(d.site, THDiveSiteKeys::location), unknownLocation()),
                      orUnknown(textOf(d.site, THDiveSiteKeys::country), unknownCountry()));
         },
         [](P p) { return QStringLiteral("%1, %2, %3").arg(p.site.name, p.site.location, p.site.country); }},
        {"siteImage", "Site Image", [](D d) { return textOf(d.site, THDiveSiteKeys::lastDivelogImageHash); },
         [](P p) { return p.site.photoHash; }},
        {"type", "Type", [](D d) { return withoutNone(d.dive->types()); }, member(&THDiveLog_Dive::types)},
        // Only a position the phone logbook carries (the writer leaves out one near 0, 0).
        {"gps", "GPS",
         [](D d) {
             // One coordinate of a whole degree or more is enough: 0.5, 32.1 is shown, 0.5, -0.9
             // is not. Without a site both numbers read as 0 and the text stays null. On the phone
             // side both optionals must be set.
             const double lat = numberOf(d.site, THDiveSiteKeys::gpsLat), lon = numberOf(d.site, THDiveSiteKeys::gpsLon);
             return d.site && (std::trunc(lat) != 0 || std::trunc(lon) != 0) ? coordinates(lat, lon) : QString();
         },
         [](P p) { return p.site.lat && p.site.lon ? coordinates(*p.site.lat, *p.site.lon) : QString(); }},
        {THDiveKeys::rating, "Rating", [](D d) { return stars(d.dive->valueForKey(THDiveKeys::rating).toInt()); },
         [](P p) { return stars(p.rating); }},
        {"siteDifficulty", "Site Difficulty", [](D d) { return textOf(d.site, THDiveSiteKeys::difficulty); },
         [](P p) { return p.site.difficulty; }},
        {"siteNotes", "Site Notes", [](D d) { return textOf(d.site, THDiveSiteKeys::notes); }, [](P p) { return p.site.notes; }},
        {THDiveKeys::surfaceConditions, "Surface Conditions", diveText(THDiveKeys::surfaceConditions),
         member(&THDiveLog_Dive::surfaceConditions)},
        {THDiveKeys::surfaceInterval, "Surface Interval",
         [](D d) { return duration(numberOf(d.dive, THDiveKeys::surfaceInterval) * 60, 6); },
         [](P p) { return duration(p.surfaceInterval * 60.0, 6); }},
        {THDiveKeys::totalDuration, "Total Duration", [](D d) { return duration(numberOf(d.dive, THDiveKeys::totalDuration), 3); },
         [](P p) { return duration(double(p.totalDuration), 3); }},
        {THDiveKeys::visibility, "Visibility", diveText(THDiveKeys::visibility), member(&THDiveLog_Dive::visibility)},
        {"waterTemp", "Water Temp",
         [](D d) {
             // An empty optional gives no text rather than 0 degrees, so that a missing reading is
             // not mistaken for a cold one. The number is printed as displayTempLow returns it,
             // while the phone's goes through convertedTemp first.
             const auto low = d.dive->displayTempLow();
             return low ? degrees(*low) : QString();
         },
         [](P p) { return degrees(THConversionFunctions::convertedTemp(p.waterTemp)); }},
        {"waterType", "Water Type",
         [](D d) { return orUnknown(textOf(d.site, THDiveSiteKeys::waterType), THLocalized(QStringLiteral("SyncUnknown"))); },
         member(&THDiveLog_Dive::waterType)},
        {THDiveKeys::weather, "Weather", diveText(THDiveKeys::weather), member(&THDiveLog_Dive::weather)},
        {THDiveKeys::weight, "Weight",
         [](D d) {
             // The desktop holds the weight as text. One that cannot be parsed counts as 0.0, and
             // both sides then pass through the same formatter.
             return THConversionFunctions::formattedWeightStringForWeight(
                 THUtilities::weightFromString(textOf(d.dive, THDiveKeys::weight)).value_or(0.0));
         },
         [](P p) { return THConversionFunctions::formattedWeightStringForWeight(p.weight); }},
        {"tank_double", "Tank: Double",
         [](D d) {
             // Without a tank row this shows "None" against the phone's yes or no. The two would
             // differ on each sync of such a dive if isPlaceholder did not first drop an empty
             // phone tank.
             return d.first ? yesNo(d.first->valueForKey(THTankAndGasKeys::isDouble).toBool()) : QStringLiteral("None");
         },
         [](P p) { return yesNo(p.tank.doubleTank != 0); }},
        {"tank_oxygen", "Tank: Oxygen", [](D d) { return whole(numberOf(d.gas, THGasKeys::oxygen)); },
         [](P p) { return whole(p.tank.oxygen); }},
        {"tank_air_start", "Tank: Pressure Start", [](D d) { return pressure(numberOf(d.first, THTankAndGasKeys::airStart)); },
         [](P p) { return pressure(p.tank.airStart); }},
        {"tank_air_end", "Tank: Pressure End", [](D d) { return pressure(numberOf(d.first, THTankAndGasKeys::airEnd)); },
         [](P p) { return pressure(p.tank.airEnd); }},
        {"tank_size", "Tank: Size", [](D d) { return whole(numberOf(d.tank, THTankKeys::size)); },
         [](P p) { return whole(p.tank.size); }},
        {"tank_type", "Tank: Type",
         [](D d) { return d.tank ? textOf(d.tank, THTankKeys::type) : THLocalized(QStringLiteral("Unknown")); },
         [](P p) { return p.tank.typeDisplay(); }},
        {"tank_working_pressure", "Tank: Working Pressure",
         [](D d) { return whole(numberOf(d.tank, THTankKeys::workingPressure)); },
         [](P p) { return whole(p.tank.workingPressure); }},
    });
    return table;
}

// The item must not be null, as several getters call it directly. The photo is compared by its
// hash, not by image data. The keys photo and dateLastService are names of the table's own; their
// getters read lastDivelogImageHash and lastService.
const std::vector<GearField> &gearTable()
{
    using D = THManagedObject *const &;
    using P = const THDiveLog_Gear &;
    static const std::vector<GearField> table = byKey<GearField>({
        {THGearItemKeys::datePurchase, "Date Purchased",
         [](D o) { return shortDate(o->valueForKey(THGearItemKeys::datePurchase).toDateTime()); },
         [](P p) { return shortDate(p.datePurchase); }},
        {"dateLastService", "Date Last Service",
         [](D o) { return shortDate(o->valueForKey(THGearItemKeys::lastService).toDateTime()); },
         [](P p) { return shortDate(p.dateLastService); }},
        {THGearItemKeys::dateNextService, "Date Next Service",
         [](D o) { return shortDate(o->valueForKey(THGearItemKeys::dateNextService).toDateTime()); },
         [](P p) { return shortDate(p.dateNextService); }},
        {THGearItemKeys::disabled, "Disabled",
         [](D o) { return yesNo(o->valueForKey(THGearItemKeys::disabled).toBool()); },
         [](P p) { return yesNo(p.disabled != 0); }},
        {THGearItemKeys::manufacturer, "Manufacturer", stored(THGearItemKeys::manufacturer),
         member(&THDiveLog_Gear::manufacturer)},
        {THGearItemKeys::name, "Name", stored(THGearItemKeys::name), member(&THDiveLog_Gear::name)},
        {"photo", "Photo", [](D o) { return orNull(textOf(o, THGearItemKeys::lastDivelogImageHash)); },
         [](P p) { return orNull(p.photoHash.isEmpty() ? QString() : p.photoHash); }},
        {THGearItemKeys::price, "Purchase Price", [](D o) { return twoDecimals(numberOf(o, THGearItemKeys::price)); },
         [](P p) { return twoDecimals(p.price); }},
        {THGearItemKeys::purchasedFrom, "Purchased From", stored(THGearItemKeys::purchasedFrom),
         member(&THDiveLog_Gear::purchasedFrom)},
        {THGearItemKeys::serial, "Serial Number", stored(THGearItemKeys::serial), member(&THDiveLog_Gear::serial)},
        {THGearItemKeys::warranty, "Warranty", stored(THGearItemKeys::warranty), member(&THDiveLog_Gear::warranty)},
        {THGearItemKeys::weight, "Weight",
         [](D o) { return THConversionFunctions::formattedWeightStringForWeight(numberOf(o, THGearItemKeys::weight)); },
         [](P p) { return THConversionFunctions::formattedWeightStringForWeight(p.weight); }},
    });
    return table;
}

// The object must not be null here either. The photo row carries the image's key but compares
// hashes. The desktop's birth date is moved to local time before its day is taken: 23:30 UTC on 4
// May is already 5 May at UTC+2.
const std::vector<DiverField> &diverTable()
{
    using D = THManagedObject *const &;
    using P = const THDiveLog_Diver &;
    // Texts read "(null)" where a side has none.
    auto text = [](const QString &key, const char *label, QString THDiveLog_Diver::*field) {
        return DiverField{key, label,
                          [key](D o) {
                              // An invalid value shows "(null)", while a stored empty text stays
                              // empty. appendChangedRows treats both as a desktop without a value,
                              // so the phone's text is proposed for either.
                              const QVariant value = o->valueForKey(key);
                              return value.isValid() ? value.toString() : QStringLiteral("(null)");
                          },
                          [field](P p) { return orNull(p.*field); }};
    };
    static const std::vector<DiverField> table = byKey<DiverField>({
        text(THDiverKeys::addressCity, "City", &THDiveLog_Diver::addressCity),
        text(THDiverKeys::addressCountry, "Country", &THDiveLog_Diver::addressCountry),
        text(THDiverKeys::addressPostcode, "Postcode", &THDiveLog_Diver::addressPostcode),
        text(THDiverKeys::addressState, "State", &THDiveLog_Diver::addressState),
        text(THDiverKeys::addressStreet, "Street", &THDiveLog_Diver::addressStreet),
        text(THDiverKeys::mobile, "Mobile", &THDiveLog_Diver::mobile),
        text(THDiverKeys::phone, "Phone", &THDiveLog_Diver::phone),
        text(THDiverKeys::emailAddress, "Email Address", &THDiveLog_Diver::emailAddress),
        text(THDiverKeys::emergencyContact, "Emergency Contact", &THDiveLog_Diver::emergencyContact),
        {THDiverKeys::birthdate, "Birth Date",
         [](D o) { return dayText(o->valueForKey(THDiverKeys::birthdate).toDateTime().toLocalTime()); },
         [](P p) { return dayText(p.birthdate); }},
        text(THDiverKeys::bloodType, "Blood Type", &THDiveLog_Diver::bloodType),
        {THDiverKeys::photo, "Photo", [](D o) { return orNull(textOf(o, THDiverKeys::photoHash)); },
         [](P p) { return orNull(p.photoHash.isEmpty() ? QString() : p.photoHash); }},
        text(THDiverKeys::firstName, "First Name", &THDiveLog_Diver::firstName),
        text(THDiverKeys::lastName, "Last Name", &THDiveLog_Diver::lastName),
        text(THDiverKeys::url, "URL", &THDiveLog_Diver::url),
    });
    return table;
}

// The rows for card images are named by the image's key but compare hashes. Plain texts such as
// the agency come through as stored, without "(null)"; a missing and an empty one are still equal,
// because QString compares null and empty as the same.
const std::vector<CertificationField> &certificationTable()
{
    using D = THManagedObject *const &;
    using P = const THDiveLog_Certification &;
    // A missing date reads "None" on both sides, so two missing dates are equal.
    auto attained = [](const QDateTime &date) { return date.isValid() ? dayText(date) : QStringLiteral("None"); };
    static const std::vector<CertificationField> table = byKey<CertificationField>({
        {THCertificationKeys::agency, "Issuing Agency", stored(THCertificationKeys::agency),
         member(&THDiveLog_Certification::agency)},
        {THCertificationKeys::name, "Certification Name", stored(THCertificationKeys::name),
         member(&THDiveLog_Certification::name)},
        {THCertificationKeys::cardFront, "Card Front",
         [](D o) { return orNull(textOf(o, THCertificationKeys::cardFrontHash)); },
         [](P p) { return orNull(p.cardFrontHash.isEmpty() ? QString() : p.cardFrontHash); }},
        {THCertificationKeys::cardBack, "Card Back",
         [](D o) { return orNull(textOf(o, THCertificationKeys::cardBackHash)); },
         [](P p) { return orNull(p.cardBackHash.isEmpty() ? QString() : p.cardBackHash); }},
        {THCertificationKeys::diverNumber, "Card Number", stored(THCertificationKeys::diverNumber),
         member(&THDiveLog_Certification::diverNumber)},
        {THCertificationKeys::instructorName, "Instructor", stored(THCertificationKeys::instructorName),
         member(&THDiveLog_Certification::instructorName)},
        {THCertificationKeys::instructorNumber, "Instructor Number", stored(THCertificationKeys::instructorNumber),
         member(&THDiveLog_Certification::instructorNumber)},
        {THCertificationKeys::attained, "Date Attained",
         [attained](D o) { return attained(o->valueForKey(THCertificationKeys::attained).toDateTime().toLocalTime()); },
         [attained](P p) { return attained(p.attained); }},
    });
    return table;
}

// A row of a group: a field with both sides' texts and the proposed action, at the end of the
// group's rows.
void addRow(const THMergeItem::Ptr &group, const QString &key, const QString &label, const QString &desktop,
            const QString &phone, int action)
{
    THMergeItem::Ptr row = THMergeItem::row();
    row->field = key;
    row->fieldName = label;
    row->thValue = desktop;
    row->dlValue = phone;
    row->action = action;
    group->children.append(row);
}

// A group appended to a list of the tree; an empty title reads "(Undefined)" where asked.
THMergeItem::Ptr addGroup(QList<THMergeItem::Ptr> *list, const QString &title, const QString &subtitle1,
                          std::optional<QString> subtitle2, const QString &type)
{
    THMergeItem::Ptr group = THMergeItem::group(title);
    group->subtitle1 = subtitle1;
    // An absent subtitle stays distinct from an empty one: gear and dive groups start with none,
    // diver and certification groups with an empty text.
    group->subtitle2 = std::move(subtitle2);
    group->type = type;
    // With a null list the returned pointer is the only hold on the group. The diver check works
    // that way and keeps it in mergeItemDiver.
    if (list)
        list->append(group);
    return group;
}
QString titleOrUndefined(const QString &title)
{
    return title.isEmpty() ? QStringLiteral("(Undefined)") : title;
}

// The rows of a phone record this computer does not have: every field, taken from the phone.
template <class F, class Record>
void appendNewRows(const THMergeItem::Ptr &group, const std::vector<F> &table, const Record &record)
{
    // Fields that the phone leaves empty get a row as well. The rows do not count in
    // syncSummaryChanges; the caller counts the whole record once as a new item.
    for (const F &f : table)
        addRow(group, f.key, QString::fromLatin1(f.label), QString(), f.phone(record), THMergeActionUseDivelog);
}

// The rows of a matched pair: one for each field whose shown values differ, in the group `group`
// answers (made at the first difference). A field this computer leaves empty takes the phone's
// value when `emptyTakesPhone`; the others take `action`. Answers the number of rows.
template <class F, class Record>
int appendChangedRows(const std::vector<F> &table, THManagedObject *object, const Record &record, int action,
                      bool emptyTakesPhone, const std::function<THMergeItem::Ptr()> &group)
{
    int rows = 0;
    for (const F &f : table) {
        const QString d = f.desktop(object);
        const QString p = f.phone(record);
        if (d == p)
            continue;
        // Some getters write "(null)" for no value, so that text counts as empty too. With
        // "(null)" here, a real text on the phone and an action that keeps the desktop, the row
        // still proposes the phone if emptyTakesPhone is set.
        const bool empty = d.isEmpty() || d == QLatin1String("(null)");
        addRow(group(), f.key, QString::fromLatin1(f.label), d, p,
               emptyTakesPhone && empty ? int(THMergeActionUseDivelog) : action);
        ++rows;
    }
    return rows;
}

}

// Built once from the table, so the entries come in key order and the reference stays valid until
// the program ends. The labels are the table's English ones, without localization.
const THPhoneSyncChanges::Fields &THPhoneSyncChanges::diveFields()
{
    static const Fields fields = keysAndLabels(diveTable());
    return fields;
}

const THPhoneSyncChanges::Fields &THPhoneSyncChanges::gearFields()
{
    static const Fields fields = keysAndLabels(gearTable());
    return fields;
}

const THPhoneSyncChanges::Fields &THPhoneSyncChanges::diverFields()
{
    static const Fields fields = keysAndLabels(diverTable());
    return fields;
}

const THPhoneSyncChanges::Fields &THPhoneSyncChanges::certificationFields()
{
    static const Fields fields = keysAndLabels(certificationTable());
    return fields;
}

// ---- Display values --------------------------------------------------------------------------

QString THPhoneSyncChanges::displayValueForField(const QString &key, THDive *dive)
{
    // An unknown key falls back to the dive's own value of that name. The DesktopDive is a
    // temporary that lives until the getter has returned; it needs a dive that is not null, while
    // the fallback accepts null.
    const DiveField *f = fieldNamed(diveTable(), key);
    return f ? f->desktop(DesktopDive(dive)) : textOf(dive, key.toLatin1().constData());
}

QString THPhoneSyncChanges::displayValueForField(const QString &key, const THDiveLog_Dive &dive)
{
    const DiveField *f = fieldNamed(diveTable(), key);
    return f ? f->phone(dive) : QString();
}

QString THPhoneSyncChanges::displayValueForField(const QString &key, THManagedObject *object, const QString &entity)
{
    // A generic lambda, because the tables hold different record types. A key without an entry is
    // read from the object itself, which must not be null.
    auto shown = [&](const auto &table) {
        const auto *f = fieldNamed(table, key);
        return f ? f->desktop(object) : object->valueForKey(key).toString();
    };
    if (entity == QLatin1String("GearItem"))
        return shown(gearTable());
    if (entity == QLatin1String("Diver"))
        return shown(diverTable());
    // Any entity name other than GearItem and Diver ends up here, so a further entity needs a
    // branch of its own above.
    return shown(certificationTable());
}

QString THPhoneSyncChanges::displayValueForField(const QString &key, const THDiveLog_Gear &gear)
{
    const GearField *f = fieldNamed(gearTable(), key);
    return f ? f->phone(gear) : QString();
}

QString THPhoneSyncChanges::displayValueForField(const QString &key, const THDiveLog_Diver &diver)
{
    const DiverField *f = fieldNamed(diverTable(), key);
    return f ? f->phone(diver) : QString();
}

QString THPhoneSyncChanges::displayValueForField(const QString &key, const THDiveLog_Certification &card)
{
    const CertificationField *f = fieldNamed(certificationTable(), key);
    return f ? f->phone(card) : QString();
}

// ---- Matching --------------------------------------------------------------------------------

THPhoneSyncChanges::THPhoneSyncChanges(THPhoneSyncDesktop desktop, THPhoneSyncPhone phone)
    : m_desktop(std::move(desktop)), m_phone(std::move(phone))
{
    // Each index stores positions in the list it was built from. The two desktop lists must
    // therefore stay as they are afterwards, and each index goes with its own list.
    m_chosenIndex = indexOf(m_desktop.divesToSync);
    m_allIndex = indexOf(m_desktop.dives);
    for (THManagedObject *item : std::as_const(m_desktop.gear)) {
        const QString uuid = textOf(item, THGearItemKeys::divelogUuid);
        // On a duplicate link the first item in the list keeps the entry. Items without a link are
        // left to the match by name and manufacturer.
        if (!uuid.isEmpty() && !m_gearMap.contains(uuid))
            m_gearMap.insert(uuid, item);
    }
}

// Holds pairs of time in milliseconds and list position, sorted by time and then by position,
// which matchIn's binary search depends on. A dive without a valid date gets no entry and can be
// matched only through its link.
THPhoneSyncChanges::DateIndex THPhoneSyncChanges::indexOf(const QList<THDive *> &dives)
{
    DateIndex index;
    for (int i = 0; i < dives.size(); ++i) {
        const QDateTime date = dives[i]->date();
        if (date.isValid())
            index.byDate.append({date.toMSecsSinceEpoch(), i});
    }
    std::sort(index.byDate.begin(), index.byDate.end());
    return index;
}

THDive *THPhoneSyncChanges::matchIn(const THDiveLog_Dive &phone, const QList<THDive *> &list,
                                    const DateIndex &index) const
{
    if (!phone.date.isValid())
        return nullptr;
    // The window is open at both ends: for a phone time of 1,000,000 ms it runs from 880,001 to
    // 1,119,999. Pairs compare by time first and position second, so INT_MAX in the search key
    // puts the start behind each dive at exactly 880,000.
    const qint64 at = phone.date.toMSecsSinceEpoch();
    // Candidates strictly within 120 s either side; the first of them in list order that passes.
    auto it = std::upper_bound(index.byDate.begin(), index.byDate.end(), QPair<qint64, int>(at - 120000, INT_MAX));
    int best = -1;
    for (; it != index.byDate.end() && it->first < at + 120000; ++it) {
        if (it->first <= at - 120000)
            continue;
        THDive *candidate = list[it->second];
        const QString link = textOf(candidate, THDiveKeys::divelogUuid);
        bool passes;
        // A linked candidate passes for the phone record with the same uuid and no other, however
        // close in time another record is.
        if (!link.isEmpty()) {
            passes = link == phone.uuid;
        } else {
            // The computer rules a candidate out only when both sides name one and the names
            // differ. If either side has none, the time alone decides.
            const QString computer = textOf(candidate, THDiveKeys::computer);
            passes = phone.computer.isEmpty() || computer.isEmpty() || computer == phone.computer;
        }
        // The loop runs in time order but the lowest list position wins: a later dive at position
        // 2 replaces an earlier one at position 5. Being nearest in time gives no preference.
        if (passes && (best < 0 || it->second < best))
            best = it->second;
    }
    return best >= 0 ? list[best] : nullptr;
}

// The cache by link is filled only while checkDivesForChanges runs; at other times the search by
// date decides alone. It covers all desktop dives, so fromAll bears on the search by date only,
// and a linked dive is found even if it was not chosen for syncing.
THDive *THPhoneSyncChanges::diveMatchingDiveLogDive(const THDiveLog_Dive &dive, bool fromAll) const
{
    if (!dive.uuid.isEmpty()) {
        if (THDive *linked = m_diveCache.value(dive.uuid))
            return linked;
    }
    return fromAll ? matchIn(dive, m_desktop.dives, m_allIndex) : matchIn(dive, m_desktop.divesToSync, m_chosenIndex);
}

// The link is tried first through the map. After that the items are tried in list order, and one
// that is linked to another record still matches when name and manufacturer agree.
THManagedObject *THPhoneSyncChanges::gearMatchingDiveLogGear(const THDiveLog_Gear &gear) const
{
    if (!gear.uuid.isEmpty()) {
        if (THManagedObject *item = m_gearMap.value(gear.uuid))
            return item;
    }
    for (THManagedObject *item : m_desktop.gear) {
        const QString uuid = textOf(item, THGearItemKeys::divelogUuid);
        if (!uuid.isEmpty() && uuid == gear.uuid)
            return item;
        // Both values must exist on the desktop. Without the test a missing name would equal an
        // empty one from the phone, as QString treats null and empty alike.
        const QVariant name = item->valueForKey(THGearItemKeys::name);
        const QVariant manufacturer = item->valueForKey(THGearItemKeys::manufacturer);
        if (name.isValid() && manufacturer.isValid() && name.toString() == gear.name
            && manufacturer.toString() == gear.manufacturer)
            return item;
    }
    return nullptr;
}

// One pass in which either the link or the pair of first and last name is enough, so the first
// diver in list order to meet either test is the answer. Names must agree exactly, case included.
THManagedObject *THPhoneSyncChanges::diverMatchingDiveLogDiver(const THDiveLog_Diver &diver) const
{
    for (THManagedObject *candidate : m_desktop.divers) {
        const QString uuid = textOf(candidate, THDiverKeys::divelogUuid);
        if ((!uuid.isEmpty() && uuid == diver.uuid)
            || (textOf(candidate, THDiverKeys::firstName) == diver.firstName
                && textOf(candidate, THDiverKeys::lastName) == diver.lastName))
            return candidate;
    }
    return nullptr;
}

// The match by name needs a name stored on the desktop, but not a card number: one missing on both
// sides reads as empty twice and counts as equal. The first card in list order that passes by
// link, or by name and number, is taken.
THManagedObject *THPhoneSyncChanges::certificationMatchingDiveLogCertification(
    const THDiveLog_Certification &card) const
{
    for (THManagedObject *candidate : m_desktop.certifications) {
        const QString uuid = textOf(candidate, THCertificationKeys::divelogUuid);
        const QVariant name = candidate->valueForKey(THCertificationKeys::name);
        if ((!uuid.isEmpty() && uuid == card.uuid)
            || (name.isValid() && name.toString() == card.name
                && textOf(candidate, THCertificationKeys::diverNumber) == card.diverNumber))
            return candidate;
    }
    return nullptr;
}

// ---- Checks ----------------------------------------------------------------------------------

bool THPhoneSyncChanges::checkEquipmentForChanges()
{
    // An unmatched record adds one to syncSummaryNewItems, while a matched one adds one to
    // syncSummaryChanges for each field that differs.
    for (const THDiveLog_Gear &record : std::as_const(m_phone.equipment)) {
        // The group shares this copy of the record, so it does not depend on the lifetime of the
        // phone list.
        auto incoming = std::make_shared<const THDiveLog_Gear>(record);
        THManagedObject *item = gearMatchingDiveLogGear(record);
        if (!item) {
            THMergeItem::Ptr group =
                addGroup(&syncArrayEquipment, record.name, record.manufacturer, std::nullopt, QStringLiteral("new"));
            group->divelogGear = incoming;
            appendNewRows(group, gearTable(), record);
            ++syncSummaryNewItems;
            continue;
        }
        // With both flags true, the side modified later sets the default for gear, whether or not
        // the item has a link.
        const auto action =
            defaultAction(item->valueForKey(THGearItemKeys::modified).toDateTime(), record.modified, true, true);
        if (!action)
            continue;
        // Stays null until the first differing field calls the lambda, so an item without
        // differences leaves no empty group. Captured by reference, it lets later rows of the same
        // item join the group.
        THMergeItem::Ptr group;
        syncSummaryChanges += appendChangedRows(gearTable(), item, record, *action, true, [&] {
            if (!group) {
                group = addGroup(&syncArrayEquipment, titleOrUndefined(textOf(item, THGearItemKeys::name)),
                                 textOf(item, THGearItemKeys::manufacturer), std::nullopt, QStringLiteral("change"));
                group->divelogGear = incoming;
                group->thalvonGear = item;
            }
            return group;
        });
    }
    return !syncArrayEquipment.isEmpty();
}

bool THPhoneSyncChanges::checkDivesForChanges()
{
    // Links are gathered from all desktop dives, not just the chosen ones. A later dive replaces
    // an earlier one with the same link here, unlike in the gear map, which keeps the first.
    m_diveCache.clear();
    for (THDive *dive : std::as_const(m_desktop.dives)) {
        const QString uuid = textOf(dive, THDiveKeys::divelogUuid);
        if (!uuid.isEmpty())
            m_diveCache.insert(uuid, dive);
    }
    for (const THDiveLog_Dive &record : std::as_const(m_phone.dives)) {
        auto incoming = std::make_shared<const THDiveLog_Dive>(record);
        // An unlinked dive is looked for by date among the chosen dives only. Whether the match
        // has a link also goes into defaultAction, where a newer phone record wins by default only
        // for a linked dive.
        if (THDive *dive = diveMatchingDiveLogDive(record, false)) {
            const auto action = defaultAction(dive->valueForKey(THDiveKeys::modified).toDateTime(), record.modified,
                                              !textOf(dive, THDiveKeys::divelogUuid).isEmpty(), false);
            if (action)
                showSuggestedMergingForDive(dive, incoming, *action);
            continue;
        }
        // Without this second search over all dives, a dive left out of the sync would look new
        // and be offered for import.
        if (diveMatchingDiveLogDive(record, true))
            continue; // the desktop has it, but does not send it to the phone
        THMergeItem::Ptr group = addDiveGroup(nullptr, incoming, QStringLiteral("new"));
        group->subtitle2 =
            QStringLiteral("%1, %2, %3").arg(record.site.name, record.site.location, record.site.country);
        appendNewRows(group, diveTable(), record);
        // With no desktop dive, each phone item becomes a row. These rows do count in
        // syncSummaryChanges, so a new dive with two gear items adds 1 to the new items and 2 to
        // the changes.
        checkGearOfDive(nullptr, incoming, group, THMergeActionUseDivelog);
        ++syncSummaryNewItems;
    }
    m_diveCache.clear();
    // A stable sort, so dives with the same sortIndex stay in the order in which the phone listed
    // them.
    std::stable_sort(syncArray.begin(), syncArray.end(), [](const THMergeItem::Ptr &a, const THMergeItem::Ptr &b) {
        return a->sortIndex() < b->sortIndex();
    });
    return !syncArray.isEmpty();
}

// Each call appends a group to syncArray, so a caller makes one call per dive and keeps the
// pointer. A null dive stands for a new one: number and date then come from the phone record,
// which must not be null. subtitle2 stays absent until the caller fills it.
THMergeItem::Ptr THPhoneSyncChanges::addDiveGroup(THDive *dive, const std::shared_ptr<const THDiveLog_Dive> &incoming,
                                                  const QString &type)
{
    const QString number = dive ? QString::number(dive->valueForKey(THDiveKeys::diveNumber).toInt())
                                : QString::number(incoming->diveNumber);
    THMergeItem::Ptr group = addGroup(&syncArray, diveGroupTitle(number),
                                      dive ? dive->date().toString() : incoming->date.toString(), std::nullopt, type);
    group->divelogDive = incoming;
    group->thalvonDive = dive;
    return group;
}

// For each field the action starts as the source; a rule for its key may replace it; the rule for
// empty texts applies where no key rule decided; the rule for an unknown site comes last. The
// order matters, as a later step overwrites an earlier one.
void THPhoneSyncChanges::showSuggestedMergingForDive(THDive *dive,
                                                     const std::shared_ptr<const THDiveLog_Dive> &incoming, int source)
{
    const THDiveLog_Dive &phone = *incoming;
    const DesktopDive desktop(dive);
    THManagedObject *site = desktop.site;
    const bool hasTanks = desktop.first != nullptr;
    const QString unknown = THLocalized(QStringLiteral("SyncUnknown"));
    // Remains null as long as no field differs. checkGearOfDive takes it by reference and makes
    // the group itself if gear is the first difference.
    THMergeItem::Ptr group;
    for (const DiveField &f : diveTable()) {
        const QString &key = f.key;
        // Has to come before the comparison: a placeholder differs from the desktop as text, 0
        // against nothing, and would be offered as a change.
        if (isPlaceholder(key, dive, phone, hasTanks))
            continue;
        QString d = f.desktop(desktop);
        const QString p = f.phone(phone);
        const bool neitherHasOne = d.isEmpty() && p.isEmpty();
        int action = source;
        // Cleared once a key rule has decided, which keeps the rule for empty texts from
        // overruling it.
        bool general = true;
        if (key == QLatin1String("gps")) {
            // A coordinate that is missing reads as 0, and a 0 in either one counts as no
            // position. The desktop is tested first: without a position it takes the phone's, and
            // otherwise one missing on the phone keeps the desktop's, whichever side is newer.
            if (!site || numberOf(site, THDiveSiteKeys::gpsLat) == 0 || numberOf(site, THDiveSiteKeys::gpsLon) == 0) {
                action = THMergeActionUseDivelog;
                general = false;
            } else if (phone.site.lat.value_or(0) == 0 || phone.site.lon.value_or(0) == 0) {
                action = THMergeActionKeepThalvon;
                general = false;
            }
        } else if (key == QLatin1String("visibility") || key == QLatin1String("entryType")
                   || key == QLatin1String("waterType")) {
            // The unknown text replaces an unset value both in the row and in the comparison
            // below, so unset against unknown is no difference. After that the unknown side loses:
            // a value on the phone is proposed over it, and a desktop value is kept against it.
            if (d.isEmpty())
                d = unknown;
            if (d == unknown) {
                action = THMergeActionUseDivelog;
                general = false;
            } else if (p == unknown) {
                action = THMergeActionKeepThalvon;
                general = false;
            }
        } else if (key == QLatin1String("tank_air_start") || key == QLatin1String("tank_air_end")) {
            if (d.toDouble() == 0 && p.toDouble() > 0) {
                action = THMergeActionUseDivelog;
                general = false;
            }
        } else if (key == QLatin1String("weight")) {
            // Testing the start of the text leaves out whatever follows the number. No weight here
            // against some on the phone proposes the phone.
            if (d.startsWith(QLatin1String("0.00")) && !p.startsWith(QLatin1String("0.00"))) {
                action = THMergeActionUseDivelog;
                general = false;
            }
        } else if (key == QLatin1String("rating")) {
            // An unrated side shows a localized text or nothing, so the leading star is what marks
            // a rating. A rating on the phone alone is proposed whichever side is newer.
            if (!d.startsWith(QChar(0x2605)) && p.startsWith(QChar(0x2605))) {
                action = THMergeActionUseDivelog;
                general = false;
            }
        } else if (key == QLatin1String("diveNumber")) {
            // toInt gives 0 for a missing number, so a dive without a number takes the phone's.
            if (d == QLatin1String("0")) {
                action = THMergeActionUseDivelog;
                general = false;
            }
        } else if (key.startsWith(QLatin1String("tank_"))) {
            if (!hasTanks) {
                action = THMergeActionUseDivelog;
                general = false;
            }
        }
        // The image goes with the site, so the site's own modification times decide here instead
        // of the dive's. The later side wins even if its text is empty, because general is
        // cleared. A missing time, or both in the same second, leaves the default and the rule for
        // empty texts in force.
        if (key == QLatin1String("siteImage") && site) {
            const QDateTime mine = site->valueForKey(THDiveSiteKeys::modified).toDateTime();
            if (mine.isValid() && phone.site.modified.isValid()
                && mine.toSecsSinceEpoch() != phone.site.modified.toSecsSinceEpoch()) {
                action = mine > phone.site.modified ? THMergeActionKeepThalvon : THMergeActionUseDivelog;
                general = false;
            }
        }
        // A side with a value wins over one without, whatever the default: an empty desktop note
        // takes the phone's even when the desktop is newer, and an empty phone note does not blank
        // the desktop's.
        if (general) {
            if (d.isEmpty())
                action = THMergeActionUseDivelog;
            else if (p.isEmpty())
                action = THMergeActionKeepThalvon;
        }
        // Three unknown texts are not an empty text, so the step above misses them. Together they
        // mean that the desktop can name nothing about the site, and the phone's is proposed; one
        // known part is enough to keep the default.
        if (key == QLatin1String("site")
            && d == QStringLiteral("%1, %2, %3").arg(unknownSite(), unknownLocation(), unknownCountry()))
            action = THMergeActionUseDivelog;
        // Tested this late because the desktop text may have become the unknown text above, and
        // the equality has to see that.
        if (d == p || neitherHasOne)
            continue;
        if (!group) {
            group = addDiveGroup(dive, incoming, QStringLiteral("change"));
            group->subtitle2 = QStringLiteral("%1, %2, %3")
                                   .arg(orUnknown(textOf(site, THDiveSiteKeys::name), unknownSite()),
                                        orUnknown(textOf(site, THDiveSiteKeys::location), unknownLocation()),
                                        orUnknown(textOf(site, THDiveSiteKeys::country), unknownCountry()));
        }
        addRow(group, key, QString::fromLatin1(f.label), d, p, action);
        ++syncSummaryChanges;
    }
    checkGearOfDive(dive, incoming, group, source);
}

// The gear rows of one dive: phone items the desktop dive lacks, then desktop items the phone
// dive lacks (by name and manufacturer).
void THPhoneSyncChanges::checkGearOfDive(THDive *dive, const std::shared_ptr<const THDiveLog_Dive> &incoming,
                                         THMergeItem::Ptr &group, int source)
{
    // A new dive has no desktop object and so an empty list: the first loop below makes a row for
    // each phone item and the second does nothing.
    const QList<THManagedObject *> mine =
        dive ? dive->objectsForKey(THDiveKeys::relationshipGearItems) : QList<THManagedObject *>();
    // Makes the group on demand and counts one change per row. The row is appended before it is
    // filled; as a shared pointer it still shows in the tree what the caller sets afterwards.
    auto gearRow = [&] {
        if (!group) {
            THManagedObject *site = dive ? dive->objectForKey(THDiveKeys::relationshipDiveSite) : nullptr;
            group = addDiveGroup(dive, incoming, QStringLiteral("change"));
            group->subtitle2 = QStringLiteral("%1, %2, %3")
                                   .arg(textOf(site, THDiveSiteKeys::name), textOf(site, THDiveSiteKeys::location),
                                        textOf(site, THDiveSiteKeys::country));
        }
        ++syncSummaryChanges;
        THMergeItem::Ptr row = THMergeItem::row();
        row->field = QStringLiteral("gear");
        row->fieldName = QStringLiteral("Gear");
        group->children.append(row);
        return row;
    };
    for (const THDiveLog_Gear &item : incoming->gear) {
        // Links play no part in this test, and both texts must agree exactly. An item renamed on
        // one side therefore gives two rows, one from each loop.
        const bool there = std::any_of(mine.begin(), mine.end(), [&](THManagedObject *other) {
            return textOf(other, THGearItemKeys::name) == item.name
                   && textOf(other, THGearItemKeys::manufacturer) == item.manufacturer;
        });
        if (there)
            continue;
        THMergeItem::Ptr row = gearRow();
        row->dlValue = QStringLiteral("%1 %2").arg(item.manufacturer, item.name);
        row->divelogGear = std::make_shared<const THDiveLog_Gear>(item);
        // An unlinked pair comes with the desktop as its default, which would leave the phone's
        // item out, so the phone is proposed for it outright. A linked dive follows the source.
        row->action = dive && !textOf(dive, THDiveKeys::divelogUuid).isEmpty() ? source : int(THMergeActionUseDivelog);
    }
    for (THManagedObject *item : mine) {
        const bool there = std::any_of(incoming->gear.begin(), incoming->gear.end(), [&](const THDiveLog_Gear &other) {
            return textOf(item, THGearItemKeys::name) == other.name
                   && textOf(item, THGearItemKeys::manufacturer) == other.manufacturer;
        });
        if (there)
            continue;
        THMergeItem::Ptr row = gearRow();
        row->thValue =
            QStringLiteral("%1 %2").arg(textOf(item, THGearItemKeys::manufacturer), textOf(item, THGearItemKeys::name));
        row->thalvonGear = item;
        // Keeping the desktop holds on to the item; the phone as source stands for a gear list
        // without it.
        row->action = source;
    }
}

bool THPhoneSyncChanges::checkDiversForChanges()
{
    for (const THDiveLog_Diver &record : std::as_const(m_phone.divers)) {
        auto incoming = std::make_shared<const THDiveLog_Diver>(record);
        THManagedObject *diver = diverMatchingDiveLogDiver(record);
        if (!diver) {
            // No list receives this group: addGroup gets a null one, and mergeItemDiver holds it.
            mergeItemDiver = addGroup(nullptr, QStringLiteral("%1 %2").arg(record.firstName, record.lastName),
                                      QStringLiteral("New Diver"), QString(), QStringLiteral("newDiver"));
            mergeItemDiver->divelogDiver = incoming;
            appendNewRows(mergeItemDiver, diverTable(), record);
            ++syncSummaryNewItems;
            continue;
        }
        // As with dives, a newer phone record sets the default only for a linked diver. Empty
        // desktop fields are proposed the phone's text in any case, since emptyTakesPhone is true
        // in the call below.
        const auto action = defaultAction(diver->valueForKey(THDiverKeys::modified).toDateTime(), record.modified,
                                          !textOf(diver, THDiverKeys::divelogUuid).isEmpty(), false);
        if (!action)
            continue;
        syncSummaryChanges += appendChangedRows(diverTable(), diver, record, *action, true, [&] {
            if (!mergeItemDiver) {
                mergeItemDiver = addGroup(nullptr, titleOrUndefined(textOf(diver, THDiverKeys::displayName)), QString(),
                                          QString(), QStringLiteral("change"));
                mergeItemDiver->thalvonDiver = diver;
                mergeItemDiver->divelogDiver = incoming;
            }
            return mergeItemDiver;
        });
    }
    return !syncArray.isEmpty();
}

bool THPhoneSyncChanges::checkCertificationsForChanges()
{
    for (const THDiveLog_Certification &record : std::as_const(m_phone.certifications)) {
        auto incoming = std::make_shared<const THDiveLog_Certification>(record);
        THManagedObject *card = certificationMatchingDiveLogCertification(record);
        if (!card) {
            THMergeItem::Ptr group =
                addGroup(&syncArrayCertifications, record.name, record.agency, QString(), QStringLiteral("new"));
            group->divelogCertification = incoming;
            appendNewRows(group, certificationTable(), record);
            ++syncSummaryNewItems;
            continue;
        }
        const auto action =
            defaultAction(card->valueForKey(THCertificationKeys::modified).toDateTime(), record.modified,
                          !textOf(card, THCertificationKeys::divelogUuid).isEmpty(), false);
        if (!action)
            continue;
        THMergeItem::Ptr group;
        // Here emptyTakesPhone is false: a field that is empty on the desktop follows the same
        // action as the others, unlike in gear and diver records. With the desktop newer, an
        // instructor missing here is proposed to stay missing.
        syncSummaryChanges += appendChangedRows(certificationTable(), card, record, *action, false, [&] {
            if (!group) {
                group = addGroup(&syncArrayCertifications, titleOrUndefined(textOf(card, THCertificationKeys::name)),
                                 textOf(card, THCertificationKeys::agency), QString(), QStringLiteral("change"));
                group->divelogCertification = incoming;
                group->thalvonCertification = card;
            }
            return group;
        });
    }
    return syncSummaryNewItems > 0 || syncSummaryChanges > 0;
}

bool THPhoneSyncChanges::checkAll()
{
    // Each result goes into a variable of its own, because joining the calls with || would stop at
    // the first true one and leave the later checks undone.
    const bool equipment = checkEquipmentForChanges();
    const bool dives = checkDivesForChanges();
    const bool divers = checkDiversForChanges();
    const bool cards = checkCertificationsForChanges();
    return equipment || dives || divers || cards;
}
