#include "THParserShearwater.h"

#include "THByteReader.h"
#include "THParserRegistry.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "samples/THSampleTemperatures.h"
#include "util/THUnitConstants.h"
#include "util/THUtilities+GasNames.h"

#include <QDateTime>
#include <QTimeZone>
#include <optional>
#include <vector>

TH_REGISTER_PARSER(THParserShearwater, "shearwater_rle", THParserShearwater::currentVersion)

namespace {

constexpr qsizetype kHeaderSize = 128;
constexpr qsizetype kClosingSize = 256;
constexpr qsizetype kSampleSize = 32;
constexpr unsigned kSampleSeconds = 10;
constexpr double kFeet = THUnitConstants::kMetresPerFoot;

const QString kTooShort = QStringLiteral("The dive log is too short.");

QString modelForProduct(int product)
{
    switch (product) {
    case 4:
        return QStringLiteral("NERD");
    case 5:
        return QStringLiteral("Perdix");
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
    default:
        return QString();
    }
}

bool allZero(const THByteReader &log, qsizetype at, qsizetype length)
{
    for (qsizetype i = 0; i < length; ++i)
        if (log.u8(at + i) != 0)
            return false;
    return true;
}

// The walk over the 32-byte samples between header and closing blocks.
class SampleWalk {
public:
    SampleWalk(const THByteReader &log, bool imperial, int logVersion, double setPointLow, double setPointHigh,
               THDecodedDive &dive)
        : m_log(log),
          m_imperial(imperial),
          m_logVersion(logVersion),
          m_setPointLow(setPointLow),
          m_setPointHigh(setPointHigh),
          m_dive(dive)
    {
    }

    // Whole samples of [begin, end); 16-byte blocks of zeros between them are skipped.
    void run(qsizetype begin, qsizetype end)
    {
        for (qsizetype offset = begin; offset < end;) {
            while (offset + 16 <= end && allZero(m_log, offset, 16))
                offset += 16;
            if (offset + kSampleSize > end)
                break;
            sample(offset);
            offset += kSampleSize;
        }
    }

    // Surface samples logged during the end-of-dive delay are dropped (at most delay / 10 - 1
    // of them; all of them for a delay below 10 s).
    void trimEnd(int delaySamples)
    {
        std::vector<THSample> &samples = m_dive.samples;
        if (delaySamples == 1)
            return;
        int removed = 0;
        while (!samples.empty() && samples.back().depth <= 0 && (delaySamples == 0 || removed < delaySamples - 1)) {
            samples.pop_back();
            m_time -= kSampleSeconds;
            m_secondsBreathed -= kSampleSeconds;
            ++removed;
        }
    }

    // The row of the gas breathed last, ending at endPressure.
    void closeGas(double endPressure)
    {
        double startPressure = 0;
        if (m_transmitter)
            startPressure = m_hasGasStartPressure ? m_gasStartPressure : endPressure;
        else
            endPressure = 0;
        m_dive.tanks.push_back(THDecodedTank{double(m_oxygen), double(m_helium), startPressure, endPressure,
                                             double(qMax<qint64>(0, m_secondsBreathed)), std::nullopt});
    }

    unsigned time() const { return m_time; }
    double depthSum() const { return m_depthSum; }
    double maxDepth() const { return m_maxDepth; }
    // The lowest and highest water temperature read; none without a record.
    const THSampleTemperatures::Range &temperatures() const { return m_temperatures; }
    double pressure() const { return m_pressure; }
    bool transmitter() const { return m_transmitter; }
    bool decompression() const { return m_decompression; }

private:
    void sample(qsizetype offset)
    {
        std::vector<THSample> &samples = m_dive.samples;
        double depth = m_log.be16(offset) / 10.0;
        if (m_logVersion >= 7)
            readTransmitter(offset, depth);

        double temperature = THParserShearwater::temperatureFromByte(m_log.u8(offset + 13));
        double stopDepth = m_log.be16(offset + 2);
        if (m_imperial) {
            depth *= kFeet;
            temperature = THUnitConstants::celsiusFromFahrenheit(temperature);
            stopDepth *= kFeet;
        }
        const double ppo2 = m_log.u8(offset + 6) / 100.0;
        if (stopDepth != 0)
            m_decompression = true;
        m_temperatures.widen(temperature);

        const bool highSetPoint = (m_log.u8(offset + 11) & 0x04) != 0;
        const int sampleOxygen = m_log.u8(offset + 7);
        const int sampleHelium = m_log.u8(offset + 8);
        bool setPointChanged = false;
        if (samples.empty()) {
            m_oxygen = sampleOxygen;
            m_helium = sampleHelium;
        } else {
            setPointChanged = highSetPoint != m_previousHighSetPoint;
            if (sampleOxygen != m_oxygen || sampleHelium != m_helium) {
                closeGas(m_pressure);
                m_oxygen = sampleOxygen;
                m_helium = sampleHelium;
                m_dive.addEvent(THEventTypeGasChange, m_time,
                                THLocalized(QStringLiteral("SwitchedToGas"))
                                    .arg(THUtilities::displayNameForGasWithOxygen(m_oxygen, m_helium)));
                m_secondsBreathed = 0;
                m_hasGasStartPressure = false;
            }
        }
        m_previousHighSetPoint = highSetPoint;

        THSample sample;
        sample.air = m_transmitter ? float(m_pressure) : 0.0f;
        sample.depth = float(depth);
        sample.temp = float(temperature);
        sample.time = float(m_time);
        sample.ppo2 = float(ppo2);
        sample.ndt = m_log.u8(offset + 9);
        sample.nextStopDepth = float(stopDepth);
        sample.tts = m_log.be16(offset + 4);
        samples.push_back(sample);

        if (setPointChanged) {
            if (highSetPoint)
                m_dive.addEvent(THEventTypeSetPointHigh, m_time,
                                THLocalized(QStringLiteral("SetPointHigh")).arg(m_setPointHigh, 0, 'f', 2));
            else
                m_dive.addEvent(THEventTypeSetPointLow, m_time,
                                THLocalized(QStringLiteral("SetPointLow")).arg(m_setPointLow, 0, 'f', 2));
        }

        m_depthSum += depth;
        m_maxDepth = qMax(m_maxDepth, depth);
        m_time += kSampleSeconds;
        m_secondsBreathed += kSampleSeconds;
    }

