/*
 * Decodes one dive's bytes into a THDecodedDive, with a Model entry chosen by device name saying
 * where each value lies and which special rules hold. decode() checks the size, dates the dive,
 * reads the header and footer into a WalkInput, and then lets ProfileWalk go through the records
 * between them. The walk keeps time, pressure, gas and temperature as running state, because many
 * records mean something only relative to the ones before. It adds events and finished cylinders
 * to the dive directly, while samples and totals wait until decode() collects them. That makes the
 * order binding: the summary and the last cylinder can be written only after run() has succeeded.
 */
#include "THParserAtom2.h"

#include "THByteReader.h"
#include "THParserAtom2Models.h"
#include "THParserRegistry.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "util/THUnitConstants.h"
#include "util/THUtilitiesGas.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <array>
#include <vector>

const QString THParserAtom2::parserType = QStringLiteral("oceanic_atom2_parser");

TH_REGISTER_PARSER(THParserAtom2, "oceanic_atom2_parser", 2)

namespace {

using namespace THAtom2;

constexpr double kFoot = THUnitConstants::kMetresPerFoot;
// Seconds between samples. The header gives an index of 0 to 3, and IntervalIndexPlusOne shifts it
// to 1 to 4, which is why there is a fifth entry: stored bits 3 plus one pick the final 15.
constexpr std::array<int, 5> kIntervals = {2, 15, 30, 60, 15};
constexpr std::uint8_t kTankRecord = 0xAA;
constexpr std::uint8_t kSurfaceRecord = 0xBB;
// The step over a surface record is 16 bytes whatever the model's own record size is.
constexpr int kSurfaceRecordSize = 16;
// Bytes 4 to 10 of a filler record.
constexpr std::array<int, 7> kFillerPattern = {0x18, 0x12, 0x00, 0x00, 0x18, 0x12, 0x16};

// Reads a byte as two decimal digits: 0x45 gives 45. Digits above 9 are not rejected, so 0x1F
// gives 25 and the largest result is 165.
int bcd(int value)
{
    return ((value >> 4) & 0x0F) * 10 + (value & 0x0F);
}

// Depths are stored in sixteenths of a foot: a raw 160 is 10 ft, or 3.048 m.
double metresFromSixteenths(double raw)
{
    return raw * 0.0625 * kFoot;
}

double celsiusFromFahrenheit(double fahrenheit)
{
    return (fahrenheit - 32) / 1.8;
}

// Free alone changes how records are read and what the summary holds; the other three differ just
// in the gas model name.
enum class DiveMode { Air, Gauge, Free, Tech };

// Whole percentages; the defaults are air.
struct Gas {
    double oxygen = 21;
    double helium = 0;
};

// What the walk needs from the header and footer.
struct WalkInput {
    bool freedive = false;
    int interval = 2;
    Gas gas; // the gas the dive starts on
    std::array<Gas, kMixCount> mixes{}; // six-mix models: the mixes as stored
    double startPressure = 0; // psi
    int initialTemperature = 0; // °F
    double freediveTemperature = 0; // °C
    double footerTemperature = 0; // °C
    double footerMaxDepth = 0; // metres
};

// The walk over the profile records: samples, closed tanks and events, and the running figures
// the summary needs.
class ProfileWalk {
public:
    // Samples, closed tank rows and events go into dive.
    ProfileWalk(const Model &model, const THByteReader &in, const WalkInput &input, THDecodedDive &dive)
        : m_model(model),
          m_in(in),
          m_input(input),
          m_dive(dive),
          m_deepest(input.footerMaxDepth),
          m_high(input.footerTemperature),
          m_low(input.footerTemperature),
          m_runningTemperature(input.initialTemperature),
          m_diveStart(input.startPressure),
          m_tankStart(input.startPressure),
          m_pressure(input.startPressure),
          m_airSeen(!input.freedive && !model.has(AirStartsUnseen)),
          m_gas(input.gas)
    {
    }

