#include "THParserEON.h"

#include "THByteReader.h"
#include "THEONSteelField.h"
#include "THEONSteelGas.h"
#include "THParserRegistry.h"

#include "model/THGasMix.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "util/THUnitConstants.h"

#include <QDate>
#include <QHash>
#include <QTime>
#include <algorithm>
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

const QString kSamplesPath = QStringLiteral("sml.DeviceLog.Samples");
const QString kGasesPath = QStringLiteral("sml.DeviceLog.Header.Diving.Gases");
const QString kMaxDepthPath = QStringLiteral("sml.DeviceLog.Header.Depth.Max");
const QString kDurationPath = QStringLiteral("sml.DeviceLog.Header.Duration");
const QString kAverageDepthPath = QStringLiteral("sml.DeviceLog.Header.Depth.Avg");
const QString kSampleIntervalPath = QStringLiteral("sml.DeviceLog.Header.SampleInterval");
const QString kDateTimePath = QStringLiteral("sml.DeviceLog.Header.DateTime");
const QString kDeviceNamePath = QStringLiteral("sml.DeviceLog.Device.Name");
const QString kSerialPath = QStringLiteral("sml.DeviceLog.Device.SerialNumber");
const QString kAlgorithmPath = QStringLiteral("sml.DeviceLog.Header.Diving.Algorithm");
const QString kDiveModePath = QStringLiteral("sml.DeviceLog.Header.Diving.DiveMode");
const QString kCNSPath = QStringLiteral("sml.DeviceLog.Header.Diving.EndTissue.CNS");
const QString kConservatismPath = QStringLiteral("sml.DeviceLog.Header.Diving.Conservatism");

using Field = THEONSteelField;

// The name after a path prefix, when the path continues past it with "." or "+" (the stream
// marks the start of a repeated element with "+": "Samples+Sample.Time").
QString nameAfter(const QString &path, const QString &prefix)
{
    if (path.size() <= prefix.size() + 1 || !path.startsWith(prefix))
        return QString();
    const QChar separator = path.at(prefix.size());
    if (separator != QLatin1Char('.') && separator != QLatin1Char('+'))
        return QString();
    return path.mid(prefix.size() + 1);
}

// The code of a sample path; -1 when the parser does not read it.
int sampleCode(const QString &name)
{
    static const QHash<QString, int> codes = {
        {QStringLiteral("Sample.Time"), Field::Time},
        {QStringLiteral("Sample.Depth"), Field::Depth},
        {QStringLiteral("Sample.Temperature"), Field::Temp},
        {QStringLiteral("Sample.NoDecTime"), Field::NoDecTime},
        {QStringLiteral("Sample.Ceiling"), Field::Ceiling},
        {QStringLiteral("Sample.TimeToSurface"), Field::TTS},
        {QStringLiteral("Sample.DeviceInternalAbsPressure"), Field::AbsPressure},
        {QStringLiteral("Sample.GasTime"), Field::GasTime},
        {QStringLiteral("Sample.Ventilation"), Field::Ventilation},
        {QStringLiteral("Sample.Events.State.Active"), Field::EventsStateActive},
        {QStringLiteral("Sample.Events+State.Type"), Field::EventsStateType},
        {QStringLiteral("Sample.Events.Alarm.Active"), Field::EventsAlarmActive},
        {QStringLiteral("Sample.Events+Alarm.Type"), Field::EventsAlarmType},
        {QStringLiteral("Sample.Events.Notify.Active"), Field::EventsNotifyActive},
        {QStringLiteral("Sample.Events+Notify.Type"), Field::EventsNotifyType},
        {QStringLiteral("Sample.Events.DiveTimer.Active"), Field::TimerActive},
        {QStringLiteral("Sample.Events.DiveTimer.Time"), Field::TimerTime},
        {QStringLiteral("Sample.Events.Warning.Active"), Field::EventsWarningActive},
        {QStringLiteral("Sample.Events+Warning.Type"), Field::EventsWarningType},
        {QStringLiteral("Sample.Events.GasSwitch.GasNumber"), Field::EventsGasSwitchNumber},
        {QStringLiteral("Sample.Events+GasSwitch.GasNumber"), Field::EventsGasSwitchNumber},
        {QStringLiteral("Sample.Cylinders+Cylinder.GasNumber"), Field::CylinderGasNumber},
        {QStringLiteral("Sample.Cylinders.Cylinder.Pressure"), Field::CylinderPressure},
        {QStringLiteral("Sample.Events.Bookmark.Name"), Field::UserBookmark},
        {QStringLiteral("Sample.Events+Bookmark.Name"), Field::UserBookmark},
    };
    return codes.value(name, -1);
}

