/*
 * Turns the bytes of one dive log into a THDecodedDive. decode() checks the header size and start
 * date, reads the five gases, then hands the profile to a RecordWalk, which appends samples and
 * events straight to the dive while it gathers the maxima, sums and gas stretches. Only after
 * run() has succeeded does decode() take the tank rows and totals from the walk. Data that end
 * early still give a dive with the records read so far, while a short header, an invalid date or a
 * bad gas index fails the whole decode.
 */
#include "THParserGenius.h"

#include "THByteReader.h"
#include "THParserRegistry.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "samples/THSampleTemperatures.h"
#include "util/THUnitConstants.h"

#include <QDate>
#include <QTime>
#include <algorithm>
#include <optional>
#include <vector>

const QString THParserGenius::parserType = QStringLiteral("mares_genius_style_parser");

TH_REGISTER_PARSER(THParserGenius, "mares_genius_style_parser", 1)

namespace {

using THUnitConstants::kPsiPerBar;
constexpr double kPascalPerPsi = 6894.757293168361;
constexpr double kLitresPerCubicFoot = 28.316846592;
constexpr double kPascalPerAtmosphere = 101325;
constexpr double kInterval = 5;
constexpr int kGasCount = 5;
constexpr qint64 kPressureRecordSize = 16;

// Oxygen and helium are whole percentages. Cylinder figures are already converted, whichever unit
// system the header uses.
struct GeniusGas {
    int oxygen = 0;
    int helium = 0;
    double volume = 0; // litres of water
    double workingPressure = 0; // bar
};

// The gas model of the header's dive mode; none for modes it does not know.
const char *gasModelKeyForMode(int mode)
{
    switch (mode) {
    case 0:
        return "Air";
    case 1:
    case 2:
        return "Nitrox";
    case 3:
        return "Trimix";
    case 4:
        return "Gauge";
    case 5:
        return "Free";
    default:
        return nullptr;
    }
}

// The five gases of the header, with their cylinders in litres of water and bar.
void readGases(const THByteReader &in, bool metric, GeniusGas (&gases)[kGasCount])
{
    for (int i = 0; i < kGasCount; ++i) {
        // The blocks start at 84, 104, 124, 144 and 164, so the last one ends at 184, the smaller
        // of the two header sizes that decode() accepts.
        const qint64 at = 84 + 20 * i;
        const std::uint32_t mix = in.u32(at);
        GeniusGas &gas = gases[i];
        // Oxygen sits in bits 0 to 6 and helium in bits 14 to 20: a mix word of 573461 is 21 + (35
        // << 14), a 21/35 trimix.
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
            // 80 cubic feet at 3000 psi is about 2265 litres of gas at 204.1 atmospheres, which
            // gives a cylinder of about 11.1 litres. The test also keeps an unset cylinder from
            // dividing by zero.
            gas.volume = atmospheres > 0 ? volume * kLitresPerCubicFoot / atmospheres : 0.0;
            gas.workingPressure = pressure * kPascalPerPsi / 100000.0;
        }
    }
}

// The walk over the profile records: a record every five seconds, a pressure record after every
// fourth, a tank row per stretch on one gas.
class RecordWalk {
public:
    // Keeps references to the reader, the gases and the dive, so all three must outlive the walk.
    RecordWalk(const THByteReader &in, const GeniusGas (&gases)[kGasCount], qint64 recordSize, THDecodedDive &dive)
        : m_in(in), m_gases(gases), m_recordSize(recordSize), m_dive(dive)
    {
    }

    // False (logged) at a gas index beyond the five gases.
    bool run(qint64 offset, int recordCount)
    {
        m_offset = offset;
        for (int n = 1; n <= recordCount; ++n) {
            // Room is tested before every record, so a truncated log ends the loop and keeps what
            // was read; run() still returns true.
            if (!m_in.has(m_offset, m_recordSize)) {
                THLog(QStringLiteral("[Genius] The data end after %1 of %2 records.").arg(walked).arg(recordCount));
                break;
            }
            bool dataEnd = false;
            if (!record(n, dataEnd))
                return false;
            if (dataEnd)
                break;
        }
        return true;
    }

    // The tank rows, the last gas breathed ending with the dive (a dive without records has no
    // gas).
    std::vector<THDecodedTank> tanks()
    {
        // Closes the open stretch by appending to m_pending, so call this once, after run(); a
        // second call would add the last gas again.
        if (m_currentGas >= 0) {
            const double end = sawPressure ? m_currentPressure : 0.0;
            const double begin = sawPressure ? m_segmentStartPressure.value_or(m_currentPressure) : 0.0;
            m_pending.push_back(Pending{m_currentGas, begin, end, m_segmentDuration});
        }
        std::vector<THDecodedTank> rows;
        for (const Pending &pending : m_pending) {
            const GeniusGas &gas = m_gases[pending.gas];
            rows.push_back(THDecodedTank{double(gas.oxygen), double(gas.helium), pending.airStart, pending.airEnd,
                                         pending.duration, THDecodedTankSize{gas.volume, gas.workingPressure}});
        }
        return rows;
    }

