#include "THParserEON.h"

#include "THByteReader.h"
#include "THEONSteelField.h"
#include "THEONSteelGas.h"
#include "THParserRegistry.h"

#include "model/THGasMix.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "samples/THSampleTemperatures.h"
#include "util/THUnitConstants.h"

#include <QDate>
#include <QTime>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

const QString THParserEON::parserType = QStringLiteral("suunto_eonsteel_parser");

TH_REGISTER_PARSER(THParserEON, "suunto_eonsteel_parser", 1)

namespace {

using THUnitConstants::kPsiPerBar;
// Litres times bar to cubic feet of gas.
constexpr double kCubicFeetPerLitreBar = 0.035314667;
// The entries start after the log's 12-byte preamble.
constexpr qint64 kFirstEntry = 12;
// The largest cylinder (litres) and pressure (bar) a log can honestly name.
constexpr double kMaxTankLitres = 1000;
constexpr double kMaxPressureBar = 500;
// Real groups have about ten members; a longer list is damage.
constexpr int kMaxGroupMembers = 256;
// No water is colder: a temperature below it is no reading (degrees Celsius).
constexpr double kAbsoluteZero = -273.15;

constexpr QByteArrayView kSamplesPath("sml.DeviceLog.Samples");
constexpr QByteArrayView kGasesPath("sml.DeviceLog.Header.Diving.Gases");

// The header values the decoder reads, each kept in a slot of its own: the walk keeps only these,
// so that the many other header values of a log cost no copy and no hash.
enum HeaderKey {
    kMaxDepthPath,
    kDurationPath,
    kAverageDepthPath,
    kSampleIntervalPath,
    kDateTimePath,
    kDeviceNamePath,
    kSerialPath,
    kAlgorithmPath,
    kDiveModePath,
    kCNSPath,
    kConservatismPath,
    kHeaderKeyCount
};
constexpr QByteArrayView kHeaderPaths[kHeaderKeyCount] = {
    QByteArrayView("sml.DeviceLog.Header.Depth.Max"),
    QByteArrayView("sml.DeviceLog.Header.Duration"),
    QByteArrayView("sml.DeviceLog.Header.Depth.Avg"),
    QByteArrayView("sml.DeviceLog.Header.SampleInterval"),
    QByteArrayView("sml.DeviceLog.Header.DateTime"),
    QByteArrayView("sml.DeviceLog.Device.Name"),
    QByteArrayView("sml.DeviceLog.Device.SerialNumber"),
    QByteArrayView("sml.DeviceLog.Header.Diving.Algorithm"),
    QByteArrayView("sml.DeviceLog.Header.Diving.DiveMode"),
    QByteArrayView("sml.DeviceLog.Header.Diving.EndTissue.CNS"),
    QByteArrayView("sml.DeviceLog.Header.Diving.Conservatism"),
};

// The slot of a header path; -1 for a value the decoder does not read.
int headerKeyOf(QByteArrayView path)
{
    for (int key = 0; key < kHeaderKeyCount; ++key) {
        if (path == kHeaderPaths[key])
            return key;
    }
    return -1;
}

// The header values read from the log, by slot (an invalid value: not in the log).
class Header {
public:
    bool contains(HeaderKey key) const { return m_values[key].isValid(); }
    const QVariant &value(HeaderKey key) const { return m_values[key]; }
    void set(int key, QVariant value) { m_values[size_t(key)] = std::move(value); }

private:
    std::array<QVariant, kHeaderKeyCount> m_values;
};

using Field = THEONSteelField;

// The name after a path prefix, when the path continues past it with "." or "+" (the stream
// marks the start of a repeated element with "+": "Samples+Sample.Time"); empty otherwise.
QByteArrayView nameAfter(QByteArrayView path, QByteArrayView prefix)
{
    if (path.size() <= prefix.size() + 1 || !path.startsWith(prefix))
        return QByteArrayView();
    const char separator = path.at(prefix.size());
    if (separator != '.' && separator != '+')
        return QByteArrayView();
    return path.sliced(prefix.size() + 1);
}

struct NamedCode {
    QByteArrayView name;
    int code;
};

int codeOf(QByteArrayView name, const NamedCode *begin, const NamedCode *end)
{
    for (const NamedCode *entry = begin; entry != end; ++entry) {
        if (name == entry->name)
            return entry->code;
    }
    return -1;
}

// The code of a sample path; -1 when the parser does not read it.
int sampleCode(QByteArrayView name)
{
    static constexpr NamedCode codes[] = {
        {QByteArrayView("Sample.Time"), Field::Time},
        {QByteArrayView("Sample.Depth"), Field::Depth},
        {QByteArrayView("Sample.Temperature"), Field::Temp},
        {QByteArrayView("Sample.NoDecTime"), Field::NoDecTime},
        {QByteArrayView("Sample.Ceiling"), Field::Ceiling},
        {QByteArrayView("Sample.TimeToSurface"), Field::TTS},
        {QByteArrayView("Sample.DeviceInternalAbsPressure"), Field::AbsPressure},
        {QByteArrayView("Sample.GasTime"), Field::GasTime},
        {QByteArrayView("Sample.Ventilation"), Field::Ventilation},
        {QByteArrayView("Sample.Events.State.Active"), Field::EventsStateActive},
        {QByteArrayView("Sample.Events+State.Type"), Field::EventsStateType},
        {QByteArrayView("Sample.Events.Alarm.Active"), Field::EventsAlarmActive},
        {QByteArrayView("Sample.Events+Alarm.Type"), Field::EventsAlarmType},
        {QByteArrayView("Sample.Events.Notify.Active"), Field::EventsNotifyActive},
        {QByteArrayView("Sample.Events+Notify.Type"), Field::EventsNotifyType},
        {QByteArrayView("Sample.Events.DiveTimer.Active"), Field::TimerActive},
        {QByteArrayView("Sample.Events.DiveTimer.Time"), Field::TimerTime},
        {QByteArrayView("Sample.Events.Warning.Active"), Field::EventsWarningActive},
        {QByteArrayView("Sample.Events+Warning.Type"), Field::EventsWarningType},
        {QByteArrayView("Sample.Events.GasSwitch.GasNumber"), Field::EventsGasSwitchNumber},
        {QByteArrayView("Sample.Events+GasSwitch.GasNumber"), Field::EventsGasSwitchNumber},
        {QByteArrayView("Sample.Cylinders+Cylinder.GasNumber"), Field::CylinderGasNumber},
        {QByteArrayView("Sample.Cylinders.Cylinder.Pressure"), Field::CylinderPressure},
        {QByteArrayView("Sample.Events.Bookmark.Name"), Field::UserBookmark},
        {QByteArrayView("Sample.Events+Bookmark.Name"), Field::UserBookmark},
    };
    return codeOf(name, std::begin(codes), std::end(codes));
}

// The code of a gas path; 0 for the transmitter fields, which are not read; -1 when unknown.
int gasCode(QByteArrayView name)
{
    static constexpr NamedCode codes[] = {
        {QByteArrayView("Gas.State"), Field::GasState},
        {QByteArrayView("Gas.Oxygen"), Field::GasStateO2},
        {QByteArrayView("Gas.Helium"), Field::GasStateHe},
        {QByteArrayView("Gas.PO2"), Field::GasStatePO2},
        {QByteArrayView("Gas.TankSize"), Field::GasStateTankSize},
        {QByteArrayView("Gas.TankFillPressure"), Field::GasStateTankPressure},
        {QByteArrayView("Gas.StartPressure"), Field::GasStatePressureStart},
        {QByteArrayView("Gas.EndPressure"), Field::GasStatePressureEnd},
        {QByteArrayView("Gas.TransmitterID"), Field::None},
        {QByteArrayView("Gas.TransmitterStartBatteryCharge"), Field::None},
        {QByteArrayView("Gas.TransmitterEndBatteryCharge"), Field::None},
    };
    return codeOf(name, std::begin(codes), std::end(codes));
}

// The wire type of a descriptor, as far as the header values care.
enum class WireType { Float32, Utf8, UInt32, UInt16, UInt8, Int8, Ignored, OtherUInt, Other };

// The type named by a descriptor's second line (after its "<FRM>"): an enumeration, or the text
// before the first comma.
WireType wireTypeOf(QByteArrayView format)
{
    if (format.startsWith(QByteArrayView("enum")))
        return WireType::Ignored;
    const qsizetype comma = format.indexOf(',');
    const QByteArrayView type = comma < 0 ? format : format.first(comma);
    if (type == QByteArrayView("float32"))
        return WireType::Float32;
    if (type == QByteArrayView("utf8"))
        return WireType::Utf8;
    if (type == QByteArrayView("uint32"))
        return WireType::UInt32;
    if (type == QByteArrayView("uint16"))
        return WireType::UInt16;
    if (type == QByteArrayView("uint8"))
        return WireType::UInt8;
    if (type == QByteArrayView("int8"))
        return WireType::Int8;
    if (type == QByteArrayView("bool"))
        return WireType::Ignored;
    if (type.startsWith(QByteArrayView("uint")))
        return WireType::OtherUInt;
    return WireType::Other;
}

// The line at the front of text (without its newline); text moves past it.
QByteArrayView takeLine(QByteArrayView &text)
{
    const qsizetype newline = text.indexOf('\n');
    if (newline < 0) {
        const QByteArrayView line = text;
        text = QByteArrayView();
        return line;
    }
    const QByteArrayView line = text.first(newline);
    text = text.sliced(newline + 1);
    return line;
}

// The gases of the log's header are kept in the log's own units (litres, bar).

struct PendingEvent {
    int type;
    double time;
    QString detail;
};

struct Descriptor {
    qint64 offset = 0; // of the descriptor's text in the log
    qint64 length = 0;
    WireType type = WireType::Other;
    int headerKey = -1; // the slot of a header value the decoder reads, else -1
};

// A group of wire ids: a record of the group's id carries the values of its members in turn.
struct Group {
    std::vector<int> members;
    // The field code of each member (-1: none) as of resolvedAt, a count of field descriptors.
    std::vector<int> codes;
    std::uint64_t resolvedAt = ~std::uint64_t(0);
};

// What the descriptors of a log made of one wire id: a sample or gas field, a group of ids, a
// header value. One id may be several at once (a later descriptor adds to the earlier ones).
struct IdEntry {
    int field = -1; // THEONSteelField code
    int group = -1; // index into the groups
    int descriptor = -1; // index into the descriptors
};

// Everything the walk over the stream collects.
struct Log {
    Header header;
    std::vector<THSample> samples;
    std::vector<PendingEvent> events;
    std::vector<THGasMix> gases;
    std::vector<THEONSteelGas> switches;
    bool hasNDT = false;
    bool hasAir = false;
    bool hasDeco = false;
};

class StreamReader {
public:
    StreamReader(const THByteReader &in, Log &log) : m_in(in), m_log(log) {}

