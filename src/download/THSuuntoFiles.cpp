/*
 * Turns three stored forms of a Suunto dive into a THSuuntoFileDive: a DM4 database row, a DM4 XML
 * document, and an SDM record of named text values with its samples. The DM4 decoders fill the
 * samples first and then derive the average, the temperature extremes and the tank durations from
 * them, sharing olderProfile for the separate blobs. The SDM decoder walks its samples once and
 * closes a tank at each gas change. A start date that cannot be read fails the dive in the XML and
 * SDM decoders before any sample is decoded. The decoders keep no changing state between calls.
 */
#include "THSuuntoFiles.h"

#include "download/THSmallXMLDocument.h"
#include "parsers/THBase64.h"
#include "parsers/THByteReader.h"
#include "platform/THCheckedNumbers.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "samples/THSampleTemperatures.h"
#include "util/THUnitConstants.h"
#include "util/THUtilities+Gas.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

namespace THSuuntoFiles {

namespace {

// Stored pressures count thousandths of a bar, while samples and tanks hold psi. A raw 200000 is
// divided by 1000 to 200 bar and then multiplied by this factor, giving about 2900 psi.
constexpr double kPsi = THUnitConstants::kPsiPerBar;

// Builds the time part from the clock fields of the given QDateTime, so the zone it carries
// decides the digits. 4 March 2012, 05:06:07, with serial "123" gives "20120304050607-123". The
// padding keeps the digits in fixed places, and changing it would change the identifiers of both
// DM4 decoders.
QString stampOf(const QDateTime &time, const QString &serial)
{
    const QDate d = time.date();
    const QTime t = time.time();
    return QString::asprintf("%4d%02d%02d%02d%02d%02d-", d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second())
           + serial;
}

// The cast makes the argument match %lld exactly, since a variadic call does not convert it. A
// missing mode arrives here as 0 and becomes "A0" or "P0".
QString modeText(const char *prefix, qint64 value)
{
    return QString::asprintf("%s%lld", prefix, static_cast<long long>(value));
}

// DM4 mark types to event types; 0 for the types that make no event.
int markEvent(qint64 type)
{
    // Several mark types may share one event, as 6 and 18 do. The types listed with a plain 0 are
    // known and stay out of the log; a type not listed also gives 0 but is logged. The caller
    // relies on 0 never being a real event.
    switch (type) {
    case 1:
        return THEventTypeMandatorySafetyStopViolation;
    case 3:
        return THEventTypeDeco;
    case 4:
        return THEventTypeAscentRate;
    case 5:
        return THEventTypeSafetyStopCeilingBroken;
    case 6:
        return THEventTypeSafetyStopCeilingError;
    case 7:
        return THEventTypeBelowFloor;
    case 8:
        return THEventTypeDiveTime;
    case 9:
        return THEventTypeUserDepthAlarm;
    case 10:
        return THEventTypeOLF80;
    case 11:
        return THEventTypeOLF100;
    case 12:
        return THEventTypePO2High;
    case 18:
        return THEventTypeSafetyStopCeilingError;
    case 27:
        return THEventTypeBetterMixAvailable;
    case 30:
        return THEventTypeTissueWarning;
    case 35:
        return THEventTypeSetPoint;
    case 258:
        return THEventTypeBookmark;
    case 268:
        return THEventTypeUserDepthAlarm;
    case 19:
    case 257:
    case 266:
    case 267:
    case 269:
        return 0;
    default:
        THLog(QStringLiteral("Unknown Event: %1").arg(type));
        return 0;
    }
}

int sampleRecordSize(int version)
{
    // Bytes per record in the sample blob, which is the stride of the loop in decodeDM4Row. That
    // loop reads up to offset 10 in a record, or up to 13 for versions 4 and 5, so no size here
    // may drop below what its version reads. An unknown version is logged and walked with the
    // smallest size.
    switch (version) {
    case 1:
        return 16;
    case 2:
        return 19;
    case 3:
        return 23;
    case 4:
        return 26;
    case 5:
        return 30;
    default:
        THLog(QString::asprintf("[DM4] Unsupported profile version: %02x", version));
        return 16;
    }
}

// The older profile: a depth per 4 bytes of the profile blob, a pressure per 4 bytes and a
// temperature per byte of the others; a sample takes only what its blobs hold (a temperature
// blob shorter than the profile has no reading for the samples after it).
void olderProfile(const QByteArray &profile, const QByteArray &temperature, const QByteArray &pressure, double interval,
                  std::vector<THSample> &samples)
{
    // The index i addresses all three blobs, at 4 × i for depth and pressure and at i for
    // temperature. The profile alone sets the sample count: 10 bytes give two samples, and the 2
    // bytes left over are ignored.
    const THByteReader depths(profile), temps(temperature), pressures(pressure);
    for (qint64 i = 0; depths.has(4 * i, 4); ++i) {
        THSample sample;
        sample.time = float(double(i) * interval);
        sample.depth = depths.f32(4 * i);
        if (pressures.has(4 * i, 4))
            sample.air = float(pressures.u32(4 * i) / 1000.0 * kPsi);
        // Without any temperature blob the field stays at its default, and the callers leave
        // hasTemp false. Only a blob that exists but ends early marks the later samples as having
        // no reading.
        if (temps.size() > 0)
            sample.temp =
                temps.has(i, 1) ? THSampleTemperatures::sampleValue(temps.i8(i)) : THSampleTemperatures::kNoReading;
        samples.push_back(sample);
    }
}

double averageOf(const std::vector<THSample> &samples)
{
    // The early return avoids dividing zero by zero. Every sample weighs the same, so the result
    // is a mean over time only while the samples are evenly spaced.
    if (samples.empty())
        return 0;
    double sum = 0;
    for (const THSample &s : samples)
        sum += s.depth;
    return sum / double(samples.size());
}

double decimal(const QString &text)
{
    // Accepts a decimal comma, so "12,5" reads as 12.5. Text that is no number gives 0, which
    // callers cannot tell from a written 0.
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    return t.toDouble();
}

// A whole number as written, or the whole part of a decimal one; 0 when there is none or it is
// beyond what the logbook keeps ("1e300").
qint64 integer(const QString &text)
{
    const QString t = text.trimmed();
    bool ok = false;
    // The whole-number parse comes first because a double cannot hold every 64-bit integer
    // exactly. Only text that fails it takes the decimal route, where "12,7" becomes 12.
    const qint64 value = t.toLongLong(&ok);
    return ok ? value : THCheckedNumbers::truncated<qint64>(decimal(t)).value_or(0);
}

// A count or number of the logbook's int fields; 0 when the file's value does not fit.
int smallInteger(qint64 value)
{
    return THCheckedNumbers::narrowed<int>(value).value_or(0);
}

// Seconds as a duration; none when they do not fit.
std::optional<int> seconds(double value)
{
    // Cuts off the fraction. Callers pass the empty result on with setOptional or replace it with
    // 0, so a duration too large never wraps round.
    return THCheckedNumbers::truncated<int>(value);
}

}

// Serves the XML document's Mode and the SDM GASMODE. Database rows do not come through here:
// decodeDM4Row names the gas from the oxygen of its mixtures.
QString gasModelWithType(qint64 mode)
{
    switch (mode) {
    case 0:
        return THLocalized(QStringLiteral("Air"));
    case 1:
        return THLocalized(QStringLiteral("Nitrox"));
    case 2:
        return THLocalized(QStringLiteral("Gauge"));
    case 3:
        return THLocalized(QStringLiteral("Free"));
    case 4:
        return THLocalized(QStringLiteral("MixedGas"));
    default:
        return THLocalized(QStringLiteral("Unknown"));
    }
}

// ---- DM4 database rows ----------------------------------------------------------------------

QString dm4Identifier(const THDM4DiveRow &row)
{
    // The UTC clock makes the identifier the same on every machine. A startTime of 86400 begins
    // with "19700102000000-" wherever it is decoded.
    return stampOf(QDateTime::fromSecsSinceEpoch(row.startTime, QTimeZone::utc()), row.serialNumber);
}

// The same instant read on this machine's clock: one hour east of UTC, a startTime of 86400 begins
// with "19700102010000-". The result therefore depends on the machine and its zone settings, which
// is why decodeDM4Row keeps it only as an alternative.
QString dm4LocalIdentifier(const THDM4DiveRow &row)
{
    return stampOf(QDateTime::fromSecsSinceEpoch(row.startTime), row.serialNumber);
}

// Works in a fixed order: row fields first, then one of two profile layouts, then the
// temperatures, average and tanks that need the samples, and last the marks, which are placed on
// sample times. A row without a profile still gives a dive, with no samples and no events.
THSuuntoFileDive decodeDM4Row(const THDM4DiveRow &row)
{
    THSuuntoFileDive result;
    THDecodedDive &dive = result.dive;
    result.model = row.source.isNull() ? QStringLiteral("Unknown") : row.source;
    result.serial = row.serialNumber;
    result.owner = QStringLiteral("Suunto Diver");
    result.diveNumber = smallInteger(row.rowNumber);
    dive.identifier = dm4Identifier(row);
    const QString local = dm4LocalIdentifier(row);
    // The two differ unless this machine's clock matches UTC at that moment, so an alternative
    // equal to the main identifier is not added.
    if (local != dive.identifier)
        result.alternativeIdentifiers.append(local);
    dive.start =
        THDecodedStart::atInstant(QDateTime::fromSecsSinceEpoch(row.startTime, QTimeZone::utc()), QTimeZone::utc());

    const qint64 interval = row.sampleInterval.value_or(0);
    dive.computer = QStringLiteral("Suunto ") + result.model;
    dive.computerSerial = row.serialNumber;
    dive.decoModel = THLocalized(QStringLiteral("DecoModelSuunto"));
    dive.maxDepth = row.maxDepth.value_or(0);
    dive.sampleInterval = double(interval);
    dive.altitudeMode = modeText("A", row.altitudeMode.value_or(0));
    dive.personalMode = modeText("P", row.personalMode.value_or(0));
    dive.repetitiveDiveNumber = smallInteger(row.diveNumberInSerie.value_or(0));
    dive.surfaceInterval = double(row.surfaceTime.value_or(0) / 60);
    dive.cns = double(row.cnsEnd.value_or(0));
    if (!row.note.isNull())
        result.notes = row.note;

    // The row's temperatures; a value water cannot have is none.
    THSampleTemperatures::Range temps;
    for (const auto &t : {row.startTemperature, row.bottomTemperature, row.endTemperature})
        if (t)
            if (const std::optional<double> reading = THSampleTemperatures::diveValue(double(*t)))
                temps.widen(*reading);

    bool hasAir = false, hasTemp = false;
    // The row's own duration stands when the older profile is used or there is no profile. The
    // sample blob below replaces it with the time its records cover.
    std::optional<int> totalDuration = THCheckedNumbers::narrowed<int>(row.duration.value_or(0));
    // The separate blobs take precedence, and the sample blob is read only when the profile blob
    // is empty.
    if (!row.profileBlob.isEmpty()) {
        olderProfile(row.profileBlob, row.temperatureBlob, row.pressureBlob, double(interval), dive.samples);
        hasAir = !row.pressureBlob.isEmpty();
        hasTemp = !row.temperatureBlob.isEmpty();
    } else if (row.sampleBlob.size() >= 2) {
        // Byte 0 is the version and the records follow from byte 1, so version 3 has records at 1,
        // 24 and 47. Within a record the depth lies at offset 2, the pressure at 6 and the
        // temperature at 10.
        const THByteReader in(row.sampleBlob);
        const int version = in.u8(0);
        const int size = sampleRecordSize(version);
        // Without a start pressure on the row the pressure field of the records is not taken as a
        // reading, and hasAir stays false.
        const bool pressureKnown = row.startPressure.value_or(0) > 0;
        double time = 0;
        // Versions 1 to 3 write a signed byte, 0x7F for "no new reading": such a sample keeps
        // the last reading.
        hasTemp = true;
        // The test asks for a whole record, so a cut-off tail is dropped and the reads inside the
        // loop stay within the blob.
        for (qint64 r = 1; in.has(r, size); r += size) {
            if (in.u8(r + 2) == 0xFF && in.u8(r + 3) == 0xFF)
                continue; // an empty record: no sample, no time
            THSample sample;
            sample.time = float(time);
            sample.depth = in.f32(r + 2);
            if (pressureKnown) {
                sample.air = float(in.u32(r + 6) / 1000.0 * kPsi);
                hasAir = true;
            }
            // Versions 4 and 5 hold the temperature as a four-byte float, the others as one signed
            // byte, where 0xFE is −2. The 0x7F marker has to be tested on the raw byte, because as
            // a number it would be a plausible-looking 127.
            if (version == 4 || version == 5)
                sample.temp = THSampleTemperatures::sampleValue(double(in.f32(r + 10)));
            else
                sample.temp = in.u8(r + 10) == 0x7F ? THSampleTemperatures::kNoReading : float(in.i8(r + 10));
            dive.samples.push_back(sample);
            time += double(interval);
        }
        // The time has already moved one interval past the last sample. Three records 20 seconds
        // apart lie at 0, 20 and 40 and give 60 seconds.
        totalDuration = seconds(time);
    }
    // The row's temperatures widened to the profile's readings. A profile that carries
    // temperatures without a single reading read none at all: the row's 0s then stand for none
    // too, not for water at 0 °C.
    if (hasTemp) {
        const THSampleTemperatures::Range readings = THSampleTemperatures::readingsOf(dive.samples);
        // Both ends must be 0 for the row to be dropped. Row values of 0 and 4 are kept even when
        // no sample has a reading. The check has to come before the widening, which would mix the
        // two sources.
        if (!readings.hasReading() && temps.low == 0.0 && temps.high == 0.0)
            temps = {};
        temps.widen(readings);
    }
    dive.tempLow.setOptional(temps.low);
    dive.tempHigh.setOptional(temps.high);
    if (!dive.samples.empty())
        dive.averageDepth = averageOf(dive.samples);
    dive.totalDuration.setOptional(totalDuration);
    dive.hasAir = hasAir;
    dive.hasTemp = hasTemp;
    dive.hasNDT = false;
    dive.profileBlob = THProfileBlob::Version1;

    // Every mixture is breathed from the dive's cylinder for the whole profile.
    const double duration = double(dive.samples.size()) * double(interval);
    const double start = row.startPressure.value_or(0) / 1000.0 * kPsi;
    const double end = row.endPressure.value_or(0) / 1000.0 * kPsi;
    bool nitrox = false;
    for (const THDM4DiveRow::Mixture &mixture : row.mixtures) {
        // All mixtures get the same pressures and the full duration, since nothing read here says
        // when the diver switched.
        dive.tanks.push_back({double(mixture.oxygen), double(mixture.helium), start, end, duration, std::nullopt});
        // One mixture with 22 percent oxygen or more names the whole dive Nitrox. 21 percent stays
        // Air, as does a row without mixtures.
        nitrox = nitrox || mixture.oxygen >= 22;
    }
    dive.gasModel = THLocalized(nitrox ? QStringLiteral("Nitrox") : QStringLiteral("Air"));
    result.tags = row.tags;

    for (const THDM4DiveRow::Mark &mark : row.marks) {
        const int type = markEvent(mark.type);
        // The check for samples also protects the call to back() below, which needs at least one.
        if (type == 0 || dive.samples.empty())
            continue;
        // A mark moves to the first sample at or after its time, so that events fall on the
        // profile. With samples at 0, 20 and 40, a mark at 25 goes to 40; a mark at 90 finds no
        // later sample and keeps this default, also 40.
        double time = dive.samples.back().time;
        for (const THSample &s : dive.samples) {
            if (s.time >= mark.time) {
                time = s.time;
                break;
            }
        }
        dive.addEvent(type, time,
                      type == THEventTypeSetPoint ? THLocalized(QStringLiteral("SetPointChanged")) : QString());
    }
    dive.settleTemperatures();
    return result;
}

// ---- DM4 documents --------------------------------------------------------------------------

bool decodeDM4Document(const QByteArray &bytes, THSuuntoFileDive &result, QString *error)
{
    // Clears whatever the caller's object held, so a failed load leaves no old values behind.
    // False means only that the XML did not load. An unreadable start time returns true with the
    // dive itself marked as failed, so callers need to look at both.
    result = THSuuntoFileDive();
    pugi::xml_document xml;
    if (!THSmallXMLDocument::load(bytes, xml, error))
        return false;
    const pugi::xml_node root = xml.document_element();
    auto text = [&root](const char *name) { return THSmallXMLDocument::firstChildText(root.child(name)); };
    auto number = [&text](const char *name) { return integer(text(name)); };

    THDecodedDive &dive = result.dive;
    result.model = text("Source");
    result.serial = text("SourceSerialNumber");
    result.owner = QStringLiteral("Suunto Diver");
    // The text has to match this pattern in full, as in "2012-03-04T05:06:07". Added fractions of
    // a second make the start invalid.
    const QDateTime start = QDateTime::fromString(text("StartTime"), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    if (!start.isValid()) {
        THLog(QStringLiteral("[DM4] The document's StartTime \"%1\" is no date.").arg(text("StartTime")));
        dive.failWithoutMessage();
        return true;
    }
    dive.identifier = stampOf(start, result.serial);
    // The document gives a clock time without a zone, so it is stored as such, unlike the row's
    // startTime, which is an exact instant.
    dive.start = THDecodedStart::wallClock(start.date(), start.time());

    const qint64 interval = number("SampleInterval");
    dive.maxDepth = decimal(text("MaxDepth"));
    dive.sampleInterval = double(interval);
    dive.altitudeMode = modeText("A", number("AltitudeMode"));
    dive.personalMode = modeText("P", number("PersonalMode"));
    dive.gasModel = gasModelWithType(number("Mode"));
    result.notes = text("Note");
    dive.repetitiveDiveNumber = smallInteger(number("DiveNumberInSerie"));
    // The division is between whole numbers and drops the rest: 5430 seconds become 90 minutes.
    dive.surfaceInterval = double(number("SurfaceTime") / 60);
    result.visibility = text("Visibility");
    result.weather = text("Weather");
    result.weight = text("Weight");
    dive.cns = double(number("CnsEnd"));
    // The document's temperatures where it names them, widened to the profile's readings.
    THSampleTemperatures::Range temps;
    for (const char *name : {"StartTemperature", "EndTemperature"})
        if (!text(name).trimmed().isEmpty())
            if (const std::optional<double> reading = THSampleTemperatures::diveValue(double(number(name))))
                temps.widen(*reading);

    const QByteArray profile = THBase64::base64Decoded(text("ProfileBlob").toLatin1());
    const QByteArray temperature = THBase64::base64Decoded(text("TemperatureBlob").toLatin1());
    const QByteArray pressure = THBase64::base64Decoded(text("PressureBlob").toLatin1());
    olderProfile(profile, temperature, pressure, double(interval), dive.samples);
    // Without a temperature blob the samples hold only default values, which must not widen the
    // range.
    if (!temperature.isEmpty())
        temps.widen(THSampleTemperatures::readingsOf(dive.samples));
    dive.tempLow.setOptional(temps.low);
    dive.tempHigh.setOptional(temps.high);
    // The dive's length comes from the samples, not from an element of its own: 90 samples at 20
    // seconds give 1800. It serves as both the tank's duration and the dive's.
    const double total = double(dive.samples.size()) * double(interval);
    dive.hasAir = !pressure.isEmpty();
    dive.hasTemp = !temperature.isEmpty();
    dive.hasNDT = false;

    const pugi::xml_node mixtures = root.child("DiveMixtures");
    // Takes the first child that is an element, passing over comments and text between tags.
    // Further mixtures are not read, so a document gives at most one tank.
    if (const pugi::xml_node mixture =
            mixtures.find_child([](const pugi::xml_node &n) { return n.type() == pugi::node_element; })) {
        auto value = [&mixture](const char *name) {
            return integer(THSmallXMLDocument::firstChildText(mixture.child(name)));
        };
        dive.tanks.push_back({double(value("Oxygen")), double(value("Helium")), value("StartPressure") / 1000.0 * kPsi,
                              value("EndPressure") / 1000.0 * kPsi, total, std::nullopt});
    }
    dive.averageDepth = averageOf(dive.samples);
    dive.totalDuration.setOptional(seconds(total));
    dive.profileBlob = THProfileBlob::Version1;
    dive.computer = QStringLiteral("Suunto ") + result.model;
    dive.computerSerial = result.serial;
    dive.settleTemperatures();
    return true;
}

// ---- SDM dive files ---------------------------------------------------------------------------

namespace {

// The event of an SDM bookmark type; 0 for none.
int bookmarkEvent(qint64 type, const QString &model, const QString &text, QString *detail)
{
    // Type 123 means a different warning on these models than on others. The comparison is exact,
    // so the name must be spelled as in DEVICEMODEL.
    static const QStringList rgbmModels = {QStringLiteral("D4"),     QStringLiteral("D6"),
                                           QStringLiteral("D9"),     QStringLiteral("Vyper2"),
                                           QStringLiteral("Cobra2"), QStringLiteral("Cobra3")};
    switch (type) {
    case 8:
        return THEventTypeDiveTime;
    case 9:
        return THEventTypeUserDepthAlarm;
    case 13:
        return THEventTypeAirTime;
    case 28:
        return THEventTypeTissueWarning;
    case 30:
        return THEventTypePO2High;
    case 120:
        return THEventTypeAscentRate;
    case 121:
    case 129:
        return THEventTypeMandatorySafetyStopViolation;
    case 123:
        return rgbmModels.contains(model) ? THEventTypeRGBMWarning : THEventTypeAttention;
    case 124: {
        // The value starts two characters after the colon, past the space: "Bearing: 270" gives
        // "Heading: 270". Text without a colon has no value to show and becomes a plain bookmark.
        // This is the only type that fills the detail.
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        if (colon < 0)
            return THEventTypeBookmark;
        *detail = QStringLiteral("Heading: %1").arg(text.mid(colon + 2));
        return THEventTypeHeading;
    }
    // Known but without an event, so it is kept apart from the default, which would log it.
    case 125:
        return 0;
    case 126:
        return THEventTypeDeco;
    case 127:
        return THEventTypeSafetyStopCeilingError;
    default:
        THLog(QStringLiteral("Thalvon: unknown alarm: %1 (%2)").arg(type).arg(text));
        return 0;
    }
}

// The oxygen a gas-change bookmark names.
int changedOxygen(const QString &text)
{
    // With a lower-case "e" in the text, the number is taken from two places after the first one
    // up to, but not including, the last character: "Change 32%" gives "32". Otherwise the first
    // digits directly before a percent sign count, as in "Gas 32%". Text that yields no number
    // gives 0.
    const qsizetype e = text.indexOf(QLatin1Char('e'));
    if (e >= 0)
        return int(text.mid(e + 2, text.size() - 1 - (e + 2)).trimmed().toInt());
    static const QRegularExpression percent(QStringLiteral("^.*?([0-9]+)%.*$"));
    const QRegularExpressionMatch match = percent.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

}

// Header values set the starting gas and pressures, and the loop over the samples then carries
// them forward. The last tank can only be closed after the loop, when the dive's duration and the
// last pressure reading are known.
THSuuntoFileDive decodeSDM(const THSDMDocument &document)
{
    THSuuntoFileDive result;
    THDecodedDive &dive = result.dive;
    auto text = [&document](const char *name) { return document.value(QString::fromLatin1(name)); };
    auto number = [&text](const char *name) { return integer(text(name)); };
    // The division is on whole numbers, so header pressures are cut to full bars: 199900 counts as
    // 199 bar. Sample pressures keep their fraction.
    auto psiOf = [](qint64 value) { return double(value / 1000) * kPsi; };

    result.serial = text("WRISTOPID");
    // The model chosen here also decides how bookmarkEvent reads type 123, so it has to be set
    // before the samples are walked.
    result.model = document.has(QStringLiteral("DEVICEMODEL")) ? text("DEVICEMODEL") : QStringLiteral("(Manual)");
    result.owner = text("PERSONALINFO");

    // DATE and TIME by position: "dd?mm?yyyy hh?mm?ss".
    const QString stamp = text("DATE") + QLatin1Char(' ') + text("TIME");
    // The fixed positions need 10 characters of date, a space and 8 of time.
    if (stamp.size() < 19) {
        THLog(QStringLiteral("[SDE] The dive's date \"%1\" is too short.").arg(stamp));
        dive.failWithoutMessage();
        return result;
    }
    auto at = [&stamp](int from, int length) {
        bool ok = false;
        const int value = stamp.mid(from, length).toInt(&ok);
        // A failed toInt gives 0, which would pass as a valid hour, minute or second. The −1 makes
        // the date or time invalid, and the check below rejects the dive.
        return ok ? value : -1;
    };
    const int day = at(0, 2), month = at(3, 2), year = at(6, 4), hour = at(11, 2), minute = at(14, 2),
              second = at(17, 2);
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid()) {
        THLog(QStringLiteral("[SDE] The dive's date \"%1\" names no real day.").arg(stamp));
        dive.failWithoutMessage();
        return result;
    }
    // The numbers are not padded here, unlike in stampOf: 4 March 2012, 05:06:07 gives
    // "201234567-" before the serial. Padding them would change the identifier of dives already
    // stored.
    dive.identifier = QString::asprintf("%d%d%d%d%d%d-", year, month, day, hour, minute, second) + result.serial;
    dive.start = THDecodedStart::wallClock(date, time);

    // The water at the deepest point and at the end, as the computer read it; 0 (or no
    // element) is no reading, as in the samples.
    THSampleTemperatures::Range temperatures;
    for (const char *name : {"WATERTEMPMAXDEPTH", "WATERTEMPATEND"})
        if (const qint64 header = number(name); header != 0)
            if (const std::optional<double> reading = THSampleTemperatures::diveValue(double(header)))
                temperatures.widen(*reading);
    bool hasAir = number("HPTRANSMITTER") == 1;
    int oxygen = smallInteger(number("O2PCT"));
    const double cylinderStart = psiOf(number("CYLINDERSTARTPRESSURE"));
    const double cylinderEnd = psiOf(number("CYLINDERENDPRESSURE"));
    double gasStartPressure = cylinderStart, gasStart = 0;

    // A sample's TEMPERATURE of 0 is the computer's "no reading" (it reads the water at a few
    // points of the dive only). A bookmark's temperature counts for the extremes only: its
    // sample keeps what the samples carry.
    double previousPressure = 0, carriedPressure = 0, lastTime = 0;
    bool first = true;
    for (const THSDMSample &s : document.samples) {
        const double sampleTime = double(integer(s.sampleTime));
        double pressure = integer(s.pressure) / 1000.0 * kPsi;
        // Less than 1 psi counts as no reading, and the last one from a plain sample is used.
        // Before the first such reading this is still 0.
        if (pressure < 1)
            pressure = previousPressure;
        if (pressure > 0)
            hasAir = true;
        const qint64 temperature = integer(s.temperature);
        // The largest time is kept instead of the last one, so a sample out of order cannot
        // shorten the dive.
        if (sampleTime > 0)
            lastTime = std::max(lastTime, sampleTime);
        const QString &mark = s.bookmark;
        const qint64 markType = integer(s.bookmarkType);
        const bool bookmark = !mark.isEmpty() || markType != 0;
        const float reading = temperature != 0 ? THSampleTemperatures::sampleValue(double(temperature))
                                               : THSampleTemperatures::kNoReading;
        if (!std::isnan(reading))
            temperatures.widen(double(reading));
        // Only plain samples update the carried pressures. A bookmark's own pressure can start a
        // new gas, but it does not show up in the profile.
        if (!bookmark) {
            carriedPressure = pressure;
            previousPressure = pressure;
            // A gas whose start pressure the file leaves at 0 starts at its first reading.
            if (gasStartPressure == 0 && pressure > 0)
                gasStartPressure = pressure;
        } else if (markType == 135) {
            const int newOxygen = changedOxygen(mark);
            // Closes the gas breathed so far, using the oxygen from before the change. With 21
            // percent from 0 and a change to 50 at 600 seconds, this tank lasts 600; if the dive
            // ends at 1800, the tank pushed after the loop lasts 1200. A change on the very first
            // sample has no carried reading yet, so the header's end pressure is used.
            dive.tanks.push_back({double(oxygen), 0.0, gasStartPressure, first ? cylinderEnd : carriedPressure,
                                  sampleTime - gasStart, std::nullopt});
            dive.addEvent(THEventTypeGasChange, sampleTime,
                          THLocalized(QStringLiteral("SwitchedToGas"))
                              .arg(THUtilities::displayNameForGasWithOxygen(newOxygen, 0)));
            oxygen = newOxygen;
            gasStart = sampleTime;
            // May be 0 when nothing has been read yet; the next plain sample with a pressure then
            // fills it in.
            gasStartPressure = pressure;
        } else {
            QString detail;
            if (const int type = bookmarkEvent(markType, result.model, mark, &detail))
                dive.addEvent(type, sampleTime, detail);
        }
        // Bookmarks make a sample too, with their own time and depth but the carried pressure and
        // no temperature.
        THSample sample;
        sample.time = float(sampleTime);
        sample.depth = THCheckedNumbers::toFloat(decimal(s.depth)).value_or(0.0f);
        sample.air = float(carriedPressure);
        sample.temp = bookmark ? THSampleTemperatures::kNoReading : reading;
        dive.samples.push_back(sample);
        first = false;
    }

    // The header's DIVETIMESEC counts only when no sample has a time above 0. A sample time too
    // large for an int gives 0.
    const int duration = lastTime > 0 ? seconds(lastTime).value_or(0) : smallInteger(number("DIVETIMESEC"));
    dive.hasAir = hasAir;
    dive.hasTemp = true; // the format carries temperatures: the samples say which are readings
    dive.profileBlob = THProfileBlob::Version1;
    dive.sampleInterval = double(number("SAMPLEINTERVAL"));
    dive.computer = QStringLiteral("Suunto ") + result.model;
    dive.computerSerial = result.serial;
    dive.totalDuration = duration;
    result.weight = text("WEIGTH");
    result.notes = text("LOGNOTES");
    dive.gasModel = gasModelWithType(number("GASMODE"));
    dive.altitudeMode = modeText("A", number("ALTMODE"));
    dive.personalMode = modeText("P", number("PMODE"));
    result.diveNumber = smallInteger(number("DIVENUMBER"));
    result.visibility = text("WATERVISIBILITYDESC");
    // A site is stored only if at least one of the three names is present, so coordinates alone do
    // not create one. They are taken as a pair, since one without the other marks no place.
    if (document.has(QStringLiteral("COUNTRY")) || document.has(QStringLiteral("LOCATION"))
        || document.has(QStringLiteral("SITE"))) {
        THSuuntoFileDive::Site site{text("COUNTRY"), text("LOCATION"), text("SITE"), std::nullopt, std::nullopt};
        if (document.has(QStringLiteral("GPSLAT")) && document.has(QStringLiteral("GPSLON"))) {
            site.latitude = decimal(text("GPSLAT"));
            site.longitude = decimal(text("GPSLON"));
        }
        result.site = site;
    }
    result.buddy = text("PARTNER");
    result.boatName = text("BOATNAME");
    result.weather = text("WEATHER");
    result.diveMaster = text("DIVEMASTER");
    dive.averageDepth = decimal(text("MEANDEPTH"));
    dive.maxDepth = decimal(text("MAXDEPTH"));
    dive.surfaceInterval = double(number("SURFACETIME") / 60);
    dive.repetitiveDiveNumber = smallInteger(number("DCDIVENUMBER"));
    dive.rgbmPercent = double(number("RGBMPCT"));
    // A file that leaves the cylinder's end pressure at 0 ends the last gas at its last reading.
    const double endPressure = cylinderEnd > 0 ? cylinderEnd : carriedPressure;
    // Closes the gas still in use. A dive without a gas change gets its single tank here, with
    // gasStart still 0 and so the full duration.
    dive.tanks.push_back({double(oxygen), 0.0, gasStartPressure, endPressure, duration - gasStart, std::nullopt});
    dive.tempHigh.setOptional(temperatures.high);
    dive.tempLow.setOptional(temperatures.low);
    dive.airTemp = double(number("AIRTEMP"));
    dive.hasNDT = false;
    // Runs last, as in the DM4 decoders, after the samples, the extremes and hasTemp are set.
    dive.settleTemperatures();
    return result;
}

}