    // False when the profile expands to more samples than any dive has.
    bool run()
    {
        // Freedive records take 4 bytes on every model. The footer is kept out of the range, so a
        // record that would reach into it ends the walk.
        const qint64 recordSize = m_input.freedive ? 4 : m_model.recordSize;
        const qint64 end = m_in.size() - kFooterSize;
        qint64 offset = m_model.profileStart;
        while (offset + recordSize <= end) {
            // Filler is skipped before the clock is touched, so padding adds neither samples nor
            // time.
            if (isFiller(offset, recordSize)) {
                offset += recordSize;
                continue;
            }
            // Time moves before a record is read, not after, so at a 2 second interval the first
            // sample lies at 2. A tank record clears the flag: after a sample at 2, the tank
            // record moves the clock to 4 and the regular record behind it stays at 4 instead of
            // going to 6.
            if (m_advancePending) {
                m_time += m_input.interval;
                m_sinceSwitch += m_input.interval;
            }
            const int b0 = m_in.u8(offset);
            // This test has to come first: byte 0 of a freedive record is part of its depth, so
            // 0xAA or 0xBB there is no marker.
            if (m_input.freedive) {
                freediveRecord(offset);
                offset += recordSize;
            } else if (b0 == kTankRecord) {
                tankRecord(offset);
                offset += recordSize;
            } else if (b0 == kSurfaceRecord) {
                surfaceRecord(offset);
                offset += kSurfaceRecordSize;
            } else {
                regularRecord(offset);
                offset += recordSize;
            }
            // The limit is tested on the samples and not on the data size, because one surface
            // record of 16 bytes can expand to thousands of samples.
            if (qsizetype(m_samples.size()) > THParserAtom2::kMaximumSamples)
                return false;
        }
        return true;
    }

    // Not const, so that decode() can move the samples out once it has finished with them.
    std::vector<THSample> &samples() { return m_samples; }
    qint64 time() const { return m_time; }
    double depthSum() const { return m_depthSum; }
    double deepest() const { return m_deepest; }
    double high() const { return m_high; }
    double low() const { return m_low; }
    double tankStart() const { return m_tankStart; }
    double lastPressure() const { return m_lastPressure; }
    const Gas &gas() const { return m_gas; }
    qint64 sinceSwitch() const { return m_sinceSwitch; }
    int cns() const { return m_cns; }
    bool airSeen() const { return m_airSeen; }
    bool ndtSeen() const { return m_ndtSeen; }
    bool stopSeen() const { return m_stopSeen; }

private:
    int b(qint64 record, int index) const { return m_in.u8(record + index); }
    int u16(qint64 record, int index) const { return m_in.u16(record + index); }

    // A record counts as filler when its bytes are all 0x00, all 0xFF, or show the pattern at
    // bytes 4 to 10. The pattern is compared at those offsets whatever size is passed in.
    bool isFiller(qint64 offset, qint64 size) const
    {
        bool zeros = true;
        bool ones = true;
        for (qint64 i = 0; i < size; ++i) {
            const int value = m_in.u8(offset + i);
            zeros = zeros && value == 0x00;
            ones = ones && value == 0xFF;
        }
        if (zeros || ones)
            return true;
        for (int i = 0; i < int(kFillerPattern.size()); ++i) {
            if (m_in.u8(offset + 4 + i) != kFillerPattern[i])
                return false;
        }
        return true;
    }

    // Oxygen fraction times ambient pressure in bar, taking 10 m of water as 1 bar above the 1 bar
    // at the surface: 32 % at 30 m gives 0.32 * 40 / 10 = 1.28.
    double ppo2(const Gas &gas, double depth) const { return gas.oxygen / 100.0 * (depth + 10.0) / 10.0; }

    void freediveRecord(qint64 offset)
    {
        THSample sample;
        sample.time = float(m_time);
        sample.depth = float(metresFromSixteenths(u16(offset, 0)));
        sample.temp = float(m_input.freediveTemperature);
        m_samples.push_back(sample);
        m_depthSum += sample.depth;
        // The records' own temperature is not read, so the range collapses to the one value for
        // the whole dive. The deepest point is not tracked here either; decode() takes it from the
        // footer for a freedive.
        m_high = m_low = m_input.freediveTemperature;
        // The clock is advanced here and the pending flag cleared, so run() does not add the
        // interval a second time. After the last record the time is therefore one interval past
        // the last sample.
        m_time += m_input.interval;
        m_advancePending = false;
        m_firstRecord = false;
    }

    int rawDepth(qint64 r) const
    {
        // All codings answer sixteenths of a foot. Byte3 holds whole feet and is scaled by 16; the
        // others hold 12 bits, with the upper half of the second byte masked off. Bytes 2 and 3 of
        // 0x20 and 0x13 give 32 + 256 * 3 = 800, which is 50 ft.
        switch (m_model.depth) {
        case DepthCoding::Byte3:
            return b(r, 3) * 16;
        case DepthCoding::Bytes45:
            return b(r, 4) + 256 * (b(r, 5) & 0x0F);
        case DepthCoding::Bytes23:
            break;
        }
        return b(r, 2) + 256 * (b(r, 3) & 0x0F);
    }

