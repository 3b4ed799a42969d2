/*
 * Decodes one dive log in two stages. StreamReader walks the bytes once, turning descriptors into
 * lookup tables and data records into a Log of header values, samples, events, gases and gas
 * switches. parseDive() then checks that Log, derives the identifier and writes the dive with its
 * events, cylinders and samples. Order in the stream matters: a record is understood through
 * descriptors read before it, and values attach to the newest sample, gas or switch. The dive is
 * filled after the walk because its identifier needs the serial and start time from the log.
 */
#include "THParserEonSteel.h"
#include "util/THUnitConstants.h"

#include "THByteReader.h"
#include "THParserRegistry.h"

#include "model/THDive.h"
#include "model/THGasMix.h"
#include "model/THTankAndGas.h"
#include "model/THUtilitiesFactories.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"
#include "samples/THSampleUtils.h"
#include "util/THConversionFunctions.h"
#include "util/THUtilitiesGas.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QTime>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <vector>

const QString THParserEON::parserType = QStringLiteral("suunto_eonsteel_parser");

// The type string and version are written out a second time here, so they have to change together
// with parserType and parserVersion, which parseDive() stores with the dive.
TH_REGISTER_PARSER(THParserEON, "suunto_eonsteel_parser", 1)

namespace {

using THUnitConstants::kPsiPerBar;
// Litres times bar to cubic feet of gas.
constexpr double kCubicFeetPerLitreBar = 0.035314667;
// The entries start after the log's 12-byte preamble.
constexpr qint64 kFirstEntry = 12;
// Real groups have about ten members; a longer list is damage.
constexpr int kMaxGroupMembers = 256;

// The first two paths are prefixes for nameAfter(). The others are complete keys into Log::header,
// which headerValue() fills under the descriptor's own path, so a spelling that differs in one
// character simply finds no value.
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
    // The path must be at least two characters longer than the prefix, one for the separator and
    // one for a name, which also keeps the at() below in range.
    // "sml.DeviceLog.Samples+Sample.Time" gives "Sample.Time"; a path that merely begins with the
    // same letters, such as "sml.DeviceLog.SamplesX.Time", fails the separator test and gives an
    // empty string.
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
    // Names match exactly, including "." against "+", which is why the gas switch number and the
    // bookmark are listed in both spellings. The state, notify and dive timer entries have codes
    // although handle() does nothing with them: a code keeps them from being logged as unhandled
    // and keeps their lone records out of the header values.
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
    // The PO2 entry gets a code but handle() ignores its value. Entries with Field::None are
    // recognised, so describe() does not log them, yet they are not put in m_fields either.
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

// An event found during the walk, held until parseDive() has a dive to insert it into. The time is
// in seconds from the start of the dive.
struct PendingEvent {
    int type;
    double time;
    QString detail;
};

// Path and wire type of one value id, kept so that headerValue() can tell how to read the bytes
// and under which key to file the result.
struct Descriptor {
    QString path;
    QString type;
};

// Everything the walk over the stream collects.
struct Log {
    // Keyed by full descriptor path. A value that comes twice replaces the earlier one, and enum
    // and bool values are not filed here.
    QHash<QString, QVariant> header;
    std::vector<THSample> samples;
    std::vector<PendingEvent> events;
    std::vector<Gas> gases;
    // In stream order. The newest entry also collects the start and end pressure of the gas being
    // breathed, see cylinderPressure().
    std::vector<THEONSteelGas> switches;
    // These flags record that at least one usable value was seen, so parseDive() can tell an
    // absent measurement from samples that hold defaults.
    bool hasNDT = false;
    bool hasAir = false;
    bool hasDeco = false;
};

// Holds the state of a single walk: the tables built from descriptors, the running time and the
// current gas. It keeps references to the reader and the Log, so both have to outlive it, and
// run() is meant to be called once per object because m_time and the tables are not reset.
class StreamReader {
public:
    StreamReader(const THByteReader &in, Log &log) : m_in(in), m_log(log) {}

