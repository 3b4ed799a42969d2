/*
 * Turns the raw bytes of one recorded dive into a THDecodedDive. The model settles where the
 * version byte lies, and the version then settles the header offsets, the sample entries and the
 * gas table, which must all be known before a sample can be read. A Walk carries gas, pressure,
 * temperature and supply from sample to sample and writes into the same dive that decode returns.
 * The summary fields are filled from the Walk after the loop. A record that cannot be decoded
 * leaves early with a Failure kind and an answer number.
 */
#include "THOSTCDecoder.h"

#include "parsers/THByteReader.h"
#include "parsers/THMachineZone.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "samples/THSampleTemperatures.h"
#include "util/THUnitConstants.h"
#include "util/THUtilities+GasNames.h"

#include <algorithm>
#include <array>

namespace THOSTC {

namespace {

constexpr double kPsi = THUnitConstants::kPsiPerBar;

enum class Group { Frog, OSTC3, Sport, Classic };

// The group decides where the version byte lies and which bytes hold the deco model and dive mode;
// the rest of the layout follows the version. Names must match exactly, and any other name falls
// to Classic.
Group groupOf(const QString &model)
{
    static const QStringList ostc3 = {QStringLiteral("OSTC 2"), QStringLiteral("OSTC 2 TR"), QStringLiteral("OSTC 3"),
                                      QStringLiteral("OSTC 4"), QStringLiteral("OSTC cR")};
    if (model == QLatin1String("Frog"))
        return Group::Frog;
    if (ostc3.contains(model))
        return Group::OSTC3;
    if (model == QLatin1String("Sport"))
        return Group::Sport;
    return Group::Classic;
}

// Where a version keeps its values: the fields ending in At are byte offsets from the start of the
// record, size is the header's length, and diveTime and interval are in seconds. headerOf fills it
// by position, so the order of the fields must not change.
struct Header {
    int version = 0;
    qint64 size = 0;
    qint64 dateAt = 0;
    qint64 maxDepthAt = 0;
    qint64 salinityAt = 0;
    qint64 firmwareAt = 0;
    int diveTime = 0;
    int interval = 0;
    bool modern = false; // 0x23 and 0x24
};

// One kind of value that samples may carry: size is its length in bytes, and it is present in
// every divisor-th sample. Divisor 0 means that it does not occur.
struct Entry {
    int type = 0;
    int size = 0;
    int divisor = 0;
};

// Percentages. 0/0 stands for no gas and gets no tank row.
struct Gas {
    int oxygen = 21;
    int helium = 0;
};

Header headerOf(const THByteReader &in, int version)
{
    Header h;
    h.version = version;
    h.modern = version >= 0x23;
    switch (version) {
    case 0x20:
        // Version 0x20 keeps the dive time as minutes and a byte of seconds, so 42 and 30 give
        // 2550.
        h = {version, 47, 3, 8, 43, 32, in.u16(10) * 60 + in.u8(12), in.u8(36), false};
        break;
    case 0x21:
        // Dividing and multiplying by 60 in integers cuts the seconds down to whole minutes: 2559
        // becomes 2520.
        h = {version, 57, 3, 8, 43, 32, in.u16(47) / 60 * 60, in.u8(36), false};
        break;
    case 0x22:
        h = {version, 256, 9, 14, 43, 32, in.u16(47) / 60 * 60, in.u8(36), false};
        break;
    default:
        // From 0x23 on the interval lies behind the 256-byte header, at byte 259, followed by the
        // entry count at 260 and the entries from 261.
        h = {version, 256, 12, 17, 70, 48, in.u16(75) / 60 * 60, in.u8(256 + 3), true};
        break;
    }
    return h;
}

// The sample-information entries; false for an entry the layout does not allow.
bool configurationOf(const THByteReader &in, const Header &h, std::vector<Entry> &entries, int &count)
{
    if (h.modern) {
        count = in.u8(h.size + 4);
        // More than seven entries is not reported as an error here. The count goes back to decode
        // with no entries read, and decode passes over the dive.
        if (count > 7)
            return true;
        for (int i = 0; i < count; ++i) {
            const qint64 at = h.size + 5 + 3 * qint64(i);
            entries.push_back({in.u8(at), in.u8(at + 1), in.u8(at + 2)});
        }
    } else {
        count = 6;
        // Older versions have six fixed entries whose type is their position, each packed into one
        // byte: 0x26 means 2 bytes in every sixth sample.
        for (int i = 0; i < 6; ++i)
            entries.push_back({i, in.u8(37 + i) >> 4, in.u8(37 + i) & 0x0F});
    }
    for (const Entry &e : entries) {
        // An entry that does not occur is never read, so its size does not matter.
        if (e.divisor == 0)
            continue;
        // sampleInformation reads two bytes for these types whatever size says, but steps on by
        // size. Any other size would shift the entries that follow.
        if ((e.type == 0 || e.type == 1 || e.type == 6) && e.size != 2)
            return false;
        if (e.type == 5 && e.size != 1 && e.size != 2)
            return false;
    }
    return true;
}

// Fills the gas table and sets initial to the 1-based number of the starting gas. It is not
// checked against the table here; decode does that before using it as an index.
std::vector<Gas> gasesOf(const THByteReader &in, const Header &h, int &initial)
{
    std::vector<Gas> gases;
    if (h.version == 0x22) {
        // Version 0x22 stores oxygen alone, at bytes 25, 27 and 29, so helium is taken as 0.
        for (int i = 0; i < 3; ++i)
            gases.push_back({in.u8(25 + 2 * i), 0});
        initial = in.u8(31);
    } else if (h.modern) {
        initial = 0;
        for (int i = 0; i < 5; ++i) {
            const qint64 at = 28 + 4 * i;
            gases.push_back({in.u8(at), in.u8(at + 1)});
            // The first gas whose fourth byte is 1 is the starting gas, and later ones marked the
            // same way do not replace it. With none marked, gas 1 is used.
            if (initial == 0 && in.u8(at + 3) == 1)
                initial = i + 1;
        }
        if (initial == 0)
            initial = 1;
    } else {
        for (int i = 0; i < 5; ++i)
            gases.push_back({in.u8(19 + 2 * i), in.u8(20 + 2 * i)});
        initial = in.u8(31);
    }
    return gases;
}

// Maps the low four bits of a sample's event flags to an event type. 0 means that no event is due.
int alarmEvent(int code)
{
    switch (code) {
    case 1:
        return THEventTypeAscentRate;
    case 2:
    case 3:
        return THEventTypeMandatorySafetyStopViolation;
    case 4:
        return THEventTypePO2;
    case 5:
        return THEventTypePO2High;
    case 6:
        return THEventTypeBookmark;
    case 7:
        return THEventTypeLowBattery;
    default:
        return 0;
    }
}

// The walk over the samples and what it gathers.
struct Walk {
    Walk(const THByteReader &reader, const Header &header, const std::vector<Entry> &sampleEntries,
         const std::vector<Gas> &gasTable, bool oldFirmware, THDecodedDive &decoded)
        : in(reader), h(header), entries(sampleEntries), gases(gasTable), oldOSTC4Firmware(oldFirmware), dive(decoded)
    {
    }