    int temperature(qint64 r) const
    {
        // The answer is in °F. Packed and Byte7 are complete values and return at once; the others
        // yield a base that the step rule below may correct.
        int value = 0;
        switch (m_model.temperature) {
        case TemperatureCoding::Byte6:
            value = b(r, 6);
            break;
        case TemperatureCoding::Byte3:
            value = b(r, 3);
            break;
        case TemperatureCoding::Byte1:
            value = b(r, 1);
            break;
        case TemperatureCoding::Byte11:
            value = b(r, 11);
            break;
        case TemperatureCoding::Packed:
            // Eight bits gathered from two bytes: bits 2 and 3 of byte 5 become bits 6 and 7, bits
            // 2 and 3 of byte 7 become bits 4 and 5, and the upper half of byte 7 the lowest four.
            // Byte 5 of 0x04 and byte 7 of 0x64 give 64 + 16 + 6 = 86 °F.
            return ((b(r, 5) & 0x0C) << 4) | ((b(r, 7) >> 4) + (b(r, 7) & 0x0C) * 4);
        case TemperatureCoding::Byte7:
            return b(r, 7);
        case TemperatureCoding::Running:
            // The base is the previous regular record's result, beginning with the header
            // temperature, so a record skipped or read twice would shift every later temperature.
            value = m_runningTemperature;
            break;
        }
        // A correction of 0 to 3 °F; the model's rule picks the bit that holds its sign.
        const int step = (b(r, 7) >> 2) & 3;
        bool add = false;
        switch (m_model.step) {
        case StepRule::None:
            return value;
        case StepRule::AddWhenB0Bit7:
            add = (b(r, 0) & 0x80) != 0;
            break;
        case StepRule::SubtractWhenB0Bit7:
            add = (b(r, 0) & 0x80) == 0;
            break;
        case StepRule::AddWhenB5Bit2:
            add = (b(r, 5) & 0x04) != 0;
            break;
        case StepRule::SubtractWhenB5Bit2:
            add = (b(r, 5) & 0x04) == 0;
            break;
        }
        return add ? value + step : value - step;
    }

    // Every sample so far gets that cylinder pressure: the first reading of a dive fills the
    // samples recorded before the transmitter answered.
    void fillEarlierSamples(double pressure)
    {
        for (THSample &sample : m_samples)
            sample.air = float(pressure);
    }

