/*
 * Turns each dive of an export job into one line of quoted CSV fields, below an intro and a line
 * of column titles. The constructor builds the sorted map of setting keys and titles; writeHeader
 * keeps the keys that are switched on in m_columns, and writeItem asks field for each of them in
 * that order. Titles and values line up because both follow the key map. writeHeader has to run
 * before writeItem, as m_columns would otherwise be empty or left from an earlier job.
 */
#include "THCSVExporter.h"

#include "interchange/THInterchangeFormat.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THValue.h"
#include "util/THUtilities.h"
#include "model/THEntityKeys.h"

#include <QTimeZone>
#include <algorithm>
#include <optional>

using namespace THInterchangeFormat;

namespace {

struct Column {
    const char *key;
    const char *title;
};

// Each key serves twice: with "csv." in front it is the setting that switches the column on,
// without it the name that field looks up. A new key needs a branch in field unless it is also the
// name of a dive attribute. The order here does not decide the order in the file, because the key
// map sorts.
const Column columns[] = {
    {"airEnd", "ColPressureEnd"},
    {"airStart", "ColPressureStart"},
    {"airTemp", "ColAirTemp"},
    {"averageDepth", "ColAvgDepth"},
    {"boatCaptain", "ColBoatCaptain"},
    {"boatName", "ColBoatName"},
    {"buddies", "ColBuddies"},
    {"certification", "ColCertification"},
    {"computer", "ColDiveComputer"},
    {"computerSerial", "ColDiveComputerSerial"},
    {"country", "ColCountry"},
    {"date", "ColDate"},
    {"dateAdded", "ColDateAdded"},
    {"diveMaster", "ColDiveMaster"},
    {"diveNumber", "ColDiveNumber"},
    {"diveOperator", "ColDiveOperator"},
    {"diver", "ColDiver"},
    {"gasModel", "ColGasModel"},
    {"gpsLat", "ColGPSLat"},
    {"gpsLon", "ColGPSLon"},
    {"location", "ColLocation"},
    {"maxDepth", "ColMaxDepth"},
    {"notes", "ColNotes"},
    {"photosCount", "ColPhotos"},
    {"rating", "ColRating"},
    {"repetitiveDiveNumber", "ColRepDiveNumber"},
    {"rmv", "ColRMV"},
    {"sacRate", "ColSacRate"},
    {"site", "ColSiteName"},
    {"surfaceInterval", "ColSurfaceInterval"},
    {"tags", "ColTags"},
    {"tempHigh", "ColTempHigh"},
    {"tempLow", "ColTempLow"},
    {"totalDuration", "ColTotalDuration"},
    {"types", "ColDiveType"},
    {"visibility", "ColVisibility"},
    {"waterType", "ColWaterType"},
    {"weight", "ColWeight"},
};

// The comma belongs to the field, so fields can simply be appended to each other: say "hi" becomes
// "say ""hi""", here. An empty text still gives a pair of quotes, which keeps the later columns in
// their places.
QString quoted(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + out + QStringLiteral("\",");
}

// A value the dive does not have leaves the field empty: a 0.00 would read as a reading.
QString numberField(const std::optional<double> &value)
{
    return quoted(value ? QString::fromLatin1(fixed2(*value)) : QString());
}

// A pressure of 0 is the one a computer without a pressure reading stores: none.
std::optional<double> pressureReading(double value)
{
    // The test is for greater than 0, so a negative value or a NaN counts as no reading as well.
    return value > 0 ? std::optional<double>(value) : std::nullopt;
}

// The dive's air consumption in the units given, where a tank row holds the readings for a rate
// (as the dive list decides it: the list shows such a rate, a rate of 0 included, and leaves the
// others empty); none otherwise.
std::optional<double> consumption(const THDive &dive, bool rmv, int units)
{
    const QString shown = rmv ? dive.displayRMVRateWithUnits() : dive.displaySACRateWithUnits();
    if (shown.isEmpty())
        return std::nullopt;
    return rmv ? dive.rmvRate(units) : dive.sacRate(units);
}

// Commas and blanks stripped from both ends.
QString stripped(const QString &line)
{
    // The range is half open, [begin, end). Both loops test begin against end first, so a line of
    // nothing but commas and blanks stops with the two equal and gives an empty text.
    qsizetype begin = 0, end = line.size();
    auto strip = [](QChar c) { return c == QLatin1Char(',') || c == QLatin1Char(' '); };
    while (begin < end && strip(line.at(begin)))
        ++begin;
    while (end > begin && strip(line.at(end - 1)))
        --end;
    return line.mid(begin, end - begin);
}

QString unitsName(int setting)
{
    switch (setting) {
    case 0:
        return THLocalized(QStringLiteral("UnitsMetric"));
    case 1:
        return THLocalized(QStringLiteral("UnitsImperial"));
    case 2:
        return THLocalized(QStringLiteral("UnitsCanadian"));
    default:
        return THLocalized(QStringLiteral("Unknown"));
    }
}

}

