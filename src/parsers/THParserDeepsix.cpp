#include "THParserDeepsix.h"

#include "THByteReader.h"
#include "THParserRegistry.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "samples/THSampleTemperatures.h"

#include <QDate>
#include <QTime>
#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

const QString THParserDeepsix::parserType = QStringLiteral("deepsix_excursion_parser");

TH_REGISTER_PARSER(THParserDeepsix, "deepsix_excursion_parser", 1)

namespace {

// The header fields read end with the surface pressure at 56..59.
constexpr qint64 kMinimumSize = 60;
constexpr qint64 kHeaderSize = 156;
// Pascal per metre of water: a density of 1024 kg/m3 times standard gravity.
constexpr double kPascalPerMetre = 10042.0096;
// The computer records no gas: every dive breathes air.
constexpr int kOxygen = 21;
constexpr int kModeFree = 2;

// Firmware D01-4C writes longer depth records and knows fewer record types.
const QByteArray kFirmware4C = QByteArrayLiteral("D01-4C");

// The typed records after the header: depth records (absolute pressure and temperature) make
// the samples; alarms are logged; the other known types are passed over.
struct Records {
    bool firmware4C = false;
    std::uint32_t interval = 0;
    qint64 surfacePressure = 0;
    bool computePPO2 = true;

    qint64 time = 0;
    float temperature = THSampleTemperatures::kNoReading;
    double maxDepth = 0;
    double depthSum = 0;

    // False (logged) at a record of an unknown type.
    bool walk(const THByteReader &in, std::vector<THSample> &samples)
    {
        if (in.size() < kHeaderSize + 2)
            return true;
        const int highestType = firmware4C ? 2 : 5;
        qint64 p = kHeaderSize;
        do {
            const int type = in.u8(p);
            if (type == 0 || type > highestType) {
                THLog(QStringLiteral("[DeepSix] Unknown sample type (%1).").arg(type));
                return false;
            }
            qint64 length = (type == 1 || type == 4) ? 8 : 6;
            if (!in.has(p, length)) {
                THLog(QStringLiteral("[DeepSix] Unexpected end of data."));
                break;
            }
            if (type == 2 && !depthRecord(in, p, length, samples))
                break;
            if (type == 1) {
                THLog(QStringLiteral("[DeepSix] %1 alarm_t: %2, alarm_v: %3")
                          .arg(time, 4)
                          .arg(in.u16(p + 4))
                          .arg(in.u16(p + 6)));
            }
            p += length;
        } while (p + 1 < in.size());
        return true;
    }

    // False (logged) when the record runs past the data. On firmware D01-4C a temperature field
    // above 1300 makes the record 8 bytes long. A field that holds no reading (0; on D01-4C also
    // above 1300 and below 10) keeps the current temperature.
    bool depthRecord(const THByteReader &in, qint64 p, qint64 &length, std::vector<THSample> &samples)
    {
        const int pressure = in.u16(p + 2);
        const int raw = in.u16(p + 4);
        if (firmware4C && raw > 1300)
            length = 8;
        if (firmware4C ? (raw >= 10 && raw <= 1300) : raw != 0)
            temperature = float(raw / 10.0);
        if (!in.has(p, length)) {
            THLog(QStringLiteral("[DeepSix] Unexpected end of data."));
            return false;
        }
        time += interval;
        const double depth = std::max(0.0, double(pressure - surfacePressure) * 100.0 / kPascalPerMetre);
        THSample sample;
        sample.time = float(time);
        sample.depth = float(depth);
        sample.temp = temperature;
        if (computePPO2)
            sample.ppo2 = float((depth + 10.0) / 10.0 * kOxygen / 100.0);
        samples.push_back(sample);
        maxDepth = std::max(maxDepth, depth);
        depthSum += depth;
        return true;
    }
};

}

THDecodedDive THParserDeepsix::decode(const QByteArray &bytes, const THDecodeContext &context)
{
    THDecodedDive dive;
    const THByteReader in(bytes);
    if (in.size() < kMinimumSize) {
        THLog(QStringLiteral("[DeepSix] The dive (%1 bytes) is shorter than its header.").arg(in.size()));
        return dive.fail(THLocalized(QStringLiteral("ParserDataTooShort")));
    }

    const int year = in.u8(12) + 2000;
    const int month = in.u8(13);
    const int day = in.u8(14);
    const int hour = in.u8(15);
    const int minute = in.u8(16);
    const int second = in.u8(17);
    const QDate startDate(year, month, day);
    const QTime startTime(hour, minute, second);
    if (!startDate.isValid() || !startTime.isValid()) {
        THLog(QStringLiteral("[DeepSix] The dive's date is not valid."));
        return dive.fail(THLocalized(QStringLiteral("ParserInvalidDate")));
    }
    dive.identifier = identifierForStart(context.serial, startDate, startTime);
    THLog(QStringLiteral("[DeepSix] identifier: %1").arg(dive.identifier));

    const int diveMode = in.u8(4);
    // The header keeps the sample interval, in seconds, as a 32-bit word at 24 (its neighbours
    // are 32-bit words too: dive time at 20, deepest pressure at 28).
    const std::uint32_t interval = in.u32(24);
    const bool firmware4C = in.bytes(48, 6) == kFirmware4C;
    const qint64 surfacePressure = in.u32(56);

    if (diveMode == 0)
        dive.gasModel = THLocalized(QStringLiteral("Air"));
    else if (diveMode == kModeFree)
        dive.gasModel = THLocalized(QStringLiteral("Free"));
    else
        dive.gasModel.setAbsent();
    const bool computePPO2 = diveMode != kModeFree;

    Records records;
    records.firmware4C = firmware4C;
    records.interval = interval;
    records.surfacePressure = surfacePressure;
    records.computePPO2 = computePPO2;
    if (!records.walk(in, dive.samples))
        return dive.failWithoutMessage();
    const std::vector<THSample> &samples = dive.samples;
    const qint64 time = records.time;
    const double maxDepth = records.maxDepth;
    const double depthSum = records.depthSum;

    dive.start = THDecodedStart::wallClock(startDate, startTime);
    dive.sampleOptions = THSampleOptionTemp;
    if (computePPO2)
        dive.sampleOptions |= THSampleOptionPPO2;
    dive.hasNDT = false;
    dive.hasAir = false;
    dive.hasPPO2 = computePPO2;
    if (diveMode != kModeFree)
        dive.tanks.push_back(THDecodedTank{double(kOxygen), 0, 0.0, 0.0, double(time), std::nullopt});
    dive.maxDepth = maxDepth;
    dive.averageDepth = samples.empty() ? 0.0 : depthSum / double(samples.size());
    dive.sampleInterval = double(interval);
    dive.totalDuration = int(std::min<qint64>(time, std::numeric_limits<int>::max()));
    dive.rawData = bytes;
    dive.parserType = parserType;
    dive.parserVersion = parserVersion;
    return dive;
}