    // A zero byte opens a descriptor and a non-zero byte opens a data record, whose id it is. The
    // outer loop takes one descriptor, then the inner loop takes records until the next zero byte.
    // On damage the walk stops and what was collected so far stays in the Log, so a log cut short
    // can still yield a dive if its header was read.
    void run()
    {
        qint64 p = kFirstEntry;
        while (p < m_in.size()) {
            // The inner loop ends at a zero byte or at the end of the data, so this test can fail
            // just for the very first entry.
            if (m_in.u8(p) != 0) {
                THLog(QStringLiteral("[EON] Unexpected byte %1 at %2; the rest of the log is skipped.")
                          .arg(m_in.u8(p))
                          .arg(p));
                return;
            }
            ++p;
            qint64 length = 0;
            // The length counts the two bytes of the descriptor's id, so a value below 2 would
            // make the text length negative in the call below.
            if (!readLength(p, length) || length < 2 || !m_in.has(p, length)) {
                THLog(QStringLiteral("[EON] A descriptor runs past the end of the log."));
                return;
            }
            describe(m_in.u16(p), m_in.bytes(p + 2, length - 2));
            p += length;
            while (p < m_in.size() && m_in.u8(p) != 0) {
                int id = m_in.u8(p++);
                // Ids up to 254 fit the single byte; 0xFF announces a two-byte id, which matches
                // the 16-bit ids that descriptors use.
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
                // The step uses the declared length, not the bytes that record() consumed, so a
                // record that is ignored or broken off does not shift the start of the next one.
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
        // A length of exactly 255 also needs the long form, as 0xFF is the marker. The 32-bit
        // value is held in 64 bits, so it cannot turn negative, and the caller's has() check
        // rejects one that exceeds the data.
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
        // The text may be padded with zero bytes; without the cut they would become part of the
        // last line.
        const int end = text.indexOf('\0');
        if (end >= 0)
            text.truncate(end);
        const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
        const QString first = lines.value(0);
        // The first five characters of the second line are a tag like the one on the first line.
        // What follows is reduced to the bare type: "uint16,precision=2" becomes "uint16", and
        // anything starting with "enum" becomes "enum", so that headerValue() can compare whole
        // names.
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
            // Member order is kept because record() reads the packed values in that order. A part
            // that is not a number becomes id 0.
            for (const QString &part : parts)
                members.append(part.trimmed().toInt());
            m_groups.insert(id, members);
            return;
        }
        if (!first.startsWith(QLatin1String("<PTH>")))
            return;
        const QString path = first.mid(5);
        // Stored for every path, also those of samples and gases. An id that gets no entry in
        // m_fields below is then treated by record() as a header value.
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

    // Decides what an id stands for. A group is expanded into its members, a lone sample or gas
    // field is handled as a group of one, and everything else goes to headerValue(). The members
    // share one read position, which handle() moves past the values that are packed one after
    // another.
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

        // These four describe the current record alone. Resetting them stops a ceiling or cylinder
        // number of an earlier sample from leaking into this one; -1 stands for "no no-deco time
        // reported", which is also the state when the record has no such member.
        m_noDeco = -1;
        m_ceiling = 0;
        m_timeToSurface = 0;
        m_cylinderGas = 0;
        qint64 position = start;
        const qint64 end = start + length;
        for (int member : members) {
            auto field = m_fields.constFind(member);
            if (field == m_fields.constEnd()) {
                THLog(QStringLiteral("[EON] Warning: Unhandled Sample Field (Group): %1").arg(member));
                continue;
            }
            // Checked before reading, so a record shorter than its group promises ends here.
            // Members already handled keep their effect, and the rest are skipped because their
            // positions can no longer be trusted.
            if (!memberFits(field->field, start, position, end)) {
                THLog(QStringLiteral("[EON] A sample field runs past its record."));
                break;
            }
            handle(field->field, start, position);
        }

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

    // The pointer leads into the samples vector, so it is valid until the next push_back(). It is
    // null until time has moved past zero, and values that arrive before then have no sample to go
    // to.
    THSample *newest() { return m_log.samples.empty() ? nullptr : &m_log.samples.back(); }
    Gas *lastGas() { return m_log.gases.empty() ? nullptr : &m_log.gases.back(); }

    void addEvent(const std::optional<THParserEON::EventKind> &kind)
    {
        if (!kind)
            return;
        // Without a sample yet the event is placed at time 0 instead of being dropped.
        const THSample *sample = newest();
        m_log.events.push_back(PendingEvent{kind->type, sample ? double(sample->time) : 0.0, kind->detail});
    }

    void handle(unsigned code, qint64 start, qint64 &position)
    {
        switch (code) {
        case Field::Time: {
            // The stream gives the time since the previous sample, so the values are summed: 1000
            // and then 1000 ms make samples at 1.0 and 2.0 s. The sum stays in integer
            // milliseconds, which avoids the drift of adding up floats. While it is still 0 no
            // sample is made.
            m_time += m_in.u16(start);
            if (m_time != 0) {
                THSample sample;
                // A record may leave out values that did not change, so the new sample starts from
                // the previous one. nextStopDepth is not carried over, as a stop has to be
                // reported again by the record itself.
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
            // Raw depth is in hundredths of a metre: 1850 becomes 18.5. The position moves on even
            // when there is no sample, or the following members would read the wrong bytes.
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
            // Read as signed, so 0xFFFF arrives as -1 and means no value. Otherwise the seconds
            // are cut to whole minutes, 330 giving 5. The raw value stays in m_noDeco for the stop
            // test at the end of record().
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
            // 0xFFFF means no value and leaves the 0 set by record(), so it does not count as a
            // stop.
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
        // Not stored, but each takes two bytes that must be stepped over to reach the next member.
        case Field::AbsPressure:
        case Field::GasTime:
        case Field::Ventilation:
            position += 2;
            break;
        // Alarms and warnings share m_lastType, so the type has to arrive before its active flag.
        // It is not reset between records, which lets the two come in separate ones.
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
        // The time comes from m_time and not from the newest sample, so a gas chosen before the
        // first sample is recorded at 0. The two zeros are the pressures that cylinderPressure()
        // fills in later.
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
            // The bookmark's name is not read; just its moment is kept. Unlike alarms, a bookmark
            // before the first sample is dropped.
            if (const THSample *sample = newest())
                m_log.events.push_back(PendingEvent{THEventTypeBookmark, double(sample->time), QString()});
            break;
        // Opens a new gas, and the other gas fields fill the newest one, so the state has to come
        // first for each gas. The order of arrival also fixes the gas number: the first gas is
        // number 1 for a switch.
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
                gas->tankSize = finite(m_in.f32(position));
            break;
        case Field::GasStateTankPressure:
            if (Gas *gas = lastGas())
                gas->pressureFill = finite(m_in.f32(start));
            break;
        case Field::GasStatePressureStart:
            if (Gas *gas = lastGas())
                gas->pressureStart = finite(m_in.f32(start));
            break;
        case Field::GasStatePressureEnd:
            if (Gas *gas = lastGas())
                gas->pressureEnd = finite(m_in.f32(start));
            break;
        default:
            break;
        }
    }

    // NaN and infinity become 0, so that damaged floats do not spread through the cylinder and
    // header calculations.
    static double finite(float value) { return std::isfinite(value) ? double(value) : 0.0; }

    // Takes a pressure in hundredths of a bar and stores it in psi: 20000 is 200 bar, about 2901
    // psi. It counts only when the cylinder named earlier in the same record is the gas of the
    // latest switch, so readings of other cylinders, and those before the first switch, are left
    // out.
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
            // The first positive pressure becomes the start; a reading of 0 leaves it open for the
            // next one. The end is overwritten each time and so finishes as the last reading
            // before the next switch.
            if (last.airStart <= 0)
                last.airStart = pressure;
            last.airEnd = pressure;
        }
        if (pressure > 0)
            m_log.hasAir = true;
        m_lastPressure = pressure;
        m_haveLastPressure = true;
    }

    // Reads a value by its declared type and files it under its path. An id without a descriptor
    // is ignored silently. A record longer than its type needs is accepted and the surplus bytes
    // are not looked at.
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
            // Widened to 64 signed bits so that values above 2147483647 stay positive.
            value = qint64(m_in.u32(start));
        } else if (type == QLatin1String("uint16") && fixed(2)) {
            value = int(m_in.u16(start));
        } else if (type == QLatin1String("uint8") && fixed(1)) {
            value = int(m_in.u8(start));
        } else if (type == QLatin1String("int8") && fixed(1)) {
            value = int(m_in.i8(start));
        } else if (type == QLatin1String("enum") || type == QLatin1String("bool")) {
            // Left out on purpose before the error branches below, so these types are not reported
            // as unhandled.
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
    // Sum of the time steps so far; samples and gas switches both take their time from it.
    quint64 m_time = 0; // milliseconds
    // -1 until the first gas switch. It is an int so that -1 cannot collide with a 16-bit gas
    // number.
    int m_currentGas = -1;
    int m_cylinderGas = 0;
    int m_lastType = 0;
    double m_lastPressure = 0;
    bool m_haveLastPressure = false;
    int m_noDeco = -1;
    double m_ceiling = 0;
    int m_timeToSurface = 0;
};

// Prefers the name stored with the gas and otherwise builds one from its oxygen and helium
// content.
QString gasDisplayName(const THManagedObject *gas)
{
    const QString name = gas->valueForKey(QStringLiteral("name")).toString();
    if (!name.isEmpty())
        return name;
    return THUtilities::displayNameForGasWithOxygen(gas->valueForKey(QStringLiteral("oxygen")).toDouble(),
                                                    gas->valueForKey(QStringLiteral("helium")).toDouble());
}

}

QString THEONSteelField::nameForCode(unsigned code)
{
    // Indexed directly by code, so the order has to follow the numeric order of the field codes;
    // an entry added in the middle shifts all later names. A code past the end gives a null
    // string.
    static const char *const names[] = {
        "None",
        "Time",
        "Depth",
        "Temp",
        "NoDecTime",
        "Ceiling",
        "TTS",
        "Heading",
        "AbsPressure",
        "GasTime",
        "Ventilation",
        "Gas Number",
        "Pressure",
        "Events State Active",
        "Events State Type",
        "Events Alarm Active",
        "Events Alarm Type",
        "Events Notify Active",
        "Events Notify Type",
        "Timer Active",
        "Timer Time",
        "Events Warning Active",
        "Events Warning Type",
        "Events Gas Switch Number",
        "Cylinder Gas Number",
        "Cylinder Pressure",
        "User Bookmark",
        "Gas State",
        "Gas State (O2)",
        "Gas State (He)",
        "Gas State (PO2)",
        "Gas State (Tank Size)",
        "Gas State (Tank Pressure)",
        "Gas State (Pressure Start)",
        "Gas State (Pressure End)",
    };
    return code < std::size(names) ? QString::fromLatin1(names[code]) : QString();
}

QString THEONSteelField::description() const
{
    return QStringLiteral("THEonSteelField=( Type: %1 )").arg(nameForCode(field));
}

// The same event type can stand for different alarms, and then the detail text tells them apart: 2
// and 4 both give type 11.
std::optional<THParserEON::EventKind> THParserEON::eventForAlarm(int alarmType)
{
    switch (alarmType) {
    case 0:
        return EventKind{16, QStringLiteral("Mandatory Safety Stop Broken")};
    case 1:
        return EventKind{2, QString()};
    case 2:
        return EventKind{11, QStringLiteral("Diluent Hyperoxia")};
    case 3:
        return EventKind{7, QString()};
    case 4:
        return EventKind{11, QStringLiteral("Ceiling Broken")};
    case 5:
        return EventKind{20, QStringLiteral("PO2 High")};
    case 6:
        return EventKind{19, QStringLiteral("PO2 Low")};
    default:
        THLog(QStringLiteral("[EON] Unknown Alarm Value: %1").arg(alarmType));
        return std::nullopt;
    }
}

std::optional<THParserEON::EventKind> THParserEON::eventForWarning(int warningType)
{
    switch (warningType) {
    case 0:
        return EventKind{12, QStringLiteral("Isobaric Counterdiffusion Penalty")};
    case 1:
        return EventKind{7, QStringLiteral("Deep Stop Penalty")};
    case 2:
        return EventKind{12, QStringLiteral("Mandatory Safety Stop")};
    case 3:
        return EventKind{12, QStringLiteral("OTU250")};
    case 4:
        return EventKind{12, QStringLiteral("OTU300")};
    case 5:
        return EventKind{17, QString()};
    case 6:
        return EventKind{18, QString()};
    case 7:
        return EventKind{29, QString()};
    // A known warning that makes no event, so unlike the default it is not logged.
    case 8:
        return std::nullopt;
    case 9:
        return EventKind{1, QString()};
    case 10:
        return EventKind{23, QString()};
    case 11:
        return EventKind{12, QStringLiteral("Deep Stop Broken")};
    case 12:
        return EventKind{22, QString()};
    case 13:
        return EventKind{20, QString()};
    default:
        THLog(QStringLiteral("[EON] Unknown Warning Type: %1").arg(warningType));
        return std::nullopt;
    }
}

THParseResult THParserEON::parseDive()
{
    if (!openRefresh())
        return THParseResultFailed;
    if (!checkDevice())
        return THParseResultFailed;

    const QByteArray bytes = data();
    const THByteReader in(bytes);
    THLog(QStringLiteral("[EON] Reading dive: %1").arg(bytes.size()));

    Log log;
    StreamReader(in, log).run();
    const QHash<QString, QVariant> &header = log.header;

    // Either of the two values is enough to go on. This comes before the device and the dive are
    // touched, so a log without both leaves them as they were.
    if (!header.contains(kMaxDepthPath) && !header.contains(kDurationPath)) {
        THLog(QStringLiteral("[EON] Corrupted dive detected: no header. Skipping."));
        return THParseResultNoHeader;
    }

    // The brand word is taken out because the "computer" value below puts it in front again;
    // keeping it would double it. Name and serial are set before the identifier is built, which
    // ends with serial().
    if (header.contains(kDeviceNamePath))
        setDevice(header.value(kDeviceNamePath).toString().remove(QStringLiteral("Suunto ")));
    if (header.contains(kSerialPath))
        setSerial(header.value(kSerialPath).toString());
    THLog(QStringLiteral("[EON] Device: %1 (#%2)").arg(device(), serial()));

    // Fixed positions are cut out of a text laid out as year-month-day, one separator, then
    // hours:minutes:seconds; the separators are not checked. Missing or unreadable parts become 0,
    // and a month or day of 0 makes the date invalid, so a log without a start time fails here.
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
        return fail(THLocalized(QStringLiteral("ParserInvalidDate")));
    }
    // Zero padding keeps the fields at fixed widths, so 8:05:30 contributes "080530" and different
    // times cannot run together into the same digits. The seconds appear here although the stored
    // date stops at the minute.
    const QString ident = QStringLiteral("%1%2%3%4%5%6-%7")
                              .arg(year, 4, 10, QLatin1Char('0'))
                              .arg(month, 2, 10, QLatin1Char('0'))
                              .arg(day, 2, 10, QLatin1Char('0'))
                              .arg(hour, 2, 10, QLatin1Char('0'))
                              .arg(minute, 2, 10, QLatin1Char('0'))
                              .arg(second, 2, 10, QLatin1Char('0'))
                              .arg(serial());
    THLog(QStringLiteral("[EON] Identifier: %1").arg(ident));
    // Asked before prepareDive(), so a dive that is already known gets neither a new identifier
    // nor new events.
    if (shouldSkipExistingDive(ident)) {
        THLog(QStringLiteral("[EON] Dive already exists."));
        return THParseResultDiveExists;
    }
    setIdentifier(ident);