    // References, not copies: the reader, header, entries, gas table and dive must all outlive the
    // Walk.
    const THByteReader &in;
    const Header &h;
    const std::vector<Entry> &entries;
    const std::vector<Gas> &gases;
    bool oldOSTC4Firmware = false;
    THDecodedDive &dive;

    Gas gas;
    QString supply = THLocalized(QStringLiteral("SupplyTypeOpen"));
    bool nitrox = false, trimix = false;
    // Seconds spent on the current gas since the last switch; it becomes the duration in that
    // gas's tank row.
    int segment = 0;
    // The current gas's first pressure in bar, empty until a reading arrives after a switch.
    std::optional<double> tankStart;
    double tankEnd = 0;
    bool pressureSeen = false;
    double temperature = THSampleTemperatures::kNoReading;
    bool temperatureSeen = false;
    std::optional<double> low, high;
    int ndt = 171;
    double nextStop = 0;
    double ppo2 = 0;
    // Once a sensor value has been read, decode stops calculating ppO2 from depth and gas.
    bool sensorSeen = false;
    std::optional<double> setPointLow, setPointHigh;
    bool hasAir = false, hasNDT = false, hasPPO2 = false, decompression = false;
    double depthSum = 0;
    std::optional<double> cns;

    // Both flags only ever turn on, so one breathed gas is enough to mark the whole dive: 32/0
    // sets nitrox, 18/45 sets trimix and 21/0 sets neither.
    void noteGas()
    {
        nitrox = nitrox || (gas.helium == 0 && gas.oxygen != 21);
        trimix = trimix || gas.helium != 0;
    }

