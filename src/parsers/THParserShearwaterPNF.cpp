/*
 * Turns a packed dive log made of 32-byte records into a decoded dive. decode unpacks the bytes,
 * reads start, units and surface interval from fixed places in the first record, then lets
 * RecordWalk go through the records in order. The walk writes samples, events, cylinders and the
 * device straight into the dive and keeps the remaining values as its own fields. A record is read
 * with the log version, interval, set points and surface pressure met so far, so the records
 * carrying those must precede the samples. Afterwards decode trims surface samples, works out
 * average and duration, and closes the last cylinder.
 */
#include "THParserShearwaterPNF.h"

#include "THByteReader.h"
#include "THParserRegistry.h"
#include "THParserShearwater.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "samples/THSampleTemperatures.h"
#include "util/THUnitConstants.h"
#include "util/THUtilities+GasNames.h"

#include <QDateTime>
#include <QTimeZone>
#include <cmath>
#include <optional>
#include <vector>

TH_REGISTER_PARSER(THParserShearwaterPNF, "shearwater_teric", THParserShearwaterPNF::currentVersion)

namespace {

constexpr qsizetype kRecordSize = 32;
constexpr double kDefaultInterval = 10;
constexpr double kPNFFeet = THUnitConstants::kMetresPerFoot;
// Water density used when the log gives none (kilograms per cubic metre).
constexpr float kDefaultDensity = 1025.0f;

// Compared with byte 1 of record 0x14. Both modes drop CNS, PPO2, NDT, TTS and the decompression
// model; any other value takes the full path in decode.
constexpr int kModeGauge = 2;
constexpr int kModeFreedive = 7;

const QString kPNFTooShort = QStringLiteral("The dive log is too short.");

// An unknown number gives an empty string, which leaves the device unset so that decode falls back
// to the context's device name.
QString pnfModelForProduct(int product)
{
    switch (product) {
    case 6:
        return QStringLiteral("Perdix AI");
    case 7:
        return QStringLiteral("NERD 2");
    case 8:
        return QStringLiteral("Teric");
    case 9:
        return QStringLiteral("Peregrine");
    case 10:
        return QStringLiteral("Petrel 3");
    case 11:
        return QStringLiteral("Perdix 2");
    case 12:
        return QStringLiteral("Tern");
    default:
        return QString();
    }
}

// An unknown category gives an empty string; the bookmark event is still added, without a category
// text.
QString bookmarkCategory(int category)
{
    switch (category) {
    case 0:
        return QStringLiteral("Interest");
    case 1:
        return QStringLiteral("NavPoint");
    case 2:
        return QStringLiteral("Danger");
    case 3:
        return QStringLiteral("Animal");
    case 4:
        return QStringLiteral("Issue");
    case 5:
        return QStringLiteral("Injury");
    default:
        return QString();
    }
}

// The values of the opening and closing records and the walk over the sample records.
class RecordWalk {
public:
    // Keeps references to the log and the dive, so both must outlive the walk.
    RecordWalk(const THByteReader &log, bool imperial, THDecodedDive &dive)
        : m_log(log), m_imperial(imperial), m_dive(dive)
    {
    }

    // Every whole record up to the final one.
    void run()
    {
        const qsizetype length = m_log.size();
        for (qsizetype offset = 0; offset + kRecordSize <= length; offset += kRecordSize) {
            if (m_finalRecord) {
                THLog(QStringLiteral("[PNF] Final sample, break."));
                break;
            }
            record(offset);
        }
    }

    // Surface samples logged during the end-of-dive delay are dropped: at most
    // delay / interval - 1 of them (truncated toward zero), all of them when that is -1 or less.
    void trimEnd()
    {
        std::vector<THSample> &samples = m_dive.samples;
        // With a delay of 60 s and an interval of 10 s this is 5. A delay of 15 s gives 0.5, cut
        // to 0, so nothing is removed; a delay of 0 gives -1, which lifts the limit.
        const int removable = int(std::trunc(endDelay / interval - 1));
        THLog(QStringLiteral("[PNF] Total samples: %1").arg(samples.size()));
        THLog(QStringLiteral("[PNF] Remove: %1, delay: %2, sample interval: %3")
                  .arg(removable)
                  .arg(endDelay)
                  .arg(interval, 0, 'f', 2));
        if (removable == 0)
            return;
        int removed = 0;
        while (!samples.empty() && samples.back().depth <= 0 && (removable < 0 || removed < removable)) {
            samples.pop_back();
            // The clock and the time on the current gas go back with each dropped sample, so the
            // last cylinder's duration covers only what is kept.
            time -= interval;
            m_secondsBreathed -= interval;
            ++removed;
        }
    }

