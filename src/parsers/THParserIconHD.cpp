#include "THParserIconHD.h"

#include "THByteReader.h"
#include "THParserRegistry.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "util/THUnitConstants.h"
#include "util/THUtilities+GasNames.h"

#include <QDate>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <limits>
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
// No apnea session or free-dive series lasts longer than a day; a longer one is damaged data.
constexpr double kMaxSessionSeconds = 86400;
// A profile never needs more samples than this (an apnea session of days at the finest
// interval); a longer one is damage.
constexpr size_t kMaxSamples = 1000000;

enum class IconHDModel { IconHD, NetReady, QuadAir, Smart, SmartAir, SmartApnea };

// Where the fields of one model's header lie; offsets are from the start of the header.
struct IconHDLayout {
    IconHDModel model = IconHDModel::IconHD;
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

IconHDLayout layoutFor(const QString &device, int modeBits)
{
    const bool free = modeBits == 3;
    IconHDLayout l;
    if (device == QLatin1String("Icon HD Net Ready")) {
        l = IconHDLayout{IconHDModel::NetReady, 128, 12, 0, 6, 4, 20, 4, 92, true};
    } else if (device == QLatin1String("Quad Air")) {
        l = IconHDLayout{IconHDModel::QuadAir, free ? 48 : 132, free ? 6 : 12, 0, 6, 4, 20, 4, 96, true};
    } else if (device == QLatin1String("Smart")) {
        l = IconHDLayout{IconHDModel::Smart, free ? 46 : 92, free ? 6 : 8, 4, free ? 32 : 2, 0, 13, 0, -1, false};
    } else if (device == QLatin1String("Smart Air")) {
        l = IconHDLayout{IconHDModel::SmartAir, free ? 48 : 132, free ? 6 : 12, 4, free ? 34 : 2, 28, 16, 0, 92, true};
    } else if (device == QLatin1String("Smart Apnea")) {
        l = IconHDLayout{IconHDModel::SmartApnea, 80, 14, 6, 64, 58, 14, 0, -1, false};
    }
    return l;
}

// The gas model of a dive mode (0 air, 1 gauge, 2 nitrox, 3 free); air and gauge breathe 21 %.
QString gasModelKeyForMode(int diveMode, int &oxygen)
{
    switch (diveMode) {
    case 0:
        oxygen = 21;
        return QStringLiteral("Air");
    case 1:
        oxygen = 21;
        return QStringLiteral("Gauge");
    case 2:
        return QStringLiteral("Nitrox");
    case 3:
        return QStringLiteral("Free");
    default:
        return QStringLiteral("Air");
    }
}

// Cylinder pressures of the header: each pair replaces the one before; a pair of 0 and 0 (or
// 36000, the marker of no transmitter) ends the list. True when there was a pair.
bool headerPressures(const THByteReader &header, const IconHDLayout &layout, double &start, double &end)
{
    if (layout.pressures < 0)
        return false;
    bool found = false;
    for (int i = 0; i < 3; ++i) {
        const int first = header.u16(layout.pressures + 4 * i);
        const int last = header.u16(layout.pressures + 4 * i + 2);
        if (first == 0 && (last == 0 || last == 36000))
            break;
        start = first / 100.0 * kPsiPerBar;
        end = last / 100.0 * kPsiPerBar;
        found = true;
    }
    return found;
}

// The oxygen of the three gases: air only in air mode, none in gauge and free modes, else the
// gas table up to the first gas marked off.
void readOxygenTable(const THByteReader &header, const IconHDLayout &layout, int diveMode, int (&table)[3])
{
    if (diveMode == 0) {
        table[0] = 21;
        return;
    }
    if (diveMode == 1 || diveMode == 3)
        return;
    for (int i = 0; i < 3; ++i) {
        if (header.u8(layout.gasTable + 17 + 4 * i) & 0x80)
            break;
        table[i] = header.u8(layout.gasTable + 16 + 4 * i);
    }
}

// Where the profile ends: before the header, and on the Net Ready before its 32 extra records
// and 64 bytes. With "preferBottomTime" a dive profile also leaves out its last 36 records (the
// surface stretch).
qint64 profileEndFor(const IconHDLayout &layout, qint64 size, bool keepsSurface, bool preferBottomTime)
{
    if (layout.model == IconHDModel::NetReady)
        return size - layout.headerSize - 32 * layout.sampleSize - 64;
    if (!keepsSurface && preferBottomTime)
        return size - layout.headerSize - 36 * layout.sampleSize;
    return size - layout.headerSize;
}

// Where profile records may be read: inside the data and before the header.
struct ProfileBounds {
    const THByteReader &in;
    qint64 end;
    bool fits(qint64 offset, qint64 width) const
    {
        return offset >= 0 && offset + width <= end && in.has(offset, width);
    }
};

// The walk over the profile records and what it adds up.
struct Profile {
    std::vector<THSample> samples;
    std::vector<THDecodedTank> tanks;
    std::vector<THDecodedEvent> events;
    double maxDepth = 0;
    double time = 0;
    double segmentDuration = 0;
    double currentPressure = 0;
    // The pressure at the start of the gas being breathed; unknown (negative) after a switch
    // until the next pressure block.
    double segmentStartPressure = 0;
    bool hasPressureData = false;
    double depthSum = 0;
    int depthCount = 0;
    std::optional<double> tempLow;
    std::optional<double> tempHigh;
    int previousGas = -1;

