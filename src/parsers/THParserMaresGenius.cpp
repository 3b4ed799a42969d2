/*
 * Reads one dive block and writes it straight into the managed dive object. parseDive takes the
 * date, units and gas table from the header, then walks the profile once, gathering samples,
 * cylinder rows and events in local vectors while tracking the gas being breathed and its
 * pressure. Only after the walk does it call prepareDive and store the results. That order
 * matters: an invalid gas index ends the parse before the dive is prepared, whereas data that
 * merely stop early still give a dive from the records read so far.
 */
#include "THParserMaresGenius.h"
#include "util/THUnitConstants.h"

#include "THByteReader.h"
#include "THParserRegistry.h"

#include "model/THDive.h"
#include "model/THTankAndGas.h"
#include "model/THUtilitiesFactories.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "samples/THSampleUtils.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>
#include <algorithm>
#include <optional>
#include <vector>

const QString THParserGenius::parserType = QStringLiteral("mares_genius_style_parser");

TH_REGISTER_PARSER(THParserGenius, "mares_genius_style_parser", 1)

namespace {

using THUnitConstants::kPsiPerBar;
// Imperial gas entries pass through these factors on their way to litres and bar; cylinder
// pressures of the profile go the other way, from bar to psi.
constexpr double kPascalPerPsi = 6894.757293168361;
constexpr double kLitresPerCubicFoot = 28.316846592;
constexpr double kPascalPerAtmosphere = 101325;
constexpr double kInterval = 5;
constexpr int kGasCount = 5;
constexpr qint64 kPressureRecordSize = 16;
constexpr int kEventDeco = 8;

struct GeniusGas {
    int oxygen = 0;
    int helium = 0;
    double volume = 0; // litres of water
    double workingPressure = 0; // bar
};

// One stretch on one gas, held back until the dive object exists. The gas is an index into the
// header's table, the pressures are in psi and the duration in seconds.
struct PendingTank {
    int gas;
    double airStart;
    double airEnd;
    double duration;
};

struct PendingEvent {
    int type;
    double time;
};

}

