#include "THDivesoftDecoder.h"

#include "parsers/THByteReader.h"
#include "platform/THLog.h"
#include "samples/THSampleTemperatures.h"

#include <QHash>
#include <QTimeZone>

#include <algorithm>

QString THDivesoftDive::identifier() const
{
    if (!serial.isEmpty())
        return QStringLiteral("%1-%2").arg(serial).arg(startSeconds);
    return QStringLiteral("%1-%2").arg(startSeconds).arg(fileNumber);
}

bool THDivesoftDecoder::isReadable(const QByteArray &bytes)
{
    if (bytes.size() < kHeaderSize)
        return false;
    const THByteReader r(bytes);
    return (r.u32(12) & 0x84000000u) == 0x80000000u;
}

namespace {

// Notes of what the reader passes over: the first of each kind is logged as it stands, the
// repeats are counted and logged once at the end.
class UnhandledLog {
public:
    void note(const QString &line)
    {
        if (m_counts[line]++ == 0)
            THLog(line);
    }
    ~UnhandledLog()
    {
        for (auto it = m_counts.cbegin(); it != m_counts.cend(); ++it) {
            if (it.value() > 1)
                THLog(QStringLiteral("%1: %2 times in this log").arg(it.key()).arg(it.value()));
        }
    }

private:
    QHash<QString, int> m_counts;
};

}

bool THDivesoftDecoder::isClosedCircuit(int mode)
{
    // 2 closed circuit, 3 manual closed circuit, 6 active semi-closed; a mode change may also
    // name 7 (passive semi-closed) and 8 (bail-out closed circuit).
    return mode == 2 || mode == 3 || mode == 6 || mode == 7 || mode == 8;
}

