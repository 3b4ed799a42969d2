#include "THParserShearwaterPNF.h"
#include "util/THUnitConstants.h"

#include "THParserRegistry.h"
#include "THParserShearwater.h"

#include "model/THDive.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "samples/THSampleUtils.h"
#include "util/THUtilitiesGas.h"

#include <QDateTime>
#include <QTimeZone>
#include <cmath>
#include <vector>

TH_REGISTER_PARSER(THParserShearwaterPNF, "shearwater_teric", THParserShearwaterPNF::currentVersion)

namespace {

constexpr qsizetype kRecordSize = 32;
constexpr double kDefaultInterval = 10;
constexpr double kFeet = THUnitConstants::kMetresPerFoot;
// Water density used when the log gives none (kilograms per cubic metre).
constexpr float kDefaultDensity = 1025.0f;

constexpr int kModeGauge = 2;
constexpr int kModeFreedive = 7;

const QString kTooShort = QStringLiteral("The dive log is too short.");

quint8 u8(const char *record, int at)
{
    return quint8(record[at]);
}

quint16 u16(const char *record, int at)
{
    return quint16((u8(record, at) << 8) | u8(record, at + 1));
}

quint32 u32(const char *record, int at)
{
    return (quint32(u16(record, at)) << 16) | u16(record, at + 2);
}

QString modelForProduct(int product)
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

}

THParserShearwaterPNF::THParserShearwaterPNF(THDive *dive) : THParser(dive) {}

QByteArray THParserShearwaterPNF::decompressRunLengthEncodedData(const QByteArray &data)
{
    return THParserShearwater::decompressRunLengthEncodedData(data);
}

