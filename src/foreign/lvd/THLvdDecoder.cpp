#include "THLvdDecoder.h"

#include "foreign/THWindows1252.h"
#include "parsers/THByteReader.h"
#include "platform/THLog.h"

#include <QIODevice>

#include <algorithm>
#include <cmath>

namespace {

// Reads forward through the file, every read checked against the bytes left.
class Cursor {
public:
    explicit Cursor(const QByteArray &bytes) : m_reader(bytes) {}

    qint64 left() const { return m_reader.size() - m_pos; }
    qint64 position() const { return m_pos; }
    bool has(qint64 length) const { return length >= 0 && length <= left(); }
    bool skip(qint64 length)
    {
        if (!has(length))
            return false;
        m_pos += length;
        return true;
    }
    std::uint8_t u8() { return m_reader.u8(m_pos++); }
    std::uint16_t u16()
    {
        const std::uint16_t v = m_reader.u16(m_pos);
        m_pos += 2;
        return v;
    }
    std::uint32_t u32()
    {
        const std::uint32_t v = m_reader.u32(m_pos);
        m_pos += 4;
        return v;
    }
    const THByteReader &reader() const { return m_reader; }

    // A text field: a signed 32-bit length, then that many bytes; nothing for a length of 0 or
    // less. False when the length runs past the file.
    bool text(QString &out)
    {
        if (!has(4))
            return false;
        const std::int32_t length = std::int32_t(u32());
        out.clear();
        if (length <= 0)
            return true;
        if (!has(length))
            return false;
        QByteArray bytes = m_reader.bytes(m_pos, length);
        const qsizetype zero = bytes.indexOf('\0');
        if (zero >= 0)
            bytes.truncate(zero);
        out = THWindows1252::decode(bytes);
        m_pos += length;
        return true;
    }

private:
    THByteReader m_reader;
    qint64 m_pos = 0;
};

// Event sizes of the extended format by type.
int eventSize(int type)
{
    switch (type) {
    case 2:
    case 3:
    case 4:
    case 6:
    case 9:
    case 11:
        return 6;
    case 15:
        return 12;
    case 16:
        return 28;
    default: // 5, 7 and unknown types
        return 8;
    }
}

// Reads one dive record at the cursor; false (with why) when it does not fit.
bool readRecord(Cursor &in, bool extended, THLvdDive &dive, QString &why)
{
    auto stop = [&](const char *what) {
        why = QString::fromLatin1(what);
        return false;
    };
    if (!in.has(1))
        return stop("no model code");
    dive.modelCode = in.u8();
    dive.modelName = THLvdDecoder::modelName(dive.modelCode);
    if (!in.text(dive.location) || !in.text(dive.site) || !in.text(dive.notes))
        return stop("a text runs past the end of the file");
    const bool cnsBlock = dive.modelCode >= 1 && dive.modelCode <= 4;
    const qint64 headerSize = cnsBlock ? 54 : 40;
    if (!in.has(headerSize))
        return stop("the dive header runs past the end of the file");
    const qint64 p = in.position();
    const THByteReader &r = in.reader();
    dive.number = r.u32(p);
    dive.duration = r.i32(p + 6);
    dive.maxDepth = r.u16(p + 10) / 100.0;
    dive.averageDepth = r.u16(p + 12) / 100.0;
    const qint64 start = r.i32(p + 14);
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(start, Qt::UTC);
    dive.start = QDateTime(utc.date(), utc.time(), Qt::LocalTime);
    if (!dive.start.isValid()) // a clock reading skipped by a daylight-saving change here
        dive.start = utc.date().startOfDay(Qt::LocalTime).addSecs(utc.time().msecsSinceStartOfDay() / 1000);
    dive.surfaceInterval = r.i32(p + 22);
    const double headerLow = r.i16(p + 30) / 10.0, headerHigh = r.i16(p + 32) / 10.0;
    const quint32 sampleCount = r.u16(p + 35);
    dive.sampleInterval = THLvdDecoder::sampleInterval(dive.modelCode, r.u8(p + 39));
    if (cnsBlock)
        dive.cns = r.f32(p + 44);
    if (!std::isfinite(dive.cns))
        dive.cns = 0;
    in.skip(headerSize);

    // The depth and temperature lists.
    std::vector<std::uint16_t> depths, temperatures;
    for (std::vector<std::uint16_t> *list : {&depths, &temperatures}) {
        if (!in.has(4))
            return stop("a sample list runs past the end of the file");
        const quint32 count = in.u32();
        if (count > THLvdDecoder::kMaximumPoints || !in.has(qint64(count) * 2))
            return stop("a sample list runs past the end of the file");
        list->reserve(count);
        for (quint32 i = 0; i < count; ++i)
            list->push_back(in.u16());
    }

    // The events.
    if (!in.has(4))
        return stop("the event list runs past the end of the file");
    const quint32 events = in.u32();
    if (events > THLvdDecoder::kMaximumPoints)
        return stop("the event list runs past the end of the file");
    std::vector<THLvdPoint> points;
    if (!extended) {
        if (!in.skip(qint64(events) * 6))
            return stop("the event list runs past the end of the file");
    } else {
        for (quint32 i = 0; i < events; ++i) {
            if (!in.has(2))
                return stop("an event runs past the end of the file");
            const qint64 at = in.position();
            const int type = r.u16(at);
            const int size = eventSize(type);
            if (!in.has(size))
                return stop("an event runs past the end of the file");
            if (type == 7) {
                const qint64 time = r.u32(at + 2);
                const unsigned o2 = r.u8(at + 6), he = r.u8(at + 7);
                if (time == 0) {
                    dive.startO2 = o2;
                    dive.startHe = he;
                } else {
                    THLvdPoint point;
                    point.time = double(time);
                    point.isSwitch = true;
                    point.o2 = o2;
                    point.he = he;
                    points.push_back(point);
                }
            } else if (type == 15) {
                THLvdPoint point;
                point.time = double(r.u32(at + 2));
                point.pressure = r.u16(at + 8) / 100.0;
                point.isPressure = true;
                points.push_back(point);
                dive.hasPressure = true;
            } else if (type != 2 && type != 3 && type != 4 && type != 5 && type != 6 && type != 9 && type != 11
                       && type != 16) {
                THLog(QStringLiteral("Unknown Event Type: %1").arg(type));
            }
            in.skip(size);
        }
    }
    if (dive.modelCode == 4) {
        if (!in.has(2))
            return stop("the Lynx block runs past the end of the file");
        const int b = r.u8(in.position() + 1);
        if (!in.skip(5 + 2 * b))
            return stop("the Lynx block runs past the end of the file");
    }

    // The depth points come first, so that at equal times they stay before the events.
    const quint32 samples = std::min<quint32>(sampleCount, quint32(depths.size()));
    std::vector<THLvdPoint> merged;
    merged.reserve(samples + points.size());
    // The header's figures where the file holds temperature samples and they are readings (the
    // sensor's extremes, ±3276.8 °C, are none).
    if (!temperatures.empty()) {
        dive.tempLow = THSampleTemperatures::diveValue(headerLow);
        dive.tempHigh = THSampleTemperatures::diveValue(headerHigh);
    }
    // Temperatures are signed tenths of a degree, as the header's; a sample after the end of
    // their list keeps the last one.
    double lastTemperature = THSampleTemperatures::kNoReading;
    for (quint32 i = 0; i < samples; ++i) {
        THLvdPoint point;
        point.depth = depths[i] / 100.0;
        if (i < temperatures.size())
            lastTemperature = THSampleTemperatures::sampleValue(std::int16_t(temperatures[i]) / 10.0);
        point.temp = lastTemperature;
        point.time = double(i) * dive.sampleInterval;
        merged.push_back(point);
    }
    merged.insert(merged.end(), points.begin(), points.end());
    THLvdDecoder::mergePoints(merged, dive.hasPressure);
    dive.points = std::move(merged);
    return true;
}

}