    // The row of the gas breathed last, ending at endPressure.
    void closeGas(double endPressure)
    {
        // Without a transmitter both pressures are written as 0. With one, but no start reading on
        // this gas yet, the start equals the end, so the row shows no gas used.
        double startPressure = 0;
        if (transmitter)
            startPressure = m_hasGasStartPressure ? m_gasStartPressure : endPressure;
        else
            endPressure = 0;
        // The time can be negative here: a gas switch resets it to 0, and trimming may then drop
        // more samples than followed the switch.
        m_dive.tanks.push_back(THDecodedTank{double(oxygen), double(helium), startPressure, endPressure,
                                             qMax(0.0, m_secondsBreathed), std::nullopt});
    }

    // Values of the opening and closing records.
    double setPointLow = 0;
    double setPointHigh = 0;
    int surfacePressure = 0;
    int vpmConservatism = 0;
    int density = 0;
    int diveMode = 0;
    // Gates two fields: transmitter readings need version 7 or later, a logged sample interval
    // version 9 or later.
    int logVersion = 0;
    int cns = 0;
    int decoModel = 0;
    int endDelay = 0;
    // Running values of the walk.
    double interval = kDefaultInterval;
    // Seconds given to the next sample; it moves on after a sample is stored, so after samples at
    // 0, 10 and 20 s it is 30.
    double time = 0;
    THSampleTemperatures::Range temperatures; // of every record read
    // Mix of the last stored dive sample, so during a gas switch these still name the gas being
    // left.
    int oxygen = 0;
    int helium = 0;
    bool transmitter = false;
    // Last reading received; it stays when the transmitters stop answering, so later samples
    // repeat it.
    double pressure = 0;
    bool decompression = false;
    bool diveSampleRead = false;

private:
    // Offsets count from the start of the record. The loop in run admits only whole records, so
    // offsets up to 31 stay inside the log.
    int u8(qsizetype record, int at) const { return m_log.u8(record + at); }
    int u16(qsizetype record, int at) const { return m_log.be16(record + at); }

    void record(qsizetype r)
    {
        const int type = u8(r, 0);
        switch (type) {
        case 0x00:
        case 0x23:
        case 0x24:
        case 0x25:
        case 0x26:
        case 0x27:
            break;
        case 0x10:
            // Set points are stored in hundredths: 130 becomes 1.30.
            setPointLow = u8(r, 17) / 100.0;
            setPointHigh = u8(r, 18) / 100.0;
            break;
        case 0x11:
            surfacePressure = u16(r, 16);
            break;
        case 0x12:
            vpmConservatism = u8(r, 19);
            break;
        case 0x13:
            density = u16(r, 3);
            break;
        case 0x14:
            diveMode = u8(r, 1);
            logVersion = u8(r, 16);
            THLog(QStringLiteral("[PNF] Log Version %1").arg(logVersion));
            break;
        case 0x15:
            sampleInterval(r);
            break;
        case 0x20:
            cns = u16(r, 10);
            break;
        // Both closing records carry these fields at the same offsets; when both are present the
        // later one wins.
        case 0x21:
        case 0x22:
            decoModel = u8(r, 18);
            endDelay = u16(r, 29);
            break;
        case 0x30:
            // The event takes the running clock, which is the time the next sample will get.
            if (u8(r, 1) == 0x26)
                m_dive.addEvent(THEventTypeBookmark, time, bookmarkCategory(u8(r, 15)));
            break;
        case 0xFF: {
            const int product = u8(r, 13);
            THLog(QStringLiteral("[PNF] Product #%1").arg(product));
            const QString model = pnfModelForProduct(product);
            if (!model.isEmpty())
                m_dive.device = model;
            // Stops the walk at the next record, so whatever follows this one is not read.
            m_finalRecord = true;
            break;
        }
        case 0x01:
            diveSample(r);
            break;
        case 0x02:
            freediveSamples(r);
            break;
        default:
            THLog(QStringLiteral("[PNF] Unsupported record type at %1: %2")
                      .arg(time, 0, 'f', 2)
                      .arg(type, 2, 16, QLatin1Char('0')));
            break;
        }
    }

