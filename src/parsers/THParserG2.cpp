#include "THParserG2.h"
#include "util/THUnitConstants.h"

#include "THByteReader.h"
#include "THParserRegistry.h"

#include "model/THDive.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "samples/THSampleUtils.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

const QString THParserG2::parserType = QStringLiteral("g2_parser");

TH_REGISTER_PARSER(THParserG2, "g2_parser", 1)

namespace {

using THUnitConstants::kPsiPerBar;
// 2000-01-01 00:00:00 UTC in seconds since 1970.
constexpr qint64 kEpoch2000 = 946684800;
// Gas mixes and tanks a dive can name.
constexpr int kMaxGasMixes = 10;
constexpr int kMaxTanks = 10;

struct Layout {
    qint64 timezone = 16;
    qint64 diveTime = 26;
    qint64 surfaceTemperature = 32;
    qint64 cns = 40;
    qint64 gasMixes; // -1: none in the header
    int gasMixCount;
    qint64 tankPressures; // -1: none in the header
    qint64 settings;
    qint64 samples; // where the sample stream starts; also the header's size
};

constexpr Layout kLayoutA{16, 26, 32, 40, -1, 0, -1, 68, 84};
constexpr Layout kLayoutB{16, 26, 32, 40, 44, 3, 50, 92, 152};

enum class Kind { Depth, Unused, Pressure, Temperature, Time, HeartRate, Alarms, Apnea, Misc };

struct SampleType {
    Kind kind;
    bool absolute;
    int index;
    int typeBits; // leading bits of the type byte that name the type
    int extraBytes; // value bytes after the type byte
};

constexpr SampleType kTypes[] = {
    {Kind::Depth, false, 0, 1, 0},       {Kind::Unused, false, 0, 3, 0},     {Kind::Pressure, false, 0, 4, 0},
    {Kind::Temperature, false, 0, 4, 0}, {Kind::Time, true, 0, 4, 0},        {Kind::HeartRate, false, 0, 4, 0},
    {Kind::Alarms, true, 0, 4, 0},       {Kind::Alarms, true, 1, 8, 1},      {Kind::Depth, true, 0, 8, 2},
    {Kind::Unused, true, 0, 8, 1},       {Kind::Temperature, true, 0, 8, 2}, {Kind::Pressure, true, 0, 8, 2},
    {Kind::Pressure, true, 1, 8, 2},     {Kind::Pressure, true, 2, 8, 2},    {Kind::HeartRate, true, 0, 8, 1},
    {Kind::Unused, true, 0, 8, 2},       {Kind::Alarms, true, 2, 8, 1},      {Kind::Apnea, true, 0, 8, 0},
    {Kind::Misc, true, 0, 8, 1},
};

// The sample type a type byte names; -1 for the invalid bytes 0xFC to 0xFF.
int typeOfByte(std::uint8_t byte)
{
    if (byte < 0x80)
        return 0;
    if (byte < 0xA0)
        return 1;
    if (byte < 0xF0)
        return (byte >> 4) & 0x07;
    if (byte < 0xFC)
        return (byte & 0x0F) + 7;
    return -1;
}

// Alarm entries: the entry's value is (value AND mask) >> shift. Code 4 is the bookmark, code 5
// the gas mix; the others are read and dropped.
struct AlarmEntry {
    int code;
    unsigned mask;
    int shift;
};
constexpr int kAlarmBookmark = 4;
constexpr int kAlarmGasMix = 5;
constexpr AlarmEntry kAlarms0[] = {{0, 0x01, 0}, {1, 0x02, 1}, {3, 0x04, 2}, {4, 0x08, 3}};
constexpr AlarmEntry kAlarms1[] = {{2, 0x07, 0}, {6, 0x18, 3}, {5, 0x60, 5}, {6, 0x80, 7}};
constexpr AlarmEntry kAlarms2A[] = {{6, 0x0F, 0}, {5, 0xF0, 4}};
constexpr AlarmEntry kAlarms2B[] = {{6, 0xFF, 0}};

struct GasMix {
    int id;
    int oxygen;
    int helium;
};

struct Tank {
    int id;
    unsigned beginPressure; // 1/128 bar
    unsigned endPressure;
    int gasMixIndex; // into the gas mixes, or -1
};

struct Decoded {
    std::vector<THSample> samples;
    std::vector<double> bookmarkTimes;
    std::vector<THG2Gas> segments;
    std::vector<GasMix> gasMixes;
    std::vector<Tank> tanks;
    int gasIndex = 0; // the gas mix id breathed at the end
    std::optional<double> tempLow;
    std::optional<double> tempHigh;
    double maxDepth = 0;
    bool hasAir = false;
    bool hasHeartRate = false;
};

int indexOfGasMix(const std::vector<GasMix> &mixes, int id)
{
    for (size_t i = 0; i < mixes.size(); ++i)
        if (mixes[i].id == id)
            return int(i);
    return -1;
}

const Tank *tankWithId(const std::vector<Tank> &tanks, int id)
{
    for (const Tank &tank : tanks)
        if (tank.id == id)
            return &tank;
    return nullptr;
}

// Walks the sample stream. False (after its log line) when the stream is damaged.
bool decodeStream(const THByteReader &in, const Layout &layout, bool shortLayout, int interval, double density,
                  Decoded &out)
{
    double depth = 0;
    double calibration = 0;
    bool calibrated = false;
    double pressure = 0;
    double temperature = 0;
    int heartRate = 0;
    int gasIndex = 0;
    int previousGasIndex = -1;
    unsigned bookmark = 0;
    qint64 time = 0;
    bool haveTemperature = false;
    bool havePressure = false;
    bool haveDepth = false;
    bool haveHeartRate = false;

    auto emitSamples = [&](qint64 count) {
        for (qint64 i = 0; i < count; ++i) {
            THSample sample;
            sample.time = float(time);
            if (gasIndex != previousGasIndex && time != 0)
                out.segments.push_back(THG2Gas{std::int32_t(time), previousGasIndex});
            if (haveTemperature) {
                sample.temp = float(temperature);
                out.tempLow = out.tempLow ? std::min(*out.tempLow, temperature) : temperature;
                out.tempHigh = out.tempHigh ? std::max(*out.tempHigh, temperature) : temperature;
            }
            if (bookmark != 0)
                out.bookmarkTimes.push_back(double(time));
            if (havePressure) {
                sample.air = float(pressure * kPsiPerBar);
                if (pressure > 0)
                    out.hasAir = true;
            }
            if (haveHeartRate) {
                sample.bpm = heartRate;
                if (heartRate != 0)
                    out.hasHeartRate = true;
            }
            if (haveDepth) {
                const double value = (depth - calibration) / density;
                sample.depth = float(value);
                out.maxDepth = std::max(out.maxDepth, value);
            }
            out.samples.push_back(sample);
            time += interval;
            previousGasIndex = gasIndex;
        }
    };

    qint64 offset = layout.samples;
    while (offset < in.size()) {
        const int typeIndex = typeOfByte(in.u8(offset));
        if (typeIndex < 0) {
            THLog(QStringLiteral("[G2] Invalid type bits"));
            return false;
        }
        const SampleType &type = kTypes[typeIndex];
        if (!in.has(offset, 1 + type.extraBytes)) {
            THLog(QStringLiteral("[G2] Incomplete sample data"));
            return false;
        }
        // The value: the type byte's bits below the type bits, then the extra bytes, most
        // significant first.
        const int ownBits = type.typeBits % 8 == 0 ? 0 : 8 - type.typeBits % 8;
        std::uint32_t value = in.u8(offset) & ((1u << ownBits) - 1);
        for (int i = 0; i < type.extraBytes; ++i)
            value = (value << 8) | in.u8(offset + 1 + i);
        const int valueBits = ownBits + 8 * type.extraBytes;
        qint64 signedValue = value;
        if (valueBits > 0 && (value & (1u << (valueBits - 1))))
            signedValue -= qint64(1) << valueBits;
        offset += 1 + type.extraBytes;

        switch (type.kind) {
        case Kind::Depth:
            if (type.absolute) {
                depth = value / 50.0;
                if (!calibrated) {
                    calibration = depth;
                    calibrated = true;
                }
                haveDepth = true;
            } else {
                depth += signedValue / 50.0;
            }
            emitSamples(1);
            break;
        case Kind::Temperature:
            if (type.absolute) {
                temperature = signedValue / 2.5;
                haveTemperature = true;
            } else {
                temperature += signedValue / 2.5;
            }
            break;
        case Kind::Pressure:
            if (type.absolute) {
                if (shortLayout) {
                    gasIndex = int((value >> 12) & 0x0F);
                    pressure = (value & 0x0FFF) * 0.25;
                } else {
                    gasIndex = type.index;
                    pressure = value * 0.25;
                }
                havePressure = true;
            } else {
                pressure += signedValue * 0.25;
            }
            break;
        case Kind::HeartRate:
            if (type.absolute) {
                heartRate = int(value);
                haveHeartRate = true;
            } else {
                heartRate += int(signedValue);
            }
            break;
        case Kind::Alarms: {
            const AlarmEntry *begin = nullptr;
            const AlarmEntry *end = nullptr;
            if (type.index == 0) {
                begin = std::begin(kAlarms0);
                end = std::end(kAlarms0);
            } else if (type.index == 1) {
                begin = std::begin(kAlarms1);
                end = std::end(kAlarms1);
            } else if (type.index == 2 && shortLayout) {
                begin = std::begin(kAlarms2A);
                end = std::end(kAlarms2A);
            } else if (type.index == 2) {
                begin = std::begin(kAlarms2B);
                end = std::end(kAlarms2B);
            } else {
                THLog(QStringLiteral("[G2] Unexpected event index"));
                return false;
            }
            for (const AlarmEntry *entry = begin; entry != end; ++entry) {
                const unsigned entryValue = (value & entry->mask) >> entry->shift;
                if (entry->code == kAlarmGasMix)
                    gasIndex = int(entryValue);
                else if (entry->code == kAlarmBookmark)
                    bookmark = entryValue;
            }
            break;
        }
        case Kind::Time:
            emitSamples(value);
            break;
        case Kind::Apnea:
            if (!in.has(offset, 8)) {
                THLog(QStringLiteral("[G2] apnea: incomplete sample data"));
                return false;
            }
            offset += 8;
            break;
        case Kind::Misc: {
            // value is the record's length: this byte and the block that follows it.
            const qint64 blockLength = qint64(value) - 1;
            if (value == 0 || !in.has(offset, blockLength)) {
                THLog(QStringLiteral("[G2] misc: incomplete sample data"));
                return false;
            }
            const qint64 block = offset;
            offset += blockLength;
            if (blockLength < 1)
                break;
            const int subtype = in.u8(block);
            if (subtype < 32 || subtype > 41)
                break;
            if (value < 16) {
                THLog(QStringLiteral("[G2] subtype: incomplete sample data"));
                return false;
            }
            const int id = subtype - 32;
            const int oxygen = in.u16(block + 1);
            const int helium = in.u16(block + 3);
            const unsigned begin = in.u16(block + 5);
            const unsigned end = in.u16(block + 7);
            if ((oxygen != 0 || helium != 0) && indexOfGasMix(out.gasMixes, id) < 0) {
                if (int(out.gasMixes.size()) >= kMaxGasMixes) {
                    THLog(QStringLiteral("[G2] Maximum number of gas mixes reached"));
                    return false;
                }
                out.gasMixes.push_back(GasMix{id, oxygen, helium});
            }
            if (begin != 0xFFFF && end != 0xFFFF && (begin != 0 || end != 0) && !tankWithId(out.tanks, id)) {
                if (int(out.tanks.size()) >= kMaxTanks) {
                    THLog(QStringLiteral("[G2] Maximum number of tanks reached"));
                    return false;
                }
                out.tanks.push_back(Tank{id, begin, end, indexOfGasMix(out.gasMixes, id)});
            }
            break;
        }
        case Kind::Unused:
            break;
        }
    }
    out.gasIndex = gasIndex;
    return true;
}

}