    // Counts records actually read, which can be fewer than the header announces; decode() bases
    // the duration and average depth on it.
    int walked = 0;
    bool sawPressure = false;
    bool decompression = false;
    double maxDepth = 0;
    double depthSum = 0;
    THSampleTemperatures::Range temperatures;

private:
    // One finished stretch on a gas: pressures in psi, unlike the working pressure in bar, and
    // duration in seconds.
    struct Pending {
        int gas;
        double airStart;
        double airEnd;
        double duration;
    };

    bool record(int n, bool &dataEnd)
    {
        const qint64 r = m_offset;
        ++walked;
        // Time advances before anything is stored, so the first record's sample and events stand
        // at 5 seconds, not 0.
        m_time += kInterval;
        m_segmentDuration += kInterval;

        const std::uint32_t alarms = m_in.u32(r + 16);
        const std::uint32_t flags = m_in.u32(r + 24);
        if (alarms & ((1u << 7) | (1u << 8)))
            m_dive.addEvent(THEventTypeDeco, double(qint64(m_time)));
        if (flags & (1u << 2))
            m_dive.addEvent(THEventTypeBookmark, double(qint64(m_time)));
        // Must run before the sample is built: the first record always sets m_currentGas here,
        // which makes it a valid index for the ppO2 below. It also comes before the pressure
        // record, so a new reading counts for the new gas.
        if (!switchGas(n, int((flags >> 6) & 0x0F)))
            return false;

        const double depth = m_in.u16(r + 4) / 10.0;
        const double temperature = m_in.i16(r + 8) / 10.0;
        const int ndt = m_in.u16(r + 14);
        const bool stop = flags & (1u << 18);
        // Bits 19 to 25 hold the stop depth in whole metres and mean something only with bit 18
        // set; otherwise the sample gets 0.
        const double stopDepth = stop ? double((flags >> 19) & 0x7F) : 0.0;
        if (stop)
            decompression = true;
        m_offset += m_recordSize;
        // With n counted from 1, a pressure record follows records 4, 8, 12 and so on. It is read
        // before the sample is stored, so sample 4 already carries its pressure and samples 5 to 7
        // repeat it. If it is missing, this sample is still kept and the walk then ends.
        if (n % 4 == 0)
            dataEnd = !pressureRecord(n);

        THSample sample;
        sample.air = float(m_currentPressure);
        sample.depth = float(depth);
        sample.temp = float(temperature);
        sample.time = float(m_time);
        // Ambient pressure is taken as 1 bar plus 1 bar per 10 metres: 30 m on 32% oxygen gives
        // 4.0 * 0.32 = 1.28.
        sample.ppo2 = float((depth + 10.0) / 10.0 * double(m_gases[m_currentGas].oxygen) / 100.0);
        sample.ndt = ndt;
        sample.nextStopDepth = float(stopDepth);
        m_dive.samples.push_back(sample);

        temperatures.widen(temperature);
        maxDepth = std::max(maxDepth, depth);
        depthSum += depth;
        return true;
    }

    bool switchGas(int n, int gasIndex)
    {
        // The four-bit field can hold up to 15, so 5 to 15 are refused before they index m_gases.
        if (gasIndex >= kGasCount) {
            THLog(QStringLiteral("[Genius] Invalid gas mix index."));
            return false;
        }
        if (gasIndex == m_currentGas)
            return true;
        THLog(QStringLiteral("[Genius] %1: gas switch: %2 (%3/%4)")
                  .arg(int(m_time))
                  .arg(gasIndex)
                  .arg(double(m_gases[gasIndex].oxygen), 0, 'f', 2)
                  .arg(double(m_gases[gasIndex].helium), 0, 'f', 2));
        // A switch on the second record gives the first gas's time to the new one.
        if (n >= 3 && m_currentGas >= 0) {
            // The stretch already includes the switching record's 5 seconds: a first switch on
            // record 13 closes a row of 65 seconds. Stretches therefore add up to the full
            // duration. Without a positive reading in the stretch, start and end pressure are
            // equal.
            m_pending.push_back(Pending{m_currentGas, m_segmentStartPressure.value_or(m_currentPressure),
                                        m_currentPressure, m_segmentDuration});
            m_segmentDuration = 0;
            m_segmentStartPressure.reset();
        }
        m_currentGas = gasIndex;
        return true;
    }

    // The pressure record after every fourth record; false (logged) when it is missing.
    bool pressureRecord(int n)
    {
        if (!m_in.has(m_offset, kPressureRecordSize)) {
            THLog(QStringLiteral("[Genius] The pressure record after record %1 is missing.").arg(n));
            return false;
        }
        // Stored in hundredths of a bar, kept in psi: 20000 is 200 bar, about 2901 psi.
        m_currentPressure = m_in.u16(m_offset + 4) / 100.0 * kPsiPerBar;
        if (m_currentPressure > 0) {
            if (!m_segmentStartPressure)
                m_segmentStartPressure = m_currentPressure;
            if (!sawPressure) {
                // The first positive reading is copied back to all earlier samples, which had 0
                // until then, so the pressure curve does not begin with a false jump.
                for (THSample &earlier : m_dive.samples)
                    earlier.air = float(m_currentPressure);
            }
            sawPressure = true;
        }
        m_offset += kPressureRecordSize;
        return true;
    }

