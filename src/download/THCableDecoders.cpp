/*
 * Decodes the raw dive records of four computer families into THDecodedDive, one function for each
 * format. Each checks that the header is whole, sets the identifier and start, walks the samples,
 * fills the summary values and ends with finish, which attaches the raw bytes and parser type.
 * Where a header is too short, or its wall-clock date is not real, the reason is only logged and
 * the dive is returned through failWithoutMessage. The decoders share helpers but no state, so
 * they may be called in any order.
 */
#include "THCableDecoders.h"

#include "parsers/THByteReader.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "util/THUnitConstants.h"

#include <algorithm>

namespace THCableDecoders {

namespace {

constexpr double kPsi = THUnitConstants::kPsiPerBar;

// 5 March 2024, 09:17 ends in -20240305091700. The seconds are fixed at 00 because the callers
// have only hours and minutes. It runs before the date is checked, so an identifier alone does not
// prove a real date.
QString stamp(const QString &serial, int year, int month, int day, int hour, int minute)
{
    return serial + QString::asprintf("-%04d%02d%02d%02d%02d%02d", year, month, day, hour, minute, 0);
}

// The start of a dive from its header's wall-clock fields; false (logged) for no real day.
bool wallClockStart(THDecodedDive &dive, const QDate &date, const QTime &time, const Context &context)
{
    if (!date.isValid() || !time.isValid()) {
        THLog(QStringLiteral("[Importer] The dive's date is no real date."));
        return false;
    }
    dive.start = THDecodedStart::wallClock(date, time, context.zone);
    return true;
}

// Takes the computer name from the context and overwrites what the dive held, so a decoder with a
// fixed name must pass it in through the context.
void finish(THDecodedDive &dive, const QByteArray &data, const QString &parserType, const Context &context)
{
    dive.profileBlob = THProfileBlob::Version1;
    dive.computer = context.computer;
    dive.computerSerial = context.serial;
    dive.rawData = data;
    dive.parserType = parserType;
    dive.parserVersion = 1;
}

// A plain mean over the samples, not weighted by the time between them; no samples give 0.
double averageDepth(const std::vector<THSample> &samples)
{
    double sum = 0;
    for (const THSample &s : samples)
        sum += s.depth;
    return samples.empty() ? 0.0 : sum / double(samples.size());
}

double maximumDepth(const std::vector<THSample> &samples)
{
    double deepest = 0;
    for (const THSample &s : samples)
        deepest = std::max(deepest, double(s.depth));
    return deepest;
}

// Two decimal digits, one in each half of the byte: 0x27 is 27. Halves above 9 are not refused, so
// 0x1F gives 25.
int bcd(std::uint8_t value)
{
    return (value >> 4) * 10 + (value & 0x0F);
}

}

// ---- Darwin --------------------------------------------------------------------------------------

THDecodedDive decodeDarwin(const QByteArray &data, const Context &context)
{
    THDecodedDive dive;
    const THByteReader in(data);
    // The last header field read is the 16-bit start pressure at bytes 23 and 24, hence 25 bytes.
    if (in.size() < 25) {
        THLog(QStringLiteral("[Dacor] A record of %1 bytes holds no whole header.").arg(in.size()));
        return dive.failWithoutMessage();
    }
    const int year = in.be16(0), month = in.u8(2), day = in.u8(3), hour = in.u8(4), minute = in.u8(5);
    dive.identifier = stamp(context.serial, year, month, day, hour, minute);
    if (!wallClockStart(dive, QDate(year, month, day), QTime(hour, minute), context))
        return dive.failWithoutMessage();

    const bool air = context.model == QLatin1String("Darwin Air");
    int oxygen = 21;
    // Only the low two bits choose the gas. The oxygen byte is read for nitrox alone; the other
    // cases keep 21 %.
    switch (in.u8(12) & 0x03) {
    case 0:
        dive.gasModel = THLocalized(QStringLiteral("Air"));
        break;
    case 1:
        dive.gasModel = THLocalized(QStringLiteral("Gauge"));
        break;
    case 2:
        dive.gasModel = THLocalized(QStringLiteral("Nitrox"));
        oxygen = in.u8(14);
        break;
    default:
        break; // no gas model
    }
    const int startPressure = in.be16(23);
    double pressure = startPressure;
    bool hasAir = false, decompression = false, decoStop = false;
    const qint64 first = air ? 60 : 52;
    const qint64 width = air ? 3 : 2;
    // The smallest sizes that hold one sample: 60 + 3 and 52 + 2 bytes.
    if (in.size() >= (air ? 63 : 54)) {
        int k = 1;
        // k starts at 1, so the first sample lies at 20 s. A sample cut off by the end of the
        // record is left out.
        for (qint64 offset = first; in.has(offset, width); offset += width, ++k) {
            const int word = in.u16(offset);
            const double time = 20.0 * k;
            // The third byte is used at k = 1, 4, 7 and so on, once a minute, and its low three
            // bits are a pressure drop. From 200 a drop of 3 leaves 197, which the next two
            // samples repeat.
            if (air && k % 3 == 1) {
                pressure -= in.u8(offset + 2) & 0x07;
                hasAir = true;
            }
            THSample sample;
            sample.time = float(time);
            // The low 11 bits are tenths: 0x00FB is 251, so 25.1. The bits above them are the
            // flags tested below.
            sample.depth = float((word & 0x07FF) / 10.0);
            sample.air = float(pressure * kPsi);
            dive.samples.push_back(sample);
            if (word & 0x1000)
                dive.addEvent(THEventTypeGeneralAlarm, time, QStringLiteral("Deco Violation"));
            const bool stop = (word & 0x0800) != 0;
            // The stop bit stays set through the whole stop, so only a change adds an event. The
            // violation bit above adds one for each sample that carries it.
            if (stop != decoStop) {
                dive.addEvent(stop ? THEventTypeDecoStart : THEventTypeDecoEnd, time, QStringLiteral("Deco Stop"));
                decompression = decompression || stop;
            }
            decoStop = stop;
        }
    }
    const double duration = 20.0 * double(dive.samples.size());
    // The end pressure is that of the last sample, already in psi, while the start pressure is
    // still in bar and is converted here.
    THDecodedTank tank{
        double(oxygen), 0.0,         startPressure * kPsi, dive.samples.empty() ? 0.0 : double(dive.samples.back().air),
        duration,       std::nullopt};
    tank.tank = THDecodedTankSize{double(in.u8(19) / 10), std::nullopt};
    dive.tanks.push_back(tank);
    dive.personalMode = QStringLiteral("--");
    dive.altitudeMode = QStringLiteral("--");
    dive.rgbmPercent = 100.0;
    dive.hasTemp = false;
    dive.decoModel = THLocalized(QStringLiteral("DecoModelMares"));
    // The header has one temperature byte, used for both low and high.
    dive.tempLow = double(in.u8(10));
    dive.tempHigh = double(in.u8(10));
    dive.sampleInterval = 20.0;
    dive.totalDuration = int(duration);
    dive.averageDepth = averageDepth(dive.samples);
    dive.maxDepth = maximumDepth(dive.samples);
    dive.hasAir = hasAir;
    dive.decompression = decompression;
    finish(dive, data, kDarwinParserType, context);
    return dive;
}

// ---- Leonardo ------------------------------------------------------------------------------------

THDecodedDive decodeLeonardo(const QByteArray &data, const Context &context)
{
    THDecodedDive dive;
    const THByteReader in(data);
    // The temperature at byte 34 is the last header byte read, hence 35 bytes.
    if (in.size() < 35) {
        THLog(QStringLiteral("[Cressi] A record of %1 bytes holds no whole header.").arg(in.size()));
        return dive.failWithoutMessage();
    }
    const int year = 2000 + in.u8(8), month = in.u8(9), day = in.u8(10), hour = in.u8(11), minute = in.u8(12);
    dive.identifier = stamp(context.serial, year, month, day, hour, minute);
    if (!wallClockStart(dive, QDate(year, month, day), QTime(hour, minute), context))
        return dive.failWithoutMessage();

    // The Drake stores its own sample interval in seconds; the other models use a fixed 20.
    const int interval = context.model == QLatin1String("Drake") ? in.u8(23) : 20;
    const int oxygen = in.u8(25);
    if (in.size() >= 84) {
        qint64 offset = 82;
        double time = 0;
        bool ended = false;
        while (!ended && in.has(offset, 2)) {
            // Gap records before the sample move it later.
            while (in.has(offset, 4) && in.u16(offset + 2) == 0xFF00) {
                // A gap must be followed by a sample; if no two bytes are left after it, the
                // profile ends here.
                if (!in.has(offset + 4, 2)) {
                    ended = true;
                    break;
                }
                // The gap's length stands before its 0xFF00 mark: bytes 30 and 2 add 30 + 2 * 60 =
                // 150 s. Only the low three bits of the second byte count as minutes.
                time += in.u8(offset) + 60 * (in.u8(offset + 1) & 0x07);
                offset += 4;
            }
            if (ended)
                break;
            const int word = in.u16(offset);
            THSample sample;
            sample.time = float(time);
            sample.depth = float((word & 0x07FF) / 10.0);
            // At 30 m with 32 % oxygen this is 4.0 * 0.32 = 1.28.
            sample.ppo2 = float((sample.depth + 10) / 10.0 * oxygen / 100.0);
            dive.samples.push_back(sample);
            // Both top bits must be set; one alone adds no event.
            if ((word & 0xC000) == 0xC000)
                dive.addEvent(THEventTypeAscentRate, time);
            // Added after the sample, so without a leading gap the first sample lies at 0 s.
            time += interval;
            offset += 2;
        }
    }
    // Taken from the header's count, not from the decoded samples: 90 * 20 s is 1800 s even when
    // the record is cut short.
    const int duration = interval * in.u16(6);
    dive.hasAir = false;
    dive.hasTemp = false;
    dive.hasNDT = false;
    dive.hasPPO2 = true;
    dive.gasModel = THLocalized(oxygen >= 22 ? QStringLiteral("Nitrox") : QStringLiteral("Air"));
    dive.averageDepth = averageDepth(dive.samples);
    dive.maxDepth = in.u16(32) / 10.0;
    dive.totalDuration = duration;
    dive.cns = double(in.u8(18));
    dive.decoModel = THLocalized(QStringLiteral("DecoModelCressi"));
    dive.sampleInterval = double(interval);
    dive.altitudeMode = QStringLiteral("--");
    dive.personalMode = QStringLiteral("--");
    dive.rgbmPercent = 100.0;
    dive.tempLow = double(in.u8(34));
    dive.tempHigh = double(in.u8(34));
    dive.tanks.push_back({double(oxygen), 0.0, 0.0, 0.0, double(duration), std::nullopt});
    finish(dive, data, kLeonardoParserType, context);
    return dive;
}

// ---- Sensus Ultra --------------------------------------------------------------------------------

double sensusUltraDepth(unsigned int millibar)
{
    // Millibar become pascals, one standard atmosphere is taken off, and the rest is divided by
    // the pascals per metre. 3013 mbar gives about 19.89 m; 1013 mbar falls just below zero and is
    // held at 0.
    return std::max(0.0, (double(millibar) * 100 - 101325) / 10051.81625);
}

double sensusUltraTemperature(unsigned int centikelvin)
{
    // 29515 becomes 295.15 K, which is 22.00 °C.
    return centikelvin / 100.0 - 273.15;
}

THDecodedDive decodeSensusUltra(const QByteArray &data, const Context &context, qint32 clockTime,
                                const QDateTime &systemTime)
{
    THDecodedDive dive;
    const THByteReader in(data);
    qint64 header = -1;
    // The header begins at the first four zero bytes. The search moves one byte at a time, so it
    // need not start on a multiple of four.
    for (qint64 h = 0; in.has(h, 4); ++h) {
        if (in.u32(h) == 0) {
            header = h;
            break;
        }
    }
    if (header < 0 || !in.has(header, 16)) {
        THLog(QStringLiteral("[Reefnet] A record of %1 bytes holds no whole dive header.").arg(in.size()));
        return dive.failWithoutMessage();
    }
    const qint32 start = in.i32(header + 4);
    const int interval = in.u16(header + 8);
    dive.identifier = QStringLiteral("%1-%2").arg(start).arg(context.serial);
    // clockTime is the device's own count at systemTime, so the difference places the dive in real
    // time: start 5000 and clockTime 8600 mean one hour earlier. Widening start first keeps the
    // subtraction from overflowing 32 bits.
    QDateTime when = systemTime.addSecs(qint64(start) - clockTime);
    // Drops the milliseconds that systemTime may carry, so the start is a whole second.
    when.setTime(QTime(when.time().hour(), when.time().minute(), when.time().second()));
    dive.start = THDecodedStart::atInstant(when, context.zone);

    std::optional<double> low, high;
    // Four bytes of 0xFF end the dive, as does a remainder shorter than one sample.
    for (qint64 offset = header + 16; in.has(offset, 4) && in.u32(offset) != 0xFFFFFFFF; offset += 4) {
        THSample sample;
        // The count is taken before the sample is added, so the first sample lies at 0 s.
        sample.time = float(double(dive.samples.size()) * interval);
        sample.temp = float(sensusUltraTemperature(in.u16(offset)));
        sample.depth = float(sensusUltraDepth(in.u16(offset + 2)));
        // value_or seeds both limits with the first sample, so an initial 0 cannot pass for a
        // measured temperature.
        low = std::min(low.value_or(sample.temp), double(sample.temp));
        high = std::max(high.value_or(sample.temp), double(sample.temp));
        dive.samples.push_back(sample);
    }
    dive.hasAir = false;
    dive.totalDuration = int(dive.samples.size()) * interval;
    dive.rgbmPercent = 0.0;
    dive.sampleInterval = double(interval);
    dive.altitudeMode = QStringLiteral("--");
    dive.personalMode = QStringLiteral("--");
    dive.gasModel = THLocalized(QStringLiteral("Gauge"));
    dive.averageDepth = averageDepth(dive.samples);
    dive.maxDepth = maximumDepth(dive.samples);
    dive.surfaceInterval = 0.0;
    dive.repetitiveDiveNumber = 0;
    dive.tempHigh = high.value_or(0);
    dive.tempLow = low.value_or(0);
    finish(dive, data, kSensusUltraParserType, context);
    return dive;
}

// ---- N2iTiON 3 -----------------------------------------------------------------------------------

THDecodedDive decodeZeagle(const QByteArray &data, const Context &context)
{
    THDecodedDive dive;
    const THByteReader in(data);
    if (in.size() < 24) {
        THLog(QStringLiteral("[Zeagle] A record of %1 bytes holds no whole header.").arg(in.size()));
        return dive.failWithoutMessage();
    }
    const int year = 2000 + bcd(in.u8(4));
    // The month fills the high half of byte 5, the tens of the day its low half, and the ones the
    // high half of byte 6: 0xC2 and 0x70 give month 12, day 27.
    const int month = in.u8(5) >> 4;
    const int day = (in.u8(5) & 0x0F) * 10 + (in.u8(6) >> 4);
    const int hour = bcd(in.u8(14)), minute = bcd(in.u8(15));
    dive.identifier = stamp(context.serial, year, month, day, hour, minute);
    if (!wallClockStart(dive, QDate(year, month, day), QTime(hour, minute), context))
        return dive.failWithoutMessage();

    // Air is stored as 21 %, as every other decoder stores it.
    const int oxygen = in.u8(23) == 0xF0 ? 21 : bcd(in.u8(23));
    if (in.size() >= 34) {
        int k = 1;
        qint64 offset = 32;
        while (in.has(offset, 2) && in.u8(offset) != 0xFF) {
            const int first = in.u8(offset);
            // The low half of the first byte holds the hundreds of the tenths: 0x02 and 0x35 give
            // 235, so 23.5.
            const double depth = ((first & 0x0F) * 100 + bcd(in.u8(offset + 1))) / 10.0;
            if (first & 0x80) {
                // The top bit marks a sample with a heading, six bytes instead of two. It carries
                // a depth as well, so it still yields a sample below.
                if (!in.has(offset, 6)) {
                    THLog(QStringLiteral("[Zeagle] A heading record runs past the dive."));
                    break;
                }
                // The seconds count from the previous sample: at k = 3 a value of 0x12 gives 60 +
                // 12 = 72 s, ahead of the sample at 90 s.
                dive.addEvent(THEventTypeBookmark, 30.0 * (k - 1) + bcd(in.u8(offset + 3)),
                              QStringLiteral("Direction: %1").arg(bcd(in.u8(offset + 2))));
                offset += 6;
            } else {
                offset += 2;
            }
            THSample sample;
            sample.time = float(30 * k);
            sample.depth = float(depth);
            dive.samples.push_back(sample);
            ++k;
        }
    }
    const int duration = 30 * int(dive.samples.size());
    dive.computer = QStringLiteral("Zeagle N2iTiON 3");
    dive.personalMode = QStringLiteral("P0");
    dive.altitudeMode = QStringLiteral("A0");
    dive.gasModel = QStringLiteral("Air");
    dive.rgbmPercent = 100.0;
    dive.hasAir = false;
    dive.hasTemp = false;
    // Whole degrees and hundredths in separate bytes: 0x18 and 0x50 give 18.5.
    const double temperature = bcd(in.u8(11)) + bcd(in.u8(12)) / 100.0;
    dive.tempLow = temperature;
    dive.tempHigh = temperature;
    dive.sampleInterval = 30.0;
    dive.totalDuration = duration;
    dive.tanks.push_back({double(oxygen), 0.0, 0.0, 0.0, double(duration), std::nullopt});
    dive.averageDepth = averageDepth(dive.samples);
    dive.maxDepth = maximumDepth(dive.samples);
    // A copy, because the caller's context is const and finish would otherwise replace the fixed
    // name with the caller's.
    Context named = context;
    named.computer = QStringLiteral("Zeagle N2iTiON 3");
    finish(dive, data, kZeagleParserType, named);
    return dive;
}

}
