#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <span>

// The layouts of the Oceanic Atom 2 family's raw dives. Every model shares one frame (a header,
// fixed-size profile records, a 16-byte footer) but places and codes almost every field its own
// way; one row per model name says where and how. A name not in the table takes the last row.
namespace THAtom2 {

// How the start date and time are packed into the first bytes (p0, p1 ... = bytes 0, 1 ...).
enum class DateLayout {
    One, // year 2000 + bcd(((p3 & 0xC0) >> 2) | (p4 & 0x0F)), month p4 >> 4, day bcd(p3 & 0x3F)
    OneWithDecade, // as One; a year value below 10 names a year of the latest decade
    Two, // year 2000 + (p5 >> 5) + ((p7 & 0xE0) >> 2), month p3 & 0x0F, day ((p0 & 0x80) >> 3) + (p3 >> 4)
    Three, // year 2000 + ((p3 & 0xE0) >> 1) + (p4 & 0x0F), month p4 >> 4, day p3 & 0x1F
    Four, // year 2000 + p10, month p8, day p9
    Five, // year 2000 + (p3 & 0x1F), month p7 >> 4, day (p5 >> 4) + ((p3 & 0x80) >> 3)
    Six, // year 2000 + bcd(p13), month bcd(p14), day bcd(p15), hour p11, minute p10
};

// Raw depth of a regular record (sixteenths of a foot).
enum class DepthCoding {
    Byte3, // b3 * 16
    Bytes45, // b4 + 256 * (b5 & 0x0F)
    Bytes23, // b2 + 256 * (b3 & 0x0F)
};

// Temperature of a regular record (degrees Fahrenheit).
enum class TemperatureCoding {
    Byte6, // b6 and the step
    Byte3, // b3 and the step
    Byte1, // b1 and the step
    Byte11, // b11 and the step
    Packed, // ((b5 & 0x0C) << 4) | ((b7 >> 4) + (b7 & 0x0C) * 4)
    Byte7, // b7
    Running, // the previous record's value (at first the initial temperature byte) and the step
};

// The sign of the temperature step (b7 >> 2) & 3.
enum class StepRule {
    None,
    AddWhenB0Bit7, // added when b0 & 0x80, else subtracted
    SubtractWhenB0Bit7, // the reverse
    AddWhenB5Bit2, // added when b5 & 0x04, else subtracted
    SubtractWhenB5Bit2, // the reverse
};

// Cylinder pressure of a regular record (psi).
enum class PressureCoding {
    FivePsi, // ((b0 & 3) << 8 | b1) * 5; the first reading fills the earlier samples
    Bytes10And11, // (b11 & 0x0F) << 8 | b10; the first reading fills the earlier samples
    Word4, // u16(4)
    Drop, // the previous pressure minus b1
    None, // read as Drop, but never marks the cylinder pressure as seen
};

// No-decompression time (minutes) and next stop (units of 10 ft) of a regular record.
enum class NdtCoding {
    None,
    Word6Low10, // ndt u16(6) & 0x3FF, stop (b15 >> 4) & 7
    Word4Low12, // ndt u16(4) & 0xFFF, stop b5 >> 4
    Word6, // ndt u16(6), stop b10
    Word4Low10, // ndt u16(4) & 0x3FF, stop b5 >> 4
    Word6Low12, // ndt u16(6) & 0xFFF, stop b7 >> 4
};

// Tank records (b0 = 0xAA): the tank they name and its pressure.
enum class TankLayout {
    Mask, // always tank 0, pressure u16(6)
    Word6, // tank (b1 & 3) - 1, pressure (b7 & 0x0F) << 8 | b6
    Mix, // mix (b1 & 7) - 1, no pressure
    Bytes34, // tank (b1 & 3) - 1, pressure ((b3 & 0x0F) << 8 | b4) * 2
    Bytes45, // tank (b1 & 3) - 1, pressure ((b4 & 0x0F) << 8 | b5) * 2
};

enum ModelFlag : std::uint32_t {
    IntervalIndexPlusOne = 1u << 0, // the interval index is one higher (15 s for 3)
    DepthCappedByDeepest = 1u << 1, // stored depth never passes the deepest so far
    FooterTemperatureAt5 = 1u << 2, // footer temperature at length - 5, not - 10
    NoFooterMaxDepth = 1u << 3, // the footer holds no maximum depth
    HeaderTemperatureAt37 = 1u << 4, // header temperature at 0x37, not base + 0x1F
    DecoModelBitAt16 = 1u << 5, // bit 0x20 of byte 16 selects the Z model
    DecoModelBitAt20 = 1u << 6, // bit 0x20 of byte 20 selects the Z model
    AlwaysDecoModelZ = 1u << 7,
    TechMode = 1u << 8, // both mode bits set mean "Tech"
    FreediveOneSecond = 1u << 9, // freedive samples every second
    FreediveFooterTemperature = 1u << 10, // freedive samples take the footer temperature
    AirStartsUnseen = 1u << 11, // cylinder pressure counts as seen only once read
    NoUsablePressure = 1u << 12, // the records carry no usable cylinder pressure
    PressureAlwaysZero = 1u << 13,
    ClockTimestamps = 1u << 14, // records carry their own clock time
    FirstRecordSetsTankStart = 1u << 15, // the first record's pressure starts the tank
    FirstRecordRawTankStart = 1u << 16, // the first record's raw pressure starts the tank
    KeepsFooterTemperatureRange = 1u << 17, // high and low always include the footer temperature
    AscentAndDecoAlarms = 1u << 18,
    Bookmarks = 1u << 19, // bit 0x80 of b12 marks a bookmark
    TankRecordSample = 1u << 20, // a tank record also carries a sample
    TankRecordKeepsStart = 1u << 21, // a tank record never sets the dive start pressure
    SixMixes = 1u << 22, // six gas mixes in the header, CNS in the records
};

inline constexpr int kNone = -1;

struct Model {
    const char *name; // the exact model name; null for the row of any other name
    DateLayout dateLayout;
    int base; // header base: the header temperature is at base + 0x1F
    int oxygen; // oxygen percentage byte (SixMixes: the first of six)
    int interval; // sample-interval byte
    int cns; // CNS byte, or kNone
    int startPressure; // start pressure (psi), or kNone
    int startPressureWidth; // 2 (little-endian) or 1
    int initialTemperature; // first running temperature (°F), or kNone
    int profileStart;
    int recordSize;
    DepthCoding depth;
    TemperatureCoding temperature;
    StepRule step;
    PressureCoding pressure;
    NdtCoding ndt;
    TankLayout tank;
    std::uint32_t flags;

    bool has(ModelFlag flag) const { return (flags & flag) != 0; }
};

// Offsets of the six mixes' helium bytes (the oxygen bytes start at Model::oxygen).
inline constexpr int kMixHelium = 0x48;
inline constexpr int kMixCount = 6;
// The footer: the last 16 bytes of a dive.
inline constexpr int kFooterSize = 16;

// Every row, the row of any other name last.
std::span<const Model> models();
// The row of that exact name, else the last row.
const Model &modelForDevice(const QString &device);

// One past the highest header byte the model's header fields use.
int headerEnd(const Model &model);
// The shortest dive the model can be read from: its header fields and, after the profile
// start, the footer.
int minimumSize(const Model &model);

struct Date {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0; // 24-hour clock
    int minute = 0;
};

// The start date of a dive of at least headerEnd(model) bytes. referenceYear is the year that
// the "with decade" layout counts back from.
Date decodeDate(const Model &model, const QByteArray &bytes, int referenceYear);

}