    void run()
    {
        qint64 p = kFirstEntry;
        while (p < m_in.size()) {
            if (m_in.u8(p) != 0) {
                THLog(QStringLiteral("[EON] Unexpected byte %1 at %2; the rest of the log is skipped.")
                          .arg(m_in.u8(p))
                          .arg(p));
                return;
            }
            ++p;
            qint64 length = 0;
            if (!readLength(p, length) || length < 2 || !m_in.has(p, length)) {
                THLog(QStringLiteral("[EON] A descriptor runs past the end of the log."));
                return;
            }
            describe(m_in.u16(p), p + 2, length - 2);
            p += length;
            while (p < m_in.size() && m_in.u8(p) != 0) {
                int id = m_in.u8(p++);
                if (id == 0xFF) {
                    if (!m_in.has(p, 2))
                        return truncated();
                    id = m_in.u16(p);
                    p += 2;
                }
                qint64 recordLength = 0;
                if (!readLength(p, recordLength) || !m_in.has(p, recordLength))
                    return truncated();
                record(id, p, recordLength);
                p += recordLength;
            }
        }
    }

private:
    void truncated() { THLog(QStringLiteral("[EON] A record runs past the end of the log.")); }

    // A length byte, or 0xFF and a 4-byte length.
    bool readLength(qint64 &p, qint64 &length) const
    {
        if (!m_in.has(p, 1))
            return false;
        length = m_in.u8(p++);
        if (length == 0xFF) {
            if (!m_in.has(p, 4))
                return false;
            length = m_in.u32(p);
            p += 4;
        }
        return true;
    }