    if (!prepareDive())
        return THParseResultFailed;
    THDive *d = dive();
    THManagedObjectContext *context = moc();
    for (const PendingEvent &event : log.events)
        insertEvent(event.type, event.time, event.detail);

    d->setTimezone(QTimeZone::systemTimeZone());
    // A QDateTime made without a zone is in local time, which agrees with the system time zone set
    // above.
    d->setDate(QDateTime(startDate, startTime));

    double tempLow = 0;
    double tempHigh = 0;
    if (!log.samples.empty()) {
        // Seeded from the first sample, because starting at 0 would give a low of 0 for every dive
        // above freezing: temperatures 12, 9 and 15 give 9 and 15. Without samples both stay 0.
        tempLow = tempHigh = log.samples.front().temp;
        for (const THSample &sample : log.samples) {
            tempLow = std::min(tempLow, double(sample.temp));
            tempHigh = std::max(tempHigh, double(sample.temp));
        }
    }
    d->setValueForKey(QStringLiteral("tempLow"), tempLow);
    d->setValueForKey(QStringLiteral("tempHigh"), tempHigh);

    // 0 when the header has no duration. It closes the last cylinder row below, which then has no
    // length of its own.
    const double duration = header.value(kDurationPath).toDouble();
    THLog(QStringLiteral("[EON] Total Duration: %1").arg(duration, 0, 'f', 2));
    // A value the log does not give leaves the dive's key as it is instead of overwriting it with
    // an empty one.
    auto copyHeader = [&](const QString &path, const QString &key) {
        if (header.contains(path))
            d->setValueForKey(key, header.value(path));
    };
    copyHeader(kSampleIntervalPath, QStringLiteral("sampleInterval"));
    copyHeader(kMaxDepthPath, QStringLiteral("maxDepth"));
    copyHeader(kAverageDepthPath, QStringLiteral("averageDepth"));
    copyHeader(kDurationPath, QStringLiteral("totalDuration"));
    copyHeader(kAlgorithmPath, QStringLiteral("decoModel"));
    copyHeader(kDiveModePath, QStringLiteral("gasModel"));
    d->setValueForKey(QStringLiteral("computer"), QStringLiteral("Suunto %1").arg(device()));
    d->setValueForKey(QStringLiteral("computerSerial"), serial());
    // The log gives a fraction and the dive a percentage: 0.12 becomes 12.
    if (header.contains(kCNSPath))
        d->setValueForKey(QStringLiteral("cns"), header.value(kCNSPath).toDouble() * 100.0);
    if (header.contains(kConservatismPath))
        d->setValueForKey(QStringLiteral("personalMode"),
                          QStringLiteral("P%1").arg(header.value(kConservatismPath).toInt()));
    d->setValueForKey(QStringLiteral("hasTemp"), true);
    d->setValueForKey(QStringLiteral("hasNDT"), log.hasNDT);
    d->setValueForKey(QStringLiteral("hasAir"), log.hasAir);
    d->setValueForKey(QStringLiteral("decompression"), log.hasDeco);