    void sampleInterval(qsizetype r)
    {
        // The version comes from record 0x14, which must already have been read; otherwise it is
        // still 0 and the default of 10 s stays.
        if (logVersion < 9)
            return;
        const int milliseconds = u16(r, 23);
        // An interval of 0 would stop the clock and divide the end trimming by zero.
        if (milliseconds == 0) {
            THLog(QStringLiteral("[PNF] Ignoring sample interval 0."));
        } else {
            // Stored in milliseconds: 3000 gives an interval of 3 s.
            interval = milliseconds / 1000.0;
            THLog(QStringLiteral("[PNF] Using sample interval: %1").arg(interval, 0, 'f', 2));
        }
    }

    void followTemperature(double temperature) { temperatures.widen(temperature); }

    // The cylinder pressure of the first transmitter that answers, else the second's. The first
    // reading also fills the samples recorded before it.
    void readTransmitter(qsizetype r, double depth)
    {
        std::optional<quint16> reading;
        const quint16 firstTransmitter = u16(r, 28);
        const quint16 secondTransmitter = u16(r, 20);
        // Values at the top of the range mean no reading. If neither transmitter gives one, the
        // method returns and the earlier pressure stands.
        if (firstTransmitter < 0xFFF0)
            reading = firstTransmitter;
        else if (secondTransmitter < 0xFFEF)
            reading = secondTransmitter;
        if (!reading)
            return;
        // The upper four bits are not part of the pressure, and the rest counts in steps of 2:
        // 0x15DC keeps 0x5DC, or 1500, and gives 3000.
        pressure = (*reading & 0x0FFF) * 2.0;
        // The start pressure of a gas is taken once, from the first reading at 0.9 m or deeper.
        // The depth must therefore already be in metres when this is called.
        if (!m_hasGasStartPressure && depth >= 0.9) {
            m_gasStartPressure = pressure;
            m_hasGasStartPressure = true;
        }
        if (!transmitter) {
            for (THSample &earlier : m_dive.samples)
                earlier.air = float(pressure);
            transmitter = true;
        }
    }

    void diveSample(qsizetype r)
    {
        double depth = u16(r, 1) / 10.0;
        double temperature = THParserShearwater::temperatureFromByte(quint8(u8(r, 14)));
        double stopDepth = u16(r, 3);
        if (stopDepth != 0)
            decompression = true;
        // Imperial logs are converted before anything is stored or compared, since the temperature
        // range and the 0.9 m limit work in metric units.
        if (m_imperial) {
            depth *= kPNFFeet;
            stopDepth *= kPNFFeet;
            temperature = THUnitConstants::celsiusFromFahrenheit(temperature);
        }
        const double ppo2 = u8(r, 7) / 100.0;
        followTemperature(temperature);
        if (logVersion >= 7)
            readTransmitter(r, depth);

        const bool highSetPoint = (u8(r, 12) & 0x04) != 0;
        const int sampleOxygen = u8(r, 8);
        const int sampleHelium = u8(r, 9);
        bool setPointChanged = false;
        // The first sample has nothing to be compared with; without this check its mix would
        // differ from the initial 0/0 and log a false gas switch.
        if (!m_dive.samples.empty()) {
            setPointChanged = highSetPoint != m_previousHighSetPoint;
            if (sampleOxygen != oxygen || sampleHelium != helium) {
                // oxygen and helium still hold the old mix, while pressure already holds this
                // sample's reading, which becomes the old gas's end pressure.
                closeGas(pressure);
                m_dive.addEvent(THEventTypeGasChange, time,
                                THLocalized(QStringLiteral("SwitchedToGas"))
                                    .arg(THUtilities::displayNameForGasWithOxygen(sampleOxygen, sampleHelium)));
                // The new gas starts with no time and no start pressure; the next reading deep
                // enough supplies the latter.
                m_secondsBreathed = 0;
                m_hasGasStartPressure = false;
            }
        }

        THSample sample;
        sample.air = transmitter ? float(pressure) : 0.0f;
        sample.depth = float(depth);
        sample.temp = float(temperature);
        sample.time = float(time);
        sample.ppo2 = float(ppo2);
        sample.ndt = u8(r, 10);
        sample.nextStopDepth = float(stopDepth);
        sample.tts = u16(r, 5);
        m_dive.samples.push_back(sample);
        // The event shares this sample's time because the clock has not yet moved on. Its value
        // comes from record 0x10.
        if (setPointChanged) {
            if (highSetPoint)
                m_dive.addEvent(THEventTypeSetPointHigh, time,
                                THLocalized(QStringLiteral("SetPointHigh")).arg(setPointHigh, 0, 'f', 2));
            else
                m_dive.addEvent(THEventTypeSetPointLow, time,
                                THLocalized(QStringLiteral("SetPointLow")).arg(setPointLow, 0, 'f', 2));
        }

        // The state moves on last, because the comparisons above need the values of the previous
        // sample.
        diveSampleRead = true;
        time += interval;
        m_secondsBreathed += interval;
        m_previousHighSetPoint = highSetPoint;
        oxygen = sampleOxygen;
        helium = sampleHelium;
    }

