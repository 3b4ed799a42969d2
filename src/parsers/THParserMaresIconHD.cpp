#include "THParserMaresIconHD.h"
#include "util/THUnitConstants.h"

#include "THByteReader.h"
#include "THParserRegistry.h"

#include "model/THDive.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "samples/THUtilitiesSamples.h"
#include "util/THUtilitiesGas.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>
#include <algorithm>
#include <limits>
#include <cmath>
#include <optional>
#include <vector>

const QString THParserIconHD::parserType = QStringLiteral("mares_icon_style_parser");
const QString THParserIconHD::messageUnexpectedLength = QStringLiteral("Unexpected profile length");

TH_REGISTER_PARSER(THParserIconHD, "mares_icon_style_parser", 1)

namespace {

using THUnitConstants::kPsiPerBar;
// Seconds between the records of every model but the Smart Apnea.
constexpr double kDiveInterval = 5;
// Depths shallower than this are left out of the average.
constexpr double kAverageDepthFloor = 0.9;
// A profile never needs more samples than this (an apnea session of days at the finest
// interval); a longer one is damage.
constexpr size_t kMaxSamples = 1000000;

enum class Model { IconHD, NetReady, QuadAir, Smart, SmartAir, SmartApnea };

// Where the fields of one model's header lie; offsets are from the start of the header.
struct Layout {
    Model model = Model::IconHD;
    qint64 headerSize = 92;
    qint64 sampleSize = 8;
    qint64 tail = 0;
    qint64 date = 6;
    qint64 maxDepth = 4;
    qint64 oxygen = 20;
    qint64 gasTable = 4;
    qint64 pressures = -1; // none
    bool pressureBlocks = false;
};

Layout layoutFor(const QString &device, int modeBits)
{
    const bool free = modeBits == 3;
    Layout l;
    if (device == QLatin1String("Icon HD Net Ready")) {
        l = Layout{Model::NetReady, 128, 12, 0, 6, 4, 20, 4, 92, true};
    } else if (device == QLatin1String("Quad Air")) {
        l = Layout{Model::QuadAir, free ? 48 : 132, free ? 6 : 12, 0, 6, 4, 20, 4, 96, true};
    } else if (device == QLatin1String("Smart")) {
        l = Layout{Model::Smart, free ? 46 : 92, free ? 6 : 8, 4, free ? 32 : 2, 0, 13, 0, -1, false};
    } else if (device == QLatin1String("Smart Air")) {
        l = Layout{Model::SmartAir, free ? 48 : 132, free ? 6 : 12, 4, free ? 34 : 2, 28, 16, 0, 92, true};
    } else if (device == QLatin1String("Smart Apnea")) {
        l = Layout{Model::SmartApnea, 80, 14, 6, 64, 58, 14, 0, -1, false};
    }
    return l;
}

struct PendingTank {
    double oxygen;
    double airStart;
    double airEnd;
    double duration;
};

struct PendingEvent {
    double time;
    QString detail;
};

}

