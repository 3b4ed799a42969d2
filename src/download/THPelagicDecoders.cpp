/*
 * Decodes the binary dive records of three computer families into a common DecodedDive and passes
 * that on to the dive writer. Each decoder checks the size first, then reads and checks the start,
 * then walks fixed-size records, and returns early with a status when a step fails. toDecodedDive
 * translates the result into the writer's form, and writeDive stores it. Neither of these two
 * looks at the status, so callers have to check it before writing.
 */
#include "THPelagicDecoders.h"
#include "util/THUnitConstants.h"

#include "parsers/THByteReader.h"
#include "parsers/THDiveWriter.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"

#include <QDate>
#include <QTime>

#include <algorithm>
#include <array>
#include <cmath>

namespace THPelagic {

namespace {

constexpr double kFoot = THUnitConstants::kMetresPerFoot;

// Reads a byte as two decimal digits: 0x59 gives 59. A digit above 9 is not refused (0x1F gives
// 25), so the start fields still need checkDate.
int bcd(int value)
{
    return ((value >> 4) & 0x0F) * 10 + (value & 0x0F);
}

double metresFromFeet(double feet)
{
    return feet * kFoot;
}

using THUnitConstants::celsiusFromFahrenheit;

// True when the length bytes at offset all have value (false when they do not all lie inside).
bool allEqual(const THByteReader &in, qint64 offset, qint64 length, int value)
{
    if (!in.has(offset, length))
        return false;
    for (qint64 i = 0; i < length; ++i) {
        if (in.u8(offset + i) != value)
            return false;
    }
    // Filler records are recognised with this; the range is checked first, so the loop reads only
    // bytes that exist.
    return true;
}

// Maximum, average and temperature range of the samples (all 0 without samples).
void summarise(DecodedDive &dive)
{
    // Leaves the dive as it is without samples, which also avoids dividing by 0 below.
    if (dive.samples.empty())
        return;
    double sum = 0;
    dive.tempHigh = dive.tempLow = dive.samples.front().temp;
    for (const THSample &s : dive.samples) {
        // Starts from the maxDepth already in the dive, so a larger value set earlier would
        // survive.
        dive.maxDepth = std::max(dive.maxDepth, double(s.depth));
        sum += s.depth;
        dive.tempHigh = std::max(dive.tempHigh, double(s.temp));
        dive.tempLow = std::min(dive.tempLow, double(s.temp));
    }
    // Every sample weighs the same; the time between them is not looked at.
    dive.averageDepth = sum / double(dive.samples.size());
}

// Changes only a status that is still Decoded, so an earlier failure keeps its own reason.
// Decoders test the status right afterwards and stop before any samples are read.
void checkDate(DecodedDive &dive, const char *family)
{
    // The fields alone decide: a start in the hour the clocks skip is a real start (the writer
    // places it), though it makes no valid local QDateTime.
    const bool validStart =
        QDate(dive.year, dive.month, dive.day).isValid() && QTime(dive.hour, dive.minute, dive.second).isValid();
    if (dive.status == DecodeStatus::Decoded && !validStart) {
        THLog(QStringLiteral("[Importer] Passing over a %1 dive whose start %2-%3-%4 %5:%6:%7 is not a valid date.")
                  .arg(QLatin1String(family))
                  .arg(dive.year)
                  .arg(dive.month)
                  .arg(dive.day)
                  .arg(dive.hour)
                  .arg(dive.minute)
                  .arg(dive.second));
        dive.status = DecodeStatus::InvalidDate;
    }
}

// The result carries only the parser type and the status. Decoders return it before their first
// read at a fixed offset.
DecodedDive tooShort(const QString &parserType, qint64 size, int minimum)
{
    THLog(QStringLiteral("[Importer] Passing over a dive of %1 bytes; this family's dives have at least %2.")
              .arg(size)
              .arg(minimum));
    DecodedDive dive;
    dive.parserType = parserType;
    dive.status = DecodeStatus::TooShort;
    return dive;
}

// The VT Pro family's start: the A500 AI packs it its own way; the hour is on a 12-hour clock
// with an afternoon bit.
void readVTProStart(const THByteReader &in, bool a500, DecodedDive &dive)
{
    bool afternoon = false;
    // Example: 0x5A in byte 2 and 0x7B in byte 3 give the year 1999 + 10 = 2009, month 7 and day 5
    // + 16 = 21. With a low digit of 1 in byte 1 the hour is 1 + 10 = 11, and the afternoon bit
    // makes it 23.
    if (a500) {
        dive.year = 1999 + (in.u8(2) & 0x0F);
        dive.month = in.u8(3) >> 4;
        dive.day = (in.u8(2) >> 4) + ((in.u8(3) & 0x02) ? 16 : 0);
        dive.hour = bcd(in.u8(1) & 0x0F) + ((in.u8(3) & 0x01) ? 10 : 0);
        afternoon = (in.u8(3) & 0x08) != 0;
    } else {
        // The year's digits are spread over two bytes: units in the high half of byte 34, tens in
        // the top two bits of byte 35. 0x90 and 0x40 join to 0x19, the year 2019. Two bits let the
        // tens reach 3 at most.
        dive.year = 2000 + bcd(((in.u8(34) >> 4) & 0x0F) | (((in.u8(35) >> 6) & 0x03) << 4));
        dive.month = in.u8(4) >> 4;
        dive.day = bcd(in.u8(3) & 0x7F);
        dive.hour = bcd(in.u8(1) & 0x7F);
        afternoon = (in.u8(1) & 0x80) != 0;
    }
    // The remainder turns 12 into 0 before the afternoon is added, so 12 in the morning becomes 0
    // and 12 in the afternoon stays 12.
    dive.hour = dive.hour % 12 + (afternoon ? 12 : 0);
    dive.minute = bcd(in.u8(0));
}

// The VT Pro family's sample interval in seconds; 0 when the byte names none (the records'
// timestamps then place the samples).
int vtProInterval(const THByteReader &in, bool a500)
{
    if (a500) {
        constexpr std::array<int, 7> kIntervals = {2, 5, 10, 15, 20, 25, 30};
        const int value = in.u8(39);
        // The high half of the byte picks the entry, from 3 for the first to 9 for the last: 0x50
        // gives index 2, 10 seconds. The range check keeps the index inside the table.
        return value >= 0x30 && value <= 0x9F ? kIntervals[std::size_t(value / 16 - 3)] : 0;
    }
    constexpr std::array<int, 4> kIntervals = {2, 15, 30, 60};
    // Three bits can name eight entries but only four exist; 4 to 7 answer 0.
    const int index = (in.u8(39) >> 4) & 0x07;
    return index < int(kIntervals.size()) ? kIntervals[std::size_t(index)] : 0;
}

}

QDateTime DecodedDive::start() const
{
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    // In the hour the clocks skip this is not a valid QDateTime, but it keeps the fields.
    return QDateTime(date, time);
}

// The fields are padded to fixed widths and follow the serial: 4 July 2023, 09:30:00 gives
// "-20230704093000" after it. They are used directly, so the text does not depend on a time zone.
QString DecodedDive::identifier(const QString &serial) const
{
    return serial + QString::asprintf("-%04d%02d%02d%02d%02d%02d", year, month, day, hour, minute, second);
}

// ---- Aeris F10 and F11 -------------------------------------------------------------------------

DecodedDive decodeF10(const QByteArray &data, const QString &model)
{
    const bool f11 = model == QLatin1String("F11");
    const int headerSize = f11 ? kF11HeaderSize : kF10HeaderSize;
    if (data.size() < headerSize)
        return tooShort(kF10ParserType, data.size(), headerSize);
    const THByteReader in(data);

    DecodedDive dive;
    dive.parserType = kF10ParserType;
    dive.year = 2000 + bcd(in.u8(6));
    dive.month = bcd(in.u8(7));
    dive.day = bcd(in.u8(8));
    // The top bit of byte 13 marks the afternoon and is masked off before the digits are read.
    // 0x83 gives 15; 0x92 stays 12, because 12 is added only below 12.
    dive.hour = bcd(in.u8(13) & 0x7F);
    if ((in.u8(13) & 0x80) && dive.hour < 12)
        dive.hour += 12;
    dive.minute = bcd(in.u8(12));
    dive.second = bcd(in.u8(14));
    checkDate(dive, "F10");
    if (dive.status != DecodeStatus::Decoded)
        return dive;

    constexpr std::array<double, 4> kF11Intervals = {0.25, 0.5, 1.0, 2.0};
    // The F11 names its interval in the low two bits of byte 41, so the index cannot leave the
    // table; the F10 samples once a second.
    const double interval = f11 ? kF11Intervals[std::size_t(in.u8(41) & 3)] : 1.0;
    // The first F10 sample stands at 1 second, the first F11 sample at 0.
    const double firstTime = f11 ? 0.0 : 1.0;

    double time = firstTime;
    double depthSum = 0;
    // A single byte left over at the end is not read.
    for (qint64 offset = headerSize; offset + 2 <= in.size(); offset += 2) {
        const int value = in.u16(offset);
        // Empty pairs mark pauses in the log and take no time.
        if (value == 0xFFFF || (!f11 && value == 0x0000))
            continue;
        THSample sample;
        sample.time = float(time);
        // Depth is stored in sixteenths of a foot: 320 is 20 ft, or 6.096 m.
        sample.depth = float(metresFromFeet(value / 16.0));
        dive.samples.push_back(sample);
        depthSum += sample.depth;
        time += interval;
    }

    // Includes the F10's leading second: 60 samples give 61 seconds, while 60 F11 samples at half
    // a second give 30.
    const double duration = firstTime + double(dive.samples.size()) * interval;
    dive.sampleInterval = interval;
    // Taken from the header, not from the samples.
    dive.maxDepth = metresFromFeet(in.u16(4) / 16.0);
    dive.totalDuration = int(std::lround(duration));
    // Dividing by the duration counts the F10's first second as depth 0: 60 samples at 10 m
    // average 600 / 61 = 9.84 m. The check for no samples is needed because the F11's duration is
    // then 0.
    dive.averageDepth = dive.samples.empty() ? 0.0 : depthSum * interval / duration;
    dive.gasModelKey = QStringLiteral("Free");
    dive.hasTemp = false;
    dive.repetitiveDiveNumber = bcd(in.u8(0));
    // The first dive of a series has no interval before it, so the stored bytes are ignored.
    // Otherwise hours and minutes become minutes: 0x02 and 0x15 give 135.
    dive.surfaceInterval = *dive.repetitiveDiveNumber == 1 ? 0.0 : double(bcd(in.u8(11)) * 60 + bcd(in.u8(10)));
    const double first = celsiusFromFahrenheit(in.u8(15));
    const double second = celsiusFromFahrenheit(in.u8(24));
    // The two header temperatures may come in either order. hasTemp is false because the samples
    // themselves carry none.
    dive.tempHigh = std::max(first, second);
    dive.tempLow = std::min(first, second);
    return dive;
}

// ---- Veo 250 family ----------------------------------------------------------------------------

DecodedDive decodeVeo250(const QByteArray &data, const QString &model)
{
    if (data.size() < kRecordFamilyMinimumSize)
        return tooShort(kVeo250ParserType, data.size(), kRecordFamilyMinimumSize);
    const THByteReader in(data);
    const bool reactPro = model == QLatin1String("React Pro");
    const bool reactProWhite = model == QLatin1String("React Pro White");
    const bool dg01 = model == QLatin1String("DG01");
    const bool insightOlder = model == QLatin1String("Insight (Older)");
    const bool veo = model == QLatin1String("Veo 200") || model == QLatin1String("Veo 250");

    DecodedDive dive;
    dive.parserType = kVeo250ParserType;
    const int base = veo ? 2003 : reactPro ? 2002 : 2000;
    // The top three bits of byte 1 count sixteens and the high half of byte 5 the rest, on top of
    // the model's base year. 0x24 and 0x50 give 16 + 5 = 21, so 2021 on a base of 2000, and day 4.
    dive.year = base + (in.u8(1) >> 5) * 16 + (in.u8(5) >> 4);
    dive.month = in.u8(7) >> 4;
    dive.day = in.u8(1) & 0x1F;
    dive.hour = in.u8(3);
    dive.minute = in.u8(2);
    checkDate(dive, "Veo 250");
    if (dive.status != DecodeStatus::Decoded)
        return dive;

    // The mask applies to byte 39 only. The DG01's byte 23 is used whole and can therefore be out
    // of range; the interval then stays at 30.
    const int index = dg01 ? in.u8(23) : in.u8(39) & 0x03;
    int interval = 30;
    if (reactPro || reactProWhite) {
        // This table has three entries while two bits can say 3; that value too is logged and
        // leaves 30.
        constexpr std::array<int, 3> kIntervals = {15, 30, 60};
        if (index < int(kIntervals.size()))
            interval = kIntervals[std::size_t(index)];
        else
            THLog(QStringLiteral("[Importer] Unknown SI: %1").arg(index));
    } else {
        constexpr std::array<int, 4> kIntervals = {2, 15, 30, 60};
        if (index < int(kIntervals.size()))
            interval = kIntervals[std::size_t(index)];
        else
            THLog(QStringLiteral("[Importer] Unknown SI: %1").arg(index));
    }

    const int temperatureByte = insightOlder || reactPro || reactProWhite ? 6 : 7;
    int duration = 0;
    int count = 0;
    // Records of eight bytes run from byte 40 up to the last 16 bytes, which hold the oxygen value
    // read further down.
    for (qint64 offset = 40; offset + 8 <= in.size() - 16; offset += 8) {
        if (allEqual(in, offset, 8, 0x00))
            continue;
        THSample sample;
        if (dg01) {
            const int time = in.u8(offset + 1) * 60 + in.u8(offset + 2);
            // Set before the record is judged, so a record that gives no sample still moves the
            // dive's duration on.
            duration = time;
            if (in.u8(offset) != 0 || time == 0)
                continue;
            sample.time = float(time);
            sample.depth = float(metresFromFeet((in.u8(offset + 4) * 256 + in.u8(offset + 7)) / 16.0));
            sample.temp = float(celsiusFromFahrenheit(in.u8(offset + 6)));
        } else {
            // Only records that are not empty count, so empty ones take no time. The first sample
            // stands at one interval, not at 0.
            ++count;
            duration = count * interval;
            sample.time = float(duration);
            sample.depth = float(metresFromFeet(in.u8(offset + 2)));
            sample.temp = float(celsiusFromFahrenheit(in.u8(offset + temperatureByte)));
        }
        dive.samples.push_back(sample);
    }
    summarise(dive);

    // 0 stands for air and becomes 21 percent; the tank's two pressures are left at 0.
    const int oxygen = in.u8(in.size() - 10);
    dive.tank = DecodedTank{oxygen == 0 ? 21.0 : double(oxygen), 0.0, 0.0, double(duration)};
    dive.gasModelKey = oxygen == 0 ? QStringLiteral("Air") : QStringLiteral("Nitrox");
    dive.sampleInterval = interval;
    dive.repetitiveDiveNumber = in.u8(0);
    dive.totalDuration = duration;
    dive.pelagicModes = true;
    dive.decoModelKey = QStringLiteral("DecoModelPelagicDSAT");
    return dive;
}

// ---- VT Pro family -----------------------------------------------------------------------------

DecodedDive decodeVTPro(const QByteArray &data, const QString &model)
{
    if (data.size() < kRecordFamilyMinimumSize)
        return tooShort(kVTProParserType, data.size(), kRecordFamilyMinimumSize);
    const THByteReader in(data);
    const bool a500 = model == QLatin1String("A500 AI");

    DecodedDive dive;
    dive.parserType = kVTProParserType;
    readVTProStart(in, a500, dive);
    checkDate(dive, "VT Pro");
    if (dive.status != DecodeStatus::Decoded)
        return dive;

    const int interval = vtProInterval(in, a500);

    const qint64 recordsEnd = in.size() - 16;
    const auto isFiller = [&in](qint64 offset) {
        return allEqual(in, offset, 8, 0x00) || allEqual(in, offset, 8, 0xFF);
    };
    // Minutes since the start, from one hour digit and two minute digits: 0x01 in the second byte
    // and 0x25 in the first give 85.
    const auto timestamp = [&in](qint64 offset) { return bcd(in.u8(offset + 1) & 0x0F) * 60 + bcd(in.u8(offset)); };

    int last = 0; // T
    int perMinute = 0; // C
    int index = 0; // i
    double time = 0; // t
    qint64 offset = 40;
    for (; offset + 8 <= recordsEnd; offset += 8) {
        if (isFiller(offset))
            continue;
        const int minute = timestamp(offset);
        // Records have to be in time order. Giving up returns the dive with the samples read so
        // far but without tank, depth summary or duration.
        if (minute < last) {
            THLog(QStringLiteral("[Importer] Timestamp moved backwards."));
            dive.status = DecodeStatus::GivenUp;
            return dive;
        }
        // perMinute is 0 only before the first record, so a first record at minute 0, equal to the
        // initial last, still goes to the branch that sets perMinute.
        if (minute == last && perMinute != 0) {
            ++index;
        } else {
            index = 0;
            if (interval != 0) {
                perMinute = 60 / interval;
            } else {
                perMinute = 0;
                // Without a known interval, the records of this minute are counted ahead. The
                // current record is among them, so the count is at least 1 and can be divided by
                // below.
                for (qint64 next = offset; next + 8 <= recordsEnd; next += 8) {
                    if (isFiller(next))
                        continue;
                    if (timestamp(next) != minute)
                        break;
                    ++perMinute;
                }
            }
        }
        if (interval != 0) {
            if (minute > last + 1) {
                THLog(QStringLiteral("[Importer] Unexpected timestamp jump."));
                dive.status = DecodeStatus::GivenUp;
                return dive;
            }
            // A minute holds 60 / interval samples, such as 12 at 5 seconds; any beyond that are
            // dropped without moving the time on.
            if (index >= perMinute) {
                THLog(QStringLiteral("[Importer] Unexpected sample with the same timestamp ignored."));
                continue;
            }
            // With a known interval the time is summed up, and the timestamps serve only to check
            // the order.
            time += interval;
        } else {
            // Spreads the minute's records evenly, rounded to whole seconds: four records in
            // minute 3 stand at 195, 210, 225 and 240.
            time = minute * 60 + std::floor((index + 1) * 60.0 / perMinute + 0.5);
        }
        last = minute;

        THSample sample;
        sample.time = float(time);
        // The A500 AI keeps depth and temperature in the middle eight bits of a 16-bit word, the
        // others in a byte of their own. Both are whole feet and whole degrees Fahrenheit.
        const int feet = a500 ? (in.u16(offset + 2) >> 4) & 0xFF : in.u8(offset + 3);
        const int fahrenheit = a500 ? (in.u16(offset + 6) >> 4) & 0xFF : in.u8(offset + 6);
        sample.depth = float(metresFromFeet(feet));
        sample.temp = float(celsiusFromFahrenheit(fahrenheit));
        dive.samples.push_back(sample);
    }

    // The footer: where no further record fits.
    const qint64 footer = offset;
    const int oxygenValue = a500 ? (in.u16(footer + 2) >> 4) & 0xFF : in.u8(footer + 3);
    const double oxygen = oxygenValue == 0 ? 21.0 : double(oxygenValue);
    const double startPressure = (in.u16(38) & 0x0FFF) * 2.0;
    // Twelve bits in steps of 2, like the start pressure: a low half of 0x2 and a byte of 0x58
    // make 600, so 1200.
    double endPressure = ((in.u8(footer + 6) & 0x0F) * 256 + in.u8(footer + 5)) * 2.0;
    // Without a start pressure the A500 AI's end pressure is not used either.
    if (a500 && startPressure == 0)
        endPressure = 0;
    // Has to wait until here because the oxygen share comes from the footer. Ten metres count as
    // one bar on top of the surface's one: 20 m on 32 percent gives 3 * 0.32 = 0.96.
    for (THSample &sample : dive.samples)
        sample.ppo2 = float((sample.depth + 10.0) / 10.0 * oxygen / 100.0);
    summarise(dive);

    dive.gasModelKey = oxygenValue == 0 ? QStringLiteral("Air") : QStringLiteral("Nitrox");
    dive.hasPPO2 = true;
    dive.tank = DecodedTank{oxygen, startPressure, endPressure, time};
    dive.surfaceInterval = double(bcd(in.u8(37)) * 60 + bcd(in.u8(36)));
    dive.sampleInterval = interval;
    dive.pelagicModes = true;
    dive.decoModelKey = QStringLiteral("DecoModelPelagicDSAT");
    dive.totalDuration = dive.samples.empty() ? 0 : int(dive.samples.back().time);
    return dive;
}

// ---- The Dive ----------------------------------------------------------------------------------

THDecodedDive toDecodedDive(const DecodedDive &decoded, const QByteArray &raw, const QTimeZone &zone)
{
    THDecodedDive dive;
    // The computer's clock is the site's wall clock.
    dive.start = THDecodedStart::wallClock(QDate(decoded.year, decoded.month, decoded.day),
                                           QTime(decoded.hour, decoded.minute, decoded.second), zone);
    dive.samples = decoded.samples;
    dive.profileBlob = THProfileBlob::Version1;
    dive.sampleInterval = decoded.sampleInterval;
    dive.maxDepth = decoded.maxDepth;
    dive.averageDepth = decoded.averageDepth;
    dive.totalDuration = decoded.totalDuration;
    dive.tempHigh = decoded.tempHigh;
    dive.tempLow = decoded.tempLow;
    dive.gasModel = THLocalized(decoded.gasModelKey);
    if (decoded.decoModelKey)
        dive.decoModel = THLocalized(*decoded.decoModelKey);
    if (decoded.repetitiveDiveNumber)
        dive.repetitiveDiveNumber = *decoded.repetitiveDiveNumber;
    if (decoded.surfaceInterval)
        dive.surfaceInterval = *decoded.surfaceInterval;
    if (decoded.hasTemp)
        dive.hasTemp = *decoded.hasTemp;
    if (decoded.hasPPO2)
        dive.hasPPO2 = *decoded.hasPPO2;
    if (decoded.pelagicModes) {
        dive.rgbmPercent = 0.0;
        dive.altitudeMode = QStringLiteral("--");
        dive.personalMode = QStringLiteral("--");
    }
    if (decoded.tank) {
        const DecodedTank &t = *decoded.tank;
        // The second value, 0.0, has no counterpart in DecodedTank and is the same for all three
        // families.
        dive.tanks.push_back(THDecodedTank{t.oxygen, 0.0, t.airStart, t.airEnd, t.duration, std::nullopt});
    }
    dive.rawData = raw;
    dive.parserType = decoded.parserType;
    dive.parserVersion = 1;
    return dive;
}

// Answers null when no dive could be inserted, and writes nothing then. A failed write is only
// logged: the inserted dive is still returned, so a result that is not null does not prove that
// the tank row exists.
THDive *writeDive(const DecodedDive &decoded, const QByteArray &raw, const QString &computer, const QString &serial,
                  const QString &identifier, const QTimeZone &zone, THManagedObjectContext *context)
{
    THDiveWriter writer(context);
    THDive *dive = writer.insertDive(identifier, computer, serial, raw);
    if (!dive)
        return nullptr;
    if (!writer.write(toDecodedDive(decoded, raw, zone)))
        THLog(QStringLiteral("[Importer] The dive's tank-and-gas row could not be made."));
    return dive;
}

}