// The code of a gas path; 0 for the transmitter fields, which are not read; -1 when unknown.
int gasCode(const QString &name)
{
    static const QHash<QString, int> codes = {
        {QStringLiteral("Gas.State"), Field::GasState},
        {QStringLiteral("Gas.Oxygen"), Field::GasStateO2},
        {QStringLiteral("Gas.Helium"), Field::GasStateHe},
        {QStringLiteral("Gas.PO2"), Field::GasStatePO2},
        {QStringLiteral("Gas.TankSize"), Field::GasStateTankSize},
        {QStringLiteral("Gas.TankFillPressure"), Field::GasStateTankPressure},
        {QStringLiteral("Gas.StartPressure"), Field::GasStatePressureStart},
        {QStringLiteral("Gas.EndPressure"), Field::GasStatePressureEnd},
        {QStringLiteral("Gas.TransmitterID"), Field::None},
        {QStringLiteral("Gas.TransmitterStartBatteryCharge"), Field::None},
        {QStringLiteral("Gas.TransmitterEndBatteryCharge"), Field::None},
    };
    return codes.value(name, -1);
}

// The gases of the log's header are kept in the log's own units (litres, bar).
using Gas = THGasMix;

struct PendingEvent {
    int type;
    double time;
    QString detail;
};

struct Descriptor {
    QString path;
    QString type;
};

// Everything the walk over the stream collects.
struct Log {
    QHash<QString, QVariant> header;
    std::vector<THSample> samples;
    std::vector<PendingEvent> events;
    std::vector<Gas> gases;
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
            describe(m_in.u16(p), m_in.bytes(p + 2, length - 2));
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

    void describe(int id, QByteArray text)
    {
        const int end = text.indexOf('\0');
        if (end >= 0)
            text.truncate(end);
        const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
        const QString first = lines.value(0);
        const QString second = lines.value(1).mid(5);
        const QString type =
            second.startsWith(QLatin1String("enum")) ? QStringLiteral("enum") : second.section(QLatin1Char(','), 0, 0);

        if (first.startsWith(QLatin1String("<GRP>"))) {
            const QStringList parts = first.mid(5).split(QLatin1Char(','), Qt::SkipEmptyParts);
            if (parts.size() > kMaxGroupMembers) {
                THLog(QStringLiteral("[EON] A group of %1 members is ignored.").arg(parts.size()));
                return;
            }
            QList<int> members;
            for (const QString &part : parts)
                members.append(part.trimmed().toInt());
            m_groups.insert(id, members);
            return;
        }
        if (!first.startsWith(QLatin1String("<PTH>")))
            return;
        const QString path = first.mid(5);
        m_descriptors.insert(id, Descriptor{path, type});

        if (const QString name = nameAfter(path, kSamplesPath); !name.isEmpty()) {
            const int code = sampleCode(name);
            if (code < 0)
                THLog(QStringLiteral("[EON] Unhandled Field: [%1]").arg(name));
            else if (code != Field::None)
                m_fields.insert(id, THEONSteelField(unsigned(code)));
        } else if (const QString gasName = nameAfter(path, kGasesPath); !gasName.isEmpty()) {
            const int code = gasCode(gasName);
            if (code < 0)
                THLog(QStringLiteral("[EON] Unhandled Gas State Field: [%1]").arg(gasName));
            else if (code != Field::None)
                m_fields.insert(id, THEONSteelField(unsigned(code)));
        }
    }

