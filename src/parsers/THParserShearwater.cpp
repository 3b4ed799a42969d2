#include "THParserShearwater.h"
#include "util/THUnitConstants.h"

#include "THParserRegistry.h"

#include "model/THDive.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "samples/THSampleUtils.h"
#include "util/THUtilitiesGas.h"

#include <QDateTime>
#include <QTimeZone>
#include <vector>

TH_REGISTER_PARSER(THParserShearwater, "shearwater_rle", THParserShearwater::currentVersion)

namespace {

constexpr qsizetype kHeaderSize = 128;
constexpr qsizetype kClosingSize = 256;
constexpr qsizetype kSampleSize = 32;
constexpr unsigned kSampleSeconds = 10;
constexpr double kFeet = THUnitConstants::kMetresPerFoot;

const QString kTooShort = QStringLiteral("The dive log is too short.");

quint8 u8(const QByteArray &log, qsizetype at)
{
    return quint8(log.at(at));
}

quint16 u16(const QByteArray &log, qsizetype at)
{
    return quint16((u8(log, at) << 8) | u8(log, at + 1));
}

quint32 u32(const QByteArray &log, qsizetype at)
{
    return (quint32(u16(log, at)) << 16) | u16(log, at + 2);
}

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

bool allZero(const QByteArray &log, qsizetype at, qsizetype length)
{
    for (qsizetype i = 0; i < length; ++i)
        if (log.at(at + i) != 0)
            return false;
    return true;
}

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
    const qsizetype bits = data.size() * 8;
    if (data.size() < 2)
        return out;
    for (qsizetype position = 0; position + 9 <= bits; position += 9) {
        const qsizetype byte = position / 8;
        // The code may end in the last byte; a missing following byte reads as zero bits.
        const unsigned high = quint8(data.at(byte));
        const unsigned low = byte + 1 < data.size() ? quint8(data.at(byte + 1)) : 0u;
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

THParseResult THParserShearwater::parseDive()
{
    if (!openRefresh() || !checkDevice())
        return THParseResultFailed;

    // The header (first 128 bytes) and the closing blocks (last 256) must be there before
    // anything is read or inserted.
    const QByteArray log = decodeLog(data());
    const qsizetype length = log.size();
    if (length < kClosingSize) {
        THLog(QStringLiteral("[ShearwaterBLE] Log of %1 bytes has no header and closing blocks.").arg(length));
        return fail(kTooShort);
    }

    quint32 start = u32(log, 12);
    if (m_manifest)
        start = m_manifest->unixTime;
    if (identifier().isEmpty() && !isRefresh()) {
        const QDateTime when = QDateTime::fromSecsSinceEpoch(qint64(start), QTimeZone::utc());
        setIdentifier(QStringLiteral("%1-%2").arg(serial(), when.toString(QStringLiteral("yyyyMMddHHmmss"))));
    }
    if (!prepareDive())
        return THParseResultFailed;
    THDive *dive = this->dive();

    int surfaceInterval = u16(log, 6);
    if (surfaceInterval > 1440)
        surfaceInterval = 0;
    const bool imperial = u8(log, 8) == 1;
    const double setPointLow = u8(log, 17) / 100.0;
    const double setPointHigh = u8(log, 18) / 100.0;
    const int logVersion = u8(log, 127);
    const int product = u8(log, length - 115);
    THLog(QStringLiteral("[ShearwaterBLE] Log Version: %1").arg(logVersion));
    THLog(QStringLiteral("[ShearwaterBLE] Product #%1").arg(product));
    const QString model = modelForProduct(product);
    if (!model.isEmpty())
        setDevice(model);

    dive->setValueForKey(QStringLiteral("sampleInterval"), double(kSampleSeconds));
    dive->setValueForKey(QStringLiteral("rawDate"), QDateTime::fromSecsSinceEpoch(qint64(start), QTimeZone::utc()));
    dive->setTimezone(QTimeZone(QByteArrayLiteral("UTC")));
    dive->setValueForKey(QStringLiteral("surfaceInterval"), double(surfaceInterval));
    dive->setValueForKey(QStringLiteral("setPointHigh"), setPointHigh);
    dive->setValueForKey(QStringLiteral("setPointLow"), setPointLow);
    switch (u8(log, 67)) {
    case 0:
        dive->setValueForKey(QStringLiteral("decoModel"),
                             THLocalized(QStringLiteral("DecoModelGF"))
                                 + QStringLiteral(" %1/%2").arg(u8(log, 4)).arg(u8(log, 5)));
        break;
    case 1:
        dive->setValueForKey(QStringLiteral("decoModel"),
                             THLocalized(QStringLiteral("DecoModelVPMB")) + QStringLiteral(" +%1").arg(u8(log, 68)));
        break;
    case 2:
        dive->setValueForKey(QStringLiteral("decoModel"),
                             THLocalized(QStringLiteral("DecoModelVPMBGFS")) + QStringLiteral(" +%1").arg(u8(log, 68)));
        break;
    default:
        dive->setValueForKey(QStringLiteral("decoModel"), QVariant());
        break;
    }
    const int cns = u16(log, length - 246);

    // Samples: whole 32-byte samples of the area between header and closing blocks; 16-byte
    // blocks of zeros between them are skipped.
    std::vector<THSample> samples;
    const qsizetype sampleEnd = length - kClosingSize;
    unsigned time = 0;
    qint64 secondsBreathed = 0;
    double depthSum = 0;
    double maxDepth = 0;
    double tempLow = 0;
    double tempHigh = 0;
    int oxygen = 0;
    int helium = 0;
    bool previousHighSetPoint = false;
    bool transmitter = false;
    double pressure = 0;
    double gasStartPressure = 0;
    bool hasGasStartPressure = false;
    bool decompression = false;

    auto closeGas = [&](double endPressure) {
        double startPressure = 0;
        if (transmitter)
            startPressure = hasGasStartPressure ? gasStartPressure : endPressure;
        else
            endPressure = 0;
        addTank(oxygen, helium, startPressure, endPressure, double(qMax<qint64>(0, secondsBreathed)));
    };

    for (qsizetype offset = kHeaderSize; offset < sampleEnd;) {
        while (offset + 16 <= sampleEnd && allZero(log, offset, 16))
            offset += 16;
        if (offset + kSampleSize > sampleEnd)
            break;

        double depth = u16(log, offset) / 10.0;
        if (logVersion >= 7) {
            std::optional<quint16> reading;
            const quint16 first = u16(log, offset + 27);
            const quint16 second = u16(log, offset + 19);
            if (first < 0xFFF0)
                reading = first;
            else if (second < 0xFFEF)
                reading = second;
            if (reading) {
                pressure = (*reading & 0x0FFF) * 2.0;
                if (!transmitter) {
                    for (THSample &earlier : samples)
                        earlier.air = float(pressure);
                    transmitter = true;
                }
                setDevice(QStringLiteral("Perdix AI"));
                if (!hasGasStartPressure && depth > 0.9) {
                    gasStartPressure = pressure;
                    hasGasStartPressure = true;
                }
            }
        }

        double temperature = temperatureFromByte(u8(log, offset + 13));
        double stopDepth = u16(log, offset + 2);
        if (imperial) {
            depth *= kFeet;
            temperature = (temperature - 32) / 9 * 5;
            stopDepth *= kFeet;
        }
        const double ppo2 = u8(log, offset + 6) / 100.0;
        if (stopDepth != 0)
            decompression = true;
        if (samples.empty()) {
            tempLow = tempHigh = temperature;
        } else {
            tempLow = qMin(tempLow, temperature);
            tempHigh = qMax(tempHigh, temperature);
        }

        const bool highSetPoint = (u8(log, offset + 11) & 0x04) != 0;
        const int sampleOxygen = u8(log, offset + 7);
        const int sampleHelium = u8(log, offset + 8);
        bool setPointChanged = false;
        if (samples.empty()) {
            oxygen = sampleOxygen;
            helium = sampleHelium;
        } else {
            setPointChanged = highSetPoint != previousHighSetPoint;
            if (sampleOxygen != oxygen || sampleHelium != helium) {
                closeGas(pressure);
                oxygen = sampleOxygen;
                helium = sampleHelium;
                insertEvent(THEventTypeGasChange, time,
                            THLocalized(QStringLiteral("SwitchedToGas"))
                                .arg(THUtilities::displayNameForGasWithOxygen(oxygen, helium)));
                secondsBreathed = 0;
                hasGasStartPressure = false;
            }
        }
        previousHighSetPoint = highSetPoint;

        THSample sample;
        sample.air = transmitter ? float(pressure) : 0.0f;
        sample.depth = float(depth);
        sample.temp = float(temperature);
        sample.time = float(time);
        sample.ppo2 = float(ppo2);
        sample.ndt = u8(log, offset + 9);
        sample.nextStopDepth = float(stopDepth);
        sample.tts = u16(log, offset + 4);
        samples.push_back(sample);

        if (setPointChanged) {
            if (highSetPoint)
                insertEvent(THEventTypeSetPointHigh, time,
                            THLocalized(QStringLiteral("SetPointHigh")).arg(setPointHigh, 0, 'f', 2));
            else
                insertEvent(THEventTypeSetPointLow, time,
                            THLocalized(QStringLiteral("SetPointLow")).arg(setPointLow, 0, 'f', 2));
        }

        depthSum += depth;
        maxDepth = qMax(maxDepth, depth);
        time += kSampleSeconds;
        secondsBreathed += kSampleSeconds;
        offset += kSampleSize;
    }

    // Surface samples logged during the end-of-dive delay are dropped (at most delay / 10 - 1
    // of them; all of them for a delay below 10 s).
    const int delaySamples = u16(log, 78) / 10;
    if (delaySamples != 1) {
        int removed = 0;
        while (!samples.empty() && samples.back().depth <= 0 && (delaySamples == 0 || removed < delaySamples - 1)) {
            samples.pop_back();
            time -= kSampleSeconds;
            secondsBreathed -= kSampleSeconds;
            ++removed;
        }
    }

    THSampleOptions options = THSampleOptionTTS | THSampleOptionTemp | THSampleOptionPPO2 | THSampleOptionNDT;
    if (transmitter)
        options |= THSampleOptionAir;
    if (decompression)
        options |= THSampleOptionDeco;
    dive->setSamples(THSampleUtils::sampleDataForArrayOfSamples(samples, options));

    closeGas(transmitter && !samples.empty() ? double(samples.back().air) : pressure);

    const qsizetype kept = samples.size();
    dive->setValueForKey(QStringLiteral("averageDepth"), depthSum / double(kept > 0 ? kept : 1));
    dive->setValueForKey(QStringLiteral("computer"), QStringLiteral("%1 %2").arg(manufacturer(), device()));
    dive->setValueForKey(QStringLiteral("cns"), double(cns));
    dive->setValueForKey(QStringLiteral("gasModel"), gasModelForDive());
    dive->setValueForKey(QStringLiteral("totalDuration"), int(time));
    dive->setValueForKey(QStringLiteral("maxDepth"), maxDepth);
    dive->setValueForKey(QStringLiteral("hasAir"), transmitter);
    dive->setValueForKey(QStringLiteral("hasTemp"), true);
    dive->setValueForKey(QStringLiteral("hasPPO2"), true);
    dive->setValueForKey(QStringLiteral("hasNDT"), true);
    dive->setValueForKey(QStringLiteral("decompression"), decompression);
    dive->setValueForKey(QStringLiteral("tempLow"), tempLow);
    dive->setValueForKey(QStringLiteral("tempHigh"), tempHigh);
    setParserTypeAndVersion(parserType(), currentVersion);
    return THParseResultSuccess;
}