    // Cylinders: one row per gas switch, breathed until the next switch or the end of the dive.
    // A switch to a gas the log does not describe has no cylinder and is left out.
    const QString diveMode = header.value(kDiveModePath).toString();
    struct Row {
        double oxygen;
        double duration;
    };
    std::vector<Row> rows;
    if (diveMode != QLatin1String("Free")) {
        // Unknown gases are removed before the durations are worked out, so such a switch does not
        // end the row before it. With switches at 0 to gas 1, at 600 to an unknown gas and at 1200
        // to gas 2, the first row lasts 1200 s. Gas numbers count from 1, and refusing 0 keeps the
        // index - 1 below in range.
        std::vector<THEONSteelGas> switches;
        for (const THEONSteelGas &entry : log.switches) {
            if (entry.index >= 1 && entry.index <= log.gases.size())
                switches.push_back(entry);
            else
                THLog(QStringLiteral("[EON] A switch to gas %1 names no gas of the log.").arg(entry.index));
        }
        const bool metric = THConversionFunctions::currentUnits() == 0;
        double runningEnd = 0;
        for (size_t i = 0; i < switches.size(); ++i) {
            const THEONSteelGas &entry = switches[i];
            const Gas &gas = log.gases[entry.index - 1];
            // In metric units the size is the water volume in litres; otherwise it is the gas held
            // at fill pressure. 12 litres filled to 232 bar give 12 * 232 * 0.0353, about 98.3
            // cubic feet. Without a fill pressure that size is 0.
            const double size = metric ? gas.tankSize : gas.tankSize * gas.pressureFill * kCubicFeetPerLitreBar;
            const double workingPressure = metric ? gas.pressureFill : gas.pressureFill * kPsiPerBar;
            const double until = i + 1 < switches.size() ? switches[i + 1].switchTime : duration;
            // Rows follow one another from time 0, so the first also covers the time before its
            // own switch: switches at 60 and 1200 in a dive of 2400 s give two rows of 1200 s. A
            // switch that lies before the end reached so far gets 0 rather than a negative
            // duration.
            const double rowDuration = std::max(0.0, until - runningEnd);
            runningEnd += rowDuration;

            THError error;
            THTank *tank = THUtilities::tankWithSize(size, workingPressure, QString(), context, &error);
            THTankAndGas *row = tank ? THUtilities::tankWithO2(gas.o2, gas.he, entry.airStart, entry.airEnd,
                                                               rowDuration, tank, context, &error)
                                     : nullptr;
            THManagedObject *gasObject = row ? row->objectForKey(QStringLiteral("relationshipGas")) : nullptr;
            // Covers a failed tank, a failed row and a row without a gas alike, since gasObject is
            // null in all three cases.
            if (!gasObject)
                return fail(error.message.isEmpty() ? QStringLiteral("The dive's cylinders could not be stored.")
                                                    : error.message);
            d->addTankAndGas(row);
            rows.push_back(Row{double(gas.o2), rowDuration});
            // The first gas is what the dive starts on, so it makes no gas change event.
            if (i > 0)
                insertEvent(THEventTypeGasChange, entry.switchTime,
                            THLocalized(QStringLiteral("SwitchedToGas")).arg(gasDisplayName(gasObject)));
        }
    }

