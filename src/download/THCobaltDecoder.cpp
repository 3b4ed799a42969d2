/*
 * Turns the Cobalt's raw replies into a version, a checked record header and a decoded dive, and
 * stores the dive. A record first goes through readHeader, whose valid flag says whether the
 * counted mixes, switches and segments fit; decode does not look at the flag, so the caller has
 * to. decode then lists the mixes, walks the segments once while building samples, events and tank
 * rows, and fills in the totals. storeDive joins decoding and storing, while storeDecodedDive
 * takes a dive that was decoded earlier.
 */
#include "THCobaltDecoder.h"

#include "download/THUserData.h"
#include "download/THWiredDownload.h"
#include "parsers/THByteReader.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "util/THUnitConstants.h"
#include "util/THUtilities+Gas.h"

#include <QHash>
#include <algorithm>

namespace THCobalt {

namespace {

// Eight serial characters with a hyphen after the fourth.
QString serialAt(const THByteReader &in, qint64 offset)
{
    // Turns "12345678" into "1234-5678". Both callers check the size of the reply before they come
    // here.
    const QByteArray bytes = in.bytes(offset, 8);
    return QString::fromLatin1(bytes.left(4)) + QLatin1Char('-') + QString::fromLatin1(bytes.mid(4, 4));
}

}

bool readVersion(const QByteArray &reply, Version &version)
{
    const THByteReader in(reply);
    // A short reply leaves version untouched, since nothing is assigned before this check.
    if (in.size() < 16)
        return false;
    version.serial = serialAt(in, 0);
    version.firmware = in.u16(8);
    version.model = in.u16(12);
    return !in.overran();
}

QString RecordHeader::identifier() const
{
    // For 5 March 2024, 9:07, this gives "202435970-" followed by the serial; the last 0 is the
    // fixed second.
    return QString::asprintf("%d%d%d%d%d%d-", year, month, day, hour, minute, 0) + serial;
}

RecordHeader readHeader(const QByteArray &record)
{
    const THByteReader in(record);
    RecordHeader header;
    // Returns a header with valid still false, so a caller has to test that flag before using the
    // zeros in the other fields.
    if (!in.has(0, kMixesOffset + 2))
        return header;
    header.serial = serialAt(in, 4);
    header.year = in.u16(0x14);
    header.month = in.u8(0x16);
    header.day = in.u8(0x17);
    header.hour = in.u8(0x18);
    header.minute = in.u8(0x19);
    header.interval = in.u8(0x1A);
    header.mode = in.u8(0x24);
    header.surfacePressure = in.u16(0x26);
    header.mixes = in.u8(0x2A);
    header.switches = in.u8(0x2B);
    header.owner = QString::fromLatin1(in.bytes(0x44, 12)).trimmed();
    header.segments = in.u16(0x50);
    header.maxDepthPressure = in.u16(0x56);
    header.cns = in.u16(0x60);
    // Mixes, switches, segments and the checksum must all lie inside the record.
    const qint64 end = qint64(header.segmentsOffset()) + qint64(kSegmentSize) * header.segments + 2;
    // With 2 mixes, 1 switch and 100 segments, the segments start at 228 + 36 + 6 = 270 and the
    // record must hold 270 + 1600 + 2 = 1872 bytes. A longer record passes too.
    header.valid = !in.overran() && end <= in.size();
    return header;
}

namespace {

struct Mix {
    int oxygen = 0;
    int helium = 0;
    bool sensor = false;
};

// Depth of a pressure reading in millibar above the surface pressure, in sea water.
double depthOf(int pressure, int surface)
{
    // Both readings go from millibar to pascal before the division by the pressure of one metre. A
    // reading of 2013 over a surface of 1013 leaves 100000 Pa, about 9.95 m; a reading below the
    // surface pressure gives a negative depth.
    return (pressure * 100000.0 / 1000.0 - surface * 100000.0 / 1000.0) / 10051.81625;
}

// A cylinder reading as the computer's own conversion gives it, in psi.
double cylinderPsi(int value)
{
    // The value goes from psi to bar and back, so 3000 passes through about 206.84 and returns as
    // about 3000. The float rounding at both steps is part of the conversion; plain double
    // arithmetic could give slightly different digits.
    const float pascal = float(value * 6894.757293168361 / 100000.0);
    return double(float(double(pascal) * 14.5037738));
}

// Ties one bit of a segment's alarm byte to an event type; a null detail means the event carries
// no text.
struct AlarmBit {
    int mask;
    int type;
    const char *detail;
};
constexpr AlarmBit kAlarms[] = {
    {0x01, THEventTypeAscentRate, nullptr},
    {0x04, THEventTypeMandatorySafetyStopViolation, "Missed Stop"},
    {0x08, THEventTypePO2, nullptr},
    {0x10, THEventTypeCNS, nullptr},
    {0x20, THEventTypeUserDepthAlarm, nullptr},
};

}

THDecodedDive decode(const QByteArray &reply, const RecordHeader &header, const QString &computer,
                     const QTimeZone &zone)
{
    THDecodedDive dive;
    dive.identifier = header.identifier();
    // The fields are unchecked bytes from the record, so a month of 0 or an hour of 24 is possible
    // and is stopped here, before a start time is made.
    const QDate date(header.year, header.month, header.day);
    const QTime time(header.hour, header.minute, 0);
    if (!date.isValid() || !time.isValid()) {
        THLog(QStringLiteral("[Cobalt] The dive's date is no real date."));
        return dive.failWithoutMessage();
    }
    dive.start = THDecodedStart::wallClock(date, time, zone);
    const THByteReader in(reply);

    QHash<int, Mix> mixes;
    for (int i = 0; i < header.mixes; ++i) {
        const qint64 base = kMixesOffset + qint64(kMixSize) * i;
        // Keyed by the mix number stored in the record, not by position, because segments name
        // their gas by that number. If a number occurs twice, the later mix replaces the earlier.
        mixes.insert(in.u8(base), Mix{in.u8(base + 4), in.u8(base + 5), in.u16(base + 12) == 1});
    }
    // The first mix record also carries the cylinder.
    double tankSize = 0, workingPressure = 0;
    if (header.mixes > 0) {
        const int kind = in.u8(kMixesOffset + 2);
        const int first = in.u16(kMixesOffset + 8);
        const int second = in.u16(kMixesOffset + 10);
        if (kind == 1) {
            tankSize = first;
            workingPressure = second;
        } else if (kind == 3) {
            tankSize = first / 10;
        } else if (kind == 2) {
            THLog(QStringLiteral("[Cobalt] Currently Unsupported: Need Test Data :)"));
        }
    }
    // This one cylinder goes into every tank row, whichever mix is breathed. A working pressure
    // that was not read is passed as absent, not as 0.
    const THDecodedTankSize cylinder{tankSize,
                                     workingPressure > 0 ? std::optional<double>(workingPressure) : std::nullopt};

    // The last two minutes of segments are left out; an interval of 0 decodes nothing.
    const int interval = header.interval;
    // At 10 s, 100 segments lose 120 / 10 = 12 and 88 are decoded; with 5 segments the result
    // would be -7 and is held at 0. The interval test also guards the division.
    const int decoded = interval > 0 ? std::max(0, header.segments - 120 / interval) : 0;
    QString gasModel = THLocalized(QStringLiteral("Air"));
    Mix current;
    double airStart = 0, lastPressure = 0, gasSeconds = 0, t = 0, depthSum = 0;
    double tempHigh = 0, tempLow = 0;
    int previousAlarms = 0;
    for (int k = 0; k < decoded; ++k) {
        const qint64 base = header.segmentsOffset() + qint64(kSegmentSize) * k;
        const double depth = depthOf(in.u16(base), header.surfacePressure);
        const double pressure = cylinderPsi(in.u16(base + 2));
        const double temperature = THUnitConstants::celsiusFromFahrenheit(in.u8(base + 8));
        double ppo2 = in.u8(base + 9) / 10.0;
        const int mixNumber = in.u8(base + 4);
        // The first segment sets the starting gas, the starting pressure and both temperature
        // limits, so the zeros they were declared with do not count as readings. The gas model is
        // chosen here as well, and later switches do not change it.
        if (k == 0) {
            if (!mixes.contains(mixNumber)) {
                THLog(QStringLiteral("[Cobalt] Couldn't access mix %1/%2 - abort").arg(mixNumber).arg(header.mixes));
                return dive.failWithoutMessage();
            }
            current = mixes.value(mixNumber);
            if (current.helium != 0)
                gasModel = THLocalized(QStringLiteral("GasTrimix"));
            else if (current.oxygen != 21)
                gasModel = THLocalized(QStringLiteral("GasNitrox"));
            tempHigh = tempLow = temperature;
            airStart = pressure;
        } else {
            tempHigh = std::max(tempHigh, temperature);
            tempLow = std::min(tempLow, temperature);
        }
        // In this mode the stored value is replaced by one worked out from the gas: 32% oxygen at
        // 30 m gives 0.32 * 40 / 10 = 1.28. It runs before the switch below, so a switching
        // segment still uses the gas being left.
        if (header.mode == 2)
            ppo2 = current.oxygen / 100.0 * (depth + 10) / 10;
        if (in.u8(base + 10) & 0x80) {
            if (!mixes.contains(mixNumber)) {
                THLog(QStringLiteral("[Cobalt] Couldn't access mix %1/%2 - abort").arg(mixNumber).arg(header.mixes));
                return dive.failWithoutMessage();
            }
            // The row for the gas being left must be written before current changes. The same
            // pressure reading closes this row and opens the next.
            dive.tanks.push_back(
                {double(current.oxygen), double(current.helium), airStart, pressure, gasSeconds, cylinder});
            current = mixes.value(mixNumber);
            dive.addEvent(THEventTypeGasChange, t,
                          THLocalized(QStringLiteral("SwitchedToGas"))
                              .arg(THUtilities::displayNameForGasWithOxygen(current.oxygen, current.helium)));
            // Reset before the interval is added at the end of the loop, so the switching segment
            // counts towards the new gas. The gas times of all rows therefore add up to
            // totalDuration.
            gasSeconds = 0;
            airStart = pressure;
        }
        // An alarm counts where it starts.
        const int alarms = in.u8(base + 11);
        for (const AlarmBit &alarm : kAlarms) {
            // For alarm bytes 0x00, 0x04, 0x05, 0x04 this adds one event at the second segment and
            // one at the third, none at the fourth. previousAlarms starts at 0, so an alarm
            // already on in the first segment counts.
            if ((alarms & alarm.mask) && !(previousAlarms & alarm.mask))
                dive.addEvent(alarm.type, t, alarm.detail ? QString::fromLatin1(alarm.detail) : QString());
        }
        previousAlarms = alarms;
        depthSum += depth;
        THSample sample;
        sample.air = float(pressure);
        sample.depth = float(depth);
        sample.ppo2 = float(ppo2);
        sample.temp = float(temperature);
        sample.time = float(t);
        sample.ndt = in.u8(base + 5);
        dive.samples.push_back(sample);
        lastPressure = pressure;
        gasSeconds += interval;
        t += interval;
    }
    // The gas in use at the end; a record without decoded segments breathed no known gas.
    if (decoded > 0)
        dive.tanks.push_back(
            {double(current.oxygen), double(current.helium), airStart, lastPressure, gasSeconds, cylinder});

    dive.profileBlob = THProfileBlob::Version1;
    dive.computer = computer;
    dive.computerSerial = header.serial;
    dive.sampleInterval = double(interval);
    dive.hasAir = true;
    dive.hasNDT = true;
    dive.hasPPO2 = true;
    dive.totalDuration = decoded * interval;
    // Taken from the header and not from the samples, whereas the average below covers the decoded
    // segments only.
    dive.maxDepth = depthOf(header.maxDepthPressure, header.surfacePressure);
    dive.averageDepth = decoded > 0 ? depthSum / decoded : 0.0;
    dive.cns = double(header.cns);
    dive.decoModel = THLocalized(QStringLiteral("DecoModelRecreational"));
    dive.gasModel = gasModel;
    // Without decoded segments the limits are still their initial zeros, so they are not passed on
    // as temperatures.
    if (decoded > 0) {
        dive.tempHigh = tempHigh;
        dive.tempLow = tempLow;
    }
    dive.rawData = reply;
    dive.parserType = kParserType;
    dive.parserVersion = 1;
    return dive;
}

int storeDive(const QByteArray &reply, const RecordHeader &header, THUserData &record, const QTimeZone &zone,
              THDive *&dive)
{
    return storeDecodedDive(decode(reply, header, record.model(), zone), record, dive);
}

int storeDecodedDive(const THDecodedDive &decoded, THUserData &record, THDive *&dive)
{
    // Cleared first so that a caller does not keep an earlier pointer when decoding or storing
    // fails.
    dive = nullptr;
    // Any failed decoding answers -9, an impossible date as well as an unlisted mix.
    if (!decoded.succeeded())
        return -9;
    dive = THWiredDownloadDive::store(decoded, record);
    return dive ? 1 : -2;
}

}