    // The bytes of a descriptor up to its first zero byte: a first line that names the value (or
    // the group), a second that gives the wire type, in UTF-8. The names and types compared are
    // ASCII, and a byte below 0x80 is always that character in UTF-8 (never part of another), so
    // the bytes are compared as they stand and only what a message shows is decoded.
    QByteArrayView descriptorBytes(qint64 offset, qint64 length) const
    {
        QByteArrayView bytes = m_in.view(offset, length);
        if (const qsizetype end = bytes.indexOf('\0'); end >= 0)
            bytes.truncate(end);
        return bytes;
    }

    // The path a descriptor names (only a message needs it as text).
    QString pathOf(const Descriptor &descriptor) const
    {
        QByteArrayView rest = descriptorBytes(descriptor.offset, descriptor.length);
        return QString::fromUtf8(takeLine(rest).sliced(5));
    }

    // The wire type of a descriptor's second line, which starts with a 5-character tag.
    static WireType wireTypeOfLine(QByteArrayView line)
    {
        const qsizetype tag = 5;
        const bool asciiTag = line.size() >= tag
                              && std::all_of(line.begin(), line.begin() + tag, [](char c) { return quint8(c) < 0x80; });
        if (asciiTag)
            return wireTypeOf(line.sliced(tag));
        // A tag with other characters: skip five characters, not five bytes.
        const QString text = QString::fromUtf8(line);
        return wireTypeOf(text.size() > tag ? text.sliced(tag).toUtf8() : QByteArray());
    }