    void regularRecord(qint64 r)
    {
        // Taken now because m_firstRecord is cleared at the end of this method, and readPressure()
        // needs the answer too.
        const bool first = m_firstRecord;
        // These models stamp each record, which replaces the counted time. Minutes and seconds are
        // decimal digits, the hour is a plain number: bytes 0x23, 0x01, 0x45 mean 1:23:45, or 5025
        // s. Surface time passed so far is added on top.
        if (m_model.has(ClockTimestamps))
            m_time = qint64(b(r, 1) & 0x0F) * 3600 + bcd(b(r, 0)) * 60 + bcd(b(r, 2)) + m_surfaceTotal;

        const double uncapped = metresFromSixteenths(rawDepth(r));
        // With the cap in force m_deepest cannot grow, so it stays the footer's maximum for the
        // whole walk. The oxygen pressure below still uses the uncapped depth.
        const double depth = m_model.has(DepthCappedByDeepest) ? std::min(uncapped, m_deepest) : uncapped;

        const int fahrenheit = temperature(r);
        m_runningTemperature = fahrenheit;
        const double celsius = celsiusFromFahrenheit(fahrenheit);
        m_currentTemperature = celsius;
        // The range was seeded with the footer temperature; the first record discards that seed
        // unless the model is to keep it.
        if (first && !m_model.has(KeepsFooterTemperatureRange)) {
            m_high = m_low = celsius;
        } else {
            m_high = std::max(m_high, celsius);
            m_low = std::min(m_low, celsius);
        }

        if (m_model.has(SixMixes))
            m_cns = b(r, 12);

        int alarm = 0;
        if (m_model.has(AscentAndDecoAlarms)) {
            // Bit 0 is set for byte 3 from 0xA0 up, bit 1 for byte 5 from 0x10 to 0x5F; the
            // subtraction wraps, so 0x0F becomes 0xFF and falls outside. An event needs a change
            // of state, which keeps a lasting alarm from repeating at every sample. With both bits
            // set no event is raised.
            const int state = (b(r, 3) >= 0xA0 ? 1 : 0) + (((b(r, 5) - 0x10) & 0xFF) < 0x50 ? 2 : 0);
            if (state != m_alarmState)
                alarm = state == 2 ? THEventTypeDeco : state == 1 ? THEventTypeAscentRate : 0;
            m_alarmState = state;
        }

        const double partialPressure = ppo2(m_gas, uncapped);
        // Must run before the sample takes m_pressure and m_airSeen, and before m_lastPressure
        // moves on, since a missing reading may fall back to the previous record's pressure.
        readPressure(r, first);

        THSample sample;
        sample.time = float(m_time);
        sample.depth = float(depth);
        sample.temp = float(celsius);
        sample.ppo2 = float(partialPressure);
        if (m_model.ndt != NdtCoding::None) {
            int ndt = 0;
            int stop = 0;
            switch (m_model.ndt) {
            case NdtCoding::None:
                break;
            case NdtCoding::Word6Low10:
                ndt = u16(r, 6) & 0x3FF;
                stop = (b(r, 15) >> 4) & 7;
                break;
            case NdtCoding::Word4Low12:
                ndt = u16(r, 4) & 0xFFF;
                stop = b(r, 5) >> 4;
                break;
            case NdtCoding::Word6:
                ndt = u16(r, 6);
                stop = b(r, 10);
                break;
            case NdtCoding::Word4Low10:
                ndt = u16(r, 4) & 0x3FF;
                stop = b(r, 5) >> 4;
                break;
            case NdtCoding::Word6Low12:
                ndt = u16(r, 6) & 0xFFF;
                stop = b(r, 7) >> 4;
                break;
            }
            sample.ndt = ndt;
            // Stops are counted in steps of 10 ft: 2 means 20 ft, or 6.096 m. A record with a stop
            // does not count as a no-decompression reading, although its raw figure is still
            // stored in the sample.
            if (stop != 0) {
                sample.nextStopDepth = float(stop * 10 * kFoot);
                m_stopSeen = true;
            } else {
                m_ndtSeen = true;
            }
        }
        if (m_airSeen)
            sample.air = float(m_pressure);

        bool switchEvent = false;
        // A switch found in a tank record is announced here, at the time of the next regular
        // record. It takes precedence over an alarm on the same record. If two switches come
        // before a regular record, the later text replaces the earlier one.
        if (!m_switchText.isEmpty()) {
            m_dive.addEvent(THEventTypeGasChange, double(m_time), m_switchText);
            switchEvent = true;
        }
        if (alarm != 0 && !switchEvent)
            m_dive.addEvent(alarm, double(m_time));
        if (m_model.has(Bookmarks) && (b(r, 12) & 0x80))
            m_dive.addEvent(THEventTypeBookmark, double(m_time));

        m_deepest = std::max(m_deepest, depth);
        m_depthSum += depth;
        m_samples.push_back(sample);

        m_advancePending = true;
        m_firstRecord = false;
        // Set last, so that during the next record it still holds this record's pressure.
        // closeCurrentTank() relies on that for the end pressure of the outgoing cylinder.
        m_lastPressure = m_pressure;
        m_switchText.clear();
    }

    void readPressure(qint64 r, bool first)
    {
        double value = 0;
        double tankStart = m_tankStart;
        switch (m_model.pressure) {
        // Ten bits in units of 5 psi: bytes 0x02 and 0x58 give 600, so 3000 psi. A raw zero sets
        // the current pressure to 0 but leaves the tank start and the earlier samples alone.
        case PressureCoding::FivePsi: {
            const int raw = ((b(r, 0) & 3) << 8) | b(r, 1);
            if (raw == 0)
                break;
            value = 5.0 * raw;
            m_airSeen = true;
            if (m_tankStart == 0)
                tankStart = value;
            if (m_fillPending) {
                fillEarlierSamples(value);
                m_fillPending = false;
            }
            break;
        }
        case PressureCoding::Bytes10And11: {
            const int raw = ((b(r, 11) & 0x0F) << 8) | b(r, 10);
            // A zero here means no reading, so the last known pressure is carried on.
            value = raw != 0 ? double(raw) : m_lastPressure;
            if (!m_fillDone && raw != 0) {
                fillEarlierSamples(raw);
                m_airSeen = true;
                m_fillDone = true;
            }
            // A start of 0 counts as unknown and is replaced by this record's value, so the first
            // usable reading becomes the cylinder's start.
            const double candidate = m_model.has(FirstRecordRawTankStart) && first ? double(raw) : m_tankStart;
            tankStart = candidate != 0 ? candidate : value;
            break;
        }
        case PressureCoding::Word4: {
            const int raw = u16(r, 4);
            value = raw;
            if (raw >= 1 && raw <= 9999) {
                m_airSeen = true;
                if (first)
                    tankStart = raw;
            }
            break;
        }
        case PressureCoding::Drop:
        case PressureCoding::None:
            // Byte 1 is the psi used since the previous record: 3000 with a byte of 12 becomes
            // 2988. The result builds on m_pressure, so it depends on the start pressure or on a
            // tank record having set it.
            value = m_model.has(PressureAlwaysZero) ? 0.0 : m_pressure - b(r, 1);
            break;
        }
        // Anything outside 0 to 10000 psi becomes 0 rather than being clamped to the nearer limit;
        // this also catches a drop below empty.
        if (value < 0 || value > 10000)
            value = 0;
        if (first && m_model.has(FirstRecordSetsTankStart))
            tankStart = value;
        m_pressure = value;
        m_tankStart = tankStart;
    }