bool THDivesoftDecoder::decode(const QByteArray &bytes, THDivesoftDive &dive)
{
    UnhandledLog unhandled;
    if (!isReadable(bytes))
        return false;
    const THByteReader r(bytes);
    dive.fileNumber = r.u16(6);
    dive.startSeconds = r.i32(8);
    dive.start = QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC).addSecs(dive.startSeconds);
    dive.mode = int((r.u32(12) >> 27) & 0x7);
    dive.maxDepth = r.u16(20) / 100.0;
    dive.cns = double(r.u8(31) >> 1) * 3.0;

    // The gas breathed until the first switch is air, through the loop when the dive is a
    // rebreather dive (the header's modes 7 and beyond count as open circuit).
    unsigned o2 = 21, he = 0;
    bool closed = dive.mode != 7 && isClosedCircuit(dive.mode);
    double lastSwitch = 0;
    // A switch of gas or of circuit: the row breathed until then ends, with a gas-change event,
    // unless the switch comes at the time of the previous one (then it only sets the gas).
    auto switchGas = [&](double time, unsigned newO2, unsigned newHe, bool newClosed) {
        if (time > lastSwitch) {
            dive.tanks.push_back({o2, he, time - lastSwitch, closed});
            THDivesoftDive::Event event;
            event.time = time;
            event.type = 10;
            event.kind = THDivesoftDive::Event::GasSwitch;
            event.o2 = newO2;
            event.he = newHe;
            dive.events.push_back(event);
        }
        o2 = newO2;
        he = newHe;
        closed = newClosed;
        lastSwitch = time;
    };
    // Points with whether they carry the temperature and no-decompression time.
    std::vector<std::pair<THSample, bool>> points;
    for (qint64 at = kHeaderSize; r.has(at, kRecordSize); at += kRecordSize) {
        const quint32 word = r.u32(at);
        const int type = int(word & 0xF);
        const double time = double((word >> 4) & 0x1FFFF);
        const int subId = int((word >> 21) & 0x3FF);
        switch (type) {
        case 0: {
            if (qsizetype(points.size()) >= kMaximumPoints) {
                dive.tooLong = true;
                return false;
            }
            THSample sample;
            sample.time = float(time);
            sample.depth = float(r.u16(at + 4) / 100.0);
            sample.ppo2 = float(r.u16(at + 6) / 10000.0);
            // The second point record of a rebreather log holds other values in these bits.
            const bool reading = subId == 0 || subId == 0x3FF;
            if (reading) {
                const quint32 values = r.u32(at + 8);
                sample.ndt = std::int32_t(values & 0x3FF);
                int tenths = int((values >> 20) & 0x3FF);
                if (tenths & 0x200)
                    tenths -= 0x400;
                sample.temp = float(tenths / 10.0);
            }
            points.emplace_back(sample, reading);
            break;
        }
        case 1: {
            const int code = r.u16(at + 4);
            THDivesoftDive::Event event;
            event.time = time;
            if (code == 1 || code == 2) {
                // Set points are kept in hundredths of a bar.
                event.type = 24;
                event.kind = THDivesoftDive::Event::SetPoint;
                event.setPoint = r.u8(at + 6) / 100.0;
                dive.events.push_back(event);
            } else if (code == 5) {
                switchGas(time, r.u8(at + 6), r.u8(at + 7), closed);
            } else if (code == 23) {
                // A change of diluent: the loop goes on with the new gas.
                switchGas(time, r.u8(at + 6), r.u8(at + 7), true);
            } else if (code == 24) {
                // A change of mode: a bail-out to open circuit or the return to the loop, with the
                // gas breathed from then on.
                switchGas(time, r.u8(at + 6), r.u8(at + 7), isClosedCircuit(r.u8(at + 8)));
            } else if (code == 26) {
                event.type = 28;
                event.kind = THDivesoftDive::Event::Bookmark;
                dive.events.push_back(event);
            } else if (code == 27) {
                event.type = 12;
                event.detail = QStringLiteral("Gradient Factor Switch: %1 / %2").arg(r.u8(at + 8)).arg(r.u8(at + 7));
                dive.events.push_back(event);
            } else if (code != 18) {
                unhandled.note(QStringLiteral("Unhandled Manipulation: %1 (%2)").arg(code).arg(subId));
            }
            break;
        }
        case 2: {
            const int code = r.u16(at + 4);
            if (code != 6)
                unhandled.note(QStringLiteral("Unhandled Auto Event: %1 (%2)").arg(code).arg(subId));
            break;
        }
        case 3: {
            const int code = r.u16(at + 4);
            THDivesoftDive::Event event;
            event.time = time;
            switch (code) {
            case 7:
                event.type = 2;
                break;
            case 8:
                event.type = 11;
                event.detail = QStringLiteral("Above Ceiling");
                break;
            case 9:
                event.type = 11;
                event.detail = QStringLiteral("O2 Warning");
                break;
            case 20:
                event.type = 23;
                break;
            case 21:
                event.type = 11;
                event.detail = QStringLiteral("Safety Stop Missed");
                break;
            case 30:
                event.type = 6;
                break;
            case 10:
                continue;
            default:
                unhandled.note(QStringLiteral("Unhandled Diver Error: %1 (%2)").arg(code).arg(subId));
                continue;
            }
            dive.events.push_back(event);
            break;
        }
        case 6:
            if (subId == 3) {
                QByteArray serial = r.bytes(at + 8, 8);
                const qsizetype zero = serial.indexOf('\0');
                if (zero >= 0)
                    serial.truncate(zero);
                dive.serial = QString::fromLatin1(serial);
            }
            break;
        case 7:
        case 8:
            break;
        default:
            unhandled.note(QStringLiteral("Unhandled Record Type: %1 (%2)").arg(type).arg(subId));
            break;
        }
    }

    // Samples a log holds out of time order are put in order first; then the points without a
    // reading take the nearest earlier one.
    std::stable_sort(points.begin(), points.end(),
                     [](const auto &a, const auto &b) { return a.first.time < b.first.time; });
    const auto firstReading = std::find_if(points.begin(), points.end(), [](const auto &p) { return p.second; });
    float temp = firstReading == points.end() ? THSampleTemperatures::kNoReading : firstReading->first.temp;
    std::int32_t ndt = firstReading == points.end() ? 0 : firstReading->first.ndt;
    THSampleTemperatures::Range temperatures;
    dive.samples.reserve(points.size());
    for (auto &[sample, reading] : points) {
        if (reading) {
            temp = sample.temp;
            ndt = sample.ndt;
            temperatures.widen(THSampleTemperatures::readingOf(temp));
        } else {
            sample.temp = temp;
            sample.ndt = ndt;
        }
        dive.samples.push_back(sample);
    }
    dive.tempLow = temperatures.low;
    dive.tempHigh = temperatures.high;
    double weighted = 0, previous = 0;
    for (const THSample &s : dive.samples) {
        weighted += double(s.depth) * (double(s.time) - previous);
        previous = double(s.time);
    }
    dive.duration = dive.samples.empty() ? 0.0 : double(dive.samples.back().time);
    if (dive.duration > 0)
        dive.averageDepth = weighted / dive.duration;
    dive.lastO2 = o2;
    // A switch after the last sample leaves the closing row empty, never negative.
    if (dive.mode != 4)
        dive.tanks.push_back({o2, he, std::max(0.0, dive.duration - lastSwitch), closed});
    return true;
}
