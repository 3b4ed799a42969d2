/*
 * Decodes the raw bytes of one dive, a fixed header followed by a stream of variable-length
 * records, into a THDecodedDive. parseDive() settles the model number and passes the bytes to
 * decode(), which picks one of two header layouts by model and runs a StreamDecoder over
 * everything after the header. Header gases, stream and later steps share one Decoded, so their
 * order matters: header gases first, then the stream, then the trimming of surface minutes, and
 * only then cylinders, ppO2 and average depth, which rely on the trimmed samples. Gas mixes, tanks
 * and the gas changes of the stream are tied together by a common gas number.
 */
#include "THParserG2.h"

#include "THByteReader.h"
#include "THG2Gas.h"
#include "THParserRegistry.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "samples/THSampleTemperatures.h"
#include "util/THUnitConstants.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <vector>

const QString THParserG2::parserType = QStringLiteral("g2_parser");

// The literal repeats parserType, which decode() stores in the dive; keep the two equal.
TH_REGISTER_PARSER(THParserG2, "g2_parser", 1)

namespace {

using THUnitConstants::kPsiPerBar;
// 2000-01-01 00:00:00 UTC in seconds since 1970.
constexpr qint64 kEpoch2000 = 946684800;
// Gas mixes and tanks a dive can name.
constexpr int kMaxGasMixes = 10;
constexpr int kMaxTanks = 10;

// Byte offsets from the start of the dive. decode() compares the data size with samples before it
// reads a field, so each field has to end at or before that offset.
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

// For the models of usesShortLayout(). The count of 0 keeps readHeaderGases() away from the two -1
// offsets; mixes and tanks then come from the misc blocks of the stream.
constexpr Layout kLayoutA{16, 26, 32, 40, -1, 0, -1, 68, 84};
// Three oxygen values at 44, 46 and 48, then three end pressures from 50 and three begin pressures
// from 56, two bytes each.
constexpr Layout kLayoutB{16, 26, 32, 40, 44, 3, 50, 92, 152};

// Only Depth and Time records produce samples. The others change the running state that the next
// sample picks up, or are skipped.
enum class Kind { Depth, Unused, Pressure, Temperature, Time, HeartRate, Alarms, Apnea, Misc };

struct SampleType {
    Kind kind;
    // For depth, temperature, pressure and heart rate: true replaces the running value, false adds
    // a signed change to it. The other kinds ignore it.
    bool absolute;
    // For Alarms the entry table to use; for absolute Pressure the gas number, which counts in the
    // long layout only.
    int index;
    int typeBits; // leading bits of the type byte that name the type
    int extraBytes; // value bytes after the type byte
};

// The position in this table is the number typeOfByte() returns, so entries cannot be reordered or
// inserted without changing that function.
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
    // A single type bit, which leaves seven bits for a depth change: -64 to 63 steps of 1/50 m.
    if (byte < 0x80)
        return 0;
    if (byte < 0xA0)
        return 1;
    // High nibbles 0xA to 0xE give types 2 to 6. Byte 0xC3 gives 4, a Time record with the value
    // 3.
    if (byte < 0xF0)
        return (byte >> 4) & 0x07;
    // 0xF0 to 0xFB give types 7 to 18. Byte 0xF1 gives 8, the absolute depth with two value bytes.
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
// Table for the four value bits of the one-byte alarm record: byte 0xE8 has the value 8, which
// sets the bookmark.
constexpr AlarmEntry kAlarms0[] = {{0, 0x01, 0}, {1, 0x02, 1}, {3, 0x04, 2}, {4, 0x08, 3}};
// The gas number sits in bits 5 and 6: a value of 0x40 selects gas 2.
constexpr AlarmEntry kAlarms1[] = {{2, 0x07, 0}, {6, 0x18, 3}, {5, 0x60, 5}, {6, 0x80, 7}};
// Short layout only, with the gas number in the high nibble: 0x30 selects gas 3. In the long
// layout the same record uses kAlarms2B and changes no gas.
constexpr AlarmEntry kAlarms2A[] = {{6, 0x0F, 0}, {5, 0xF0, 4}};
constexpr AlarmEntry kAlarms2B[] = {{6, 0xFF, 0}};

// The id is the gas number that pressure and alarm records refer to, not a position in the list.
// Oxygen and helium are percentages.
struct GasMix {
    int id;
    int oxygen;
    int helium;
};

// Carries the same number as the gas mix it belongs to; rowsFromSegments() joins the two by it.
struct Tank {
    int id;
    unsigned beginPressure; // 1/128 bar
    unsigned endPressure;
    int gasMixIndex; // into the gas mixes, or -1
};

struct Decoded {
    std::vector<THSample> samples;
    std::vector<double> bookmarkTimes;
    // One entry for each gas change, holding the time at which a gas ended and the number of that
    // gas, not of the new one.
    std::vector<THG2Gas> segments;
    std::vector<GasMix> gasMixes;
    std::vector<Tank> tanks;
    int gasIndex = 0; // the gas mix id breathed at the end
    double maxDepth = 0;
    bool hasAir = false;
    bool hasHeartRate = false;
};

// Turns a gas number into a position in the list. The two differ once a number is left out: with
// mixes 0 and 2, number 2 is at position 1.
int indexOfGasMix(const std::vector<GasMix> &mixes, int id)
{
    for (size_t i = 0; i < mixes.size(); ++i)
        if (mixes[i].id == id)
            return int(i);
    return -1;
}

// The pointer leads into the vector, so it must not be kept across a push_back.
const Tank *tankWithId(const std::vector<Tank> &tanks, int id)
{
    for (const Tank &tank : tanks)
        if (tank.id == id)
            return &tank;
    return nullptr;
}

// Walks the sample stream into a Decoded.
class StreamDecoder {
public:
    StreamDecoder(const THByteReader &in, bool shortLayout, int interval, double density, Decoded &out)
        : m_in(in), m_shortLayout(shortLayout), m_interval(interval), m_density(density), m_out(out)
    {
    }