THParseResult THParserIconHD::parseDive()
{
    if (!openRefresh())
        return THParseResultFailed;
    if (!checkDevice())
        return THParseResultFailed;

    const QByteArray bytes = data();
    const THByteReader in(bytes);
    const qint64 size = in.size();
    // The length of profile and header; the header ends there.
    const qint64 length = in.has(0, 4) ? qint64(in.u32(0)) : -1;
    auto unexpectedLength = [&] {
        THLog(QStringLiteral("[IconHD] Unexpected profile length: %1 != %2").arg(size).arg(length));
        return fail(messageUnexpectedLength);
    };
    if (length < 4 || length > size)
        return unexpectedLength();

    const int modeBits = in.u16(length - 2) & 0x03;
    const bool freeLayout = modeBits == 3;
    const Layout layout = layoutFor(device(), modeBits);
    if (freeLayout && (layout.model == Model::QuadAir || layout.model == Model::SmartAir))
        THLog(QStringLiteral("[IconHD] using header 0x30"));
    if ((!freeLayout && length < 96) || length < layout.headerSize)
        return unexpectedLength();

    const qint64 headerStart = length - layout.headerSize;
    // Header fields are read from the header alone: a field the layout places beyond it is absent.
    const QByteArray headerBytes = bytes.mid(headerStart, layout.headerSize);
    const THByteReader header(headerBytes);

    const int hour = header.u16(layout.date);
    const int minute = header.u16(layout.date + 2);
    const int day = header.u16(layout.date + 4);
    const int month = header.u16(layout.date + 6) + 1;
    const int year = header.u16(layout.date + 8) + 1900;
    const QDate startDate(year, month, day);
    const QTime startTime(hour, minute, 0);
    if (!startDate.isValid() || !startTime.isValid()) {
        THLog(QStringLiteral("[IconHD] The dive's date is not valid."));
        return fail(THLocalized(QStringLiteral("ParserInvalidDate")));
    }
    const QString ident = identifierForStart(startDate, startTime);
    if (shouldSkipExistingDive(ident))
        return THParseResultDiveExists;
    setIdentifier(ident);

    const bool isApnea = layout.model == Model::SmartApnea;
    const bool isSmart = layout.model == Model::Smart;
    int diveMode;
    if (isApnea)
        diveMode = in.u16(length - 4) & 0x03;
    else if (isSmart || layout.model == Model::SmartAir)
        diveMode = modeBits;
    else
        diveMode = header.u8(0) & 0x0F;

    double maxDepth = header.u16(layout.maxDepth) / 10.0;
    int oxygen = header.u8(layout.oxygen);
    QString gasModelKey = QStringLiteral("Air");
    switch (diveMode) {
    case 0:
        oxygen = 21;
        break;
    case 1:
        gasModelKey = QStringLiteral("Gauge");
        oxygen = 21;
        break;
    case 2:
        gasModelKey = QStringLiteral("Nitrox");
        break;
    case 3:
        gasModelKey = QStringLiteral("Free");
        break;
    default:
        break;
    }

    // Cylinder pressures of the header: each pair replaces the one before; a pair of 0 and 0
    // (or 36000, the marker of no transmitter) ends the list.
    bool hasPressureData = false;
    double headerStartPressure = 0;
    double headerEndPressure = 0;
    if (layout.pressures >= 0) {
        for (int i = 0; i < 3; ++i) {
            const int start = header.u16(layout.pressures + 4 * i);
            const int end = header.u16(layout.pressures + 4 * i + 2);
            if (start == 0 && (end == 0 || end == 36000))
                break;
            headerStartPressure = start / 100.0 * kPsiPerBar;
            headerEndPressure = end / 100.0 * kPsiPerBar;
            hasPressureData = true;
        }
    }

    // Temperatures for a profile that gives none.
    const bool smartAirFree = layout.model == Model::SmartAir && freeLayout;
    const qint64 lowAt = smartAirFree ? size - layout.headerSize + 30 : size - layout.tail - 22;
    const qint64 highAt = smartAirFree ? size - layout.headerSize + 32 : size - layout.tail - 20;
    const double defaultLow = in.has(lowAt, 2) ? in.i16(lowAt) / 10.0 : 0.0;
    const double defaultHigh = in.has(highAt, 2) ? in.i16(highAt) / 10.0 : 0.0;

    double interval = kDiveInterval;
    if (isApnea) {
        interval = 1.0 / double(1 << ((header.u16(28) >> 9) & 0x03));
        THLog(QStringLiteral("[IconHD] Apnea Interval: %1").arg(interval, 0, 'f', 2));
    }

    int oxygenTable[3] = {0, 0, 0};
    if (diveMode == 0) {
        oxygenTable[0] = 21;
    } else if (diveMode != 1 && diveMode != 3) {
        for (int i = 0; i < 3; ++i) {
            if (header.u8(layout.gasTable + 17 + 4 * i) & 0x80)
                break;
            oxygenTable[i] = header.u8(layout.gasTable + 16 + 4 * i);
        }
    }

    qint64 profileEnd = size - layout.headerSize;
    if (layout.model == Model::NetReady)
        profileEnd = size - layout.headerSize - 32 * layout.sampleSize - 64;
    else if (!isApnea && !smartAirFree && THSettings::shared().boolValue(QStringLiteral("preferBottomTime")))
        profileEnd = size - layout.headerSize - 36 * layout.sampleSize;
    auto fits = [&](qint64 offset, qint64 width) {
        return offset >= 0 && offset + width <= profileEnd && in.has(offset, width);
    };

    std::vector<THSample> samples;
    std::vector<PendingTank> tanks;
    std::vector<PendingEvent> events;
    double time = 0;
    double segmentDuration = 0;
    double currentPressure = headerStartPressure;
    // The pressure at the start of the gas being breathed; unknown (negative) after a switch until
    // the next pressure block.
    double segmentStartPressure = currentPressure;
    double depthSum = 0;
    int depthCount = 0;
    std::optional<double> tempLow;
    std::optional<double> tempHigh;
    int previousGas = -1;
    auto countDepth = [&](double depth) {
        if (depth >= kAverageDepthFloor) {
            depthSum += depth;
            ++depthCount;
        }
    };

    if (isApnea) {
        qint64 p = 4;
        while (fits(p, 14) && samples.size() < kMaxSamples) {
            const int immersion = in.u16(p + 2);
            const int surface = in.u16(p + 4);
            const double temperature = in.i16(p + 6) / 10.0;
            if (time == 0 || !tempLow) {
                tempLow = tempHigh = temperature;
            } else {
                tempLow = std::min(*tempLow, temperature);
            }
            if (surface > 0) {
                auto addSurface = [&](double at) {
                    THSample sample;
                    sample.time = float(at);
                    sample.temp = float(temperature);
                    samples.push_back(sample);
                };
                addSurface(time + interval);
                const qint64 last = qint64(std::floor(time + surface)) - 1;
                for (qint64 second = qint64(std::ceil(time + interval)) + 1;
                     second < last && samples.size() < kMaxSamples; ++second)
                    addSurface(double(second));
                addSurface(time + surface);
                time += surface;
                segmentDuration += surface;
            }
            tempHigh = std::max(*tempHigh, temperature);
            qint64 q = p + 14;
            for (qint64 taken = 0; double(taken) * interval < immersion && fits(q, 2); ++taken, q += 2) {
                const double depth = in.u16(q) / 10.0;
                time += interval;
                THSample sample;
                sample.time = float(time);
                sample.depth = float(depth);
                sample.temp = float(temperature);
                samples.push_back(sample);
                maxDepth = std::max(maxDepth, depth);
                countDepth(depth);
            }
            p = q;
        }
    } else if (diveMode == 3) {
        for (qint64 p = 4; fits(p, layout.sampleSize); p += layout.sampleSize) {
            maxDepth = std::max(maxDepth, in.u16(p) / 10.0);
            time += in.u16(p + 2) + in.u16(p + 4);
        }
    } else {
        qint64 p = 4;
        for (int record = 1; fits(p, layout.sampleSize); ++record) {
            time += kDiveInterval;
            segmentDuration += kDiveInterval;
            const double depth = in.u16(p) / 10.0;
            const double temperature = (in.u16(p + 2) & 0x0FFF) / 10.0;
            int gas = in.u8(p + 3) >> 4;
            // The oxygen table has three gases; a higher index keeps the gas breathed before.
            if (gas > 2)
                gas = previousGas >= 0 ? previousGas : 0;
            tempLow = tempLow ? std::min(*tempLow, temperature) : temperature;
            tempHigh = tempHigh ? std::max(*tempHigh, temperature) : temperature;

            if (record > 1 && gas != previousGas) {
                tanks.push_back(PendingTank{double(oxygenTable[previousGas]),
                                            (segmentStartPressure >= 0 ? segmentStartPressure : currentPressure),
                                            currentPressure, segmentDuration});
                events.push_back(
                    PendingEvent{time, THLocalized(QStringLiteral("SwitchedToGas"))
                                           .arg(THUtilities::displayNameForGasWithOxygen(oxygenTable[gas], 0))});
                segmentDuration = 0;
                segmentStartPressure = -1;
            }

            THSample sample;
            sample.time = float(time);
            sample.depth = float(depth);
            sample.temp = float(temperature);
            sample.air = float(currentPressure);
            sample.ppo2 = float((depth + 10.0) / 10.0 * oxygenTable[gas] / 100.0);
            p += layout.sampleSize;

            if (layout.pressureBlocks && record % 4 == 0) {
                if (!fits(p, 8)) {
                    samples.push_back(sample);
                    countDepth(depth);
                    previousGas = gas;
                    break;
                }
                currentPressure = in.u16(p) / 100.0 * kPsiPerBar;
                if (currentPressure > 0)
                    hasPressureData = true;
                sample.air = float(currentPressure);
                if (segmentStartPressure < 0)
                    segmentStartPressure = currentPressure;
                p += 8;
            }
            samples.push_back(sample);
            countDepth(depth);
            previousGas = gas;
        }
    }
    if (samples.size() >= kMaxSamples)
        THLog(QStringLiteral("[IconHD] The profile stops at %1 samples.").arg(samples.size()));

    if (!prepareDive())
        return THParseResultFailed;
    THDive *d = dive();

    // The date goes in with the zone the dive had, then the zone becomes this machine's.
    d->setDate(QDateTime(startDate, startTime));
    d->setTimezone(QTimeZone::systemTimeZone());
    d->setValueForKey(QStringLiteral("identifier"), ident);
    d->setValueForKey(QStringLiteral("personalMode"), QStringLiteral("--"));
    d->setValueForKey(QStringLiteral("altitudeMode"), QStringLiteral("--"));
    d->setValueForKey(QStringLiteral("gasModel"), THLocalized(gasModelKey));
    d->setValueForKey(QStringLiteral("rgbmPercent"), 100.0);
    d->setValueForKey(QStringLiteral("decoModel"), THLocalized(QStringLiteral("DecoModelMares")));
    if (!isSmart && !isApnea)
        d->setValueForKey(QStringLiteral("cns"), in.u16(length - 2) / 100.0);
    d->setValueForKey(QStringLiteral("sampleInterval"), interval);

    for (const PendingTank &tank : tanks)
        addTank(tank.oxygen, 0, tank.airStart, tank.airEnd, tank.duration);
    for (const PendingEvent &event : events)
        insertEvent(THEventTypeGasChange, event.time, event.detail);

    d->setSamples(THUtilities::sampleDataForArrayOfSamples(samples));
    d->setValueForKey(QStringLiteral("totalDuration"), int(std::min(time, double(std::numeric_limits<int>::max()))));
    d->setValueForKey(QStringLiteral("averageDepth"), depthSum / double(std::max(depthCount, 1)));
    d->setValueForKey(QStringLiteral("maxDepth"), maxDepth);
    d->setValueForKey(QStringLiteral("tempLow"), tempLow.value_or(defaultLow));
    d->setValueForKey(QStringLiteral("tempHigh"), tempHigh.value_or(defaultHigh));

    if (diveMode != 3) {
        const double lastOxygen = previousGas >= 0 ? oxygenTable[previousGas] : oxygen;
        if (hasPressureData)
            addTank(lastOxygen, 0, (segmentStartPressure >= 0 ? segmentStartPressure : currentPressure),
                    headerEndPressure, segmentDuration);
        else
            addTank(lastOxygen, 0, 0, 0, segmentDuration);
    }

    if (isApnea || diveMode == 3) {
        d->setValueForKey(QStringLiteral("hasAir"), false);
        d->setValueForKey(QStringLiteral("hasPPO2"), false);
        d->setValueForKey(QStringLiteral("hasTemp"), !isSmart);
    } else {
        d->setValueForKey(QStringLiteral("hasAir"), hasPressureData);
        d->setValueForKey(QStringLiteral("hasPPO2"), true);
        d->setValueForKey(QStringLiteral("hasTemp"), true);
    }

    d->setValueForKey(QStringLiteral("rawData"), bytes);
    setParserTypeAndVersion(parserType, parserVersion);
    return THParseResultSuccess;
}