THParseResult THParserGenius::parseDive()
{
    if (!openRefresh())
        return THParseResultFailed;
    if (!checkDevice()) {
        THLog(QStringLiteral("[Genius] Failed to determine device."));
        return THParseResultFailed;
    }

    const QByteArray bytes = data();
    const THByteReader in(bytes);
    THLog(QStringLiteral("[Genius] data: %1").arg(bytes.size()));
    // The header's size follows from the firmware's major version.
    const int minor = in.u8(2);
    const int major = in.u8(3);
    const qint64 headerSize = major == 1 ? 200 : 184;
    // Both header sizes cover the fields read below: the gas table starts at 84 and its five
    // entries of 20 bytes end at 184, exactly the smaller size.
    if (in.size() < 4 || headerSize > in.size()) {
        THLog(QStringLiteral("[Genius] Buffer overflow detected!"));
        return THParseResultFailed;
    }

    // The start is packed into one word, from the low end: 5 bits hour, 6 minute, 5 day, 4 month,
    // 12 year. 0x7E537BCA unpacks to 2021-03-15 10:30.
    const std::uint32_t stamp = in.u32(8);
    const int hour = int(stamp & 0x1F);
    const int minute = int((stamp >> 5) & 0x3F);
    const int day = int((stamp >> 11) & 0x1F);
    const int month = int((stamp >> 16) & 0x0F);
    const int year = int((stamp >> 20) & 0x0FFF);
    THLog(QStringLiteral("[Genius]       Date: %1-%2-%3 %4:%5")
              .arg(year, 4, 10, QLatin1Char('0'))
              .arg(month, 2, 10, QLatin1Char('0'))
              .arg(day, 2, 10, QLatin1Char('0'))
              .arg(hour, 2, 10, QLatin1Char('0'))
              .arg(minute, 2, 10, QLatin1Char('0')));
    const QDate startDate(year, month, day);
    const QTime startTime(hour, minute, 0);
    // The bit fields can hold values no calendar has, such as month 0 or minute 63, so they are
    // checked before an identifier is built from them.
    if (!startDate.isValid() || !startTime.isValid()) {
        THLog(QStringLiteral("[Genius] The dive's date is not valid."));
        return fail(THLocalized(QStringLiteral("ParserInvalidDate")));
    }
    const QString ident = identifierForStart(startDate, startTime);
    // A dive already stored leaves here, before its identifier is set or its profile is walked.
    if (shouldSkipExistingDive(ident))
        return THParseResultDiveExists;
    setIdentifier(ident);

    const bool metric = in.u8(52) != 0;
    const int logFormat = in.u8(16);
    THLog(QStringLiteral("[Genius] firmware: %1.%2").arg(major).arg(minor));
    THLog(QStringLiteral("[Genius] isMetric: %1").arg(metric ? 1 : 0));
    THLog(QStringLiteral("[Genius] logformat: %1").arg(logFormat));

    // The two record sizes share the same field offsets. The last field used is the flags word,
    // which ends at byte 28, inside both.
    const qint64 recordSize = logFormat == 1 ? 78 : 34;
    const int storedCount = in.u16(32);
    // The last 36 records, three minutes of profile, are left out when at least one record
    // remains: 100 stored records give 64, while 36 stay 36.
    const int recordCount = storedCount >= 37 ? storedCount - 36 : storedCount;
    THLog(QStringLiteral("[Genius] nsamples=%1").arg(recordCount));

    // Stays an invalid QVariant for values from 6 up and is stored on the dive like that.
    QVariant gasModel;
    switch (in.u32(12) & 0x0F) {
    case 0:
        gasModel = THLocalized(QStringLiteral("Air"));
        break;
    case 1:
    case 2:
        gasModel = THLocalized(QStringLiteral("Nitrox"));
        break;
    case 3:
        gasModel = THLocalized(QStringLiteral("Trimix"));
        break;
    case 4:
        gasModel = THLocalized(QStringLiteral("Gauge"));
        break;
    case 5:
        gasModel = THLocalized(QStringLiteral("Free"));
        break;
    default:
        break;
    }

    GeniusGas gases[kGasCount];
    for (int i = 0; i < kGasCount; ++i) {
        const qint64 at = 84 + 20 * i;
        const std::uint32_t mix = in.u32(at);
        GeniusGas &gas = gases[i];
        // Both fractions are whole percentages of seven bits each, helium starting at bit 14.
        gas.oxygen = int(mix & 0x7F);
        gas.helium = int((mix >> 14) & 0x7F);
        const double volume = in.u16(at + 8);
        const double pressure = in.u16(at + 10);
        if (metric) {
            gas.volume = volume;
            gas.workingPressure = pressure;
        } else {
            // Cubic feet of gas at psi into litres of water at bar; no pressure, no volume.
            const double atmospheres = pressure * kPascalPerPsi / kPascalPerAtmosphere;
            // An entry of 80 cubic feet at 3000 psi gives about 204.1 atmospheres and 2265 litres
            // of gas, so 11.1 litres of water at 206.8 bar.
            gas.volume = atmospheres > 0 ? volume * kLitresPerCubicFoot / atmospheres : 0.0;
            gas.workingPressure = pressure * kPascalPerPsi / 100000.0;
        }
    }

    std::vector<THSample> samples;
    std::vector<PendingTank> tanks;
    std::vector<PendingEvent> events;
    // Is -1 only until the first record has been read; from then on it is a checked index into the
    // gas table.
    int currentGas = -1;
    double currentPressure = 0;
    // Empty while no pressure above zero has been read for the gas being breathed.
    std::optional<double> segmentStartPressure;
    double segmentDuration = 0;
    bool sawPressure = false;
    bool decompression = false;
    double time = 0;
    double maxDepth = 0;
    double depthSum = 0;
    double tempLow = 0;
    double tempHigh = 0;
    int walked = 0;

    // The first record lies 200 bytes past the end of the header, at offset 400 or 384.
    qint64 r = headerSize + 200;
    for (int n = 1; n <= recordCount; ++n) {
        if (!in.has(r, recordSize)) {
            THLog(QStringLiteral("[Genius] The data end after %1 of %2 records.").arg(walked).arg(recordCount));
            break;
        }
        // Counts the records really read, which can be fewer than the header promised. Average and
        // duration rest on this count.
        ++walked;
        time += kInterval;
        segmentDuration += kInterval;

        const std::uint32_t alarms = in.u32(r + 16);
        const std::uint32_t flags = in.u32(r + 24);
        // Either bit, or both, gives a single event, but a condition that lasts gives one for each
        // record that shows it.
        if (alarms & ((1u << 7) | (1u << 8)))
            events.push_back(PendingEvent{kEventDeco, time});
        if (flags & (1u << 2))
            events.push_back(PendingEvent{THEventTypeBookmark, time});

        const int gasIndex = int((flags >> 6) & 0x0F);
        // Four bits can say up to 15 while the table has five entries, so this must come before
        // the index is used.
        if (gasIndex >= kGasCount) {
            THLog(QStringLiteral("[Genius] Invalid gas mix index."));
            return THParseResultFailed;
        }
        if (gasIndex != currentGas) {
            THLog(QStringLiteral("[Genius] %1: gas switch: %2 (%3/%4)")
                      .arg(int(time))
                      .arg(gasIndex)
                      .arg(double(gases[gasIndex].oxygen), 0, 'f', 2)
                      .arg(double(gases[gasIndex].helium), 0, 'f', 2));
            // A switch on the second record gives the first gas's time to the new one.
            if (n >= 3 && currentGas >= 0) {
                // Without a pressure reading in the stretch, start and end are the same last known
                // value. The duration already includes the present record: a first switch on
                // record 7 gives the old gas 35 s and the new one starts from zero.
                tanks.push_back(PendingTank{currentGas, segmentStartPressure.value_or(currentPressure), currentPressure,
                                            segmentDuration});
                segmentDuration = 0;
                // The next pressure above zero then becomes the new gas's starting pressure.
                segmentStartPressure.reset();
            }
            currentGas = gasIndex;
        }

        const double depth = in.u16(r + 4) / 10.0;
        const double temperature = in.i16(r + 8) / 10.0;
        const int ndt = in.u16(r + 14);
        // Bit 18 says that a stop is due and the seven bits above it hold its depth as a whole
        // number. One such record marks the entire dive as a decompression dive.
        const bool stop = flags & (1u << 18);
        const double stopDepth = stop ? double((flags >> 19) & 0x7F) : 0.0;
        if (stop)
            decompression = true;
        // Moves on before the test below, so that the offset points at the pressure record when
        // one is due.
        r += recordSize;

        bool dataEnd = false;
        if (n % 4 == 0) {
            if (!in.has(r, kPressureRecordSize)) {
                THLog(QStringLiteral("[Genius] The pressure record after record %1 is missing.").arg(n));
                // The break waits until the end of the loop, because the profile record itself is
                // complete and its sample still belongs in the dive and its totals.
                dataEnd = true;
            } else {
                // Stored in hundredths of a bar: 20000 is 200 bar, about 2901 psi.
                currentPressure = in.u16(r + 4) / 100.0 * kPsiPerBar;
                if (currentPressure > 0) {
                    if (!segmentStartPressure)
                        segmentStartPressure = currentPressure;
                    if (!sawPressure) {
                        // The first reading comes with record 4 at the earliest. Samples before it
                        // hold 0, so they take over this value, and the pressure curve does not
                        // start with a jump from zero.
                        for (THSample &earlier : samples)
                            earlier.air = float(currentPressure);
                    }
                    sawPressure = true;
                }
                r += kPressureRecordSize;
            }
        }

        THSample sample;
        // Between two pressure records the last reading is repeated.
        sample.air = float(currentPressure);
        sample.depth = float(depth);
        sample.temp = float(temperature);
        sample.time = float(time);
        // With 50 % oxygen at 20 m this is 3.0 * 50 / 100 = 1.5.
        sample.ppo2 = float((depth + 10.0) / 10.0 * double(gases[currentGas].oxygen) / 100.0);
        sample.ndt = ndt;
        sample.nextStopDepth = float(stopDepth);
        samples.push_back(sample);

        // The first record sets both ends of the range; starting from 0 would leave 0 as the
        // lowest temperature of any warm dive.
        if (walked == 1) {
            tempLow = tempHigh = temperature;
        } else {
            tempLow = std::min(tempLow, temperature);
            tempHigh = std::max(tempHigh, temperature);
        }
        maxDepth = std::max(maxDepth, depth);
        depthSum += depth;
        if (dataEnd)
            break;
    }

    // The dive object is fetched only once this has succeeded, and the local vectors are complete
    // by then.
    if (!prepareDive())
        return THParseResultFailed;
    THDive *d = dive();
    THManagedObjectContext *context = moc();

    // A QDateTime built from date and time alone is local time, so the clock reading of the header
    // matches the system zone set next.
    d->setDate(QDateTime(startDate, startTime));
    d->setTimezone(QTimeZone::systemTimeZone());

    // Event times are multiples of five seconds, so cutting them to whole seconds loses nothing.
    for (const PendingEvent &event : events)
        insertEvent(event.type, double(qint64(event.time)), QString());

    // The last gas breathed ends with the dive; a dive without records has no gas.
    if (currentGas >= 0) {
        // Both pressures are zero when the profile never gave a reading above zero. If only this
        // last stretch lacks one, it starts and ends at the latest value.
        const double end = sawPressure ? currentPressure : 0.0;
        const double begin = sawPressure ? segmentStartPressure.value_or(currentPressure) : 0.0;
        tanks.push_back(PendingTank{currentGas, begin, end, segmentDuration});
    }
    // Each stretch gets a tank and a row of its own, in the order breathed, so going back to an
    // earlier gas adds another pair.
    for (const PendingTank &pending : tanks) {
        const GeniusGas &gas = gases[pending.gas];
        THError error;
        THTank *tank = THUtilities::tankWithSize(gas.volume, gas.workingPressure, QString(), context, &error);
        THTankAndGas *row = tank ? THUtilities::tankWithO2(gas.oxygen, gas.helium, pending.airStart, pending.airEnd,
                                                           pending.duration, tank, context, &error)
                                 : nullptr;
        if (!row)
            return fail(error.message.isEmpty() ? QStringLiteral("The dive's cylinders could not be stored.")
                                                : error.message);
        d->addTankAndGas(row);
    }

    // Pressure and decompression join the sample format only when the walk met them; the hasAir
    // and decompression values below follow the same two flags.
    THSampleOptions options = THSampleOptionTemp | THSampleOptionPPO2 | THSampleOptionNDT;
    if (sawPressure)
        options |= THSampleOptionAir;
    if (decompression)
        options |= THSampleOptionDeco;
    d->setSamples(THSampleUtils::sampleDataForArrayOfSamples(samples, options));

    d->setValueForKey(QStringLiteral("sampleInterval"), kInterval);
    d->setValueForKey(QStringLiteral("maxDepth"), maxDepth);
    // The divisor is at least 1, so a dive without records gets an average of 0 instead of a
    // division by zero.
    d->setValueForKey(QStringLiteral("averageDepth"), depthSum / double(std::max(walked, 1)));
    d->setValueForKey(QStringLiteral("tempLow"), tempLow);
    d->setValueForKey(QStringLiteral("tempHigh"), tempHigh);
    // 64 records read give 320 seconds, even if the header announced more.
    d->setValueForKey(QStringLiteral("totalDuration"), int(kInterval * walked));
    d->setValueForKey(QStringLiteral("personalMode"), QStringLiteral("--"));
    d->setValueForKey(QStringLiteral("altitudeMode"), QStringLiteral("--"));
    d->setValueForKey(QStringLiteral("gasModel"), gasModel);
    d->setValueForKey(QStringLiteral("rgbmPercent"), 100.0);
    d->setValueForKey(QStringLiteral("decoModel"), THLocalized(QStringLiteral("DecoModelGF")));
    d->setValueForKey(QStringLiteral("decompression"), decompression);
    // Only a dive that read a cylinder pressure carries one.
    d->setValueForKey(QStringLiteral("hasAir"), sawPressure);
    d->setValueForKey(QStringLiteral("hasPPO2"), true);
    d->setValueForKey(QStringLiteral("hasTemp"), true);
    d->setValueForKey(QStringLiteral("hasNDT"), true);
    d->setValueForKey(QStringLiteral("rawData"), bytes);
    setParserTypeAndVersion(parserType, parserVersion);
    return THParseResultSuccess;
}