THCSVExporter::THCSVExporter()
{
    for (const Column &column : columns)
        m_keyMap.insert(QStringLiteral("csv.") + QLatin1String(column.key), THLocalized(QLatin1String(column.title)));
}

bool THCSVExporter::exportCSVWithFilename(const QString &filename, const QList<THManagedObjectID> &diveIds)
{
    return startExport(filename, diveIds);
}

// For a key outside the map whose setting is on, only the separator is added, since value gives an
// empty text.
void THCSVExporter::appendHeaderIfNecessary(const QString &key, QString &text) const
{
    if (THSettings::shared().boolValue(key))
        text += m_keyMap.value(key) + QStringLiteral(", ");
}

bool THCSVExporter::writeLine(QString line, QString *error)
{
    // This removes the separator left behind by the last title or field: "12.00","", becomes
    // "12.00","". An empty field at either end survives, because its quotes stop the stripping.
    line = stripped(line);
    line += QLatin1Char('\n');
    const QByteArray bytes = line.toUtf8();
    // The sizes compared are UTF-8 bytes, not characters, as a letter such as é takes two bytes. A
    // short write counts as a failure just like the -1 of an error.
    if (file()->write(bytes) != bytes.size()) {
        *error = file()->errorString();
        return false;
    }
    return true;
}

bool THCSVExporter::writeHeader(Job &job, QString *error)
{
    // Starting from an empty list keeps a second job of the same exporter from adding its columns
    // to those of the first.
    m_columns.clear();
    QString header;
    for (auto it = m_keyMap.constBegin(); it != m_keyMap.constEnd(); ++it) {
        // The choice is fixed here for all rows: a setting switched while the job runs changes no
        // later line, which would otherwise no longer match the titles.
        if (THSettings::shared().boolValue(it.key()))
            m_columns.append(it.key());
        appendHeaderIfNecessary(it.key(), header);
    }
    // The two-argument arg fills both places in one pass, so a % sign in the version or the unit
    // name is not taken for a place marker. The intro ends with a blank line, which puts the
    // titles on the file's fourth line.
    const QByteArray intro = QStringLiteral("Thalvon v%1 CSV Export\nUnits: %2\n\n")
                                 .arg(THUtilities::thalvonVersion(), unitsName(job.units.system))
                                 .toUtf8();
    if (file()->write(intro) != intro.size()) {
        *error = file()->errorString();
        return false;
    }
    return writeLine(header, error);
}

bool THCSVExporter::writeItem(Job &job, THManagedObject &item, qsizetype, QString *error)
{
    // An object that is not a dive is passed over with success, so it neither ends the job nor
    // adds to the count.
    auto *dive = dynamic_cast<THDive *>(&item);
    if (!dive)
        return true;
    QString line;
    for (const QString &key : m_columns)
        line += field(job, key, *dive);
    if (!writeLine(line, error))
        return false;
    ++job.written;
    return true;
}