    void tankRecord(qint64 r)
    {
        switch (m_model.tank) {
        case TankLayout::Mask: {
            const double v = u16(r, 6);
            // The start only ever rises: a tank record with a lower pressure updates the current
            // pressure but not the start. This layout never switches cylinders.
            if (v > m_diveStart) {
                m_diveStart = v;
                m_tankStart = v;
            }
            m_pressure = v;
            if (m_model.has(TankRecordSample)) {
                THSample sample;
                sample.time = float(m_time);
                const double depth = metresFromSixteenths(b(r, 4));
                sample.depth = float(depth);
                sample.temp = float(celsiusFromFahrenheit(b(r, 3)));
                sample.air = float(v);
                sample.ppo2 = float(ppo2(m_gas, depth));
                m_samples.push_back(sample);
                // This tank record is a sample of its own and uses up an interval. As the pending
                // flag is cleared below, a sample at 10 with a 2 second interval puts the next
                // record at 12.
                m_time += m_input.interval;
                m_sinceSwitch += m_input.interval;
            }
            break;
        }
        case TankLayout::Word6: {
            const double v = ((b(r, 7) & 0x0F) << 8) | b(r, 6);
            if (m_firstRecord) {
                m_diveStart = v;
                if (v != 0)
                    m_airSeen = true;
            }
            // The record counts cylinders from 1 and m_tank from 0, so naming the first cylinder
            // at the start of a dive is no switch.
            switchTank((b(r, 1) & 3) - 1, v);
            break;
        }
        case TankLayout::Mix: {
            const int mix = (b(r, 1) & 7) - 1;
            if (mix < 0 || mix >= kMixCount) {
                // Names none of the six mixes: nothing is known about the gas breathed.
                THLog(QStringLiteral("[Parser] Tank record names no known mix (%1); ignored.").arg(mix));
                break;
            }
            switchMix(mix);
            break;
        }
        case TankLayout::Bytes34: {
            // Twelve bits in units of 2 psi: bytes 0x05 and 0xDC give 1500, so 3000 psi.
            const double v = 2.0 * (((b(r, 3) & 0x0F) << 8) | b(r, 4));
            // Zero withdraws the claim that pressure is known, which affects the air value of
            // later samples as well as the summary.
            if (v == 0)
                m_airSeen = false;
            switchTank((b(r, 1) & 3) - 1, v);
            break;
        }
        case TankLayout::Bytes45: {
            const double v = 2.0 * (((b(r, 4) & 0x0F) << 8) | b(r, 5));
            // Only a dive whose header gave no start pressure takes it from here.
            if (m_diveStart == 0 && !m_model.has(TankRecordKeepsStart)) {
                m_diveStart = v;
                m_tankStart = v;
            }
            if (v == 0)
                m_airSeen = false;
            switchTank((b(r, 1) & 3) - 1, v);
            break;
        }
        }
        m_advancePending = false;
    }

    void closeCurrentTank()
    {
        // Reads the outgoing cylinder's gas, start and time, so callers must call it before they
        // overwrite any of them. The end pressure is that of the last regular record, because
        // m_pressure may already belong to another cylinder.
        m_dive.tanks.push_back(THDecodedTank{m_gas.oxygen, m_gas.helium, m_tankStart, m_lastPressure,
                                             double(m_sinceSwitch), std::nullopt});
    }

    void switchTank(int tank, double pressure)
    {
        // Naming the current cylinder again changes nothing; the pressure passed in is dropped. On
        // a real switch the gas stays as it is, since these layouts carry none.
        if (tank == m_tank)
            return;
        closeCurrentTank();
        m_switchText = THLocalized(QStringLiteral("SwitchedToTank")).arg(tank + 1);
        m_sinceSwitch = 0;
        m_tank = tank;
        m_tankStart = pressure;
        m_pressure = pressure;
    }