    // False (after its log line) when the stream is damaged.
    bool run(qint64 offset)
    {
        while (offset < m_in.size()) {
            const int typeIndex = typeOfByte(m_in.u8(offset));
            if (typeIndex < 0) {
                THLog(QStringLiteral("[G2] Invalid type bits"));
                return false;
            }
            const SampleType &type = kTypes[typeIndex];
            // Checked before the value bytes are read, as a record may be cut off at the end of
            // the data.
            if (!m_in.has(offset, 1 + type.extraBytes)) {
                THLog(QStringLiteral("[G2] Incomplete sample data"));
                return false;
            }
            // The value: the type byte's bits below the type bits, then the extra bytes, most
            // significant first.
            const int ownBits = type.typeBits % 8 == 0 ? 0 : 8 - type.typeBits % 8;
            // With one type bit, ownBits is 7 and the mask 0x7F; with eight type bits, ownBits is
            // 0 and the type byte adds nothing to the value.
            std::uint32_t value = m_in.u8(offset) & ((1u << ownBits) - 1);
            for (int i = 0; i < type.extraBytes; ++i)
                value = (value << 8) | m_in.u8(offset + 1 + i);
            const int valueBits = ownBits + 8 * type.extraBytes;
            qint64 signedValue = value;
            // Two's complement over the record's own width. Byte 0x7F has seven value bits: 127
            // has bit 6 set and becomes 127 - 128 = -1. The test for zero bits avoids a negative
            // shift for the apnea record, which has no value.
            if (valueBits > 0 && (value & (1u << (valueBits - 1))))
                signedValue -= qint64(1) << valueBits;
            // Moved on before sample() runs, since apnea and misc records carry a block that
            // starts here and sample() skips it by moving offset further.
            offset += 1 + type.extraBytes;
            if (!sample(type, value, signedValue, offset))
                return false;
        }
        // The gas still in use has no closing segment yet; rowsFromSegments() adds it from this
        // number.
        m_out.gasIndex = m_gasIndex;
        return true;
    }

private:
    // One sample of the stream; offset is just past it and moves past any block it carries.
    bool sample(const SampleType &type, std::uint32_t value, qint64 signedValue, qint64 &offset)
    {
        switch (type.kind) {
        case Kind::Depth:
            if (type.absolute) {
                // Steps of 1/50 m: bytes 0xF1 0x01 0xF4 give 500 / 50 = 10 m.
                m_depth = value / 50.0;
                // The first absolute depth becomes the zero point that emitSamples() subtracts
                // from this and all later depths.
                if (!m_calibrated) {
                    m_calibration = m_depth;
                    m_calibrated = true;
                }
                m_haveDepth = true;
            } else {
                m_depth += signedValue / 50.0;
            }
            // A depth record completes one sample, so records that should affect it have to come
            // before it in the stream.
            emitSamples(1);
            return true;
        case Kind::Temperature:
            // Steps of 0.4 degrees. The absolute value is signed too, so temperatures below zero
            // survive.
            m_temperature = type.absolute ? signedValue / 2.5 : m_temperature + signedValue / 2.5;
            m_haveTemperature = m_haveTemperature || type.absolute;
            return true;
        case Kind::Pressure:
            if (type.absolute) {
                if (m_shortLayout) {
                    // The top four bits name the gas and the low twelve the pressure in quarter
                    // bar: 0x1320 is gas 1 at 800 * 0.25 = 200 bar.
                    m_gasIndex = int((value >> 12) & 0x0F);
                    m_pressure = (value & 0x0FFF) * 0.25;
                } else {
                    m_gasIndex = type.index;
                    m_pressure = value * 0.25;
                }
                m_havePressure = true;
            } else {
                m_pressure += signedValue * 0.25;
            }
            return true;
        case Kind::HeartRate:
            m_heartRate = type.absolute ? int(value) : m_heartRate + int(signedValue);
            m_haveHeartRate = m_haveHeartRate || type.absolute;
            return true;
        case Kind::Alarms:
            return alarms(type.index, value);
        case Kind::Time:
            // Repeats the current state for as many samples as the value says: byte 0xC3 adds
            // three, or 12 seconds at an interval of 4.
            emitSamples(value);
            return true;
        case Kind::Apnea:
            if (!m_in.has(offset, 8)) {
                THLog(QStringLiteral("[G2] apnea: incomplete sample data"));
                return false;
            }
            offset += 8;
            return true;
        case Kind::Misc:
            return misc(value, offset);
        case Kind::Unused:
            return true;
        }
        return true;
    }