    void describe(int id, qint64 offset, qint64 length)
    {
        QByteArrayView rest = descriptorBytes(offset, length);
        const QByteArrayView first = takeLine(rest);
        const WireType type = wireTypeOfLine(takeLine(rest));

        if (first.startsWith("<GRP>")) {
            // Members are numbers with any white space around them: read as text.
            const QString list = QString::fromUtf8(first.sliced(5));
            const QList<QStringView> parts = QStringView(list).split(QLatin1Char(','), Qt::SkipEmptyParts);
            if (parts.size() > kMaxGroupMembers) {
                THLog(QStringLiteral("[EON] A group of %1 members is ignored.").arg(parts.size()));
                return;
            }
            std::vector<int> members;
            members.reserve(size_t(parts.size()));
            for (const QStringView part : parts)
                members.push_back(part.trimmed().toInt());
            IdEntry &entry = entryFor(id);
            if (entry.group < 0) {
                entry.group = int(m_groups.size());
                m_groups.emplace_back();
            }
            Group &group = m_groups[size_t(entry.group)];
            group.members = std::move(members);
            group.resolvedAt = ~std::uint64_t(0);
            return;
        }
        if (!first.startsWith("<PTH>"))
            return;
        const QByteArrayView path = first.sliced(5);
        IdEntry &entry = entryFor(id);
        Descriptor descriptor{offset, length, type, headerKeyOf(path)};
        if (entry.descriptor < 0) {
            entry.descriptor = int(m_descriptors.size());
            m_descriptors.push_back(descriptor);
        } else {
            m_descriptors[size_t(entry.descriptor)] = descriptor;
        }

        if (const QByteArrayView name = nameAfter(path, kSamplesPath); !name.isEmpty()) {
            const int code = sampleCode(name);
            if (code < 0)
                THLog(QStringLiteral("[EON] Unhandled Field: [%1]").arg(QString::fromUtf8(name)));
            else if (code != Field::None)
                setField(entry, code);
        } else if (const QByteArrayView gasName = nameAfter(path, kGasesPath); !gasName.isEmpty()) {
            const int code = gasCode(gasName);
            if (code < 0)
                THLog(QStringLiteral("[EON] Unhandled Gas State Field: [%1]").arg(QString::fromUtf8(gasName)));
            else if (code != Field::None)
                setField(entry, code);
        }
    }

    // The entry of a wire id (0 to 65535), made when it is first described.
    IdEntry &entryFor(int id)
    {
        if (size_t(id) >= m_ids.size())
            m_ids.resize(size_t(id) + 1);
        return m_ids[size_t(id)];
    }
    const IdEntry *findEntry(int id) const
    {
        return id >= 0 && size_t(id) < m_ids.size() ? &m_ids[size_t(id)] : nullptr;
    }
    // The field code of an id; -1 when no descriptor made it a field.
    int fieldOf(int id) const
    {
        const IdEntry *entry = findEntry(id);
        return entry ? entry->field : -1;
    }
    void setField(IdEntry &entry, int code)
    {
        entry.field = code;
        ++m_fieldsVersion;
    }
    // The group with the field codes of its members as the descriptors read so far make them.
    Group &resolved(Group &group) const
    {
        if (group.resolvedAt != m_fieldsVersion) {
            group.codes.resize(group.members.size());
            for (size_t i = 0; i < group.members.size(); ++i)
                group.codes[i] = fieldOf(group.members[i]);
            group.resolvedAt = m_fieldsVersion;
        }
        return group;
    }

    void record(int id, qint64 start, qint64 length)
    {
        const IdEntry *entry = findEntry(id);
        const int *members = nullptr;
        const int *codes = nullptr;
        size_t count = 0;
        if (entry && entry->group >= 0) {
            Group &group = resolved(m_groups[size_t(entry->group)]);
            members = group.members.data();
            codes = group.codes.data();
            count = group.members.size();
        } else if (entry && entry->field >= 0) {
            members = &id;
            codes = &entry->field;
            count = 1;
        }
        if (count == 0) {
            headerValue(id, entry, start, length);
            return;
        }

        m_noDeco = -1;
        m_ceiling = 0;
        m_timeToSurface = 0;
        m_cylinderGas = 0;
        qint64 position = start;
        const qint64 end = start + length;
        // A member that reads no bytes of its own (the record's time, a bookmark, a gas state or
        // switch, an alarm flag) counts once per record however often a group repeats it, and a
        // record carries one event at most: what a record adds stays bounded by its bytes.
        std::uint64_t handledOnce = 0;
        const size_t eventsBefore = m_log.events.size();
        for (size_t i = 0; i < count; ++i) {
            const int field = codes[i];
            if (field < 0) {
                THLog(QStringLiteral("[EON] Warning: Unhandled Sample Field (Group): %1").arg(members[i]));
                continue;
            }
            const unsigned code = unsigned(field);
            const std::uint64_t bit = code < 64 ? std::uint64_t(1) << code : 0;
            if (handledOnce & bit)
                continue;
            if (!memberFits(code, start, position, end)) {
                THLog(QStringLiteral("[EON] A sample field runs past its record."));
                break;
            }
            const qint64 before = position;
            handle(code, start, position);
            if (position == before || code == Field::Time)
                handledOnce |= bit;
        }
        if (m_log.events.size() > eventsBefore + 1)
            m_log.events.resize(eventsBefore + 1);

        // Inside a stop the computer reports no no-deco time but a ceiling and a time to surface.
        if (m_noDeco < 0 && (m_timeToSurface != 0 || m_ceiling != 0) && !m_log.samples.empty()) {
            THSample &newest = m_log.samples.back();
            newest.ndt = m_timeToSurface;
            newest.nextStopDepth = float(m_ceiling);
            m_log.hasDeco = true;
        }
    }