    void countDepth(double depth)
    {
        if (depth >= kAverageDepthFloor) {
            depthSum += depth;
            ++depthCount;
        }
    }
};

// Smart Apnea: per dive of the session a 14-byte record (immersion and surface seconds,
// temperature) followed by its depths at the session's interval; the surface stretch before it
// becomes a sample per second. False when the session runs past a day (damaged data).
bool walkApnea(const ProfileBounds &bounds, double interval, Profile &profile)
{
    const THByteReader &in = bounds.in;
    std::vector<THSample> &samples = profile.samples;
    double &time = profile.time;
    qint64 p = 4;
    while (bounds.fits(p, 14) && samples.size() < kMaxSamples) {
        const int immersion = in.u16(p + 2);
        const int surface = in.u16(p + 4);
        const double temperature = in.i16(p + 6) / 10.0;
        if (time == 0 || !profile.tempLow) {
            profile.tempLow = profile.tempHigh = temperature;
        } else {
            profile.tempLow = std::min(*profile.tempLow, temperature);
        }
        if (time + surface + double(immersion) > kMaxSessionSeconds)
            return false;
        if (surface > 0) {
            auto addSurface = [&](double at) {
                if (samples.size() >= kMaxSamples)
                    return;
                THSample sample;
                sample.time = float(at);
                sample.temp = float(temperature);
                samples.push_back(sample);
            };
            addSurface(time + interval);
            const qint64 last = qint64(std::floor(time + surface)) - 1;
            for (qint64 second = qint64(std::ceil(time + interval)) + 1; second < last && samples.size() < kMaxSamples;
                 ++second)
                addSurface(double(second));
            addSurface(time + surface);
            time += surface;
            profile.segmentDuration += surface;
        }
        profile.tempHigh = std::max(*profile.tempHigh, temperature);
        qint64 q = p + 14;
        for (qint64 taken = 0;
             double(taken) * interval < immersion && bounds.fits(q, 2) && samples.size() < kMaxSamples;
             ++taken, q += 2) {
            const double depth = in.u16(q) / 10.0;
            time += interval;
            THSample sample;
            sample.time = float(time);
            sample.depth = float(depth);
            sample.temp = float(temperature);
            samples.push_back(sample);
            profile.maxDepth = std::max(profile.maxDepth, depth);
            profile.countDepth(depth);
        }
        p = q;
    }
    return true;
}

// Free dives of the other models: only the deepest depth and the time of each record count.
// False when the series runs past a day (damaged data).
bool walkFree(const ProfileBounds &bounds, const IconHDLayout &layout, Profile &profile)
{
    for (qint64 p = 4; bounds.fits(p, layout.sampleSize); p += layout.sampleSize) {
        profile.maxDepth = std::max(profile.maxDepth, bounds.in.u16(p) / 10.0);
        profile.time += bounds.in.u16(p + 2) + bounds.in.u16(p + 4);
        if (profile.time > kMaxSessionSeconds)
            return false;
    }
    return true;
}

// Scuba records every five seconds: depth, temperature and the gas breathed (a switch closes the
// previous gas's row), with a pressure block after every fourth record on models that have them.
void walkDive(const ProfileBounds &bounds, const IconHDLayout &layout, const int (&oxygenTable)[3], Profile &profile)
{
    const THByteReader &in = bounds.in;
    qint64 p = 4;
    for (int record = 1; bounds.fits(p, layout.sampleSize); ++record) {
        profile.time += kDiveInterval;
        profile.segmentDuration += kDiveInterval;
        const double depth = in.u16(p) / 10.0;
        const double temperature = (in.u16(p + 2) & 0x0FFF) / 10.0;
        int gas = in.u8(p + 3) >> 4;
        // The oxygen table has three gases; a higher index keeps the gas breathed before.
        if (gas > 2)
            gas = profile.previousGas >= 0 ? profile.previousGas : 0;
        profile.tempLow = profile.tempLow ? std::min(*profile.tempLow, temperature) : temperature;
        profile.tempHigh = profile.tempHigh ? std::max(*profile.tempHigh, temperature) : temperature;

        if (record > 1 && gas != profile.previousGas) {
            const double start =
                profile.segmentStartPressure >= 0 ? profile.segmentStartPressure : profile.currentPressure;
            profile.tanks.push_back(THDecodedTank{double(oxygenTable[profile.previousGas]), 0, start,
                                                  profile.currentPressure, profile.segmentDuration, std::nullopt});
            profile.events.push_back(
                THDecodedEvent{THEventTypeGasChange, profile.time,
                               THLocalized(QStringLiteral("SwitchedToGas"))
                                   .arg(THUtilities::displayNameForGasWithOxygen(oxygenTable[gas], 0)),
                               -1});
            profile.segmentDuration = 0;
            profile.segmentStartPressure = -1;
        }

        THSample sample;
        sample.time = float(profile.time);
        sample.depth = float(depth);
        sample.temp = float(temperature);
        sample.air = float(profile.currentPressure);
        sample.ppo2 = float((depth + 10.0) / 10.0 * oxygenTable[gas] / 100.0);
        p += layout.sampleSize;

        if (layout.pressureBlocks && record % 4 == 0) {
            if (!bounds.fits(p, 8)) {
                profile.samples.push_back(sample);
                profile.countDepth(depth);
                profile.previousGas = gas;
                break;
            }
            profile.currentPressure = in.u16(p) / 100.0 * kPsiPerBar;
            if (profile.currentPressure > 0)
                profile.hasPressureData = true;
            sample.air = float(profile.currentPressure);
            if (profile.segmentStartPressure < 0)
                profile.segmentStartPressure = profile.currentPressure;
            p += 8;
        }
        profile.samples.push_back(sample);
        profile.countDepth(depth);
        profile.previousGas = gas;
    }
}

// Everything of the dive after its date: mode, gases, header pressures, the profile walk of the
// dive's kind and the summary. False when the profile is damaged (a session past a day).
bool decodeBody(const THByteReader &in, const THByteReader &header, const IconHDLayout &layout, qint64 length,
                int modeBits, bool preferBottomTime, THDecodedDive &dive)
{
    const qint64 size = in.size();
    const bool freeLayout = modeBits == 3;
    const bool isApnea = layout.model == IconHDModel::SmartApnea;
    const bool isSmart = layout.model == IconHDModel::Smart;
    int diveMode;
    if (isApnea)
        diveMode = in.u16(length - 4) & 0x03;
    else if (isSmart || layout.model == IconHDModel::SmartAir)
        diveMode = modeBits;
    else
        diveMode = header.u8(0) & 0x0F;

    Profile profile;
    profile.maxDepth = header.u16(layout.maxDepth) / 10.0;
    int oxygen = header.u8(layout.oxygen);
    const QString gasModelKey = gasModelKeyForMode(diveMode, oxygen);
    double headerStartPressure = 0;
    double headerEndPressure = 0;
    if (headerPressures(header, layout, headerStartPressure, headerEndPressure))
        profile.hasPressureData = true;

    // Temperatures for a profile that gives none.
    const bool smartAirFree = layout.model == IconHDModel::SmartAir && freeLayout;
    const qint64 lowAt = smartAirFree ? size - layout.headerSize + 30 : size - layout.tail - 22;
    const qint64 highAt = smartAirFree ? size - layout.headerSize + 32 : size - layout.tail - 20;
    // The header's temperatures, for a dive whose profile holds none; none where it has none.
    const std::optional<double> headerLow =
        in.has(lowAt, 2) ? std::optional<double>(in.i16(lowAt) / 10.0) : std::nullopt;
    const std::optional<double> headerHigh =
        in.has(highAt, 2) ? std::optional<double>(in.i16(highAt) / 10.0) : std::nullopt;

    double interval = kDiveInterval;
    if (isApnea) {
        interval = 1.0 / double(1 << ((header.u16(28) >> 9) & 0x03));
        THLog(QStringLiteral("[IconHD] Apnea Interval: %1").arg(interval, 0, 'f', 2));
    }

    int oxygenTable[3] = {0, 0, 0};
    readOxygenTable(header, layout, diveMode, oxygenTable);

    profile.currentPressure = headerStartPressure;
    profile.segmentStartPressure = headerStartPressure;
    const ProfileBounds bounds{in, profileEndFor(layout, size, isApnea || smartAirFree, preferBottomTime)};
    bool walked = true;
    if (isApnea)
        walked = walkApnea(bounds, interval, profile);
    else if (diveMode == 3)
        walked = walkFree(bounds, layout, profile);
    else
        walkDive(bounds, layout, oxygenTable, profile);
    if (!walked) {
        THLog(QStringLiteral("[IconHD] The session runs past a day; the profile is damaged."));
        return false;
    }
    if (profile.samples.size() >= kMaxSamples)
        THLog(QStringLiteral("[IconHD] The profile stops at %1 samples.").arg(profile.samples.size()));

    dive.personalMode = QStringLiteral("--");
    dive.altitudeMode = QStringLiteral("--");
    dive.gasModel = THLocalized(gasModelKey);
    dive.rgbmPercent = 100.0;
    dive.decoModel = THLocalized(QStringLiteral("DecoModelMares"));
    if (!isSmart && !isApnea)
        dive.cns = in.u16(length - 2) / 100.0;
    dive.sampleInterval = interval;

    dive.tanks = std::move(profile.tanks);
    dive.events = std::move(profile.events);
    dive.profileBlob = THProfileBlob::Version1;
    dive.totalDuration = int(std::min(profile.time, double(std::numeric_limits<int>::max())));
    dive.averageDepth = profile.depthSum / double(std::max(profile.depthCount, 1));
    dive.maxDepth = profile.maxDepth;
    dive.tempLow.setOptional(profile.tempLow ? profile.tempLow : headerLow);
    dive.tempHigh.setOptional(profile.tempHigh ? profile.tempHigh : headerHigh);

    // The gas breathed last ends with the dive.
    if (diveMode != 3) {
        const double lastOxygen = profile.previousGas >= 0 ? oxygenTable[profile.previousGas] : oxygen;
        const double start = profile.segmentStartPressure >= 0 ? profile.segmentStartPressure : profile.currentPressure;
        const bool pressures = profile.hasPressureData;
        dive.tanks.push_back(THDecodedTank{lastOxygen, 0, pressures ? start : 0.0, pressures ? headerEndPressure : 0.0,
                                           profile.segmentDuration, std::nullopt});
    }

    const bool noGasFigures = isApnea || diveMode == 3;
    dive.hasAir = noGasFigures ? false : profile.hasPressureData;
    dive.hasPPO2 = !noGasFigures;
    dive.hasTemp = noGasFigures ? !isSmart : true;
    dive.samples = std::move(profile.samples);
    return true;
}

}