    // Appends count samples from the running values and moves the clock on by one interval for
    // each. Gas changes and bookmarks are recorded here rather than where their records are read,
    // because only here do they get a time.
    void emitSamples(qint64 count)
    {
        for (qint64 i = 0; i < count; ++i) {
            THSample sample;
            sample.time = float(m_time);
            // At time 0 the previous gas is still the -1 placeholder, so no segment is written. A
            // change from gas 0 to 1 seen at 120 s stores {120, 0}.
            if (m_gasIndex != m_previousGasIndex && m_time != 0)
                m_out.segments.push_back(THG2Gas{std::int32_t(m_time), m_previousGasIndex});
            // No reading before the first absolute temperature.
            sample.temp = m_haveTemperature ? float(m_temperature) : THSampleTemperatures::kNoReading;
            // A bookmark marks the sample after the alarm record that carries it, once.
            if (m_bookmark != 0)
                m_out.bookmarkTimes.push_back(double(m_time));
            m_bookmark = 0;
            if (m_havePressure) {
                // The sample takes psi while the running value is in bar. A pressure of 0 is
                // stored but does not count as air data.
                sample.air = float(m_pressure * kPsiPerBar);
                if (m_pressure > 0)
                    m_out.hasAir = true;
            }
            if (m_haveHeartRate) {
                sample.bpm = m_heartRate;
                if (m_heartRate != 0)
                    m_out.hasHeartRate = true;
            }
            if (m_haveDepth) {
                // The recorded depth is divided by the water density relative to fresh water: 20.5
                // m above the zero point at 1.025 gives 20 m.
                const double value = (m_depth - m_calibration) / m_density;
                sample.depth = float(value);
                m_out.maxDepth = std::max(m_out.maxDepth, value);
            }
            m_out.samples.push_back(sample);
            m_time += m_interval;
            m_previousGasIndex = m_gasIndex;
        }
    }

