/*
 * Turns the raw bytes of one dive, in one of three Suunto formats, into a THDecodedDive. The
 * D-style decoder sorts the model into a Group, which together with the layout id picks the header
 * offsets, and then walks samples with blocks of events between them. The Vyper and Spyder
 * decoders read a fixed header and then a stream of depth changes mixed with event codes, and
 * share commonTotals(). The identifier functions also work alone and give the text the decoders
 * store. Data too short for its header, or an impossible date, is logged and ends in
 * failWithoutMessage().
 */
#include "THSuuntoDecoders.h"

#include "parsers/THByteReader.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "util/THUnitConstants.h"
#include "util/THUtilities+Gas.h"

#include <algorithm>
#include <array>
#include <optional>

namespace THSuuntoDecoders {

namespace {

constexpr double kPsi = THUnitConstants::kPsiPerBar;
constexpr double kVyperPsi = 14.50377377;
constexpr double kFeet = THUnitConstants::kMetresPerFoot;

constexpr quint32 kLayoutA = 0x18724062; // moves the gas table, CNS and set-point records
constexpr quint32 kLayoutB = 0x1871C063; // a third gas in the Vyper Novo and D6i tables
constexpr quint32 kLayoutDX = 0x18924062; // the DX's later table and CNS

// The century turns at 90: 89 becomes 2089 and 90 becomes 1990.
int fullYear(int twoDigits)
{
    return twoDigits < 90 ? 2000 + twoDigits : 1900 + twoDigits;
}

// Serves log lines only; decodeDStyle() builds it before the date has been checked.
QString startText(const QDate &date, const QTime &time)
{
    return QStringLiteral("%1 %2").arg(date.toString(Qt::ISODate), time.toString(Qt::ISODate));
}

// ---- D style layouts ------------------------------------------------------------------------

enum class Group { Old, D4, HelO2, New, DX };

bool isNewLayout(const QString &model)
{
    static const QStringList names = {QStringLiteral("D9tx"),       QStringLiteral("D6i"),
                                      QStringLiteral("D4i"),        QStringLiteral("D4f"),
                                      QStringLiteral("Vyper Novo"), QStringLiteral("ZOOP Novo")};
    return names.contains(model);
}

// A name that is not listed falls into Group::Old, so a new model must be added here or in
// isNewLayout() before its own offsets apply. The comparison is exact and relies on the spelling
// modelName() returns.
Group groupOf(const QString &model)
{
    if (model == QLatin1String("HelO2"))
        return Group::HelO2;
    if (model == QLatin1String("D4"))
        return Group::D4;
    if (model == QLatin1String("DX"))
        return Group::DX;
    if (isNewLayout(model))
        return Group::New;
    return Group::Old;
}

// Byte offsets into the dive. The year takes two bytes, which is why the month lies two after it.
struct DateOffsets {
    int hour, minute, second, year, month, day;
};

DateOffsets dateOffsets(Group group)
{
    switch (group) {
    case Group::HelO2:
        return {0x17, 0x18, 0x19, 0x1A, 0x1C, 0x1D};
    case Group::New:
        return {0x17, 0x18, 0x19, 0x13, 0x15, 0x16};
    case Group::DX:
        return {0x1B, 0x1C, 0x1D, 0x17, 0x19, 0x1A};
    case Group::Old:
    case Group::D4:
        break;
    }
    return {0x11, 0x12, 0x13, 0x14, 0x16, 0x17};
}

// Keeps the raw numbers beside the Qt values, because the identifier is printed from the numbers
// and so does not depend on the date being valid.
struct DStart {
    QDate date;
    QTime time;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

DStart dStart(const THByteReader &in, Group group)
{
    const DateOffsets o = dateOffsets(group);
    DStart s;
    s.year = in.u16(o.year);
    s.month = in.u8(o.month);
    s.day = in.u8(o.day);
    s.hour = in.u8(o.hour);
    s.minute = in.u8(o.minute);
    s.second = in.u8(o.second);
    s.date = QDate(s.year, s.month, s.day);
    s.time = QTime(s.hour, s.minute, s.second);
    return s;
}

// The gas table of the new-layout models: entries, first entry's offset, where the active
// entry's number lies.
struct GasTable {
    int entries = 0;
    int offset = 0;
    int activeAt = 0;
};

// Entries are six bytes long, with oxygen at byte 1 and helium at byte 2. On the D9tx and the DX
// the active number shares its place with byte 0 of the first entry (0x87 is 135), which does not
// disturb the two percentages.
GasTable gasTable(const QString &model, quint32 id)
{
    const bool a = id == kLayoutA;
    if (model == QLatin1String("ZOOP Novo") || model == QLatin1String("D4i") || model == QLatin1String("D4f"))
        return {1, a ? 103 : 95, a ? 0x2D : 0x28};
    if (model == QLatin1String("Vyper Novo") || model == QLatin1String("D6i"))
        return {(id == kLayoutB || a) ? 3 : 2, a ? 103 : 95, a ? 0x2D : 0x28};
    if (model == QLatin1String("D9tx"))
        return {8, 135, 0x87};
    if (model == QLatin1String("DX")) {
        const int u = id == kLayoutDX ? 195 : 193;
        return {11, u, u};
    }
    // Zero entries make the range test in decodeDStyle() reject any active number.
    return {};
}

// Old, D4, HelO2 and D9tx have one fixed place; the DX and the D6i, D4i and D4f also depend on the
// layout id.
int cnsOffset(Group group, const QString &model, quint32 id)
{
    switch (group) {
    case Group::Old:
    case Group::D4:
        return 0x0F;
    case Group::HelO2:
        return 0x13;
    case Group::DX:
        return id == kLayoutDX ? 0x7F : 0x7D;
    case Group::New:
        break;
    }
    if (model == QLatin1String("D9tx"))
        return 0x5C;
    if (model == QLatin1String("Vyper Novo") || model == QLatin1String("ZOOP Novo"))
        return 0x50;
    return id == kLayoutA ? 0x50 : 0x48; // D6i, D4i, D4f
}

// Gives the place of the sample configuration block. For the older groups this is final; for New
// and DX, decodeDStyle() computes the place again from the gas table, and the two often agree: on
// the D9tx 135 + 6 * 8 is 183.
int configOffset(Group group, const QString &model, quint64 firmware, const THByteReader &in)
{
    switch (group) {
    case Group::D4:
        return 59;
    case Group::HelO2:
        return 132;
    case Group::DX:
        return 259;
    case Group::Old:
        return 58;
    case Group::New:
        break;
    }
    if (model == QLatin1String("D9tx"))
        return 183;
    // With byte 1 at 0x63 and firmware from 129 the block lies six bytes later, the size of one
    // more gas entry: 95 + 6 * 3 is 113, against 95 + 6 * 2 = 107.
    if (model == QLatin1String("Vyper Novo") || model == QLatin1String("D6i"))
        return firmware >= 129 && in.u8(1) == 0x63 ? 113 : 107;
    return 101; // ZOOP Novo, D4i, D4f
}

// Indexed by a three-bit field, so the table must keep eight entries.
constexpr std::array<int, 8> kDivisors = {1, 2, 4, 5, 10, 50, 100, 1000};

// temperatureInterval counts samples, not seconds: with 5, one sample in five carries a
// temperature byte.
struct SampleConfig {
    int parameters = 0;
    double depthDivisor = 1;
    double pressureDivisor = 1;
    int temperatureInterval = 0;
    qint64 profile = 0; // the block's end: where the profile starts
};

// The block is a count byte, one byte that is not read, then three bytes per parameter: type,
// interval, and a byte with the divisor index in bits 2 to 4. A third byte of 0x18 gives index 6
// and so the divisor 100.
SampleConfig readConfig(const THByteReader &in, qint64 block)
{
    SampleConfig c;
    c.parameters = in.u8(block);
    // Starts from the interval of the last entry: with two parameters that entry begins at block +
    // 5, with three at block + 8, and the interval is its second byte. An entry of type 0x74
    // overrides it below.
    c.temperatureInterval = c.parameters == 2 ? in.u8(block + 6) : c.parameters == 3 ? in.u8(block + 9) : 0;
    for (int i = 0; i < c.parameters; ++i) {
        const qint64 entry = block + 2 + 3 * qint64(i);
        const int type = in.u8(entry);
        const int interval = in.u8(entry + 1);
        const double divisor = kDivisors[size_t((in.u8(entry + 2) >> 2) & 7)];
        // Divisors go by position, not by type: the first entry is depth, and the second is
        // pressure only when there are three.
        if (i == 0)
            c.depthDivisor = divisor;
        else if (i == 1 && c.parameters == 3)
            c.pressureDivisor = divisor;
        if (type == 0x74)
            c.temperatureInterval = interval;
        else if (type != 0x64 && type != 0x68)
            THLog(QStringLiteral("Unknown Sample Type: %1").arg(type));
    }
    // The sample loop takes a remainder by this number, so zero must not leave this function.
    if (c.temperatureInterval == 0)
        c.temperatureInterval = 5;
    // With three parameters the profile starts 11 bytes after the block.
    c.profile = block + 2 + 3 * qint64(c.parameters);
    return c;
}

// The date text is used only in the warning; a mode outside 0 to 5 still gets a name, "Unknown".
QString gasModelName(int mode, const QString &dateText)
{
    switch (mode) {
    case 0:
        return THLocalized(QStringLiteral("Air"));
    case 1:
        return THLocalized(QStringLiteral("Nitrox"));
    case 2:
        return THLocalized(QStringLiteral("Gauge"));
    case 3:
        return THLocalized(QStringLiteral("Free"));
    case 4:
        return THLocalized(QStringLiteral("MixedGas"));
    case 5:
        return THLocalized(QStringLiteral("CCR"));
    default:
        THLog(QStringLiteral("Warning: %1: Unknown Gas Model").arg(dateText));
        return THLocalized(QStringLiteral("Unknown"));
    }
}

// D-style alarm codes (low 7 bits) to event types.
std::optional<int> alarmEvent(int code, bool dx)
{
    switch (code) {
    case 1:
        return THEventTypeMandatorySafetyStopViolation;
    case 2:
        return THEventTypeDeepStop;
    case 3:
        return THEventTypeDecoStart;
    case 4:
        return THEventTypeAscentRate;
    case 5:
        return THEventTypeSafetyStopCeilingBroken;
    case 6:
        return THEventTypeSafetyStopCeilingError;
    case 7:
        return THEventTypeBelowFloor;
    case 8:
        return THEventTypeDiveTime;
    case 9:
        return THEventTypeUserDepthAlarm;
    case 10:
        return THEventTypeOLF80;
    case 11:
        return THEventTypeOLF100;
    case 12:
        return THEventTypePO2;
    case 13:
        return THEventTypeAirTime;
    // The one code whose meaning depends on the model.
    case 14:
        return dx ? THEventTypeBetterMixAvailable : THEventTypeRGBMWarning;
    case 15:
        return THEventTypePO2High;
    case 17:
        return THEventTypeTissueWarning;
    case 19:
        return THEventTypeDeepStop;
    default:
        // No value tells the caller to log the alarm code instead of adding an event.
        return std::nullopt;
    }
}

QString modeText(const char *prefix, int value)
{
    return QString::asprintf("%s%d", prefix, value);
}

}

// The names returned here are the keys that groupOf(), gasTable() and the other layout functions
// compare with, so changing a spelling changes the layout chosen.
QString modelName(unsigned int model)
{
    static const char *const names[33] = {
        nullptr, "Spyder",    nullptr,      "Stinger",   "Mosquito",  "D3",    nullptr, nullptr,  nullptr,
        nullptr, "Vyper",     "Vytec",      "Cobra",     "Gekko",     "D9",    "D6",    "Vyper2", "Cobra2",
        "D4",    "Vyper Air", "Cobra3",     "HelO2",     "ZOOP",      nullptr, nullptr, "D4i",    "D6i",
        "D9tx",  "DX",        "Vyper Novo", "ZOOP Novo", "ZOOP Novo", "D4f"};
    // Bit model - 1 says whether the number is supported: 18 tests bit 17, which is set, and gives
    // "D4"; 23 tests bit 22, which is clear. The range test has to come first, as it keeps both
    // the shift and the array index within bounds.
    constexpr quint32 mask = 0xFF3FFE1D;
    if (model >= 1 && model <= 32 && (mask & (quint32(1) << (model - 1))) && names[model])
        return QString::fromLatin1(names[model]);
    THLog(QString::asprintf("Unknown Device Type: 0x%02x", model));
    return QStringLiteral("Unsupported Device '%1'").arg(model);
}

// Packs the version into one decimal number, for example 0x00010209 into 100 + 20 + 9 = 129. Only
// the low four bits of the two lower bytes count.
quint64 d6iFirmware(quint32 firmware)
{
    return quint64(firmware >> 16) * 100 + ((firmware >> 8) & 0xF) * 10 + (firmware & 0xF);
}

// The numbers are printed without leading zeros: 2012-03-04 05:06:07 gives "201234567-" followed
// by the serial. Padding them would give the same dive a different identifier.
QString dStyleIdentifier(const QByteArray &data, const QString &model, const QString &serial)
{
    const THByteReader in(data);
    const DStart s = dStart(in, groupOf(model));
    return QString::asprintf("%d%d%d%d%d%d-", s.year, s.month, s.day, s.hour, s.minute, s.second) + serial;
}

// Works in the order header, starting gas, sample configuration, checks, profile, totals. The
// header reads are not tested one by one; a single check before the profile covers them, so no
// sample is built from a dive that is too short.
THDecodedDive decodeDStyle(const QByteArray &data, const Context &context)
{
    THDecodedDive dive;
    const THByteReader in(data);
    const QString &model = context.model;
    const Group group = groupOf(model);
    const bool newLayout = group == Group::New || group == Group::DX;
    const quint32 id = in.u32(1);

    const DStart s = dStart(in, group);
    dive.identifier = dStyleIdentifier(data, model, context.serial);
    const QString dateText = startText(s.date, s.time);

    // Header.
    int interval = 0, repetitive = 0, siHours = 0, siMinutes = 0, rgbm = 0, altitude = 0, personal = 0, gasMode = 0;
    // The older groups and the HelO2 store the dive time in minutes, New and DX in seconds;
    // headerDiveTime is in seconds for all.
    int diveTimeAt = 0x0B;
    bool diveTimeInMinutes = true;
    switch (group) {
    case Group::Old:
    case Group::D4:
        interval = in.u8(0x18), repetitive = in.u8(0x1A), siHours = in.u8(0x1B), siMinutes = in.u8(0x1C);
        rgbm = in.u8(0x1D), altitude = in.u8(0x1F), personal = in.u8(0x1E), gasMode = in.u8(0x19);
        break;
    case Group::HelO2:
        interval = in.u8(0x1E), repetitive = in.u8(0x20), siHours = in.u8(0x21), siMinutes = in.u8(0x22);
        // No gas mode is read here; it is worked out below from the oxygen and helium percentages.
        // The altitude and personal modes stay 0.
        rgbm = 100, diveTimeAt = 0x0D;
        break;
    case Group::New:
        interval = in.u8(0x1E), repetitive = in.u8(0x1F), siHours = in.u8(0x1B), siMinutes = in.u8(0x1C);
        rgbm = in.u8(0x1D), altitude = in.u8(0x22), personal = in.u8(0x21) - 2, gasMode = in.u8(0x1D);
        diveTimeAt = 0x0D, diveTimeInMinutes = false;
        break;
    case Group::DX:
        interval = in.u8(0x22), repetitive = in.u8(0x23), siHours = in.u8(0x1F), siMinutes = in.u8(0x20);
        rgbm = in.u8(0x21), altitude = in.u8(0x22), personal = in.u8(0x21) - 2, gasMode = in.u8(0x21);
        diveTimeAt = 0x0D, diveTimeInMinutes = false;
        break;
    }
    // Stored in hundredths of a metre: 1834 is 18.34 m.
    const double maxDepth = in.u16(0x09) / 100.0;
    const int headerDiveTime = in.u16(diveTimeAt) * (diveTimeInMinutes ? 60 : 1);
    const int cns = in.u8(cnsOffset(group, model, id));

    // The gas breathed at the start.
    int oxygen = 21, helium = 0;
    GasTable table;
    // For these groups the oxygen byte counts only in nitrox mode; otherwise the mix stays at 21
    // percent.
    if (group == Group::Old || group == Group::D4) {
        if (gasMode == 1)
            oxygen = in.u8(0x21);
    } else if (group == Group::HelO2) {
        oxygen = in.u8(0x55);
        helium = in.u8(0x56);
        // Helium makes it mixed gas (4), otherwise oxygen other than 21 makes it nitrox (1), and
        // 21/0 is air (0).
        gasMode = helium != 0 ? 4 : oxygen != 21 ? 1 : 0;
    } else {
        table = gasTable(model, id);
        if (model == QLatin1String("Vyper Novo") || model == QLatin1String("ZOOP Novo")) {
            if (gasMode == 1)
                oxygen = in.u8(0x21);
        } else {
            oxygen = in.u8(0x60);
        }
        if (gasMode != 0) {
            // The D9tx numbers its gases from one, the others from zero. A stored 2 on the D9tx is
            // entry 1, at 135 + 6 = 141, with oxygen at 142 and helium at 143.
            const int active = in.u8(table.activeAt) - (model == QLatin1String("D9tx") ? 1 : 0);
            // A number outside the table leaves the oxygen read above and no helium.
            if (active >= 0 && active < table.entries) {
                const qint64 entry = table.offset + 6 * qint64(active);
                oxygen = in.u8(entry + 1);
                helium = in.u8(entry + 2);
            }
        }
    }

    // Sample configuration.
    const qint64 g = configOffset(group, model, context.firmware, in);
    SampleConfig config = readConfig(in, g);
    if (newLayout) {
        // The block follows the gas table; the ZOOP Novo keeps the pressure divisor read at g.
        const double pressureDivisor = config.pressureDivisor;
        // The end of the gas table moves with the layout: a D4i with kLayoutA has it at 103 + 6 =
        // 109, where configOffset() says 101.
        config = readConfig(in, table.offset + 6 * qint64(table.entries));
        if (model == QLatin1String("ZOOP Novo"))
            config.pressureDivisor = pressureDivisor;
    }
    qint64 q = config.profile;
    // On the HelO2 the profile opens with 01 00 00; when those bytes are not at q, it is taken to
    // start 12 bytes later.
    if (group == Group::HelO2 && !(in.u8(q) == 0x01 && in.u8(q + 1) == 0 && in.u8(q + 2) == 0))
        q += 12;
    // The profile opens with five bytes laid out like the 0x01 event below, the last two giving
    // the first marker: the number, counted from one, of the sample that events follow.
    int marker = in.u16(q + 3);
    // Asked once here, after the last header read, and covers the opening five bytes too.
    if (in.overran() || !in.has(0, q + 5)) {
        THLog(QStringLiteral("[Suunto] The dive of %1 bytes is shorter than its layout.").arg(data.size()));
        return dive.failWithoutMessage();
    }
    if (!s.date.isValid() || !s.time.isValid()) {
        THLog(QStringLiteral("[Suunto] The dive's date is no real date."));
        return dive.failWithoutMessage();
    }
    dive.start = THDecodedStart::wallClock(s.date, s.time, context.zone);

    const bool free = gasMode == 3;
    // The formula used for the samples takes a fixed mix, which does not hold for a closed-circuit
    // dive; free dives get no value either.
    const bool noPPO2 = free || gasMode == 5;
    // These models write gas records of six bytes, the others five. A wrong length would shift all
    // the bytes that follow.
    const bool longGasRecord = model == QLatin1String("Vyper Novo") || model == QLatin1String("DX")
                               || (model == QLatin1String("D6i") && id == kLayoutA);

    double startPressure = 0, lastPressure = 0, temperature = 0, depthSum = 0;
    std::optional<double> tempLow, tempHigh;
    bool hasAir = false;
    double time = 0, gasTime = 0, last = 0; // last: W, the latest time of a sample or event
    int j = 0;
    // Stores the gas breathed so far, up to the given seconds after the current sample. It must
    // run before oxygen and helium are overwritten, or the old tank would be saved with the new
    // mix.
    auto closeGas = [&](double seconds) {
        dive.tanks.push_back(
            {double(oxygen), double(helium), startPressure, lastPressure, gasTime + seconds, std::nullopt});
        startPressure = 0;
        gasTime = 0;
    };

    const int pressureStep = config.parameters == 3 ? 2 : 0;
    qint64 offset = q + 5;
    // Asks for the whole next sample: two bytes of depth, two of pressure when recorded, one of
    // temperature on its turn. With three parameters and an interval of 5, samples 0, 5, 10 take
    // five bytes and the rest four. An incomplete sample at the end is dropped.
    while (in.has(offset, 2 + pressureStep + (j % config.temperatureInterval == 0 ? 1 : 0))) {
        const double depth = in.u16(offset) / config.depthDivisor;
        offset += 2;
        double pressure = 0;
        if (pressureStep) {
            const int raw = in.u16(offset);
            offset += 2;
            // 0xFFFF marks a missing reading: the sample gets pressure 0, while the tank keeps its
            // last real one.
            if (raw != 0xFFFF) {
                pressure = raw / config.pressureDivisor * kPsi;
                if (pressure > 0) {
                    hasAir = true;
                    // The first positive reading after a gas change becomes that tank's start
                    // pressure.
                    if (startPressure <= 0)
                        startPressure = pressure;
                    lastPressure = pressure;
                }
            }
        }
        if (j % config.temperatureInterval == 0) {
            // A signed byte, so 0xFE is -2. Samples between two readings repeat the last one.
            temperature = in.i8(offset);
            offset += 1;
            tempLow = std::min(tempLow.value_or(temperature), temperature);
            tempHigh = std::max(tempHigh.value_or(temperature), temperature);
        }
        // j counts from zero and the marker from one. The events belong to the sample just read,
        // which is appended only after they are handled.
        if (j + 1 == marker) {
            // Events, until the one that names the next marker.
            while (offset < in.size()) {
                const int code = in.u8(offset);
                auto fits = [&](int length) { return in.has(offset, length); };
                // Event times are seconds after the current sample. Raising last here lets an
                // event after the final sample lengthen the dive.
                auto at = [&](int seconds) {
                    const double t = time + seconds;
                    last = std::max(last, t);
                    return t;
                };
                if (code == 0x01) {
                    if (!fits(5)) {
                        // Moving to the end stops the sample loop as well; the sample in hand is
                        // still appended. The other short records below do the same.
                        offset = in.size();
                        break;
                    }
                    // The next marker is relative: at marker 10, a step of 5 puts the next events
                    // after the 15th sample.
                    marker += in.u16(offset + 3);
                    offset += 5;
                    break;
                }
                if (code == 0x02) {
                    if (!fits(3)) {
                        offset = in.size();
                        break;
                    }
                    offset += 3;
                } else if (code == 0x03) {
                    if (!fits(3)) {
                        offset = in.size();
                        break;
                    }
                    const int alarm = in.u8(offset + 1);
                    const double t = at(in.u8(offset + 2));
                    offset += 3;
                    // The high bit marks the end of an alarm: 0x03 is the start of decompression
                    // and 0x83 its end. Ends of other alarms add no event.
                    const std::optional<int> type = alarmEvent(alarm & 0x7F, group == Group::DX);
                    if (!type) {
                        THLog(QStringLiteral("\t"));
                        THLog(QStringLiteral("Date: %1").arg(dateText));
                        THLog(QString::asprintf("%s: unknown 0x03 alarm at %02d:%02d :  %02x", qPrintable(dateText),
                                                int(time) / 60, int(time) % 60, alarm));
                    } else if (!(alarm & 0x80)) {
                        dive.addEvent(*type, t);
                    } else if (*type == THEventTypeDecoStart) {
                        dive.addEvent(THEventTypeDecoEnd, t);
                    }
                } else if (code == 0x04) {
                    if (!fits(5)) {
                        offset = in.size();
                        break;
                    }
                    const double t = at(in.u8(offset + 2));
                    const int heading = in.u16(offset + 3);
                    offset += 5;
                    // 0xFFFF means a bookmark without a heading; otherwise the value is in half
                    // degrees, so 180 reads as 90°.
                    if (heading == 0xFFFF)
                        dive.addEvent(THEventTypeBookmark, t);
                    else
                        dive.addEvent(THEventTypeHeading, t, QStringLiteral("Heading: %1°").arg(heading / 2));
                } else if (code == 0x05) {
                    if (!fits(3)) {
                        offset = in.size();
                        break;
                    }
                    // This record carries oxygen and seconds but no helium, so the helium value
                    // stays as it was.
                    const int newOxygen = in.u8(offset + 1);
                    const int seconds = in.u8(offset + 2);
                    const double t = at(seconds);
                    offset += 3;
                    dive.addEvent(THEventTypeGasChange, t, QString::number(newOxygen));
                    // The old tank is closed before the new oxygen value is taken over.
                    closeGas(seconds);
                    oxygen = newOxygen;
                } else if (code == 0x06) {
                    const int length = longGasRecord ? 6 : 5;
                    const int kind = in.u8(offset + 1);
                    const bool setPoint = kind == 0xD0 || kind == 0xE0;
                    // A set point takes its time from byte 5, so six bytes must be present even on
                    // a model with five-byte records.
                    if (!fits(std::max(length, setPoint ? 6 : 5))) {
                        offset = in.size();
                        break;
                    }
                    const int newHelium = in.u8(offset + 2);
                    const int newOxygen = in.u8(offset + 3);
                    if (setPoint) {
                        // Stored in tenths: 13 is 1.3.
                        const double value = in.u8(offset + 4) / 10.0;
                        const double t = at(in.u8(offset + 5));
                        const bool low = kind == 0xD0;
                        dive.addEvent(low ? THEventTypeSetPointLow : THEventTypeSetPointHigh, t,
                                      THLocalized(low ? QStringLiteral("SetPointLow") : QStringLiteral("SetPointHigh"))
                                          .arg(value));
                    } else {
                        const int seconds = in.u8(offset + 4);
                        const double t = at(seconds);
                        dive.addEvent(THEventTypeGasChange, t,
                                      THLocalized(QStringLiteral("SwitchedToGas"))
                                          .arg(THUtilities::displayNameForGasWithOxygen(newOxygen, newHelium)));
                        closeGas(seconds);
                        oxygen = newOxygen;
                        helium = newHelium;
                    }
                    offset += length;
                } else {
                    THLog(QString::asprintf("(%s) unknown event at %02d:%02d :  %02x", qPrintable(dateText),
                                            int(time) / 60, int(time) % 60, code));
                    // The length of an unknown record is not known, so the search for a code goes
                    // on at the next byte.
                    offset += 1;
                }
            }
        }

        THSample sample;
        sample.time = float(time);
        sample.depth = float(depth);
        sample.air = float(pressure);
        sample.temp = float(temperature);
        // Ambient pressure is taken as one bar per 10 m plus one at the surface: 32 percent at 20
        // m gives 0.32 * 30 / 10 = 0.96. A gas change in this sample's events already counts.
        if (!noPPO2)
            sample.ppo2 = float(oxygen / 100.0 * (depth + 10) / 10);
        dive.samples.push_back(sample);
        depthSum += depth;
        last = std::max(last, time);
        // Advanced after the sample is stored, so the first sample lies at 0 and time ends one
        // interval past the last.
        time += interval;
        gasTime += interval;
        ++j;
    }

    if (!free) {
        // Takes off that extra interval. Four samples 10 s apart leave gasTime at 40 and last at
        // 30, so the tank gets 30 s; an event at 35 s would make it 35.
        double duration = gasTime;
        if (time - last > 0)
            duration -= time - last;
        dive.tanks.push_back({double(oxygen), double(helium), startPressure, lastPressure, duration, std::nullopt});
    }
    dive.profileBlob = THProfileBlob::Version1;
    dive.computer = context.computer;
    dive.computerSerial = context.serial;
    dive.sampleInterval = double(interval);
    dive.repetitiveDiveNumber = repetitive;
    // In minutes: 2 h 15 min is stored as 135.
    dive.surfaceInterval = double(siHours * 60 + siMinutes);
    dive.rgbmPercent = double(rgbm);
    dive.altitudeMode = modeText("A", altitude);
    dive.personalMode = modeText("P", personal);
    dive.maxDepth = maxDepth;
    dive.cns = double(cns);
    dive.gasModel = gasModelName(gasMode, dateText);
    dive.decoModel =
        THLocalized(group == Group::DX ? QStringLiteral("DecoModelSuuntoFused") : QStringLiteral("DecoModelSuunto"));
    dive.hasPPO2 = !noPPO2;
    dive.hasAir = hasAir;
    dive.hasTemp = tempLow.has_value();
    dive.hasNDT = false;
    // The limits are set only when at least one temperature was read.
    if (tempLow) {
        dive.tempLow = *tempLow;
        dive.tempHigh = *tempHigh;
    }
    dive.averageDepth = dive.samples.empty() ? 0.0 : depthSum / double(dive.samples.size());
    // Either the computer's own dive time or the time of the latest sample or event, both in
    // seconds.
    dive.totalDuration = context.preferBottomTime ? headerDiveTime : int(last);
    dive.rawData = data;
    dive.parserType = kDStyleParserType;
    dive.parserVersion = 1;
    return dive;
}

// ---- Vyper style ------------------------------------------------------------------------------

namespace {

// Year, month, day, hour and minute lie in five consecutive bytes from yearAt. The fixed 0 at the
// end fills the place of the seconds, which this start time does not have: 4, 7, 9, 14, 30 gives
// "20047914300-" and the serial.
QString twoDigitIdentifier(const THByteReader &in, qint64 yearAt, const QString &serial)
{
    return QString::asprintf("%d%d%d%d%d0-", fullYear(in.u8(yearAt)), in.u8(yearAt + 1), in.u8(yearAt + 2),
                             in.u8(yearAt + 3), in.u8(yearAt + 4))
           + serial;
}

// Sets dive.start only for a real date and time; on false the caller must give the dive up.
bool twoDigitStart(const THByteReader &in, qint64 yearAt, const Context &context, THDecodedDive &dive)
{
    const QDate date(fullYear(in.u8(yearAt)), in.u8(yearAt + 1), in.u8(yearAt + 2));
    const QTime time(in.u8(yearAt + 3), in.u8(yearAt + 4), 0);
    if (!date.isValid() || !time.isValid()) {
        THLog(QStringLiteral("[Suunto] The dive's date is no real date."));
        return false;
    }
    dive.start = THDecodedStart::wallClock(date, time, context.zone);
    return true;
}

// One nibble packs both modes in base three: 7 gives A1 (7 % 3) and P2 (7 / 3).
void modes(const THByteReader &in, THDecodedDive &dive)
{
    const int m = in.u8(4) & 0x0F;
    dive.altitudeMode = modeText("A", m % 3);
    dive.personalMode = modeText("P", m / 3);
}

// Fills what the Vyper and Spyder headers hold in the same first five bytes. The flags are false
// because the samples of both decoders carry time and depth only.
void commonTotals(const THByteReader &in, const Context &context, THDecodedDive &dive)
{
    dive.profileBlob = THProfileBlob::Version1;
    dive.computer = context.computer;
    dive.computerSerial = context.serial;
    dive.surfaceInterval = double(in.u8(1) * 60 + in.u8(0));
    dive.repetitiveDiveNumber = int(in.u8(2));
    dive.sampleInterval = double(in.u8(3));
    dive.rgbmPercent = 0.0;
    dive.hasAir = false;
    dive.hasTemp = false;
    dive.hasNDT = false;
    dive.decoModel = THLocalized(QStringLiteral("DecoModelSuunto"));
    modes(in, dive);
}

// Codes without an event give no value; the caller handles 0x7D and 0x87 itself.
std::optional<int> vyperEvent(int byte)
{
    switch (byte) {
    case 0x7A:
        return THEventTypeAscentRate;
    case 0x7B:
        return THEventTypeAttention;
    case 0x7C:
        return THEventTypeBookmark;
    case 0x7E:
        return THEventTypeDeco;
    case 0x7F:
        return THEventTypeSafetyStopCeilingError;
    case 0x81:
        return THEventTypeMandatorySafetyStopViolation;
    default:
        return std::nullopt;
    }
}

// Depth bytes are signed changes from -120 (0x88) to +120 (0x78); the values between are left for
// codes.
bool isVyperDepthByte(int byte)
{
    return byte <= 0x78 || byte >= 0x88;
}

}

QString vyperIdentifier(const QByteArray &data, const QString &serial)
{
    return twoDigitIdentifier(THByteReader(data), 9, serial);
}

// A depth byte is turned into a sample only when the next byte is looked at, and an event waits in
// pending for the sample after it. The two rules together give an event the time of the next depth
// sample.
THDecodedDive decodeVyperStyle(const QByteArray &data, const Context &context)
{
    THDecodedDive dive;
    const THByteReader in(data);
    // Fourteen bytes are the header; the minimum also keeps the reads counted back from the end
    // inside the data.
    if (in.size() < 14) {
        THLog(QStringLiteral("[Suunto] The dive of %1 bytes is shorter than its header.").arg(in.size()));
        return dive.failWithoutMessage();
    }
    dive.identifier = vyperIdentifier(data, context.serial);
    if (!twoDigitStart(in, 9, context, dive))
        return dive.failWithoutMessage();

    const int interval = in.u8(3);
    // Pressures are stored in steps of 2 bar: 100 is 200 bar, about 2901 psi. The end pressure is
    // the second byte from the end, not part of the header.
    const double startPressure = in.u8(5) * 2 * kVyperPsi;
    const double endPressure = in.u8(in.size() - 2) * 2 * kVyperPsi;
    // Zero means no nitrox mix was set, and then bit 0x40 tells a gauge dive from one on air.
    int oxygen = in.u8(6);
    if (oxygen != 0) {
        dive.gasModel = THLocalized(QStringLiteral("Nitrox"));
    } else {
        oxygen = 21;
        dive.gasModel = THLocalized((in.u8(4) & 0x40) ? QStringLiteral("Gauge") : QStringLiteral("Air"));
    }

    double time = 0, gasTime = 0, depthFeet = 0, depthSum = 0, maxDepth = 0;
    std::optional<THDecodedEvent> pending;
    bool changed = false;
    // Gives the waiting event the time of this sample, then moves both clocks on by one interval.
    // Only one event can wait, so of two event bytes in a row the later one is kept.
    auto append = [&](double depth) {
        THSample sample;
        sample.time = float(time);
        sample.depth = float(depth);
        dive.samples.push_back(sample);
        if (pending) {
            pending->time = time;
            dive.events.push_back(*pending);
            pending.reset();
        }
        time += interval;
        gasTime += interval;
    };

    append(0); // the start, before the first byte
    bool previousWasDepth = false;
    if (in.size() >= 15) {
        for (qint64 offset = 14; offset < in.size(); ++offset) {
            const int byte = in.u8(offset);
            // Has to run before the current byte is examined, or a new event would land on the
            // previous depth.
            if (previousWasDepth)
                append(depthFeet * kFeet);
            previousWasDepth = false;
            // The end mark; the bytes after it are not part of the profile.
            if (byte == 0x80)
                break;
            if (isVyperDepthByte(byte)) {
                // Changes add up in feet: 5, 3 and 0xFE give 5, 8 and 6 ft, the last being about
                // 1.83 m.
                depthFeet += std::int8_t(byte);
                const double depth = depthFeet * kFeet;
                depthSum += depth;
                maxDepth = std::max(maxDepth, depth);
                previousWasDepth = true;
            } else if (const std::optional<int> type = vyperEvent(byte)) {
                pending = THDecodedEvent{*type, 0, QString(), -1};
            } else if (byte == 0x87) {
                if (offset + 1 >= in.size())
                    break;
                // Steps over the oxygen byte, which would otherwise be read as a depth change.
                const int newOxygen = in.u8(++offset);
                // The header gives one start and one end pressure for the whole dive, so the first
                // tank takes both and later ones get 0.
                dive.tanks.push_back({double(oxygen), 0.0, changed ? 0.0 : startPressure, changed ? 0.0 : endPressure,
                                      gasTime, std::nullopt});
                changed = true;
                gasTime = 0;
                oxygen = newOxygen;
                pending = THDecodedEvent{THEventTypeGasChange, 0,
                                         THLocalized(QStringLiteral("SwitchedToGas"))
                                             .arg(THUtilities::displayNameForGasWithOxygen(newOxygen, 0)),
                                         -1};
            } else if (byte != 0x7D) {
                pending.reset(); // 0x79, 0x82 to 0x86
            }
        }
        // Reached with a depth still waiting only when the data ends without 0x80.
        if (previousWasDepth)
            append(depthFeet * kFeet);
    }
    // Closes the profile one interval after the last sample: three depths 20 s apart lie at 20, 40
    // and 60 s after the start sample, and the end at 80 s, which is also the total duration.
    THSample end;
    end.time = float(time);
    dive.samples.push_back(end);

    dive.tanks.push_back(
        {double(oxygen), 0.0, changed ? 0.0 : startPressure, changed ? 0.0 : endPressure, gasTime, std::nullopt});
    // Two signed temperatures before the end pressure; taking the larger and the smaller makes
    // their order unimportant.
    const double a = in.i8(in.size() - 4), b = in.i8(in.size() - 3);
    dive.tempHigh = std::max(a, b);
    dive.tempLow = std::min(a, b);
    dive.airTemp = double(in.u8(8));
    dive.maxDepth = maxDepth;
    // The start and end samples are in the count, so it cannot be zero.
    dive.averageDepth = depthSum / double(dive.samples.size());
    dive.totalDuration = int(time);
    commonTotals(in, context, dive);
    dive.rawData = data;
    dive.parserType = kVyperStyleParserType;
    dive.parserVersion = 1;
    return dive;
}

// ---- Spyder style -----------------------------------------------------------------------------

QString spyderIdentifier(const QByteArray &data, const QString &serial)
{
    return twoDigitIdentifier(THByteReader(data), 6, serial);
}

// Simpler than the Vyper stream: events are added at once, there are no gas changes, and no start
// or end sample is added.
THDecodedDive decodeSpyderStyle(const QByteArray &data, const Context &context)
{
    THDecodedDive dive;
    const THByteReader in(data);
    // Eleven bytes are the header, and the profile begins right after it.
    if (in.size() < 11) {
        THLog(QStringLiteral("[Suunto] The dive of %1 bytes is shorter than its header.").arg(in.size()));
        return dive.failWithoutMessage();
    }
    dive.identifier = spyderIdentifier(data, context.serial);
    if (!twoDigitStart(in, 6, context, dive))
        return dive.failWithoutMessage();

    const int interval = in.u8(3);
    double time = 0, depthFeet = 0, depthSum = 0, maxDepth = 0;
    bool previousWasDepth = false;
    qint64 profileBytes = 0;
    std::optional<double> temperature;
    for (qint64 offset = 11; offset < in.size(); ++offset) {
        const int byte = in.u8(offset);
        // The byte after the end mark is a signed temperature. Leaving before the clock moves
        // keeps time at the last sample when 0x80 directly follows a depth.
        if (byte == 0x80) {
            if (offset + 1 < in.size())
                temperature = double(in.i8(offset + 1));
            break;
        }
        // Time moves on once after a depth, whatever byte comes next, so an event between two
        // depths gets the time of the second.
        if (previousWasDepth)
            time += interval;
        previousWasDepth = false;
        ++profileBytes;
        switch (byte) {
        case 0x7E:
            dive.addEvent(THEventTypeDeco, time);
            break;
        case 0x81:
            dive.addEvent(THEventTypeAscentRate, time);
            break;
        case 0x7F:
            dive.addEvent(THEventTypeSafetyStopCeilingError, time);
            break;
        // These two codes add neither an event nor a depth.
        case 0x7D:
        case 0x82:
            break;
        // All other bytes are signed changes in feet, including values that are codes in the Vyper
        // stream: 0x7A is +122 here.
        default: {
            depthFeet += std::int8_t(byte);
            const double depth = depthFeet * kFeet;
            THSample sample;
            sample.time = float(time);
            sample.depth = float(depth);
            dive.samples.push_back(sample);
            depthSum += depth;
            maxDepth = std::max(maxDepth, depth);
            previousWasDepth = true;
        }
        }
    }

    // No mix or pressure is read from this format, so the whole dive is one tank of air.
    dive.tanks.push_back({21.0, 0.0, 0.0, 0.0, time, std::nullopt});
    dive.gasModel = THLocalized(QStringLiteral("Air"));
    if (temperature) {
        dive.tempHigh = *temperature;
        dive.tempLow = *temperature;
    }
    dive.airTemp = 0.0;
    dive.maxDepth = maxDepth;
    // The count is zero when the end mark comes first or no byte follows the header.
    dive.averageDepth = profileBytes ? depthSum / double(profileBytes) : 0.0;
    dive.totalDuration = int(time);
    commonTotals(in, context, dive);
    dive.rawData = data;
    dive.parserType = kSpyderStyleParserType;
    dive.parserVersion = 1;
    return dive;
}

}