THDecodedDive THParserIconHD::decode(const QByteArray &bytes, const THDecodeContext &context)
{
    THDecodedDive dive;
    const THByteReader in(bytes);
    const qint64 size = in.size();
    // The length of profile and header; the header ends there.
    const qint64 length = in.has(0, 4) ? qint64(in.u32(0)) : -1;
    auto unexpectedLength = [&] {
        THLog(QStringLiteral("[IconHD] Unexpected profile length: %1 != %2").arg(size).arg(length));
        return dive.fail(messageUnexpectedLength);
    };
    if (length < 4 || length > size)
        return unexpectedLength();

    const int modeBits = in.u16(length - 2) & 0x03;
    const bool freeLayout = modeBits == 3;
    const IconHDLayout layout = layoutFor(context.device, modeBits);
    if (freeLayout && (layout.model == IconHDModel::QuadAir || layout.model == IconHDModel::SmartAir))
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
        return dive.fail(THLocalized(QStringLiteral("ParserInvalidDate")));
    }
    dive.identifier = identifierForStart(context.serial, startDate, startTime);
    dive.rewritesIdentifier = true;

    // The date goes in with the zone the dive had, then the zone becomes this machine's.
    dive.start = THDecodedStart::wallClock(startDate, startTime);
    dive.start.zoneAfterDate = true;
    if (!decodeBody(in, header, layout, length, modeBits, context.preferBottomTime, dive))
        return dive.fail(THLocalized(QStringLiteral("IconHDSessionTooLong")));
    dive.rawData = bytes;
    dive.parserType = parserType;
    dive.parserVersion = parserVersion;
    return dive;
}
