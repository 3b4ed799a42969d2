/*
 * Builds the fixed list of columns the dive table shows and finds columns in it by identifier or
 * by sort key. makeColumns runs once, on the first call of all(), and gives each entry a callback
 * that turns a THDive into the cell's value, put together from the small readers above it. Those
 * readers return an invalid QVariant for a value the dive doesn't hold, which ends up as an empty
 * cell. The pressure callbacks give a bare number instead of text, and THDivesTableModel formats
 * it later by the entry's Format.
 */
#include "THDiveTableColumns.h"

#include "model/THEntityKeys.h"
#include "model/THDive.h"
#include "model/THDiveFigures.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "util/THConversionFunctions.h"

#include <QLocale>

namespace {

using Column = THDiveTableColumn;
using Format = THDiveTableColumn::Format;
using Needs = THDiveTableColumn::Needs;
// Used for columns that sort as text, so that "Bonaire" and "bonaire" compare as equal; numbers
// and dates take Plain.
constexpr auto Text = THValue::StringComparison::CaseInsensitive;
constexpr auto Plain = THValue::StringComparison::Plain;

// A stored number as text: empty when absent.
QVariant number(const THDive &dive, const QString &key)
{
    // The locale adds its group separators: in an English locale 1234 becomes "1,234".
    const QVariant value = dive.valueForKey(key);
    return value.isValid() ? QVariant(QLocale().toString(value.toLongLong())) : QVariant();
}

// Works as number() does, but with two fixed decimals: 1.3 reads "1.30" in an English locale. A
// stored 0 gives "0.00", so it stays distinct from an absent value.
QVariant decimal(const THDive &dive, const QString &key)
{
    const QVariant value = dive.valueForKey(key);
    return value.isValid() ? QVariant(QLocale().toString(value.toDouble(), 'f', 2)) : QVariant();
}

// A pressure of the dive's tank rows in the display unit (the first row's start, the last row's
// end, the gas used between them): empty when the dive has no tank row or the row holds no
// reading, as other absent values are.
enum class Pressure { Start, End, Used };
QVariant pressure(const THDive &dive, Pressure which)
{
    const QList<THTankAndGas *> rows = dive.tanksAndGases();
    if (rows.isEmpty())
        return QVariant();
    auto stored = [](const THTankAndGas *row, const QString &key) -> std::optional<double> {
        const QVariant value = row->valueForKey(key);
        return value.isValid() && !value.isNull() ? std::optional(value.toDouble()) : std::nullopt;
    };
    // With a single tank row, first and last are the same row. With several, the rows between are
    // not looked at, and a last row without an end reading gives no end even if an earlier row has
    // one.
    const std::optional<double> start = stored(rows.first(), THTankAndGasKeys::airStart);
    const std::optional<double> end = stored(rows.last(), THTankAndGasKeys::airEnd);
    // The used gas needs both readings and is subtracted in the stored unit, before the one
    // conversion below: a start of 3000 and an end of 800 give 2200 to convert. A missing end
    // empties Used and End but leaves Start shown.
    const std::optional<double> psi = which == Pressure::Start ? start
                                      : which == Pressure::End ? end
                                      : start && end           ? std::optional(*start - *end)
                                                               : std::nullopt;
    // The result is a number, so a column built on this must also name a Format; with Format::None
    // the model would hand the raw number to the view.
    return psi ? QVariant(THConversionFunctions::convertedPressure(*psi)) : QVariant();
}

// A stored temperature (degrees Celsius) in the display unit with its label; empty when absent.
QVariant temperature(const THDive &dive, const QString &key)
{
    const QVariant celsius = dive.valueForKey(key);
    return celsius.isValid()
               ? QVariant(THConversionFunctions::formattedTemperatureStringWithTemperature(celsius.toDouble()))
               : QVariant();
}

// The locale's short date and time, to the minute.
QVariant date(const QDateTime &value)
{
    if (!value.isValid())
        return QVariant();
    const QLocale locale;
    QString time = locale.timeFormat(QLocale::ShortFormat);
    // The seconds are cut from the locale's own pattern, so "h:mm:ss AP" becomes "h:mm AP". A
    // pattern without ":ss" is used as it stands.
    time.remove(QStringLiteral(":ss"));
    return QStringLiteral("%1 %2").arg(locale.toString(value.date(), QLocale::ShortFormat),
                                       locale.toString(value.time(), time));
}

// A value of the object at a to-one relationship.
QVariant related(const THDive &dive, const QString &relationship, const QString &key)
{
    // The null test covers a dive with nothing set at the relationship, such as one without a
    // site: its cell is empty.
    const THManagedObject *object = dive.objectForKey(relationship);
    return object ? object->valueForKey(key) : QVariant();
}

// A reading shown only where the dive holds the value: a depth or time never read is empty, not
// "0.00" or "00:00" (a stored 0 still shows as 0).
std::function<QVariant(const THDive &)> reading(const QString &key, QString (THDive::*format)() const)
{
    // Key and method pointer are captured by value, because the callback lives on in the static
    // column list after this call has returned. The raw value is tested first; the THDive method
    // then makes the text.
    return [key, format](const THDive &dive) {
        return THValue::isNull(dive.valueForKey(key)) ? QVariant() : QVariant((dive.*format)());
    };
}

std::function<QVariant(const THDive &)> stored(const QString &key)
{
    // For values that need no formatting: the stored variant itself becomes the cell's value.
    return [key](const THDive &dive) { return dive.valueForKey(key); };
}

// The order of the add() calls is the column order, and THDivesTableModel uses these positions as
// its column numbers. Inserting a column shifts the numbers of those after it, so look a column up
// by identifier instead of fixing its number elsewhere.
QList<Column> makeColumns()
{
    QList<Column> c;
    auto add = [&c](const char *identifier, const char *titleKey, QString sortKey, THValue::StringComparison comparison,
                    Needs needs, bool numeric, std::function<QVariant(const THDive &)> value,
                    Format format = Format::None) {
        // These values follow the member order of THDiveTableColumn, not the order of add()'s
        // parameters, so a change to the struct's members has to be matched here. fromFigures
        // starts out empty, which tells the model to use the value callback.
        c.append(Column{QString::fromLatin1(identifier),
                        QString::fromLatin1(titleKey),
                        std::move(sortKey),
                        comparison,
                        format,
                        needs,
                        numeric,
                        std::move(value),
                        {}});
    };
    const QString site = QStringLiteral("relationshipDiveSite");
    add("diveNumber", "ColDiveNumber", QStringLiteral("diveNumber"), Plain, Needs::Dive, true,
        [](const THDive &d) { return number(d, QStringLiteral("diveNumber")); });
    add("repetitiveDiveNumber", "ColRepDiveNumber", QStringLiteral("repetitiveDiveNumber"), Plain, Needs::Dive, true,
        [](const THDive &d) { return number(d, QStringLiteral("repetitiveDiveNumber")); });
    add("date", "ColDate", QStringLiteral("date"), Plain, Needs::Dive, false,
        [](const THDive &d) { return date(d.date()); });
    add("site", "ColSiteName", QStringLiteral("relationshipDiveSite.name"), Text, Needs::Dive, false,
        [site](const THDive &d) {
            // Not done through related(), because a dive without a site shows a localised text
            // here instead of an empty cell. A site that exists but has no name still gives its
            // own stored value. The sort key is the site's name, so the shown text plays no part
            // in sorting.
            const THManagedObject *object = d.objectForKey(site);
            return object ? object->valueForKey(THDiveSiteKeys::name)
                          : QVariant(THLocalized(QStringLiteral("No Site")));
        });
    add("location", "ColLocation", QStringLiteral("relationshipDiveSite.location"), Text, Needs::Dive, false,
        [site](const THDive &d) { return related(d, site, QStringLiteral("location")); });
    add("country", "ColCountry", QStringLiteral("relationshipDiveSite.country"), Text, Needs::Dive, false,
        [site](const THDive &d) { return related(d, site, QStringLiteral("country")); });
    // The key decides whether there is a value and the method formats it, so the two must be about
    // the same reading.
    add("maxDepth", "ColMaxDepth", QStringLiteral("maxDepth"), Plain, Needs::Dive, true,
        reading(QStringLiteral("maxDepth"), &THDive::displayMaxDepthWithUnits));
    add("averageDepth", "ColAvgDepth", QStringLiteral("averageDepth"), Plain, Needs::Dive, true,
        reading(QStringLiteral("averageDepth"), &THDive::displayAverageDepthWithUnits));
    add("totalDuration", "ColTotalDuration", QStringLiteral("totalDuration"), Plain, Needs::Dive, true,
        reading(QStringLiteral("totalDuration"), &THDive::totalDurationDisplay));
    add("bottomTime", "ColBottomTime", QStringLiteral("bottomTime"), Plain, Needs::Profile, true,
        [](const THDive &d) { return d.bottomTimeStr(); });
    // c.last() is the column just added, so this line has to come directly after its add(). Both
    // callbacks must give the same text for the same dive, since the model may use either of them
    // for a row.
    c.last().fromFigures = [](const THDiveFigures &f) { return QVariant(f.bottomTimeStr()); };
    add("surfaceInterval", "ColSurfaceInterval", QStringLiteral("surfaceInterval"), Plain, Needs::Dive, true,
        reading(QStringLiteral("surfaceInterval"), &THDive::surfaceIntervalDisplay));
    // Temperatures read as everywhere else, with their unit ("3.90 °C", "39 °F"): a bare "03.90"
    // passes for a time.
    for (const auto &[identifier, titleKey] : {std::pair{"tempLow", "ColTempLow"}, std::pair{"tempHigh", "ColTempHigh"},
                                               std::pair{"airTemp", "ColAirTemp"}}) {
        const QString key = QString::fromLatin1(identifier);
        // The identifier serves as stored key and sort key too. The text already carries its unit,
        // so Format stays None and the model passes it on unchanged.
        add(identifier, titleKey, key, Plain, Needs::Dive, true,
            [key](const THDive &d) { return temperature(d, key); });
    }
    add("sacRate", "ColSacRate", QStringLiteral("sacRate"), Plain, Needs::Profile, true,
        [](const THDive &d) { return d.displaySACRateWithUnits(); });
    c.last().fromFigures = [](const THDiveFigures &f) { return QVariant(f.displaySACRateWithUnits()); };
    add("rmvRate", "ColRMV", QStringLiteral("rmvRate"), Plain, Needs::Profile, true,
        [](const THDive &d) { return d.displayRMVRateWithUnits(); });
    c.last().fromFigures = [](const THDiveFigures &f) { return QVariant(f.displayRMVRateWithUnits()); };
    // The three pressure columns pass a Format as the last argument because their callbacks return
    // numbers. Needs::TankRows marks that the value comes from the tank rows, not from the dive's
    // own row.
    add(
        "airStart", "ColPressureStart", QStringLiteral("airStart"), Plain, Needs::TankRows, true,
        [](const THDive &d) { return pressure(d, Pressure::Start); }, Format::StartPressure);
    add(
        "airEnd", "ColPressureEnd", QStringLiteral("airEnd"), Plain, Needs::TankRows, true,
        [](const THDive &d) { return pressure(d, Pressure::End); }, Format::EndPressure);
    add(
        "airUsed", "ColPressureUsed", QStringLiteral("airUsed"), Plain, Needs::TankRows, true,
        [](const THDive &d) { return pressure(d, Pressure::Used); }, Format::UsedPressure);
    add("tanks", "ColTanks", QStringLiteral("tanks"), Text, Needs::TankRows, false,
        [](const THDive &d) { return d.tanks(); });
    add("oxygenContent", "ColOxygenContent", QStringLiteral("oxygenContent"), Text, Needs::TankRows, false,
        [](const THDive &d) { return d.oxygenContent(); });
    add("rating", "ColRating", QStringLiteral("rating"), Plain, Needs::Dive, false, [](const THDive &d) {
        // One star per point: a rating of 3 gives three stars. The bounds keep the length between
        // 0 and 5, so 7 shows five stars and a negative or absent rating gives an empty text.
        return QString(qBound(0, d.valueForKey(THDiveKeys::rating).toInt(), 5), QChar(0x2605));
    });
    add("computer", "ColDiveComputer", QStringLiteral("computer"), Text, Needs::Dive, false,
        stored(QStringLiteral("computer")));
    add("computerSerial", "ColDiveComputerSerial", QStringLiteral("computerSerial"), Text, Needs::Dive, false,
        stored(QStringLiteral("computerSerial")));
    // The sort key holds as one path what related() takes as two parts; change them together, or
    // the column sorts by something other than what it shows.
    add("diver", "ColDiver", QStringLiteral("relationshipDiver.displayName"), Text, Needs::Dive, false,
        [](const THDive &d) { return related(d, QStringLiteral("relationshipDiver"), QStringLiteral("displayName")); });
    add("buddies", "ColBuddies", QStringLiteral("buddies"), Text, Needs::Dive, false,
        [](const THDive &d) { return d.buddies(); });
    add("certification", "ColCertification", QStringLiteral("relationshipCertification.displayName"), Text, Needs::Dive,
        false, [](const THDive &d) {
            return related(d, QStringLiteral("relationshipCertification"), QStringLiteral("displayName"));
        });
    add("tags", "ColTags", QStringLiteral("tags"), Text, Needs::Dive, false, [](const THDive &d) { return d.tags(); });
    add("types", "ColDiveType", QStringLiteral("types"), Text, Needs::Dive, false,
        [](const THDive &d) { return d.types(); });
    add("visibility", "ColVisibility", QStringLiteral("visibility"), Text, Needs::Dive, false,
        stored(QStringLiteral("visibility")));
    add("waterType", "ColWaterType", QStringLiteral("relationshipDiveSite.waterType"), Text, Needs::Dive, false,
        [site](const THDive &d) { return related(d, site, QStringLiteral("waterType")); });
    add("weight", "ColWeight", QStringLiteral("weight"), Text, Needs::Dive, false, stored(QStringLiteral("weight")));
    add("boatName", "ColBoatName", QStringLiteral("boatName"), Text, Needs::Dive, false,
        stored(QStringLiteral("boatName")));
    add("boatCaptain", "ColBoatCaptain", QStringLiteral("boatCaptain"), Text, Needs::Dive, false,
        stored(QStringLiteral("boatCaptain")));
    add("diveMaster", "ColDiveMaster", QStringLiteral("diveMaster"), Text, Needs::Dive, false,
        stored(QStringLiteral("diveMaster")));
    add("diveOperator", "ColDiveOperator", QStringLiteral("diveOperator"), Text, Needs::Dive, false,
        stored(QStringLiteral("diveOperator")));
    add("decoModel", "ColDecoModel", QStringLiteral("decoModel"), Text, Needs::Dive, false,
        stored(QStringLiteral("decoModel")));
    add("gasModel", "ColGasModel", QStringLiteral("gasModel"), Text, Needs::Dive, false,
        stored(QStringLiteral("gasModel")));
    add("setPointLow", "ColSetPointLow", QStringLiteral("setPointLow"), Plain, Needs::Dive, true,
        [](const THDive &d) { return decimal(d, QStringLiteral("setPointLow")); });
    add("setPointHigh", "ColSetPointHigh", QStringLiteral("setPointHigh"), Plain, Needs::Dive, true,
        [](const THDive &d) { return decimal(d, QStringLiteral("setPointHigh")); });
    // The scrubber columns show the stored times; the brand has no stored value.
    add("scrubberBefore", "ColScrubberBefore", QStringLiteral("scrubberTimeBefore"), Text, Needs::Dive, false,
        stored(QStringLiteral("scrubberTimeBefore")));
    add("scrubberAfter", "ColScrubberAfter", QStringLiteral("scrubberTimeAfter"), Text, Needs::Dive, false,
        stored(QStringLiteral("scrubberTimeAfter")));
    add("scrubberBrand", "ColScrubberBrand", QStringLiteral("scrubberBrand"), Text, Needs::Dive, false,
        [](const THDive &) { return QVariant(); });
    // The counts are formatted without a test for absence, so a dive with none shows "0", not an
    // empty cell.
    add("crittersCount", "ColCrittersCount", QStringLiteral("crittersCount"), Plain, Needs::Dive, true,
        [](const THDive &d) { return QLocale().toString(d.crittersCount()); });
    // Identifier and sort key differ here: column() finds this entry as "photosCount",
    // columnForSortKey() as "imageCount".
    add("photosCount", "ColPhotos", QStringLiteral("imageCount"), Plain, Needs::Dive, true,
        [](const THDive &d) { return QLocale().toString(d.imageCount()); });
    // An absent value becomes an invalid QDateTime, which date() turns into an empty cell. A valid
    // one is converted to local time before it is formatted.
    add("dateAdded", "ColDateAdded", QStringLiteral("dateAdded"), Plain, Needs::Dive, false,
        [](const THDive &d) { return date(d.valueForKey(THDiveKeys::dateAdded).toDateTime().toLocalTime()); });
    return c;
}

}

namespace THDiveTableColumns {

const QList<THDiveTableColumn> &all()
{
    // Built on the first call and never changed afterwards, so references and pointers to its
    // entries stay valid until the program ends. The language makes this first construction happen
    // once even if threads call it together.
    static const QList<THDiveTableColumn> columns = makeColumns();
    return columns;
}

const THDiveTableColumn *column(const QString &identifier)
{
    // The loop variable is a reference into the static list, so the returned address outlives the
    // loop; a copy here would leave callers with a dangling pointer.
    for (const THDiveTableColumn &c : all())
        if (c.identifier == identifier)
            return &c;
    return nullptr;
}

const THDiveTableColumn *columnForSortKey(const QString &sortKey)
{
    // The diver column's sort key is the full path, so without this replacement a sort order
    // stored as "diver" would match no column and give null.
    const QString key = sortKey == QLatin1String("diver") ? QStringLiteral("relationshipDiver.displayName") : sortKey;
    for (const THDiveTableColumn &c : all())
        if (c.sortKey == key)
            return &c;
    return nullptr;
}

}