    // Applies one alarm record to the running state. It writes no event itself; the next
    // emitSamples() does that with the bookmark and gas number left here.
    bool alarms(int index, std::uint32_t value)
    {
        std::span<const AlarmEntry> entries;
        if (index == 0)
            entries = kAlarms0;
        else if (index == 1)
            entries = kAlarms1;
        else if (index == 2 && m_shortLayout)
            entries = kAlarms2A;
        else if (index == 2)
            entries = kAlarms2B;
        else {
            THLog(QStringLiteral("[G2] Unexpected event index"));
            return false;
        }
        for (const AlarmEntry &entry : entries) {
            const unsigned entryValue = (value & entry.mask) >> entry.shift;
            if (entry.code == kAlarmGasMix)
                m_gasIndex = int(entryValue);
            else if (entry.code == kAlarmBookmark)
                m_bookmark = entryValue;
        }
        return true;
    }

    // value is the record's length: this byte and the block that follows it. Gas-mix and tank
    // blocks (subtypes 32 to 41) add the mix and tank of their number.
    bool misc(std::uint32_t value, qint64 &offset)
    {
        // The length counts its own byte, so a value of 16 means 15 more bytes. The value 0 is
        // rejected first, as it would give a length of -1.
        const qint64 blockLength = qint64(value) - 1;
        if (value == 0 || !m_in.has(offset, blockLength)) {
            THLog(QStringLiteral("[G2] misc: incomplete sample data"));
            return false;
        }
        const qint64 block = offset;
        // Moved past the whole block before it is examined, so blocks of other subtypes are
        // skipped and reading goes on at the next record.
        offset += blockLength;
        if (blockLength < 1)
            return true;
        const int subtype = m_in.u8(block);
        if (subtype < 32 || subtype > 41)
            return true;
        // Guarantees 15 block bytes, enough for the nine read below.
        if (value < 16) {
            THLog(QStringLiteral("[G2] subtype: incomplete sample data"));
            return false;
        }
        const int id = subtype - 32;
        const int oxygen = m_in.u16(block + 1);
        const int helium = m_in.u16(block + 3);
        const unsigned begin = m_in.u16(block + 5);
        const unsigned end = m_in.u16(block + 7);
        // The first mix of a number wins, so one from the header is not replaced by a later block.
        // All zeros means no mix.
        if ((oxygen != 0 || helium != 0) && indexOfGasMix(m_out.gasMixes, id) < 0) {
            if (int(m_out.gasMixes.size()) >= kMaxGasMixes) {
                THLog(QStringLiteral("[G2] Maximum number of gas mixes reached"));
                return false;
            }
            m_out.gasMixes.push_back(GasMix{id, oxygen, helium});
        }
        // 0xFFFF in either pressure, or 0 in both, means no tank data. The mix is added above
        // first, so that its position can be looked up here.
        if (begin != 0xFFFF && end != 0xFFFF && (begin != 0 || end != 0) && !tankWithId(m_out.tanks, id)) {
            if (int(m_out.tanks.size()) >= kMaxTanks) {
                THLog(QStringLiteral("[G2] Maximum number of tanks reached"));
                return false;
            }
            m_out.tanks.push_back(Tank{id, begin, end, indexOfGasMix(m_out.gasMixes, id)});
        }
        return true;
    }