    // Up to four 8-byte freedive samples: depth from absolute pressure, and temperature.
    void freediveSamples(qsizetype r)
    {
        const float waterDensity = density > 0 ? float(density) : kDefaultDensity;
        for (int sub = 0; sub < kRecordSize; sub += 8) {
            // Each 8-byte slot has its own type byte; the first one that is not 0x02 ends the
            // record, so a partly filled record gives fewer than four samples.
            if (u8(r, sub) != 0x02)
                break;
            const int absolute = u16(r, sub + 1);
            float depth = 0;
            // The pressure difference in millibars times 100 is pascals, divided by density times
            // gravity. At 1013 on the surface and 2019 below, with density 1025, that is 100600 /
            // 10055.25, about 10.0 m. Pressures at or under the surface value stay at depth 0.
            if (absolute > surfacePressure)
                depth = float(absolute - surfacePressure) * 100.0f / (waterDensity * 9.81f);
            // Signed tenths of a degree: 0xFFF6 is -10, which gives -1.0.
            const double temperature = qint16(u16(r, sub + 3)) / 10.0;
            followTemperature(temperature);
            THSample sample;
            sample.depth = depth;
            sample.temp = float(temperature);
            sample.time = float(time);
            m_dive.samples.push_back(sample);
            time += interval;
        }
    }

    const THByteReader &m_log;
    const bool m_imperial;
    THDecodedDive &m_dive;
    double m_secondsBreathed = 0;
    bool m_previousHighSetPoint = false;
    double m_gasStartPressure = 0;
    bool m_hasGasStartPressure = false;
    bool m_finalRecord = false;
};

}

THParserShearwaterPNF::THParserShearwaterPNF(THDive *dive) : THParser(dive) {}

QByteArray THParserShearwaterPNF::decompressRunLengthEncodedData(const QByteArray &data)
{
    return THParserShearwater::decompressRunLengthEncodedData(data);
}

// Adds the manifest to the base context, since decode reads it from there and not from the parser
// object.
THDecodeContext THParserShearwaterPNF::decodeContext() const
{
    THDecodeContext context = THParser::decodeContext();
    context.manifest = m_manifest;
    return context;
}