    void switchMix(int mix)
    {
        const Gas &next = m_input.mixes[std::size_t(mix)];
        if (mix != m_tank) {
            closeCurrentTank();
            m_switchText = THLocalized(QStringLiteral("SwitchedToGas"))
                               .arg(THUtilities::displayNameForGasWithOxygen(next.oxygen, next.helium));
            m_sinceSwitch = 0;
            m_tank = mix;
        }
        // Taken over even when the index is unchanged, and only after closeCurrentTank() has
        // recorded the old gas.
        m_gas = next;
    }

    // Expands a stretch at the surface into samples. With a 15 second interval, 1:10 gives four
    // samples at 0, 15, 30 and 45, and one more at 70 for the 10 seconds left over.
    void surfaceRecord(qint64 r)
    {
        const int interval = m_input.interval;
        const qint64 seconds = 60 * bcd(b(r, 1)) + bcd(b(r, 2));
        const auto surfaceSample = [this] {
            THSample sample;
            sample.time = float(m_time);
            sample.temp = float(m_currentTemperature);
            sample.air = float(m_lastPressure);
            sample.ppo2 = float(m_gas.oxygen / 100.0);
            m_samples.push_back(sample);
        };
        if (seconds >= interval) {
            for (qint64 n = seconds / interval; n > 0; --n) {
                surfaceSample();
                m_time += interval;
            }
        }
        // The seconds byte alone is enough: the intervals used here all divide 60, so whole
        // minutes leave no remainder.
        const int remainder = bcd(b(r, 2)) % interval;
        if (remainder != 0) {
            m_time += remainder;
            surfaceSample();
        }
        // Kept apart from m_time because models with clock timestamps recompute the time at every
        // regular record and would otherwise lose the surface stretch.
        m_surfaceTotal += seconds;
        m_sinceSwitch += seconds;
        m_advancePending = false;
    }

    // The model, reader and dive are held by reference and must outlive the walk; the input is a
    // copy.
    const Model &m_model;
    const THByteReader &m_in;
    const WalkInput m_input;
    THDecodedDive &m_dive;