THParseResult THParserShearwaterPNF::parseDive()
{
    if (!openRefresh())
        return THParseResultFailed;
    setManufacturer(QStringLiteral("Shearwater"));
    if (!checkDevice())
        return THParseResultFailed;

    // The first record carries the start, units and surface interval: without one whole record
    // there is nothing to build a dive from.
    const QByteArray log = THParserShearwater::decodeLog(data());
    const qsizetype length = log.size();
    if (length < kRecordSize) {
        THLog(QStringLiteral("[PNF] Log of %1 bytes has no whole record.").arg(length));
        return fail(kTooShort);
    }
    const char *first = log.constData();

    quint32 start = u32(first, 12);
    if (m_manifest) {
        THLog(QStringLiteral("[PNF] Using manifest date."));
        start = m_manifest->unixTime;
    }
    const QDateTime startTime = QDateTime::fromSecsSinceEpoch(qint64(start), QTimeZone::utc());
    if (identifier().isEmpty() && !isRefresh())
        setIdentifier(QStringLiteral("%1-%2").arg(serial(), startTime.toString(QStringLiteral("yyyyMMddHHmmss"))));
    if (!prepareDive())
        return THParseResultFailed;
    THDive *dive = this->dive();

    int surfaceInterval = u16(first, 6);
    if (surfaceInterval > 1440)
        surfaceInterval = 0;
    const bool imperial = u8(first, 8) == 1;
    dive->setValueForKey(QStringLiteral("rawDate"), startTime);
    dive->setTimezone(QTimeZone(QByteArrayLiteral("UTC")));
    dive->setValueForKey(QStringLiteral("surfaceInterval"), double(surfaceInterval));

    // Values of the opening and closing records.
    double setPointLow = 0;
    double setPointHigh = 0;
    int surfacePressure = 0;
    int vpmConservatism = 0;
    int density = 0;
    int diveMode = 0;
    int logVersion = 0;
    int cns = 0;
    int decoModel = 0;
    int endDelay = 0;

    std::vector<THSample> samples;
    double interval = kDefaultInterval;
    double time = 0;
    double secondsBreathed = 0;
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
    bool diveSampleRead = false;
    bool finalRecord = false;

    auto followTemperature = [&](double temperature) {
        if (samples.empty()) {
            tempLow = tempHigh = temperature;
        } else {
            tempLow = qMin(tempLow, temperature);
            tempHigh = qMax(tempHigh, temperature);
        }
    };
    auto closeGas = [&](double endPressure) {
        double startPressure = 0;
        if (transmitter)
            startPressure = hasGasStartPressure ? gasStartPressure : endPressure;
        else
            endPressure = 0;
        addTank(oxygen, helium, startPressure, endPressure, qMax(0.0, secondsBreathed));
    };

    for (qsizetype offset = 0; offset + kRecordSize <= length; offset += kRecordSize) {
        if (finalRecord) {
            THLog(QStringLiteral("[PNF] Final sample, break."));
            break;
        }
        const char *record = log.constData() + offset;
        const int type = u8(record, 0);
        switch (type) {
        case 0x00:
        case 0x23:
        case 0x24:
        case 0x25:
        case 0x26:
        case 0x27:
            break;
        case 0x10:
            setPointLow = u8(record, 17) / 100.0;
            setPointHigh = u8(record, 18) / 100.0;
            break;
        case 0x11:
            surfacePressure = u16(record, 16);
            break;
        case 0x12:
            vpmConservatism = u8(record, 19);
            break;
        case 0x13:
            density = u16(record, 3);
            break;
        case 0x14:
            diveMode = u8(record, 1);
            logVersion = u8(record, 16);
            THLog(QStringLiteral("[PNF] Log Version %1").arg(logVersion));
            break;
        case 0x15:
            if (logVersion >= 9) {
                const int milliseconds = u16(record, 23);
                // An interval of 0 would stop the clock and divide the end trimming by zero.
                if (milliseconds == 0) {
                    THLog(QStringLiteral("[PNF] Ignoring sample interval 0."));
                } else {
                    interval = milliseconds / 1000.0;
                    THLog(QStringLiteral("[PNF] Using sample interval: %1").arg(interval, 0, 'f', 2));
                }
            }
            break;
        case 0x20:
            cns = u16(record, 10);
            break;
        case 0x21:
        case 0x22:
            decoModel = u8(record, 18);
            endDelay = u16(record, 29);
            break;
        case 0x30:
            if (u8(record, 1) == 0x26)
                insertEvent(THEventTypeBookmark, time, bookmarkCategory(u8(record, 15)));
            break;
        case 0xFF: {
            const int product = u8(record, 13);
            THLog(QStringLiteral("[PNF] Product #%1").arg(product));
            const QString model = modelForProduct(product);
            if (!model.isEmpty())
                setDevice(model);
            finalRecord = true;
            break;
        }
        case 0x01: {
            double depth = u16(record, 1) / 10.0;
            double temperature = THParserShearwater::temperatureFromByte(u8(record, 14));
            double stopDepth = u16(record, 3);
            if (stopDepth != 0)
                decompression = true;
            if (imperial) {
                depth *= kFeet;
                stopDepth *= kFeet;
                temperature = (temperature - 32) / 9 * 5;
            }
            const double ppo2 = u8(record, 7) / 100.0;
            followTemperature(temperature);

            if (logVersion >= 7) {
                std::optional<quint16> reading;
                const quint16 firstTransmitter = u16(record, 28);
                const quint16 secondTransmitter = u16(record, 20);
                if (firstTransmitter < 0xFFF0)
                    reading = firstTransmitter;
                else if (secondTransmitter < 0xFFEF)
                    reading = secondTransmitter;
                if (reading) {
                    pressure = (*reading & 0x0FFF) * 2.0;
                    if (!hasGasStartPressure && depth >= 0.9) {
                        gasStartPressure = pressure;
                        hasGasStartPressure = true;
                    }
                    if (!transmitter) {
                        for (THSample &earlier : samples)
                            earlier.air = float(pressure);
                        transmitter = true;
                    }
                }
            }

            const bool highSetPoint = (u8(record, 12) & 0x04) != 0;
            const int sampleOxygen = u8(record, 8);
            const int sampleHelium = u8(record, 9);
            bool setPointChanged = false;
            if (!samples.empty()) {
                setPointChanged = highSetPoint != previousHighSetPoint;
                if (sampleOxygen != oxygen || sampleHelium != helium) {
                    closeGas(pressure);
                    insertEvent(THEventTypeGasChange, time,
                                THLocalized(QStringLiteral("SwitchedToGas"))
                                    .arg(THUtilities::displayNameForGasWithOxygen(sampleOxygen, sampleHelium)));
                    secondsBreathed = 0;
                    hasGasStartPressure = false;
                }
            }

            THSample sample;
            sample.air = transmitter ? float(pressure) : 0.0f;
            sample.depth = float(depth);
            sample.temp = float(temperature);
            sample.time = float(time);
            sample.ppo2 = float(ppo2);
            sample.ndt = u8(record, 10);
            sample.nextStopDepth = float(stopDepth);
            sample.tts = u16(record, 5);
            samples.push_back(sample);
            if (setPointChanged) {
                if (highSetPoint)
                    insertEvent(THEventTypeSetPointHigh, time,
                                THLocalized(QStringLiteral("SetPointHigh")).arg(setPointHigh, 0, 'f', 2));
                else
                    insertEvent(THEventTypeSetPointLow, time,
                                THLocalized(QStringLiteral("SetPointLow")).arg(setPointLow, 0, 'f', 2));
            }

            diveSampleRead = true;
            time += interval;
            secondsBreathed += interval;
            previousHighSetPoint = highSetPoint;
            oxygen = sampleOxygen;
            helium = sampleHelium;
            break;
        }
        case 0x02: {
            const float waterDensity = density > 0 ? float(density) : kDefaultDensity;
            for (int sub = 0; sub < kRecordSize; sub += 8) {
                if (u8(record, sub) != 0x02)
                    break;
                const int absolute = u16(record, sub + 1);
                float depth = 0;
                if (absolute > surfacePressure)
                    depth = float(absolute - surfacePressure) * 100.0f / (waterDensity * 9.81f);
                const double temperature = qint16(u16(record, sub + 3)) / 10.0;
                followTemperature(temperature);
                THSample sample;
                sample.depth = depth;
                sample.temp = float(temperature);
                sample.time = float(time);
                samples.push_back(sample);
                time += interval;
            }
            break;
        }
        default:
            THLog(QStringLiteral("[PNF] Unsupported record type at %1: %2")
                      .arg(time, 0, 'f', 2)
                      .arg(type, 2, 16, QLatin1Char('0')));
            break;
        }
    }

    THLog(QStringLiteral("[PNF] Processed %1 samples.").arg(samples.size()));
    const bool gauge = diveMode == kModeGauge;
    const bool freedive = diveMode == kModeFreedive;

    dive->setValueForKey(QStringLiteral("sampleInterval"), interval);
    dive->setValueForKey(QStringLiteral("computer"), QStringLiteral("%1 %2").arg(manufacturer(), device()));
    dive->setValueForKey(QStringLiteral("cns"), gauge || freedive ? 0.0 : double(cns));
    dive->setValueForKey(QStringLiteral("hasAir"), transmitter);
    dive->setValueForKey(QStringLiteral("hasTemp"), true);
    dive->setValueForKey(QStringLiteral("hasPPO2"), !gauge && !freedive);
    dive->setValueForKey(QStringLiteral("hasNDT"), !gauge && !freedive);
    dive->setValueForKey(QStringLiteral("decompression"), decompression);
    dive->setValueForKey(QStringLiteral("tempLow"), tempLow);
    dive->setValueForKey(QStringLiteral("tempHigh"), tempHigh);
    dive->setValueForKey(QStringLiteral("setPointLow"), setPointLow);
    dive->setValueForKey(QStringLiteral("setPointHigh"), setPointHigh);
    THLog(QStringLiteral("[PNF] Storing samples"));

    if (m_manifest) {
        THLog(QStringLiteral("[PNF] Using manifest max %1").arg(m_manifest->maxDepth, 0, 'f', 2));
        dive->setValueForKey(QStringLiteral("maxDepth"), m_manifest->maxDepth);
    } else if (!isRefresh()) {
        // A download without a manifest has no other maximum than its samples'.
        double maxDepth = 0;
        for (const THSample &s : samples)
            maxDepth = qMax(maxDepth, double(s.depth));
        dive->setValueForKey(QStringLiteral("maxDepth"), maxDepth);
    }

    // Surface samples logged during the end-of-dive delay are dropped: at most
    // delay / interval - 1 of them (truncated toward zero), all of them when that is -1 or less.
    const int removable = int(std::trunc(endDelay / interval - 1));
    THLog(QStringLiteral("[PNF] Total samples: %1").arg(samples.size()));
    THLog(QStringLiteral("[PNF] Remove: %1, delay: %2, sample interval: %3")
              .arg(removable)
              .arg(endDelay)
              .arg(interval, 0, 'f', 2));
    if (removable != 0) {
        int removed = 0;
        while (!samples.empty() && samples.back().depth <= 0 && (removable < 0 || removed < removable)) {
            samples.pop_back();
            time -= interval;
            secondsBreathed -= interval;
            ++removed;
        }
    }

    double depthSum = 0;
    int deepSamples = 0;
    for (const THSample &s : samples)
        if (s.depth >= 0.9f) {
            depthSum += s.depth;
            ++deepSamples;
        }
    dive->setValueForKey(QStringLiteral("averageDepth"), deepSamples > 0 ? depthSum / deepSamples : 0.0);

    const double lastPressure = transmitter && !samples.empty() ? double(samples.back().air) : pressure;
    dive->setValueForKey(QStringLiteral("totalDuration"), int(samples.empty() ? time : double(samples.back().time)));

    THSampleOptions options = THSampleOptionTemp;
    if (!gauge && !freedive)
        options |= THSampleOptionPPO2 | THSampleOptionNDT;
    if (diveSampleRead && !gauge && !freedive)
        options |= THSampleOptionTTS;
    if (transmitter)
        options |= THSampleOptionAir;
    if (decompression)
        options |= THSampleOptionDeco;
    dive->setSamples(THSampleUtils::sampleDataForArrayOfSamples(samples, options));

    if (!freedive) {
        THLog(QStringLiteral("[PNF] Finalising tank %1/%2").arg(oxygen).arg(helium));
        closeGas(lastPressure);
    }

    if (gauge) {
        dive->setValueForKey(QStringLiteral("gasModel"), THLocalized(QStringLiteral("Gauge")));
        dive->setValueForKey(QStringLiteral("decoModel"), QVariant());
    } else if (freedive) {
        dive->setValueForKey(QStringLiteral("gasModel"), THLocalized(QStringLiteral("Free")));
        dive->setValueForKey(QStringLiteral("decoModel"), QVariant());
    } else {
        dive->setValueForKey(QStringLiteral("gasModel"), gasModelForDive());
        THLog(QStringLiteral("[PNF] Deco Model: %1").arg(decoModel));
        QVariant model;
        switch (decoModel) {
        case 0:
            model = THLocalized(QStringLiteral("DecoModelGF"))
                    + QStringLiteral(" %1/%2").arg(u8(first, 4)).arg(u8(first, 5));
            break;
        case 1:
            model = THLocalized(QStringLiteral("DecoModelVPMB")) + QStringLiteral(" +%1").arg(vpmConservatism);
            break;
        case 2:
            model = THLocalized(QStringLiteral("DecoModelVPMBGFS")) + QStringLiteral(" +%1").arg(vpmConservatism);
            break;
        case 3:
            model = THLocalized(QStringLiteral("DecoModelDCIEM"));
            break;
        default:
            break;
        }
        dive->setValueForKey(QStringLiteral("decoModel"), model);
    }

    setParserTypeAndVersion(parserType(), currentVersion);
    THLog(QStringLiteral("[PNF] Dive processed."));
    return THParseResultSuccess;
}