    // Whether the bytes a member reads lie inside its record.
    static bool memberFits(unsigned code, qint64 start, qint64 position, qint64 end)
    {
        auto fits = [end](qint64 from, qint64 width) { return from >= 0 && from + width <= end; };
        switch (code) {
        case Field::Time:
            return fits(start, 2);
        case Field::Depth:
        case Field::Temp:
        case Field::NoDecTime:
        case Field::Ceiling:
        case Field::TTS:
        case Field::EventsGasSwitchNumber:
        case Field::CylinderPressure:
            return fits(position, 2);
        case Field::EventsAlarmActive:
        case Field::EventsAlarmType:
        case Field::EventsWarningActive:
        case Field::EventsWarningType:
        case Field::CylinderGasNumber:
        case Field::GasStateO2:
        case Field::GasStateHe:
            return fits(position, 1);
        case Field::GasStateTankSize:
            return fits(position, 4);
        case Field::GasStateTankPressure:
        case Field::GasStatePressureStart:
        case Field::GasStatePressureEnd:
            return fits(start, 4);
        default:
            return true;
        }
    }

    THSample *newest() { return m_log.samples.empty() ? nullptr : &m_log.samples.back(); }
    THGasMix *lastGas() { return m_log.gases.empty() ? nullptr : &m_log.gases.back(); }

    void addEvent(const std::optional<THParserEON::EventKind> &kind)
    {
        if (!kind)
            return;
        const THSample *sample = newest();
        m_log.events.push_back(PendingEvent{kind->type, sample ? double(sample->time) : 0.0, kind->detail});
    }

    void handle(unsigned code, qint64 start, qint64 &position)
    {
        switch (code) {
        case Field::Time: {
            m_time += m_in.u16(start);
            if (m_time != 0) {
                // Made in place: the profile grows by one sample per time record.
                std::vector<THSample> &samples = m_log.samples;
                THSample &sample = samples.emplace_back();
                sample.temp = THSampleTemperatures::kNoReading;
                if (samples.size() > 1) {
                    const THSample &previous = samples[samples.size() - 2];
                    sample.depth = previous.depth;
                    sample.temp = previous.temp;
                    sample.ndt = previous.ndt;
                    sample.air = previous.air;
                }
                sample.time = float(double(m_time) / 1000.0);
            }
            position += 2;
            break;
        }
        case Field::Depth:
            if (THSample *sample = newest())
                sample->depth = float(m_in.u16(position) / 100.0);
            position += 2;
            break;
        case Field::Temp: {
            // Tenths of a degree; the computer writes a value below absolute zero (0x8000) when
            // it has no reading, and the sample keeps the one it carries (none before the first).
            const double celsius = m_in.i16(position) / 10.0;
            THSample *sample = newest();
            if (sample && celsius >= kAbsoluteZero)
                sample->temp = float(celsius);
            position += 2;
            break;
        }
        case Field::NoDecTime: {
            m_noDeco = m_in.i16(position);
            if (THSample *sample = newest())
                sample->ndt = m_noDeco < 0 ? 0 : m_noDeco / 60;
            if (m_noDeco >= 0)
                m_log.hasNDT = true;
            position += 2;
            break;
        }
        case Field::Ceiling: {
            const std::uint16_t value = m_in.u16(position);
            if (value != 0xFFFF)
                m_ceiling = value / 100.0;
            position += 2;
            break;
        }
        case Field::TTS: {
            const std::uint16_t value = m_in.u16(position);
            if (value != 0xFFFF)
                m_timeToSurface = value / 60;
            position += 2;
            break;
        }
        case Field::AbsPressure:
        case Field::GasTime:
        case Field::Ventilation:
            position += 2;
            break;
        case Field::EventsAlarmType:
        case Field::EventsWarningType:
            m_lastType = m_in.u8(position);
            break;
        case Field::EventsAlarmActive:
            if (m_in.u8(position) != 0)
                addEvent(THParserEON::eventForAlarm(m_lastType));
            break;
        case Field::EventsWarningActive:
            if (m_in.u8(position) != 0)
                addEvent(THParserEON::eventForWarning(m_lastType));
            break;
        case Field::EventsGasSwitchNumber:
            m_currentGas = m_in.u16(position);
            m_log.switches.push_back(THEONSteelGas{double(m_time) / 1000.0, std::uint32_t(m_currentGas), 0, 0});
            break;
        case Field::CylinderGasNumber:
            m_cylinderGas = m_in.u8(position);
            position += 1;
            break;
        case Field::CylinderPressure:
            cylinderPressure(m_in.u16(position));
            position += 2;
            break;
        case Field::UserBookmark:
            if (const THSample *sample = newest())
                m_log.events.push_back(PendingEvent{THEventTypeBookmark, double(sample->time), QString()});
            break;
        case Field::GasState:
            m_log.gases.push_back(THGasMix());
            break;
        case Field::GasStateO2:
            if (THGasMix *gas = lastGas())
                gas->o2 = m_in.u8(position);
            break;
        case Field::GasStateHe:
            if (THGasMix *gas = lastGas())
                gas->he = m_in.u8(position);
            break;
        case Field::GasStateTankSize:
            if (THGasMix *gas = lastGas())
                gas->tankSize = plausible(m_in.f32(position), kMaxTankLitres);
            break;
        case Field::GasStateTankPressure:
            if (THGasMix *gas = lastGas())
                gas->pressureFill = plausible(m_in.f32(start), kMaxPressureBar);
            break;
        case Field::GasStatePressureStart:
            if (THGasMix *gas = lastGas())
                gas->pressureStart = plausible(m_in.f32(start), kMaxPressureBar);
            break;
        case Field::GasStatePressureEnd:
            if (THGasMix *gas = lastGas())
                gas->pressureEnd = plausible(m_in.f32(start), kMaxPressureBar);
            break;
        default:
            break;
        }
    }

