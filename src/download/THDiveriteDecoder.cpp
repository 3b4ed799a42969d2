/*
 * Decodes the bytes of one dive into a THDecodedDive. After six date bytes decode() walks a stream
 * in which records starting with 0xFF change the state (units, interval, sample type, current gas)
 * and everything else is a depth sample read under that state. Settings and a sample type must
 * therefore come before the first sample, or the dive fails. Each sample moves the clock on by the
 * interval, and the totals gathered on the way fill the summary fields at the end.
 */
#include "THDiveriteDecoder.h"

#include "parsers/THByteReader.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "util/THUnitConstants.h"
#include "util/THUtilities+Gas.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace THDiveriteDecoder {

namespace {

constexpr double kFeet = THUnitConstants::kMetresPerFoot;

}

QString identifierFor(const QByteArray &data, const QString &serial)
{
    const THByteReader in(data);
    // The bytes 24, 3, 7, 9, 5, 0 give 202437950- in front of the serial.
    return QString::asprintf("%d%d%d%d%d%d-", 2000 + in.u8(0), in.u8(1), in.u8(2), in.u8(3), in.u8(4), in.u8(5))
           + serial;
}

THDecodedDive decode(const QByteArray &data, const QString &computer, const QString &serial, const QTimeZone &zone)
{
    THDecodedDive dive;
    const THByteReader in(data);
    dive.identifier = identifierFor(data, serial);
    const QDate date(2000 + in.u8(0), in.u8(1), in.u8(2));
    const QTime time(in.u8(3), in.u8(4), in.u8(5));
    // The six reads are not checked one by one; overran() tells afterwards whether any went past
    // the end.
    if (in.overran() || !date.isValid() || !time.isValid()) {
        THLog(QStringLiteral("[Dive Rite] The dive's date is no real date."));
        return dive.failWithoutMessage();
    }
    dive.start = THDecodedStart::wallClock(date, time, zone);

    std::vector<THSample> &samples = dive.samples;
    samples.push_back(THSample());
    std::vector<std::pair<int, int>> gases; // oxygen, helium in the order first seen
    int current = -1, previous = -1; // gas numbers, -1 for none yet
    int lastOxygen = -1, lastHelium = -1;
    int type = 0, interval = 0;
    bool metric = false, nitrox = false, trimix = false, ppo2Seen = false;
    double t = 0, gasSeconds = 0, depthSum = 0, maxDepth = 0;
    int count = 1; // the zero sample counts

    auto failed = [&dive](const QString &line) -> THDecodedDive & {
        THLog(line);
        return dive.failWithoutMessage();
    };

    if (in.size() >= 8) {
        qint64 offset = 6;
        // The smallest item has two bytes, so a single byte left at the end is ignored. Because a
        // first byte of 0xFF marks a record, a sample can be at most 0xFEFF, which is 6527.9 in
        // metres or feet.
        while (offset + 2 <= in.size()) {
            if (in.u8(offset) == 0xFF) {
                const int record = in.u8(offset + 1);
                switch (record) {
                case 0x01:
                    // offset is at least 6, so passing this test means at least 33 bytes, and
                    // bytes 22 and 23 exist.
                    if (offset + 27 > in.size())
                        return failed(QStringLiteral("[Dive Rite] The settings record is cut off."));
                    // Read at these places of the dive, wherever the record lies.
                    metric = (in.u8(22) & 0x04) != 0;
                    interval = in.u8(23);
                    // Type 1 is not accepted for samples: a record that sets type 2 or 3 must
                    // follow before the next sample, or the check below fails the dive.
                    type = 1;
                    offset += 27;
                    break;
                case 0x02:
                case 0x03:
                    type = record;
                    offset += 2;
                    break;
                case 0xFF:
                    type = 2;
                    offset += 2;
                    break;
                case 0x04: {
                    if (offset + 7 > in.size())
                        return failed(QStringLiteral("[Dive Rite] The gas record is cut off."));
                    lastOxygen = in.u8(offset + 5);
                    lastHelium = in.u8(offset + 6);
                    const std::pair<int, int> gas{lastOxygen, lastHelium};
                    // A gas seen before gets its old number back, so only different pairs count
                    // towards the limit and the eighth one fails the dive.
                    auto found = std::find(gases.begin(), gases.end(), gas);
                    if (found == gases.end()) {
                        if (int(gases.size()) >= kMaximumGases)
                            return failed(QStringLiteral("Maximum number of gas mixes reached."));
                        gases.push_back(gas);
                        // push_back may move the storage, which makes found invalid, so it is set
                        // anew.
                        found = gases.end() - 1;
                    }
                    current = int(found - gases.begin());
                    offset += 7;
                    break;
                }
                default:
                    return failed(QString::asprintf("Unknown type: %02x", record));
                }
                continue;
            }
            if (type != 2 && type != 3)
                return failed(QString::asprintf("Invalid sample type %02x.", type));
            if (interval == 0)
                return failed(QStringLiteral("Error: No sample interval present."));
            // A change is noticed at the first sample after a gas record, so repeating the same
            // gas does nothing. At the very first sample count is still 1, and its gas is taken
            // over without an event.
            if (current != previous && count >= 2) {
                // A stretch before any gas record was breathed on no gas known: it gets no row.
                if (previous >= 0) {
                    const auto &[oxygen, helium] = gases[size_t(previous)];
                    dive.tanks.push_back({double(oxygen), double(helium), 0.0, 0.0, gasSeconds, std::nullopt});
                    const auto &[newOxygen, newHelium] = gases[size_t(current)];
                    // t has not moved on yet, so the switch is dated at the last sample on the old
                    // gas: after three samples at 10 seconds it lies at 30 s, and the next sample
                    // at 40 s. Rows stand for stretches, so returning to an earlier gas adds
                    // another row for it.
                    dive.addEvent(THEventTypeGasChange, t,
                                  THLocalized(QStringLiteral("SwitchedToGas"))
                                      .arg(THUtilities::displayNameForGasWithOxygen(newOxygen, newHelium)));
                    nitrox = nitrox || newOxygen >= 22;
                    trimix = trimix || newHelium != 0;
                    gasSeconds = 0;
                }
            }
            t += interval;
            gasSeconds += interval;
            count += 1;
            const std::uint32_t value = in.beBits(offset, 2);
            // The bytes 02 58 make 600, which is 60.0 m, or 60.0 ft = 18.288 m.
            const double depth = metric ? value / 10.0 : value * kFeet / 10.0;
            THSample sample;
            sample.time = float(t);
            sample.depth = float(depth);
            depthSum += depth;
            maxDepth = std::max(maxDepth, depth);
            if (type == 3) {
                // The loop condition promises only two bytes, so the third is checked here. It
                // holds hundredths: 130 gives 1.3.
                if (offset + 3 > in.size())
                    return failed(QStringLiteral("[Dive Rite] The sample is cut off."));
                sample.ppo2 = float(in.u8(offset + 2) / 100.0);
                ppo2Seen = true;
                offset += 3;
            } else {
                offset += 2;
            }
            samples.push_back(sample);
            previous = current;
        }
    }

    // The gas of the last gas record; a dive without one names no gas.
    if (lastOxygen >= 0)
        dive.tanks.push_back({double(lastOxygen), double(lastHelium), 0.0, 0.0, gasSeconds, std::nullopt});
    dive.profileBlob = THProfileBlob::Version1;
    dive.computer = computer;
    dive.computerSerial = serial;
    dive.personalMode = QStringLiteral("--");
    dive.altitudeMode = QStringLiteral("--");
    dive.rgbmPercent = 100.0;
    dive.decoModel = THLocalized(QStringLiteral("DecoModelDiveRite"));
    dive.gasModel = THLocalized(trimix   ? QStringLiteral("GasTrimix")
                                : nitrox ? QStringLiteral("GasNitrox")
                                         : QStringLiteral("Air"));
    dive.hasAir = false;
    dive.hasTemp = false;
    dive.hasNDT = false;
    dive.hasPPO2 = ppo2Seen;
    dive.totalDuration = int(t);
    dive.maxDepth = maxDepth;
    // count starts at 1, so this never divides by zero. Samples of 10 m and 20 m give 30 / 3 = 10
    // m.
    dive.averageDepth = depthSum / count;
    dive.sampleInterval = double(interval);
    dive.rawData = data;
    dive.parserType = kParserType;
    dive.parserVersion = 1;
    return dive;
}

}