    const THByteReader &m_in;
    const GeniusGas (&m_gases)[kGasCount];
    const qint64 m_recordSize;
    THDecodedDive &m_dive;
    qint64 m_offset = 0;
    std::vector<Pending> m_pending;
    // -1 until the first record names a gas.
    int m_currentGas = -1;
    double m_currentPressure = 0;
    // Empty until the current stretch sees a positive pressure; a gas switch clears it again.
    std::optional<double> m_segmentStartPressure;
    double m_segmentDuration = 0;
    double m_time = 0;
};

}

THDecodedDive THParserGenius::decode(const QByteArray &bytes, const THDecodeContext &context)
{
    THDecodedDive dive;
    const THByteReader in(bytes);
    THLog(QStringLiteral("[Genius] data: %1").arg(bytes.size()));
    // The header's size follows from the firmware's major version.
    const int minor = in.u8(2);
    const int major = in.u8(3);
    const qint64 headerSize = major == 1 ? 200 : 184;
    if (in.size() < 4 || headerSize > in.size()) {
        THLog(QStringLiteral("[Genius] Buffer overflow detected!"));
        return dive.failWithoutMessage();
    }

    const std::uint32_t stamp = in.u32(8);
    // From the lowest bit up: 5 bits hour, 6 minute, 5 day, 4 month, 12 year. The stamp 2121694158
    // unpacks to 2023-06-15 14:30.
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
    // The bit fields can hold impossible values such as month 15 or hour 31, so both parts are
    // checked before the identifier is built from them.
    if (!startDate.isValid() || !startTime.isValid()) {
        THLog(QStringLiteral("[Genius] The dive's date is not valid."));
        return dive.fail(THLocalized(QStringLiteral("ParserInvalidDate")));
    }
    dive.identifier = identifierForStart(context.serial, startDate, startTime);

    const bool metric = in.u8(52) != 0;
    const int logFormat = in.u8(16);
    THLog(QStringLiteral("[Genius] firmware: %1.%2").arg(major).arg(minor));
    THLog(QStringLiteral("[Genius] isMetric: %1").arg(metric ? 1 : 0));
    THLog(QStringLiteral("[Genius] logformat: %1").arg(logFormat));

    const qint64 recordSize = logFormat == 1 ? 78 : 34;
    const int storedCount = in.u16(32);
    // A stored 100 gives 64 records, and 37 gives 1, while 36 or less is taken as it stands.
    const int recordCount = storedCount >= 37 ? storedCount - 36 : storedCount;
    THLog(QStringLiteral("[Genius] nsamples=%1").arg(recordCount));

    const char *gasModelKey = gasModelKeyForMode(int(in.u32(12) & 0x0F));
    if (gasModelKey)
        dive.gasModel = THLocalized(QString::fromLatin1(gasModelKey));
    else
        dive.gasModel.setAbsent();
    GeniusGas gases[kGasCount];
    readGases(in, metric, gases);

    RecordWalk walk(in, gases, recordSize, dive);
    // Records begin at byte 400 for major version 1 and at 384 otherwise. A log that ends before
    // that point gives a dive without samples rather than a failure.
    if (!walk.run(headerSize + 200, recordCount))
        return dive.failWithoutMessage();

    dive.start = THDecodedStart::wallClock(startDate, startTime);
    dive.start.zoneAfterDate = true;

    dive.tanks = walk.tanks();

    dive.sampleOptions = THSampleOptionTemp | THSampleOptionPPO2 | THSampleOptionNDT;
    if (walk.sawPressure)
        dive.sampleOptions |= THSampleOptionAir;
    if (walk.decompression)
        dive.sampleOptions |= THSampleOptionDeco;
    dive.sampleInterval = kInterval;
    dive.maxDepth = walk.maxDepth;
    // The divisor is at least 1, so a dive without records gets an average depth of 0.
    dive.averageDepth = walk.depthSum / double(std::max(walk.walked, 1));
    dive.tempLow.setOptional(walk.temperatures.low);
    dive.tempHigh.setOptional(walk.temperatures.high);
    dive.totalDuration = int(kInterval * walk.walked);
    dive.personalMode = QStringLiteral("--");
    dive.altitudeMode = QStringLiteral("--");
    dive.rgbmPercent = 100.0;
    dive.decoModel = THLocalized(QStringLiteral("DecoModelGF"));
    dive.decompression = walk.decompression;
    // Only a dive that read a cylinder pressure carries one.
    dive.hasAir = walk.sawPressure;
    dive.hasPPO2 = true;
    dive.hasTemp = true;
    dive.hasNDT = true;
    dive.rawData = bytes;
    dive.parserType = parserType;
    dive.parserVersion = parserVersion;
    return dive;
}