QString THLvdDecoder::modelName(int code)
{
    switch (code) {
    case 0:
    case 3:
        return QStringLiteral("Xen");
    case 1:
    case 2:
        return QStringLiteral("Xeo");
    case 4:
        return QStringLiteral("Lynx");
    default:
        return QString();
    }
}

double THLvdDecoder::sampleInterval(int modelCode, int rateCode)
{
    if (modelCode == 3)
        return rateCode == 0 ? 0.25 : rateCode == 1 ? 0.5 : 1.0;
    switch (rateCode) {
    case 1:
        return 2;
    case 2:
        return 5;
    case 3:
        return 10;
    case 4:
        return 30;
    case 5:
        return 60;
    default:
        return 1;
    }
}

void THLvdDecoder::mergePoints(std::vector<THLvdPoint> &points, bool hasPressure)
{
    std::stable_sort(points.begin(), points.end(),
                     [](const THLvdPoint &a, const THLvdPoint &b) { return a.time < b.time; });
    const qsizetype n = qsizetype(points.size());
    if (n == 0)
        return;
    // For each point: the next depth sample after it (neither pressure nor switch), and the next
    // pressure reading after it; -1 for none.
    std::vector<qsizetype> nextSample(size_t(n), -1), nextPressure(size_t(n), -1);
    for (qsizetype j = n - 2; j >= 0; --j) {
        const THLvdPoint &after = points[size_t(j + 1)];
        nextSample[size_t(j)] = (!after.isPressure && !after.isSwitch) ? j + 1 : nextSample[size_t(j + 1)];
        nextPressure[size_t(j)] = after.isPressure ? j + 1 : nextPressure[size_t(j + 1)];
    }
    if (hasPressure) {
        for (qsizetype j = 0; j < n; ++j) {
            THLvdPoint &point = points[size_t(j)];
            const THLvdPoint *prev = j > 0 ? &points[size_t(j - 1)] : nullptr;
            if (point.isPressure) {
                if (j == n - 1) {
                    if (prev) {
                        point.depth = prev->depth;
                        point.temp = prev->temp;
                    }
                    continue;
                }
                const THLvdPoint &next = points[size_t(nextSample[size_t(j)] >= 0 ? nextSample[size_t(j)] : n - 1)];
                if (prev) {
                    point.depth = (prev->depth + next.depth) / 2;
                    point.temp = (prev->temp + next.temp) / 2;
                } else {
                    point.depth = next.depth;
                    point.temp = next.temp;
                }
            } else if (nextPressure[size_t(j)] >= 0) {
                point.pressure = points[size_t(nextPressure[size_t(j)])].pressure;
            } else if (prev) {
                point.pressure = prev->pressure;
            }
        }
    }
    for (qsizetype j = 0; j < n; ++j) {
        THLvdPoint &point = points[size_t(j)];
        if (!point.isSwitch)
            continue;
        if (j == n - 1) {
            point.depth = point.pressure = 0;
            point.temp = THSampleTemperatures::kNoReading;
            continue;
        }
        const THLvdPoint &next = points[size_t(nextSample[size_t(j)] >= 0 ? nextSample[size_t(j)] : n - 1)];
        point.depth = next.depth;
        point.temp = next.temp;
        point.pressure = next.pressure;
    }
}