    static double finite(float value) { return std::isfinite(value) ? double(value) : 0.0; }
    // A float of the log within 0 to max; anything else (not finite, negative, beyond any real
    // cylinder) is damage and counts as absent (0).
    static double plausible(float value, double max)
    {
        return std::isfinite(value) && value >= 0 && double(value) <= max ? double(value) : 0.0;
    }

    void cylinderPressure(std::uint16_t value)
    {
        double pressure;
        if (value == 0xFFFF) {
            // "No reading": keeps the last pressure once there is one.
            if (!m_haveLastPressure)
                return;
            pressure = m_lastPressure;
        } else {
            pressure = value / 100.0 * kPsiPerBar;
        }
        if (m_currentGas < 0 || m_cylinderGas != m_currentGas)
            return;
        if (THSample *sample = newest())
            sample->air = float(pressure);
        if (!m_log.switches.empty()) {
            THEONSteelGas &last = m_log.switches.back();
            if (last.airStart <= 0)
                last.airStart = pressure;
            last.airEnd = pressure;
        }
        if (pressure > 0)
            m_log.hasAir = true;
        m_lastPressure = pressure;
        m_haveLastPressure = true;
    }

    void headerValue(int id, const IdEntry *entry, qint64 start, qint64 length)
    {
        if (!entry || entry->descriptor < 0)
            return;
        const Descriptor &descriptor = m_descriptors[size_t(entry->descriptor)];
        const int key = descriptor.headerKey;
        // A number of a fixed width: read when the record holds it (and the decoder keeps it).
        auto number = [&](qint64 width, auto read) {
            if (length < width)
                return tooShort(descriptor);
            if (key >= 0)
                m_log.header.set(key, QVariant(read()));
        };
        switch (descriptor.type) {
        case WireType::Float32:
            return number(4, [&] { return finite(m_in.f32(start)); });
        case WireType::Utf8:
            if (key >= 0) {
                QByteArrayView text = m_in.view(start, length);
                if (const qsizetype end = text.indexOf('\0'); end >= 0)
                    text.truncate(end);
                m_log.header.set(key, QString::fromUtf8(text));
            }
            return;
        case WireType::UInt32:
            return number(4, [&] { return qint64(m_in.u32(start)); });
        case WireType::UInt16:
            return number(2, [&] { return int(m_in.u16(start)); });
        case WireType::UInt8:
            return number(1, [&] { return int(m_in.u8(start)); });
        case WireType::Int8:
            return number(1, [&] { return int(m_in.i8(start)); });
        case WireType::Ignored:
            return;
        case WireType::OtherUInt:
            return tooShort(descriptor);
        case WireType::Other:
            THLog(QStringLiteral("[EON] Unhandled Field Sample Type: %1").arg(id));
            return;
        }
    }

    void tooShort(const Descriptor &descriptor) const
    {
        THLog(QStringLiteral("[EON] A header value of %1 is too short for its type.").arg(pathOf(descriptor)));
    }

    const THByteReader &m_in;
    Log &m_log;
    std::vector<IdEntry> m_ids; // by wire id
    std::vector<Group> m_groups;
    std::uint64_t m_fieldsVersion = 0; // counts the descriptors that made an id a field
    std::vector<Descriptor> m_descriptors;
    quint64 m_time = 0; // milliseconds
    int m_currentGas = -1;
    int m_cylinderGas = 0;
    int m_lastType = 0;
    double m_lastPressure = 0;
    bool m_haveLastPressure = false;
    int m_noDeco = -1;
    double m_ceiling = 0;
    int m_timeToSurface = 0;
};

}

