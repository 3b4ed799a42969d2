/*
 * Turns one logged dive into samples and summary values and stores them through the base class.
 * The header gives the start, the dive mode and the oxygen percentage; the mode selects a row of a
 * table that fixes where the records begin and how many seconds a depth record lasts. A single
 * pass over the 16-bit records then keeps a running time, depth and temperature, from which
 * samples are made. Totals gathered in that pass are written to the dive at the end, together with
 * the raw bytes.
 */
#include "THParserCressiGoa.h"

#include "THByteReader.h"
#include "THParserRegistry.h"

#include "model/THDive.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "samples/THUtilitiesSamples.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>
#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

const QString THParserGoa::parserType = QStringLiteral("cressi_goa_parser");

TH_REGISTER_PARSER(THParserGoa, "cressi_goa_parser", 1)

namespace {

// The header fields end with the oxygen byte at 34.
constexpr qint64 kMinimumSize = 35;

// What differs between dive modes. A row's position must equal its mode byte, because parseDive
// indexes the table with that byte directly.
struct GoaMode {
    // Offset of the first record, counted from the start of the data.
    qint64 headerSize;
    int interval; // seconds per depth record
    const char *gasKey; // localisation key of the gas model
    bool hasDecoModel;
    bool hasGas; // ppO2 per sample and one tank
};

// Indexed by the dive-mode byte: scuba air, scuba nitrox, free dive, gauge.
constexpr GoaMode kModes[] = {
    {0x61, 5, "Air", true, true},
    {0x61, 5, "Air", true, true},
    {0x2B, 2, "Free", false, false},
    {0x2D, 5, "Air", true, false},
};

}