// Works as a chain of tests on the name: the first match returns, and a name that no branch takes
// ends at the plain attribute at the bottom. Every path returns a quoted field, if need be an
// empty one, since a row short of a field would shift the columns after it.
QString THCSVExporter::field(const Job &job, const QString &key, THDive &dive) const
{
    const THInterchangeUnits &units = job.units;
    // Cuts off the four characters of "csv.", so "csv.maxDepth" becomes "maxDepth".
    const QString name = key.mid(4);
    auto stored = [&](const QString &attribute) { return optionalDouble(dive.valueForKey(attribute)); };
    auto *site = dynamic_cast<THDiveSite *>(dive.objectForKey(THDiveKeys::relationshipDiveSite));
    auto siteText = [&](const QString &attribute) {
        return quoted(site ? site->valueForKey(attribute).toString() : QString());
    };

    if (name == QLatin1String("airEnd") || name == QLatin1String("airStart")) {
        const bool start = name == QLatin1String("airStart");
        const std::optional<double> pressure = pressureReading(start ? dive.airStart() : dive.airEnd());
        return numberField(pressure ? std::optional<double>(units.pressure(*pressure)) : std::nullopt);
    }
    if (name == QLatin1String("airTemp") || name == QLatin1String("tempHigh") || name == QLatin1String("tempLow")) {
        // A missing temperature has to stay missing through the conversion: where scales differ by
        // an offset, a 0 put in its place could come out as a believable reading, as 0 °C does
        // with 32 °F.
        const std::optional<double> value = stored(name);
        return numberField(value ? std::optional<double>(units.temperature(*value)) : std::nullopt);
    }
    if (name == QLatin1String("averageDepth") || name == QLatin1String("maxDepth")) {
        const std::optional<double> value = stored(name);
        return numberField(value ? std::optional<double>(units.depth(*value)) : std::nullopt);
    }
    // A dive without buddies, tags, types or gases leaves the column empty (the lists' "None"
    // would read as a name).
    auto names = [&](const QString &relationship, const QString &joined) {
        return quoted(dive.objectsForKey(relationship).isEmpty() ? QString() : joined);
    };
    if (name == QLatin1String("buddies"))
        return names(THDiveKeys::relationshipBuddies, dive.buddies());
    if (name == QLatin1String("tags"))
        return names(THDiveKeys::relationshipTags, dive.tags());
    if (name == QLatin1String("types"))
        return names(THDiveKeys::relationshipDiveTypes, dive.types());
    if (name == QLatin1String("gasModel")) {
        const QList<THTankAndGas *> rows = dive.tanksAndGases();
        // Tank rows alone do not fill the column: a row can be without a gas, and one row that has
        // a gas is enough.
        const bool anyGas = std::any_of(rows.begin(), rows.end(), [](THTankAndGas *row) { return row->gas(); });
        return quoted(anyGas ? dive.gasesUsed() : QString());
    }
    if (name == QLatin1String("certification")) {
        THManagedObject *card = dive.objectForKey(THDiveKeys::relationshipCertification);
        return quoted(card ? card->valueForKey(THCertificationKeys::name).toString() : QString());
    }
    if (name == QLatin1String("country") || name == QLatin1String("location") || name == QLatin1String("waterType"))
        return siteText(name);
    if (name == QLatin1String("site"))
        return siteText(THDiveSiteKeys::name);
    // A site without a position, or no site, leaves the coordinates empty: the site's "Unknown"
    // would read as a value. A stored 0 latitude or longitude is a site without a position (as
    // older logbooks stored one, and as the map and the PDF read it).
    if (name == QLatin1String("gpsLat") || name == QLatin1String("gpsLon")) {
        if (!site || !site->hasGPS())
            return quoted(QString());
        return quoted(name == QLatin1String("gpsLat") ? site->displayLatitude() : site->displayLongitude());
    }
    if (name == QLatin1String("date")) {
        const QDateTime date = dive.date();
        return quoted(date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString());
    }
    if (name == QLatin1String("dateAdded")) {
        const QDateTime added = dive.valueForKey(THDiveKeys::dateAdded).toDateTime();
        // Unlike the dive's date above, which is written without a zone, this time is converted
        // and marked: 10:00 in a zone two hours ahead of UTC becomes 08:00:00 +0000.
        return quoted(added.isValid()
                          ? added.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                + QStringLiteral(" +0000")
                          : QString());
    }
    if (name == QLatin1String("diver")) {
        auto *diver = dynamic_cast<THDiver *>(dive.objectForKey(THDiveKeys::relationshipDiver));
        return quoted(diver ? diver->displayName() : QString());
    }
    if (name == QLatin1String("photosCount"))
        return quoted(QString::number(dive.imageCount()));
    if (name == QLatin1String("rmv") || name == QLatin1String("sacRate"))
        return numberField(consumption(dive, name == QLatin1String("rmv"), units.system));
    // A surface interval never recorded leaves the field empty; a stored 0 is "00:00".
    if (name == QLatin1String("surfaceInterval"))
        return quoted(THValue::isNull(dive.valueForKey(THDiveKeys::surfaceInterval)) ? QString()
                                                                                     : dive.surfaceIntervalDisplay());
    // The cast drops a fraction, so 2712.9 is written as 2712.
    if (name == QLatin1String("totalDuration"))
        return quoted(QString::number(qint64(dive.valueForKey(THDiveKeys::totalDuration).toDouble())));
    // A plain attribute in its text form: a number as its decimal digits, a text as it is (a
    // serial number such as "00003567" keeps its zeros).
    const QVariant value = dive.valueForKey(name);
    if (value.typeId() == QMetaType::QString)
        return quoted(value.toString());
    // Where number yields no digits, the variant's own text form is written in their place.
    const QByteArray digits = number(value);
    return quoted(digits.isEmpty() ? value.toString() : QString::fromLatin1(digits));
}

QString THCSVExporter::errorTitle() const
{
    return THLocalized(QStringLiteral("ErrorWritingCSV"));
}

QString THCSVExporter::errorMessage(const QString &detail) const
{
    return detail;
}

void THCSVExporter::complete(THExportHost &host, quint64 count, THExportOutcome outcome)
{
    host.csvDidFinishExporting(count, outcome);
}