namespace {

// The part of a file being decoded: bytes read and not yet decoded, refilled from the device
// (when there is one) as the decoding asks for more.
class Window {
public:
    Window(const QByteArray &bytes, QIODevice *device, qint64 chunk) : m_bytes(bytes), m_device(device), m_chunk(chunk)
    {
    }

    const QByteArray &bytes() const { return m_bytes; }
    // Where the bytes not yet decoded start.
    qint64 start() const { return m_start; }
    bool empty() const { return m_start >= m_bytes.size(); }
    void consume(qint64 end) { m_start = end; }
    // Reads more of the file: at least a chunk, and at least as much as is left undecoded, so
    // that a record larger than the window is retried a few times only. False at the file's
    // end (or when there is no device).
    bool more()
    {
        if (!m_device)
            return false;
        const QByteArray read = m_device->read(std::max<qint64>(m_chunk, m_bytes.size() - m_start));
        if (read.isEmpty()) {
            m_device = nullptr;
            return false;
        }
        m_bytes.remove(0, m_start);
        m_start = 0;
        m_bytes += read;
        return true;
    }

private:
    QByteArray m_bytes;
    QIODevice *m_device;
    qint64 m_chunk;
    qint64 m_start = 0;
};

// Reads the file header at the cursor into file; false (with why) when it does not fit.
bool readHeader(Cursor &in, THLvdFile &file, QString &why)
{
    if (!in.has(4)) {
        why = QStringLiteral("the file is too short for its header");
        return false;
    }
    const std::int32_t nameLength = std::int32_t(in.u32());
    if (nameLength >= 1) {
        if (!in.has(nameLength)) {
            why = QStringLiteral("the diver name runs past the end of the file");
            return false;
        }
        QByteArray name = in.reader().bytes(in.position(), nameLength);
        const qsizetype zero = name.indexOf('\0');
        if (zero >= 0)
            name.truncate(zero);
        file.diverName = THWindows1252::decode(name);
        in.skip(nameLength);
    }
    if (in.has(3) && in.reader().u8(in.position()) == 0xFF && in.reader().u8(in.position() + 1) == 0xFF
        && in.reader().u8(in.position() + 2) == 0xFF) {
        file.extended = true;
        if (!in.skip(6)) {
            why = QStringLiteral("the file ends inside its header");
            return false;
        }
    }
    if (!in.skip(4)) {
        why = QStringLiteral("the file ends inside its header");
        return false;
    }
    return true;
}

// Decodes the header and the records of the window, refilling it whenever what is left does not
// fit: a header or record that does not fit in the whole rest of the file ends the reading.
void decodeWindow(Window &window, THLvdFile &file, const std::function<bool(THLvdDive &&)> &each)
{
    for (;;) {
        Cursor in(window.bytes());
        QString why;
        file.diverName.clear();
        file.extended = false;
        if (readHeader(in, file, why)) {
            window.consume(in.position());
            break;
        }
        if (!window.more()) {
            file.stoppedEarly = why;
            return;
        }
    }
    for (qsizetype record = 1;;) {
        if (window.empty() && !window.more())
            return;
        Cursor in(window.bytes());
        in.skip(window.start());
        THLvdDive dive;
        QString why;
        if (readRecord(in, file.extended, dive, why)) {
            window.consume(in.position());
            ++record;
            if (!each(std::move(dive)))
                return;
        } else if (!window.more()) {
            file.stoppedEarly = QStringLiteral("dive record %1: %2").arg(record).arg(why);
            return;
        }
    }
}

}

THLvdFile THLvdDecoder::decode(const QByteArray &bytes)
{
    THLvdFile file;
    Window window(bytes, nullptr, 0);
    decodeWindow(window, file, [&file](THLvdDive &&dive) {
        file.dives.push_back(std::move(dive));
        return true;
    });
    return file;
}

void THLvdDecoder::decode(QIODevice &device, THLvdFile &file, const std::function<bool(THLvdDive &&)> &each,
                          qint64 chunk)
{
    Window window(QByteArray(), &device, std::max<qint64>(chunk, 1));
    decodeWindow(window, file, each);
}