    // The reader and the Decoded are held by reference and must outlive this object.
    const THByteReader &m_in;
    const bool m_shortLayout;
    const int m_interval;
    const double m_density;
    Decoded &m_out;

    // Running values that relative records add to. They stay in bar, degrees and uncorrected
    // metres; emitSamples() converts copies of them.
    double m_depth = 0;
    double m_calibration = 0;
    bool m_calibrated = false;
    double m_pressure = 0;
    double m_temperature = 0;
    int m_heartRate = 0;
    int m_gasIndex = 0;
    int m_previousGasIndex = -1;
    unsigned m_bookmark = 0;
    qint64 m_time = 0;
    // Set by the first absolute record of a kind and not cleared again. Changes read before it are
    // summed but do not reach a sample.
    bool m_haveTemperature = false;
    bool m_havePressure = false;
    bool m_haveDepth = false;
    bool m_haveHeartRate = false;
};

// The gas mixes and cylinder pressures the header of the long layout names.
void readHeaderGases(const THByteReader &in, const Layout &layout, bool freedive, Decoded &decoded)
{
    for (int k = 0; k < layout.gasMixCount; ++k) {
        const int oxygen = in.u16(layout.gasMixes + 2 * k);
        // An oxygen value of 0 marks an empty slot. The later mixes keep their slot number k as
        // id.
        if (oxygen != 0)
            decoded.gasMixes.push_back(GasMix{k, oxygen, 0});
        if (freedive)
            continue;
        const unsigned end = in.u16(layout.tankPressures + 2 * k);
        // The begin pressures follow the end pressures: for slot 1 in the long layout, end is at
        // 52 and begin at 50 + 6 + 2 = 58.
        const unsigned begin = in.u16(layout.tankPressures + 2 * layout.gasMixCount + 2 * k);
        if (begin != 0xFFFF && end != 0xFFFF && (begin != 0 || end != 0))
            decoded.tanks.push_back(Tank{k, begin, end, indexOfGasMix(decoded.gasMixes, k)});
    }
}

// The computer keeps logging for a while at the surface; drop the whole minutes that the profile
// runs past the dive time of the header.
void trimSurfaceMinutes(std::vector<THSample> &samples, qint64 diveTimeMinutes, int interval)
{
    if (samples.empty())
        return;
    const qint64 excess = qint64(samples.back().time) - 60 * diveTimeMinutes;
    if (excess > 0) {
        const qint64 steps = excess / interval;
        // Only full minutes go. With a last sample at 1300 s, a dive time of 20 minutes and an
        // interval of 4, the excess is 100 s, which holds one full minute, so 60 / 4 = 15 samples
        // are dropped and the profile ends at 1240 s.
        const qint64 drop = std::min<qint64>(60 * ((steps * interval) / 60) / interval, qint64(samples.size()));
        samples.resize(samples.size() - size_t(drop));
    }
}

// Gas segments into cylinders: segments of unknown gas mixes give their time to the next known
// one, and consecutive segments of one gas mix join.
std::vector<THDecodedTank> rowsFromSegments(Decoded &decoded, double lastTime)
{
    std::vector<THDecodedTank> rows;
    // Closes the gas in use at the end of the dive, which the stream decoder leaves open.
    decoded.segments.push_back(THG2Gas{std::int32_t(lastTime), decoded.gasIndex});
    if (decoded.gasMixes.empty())
        return rows;
    std::vector<THG2Gas> kept;
    for (THG2Gas segment : decoded.segments) {
        if (indexOfGasMix(decoded.gasMixes, segment.gasmix) < 0)
            continue;
        // The later segment replaces the earlier one, and its duration then reaches back over
        // both, since a segment stores only its end.
        if (!kept.empty() && kept.back().gasmix == segment.gasmix)
            kept.pop_back();
        // Changes recorded in the trimmed surface minutes would otherwise end after the last
        // sample.
        segment.time = std::min(segment.time, std::int32_t(lastTime));
        kept.push_back(segment);
    }
    std::int32_t previousEnd = 0;
    for (const THG2Gas &segment : kept) {
        const GasMix &mix = decoded.gasMixes[size_t(indexOfGasMix(decoded.gasMixes, segment.gasmix))];
        // Duration is the distance to the previous known segment's end. With mixes 0 and 1, the
        // segments {120, 0}, {300, 5}, {600, 1} give 120 s and 480 s; the time of gas 5 goes to
        // gas 1.
        THDecodedTank row{double(mix.oxygen), double(mix.helium), 0.0, 0.0, double(segment.time - previousEnd),
                          std::nullopt};
        if (const Tank *tank = tankWithId(decoded.tanks, mix.id)) {
            // The cast drops the fraction of a psi: 25600 / 128 = 200 bar is stored as 2900 psi.
            row.airStart = double(qint64(tank->beginPressure / 128.0 * kPsiPerBar));
            row.airEnd = double(qint64(tank->endPressure / 128.0 * kPsiPerBar));
        }
        previousEnd = segment.time;
        rows.push_back(row);
    }
    return rows;
}

}