    // The cylinder pressure of the first transmitter that answers, else the second's. The first
    // reading also fills the samples recorded before it.
    void readTransmitter(qsizetype offset, double depth)
    {
        std::optional<quint16> reading;
        const quint16 first = m_log.be16(offset + 27);
        const quint16 second = m_log.be16(offset + 19);
        if (first < 0xFFF0)
            reading = first;
        else if (second < 0xFFEF)
            reading = second;
        if (!reading)
            return;
        m_pressure = (*reading & 0x0FFF) * 2.0;
        if (!m_transmitter) {
            for (THSample &earlier : m_dive.samples)
                earlier.air = float(m_pressure);
            m_transmitter = true;
        }
        m_dive.device = QStringLiteral("Perdix AI");
        if (!m_hasGasStartPressure && depth > 0.9) {
            m_gasStartPressure = m_pressure;
            m_hasGasStartPressure = true;
        }
    }

    const THByteReader &m_log;
    const bool m_imperial;
    const int m_logVersion;
    const double m_setPointLow;
    const double m_setPointHigh;
    THDecodedDive &m_dive;

    unsigned m_time = 0;
    qint64 m_secondsBreathed = 0;
    double m_depthSum = 0;
    double m_maxDepth = 0;
    THSampleTemperatures::Range m_temperatures;
    int m_oxygen = 0;
    int m_helium = 0;
    bool m_previousHighSetPoint = false;
    bool m_transmitter = false;
    double m_pressure = 0;
    double m_gasStartPressure = 0;
    bool m_hasGasStartPressure = false;
    bool m_decompression = false;
};

}

THParserShearwater::THParserShearwater(THDive *dive) : THParser(dive) {}

double THParserShearwater::temperatureFromByte(quint8 byte)
{
    int value = qint8(byte);
    if (value < 0) {
        value += 102;
        if (value > 0)
            value = 0;
    }
    return value;
}

QByteArray THParserShearwater::decompressRunLengthEncodedData(const QByteArray &data)
{
    QByteArray out;
    const THByteReader in(data);
    const qsizetype bits = data.size() * 8;
    if (data.size() < 2)
        return out;
    for (qsizetype position = 0; position + 9 <= bits; position += 9) {
        const qsizetype byte = position / 8;
        // The code may end in the last byte; a missing following byte reads as zero bits.
        const unsigned high = in.u8(byte);
        const unsigned low = in.has(byte + 1, 1) ? in.u8(byte + 1) : 0u;
        const unsigned code = (((high << 8) | low) >> (7 - position % 8)) & 0x1FF;
        if (code & 0x100) {
            if (out.size() + 1 > maxDecodedSize) {
                THLog(QStringLiteral("[ShearwaterBLE] Decoded log too large, stopped."));
                break;
            }
            out.append(char(code & 0xFF));
        } else {
            const unsigned count = code & 0xFF;
            if (count == 0)
                break;
            if (out.size() + count > maxDecodedSize) {
                THLog(QStringLiteral("[ShearwaterBLE] Decoded log too large, stopped."));
                break;
            }
            out.append(qsizetype(count), '\0');
        }
    }
    return out;
}

void THParserShearwater::unchainLog(QByteArray &log)
{
    char *bytes = log.data();
    for (qsizetype i = 32; i < log.size(); ++i)
        bytes[i] = char(bytes[i] ^ bytes[i - 32]);
}