// Every check, including the one for an existing dive, comes before prepareDive, so rejected data
// never reaches the code that fills the dive.
THParseResult THParserGoa::parseDive()
{
    if (!openRefresh())
        return THParseResultFailed;
    if (!checkDevice())
        return THParseResultFailed;

    const QByteArray bytes = data();
    const THByteReader in(bytes);
    THLog(QStringLiteral("[Goa] Parsing dive size=%1").arg(bytes.size()));
    if (in.size() < kMinimumSize) {
        THLog(QStringLiteral("[Goa] The dive is too short for its header."));
        return fail(THLocalized(QStringLiteral("ParserDataTooShort")));
    }

    const int year = in.u16(17);
    const int month = in.u8(19);
    const int day = in.u8(20);
    const int hour = in.u8(21);
    const int minute = in.u8(22);
    const QDate startDate(year, month, day);
    // The header is read to the minute only, so seconds are zero in both the identifier and the
    // stored date.
    const QTime startTime(hour, minute, 0);
    if (!startDate.isValid() || !startTime.isValid()) {
        THLog(QStringLiteral("[Goa] The dive's date is not valid."));
        return fail(THLocalized(QStringLiteral("ParserInvalidDate")));
    }
    const QString ident = identifierForStart(startDate, startTime);
    THLog(QStringLiteral("[Goa] ident=%1").arg(ident));
    if (shouldSkipExistingDive(ident))
        return THParseResultDiveExists;
    setIdentifier(ident);

    const int diveMode = in.u8(2);
    THLog(QStringLiteral("[Goa] divemode: %1").arg(diveMode));
    if (diveMode >= int(std::size(kModes))) {
        // Without a known mode the header size, and so where the profile starts, is unknown.
        THLog(QStringLiteral("[Goa] Unknown dive mode %1.").arg(diveMode));
        return fail(THLocalized(QStringLiteral("ParserUnknownDiveMode")));
    }
    const GoaMode &mode = kModes[diveMode];
    const int oxygen = in.u8(34);
    const double oxygenFraction = oxygen / 100.0;

    // The records: the low two bits name the kind, the upper fourteen bits are the value.
    std::vector<THSample> samples;
    qint64 time = 0;
    double depth = 0;
    double temperature = 0;
    double depthSum = 0;
    double maxDepth = 0;
    std::optional<double> tempHigh;
    std::optional<double> tempLow;
    bool firstRecord = true;
    // An odd last byte is ignored. Data that ends before the mode's header does (40 bytes against
    // 97) gives no samples but is still stored, with zero depth and duration.
    for (qint64 offset = mode.headerSize; in.has(offset, 2); offset += 2) {
        const std::uint16_t word = in.u16(offset);
        const int kind = word & 0x03;
        const int value = word >> 2;
        // The first record yields a sample whatever its kind, so a leading temperature record
        // gives one at time 0 and depth 0.
        bool append = firstRecord;
        firstRecord = false;
        switch (kind) {
        case 0:
        case 1:
            // Tenths of a metre in the low eleven bits of the value: word 0x01F4 has kind 0 and
            // value 125, so 12.5 m. The three bits above are masked off.
            depth = (value & 0x7FF) / 10.0;
            depthSum += depth;
            maxDepth = std::max(maxDepth, depth);
            time += mode.interval;
            append = true;
            break;
        case 2:
            // The limit keeps the first added point before the second. With time 40 and value 60
            // they fall at 42 and 98, and time then moves on to 100.
            if (diveMode == 2 && value > 2 * mode.interval) {
                // The surface stretch between two immersions.
                THSample leave;
                leave.time = float(time + mode.interval);
                leave.temp = float(temperature);
                samples.push_back(leave);
                THSample arrive;
                arrive.time = float(time + value - mode.interval);
                arrive.temp = float(temperature);
                samples.push_back(arrive);
            }
            time += value;
            break;
        default:
            temperature = value / 10.0;
            // The only sample so far may predate any temperature reading, so it takes this one and
            // the range restarts from it. Word 0x035F has kind 3 and value 215: 21.5 degrees.
            if (samples.size() == 1) {
                samples.front().temp = float(temperature);
                tempHigh = tempLow = temperature;
            } else {
                tempLow = tempLow ? std::min(*tempLow, temperature) : temperature;
                tempHigh = tempHigh ? std::max(*tempHigh, temperature) : temperature;
            }
            break;
        }
        if (append) {
            THSample sample;
            sample.time = float(time);
            sample.depth = float(depth);
            sample.temp = float(temperature);
            // Ambient pressure is taken as 1 bar plus 1 bar per 10 m: at 20 m with 32% oxygen, 3.0
            // * 0.32 = 0.96.
            if (mode.hasGas)
                sample.ppo2 = float((depth + 10.0) / 10.0 * oxygenFraction);
            samples.push_back(sample);
        }
    }

    const double averageDepth = samples.empty() ? 0.0 : depthSum / double(samples.size());
    // The last sample sets the duration, so seconds from a closing time record count only as far
    // as they produced a sample.
    const double duration = samples.empty() ? 0.0 : double(samples.back().time);

    if (!prepareDive())
        return THParseResultFailed;
    THDive *d = dive();

    d->setTimezone(QTimeZone::systemTimeZone());
    d->setDate(QDateTime(startDate, startTime));
    d->setValueForKey(QStringLiteral("identifier"), ident);
    d->setValueForKey(QStringLiteral("personalMode"), QStringLiteral("--"));
    d->setValueForKey(QStringLiteral("altitudeMode"), QStringLiteral("--"));
    d->setValueForKey(QStringLiteral("gasModel"), THLocalized(QString::fromLatin1(mode.gasKey)));
    d->setValueForKey(QStringLiteral("rgbmPercent"), 100.0);
    d->setValueForKey(QStringLiteral("decoModel"),
                      mode.hasDecoModel ? QVariant(THLocalized(QStringLiteral("DecoModelMares"))) : QVariant());
    d->setValueForKey(QStringLiteral("sampleInterval"), double(mode.interval));
    d->setValueForKey(QStringLiteral("maxDepth"), maxDepth);
    d->setValueForKey(QStringLiteral("averageDepth"), averageDepth);
    d->setValueForKey(QStringLiteral("totalDuration"),
                      int(std::min(duration, double(std::numeric_limits<int>::max()))));
    // Both limits are always set together, so testing one covers the other. Without a temperature
    // record neither key is written.
    if (tempHigh) {
        d->setValueForKey(QStringLiteral("tempHigh"), *tempHigh);
        d->setValueForKey(QStringLiteral("tempLow"), *tempLow);
    }
    d->setValueForKey(QStringLiteral("hasAir"), false);
    d->setValueForKey(QStringLiteral("hasTemp"), true);
    d->setValueForKey(QStringLiteral("hasPPO2"), mode.hasGas && !samples.empty());
    d->setSamples(THUtilities::sampleDataForArrayOfSamples(samples));
    if (mode.hasGas)
        addTank(oxygen, 0, 0, 0, duration);

    d->setValueForKey(QStringLiteral("rawData"), bytes);
    setParserTypeAndVersion(parserType, parserVersion);
    return THParseResultSuccess;
}