    std::vector<THSample> m_samples;
    qint64 m_time = 0;
    bool m_advancePending = true;
    bool m_firstRecord = true;
    double m_deepest;
    double m_depthSum = 0;
    double m_high;
    double m_low;
    double m_currentTemperature = 0;
    int m_runningTemperature;
    // The start pressure that tank records compare against; unlike m_tankStart it is not reset by
    // a switch.
    double m_diveStart;
    double m_tankStart;
    double m_pressure;
    double m_lastPressure = 0;
    bool m_airSeen;
    // Each of these two flags serves one pressure coding, FivePsi and Bytes10And11, and lets the
    // earlier samples be filled just once.
    bool m_fillPending = true;
    bool m_fillDone = false;
    // Index from 0 of the current cylinder, or of the current mix on six-mix models.
    int m_tank = 0;
    Gas m_gas;
    qint64 m_sinceSwitch = 0;
    QString m_switchText;
    int m_alarmState = 0;
    bool m_ndtSeen = false;
    bool m_stopSeen = false;
    qint64 m_surfaceTotal = 0;
    int m_cns = 0;
};

// The dive mode of the mode bits of byte 1.
DiveMode diveModeOf(const Model &model, int byte1)
{
    // Both bits together mean Tech only where the model has that mode; elsewhere 0x60 falls
    // through to Free, because 0x40 is tested before 0x20.
    const int modeBits = byte1 & 0x60;
    if (model.has(TechMode) && modeBits == 0x60)
        return DiveMode::Tech;
    if (modeBits & 0x40)
        return DiveMode::Free;
    if (modeBits & 0x20)
        return DiveMode::Gauge;
    return DiveMode::Air;
}

// The walk's header and footer figures: gas and mixes, interval, start pressure, temperatures and
// the footer's maximum depth. Answers the oxygen byte as stored.
int readHeader(const Model &model, const THByteReader &in, bool freedive, WalkInput &input)
{
    input.freedive = freedive;
    const int oxygenByte = in.u8(model.oxygen);
    // A stored 0 stands for air. The raw byte is still what the method returns, and gasModelKey()
    // treats 0 and 21 alike.
    input.gas.oxygen = oxygenByte == 0 ? 21 : oxygenByte;
    if (model.has(SixMixes)) {
        for (int i = 0; i < kMixCount; ++i)
            input.mixes[std::size_t(i)] = Gas{double(in.u8(model.oxygen + i)), double(in.u8(kMixHelium + i))};
        input.gas.helium = input.mixes[0].helium;
    }
    const int intervalIndex = (in.u8(model.interval) & 3) + (model.has(IntervalIndexPlusOne) ? 1 : 0);
    input.interval = freedive && model.has(FreediveOneSecond) ? 1 : kIntervals[std::size_t(intervalIndex)];
    // Without a stored start pressure it stays 0, which the walk takes as not yet known.
    if (model.startPressure != kNone)
        input.startPressure = model.startPressureWidth == 1 ? in.u8(model.startPressure) : in.u16(model.startPressure);
    input.initialTemperature = model.initialTemperature == kNone ? 0 : in.u8(model.initialTemperature);
    const double headerTemperature =
        celsiusFromFahrenheit(in.u8(model.has(HeaderTemperatureAt37) ? 0x37 : model.base + 0x1F));
    const qint64 size = in.size();
    // Footer fields are addressed from the end, since the profile before them varies in length.
    input.footerTemperature = celsiusFromFahrenheit(in.u8(model.has(FooterTemperatureAt5) ? size - 5 : size - 10));
    input.footerMaxDepth =
        model.has(NoFooterMaxDepth) ? 0.0 : metresFromSixteenths(((in.u8(size - 11) & 0x0F) << 8) | in.u8(size - 12));
    input.freediveTemperature = model.has(FreediveFooterTemperature) ? input.footerTemperature : headerTemperature;
    return oxygenByte;
}

// The localisation key of the gas model.
QString gasModelKey(const Model &model, DiveMode mode, int oxygenByte, const WalkInput &input)
{
    // The order decides: a gauge dive on 32 % is named Nitrox, not Gauge, and helium counts only
    // in the first mix.
    if (mode == DiveMode::Free)
        return QStringLiteral("Free");
    if (model.has(SixMixes) && input.mixes[0].helium != 0)
        return QStringLiteral("MixedGas");
    if (oxygenByte != 0 && oxygenByte != 21)
        return QStringLiteral("Nitrox");
    if (mode == DiveMode::Gauge)
        return QStringLiteral("Gauge");
    if (mode == DiveMode::Tech)
        return QStringLiteral("Tech");
    return QStringLiteral("Air");
}

// The localisation key of the decompression model: Pelagic Z or DSAT.
QString decoModelKey(const Model &model, const THByteReader &in)
{
    bool modelZ = model.has(AlwaysDecoModelZ);
    // A stored bit overrides the model's fixed answer, and the one at byte 20 would override the
    // one at byte 16.
    if (model.has(DecoModelBitAt16))
        modelZ = (in.u8(16) & 0x20) != 0;
    if (model.has(DecoModelBitAt20))
        modelZ = (in.u8(20) & 0x20) != 0;
    return modelZ ? QStringLiteral("DecoModelPelagicZ") : QStringLiteral("DecoModelPelagicDSAT");
}

}