std::optional<THParserEON::EventKind> THParserEON::eventForAlarm(int alarmType)
{
    switch (alarmType) {
    case 0:
        return EventKind{THEventTypeMandatorySafetyStopViolation, QStringLiteral("Mandatory Safety Stop Broken")};
    case 1:
        return EventKind{THEventTypeAscentRate, QString()};
    case 2:
        return EventKind{THEventTypeGeneralAlarm, QStringLiteral("Diluent Hyperoxia")};
    case 3:
        return EventKind{THEventTypeDeepStop, QString()};
    case 4:
        return EventKind{THEventTypeGeneralAlarm, QStringLiteral("Ceiling Broken")};
    case 5:
        return EventKind{THEventTypePO2High, QStringLiteral("PO2 High")};
    case 6:
        return EventKind{THEventTypePO2, QStringLiteral("PO2 Low")};
    default:
        THLog(QStringLiteral("[EON] Unknown Alarm Value: %1").arg(alarmType));
        return std::nullopt;
    }
}

std::optional<THParserEON::EventKind> THParserEON::eventForWarning(int warningType)
{
    switch (warningType) {
    case 0:
        return EventKind{THEventTypeGeneralWarning, QStringLiteral("Isobaric Counterdiffusion Penalty")};
    case 1:
        return EventKind{THEventTypeDeepStop, QStringLiteral("Deep Stop Penalty")};
    case 2:
        return EventKind{THEventTypeGeneralWarning, QStringLiteral("Mandatory Safety Stop")};
    case 3:
        return EventKind{THEventTypeGeneralWarning, QStringLiteral("OTU250")};
    case 4:
        return EventKind{THEventTypeGeneralWarning, QStringLiteral("OTU300")};
    case 5:
        return EventKind{THEventTypeOLF80, QString()};
    case 6:
        return EventKind{THEventTypeOLF100, QString()};
    case 7:
        return EventKind{THEventTypeUserDepthAlarm, QString()};
    case 8:
        return std::nullopt;
    case 9:
        return EventKind{THEventTypeAirTime, QString()};
    case 10:
        return EventKind{THEventTypeSafetyStopCeilingError, QString()};
    case 11:
        return EventKind{THEventTypeGeneralWarning, QStringLiteral("Deep Stop Broken")};
    case 12:
        return EventKind{THEventTypeSafetyStopCeilingBroken, QString()};
    case 13:
        return EventKind{THEventTypePO2High, QString()};
    default:
        THLog(QStringLiteral("[EON] Unknown Warning Type: %1").arg(warningType));
        return std::nullopt;
    }
}

namespace {

// A header value of the log as a number, when it is one.
std::optional<double> numberOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

// A header value as a whole number of seconds, when it is one that fits.
std::optional<int> wholeNumberOf(const QVariant &value)
{
    const std::optional<double> number = numberOf(value);
    if (!number || *number != std::trunc(*number) || *number < std::numeric_limits<int>::min()
        || *number > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*number);
}

// The header values that go into the dive as they stand; a value of the wrong kind for its
// field (a text for a depth, a fraction for the duration) is left out.
void copyHeader(const Header &header, THDecodedDive &dive)
{
    auto number = [&](HeaderKey path, THDecodedValue<double> &field) {
        if (const std::optional<double> value = numberOf(header.value(path)))
            field = *value;
    };
    auto text = [&](HeaderKey path, THDecodedValue<QString> &field) {
        const QVariant value = header.value(path);
        if (value.typeId() == QMetaType::QString)
            field = value.toString();
    };
    number(kSampleIntervalPath, dive.sampleInterval);
    number(kMaxDepthPath, dive.maxDepth);
    number(kAverageDepthPath, dive.averageDepth);
    if (const std::optional<int> duration = wholeNumberOf(header.value(kDurationPath)))
        dive.totalDuration = *duration;
    text(kAlgorithmPath, dive.decoModel);
    text(kDiveModePath, dive.gasModel);
    if (header.contains(kCNSPath))
        dive.cns = header.value(kCNSPath).toDouble() * 100.0;
    if (header.contains(kConservatismPath))
        dive.personalMode = QStringLiteral("P%1").arg(header.value(kConservatismPath).toInt());
}

// Cylinders: one row per gas switch, breathed until the next switch or the end of the dive. A
// switch to a gas the log does not describe has no cylinder and is left out. Every switch after
// the first is a gas-change event naming its row's gas.
void addCylinders(const Log &log, double duration, int units, THDecodedDive &dive)
{
    std::vector<THEONSteelGas> switches;
    for (const THEONSteelGas &entry : log.switches) {
        if (entry.index >= 1 && entry.index <= log.gases.size())
            switches.push_back(entry);
        else
            THLog(QStringLiteral("[EON] A switch to gas %1 names no gas of the log.").arg(entry.index));
    }
    const bool metric = units == 0;
    double runningEnd = 0;
    for (size_t i = 0; i < switches.size(); ++i) {
        const THEONSteelGas &entry = switches[i];
        const THGasMix &gas = log.gases[entry.index - 1];
        const double size = metric ? gas.tankSize : gas.tankSize * gas.pressureFill * kCubicFeetPerLitreBar;
        const double workingPressure = metric ? gas.pressureFill : gas.pressureFill * kPsiPerBar;
        const double until = i + 1 < switches.size() ? switches[i + 1].switchTime : duration;
        const double rowDuration = std::max(0.0, until - runningEnd);
        runningEnd += rowDuration;
        dive.tanks.push_back(THDecodedTank{double(gas.o2), double(gas.he), entry.airStart, entry.airEnd, rowDuration,
                                           THDecodedTankSize{size, workingPressure}});
        if (i > 0)
            dive.events.push_back(THDecodedEvent{THEventTypeGasChange, entry.switchTime, QString(), int(i)});
    }
}

}