    // Closes the current gas's stretch as a tank row (with its supply type when asked).
    void addRow(bool withSupply)
    {
        dive.tanks.push_back({double(gas.oxygen), double(gas.helium), pressureSeen ? tankStart.value_or(0) * kPsi : 0.0,
                              pressureSeen ? tankEnd * kPsi : 0.0, double(segment), std::nullopt});
        // Keeps the supply list as long as the tank list, so that one index fits both. A row
        // closed without a supply type gets an empty entry.
        dive.tankSupplyTypes.resize(dive.tanks.size());
        if (withSupply)
            dive.tankSupplyTypes.back() = supply;
    }

    void switchGas(const Gas &next, bool withSupply, double time)
    {
        // The row must be added before gas, segment and tankStart change, because addRow describes
        // the gas being left from those fields.
        if (gas.oxygen != 0 || gas.helium != 0)
            addRow(withSupply);
        gas = next;
        dive.addEvent(THEventTypeGasChange, time,
                      THLocalized(QStringLiteral("SwitchedToGas"))
                          .arg(THUtilities::displayNameForGasWithOxygen(gas.oxygen, gas.helium)));
        segment = 0;
        tankStart.reset();
        noteGas();
    }

    // Reads the entries due in sample number, counted from 1, and moves r past them. With divisor
    // 6 an entry is present in samples 6, 12, 18 and so on. Types without a case are still stepped
    // over by their size, which keeps r in line for what follows.
    void sampleInformation(qint64 &r, int number)
    {
        for (const Entry &e : entries) {
            if (e.divisor == 0 || number % e.divisor != 0)
                continue;
            switch (e.type) {
            case 0:
                // Signed tenths of a degree: 185 is 18.5 and -15 is -1.5.
                temperature = in.i16(r) / 10.0;
                if (!temperatureSeen) {
                    temperatureSeen = true;
                    // Samples stored before the first reading hold kNoReading, so they are given
                    // this first temperature.
                    for (THSample &s : dive.samples)
                        s.temp = float(temperature);
                    low = high = temperature;
                }
                break;
            case 1:
                // For an OSTC 4 with firmware below 0x0810 these two bytes are stepped over but
                // not used, so ndt and nextStop keep their starting values.
                if (!oldOSTC4Firmware) {
                    nextStop = in.u8(r);
                    ndt = in.u8(r + 1);
                    if (nextStop > 0)
                        decompression = true;
                    else
                        hasNDT = true;
                }
                break;
            case 3: {
                double sum = 0;
                int sensors = 0;
                // Up to three sensors of three bytes each: the ppO2 in hundredths, then a 16-bit
                // value that must not be 0 for the sensor to count. Readings of 130 and 126 with a
                // third sensor at 0 average to 1.28.
                for (int g = 0; g < 3 && 3 * (g + 1) <= e.size; ++g) {
                    if (in.u16(r + 3 * g + 1) > 0) {
                        sum += in.u8(r + 3 * g) / 100.0;
                        ++sensors;
                    }
                }
                if (sensors > 0) {
                    ppo2 = sum / sensors;
                    if (!sensorSeen) {
                        sensorSeen = true;
                        // Earlier samples hold a ppO2 calculated from depth; the first measured
                        // value replaces it, so that the profile does not mix the two.
                        for (THSample &s : dive.samples)
                            s.ppo2 = float(ppo2);
                    }
                    hasPPO2 = true;
                }
                break;
            }
            case 5:
                cns = e.size == 2 ? in.u16(r) : in.u8(r);
                break;
            case 6: {
                const double p = in.u16(r) / 10.0;
                tankEnd = p;
                // Only the first reading after a switch sets the start, while tankEnd follows
                // every reading.
                if (!tankStart)
                    tankStart = p;
                if (p > 0) {
                    hasAir = true;
                    pressureSeen = true;
                }
                break;
            }
            default:
                break;
            }
            r += e.size;
        }
    }
};

// Logs the message and marks the dive as failed with it. Callers pass the dive once it has an
// identifier, so that the failure can be tied to a dive.
Decoded failed(Failure failure, int answer, const QString &message, THDecodedDive dive = {})
{
    THLog(QStringLiteral("[OSTC] %1").arg(message));
    Decoded d{std::move(dive), failure, answer};
    d.dive.fail(message);
    return d;
}

}

// The version byte is at 2 for the Classic group and at 8 for the others. Returns -1 when the data
// is too short to hold it.
int versionOf(const QByteArray &data, const QString &model)
{
    const THByteReader in(data);
    const qint64 at = groupOf(model) == Group::Classic ? 2 : 8;
    return in.has(at, 1) ? in.u8(at) : -1;
}

// Decodes one record. With preferBottomTime, the OSTC 2, 2 TR, 3 and 4 take their duration from
// the header's bottom time instead of the number of samples.
Decoded decode(const QByteArray &data, const THCableDecoders::Context &context, bool preferBottomTime)
{
    const THByteReader in(data);
    const Group group = groupOf(context.model);
    const int version = versionOf(data, context.model);
    if (version < 0)
        return failed(Failure::Reject, -1, QStringLiteral("A record of %1 bytes holds no version.").arg(in.size()));
    THLog(QString::asprintf("[OSTC] Version 0x%02x", version));
    if (version < 0x20 || version > 0x24)
        return failed(Failure::Stop, 0, QString::asprintf("Unknown data format Version: %02x", version));
    const Header h = headerOf(in, version);
    // The samples follow the header directly in older versions. From 0x23 on, five bytes and three
    // for each entry come between: with 4 entries they start at 256 + 5 + 12 = 273.
    const qint64 samplesAt = h.size + (h.modern ? 5 + 3 * qint64(in.u8(h.size + 4)) : 0);
    if (!in.has(0, h.modern ? h.size + 5 : h.size))
        return failed(Failure::Reject, -1,
                      QStringLiteral("A record of %1 bytes holds no whole header.").arg(in.size()));

    const int firmware = context.model == QLatin1String("OSTC 4") ? in.u16(h.firmwareAt) : in.be16(h.firmwareAt);
    THLog(QString::asprintf("[OSTC] Firmware: %04x", firmware));
    // The date is stored as year, month, day from 0x23 on and as month, day, year before; hour and
    // minute follow in both.
    const qint64 p = h.dateAt;
    const int year = 2000 + in.u8(h.modern ? p : p + 2);
    const int month = in.u8(h.modern ? p + 1 : p), day = in.u8(h.modern ? p + 2 : p + 1);
    const int hour = in.u8(p + 3), minute = in.u8(p + 4);
    THDecodedDive dive;
    // Set before the date is checked, so a refused dive still carries it. The seconds are fixed at
    // 0: 17 May 2024, 09:30 gives the serial followed by "-20240517093000".
    dive.identifier =
        context.serial + QString::asprintf("-%04d%02d%02d%02d%02d%02d", year, month, day, hour, minute, 0);
    THLog(QStringLiteral("[OSTC] Identifier: %1").arg(dive.identifier));
    const QDate date(year, month, day);
    const QTime time(hour, minute);
    if (!date.isValid() || !time.isValid())
        return failed(Failure::Reject, -1, QStringLiteral("The dive's date is no real date."), dive);

    std::vector<Entry> entries;
    int count = 0;
    if (!configurationOf(in, h, entries, count))
        return failed(Failure::Reject, -9, QStringLiteral("The sample configuration is not valid."), dive);
    if (count > 7) {
        THLog(QStringLiteral("[OSTC] %1 sample entries: the dive is passed over.").arg(count));
        Decoded d{dive, Failure::Skip, 1};
        d.dive.failWithoutMessage();
        return d;
    }
    int initial = 0;
    const std::vector<Gas> gases = gasesOf(in, h, initial);
    if (initial < 1 || initial > int(gases.size()))
        return failed(Failure::Stop, 0, QStringLiteral("Error reading initial gas."), dive);

    // Newer versions store only the part above 100, so 3 means 103. Values outside 100 to 104
    // count as 100, fresh water.
    int salinity = in.u8(h.salinityAt) + (h.modern ? 100 : 0);
    if (salinity < 100 || salinity > 104)
        salinity = 100;
    // Pressure change per metre of water, in pascals: 9806.65 at salinity 100. A sample pressure
    // of 2000 mbar then gives 200000 / 9806.65 = 20.39 m.
    const double g = salinity * 9.80665 * 10;

    // Set only for the OSTC3 group, so having a value at all also tells the gas model choice below
    // which group this is.
    std::optional<int> diveMode;
    bool apnea = false;
    QString decoModel;
    if (group == Group::Frog) {
        const int model = in.u8(51);
        decoModel = model == 0   ? THLocalized(QStringLiteral("DecoModelZHL"))
                    : model == 1 ? THLocalized(QStringLiteral("DecoModelZHLGF"))
                                 : QString();
        apnea = model == 2;
    } else if (group == Group::OSTC3) {
        const int model = in.u8(79);
        decoModel = model == 0   ? THLocalized(QStringLiteral("DecoModelZHL"))
                    : model == 1 ? THLocalized(QStringLiteral("DecoModelZHLGF"))
                                 : QString();
        diveMode = in.u8(82);
    } else {
        decoModel = THLocalized(QStringLiteral("DecoModelZHL"));
    }

    dive.sampleInterval = double(h.interval);
    Walk walk{in, h, entries, gases, context.model == QLatin1String("OSTC 4") && firmware < 0x0810, dive};
    walk.gas = gases[size_t(initial - 1)];
    if (diveMode == 1)
        walk.supply = THLocalized(QStringLiteral("SupplyTypeClosed"));
    // The starting CNS, which type 5 entries in the samples overwrite; the last one read is what
    // the dive keeps.
    walk.cns = h.modern ? std::optional<double>(in.u16(53)) : std::optional<double>(0.0);
    walk.noteGas();

    double elapsed = 0;
    int previousAlarm = 0;
    qint64 at = samplesAt;
    // A sample needs at least three bytes: two of pressure and one of length. The loop body runs
    // before its condition is tested, so a dive time of 0 must be ruled out here. It ends once
    // elapsed reaches the dive time: 60 seconds at an interval of 10 gives six samples.
    if (in.has(at, 3) && h.diveTime != 0) {
        do {
            const int pressure = in.u16(at);
            const int lengthByte = in.u8(at + 2);
            // The low seven bits count the bytes after the length byte, and the top bit says that
            // event flags come first: 0x85 means five bytes, beginning with flags.
            const qint64 end = at + 3 + (lengthByte & 0x7F);
            if (end > in.size())
                return failed(Failure::Reject, -1, QStringLiteral("A sample runs past the dive."), dive);
            // Reads stay inside the data; a sample that needs more than it declares is refused.
            const THByteReader &sample = in;
            elapsed += h.interval;
            // Added before any switch in this sample, so the interval that ends here counts for
            // the gas breathed until now.
            walk.segment += h.interval;
            qint64 r = at + 3;
            int due = 0;
            QString detail;
            quint32 events = 0;
            if (lengthByte & 0x80) {
                int shift = 0;
                std::uint8_t byte = 0;
                do {
                    if (r >= end)
                        return failed(Failure::Reject, -1, QStringLiteral("error reading format"), dive);
                    byte = sample.u8(r++);
                    // Flag bytes come lowest first, so bit 0 of the second byte is 0x100. Further
                    // bytes are consumed but not stored, because shifting a 32-bit value by 32 or
                    // more is undefined. Only newer versions continue on the top bit; in older
                    // ones that bit is the bailout flag.
                    if (shift < 32)
                        events |= quint32(byte) << shift;
                    shift += 8;
                } while (h.modern && (byte & 0x80));
            }
            const int code = int(events & 0x0F);
            // The alarm code is repeated for as long as the alarm lasts, so an event is due only
            // when it changes: codes 0, 1, 1, 0, 1 give two events.
            if (code != previousAlarm)
                due = alarmEvent(code);
            previousAlarm = code;
            // From here each flag that is set takes its bytes from r, so the checks must stay in
            // the order in which the data is stored.
            if (events & 0x10) {
                const Gas manual{sample.u8(r), sample.u8(r + 1)};
                r += 2;
                walk.switchGas(manual, false, elapsed);
            }
            if (events & 0x20) {
                const int number = sample.u8(r++);
                // Gas numbers start at 1, and this check guards the index below.
                if (number < 1 || number > int(gases.size()))
                    return failed(Failure::Reject, -1, QStringLiteral("Gas %1 is not in the gas table.").arg(number),
                                  dive);
                walk.switchGas(gases[size_t(number - 1)], true, elapsed);
            }
            if (h.modern && (events & 0x40)) {
                if (!sample.has(r, 1))
                    return failed(Failure::Stop, 0, QStringLiteral("error"), dive);
                // Hundredths of a bar: 130 is 1.30.
                const double setPoint = sample.u8(r++) / 100.0;
                due = THEventTypeSetPoint;
                detail = THLocalized(QStringLiteral("SetPoint")).arg(setPoint);
                walk.supply = THLocalized(QStringLiteral("SupplyTypeClosed"));
                walk.setPointLow = std::min(walk.setPointLow.value_or(setPoint), setPoint);
                walk.setPointHigh = std::max(walk.setPointHigh.value_or(setPoint), setPoint);
            }
            if (h.modern && (events & 0x100)) {
                const Gas bailout{sample.u8(r), sample.u8(r + 1)};
                r += 2;
                walk.switchGas(bailout, true, elapsed);
                // Changed after the switch, so that the row just closed keeps the supply it was
                // breathed with.
                walk.supply = THLocalized(QStringLiteral("SupplyTypeBailout"));
            }
            // This sample is not stored yet, hence the + 1. Back-filling inside the call therefore
            // reaches only earlier samples; this one takes the new values from walk below.
            walk.sampleInformation(r, int(dive.samples.size()) + 1);
            // Older versions store the set point and bailout bytes after the sample entries, not
            // before them.
            if (!h.modern && (events & 0x40)) {
                if (!sample.has(r, 1))
                    return failed(Failure::Stop, 0, QStringLiteral("error"), dive);
                const double setPoint = sample.u8(r++) / 100.0;
                due = THEventTypeSetPoint;
                detail = THLocalized(QStringLiteral("SetPoint")).arg(setPoint);
                walk.supply = THLocalized(QStringLiteral("SupplyTypeClosed"));
            }
            if (!h.modern && (events & 0x80)) {
                r += 2;
                walk.supply = THLocalized(QStringLiteral("SupplyTypeBailout"));
            }
            if (r > end)
                return failed(Failure::Reject, -1, QStringLiteral("A sample reads past its declared length."), dive);

            const double depth = pressure * 100.0 / g;
            // Without a sensor the ppO2 is the oxygen fraction times the absolute pressure, with
            // 10 m of water counted as 1 bar: 32 % at 30 m gives 0.32 * 4 = 1.28.
            if (!walk.sensorSeen) {
                walk.ppo2 = (walk.gas.oxygen / 100.0) * (depth + 10) / 10;
                walk.hasPPO2 = true;
            }
            THSample s;
            s.air = float(walk.tankEnd * kPsi);
            s.depth = float(depth);
            s.temp = float(walk.temperature);
            s.time = float(elapsed);
            s.ndt = walk.ndt;
            s.nextStopDepth = float(walk.nextStop);
            s.ppo2 = float(walk.ppo2);
            dive.samples.push_back(s);
            if (due)
                dive.addEvent(due, elapsed, detail);
            walk.depthSum += depth;
            if (walk.temperatureSeen) {
                walk.low = std::min(walk.low.value_or(walk.temperature), walk.temperature);
                walk.high = std::max(walk.high.value_or(walk.temperature), walk.temperature);
            }
            at = r;
        } while (in.has(at, 3) && elapsed < h.diveTime);
    }

    // The header's clock gives the dive's end (its start from version 0x24 on), in the
    // importer's zone; the dive is kept in this machine's zone.
    QDateTime clock(date, time, context.zone.isValid() ? context.zone : THMachineZone::zone());
    if (!h.modern || version == 0x23)
        clock = clock.addSecs(-h.diveTime);
    dive.start = THDecodedStart::atInstant(clock.toUTC(), THMachineZone::zone());

    // Counted before surface samples are dropped below, so the duration and the average depth
    // include them.
    const int sampleCount = int(dive.samples.size());
    int totalDuration = sampleCount * h.interval;
    static const QStringList bottomTimeModels = {QStringLiteral("OSTC 2"), QStringLiteral("OSTC 2 TR"),
                                                 QStringLiteral("OSTC 3"), QStringLiteral("OSTC 4")};
    if (preferBottomTime && bottomTimeModels.contains(context.model)) {
        const int bottom = in.u16(19) * 60 + in.u8(21);
        // The last gas takes up the difference, so that the tank rows still add up to the
        // duration: 2520 seconds of samples and a bottom time of 2420 take 100 seconds from it.
        walk.segment += bottom - totalDuration;
        totalDuration = bottom;
    }
    // A dive mode decides first, then apnea. The gases breathed decide only for models without a
    // dive mode, where trimix wins over nitrox.
    QString gasModel;
    if (diveMode == 2)
        gasModel = THLocalized(QStringLiteral("Gauge"));
    else if (diveMode == 1)
        gasModel = QStringLiteral("Closed Circuit");
    else if (diveMode)
        gasModel = THLocalized(QStringLiteral("Air"));
    else if (apnea) {
        gasModel = THLocalized(QStringLiteral("Free"));
        // Cleared before the flags are copied to the dive and turned into sample options, so a
        // free dive shows neither pressure nor no-stop time.
        walk.hasAir = walk.hasNDT = false;
    } else if (walk.trimix)
        gasModel = THLocalized(QStringLiteral("GasTrimix"));
    else if (walk.nitrox)
        gasModel = THLocalized(QStringLiteral("GasNitrox"));
    else
        gasModel = THLocalized(QStringLiteral("Air"));

    dive.totalDuration = totalDuration;
    dive.computer = context.computer;
    dive.computerSerial = context.serial;
    dive.rgbmPercent = 100.0;
    dive.altitudeMode = QStringLiteral("--");
    dive.personalMode = QStringLiteral("--");
    dive.hasAir = walk.hasAir;
    dive.hasNDT = walk.hasNDT;
    dive.hasPPO2 = walk.hasPPO2;
    dive.decompression = walk.decompression;
    dive.gasModel = gasModel;
    dive.averageDepth = sampleCount ? walk.depthSum / sampleCount : 0.0;
    // Taken from the header, in centimetres, and not from the samples: 3050 is 30.5 m.
    dive.maxDepth = in.u16(h.maxDepthAt) / 100.0;
    dive.decoModel = decoModel;
    dive.cns = walk.cns.value_or(0);
    dive.tempLow.setOptional(walk.low);
    dive.tempHigh.setOptional(walk.high);
    dive.setPointLow = walk.setPointLow.value_or(0);
    dive.setPointHigh = walk.setPointHigh.value_or(0);

    // Samples at the surface after the dive are dropped, each with its interval of the last gas.
    while (!dive.samples.empty() && dive.samples.back().depth <= 0.1f) {
        dive.samples.pop_back();
        // Held at 0, because the last switch may lie inside the stretch being dropped.
        walk.segment = std::max(0, walk.segment - h.interval);
    }
    // Temperature is always marked as present; the other options depend on what the samples held.
    THSampleOptions options = THSampleOptionTemp;
    if (walk.hasAir)
        options |= THSampleOptionAir;
    if (walk.hasNDT)
        options |= THSampleOptionNDT;
    if (walk.hasPPO2)
        options |= THSampleOptionPPO2;
    if (walk.decompression)
        options |= THSampleOptionDeco;
    dive.profileBlob = THProfileBlob::Version4;
    dive.sampleOptions = options;
    // A gas of 0 % oxygen and 0 % helium is no gas: the row is left out.
    if (!apnea && (walk.gas.oxygen != 0 || walk.gas.helium != 0))
        walk.addRow(true);
    dive.rawData = data;
    dive.parserType = kParserType;
    dive.parserVersion = 1;
    return {std::move(dive), Failure::None, 1};
}

}