// Matches the full name exactly, including case; 0 means unknown. Two names share the number 50.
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

// Selects the header layout and also how pressure and alarm records are read. A number not listed,
// 0 included, gets the long layout.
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
    // Has to happen before decodeContext() copies m_modelId. For an unknown name the number
    // already held stays in use.
    if (const std::uint32_t known = modelIdForName(device()))
        m_modelId = known;
    return writeDecodedDive(decode(data(), decodeContext()));
}

THDecodeContext THParserG2::decodeContext() const
{
    THDecodeContext context = THParser::decodeContext();
    context.modelNumber = m_modelId;
    return context;
}

THDecodedDive THParserG2::decode(const QByteArray &bytes, const THDecodeContext &context)
{
    THDecodedDive dive;
    // A known device name takes precedence over the context's model number, which serves as the
    // fallback.
    const std::uint32_t known = modelIdForName(context.device);
    const bool shortLayout = usesShortLayout(known != 0 ? known : context.modelNumber);
    const Layout &layout = shortLayout ? kLayoutA : kLayoutB;
    const THByteReader in(bytes);
    // Covers all the header reads below. Data of exactly the header's size passes and gives a dive
    // without samples.
    if (in.size() < layout.samples) {
        THLog(QStringLiteral("[G2] The dive (%1 bytes) is shorter than its header (%2 bytes).")
                  .arg(in.size())
                  .arg(layout.samples));
        return dive.fail(THLocalized(QStringLiteral("ParserDataTooShort")));
    }

    // Half-seconds since 2000 in the computer's clock, plus its time-zone offset in quarter hours.
    const std::uint32_t stamp = in.u32(8);
    // An odd half-second is dropped. An offset byte of 8 adds 7200 s, that is two hours.
    const qint64 seconds = qint64(stamp / 2) + kEpoch2000 + qint64(in.i8(layout.timezone)) * 900;
    // The offset is already in the sum, so reading it as UTC yields the local date and time
    // without applying the zone of the machine this runs on.
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());

    // The stamp is printed as a signed number, so values from 2^31 up appear negative. Changing
    // the cast would change the identifiers of those dives.
    dive.identifier = QStringLiteral("%1-%2").arg(context.serial).arg(std::int32_t(stamp));
    THLog(QStringLiteral("[G2] identifier: %1").arg(dive.identifier));

    const std::uint32_t settings = in.u32(layout.settings);
    // 0 is a free dive, 1 gauge and 2 open circuit. Bit 0x80 is tested first and wins when both
    // bits are set.
    const int diveMode = (settings & 0x80) ? 0 : (settings & 0x1000) ? 1 : 2;
    const bool freedive = diveMode == 0;
    const bool openCircuit = diveMode == 2;
    const double density = (settings & 0x100000) ? 1.025 : 1.0;
    THLog(QStringLiteral("[G2] dive mode: %1").arg(diveMode));
    QString gasModel = freedive        ? QStringLiteral("Free")
                       : diveMode == 1 ? QStringLiteral("Gauge")
                                       : QStringLiteral("Air");
    // Seconds between samples; both the stream clock and the trimming depend on it.
    const int interval = freedive ? 1 : 4;

    Decoded decoded;
    readHeaderGases(in, layout, freedive, decoded);
    // The decoder has already logged why it stopped, so no message is added.
    if (!StreamDecoder(in, shortLayout, interval, density, decoded).run(layout.samples))
        return dive.failWithoutMessage();
    std::vector<THSample> &samples = decoded.samples;
    trimSurfaceMinutes(samples, in.u16(layout.diveTime), interval);
    // Read after the trimming, as it limits the bookmarks and gas segments and becomes the dive's
    // duration.
    const double lastTime = samples.empty() ? 0.0 : double(samples.back().time);
    // Bookmarks of trimmed surface samples go with them.
    std::erase_if(decoded.bookmarkTimes, [lastTime](double time) { return time > lastTime; });
    dive.tanks = rowsFromSegments(decoded, lastTime);

    // ppO2 along the cylinders in the order they were breathed.
    const bool hasPPO2 = openCircuit && !dive.tanks.empty();
    if (hasPPO2) {
        // The first cylinder breathed decides the name: any helium means mixed gas, 22 percent
        // oxygen or more means nitrox, and otherwise "Air" stays.
        if (dive.tanks.front().helium > 0)
            gasModel = THLocalized(QStringLiteral("MixedGas"));
        else if (dive.tanks.front().oxygen >= 22)
            gasModel = THLocalized(QStringLiteral("Nitrox"));
        THDecodedDive::setPartialPressuresAlongTanks(samples, dive.tanks);
    }

    double depthSum = 0;
    for (const THSample &sample : samples)
        depthSum += sample.depth;
    // Samples are evenly spaced, so the plain mean is also the mean over time.
    const double averageDepth = samples.empty() ? 0.0 : depthSum / double(samples.size());

    dive.start = THDecodedStart::wallClock(utc.date(), utc.time());
    for (double time : decoded.bookmarkTimes)
        dive.addEvent(THEventTypeBookmark, double(qint64(time)));

    dive.sampleOptions = THSampleOptionTemp;
    if (decoded.hasAir)
        dive.sampleOptions |= THSampleOptionAir;
    if (hasPPO2)
        dive.sampleOptions |= THSampleOptionPPO2;
    if (decoded.hasHeartRate)
        dive.sampleOptions |= THSampleOptionBPM;

    dive.totalDuration = int(std::min(lastTime, double(std::numeric_limits<int>::max())));
    dive.maxDepth = decoded.maxDepth;
    dive.averageDepth = averageDepth;
    dive.sampleInterval = double(interval);
    dive.hasAir = decoded.hasAir;
    dive.hasPPO2 = hasPPO2;
    dive.gasModel = gasModel;
    dive.decoModel = QStringLiteral("ZH-L16 ADT");
    dive.cns = double(in.u8(layout.cns));
    dive.airTemp = in.i16(layout.surfaceTemperature) / 10.0;
    // Empties the decoded samples, so everything computed from them has to come before this line.
    dive.samples = std::move(samples);
    dive.rawData = bytes;
    dive.parserType = parserType;
    dive.parserVersion = parserVersion;
    return dive;
}