    bool hasPPO2 = false;
    if ((diveMode == QLatin1String("Nitrox") || diveMode == QLatin1String("Air")) && !rows.empty()) {
        size_t current = 0;
        double elapsed = 0;
        for (THSample &sample : log.samples) {
            // Walks samples and rows side by side; elapsed is the time at which the current row
            // began. A sample exactly at the switch already counts for the new gas, and samples
            // after the last row keep its gas.
            if (sample.time >= rows[current].duration + elapsed) {
                elapsed += rows[current].duration;
                if (current + 1 < rows.size())
                    ++current;
            }
            // Ten metres of water count as one bar on top of one bar at the surface. At 30 m with
            // 32 % oxygen this is 40 / 10 * 0.32 = 1.28.
            sample.ppo2 = float((sample.depth + 10.0) / 10.0 * rows[current].oxygen / 100.0);
        }
        hasPPO2 = true;
    }
    d->setValueForKey(QStringLiteral("hasPPO2"), hasPPO2);

    // No-deco time and temperature are written in any case; the rest follows what the walk and the
    // loop above found. This has to match the flags set on the dive, which say what its samples
    // contain.
    THSampleOptions options = THSampleOptionNDT | THSampleOptionTemp;
    if (log.hasAir)
        options |= THSampleOptionAir;
    if (log.hasDeco)
        options |= THSampleOptionDeco;
    if (hasPPO2)
        options |= THSampleOptionPPO2;
    // Packed last because the loop above still writes ppo2 into the samples.
    d->setSamples(THSampleUtils::sampleDataForArrayOfSamples(log.samples, options));
    // The untouched log is kept with the dive, next to the parser type and version that read it.
    d->setValueForKey(QStringLiteral("rawData"), bytes);
    setParserTypeAndVersion(parserType, parserVersion);
    return THParseResultSuccess;
}