    void record(int id, qint64 start, qint64 length)
    {
        QList<int> members;
        if (auto group = m_groups.constFind(id); group != m_groups.constEnd())
            members = *group;
        else if (m_fields.contains(id))
            members = {id};
        if (members.isEmpty()) {
            headerValue(id, start, length);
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
        for (int member : members) {
            auto field = m_fields.constFind(member);
            if (field == m_fields.constEnd()) {
                THLog(QStringLiteral("[EON] Warning: Unhandled Sample Field (Group): %1").arg(member));
                continue;
            }
            const unsigned code = field->field;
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
    Gas *lastGas() { return m_log.gases.empty() ? nullptr : &m_log.gases.back(); }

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
                THSample sample;
                if (const THSample *previous = newest()) {
                    sample.depth = previous->depth;
                    sample.temp = previous->temp;
                    sample.ndt = previous->ndt;
                    sample.air = previous->air;
                }
                sample.time = float(double(m_time) / 1000.0);
                m_log.samples.push_back(sample);
            }
            position += 2;
            break;
        }
        case Field::Depth:
            if (THSample *sample = newest())
                sample->depth = float(m_in.u16(position) / 100.0);
            position += 2;
            break;
        case Field::Temp:
            if (THSample *sample = newest())
                sample->temp = float(m_in.i16(position) / 10.0);
            position += 2;
            break;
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
            m_log.gases.push_back(Gas());
            break;
        case Field::GasStateO2:
            if (Gas *gas = lastGas())
                gas->o2 = m_in.u8(position);
            break;
        case Field::GasStateHe:
            if (Gas *gas = lastGas())
                gas->he = m_in.u8(position);
            break;
        case Field::GasStateTankSize:
            if (Gas *gas = lastGas())
                gas->tankSize = plausible(m_in.f32(position), kMaxTankLitres);
            break;
        case Field::GasStateTankPressure:
            if (Gas *gas = lastGas())
                gas->pressureFill = plausible(m_in.f32(start), kMaxPressureBar);
            break;
        case Field::GasStatePressureStart:
            if (Gas *gas = lastGas())
                gas->pressureStart = plausible(m_in.f32(start), kMaxPressureBar);
            break;
        case Field::GasStatePressureEnd:
            if (Gas *gas = lastGas())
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

    void headerValue(int id, qint64 start, qint64 length)
    {
        const auto descriptor = m_descriptors.constFind(id);
        if (descriptor == m_descriptors.constEnd())
            return;
        const QString &type = descriptor->type;
        auto fixed = [&](qint64 width) { return length >= width; };
        QVariant value;
        if (type == QLatin1String("float32") && fixed(4)) {
            value = finite(m_in.f32(start));
        } else if (type == QLatin1String("utf8")) {
            QByteArray text = m_in.bytes(start, length);
            const int end = text.indexOf('\0');
            if (end >= 0)
                text.truncate(end);
            value = QString::fromUtf8(text);
        } else if (type == QLatin1String("uint32") && fixed(4)) {
            value = qint64(m_in.u32(start));
        } else if (type == QLatin1String("uint16") && fixed(2)) {
            value = int(m_in.u16(start));
        } else if (type == QLatin1String("uint8") && fixed(1)) {
            value = int(m_in.u8(start));
        } else if (type == QLatin1String("int8") && fixed(1)) {
            value = int(m_in.i8(start));
        } else if (type == QLatin1String("enum") || type == QLatin1String("bool")) {
            return;
        } else if (type == QLatin1String("float32") || type.startsWith(QLatin1String("uint"))
                   || type == QLatin1String("int8")) {
            THLog(QStringLiteral("[EON] A header value of %1 is too short for its type.").arg(descriptor->path));
            return;
        } else {
            THLog(QStringLiteral("[EON] Unhandled Field Sample Type: %1").arg(id));
            return;
        }
        m_log.header.insert(descriptor->path, value);
    }

    const THByteReader &m_in;
    Log &m_log;
    QHash<int, THEONSteelField> m_fields;
    QHash<int, QList<int>> m_groups;
    QHash<int, Descriptor> m_descriptors;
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
void copyHeader(const QHash<QString, QVariant> &header, THDecodedDive &dive)
{
    auto number = [&](const QString &path, THDecodedValue<double> &field) {
        if (const std::optional<double> value = numberOf(header.value(path)))
            field = *value;
    };
    auto text = [&](const QString &path, THDecodedValue<QString> &field) {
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
        const Gas &gas = log.gases[entry.index - 1];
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
    const QHash<QString, QVariant> &header = log.header;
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

    double tempLow = 0;
    double tempHigh = 0;
    if (!log.samples.empty()) {
        tempLow = tempHigh = log.samples.front().temp;
        for (const THSample &sample : log.samples) {
            tempLow = std::min(tempLow, double(sample.temp));
            tempHigh = std::max(tempHigh, double(sample.temp));
        }
    }
    dive.tempLow = tempLow;
    dive.tempHigh = tempHigh;

    const double duration = header.value(kDurationPath).toDouble();
    THLog(QStringLiteral("[EON] Total Duration: %1").arg(duration, 0, 'f', 2));
    copyHeader(header, dive);
    dive.computer = QStringLiteral("Suunto %1").arg(device);
    dive.computerSerial = serial;
    dive.hasTemp = true;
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