THDecodedDive THParserShearwaterPNF::decode(const QByteArray &data, const THDecodeContext &context)
{
    THDecodedDive dive;
    // The first record carries the start, units and surface interval: without one whole record
    // there is nothing to build a dive from.
    const QByteArray bytes = THParserShearwater::decodeLog(data);
    const THByteReader log(bytes);
    if (log.size() < kRecordSize) {
        THLog(QStringLiteral("[PNF] Log of %1 bytes has no whole record.").arg(log.size()));
        return dive.fail(kPNFTooShort);
    }

    // The manifest's time replaces the log's before the identifier is built, so identifier and
    // start always agree.
    quint32 start = log.be32(12);
    if (context.manifest) {
        THLog(QStringLiteral("[PNF] Using manifest date."));
        start = context.manifest->unixTime;
    }
    const QDateTime startTime = QDateTime::fromSecsSinceEpoch(qint64(start), QTimeZone::utc());
    // A caller's identifier stands; the logbook is not searched for the dive.
    dive.identifier = QStringLiteral("%1-%2").arg(context.serial, startTime.toString(QStringLiteral("yyyyMMddHHmmss")));
    dive.keepsCallerIdentifier = true;
    dive.checksExistingDive = false;

    // Values above 1440 are dropped to 0; 1440 itself is kept.
    int surfaceInterval = log.be16(6);
    if (surfaceInterval > 1440)
        surfaceInterval = 0;
    dive.start = THDecodedStart::atInstant(startTime, QTimeZone(QByteArrayLiteral("UTC")));
    dive.surfaceInterval = double(surfaceInterval);

    RecordWalk walk(log, log.u8(8) == 1, dive);
    // Must run before the fields of walk are read below; until then they hold only their defaults.
    walk.run();
    THLog(QStringLiteral("[PNF] Processed %1 samples.").arg(dive.samples.size()));
    const bool gauge = walk.diveMode == kModeGauge;
    const bool freedive = walk.diveMode == kModeFreedive;

    dive.sampleInterval = walk.interval;
    // The final record may have set the device during the walk; otherwise the name from the
    // context is used.
    dive.computer = QStringLiteral("%1 %2").arg(context.manufacturer, dive.device.value_or(context.device));
    dive.cns = gauge || freedive ? 0.0 : double(walk.cns);
    dive.hasAir = walk.transmitter;
    dive.hasTemp = true;
    dive.hasPPO2 = !gauge && !freedive;
    dive.hasNDT = !gauge && !freedive;
    dive.decompression = walk.decompression;
    // The range covers every sample read, including those that trimEnd drops later.
    dive.tempLow.setOptional(walk.temperatures.low);
    dive.tempHigh.setOptional(walk.temperatures.high);
    dive.setPointLow = walk.setPointLow;
    dive.setPointHigh = walk.setPointHigh;
    if (context.manifest) {
        THLog(QStringLiteral("[PNF] Using manifest max %1").arg(context.manifest->maxDepth, 0, 'f', 2));
        // The manifest's maximum takes precedence over the samples. On a refresh without a
        // manifest the maximum is left unset here.
        dive.maxDepth = context.manifest->maxDepth;
    } else if (!context.refresh) {
        // A download without a manifest has no other maximum than its samples'.
        double maxDepth = 0;
        for (const THSample &s : dive.samples)
            maxDepth = qMax(maxDepth, double(s.depth));
        dive.maxDepth = maxDepth;
    }

    // Has to come before the average, the duration and the last closeGas, which all depend on the
    // samples that remain.
    walk.trimEnd();
    const std::vector<THSample> &samples = dive.samples;
    double depthSum = 0;
    int deepSamples = 0;
    // Only samples at 0.9 m or deeper count: depths 0, 10, 20 and 0 average to 15, not 7.5.
    for (const THSample &s : samples)
        if (s.depth >= 0.9f) {
            depthSum += s.depth;
            ++deepSamples;
        }
    dive.averageDepth = deepSamples > 0 ? depthSum / deepSamples : 0.0;
    // The end pressure comes from the last sample kept, so readings in dropped surface samples do
    // not affect it.
    const double lastPressure = walk.transmitter && !samples.empty() ? double(samples.back().air) : walk.pressure;
    // The duration is the time of the last sample, without a further interval: samples from 0 to
    // 600 s give 600.
    dive.totalDuration = int(samples.empty() ? walk.time : double(samples.back().time));

    dive.sampleOptions = THSampleOptionTemp;
    if (!gauge && !freedive)
        dive.sampleOptions |= THSampleOptionPPO2 | THSampleOptionNDT;
    // Time to surface is read from 0x01 records, so a log holding only freedive samples does not
    // announce it.
    if (walk.diveSampleRead && !gauge && !freedive)
        dive.sampleOptions |= THSampleOptionTTS;
    if (walk.transmitter)
        dive.sampleOptions |= THSampleOptionAir;
    if (walk.decompression)
        dive.sampleOptions |= THSampleOptionDeco;

    // Cylinder rows are otherwise written when the gas changes; the gas breathed last has no
    // change after it and is closed here.
    if (!freedive) {
        THLog(QStringLiteral("[PNF] Finalising tank %1/%2").arg(walk.oxygen).arg(walk.helium));
        walk.closeGas(lastPressure);
    }
    if (gauge) {
        dive.gasModel = THLocalized(QStringLiteral("Gauge"));
        dive.decoModel.setAbsent();
    } else if (freedive) {
        dive.gasModel = THLocalized(QStringLiteral("Free"));
        dive.decoModel.setAbsent();
    } else {
        dive.gasModelFromTanks = true;
        THLog(QStringLiteral("[PNF] Deco Model: %1").arg(walk.decoModel));
        // The gradient factors are bytes 4 and 5 of the first record. The final true lets model 3
        // be named DCIEM; an unknown model number gives no text.
        dive.decoModel.setOptional(
            THParserShearwater::decoModelText(walk.decoModel, log.u8(4), log.u8(5), walk.vpmConservatism, true));
    }
    dive.parserType = parserType();
    dive.parserVersion = currentVersion;
    THLog(QStringLiteral("[PNF] Dive processed."));
    return dive;
}