std::uint32_t THParserG2::modelIdForName(const QString &name)
{
    static const QList<QPair<QString, std::uint32_t>> table = {
        {QStringLiteral("G2"), 50},
        {QStringLiteral("Galileo 3"), 50},
        {QStringLiteral("G2 HUD"), 66},
        {QStringLiteral("Aladin Sport Matrix"), 23},
        {QStringLiteral("Aladin Square"), 34},
        {QStringLiteral("Aladin A1"), 37},
        {QStringLiteral("Aladin A2"), 40},
        {QStringLiteral("Meridian"), 32},
        {QStringLiteral("Mantis 2"), 38},
        {QStringLiteral("Chromis"), 36},
        {QStringLiteral("Luna 2.0 AI"), 80},
        {QStringLiteral("Luna 2.0"), 81},
    };
    for (const auto &entry : table)
        if (entry.first == name)
            return entry.second;
    return 0;
}

bool THParserG2::usesShortLayout(std::uint32_t modelId)
{
    switch (modelId) {
    case 50:
    case 66:
    case 23:
    case 37:
    case 40:
    case 52:
    case 80:
    case 81:
        return true;
    default:
        return false;
    }
}

THParseResult THParserG2::parseDive()
{
    if (!openRefresh())
        return THParseResultFailed;

    if (const std::uint32_t known = modelIdForName(device()))
        m_modelId = known;
    const bool shortLayout = usesShortLayout(m_modelId);
    const Layout &layout = shortLayout ? kLayoutA : kLayoutB;

    const QByteArray bytes = data();
    const THByteReader in(bytes);
    if (in.size() < layout.samples) {
        THLog(QStringLiteral("[G2] The dive (%1 bytes) is shorter than its header (%2 bytes).")
                  .arg(in.size())
                  .arg(layout.samples));
        return fail(THLocalized(QStringLiteral("ParserDataTooShort")));
    }

    // Half-seconds since 2000 in the computer's clock, plus its time-zone offset in quarter hours.
    const std::uint32_t stamp = in.u32(8);
    const qint64 seconds = qint64(stamp / 2) + kEpoch2000 + qint64(in.i8(layout.timezone)) * 900;
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());

    const QString ident = QStringLiteral("%1-%2").arg(serial()).arg(std::int32_t(stamp));
    setIdentifier(ident);
    THLog(QStringLiteral("[G2] identifier: %1").arg(ident));
    if (shouldSkipExistingDive(ident)) {
        THLog(QStringLiteral("[G2] Dive exists, skipping"));
        return THParseResultDiveExists;
    }

    const std::uint32_t settings = in.u32(layout.settings);
    const int diveMode = (settings & 0x80) ? 0 : (settings & 0x1000) ? 1 : 2;
    const bool freedive = diveMode == 0;
    const bool openCircuit = diveMode == 2;
    const double density = (settings & 0x100000) ? 1.025 : 1.0;
    THLog(QStringLiteral("[G2] dive mode: %1").arg(diveMode));
    QString gasModel = freedive        ? QStringLiteral("Free")
                       : diveMode == 1 ? QStringLiteral("Gauge")
                                       : QStringLiteral("Air");
    const int interval = freedive ? 1 : 4;

    Decoded decoded;
    for (int k = 0; k < layout.gasMixCount; ++k) {
        const int oxygen = in.u16(layout.gasMixes + 2 * k);
        if (oxygen != 0)
            decoded.gasMixes.push_back(GasMix{k, oxygen, 0});
        if (freedive)
            continue;
        const unsigned end = in.u16(layout.tankPressures + 2 * k);
        const unsigned begin = in.u16(layout.tankPressures + 2 * layout.gasMixCount + 2 * k);
        if (begin != 0xFFFF && end != 0xFFFF && (begin != 0 || end != 0))
            decoded.tanks.push_back(Tank{k, begin, end, indexOfGasMix(decoded.gasMixes, k)});
    }

    if (!decodeStream(in, layout, shortLayout, interval, density, decoded))
        return THParseResultFailed;
    std::vector<THSample> &samples = decoded.samples;

    // The computer keeps logging for a while at the surface; drop the whole minutes that the
    // profile runs past the dive time of the header.
    if (!samples.empty()) {
        const qint64 excess = qint64(samples.back().time) - 60 * qint64(in.u16(layout.diveTime));
        if (excess > 0) {
            const qint64 steps = excess / interval;
            const qint64 drop = std::min<qint64>(60 * ((steps * interval) / 60) / interval, qint64(samples.size()));
            samples.resize(samples.size() - size_t(drop));
        }
    }
    const double lastTime = samples.empty() ? 0.0 : double(samples.back().time);

    // Gas segments into cylinders: segments of unknown gas mixes give their time to the next
    // known one, and consecutive segments of one gas mix join.
    struct Row {
        double oxygen;
        double helium;
        double airStart;
        double airEnd;
        double duration;
    };
    std::vector<Row> rows;
    decoded.segments.push_back(THG2Gas{std::int32_t(lastTime), decoded.gasIndex});
    if (!decoded.gasMixes.empty()) {
        std::vector<THG2Gas> kept;
        for (THG2Gas segment : decoded.segments) {
            if (indexOfGasMix(decoded.gasMixes, segment.gasmix) < 0)
                continue;
            if (!kept.empty() && kept.back().gasmix == segment.gasmix)
                kept.pop_back();
            segment.time = std::min(segment.time, std::int32_t(lastTime));
            kept.push_back(segment);
        }
        std::int32_t previousEnd = 0;
        for (const THG2Gas &segment : kept) {
            const GasMix &mix = decoded.gasMixes[size_t(indexOfGasMix(decoded.gasMixes, segment.gasmix))];
            Row row{double(mix.oxygen), double(mix.helium), 0, 0, double(segment.time - previousEnd)};
            if (const Tank *tank = tankWithId(decoded.tanks, mix.id)) {
                row.airStart = double(qint64(tank->beginPressure / 128.0 * kPsiPerBar));
                row.airEnd = double(qint64(tank->endPressure / 128.0 * kPsiPerBar));
            }
            previousEnd = segment.time;
            rows.push_back(row);
        }
    }

    // ppO2 along the cylinders in the order they were breathed.
    bool hasPPO2 = false;
    if (openCircuit && !rows.empty()) {
        if (rows.front().helium > 0)
            gasModel = THLocalized(QStringLiteral("MixedGas"));
        else if (rows.front().oxygen >= 22)
            gasModel = THLocalized(QStringLiteral("Nitrox"));
        size_t current = 0;
        double elapsed = 0;
        for (THSample &sample : samples) {
            if (sample.time >= rows[current].duration + elapsed) {
                elapsed += rows[current].duration;
                if (current + 1 < rows.size())
                    ++current;
            }
            sample.ppo2 = float((sample.depth + 10.0) / 10.0 * rows[current].oxygen / 100.0);
        }
        hasPPO2 = true;
    }

    double depthSum = 0;
    for (const THSample &sample : samples)
        depthSum += sample.depth;
    const double averageDepth = samples.empty() ? 0.0 : depthSum / double(samples.size());

    if (!prepareDive())
        return THParseResultFailed;
    THDive *d = dive();
    d->setTimezone(QTimeZone::systemTimeZone());
    d->setDate(QDateTime(utc.date(), utc.time()));
    for (double time : decoded.bookmarkTimes)
        insertEvent(THEventTypeBookmark, double(qint64(time)));
    for (const Row &row : rows)
        addTank(row.oxygen, row.helium, row.airStart, row.airEnd, row.duration);

    THSampleOptions options = THSampleOptionTemp;
    if (decoded.hasAir)
        options |= THSampleOptionAir;
    if (hasPPO2)
        options |= THSampleOptionPPO2;
    if (decoded.hasHeartRate)
        options |= THSampleOptionBPM;

    d->setValueForKey(QStringLiteral("totalDuration"),
                      int(std::min(lastTime, double(std::numeric_limits<int>::max()))));
    d->setValueForKey(QStringLiteral("maxDepth"), decoded.maxDepth);
    d->setValueForKey(QStringLiteral("averageDepth"), averageDepth);
    d->setValueForKey(QStringLiteral("tempHigh"), decoded.tempHigh ? QVariant(*decoded.tempHigh) : QVariant());
    d->setValueForKey(QStringLiteral("tempLow"), decoded.tempLow ? QVariant(*decoded.tempLow) : QVariant());
    d->setValueForKey(QStringLiteral("sampleInterval"), double(interval));
    d->setValueForKey(QStringLiteral("hasAir"), decoded.hasAir);
    d->setValueForKey(QStringLiteral("hasPPO2"), hasPPO2);
    d->setValueForKey(QStringLiteral("gasModel"), gasModel);
    d->setValueForKey(QStringLiteral("decoModel"), QStringLiteral("ZH-L16 ADT"));
    d->setValueForKey(QStringLiteral("cns"), double(in.u8(layout.cns)));
    d->setValueForKey(QStringLiteral("airTemp"), in.i16(layout.surfaceTemperature) / 10.0);
    d->setSamples(THSampleUtils::sampleDataForArrayOfSamples(samples, options));
    setParserTypeAndVersion(parserType, parserVersion);
    return THParseResultSuccess;
}
