/*
 * Turns the bytes of one dive into a THDecodedDive. decode checks the size and the start date,
 * picks a row of kModes by the dive-mode byte and hands it to walkRecords, which appends the
 * samples to the dive and returns the depth and temperature totals. The summary values are then
 * worked out from both. The mode has to be settled before the walk, because it gives the offset of
 * the first record and the seconds a depth record lasts.
 */
#include "THParserGoa.h"

#include "THByteReader.h"
#include "THParserRegistry.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"

#include <QDate>
#include <QTime>
#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

const QString THParserGoa::parserType = QStringLiteral("cressi_goa_parser");

TH_REGISTER_PARSER(THParserGoa, "cressi_goa_parser", 1)

namespace {

// The header fields end with the oxygen byte at 34.
constexpr qint64 kGoaMinimumSize = 35;

struct GoaMode {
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

// What the records add up to besides the samples.
struct GoaRecords {
    // Grows by one value per depth record, in metres; surface samples add nothing to it.
    double depthSum = 0;
    double maxDepth = 0;
    // Both temperatures stay empty until a temperature record is met, and they are set together,
    // so testing one is enough.
    std::optional<double> tempHigh;
    std::optional<double> tempLow;
};

// The records: the low two bits name the kind (0 and 1 depth, 2 time step, 3 temperature), the
// upper fourteen bits are the value. A depth record is one interval; in a free dive a long time
// step is a stay at the surface.
GoaRecords walkRecords(const THByteReader &in, const GoaMode &mode, bool freeDive, double oxygenFraction,
                       std::vector<THSample> &samples)
{
    GoaRecords out;
    qint64 time = 0;
    double depth = 0;
    double temperature = 0;
    bool firstRecord = true;
    // A single byte left over at the end is ignored. Data that pass the size check but end before
    // this mode's header does give no records and no samples.
    for (qint64 offset = mode.headerSize; in.has(offset, 2); offset += 2) {
        const std::uint16_t word = in.u16(offset);
        const int kind = word & 0x03;
        // The word 0x0190 is 400: its low two bits are 0, a depth, and 400 >> 2 is 100, which
        // gives 10.0 m.
        const int value = word >> 2;
        // The first record yields a sample whatever its kind, so the profile has a starting point
        // even when it opens with a temperature or a time step.
        bool append = firstRecord;
        firstRecord = false;
        switch (kind) {
        case 0:
        case 1:
            // Only the low eleven bits of the value are depth, in tenths of a metre, so 204.7 m is
            // the largest that can come out.
            depth = (value & 0x7FF) / 10.0;
            out.depthSum += depth;
            out.maxDepth = std::max(out.maxDepth, depth);
            // The clock moves before the sample is made, so a depth is stamped with the end of its
            // interval: the first one of a scuba dive lies at 5 s.
            time += mode.interval;
            append = true;
            break;
        case 2:
            // More than two intervals are needed so that the arrival falls after the departure.
            // With interval 2, a step of 60 at second 100 puts surface samples at 102 and 158 and
            // moves the clock to 160.
            if (freeDive && value > 2 * mode.interval) {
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
            // With one sample so far, that sample was made before this temperature was known. It
            // takes the value over, and the range starts afresh from here.
            if (samples.size() == 1) {
                samples.front().temp = float(temperature);
                out.tempHigh = out.tempLow = temperature;
            } else {
                out.tempLow = out.tempLow ? std::min(*out.tempLow, temperature) : temperature;
                out.tempHigh = out.tempHigh ? std::max(*out.tempHigh, temperature) : temperature;
            }
            break;
        }
        if (append) {
            THSample sample;
            sample.time = float(time);
            sample.depth = float(depth);
            sample.temp = float(temperature);
            // Ambient pressure in bar is taken as depth / 10 + 1: at 30 m with 32 % oxygen this is
            // 4.0 * 0.32 = 1.28.
            if (mode.hasGas)
                sample.ppo2 = float((depth + 10.0) / 10.0 * oxygenFraction);
            samples.push_back(sample);
        }
    }
    return out;
}

}

THDecodedDive THParserGoa::decode(const QByteArray &bytes, const THDecodeContext &context)
{
    THDecodedDive dive;
    const THByteReader in(bytes);
    THLog(QStringLiteral("[Goa] Parsing dive size=%1").arg(bytes.size()));
    // This one test covers the fixed header reads below, the last of which is the oxygen byte.
    if (in.size() < kGoaMinimumSize) {
        THLog(QStringLiteral("[Goa] The dive is too short for its header."));
        return dive.fail(THLocalized(QStringLiteral("ParserDataTooShort")));
    }

    const int year = in.u16(17);
    const int month = in.u8(19);
    const int day = in.u8(20);
    const int hour = in.u8(21);
    const int minute = in.u8(22);
    const QDate startDate(year, month, day);
    const QTime startTime(hour, minute, 0);
    if (!startDate.isValid() || !startTime.isValid()) {
        THLog(QStringLiteral("[Goa] The dive's date is not valid."));
        return dive.fail(THLocalized(QStringLiteral("ParserInvalidDate")));
    }
    dive.identifier = identifierForStart(context.serial, startDate, startTime);
    dive.rewritesIdentifier = true;
    THLog(QStringLiteral("[Goa] ident=%1").arg(dive.identifier));

    const int diveMode = in.u8(2);
    THLog(QStringLiteral("[Goa] divemode: %1").arg(diveMode));
    if (diveMode >= int(std::size(kModes))) {
        // Without a known mode the header size, and so where the profile starts, is unknown.
        THLog(QStringLiteral("[Goa] Unknown dive mode %1.").arg(diveMode));
        return dive.fail(THLocalized(QStringLiteral("ParserUnknownDiveMode")));
    }
    const GoaMode &mode = kModes[diveMode];
    const int oxygen = in.u8(34);

    const GoaRecords records = walkRecords(in, mode, diveMode == 2, oxygen / 100.0, dive.samples);
    const std::vector<THSample> &samples = dive.samples;
    const double depthSum = records.depthSum;
    const double maxDepth = records.maxDepth;
    const std::optional<double> &tempHigh = records.tempHigh;
    const std::optional<double> &tempLow = records.tempLow;
    // Divides by samples, not by depth records, so the two surface samples of a free dive count as
    // zero depth.
    const double averageDepth = samples.empty() ? 0.0 : depthSum / double(samples.size());
    // Taken from the last sample, so time steps after it do not lengthen the dive.
    const double duration = samples.empty() ? 0.0 : double(samples.back().time);

    dive.start = THDecodedStart::wallClock(startDate, startTime);
    dive.personalMode = QStringLiteral("--");
    dive.altitudeMode = QStringLiteral("--");
    dive.gasModel = THLocalized(QString::fromLatin1(mode.gasKey));
    dive.rgbmPercent = 100.0;
    if (mode.hasDecoModel)
        dive.decoModel = THLocalized(QStringLiteral("DecoModelMares"));
    else
        dive.decoModel.setAbsent();
    dive.sampleInterval = double(mode.interval);
    dive.maxDepth = maxDepth;
    dive.averageDepth = averageDepth;
    // Capped before the cast, because converting a double beyond the range of int is undefined.
    dive.totalDuration = int(std::min(duration, double(std::numeric_limits<int>::max())));
    if (tempHigh) {
        dive.tempHigh = *tempHigh;
        dive.tempLow = *tempLow;
    }
    dive.hasAir = false;
    dive.hasTemp = true;
    dive.hasPPO2 = mode.hasGas && !samples.empty();
    dive.profileBlob = THProfileBlob::Version1;
    // The one tank lasts the whole dive and has zero pressures, as the records carry none.
    if (mode.hasGas)
        dive.tanks.push_back(THDecodedTank{double(oxygen), 0, 0.0, 0.0, duration, std::nullopt});
    dive.rawData = bytes;
    dive.parserType = parserType;
    dive.parserVersion = parserVersion;
    return dive;
}