THDecodedDive THParserEON::decode(const QByteArray &bytes, const THDecodeContext &context)
{
    THDecodedDive dive;
    const THByteReader in(bytes);
    THLog(QStringLiteral("[EON] Reading dive: %1").arg(bytes.size()));

    Log log;
    StreamReader(in, log).run();
    const Header &header = log.header;
    if (!header.contains(kMaxDepthPath) && !header.contains(kDurationPath)) {
        THLog(QStringLiteral("[EON] Corrupted dive detected: no header. Skipping."));
        dive.result = THParseResultNoHeader;
        return dive;
    }

    QString device = context.device;
    QString serial = context.serial;
    if (header.contains(kDeviceNamePath))
        dive.device = device = header.value(kDeviceNamePath).toString().remove(QStringLiteral("Suunto "));
    if (header.contains(kSerialPath))
        dive.serial = serial = header.value(kSerialPath).toString();
    THLog(QStringLiteral("[EON] Device: %1 (#%2)").arg(device, serial));

    const QString dateText = header.value(kDateTimePath).toString();
    const int year = dateText.mid(0, 4).toInt();
    const int month = dateText.mid(5, 2).toInt();
    const int day = dateText.mid(8, 2).toInt();
    const int hour = dateText.mid(11, 2).toInt();
    const int minute = dateText.mid(14, 2).toInt();
    const int second = dateText.mid(17, 2).toInt();
    const QDate startDate(year, month, day);
    const QTime startTime(hour, minute, 0);
    if (!startDate.isValid() || !startTime.isValid()) {
        THLog(QStringLiteral("[EON] The dive's date is not valid."));
        return dive.fail(THLocalized(QStringLiteral("ParserInvalidDate")));
    }
    dive.identifier = QStringLiteral("%1%2%3%4%5%6-%7")
                          .arg(year, 4, 10, QLatin1Char('0'))
                          .arg(month, 2, 10, QLatin1Char('0'))
                          .arg(day, 2, 10, QLatin1Char('0'))
                          .arg(hour, 2, 10, QLatin1Char('0'))
                          .arg(minute, 2, 10, QLatin1Char('0'))
                          .arg(second, 2, 10, QLatin1Char('0'))
                          .arg(serial);
    THLog(QStringLiteral("[EON] Identifier: %1").arg(dive.identifier));

    for (const PendingEvent &event : log.events)
        dive.addEvent(event.type, event.time, event.detail);
    dive.start = THDecodedStart::wallClock(startDate, startTime);

    const double duration = header.value(kDurationPath).toDouble();
    THLog(QStringLiteral("[EON] Total Duration: %1").arg(duration, 0, 'f', 2));
    copyHeader(header, dive);
    dive.computer = QStringLiteral("Suunto %1").arg(device);
    dive.computerSerial = serial;
    dive.hasNDT = log.hasNDT;
    dive.hasAir = log.hasAir;
    dive.decompression = log.hasDeco;

    const QString diveMode = header.value(kDiveModePath).toString();
    if (diveMode != QLatin1String("Free"))
        addCylinders(log, duration, context.units, dive);
    dive.samples = std::move(log.samples);
    const bool hasPPO2 =
        (diveMode == QLatin1String("Nitrox") || diveMode == QLatin1String("Air")) && !dive.tanks.empty();
    if (hasPPO2)
        THDecodedDive::setPartialPressuresAlongTanks(dive.samples, dive.tanks);
    dive.hasPPO2 = hasPPO2;

    dive.sampleOptions = THSampleOptionNDT | THSampleOptionTemp;
    if (log.hasAir)
        dive.sampleOptions |= THSampleOptionAir;
    if (log.hasDeco)
        dive.sampleOptions |= THSampleOptionDeco;
    if (hasPPO2)
        dive.sampleOptions |= THSampleOptionPPO2;
    dive.rawData = bytes;
    dive.parserType = parserType;
    dive.parserVersion = parserVersion;
    return dive;
}