QByteArray THParserShearwater::decodeLog(const QByteArray &data)
{
    QByteArray log = decompressRunLengthEncodedData(data);
    unchainLog(log);
    return log;
}

std::optional<QString> THParserShearwater::decoModelText(int model, int gfLow, int gfHigh, int conservatism,
                                                         bool knowsDCIEM)
{
    switch (model) {
    case 0:
        return THLocalized(QStringLiteral("DecoModelGF")) + QStringLiteral(" %1/%2").arg(gfLow).arg(gfHigh);
    case 1:
        return THLocalized(QStringLiteral("DecoModelVPMB")) + QStringLiteral(" +%1").arg(conservatism);
    case 2:
        return THLocalized(QStringLiteral("DecoModelVPMBGFS")) + QStringLiteral(" +%1").arg(conservatism);
    case 3:
        if (knowsDCIEM)
            return THLocalized(QStringLiteral("DecoModelDCIEM"));
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

THDecodeContext THParserShearwater::decodeContext() const
{
    THDecodeContext context = THParser::decodeContext();
    context.manifest = m_manifest;
    return context;
}

THDecodedDive THParserShearwater::decode(const QByteArray &data, const THDecodeContext &context)
{
    THDecodedDive dive;
    // The header (first 128 bytes) and the closing blocks (last 256) must be there before
    // anything is read.
    const QByteArray bytes = decodeLog(data);
    const THByteReader log(bytes);
    const qsizetype length = log.size();
    if (length < kClosingSize) {
        THLog(QStringLiteral("[ShearwaterBLE] Log of %1 bytes has no header and closing blocks.").arg(length));
        return dive.fail(kTooShort);
    }

    quint32 start = log.be32(12);
    if (context.manifest)
        start = context.manifest->unixTime;
    const QDateTime startTime = QDateTime::fromSecsSinceEpoch(qint64(start), QTimeZone::utc());
    // A caller's identifier stands; the logbook is not searched for the dive.
    dive.identifier = QStringLiteral("%1-%2").arg(context.serial, startTime.toString(QStringLiteral("yyyyMMddHHmmss")));
    dive.keepsCallerIdentifier = true;
    dive.checksExistingDive = false;

    int surfaceInterval = log.be16(6);
    if (surfaceInterval > 1440)
        surfaceInterval = 0;
    const bool imperial = log.u8(8) == 1;
    const double setPointLow = log.u8(17) / 100.0;
    const double setPointHigh = log.u8(18) / 100.0;
    const int logVersion = log.u8(127);
    const int product = log.u8(length - 115);
    THLog(QStringLiteral("[ShearwaterBLE] Log Version: %1").arg(logVersion));
    THLog(QStringLiteral("[ShearwaterBLE] Product #%1").arg(product));
    const QString model = modelForProduct(product);
    if (!model.isEmpty())
        dive.device = model;

    dive.sampleInterval = double(kSampleSeconds);
    dive.start = THDecodedStart::atInstant(startTime, QTimeZone(QByteArrayLiteral("UTC")));
    dive.surfaceInterval = double(surfaceInterval);
    dive.setPointHigh = setPointHigh;
    dive.setPointLow = setPointLow;
    dive.decoModel.setOptional(decoModelText(log.u8(67), log.u8(4), log.u8(5), log.u8(68), false));
    const int cns = log.be16(length - 246);

    SampleWalk walk(log, imperial, logVersion, setPointLow, setPointHigh, dive);
    walk.run(kHeaderSize, length - kClosingSize);
    walk.trimEnd(log.be16(78) / 10);
    const std::vector<THSample> &samples = dive.samples;
    dive.sampleOptions = THSampleOptionTTS | THSampleOptionTemp | THSampleOptionPPO2 | THSampleOptionNDT;
    if (walk.transmitter())
        dive.sampleOptions |= THSampleOptionAir;
    if (walk.decompression())
        dive.sampleOptions |= THSampleOptionDeco;
    walk.closeGas(walk.transmitter() && !samples.empty() ? double(samples.back().air) : walk.pressure());

    const qsizetype kept = samples.size();
    dive.averageDepth = walk.depthSum() / double(kept > 0 ? kept : 1);
    dive.computer = QStringLiteral("%1 %2").arg(context.manufacturer, dive.device.value_or(context.device));
    dive.cns = double(cns);
    dive.gasModelFromTanks = true;
    dive.totalDuration = int(walk.time());
    dive.maxDepth = walk.maxDepth();
    dive.hasAir = walk.transmitter();
    dive.hasTemp = true;
    dive.hasPPO2 = true;
    dive.hasNDT = true;
    dive.decompression = walk.decompression();
    dive.tempLow.setOptional(walk.temperatures().low);
    dive.tempHigh.setOptional(walk.temperatures().high);
    dive.parserType = parserType();
    dive.parserVersion = currentVersion;
    return dive;
}