THDecodedDive THParserAtom2::decode(const QByteArray &bytes, const THDecodeContext &context)
{
    THDecodedDive dive;
    const Model &model = modelForDevice(context.device);
    const THByteReader in(bytes);
    // Has to precede all other reads: header fields sit at fixed offsets and footer fields are
    // counted back from the end.
    if (in.size() < minimumSize(model)) {
        THLog(QStringLiteral("[Parser] The dive has %1 bytes; a %2 dive has at least %3.")
                  .arg(in.size())
                  .arg(context.device)
                  .arg(minimumSize(model)));
        return dive.fail(THLocalized(QStringLiteral("Atom2DiveTooShort")));
    }

    // Models that keep only the last digit of the year date a dive in the latest matching year:
    // counted back from today for a new dive, from the dive's own year on a refresh.
    const Date start = decodeDate(model, bytes, context.referenceYear);
    const QDate startDate(start.year, start.month, start.day);
    const QTime startClock(start.hour, start.minute, 0);
    // The fields decide: a start in the hour the clocks skip is placed by the writer.
    if (!startDate.isValid() || !startClock.isValid()) {
        // A dive that cannot be placed in time cannot be told apart from others either.
        THLog(QStringLiteral("[Parser] The dive's start %1-%2-%3 %4:%5 is not a valid date.")
                  .arg(start.year)
                  .arg(start.month)
                  .arg(start.day)
                  .arg(start.hour)
                  .arg(start.minute));
        return dive.fail(THLocalized(QStringLiteral("Atom2InvalidDate")));
    }
    // The start is known to the minute, so the seconds are written as 00: serial 1234 on 7 March
    // 2019 at 08:05 gives 1234-20190307080500.
    dive.identifier = QStringLiteral("%1-%2%3%4%5%6%7")
                          .arg(context.serial)
                          .arg(start.year, 4, 10, QLatin1Char('0'))
                          .arg(start.month, 2, 10, QLatin1Char('0'))
                          .arg(start.day, 2, 10, QLatin1Char('0'))
                          .arg(start.hour, 2, 10, QLatin1Char('0'))
                          .arg(start.minute, 2, 10, QLatin1Char('0'))
                          .arg(0, 2, 10, QLatin1Char('0'));
    // A caller's identifier stays the dive's.
    dive.keepsCallerIdentifier = true;

    const DiveMode mode = diveModeOf(model, in.u8(1));
    const bool freedive = mode == DiveMode::Free;
    WalkInput input;
    const int oxygenByte = readHeader(model, in, freedive, input);
    const QString gasKey = gasModelKey(model, mode, oxygenByte, input);
    const QString decoKey = decoModelKey(model, in);
    const int headerCns = model.cns == kNone ? 0 : in.u8(model.cns);

    ProfileWalk walk(model, in, input, dive);
    if (!walk.run()) {
        THLog(QStringLiteral("[Parser] The profile expands to more than %1 samples.").arg(kMaximumSamples));
        return dive.fail(THLocalized(QStringLiteral("Atom2ProfileTooLong")));
    }
    if (in.overran()) {
        // Every offset above is checked against the size first; this only guards the guard.
        THLog(QStringLiteral("[Parser] A read went past the dive's data."));
        return dive.fail(THLocalized(QStringLiteral("Atom2DiveTooShort")));
    }

    const std::vector<THSample> &samples = walk.samples();
    // Narrower than airSeen(): on models with NoUsablePressure the samples may still carry the air
    // option, but the summary and the last cylinder report no pressure.
    const bool hasAir = walk.airSeen() && !model.has(NoUsablePressure);
    dive.sampleOptions = THSampleOptionTemp;
    if (!freedive)
        dive.sampleOptions |= THSampleOptionPPO2;
    if (walk.airSeen())
        dive.sampleOptions |= THSampleOptionAir;
    if (walk.ndtSeen())
        dive.sampleOptions |= THSampleOptionNDT;
    if (walk.stopSeen())
        dive.sampleOptions |= THSampleOptionDeco;
    dive.start = THDecodedStart::wallClock(startDate, startClock);

    dive.sampleInterval = double(input.interval);
    // For a freedive the footer is the sole source, as the walk does not update its deepest point
    // there.
    dive.maxDepth = freedive ? input.footerMaxDepth : std::max(input.footerMaxDepth, walk.deepest());
    dive.gasModel = THLocalized(gasKey);
    dive.decoModel = THLocalized(decoKey);
    dive.averageDepth = samples.empty() ? 0.0 : walk.depthSum() / double(samples.size());
    dive.hasPPO2 = !freedive;
    dive.decompression = walk.stopSeen();
    dive.hasNDT = walk.ndtSeen();
    dive.hasAir = hasAir;
    if (!freedive) {
        // The walk closes a cylinder only when another follows, so the last one is still open and
        // is added here, after the others. Without a switch it is the dive's only one.
        dive.tanks.push_back(THDecodedTank{walk.gas().oxygen, walk.gas().helium, hasAir ? walk.tankStart() : 0.0,
                                           hasAir ? walk.lastPressure() : 0.0, double(walk.sinceSwitch()),
                                           std::nullopt});
    }
    dive.tempHigh = walk.high();
    dive.tempLow = walk.low();
    dive.rgbmPercent = 0.0;
    dive.altitudeMode = QStringLiteral("--");
    dive.personalMode = QStringLiteral("--");
    // Time is counted in 64 bits and is limited here before it is narrowed to int.
    dive.totalDuration = int(std::min<qint64>(walk.time(), INT32_MAX));
    // Six-mix models carry the figure in each regular record, so the last one read counts; the
    // others have a single header byte.
    dive.cns = double(model.has(SixMixes) ? walk.cns() : headerCns);
    // Empties the walk's samples, which the reference above also names, so the average depth has
    // to be worked out before this.
    dive.samples = std::move(walk.samples());
    dive.rawData = bytes;
    dive.parserType = parserType;
    dive.parserVersion = parserVersion;
    return dive;
}
