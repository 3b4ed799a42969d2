/*
 * Describes, as one constant table, how each dive computer model of the family lays out a raw
 * dive, and offers the few functions that depend on that table alone. A device name selects a row,
 * and that row then drives both the size calculation and the date decoding. The two are tied
 * together: headerEnd must cover every byte that decodeDate reads, because decodeDate does no
 * length check of its own and relies on its caller having compared the dive with the row's minimum
 * size. Nothing here changes after start-up, so no state is shared between calls.
 */
#include "THParserAtom2Models.h"

#include "THByteReader.h"

#include <algorithm>
#include <array>

namespace THAtom2 {

namespace {

using L = DateLayout;
using D = DepthCoding;
using T = TemperatureCoding;
using S = StepRule;
using P = PressureCoding;
using N = NdtCoding;
using K = TankLayout;

// The two flags go together: a row codes its pressure as P::None exactly when it carries this
// pair. Keep both in step when adding a model, since AirStartsUnseen alone also appears on rows
// whose records do hold a pressure.
constexpr std::uint32_t kNoPressureModel = AirStartsUnseen | NoUsablePressure;

// name, date layout, base, oxygen, interval, CNS, start pressure and its width, initial
// temperature, profile start, record size; depth, temperature and its step, pressure, ndt and
// tank codings; flags.
constexpr std::array<Model, 58> kModels = {{
    {"Atom", L::One, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, kNone, 40, 8, D::Byte3, T::Byte6, S::AddWhenB0Bit7, P::Drop,
     N::None, K::Bytes45, IntervalIndexPlusOne | NoFooterMaxDepth | FirstRecordSetsTankStart},
    {"Atom 3.0", L::Two, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, kNone, 72, 8, D::Bytes23, T::Packed, S::None, P::FivePsi,
     N::Word4Low10, K::Bytes45, DecoModelBitAt20},
    {"Atom 3.1", L::Two, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, kNone, 72, 8, D::Bytes23, T::Packed, S::None, P::FivePsi,
     N::Word4Low10, K::Bytes45, DecoModelBitAt20},
    {"GEO", L::OneWithDecade, 0x18, 0x34, 0x17, 0x2C, 0x32, 2, kNone, 56, 8, D::Bytes23, T::Byte6, S::AddWhenB0Bit7,
     P::None, N::None, K::Bytes45, kNoPressureModel | PressureAlwaysZero},
    {"GEO 2.0", L::Three, 0x18, 0x34, 0x17, 0x2C, 0x32, 2, kNone, 56, 8, D::Bytes45, T::Byte3, S::AddWhenB0Bit7,
     P::None, N::None, K::Bytes45, kNoPressureModel | DecoModelBitAt16},
    {"OC1", L::Two, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, kNone, 72, 16, D::Bytes45, T::Byte3, S::AddWhenB0Bit7,
     P::Bytes10And11, N::Word6Low12, K::Bytes45, Bookmarks},
    {"OCS", L::Two, 0x28, 0x34, 0x17, 0x2C, 0x42, 2, kNone, 56, 8, D::Bytes23, T::Byte1, S::AddWhenB0Bit7, P::None,
     N::None, K::Bytes45, kNoPressureModel | FreediveFooterTemperature},
    {"OCi", L::Two, 0x28, 0x28, 0x17, kNone, 0x42, 2, kNone, 72, 16, D::Bytes45, T::Byte3, S::AddWhenB0Bit7,
     P::Bytes10And11, N::Word6Low12, K::Bytes45, Bookmarks | DecoModelBitAt20},
    {"VT3", L::Three, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, D::Bytes23, T::Running, S::AddWhenB0Bit7, P::Drop,
     N::None, K::Bytes45, FooterTemperatureAt5},
    {"VT4", L::Two, 0x28, 0x34, 0x17, 0x2C, 0x42, 2, kNone, 88, 8, D::Bytes23, T::Packed, S::None, P::FivePsi, N::None,
     K::Bytes45, 0},
    {"VT4.1", L::Two, 0x28, 0x34, 0x17, 0x2C, 0x42, 2, kNone, 88, 8, D::Bytes23, T::Packed, S::None, P::FivePsi,
     N::None, K::Bytes45, 0},
    {"VTX", L::Four, 0x28, 0x2A, 0x1F, 0x2C, 0x42, 2, kNone, 80, 16, D::Bytes23, T::Byte11, S::AddWhenB0Bit7, P::Word4,
     N::Word6Low10, K::Word6, AirStartsUnseen},
    {"Datamask", L::Three, 0x18, 0x33, 0x17, 0x2C, kNone, 2, 0x37, 56, 8, D::Bytes23, T::Running, S::AddWhenB0Bit7,
     P::Drop, N::None, K::Mask, FooterTemperatureAt5 | TankRecordSample},
    {"Elite T3", L::Three, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, D::Bytes23, T::Running, S::AddWhenB0Bit7,
     P::Drop, N::None, K::Bytes45, FooterTemperatureAt5 | DepthCappedByDeepest},
    {"Epic", L::OneWithDecade, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, D::Bytes23, T::Running,
     S::SubtractWhenB0Bit7, P::Drop, N::None, K::Bytes34, DepthCappedByDeepest},
    {"Manta", L::OneWithDecade, 0x18, 0x34, 0x17, 0x2C, 0x32, 2, kNone, 56, 8, D::Bytes23, T::Byte6, S::AddWhenB0Bit7,
     P::None, N::None, K::Bytes45, kNoPressureModel | PressureAlwaysZero},
    {"CompuMask", L::Three, 0x18, 0x33, 0x17, 0x2C, kNone, 2, 0x37, 56, 8, D::Bytes23, T::Running, S::AddWhenB0Bit7,
     P::Drop, N::None, K::Mask, FooterTemperatureAt5},
    {"Voyager 2G", L::Five, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, D::Bytes23, T::Running, S::SubtractWhenB5Bit2,
     P::Drop, N::None, K::Bytes45, 0},
    {"GEO 4.0", L::Three, 0x28, 0x34, 0x17, kNone, 0x42, 2, kNone, 72, 8, D::Bytes45, T::Byte3, S::AddWhenB0Bit7,
     P::None, N::Word6Low12, K::Bytes45, kNoPressureModel},
    {"Veo 2.0", L::Three, 0x18, 0x34, 0x17, 0x2C, 0x32, 2, kNone, 56, 8, D::Bytes45, T::Byte3, S::AddWhenB0Bit7,
     P::None, N::None, K::Bytes45, kNoPressureModel},
    {"Veo 3.0", L::Three, 0x18, 0x34, 0x17, 0x2C, kNone, 2, kNone, 56, 8, D::Bytes45, T::Byte3, S::AddWhenB0Bit7,
     P::None, N::None, K::Bytes45, kNoPressureModel | PressureAlwaysZero},
    {"Veo 4.0", L::Three, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, kNone, 56, 8, D::Bytes45, T::Byte3, S::AddWhenB0Bit7,
     P::None, N::Word6Low12, K::Bytes45, kNoPressureModel},
    {"Pro Plus 2.1", L::One, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, D::Bytes23, T::Running,
     S::SubtractWhenB0Bit7, P::Drop, N::Word6Low10, K::Bytes45, 0},
    {"Pro Plus 3", L::Three, 0x28, 0x34, 0x17, kNone, 0x42, 2, 0x37, 56, 8, D::Bytes23, T::Running, S::AddWhenB5Bit2,
     P::FivePsi, N::None, K::Bytes45, FirstRecordSetsTankStart | AscentAndDecoAlarms},
    {"Pro Plus 4", L::Three, 0x28, 0x44, 0x17, 0x2C, kNone, 2, 0x27, 40, 8, D::Bytes23, T::Running, S::AddWhenB5Bit2,
     P::FivePsi, N::None, K::Bytes45, NoFooterMaxDepth | AirStartsUnseen},
    {"Pro Plus X", L::Four, 0x28, 0x24, 0x1F, 0x2C, 0x42, 2, kNone, 48, 16, D::Bytes23, T::Byte11, S::AddWhenB0Bit7,
     P::Word4, N::Word6Low10, K::Word6, NoFooterMaxDepth | AirStartsUnseen},
    {"Amphos", L::Five, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, D::Bytes23, T::Running, S::SubtractWhenB5Bit2,
     P::Drop, N::None, K::Bytes45, 0},
    {"Amphos 2.0", L::Five, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, D::Bytes23, T::Running, S::SubtractWhenB5Bit2,
     P::None, N::None, K::Bytes45, kNoPressureModel},
    {"Amphos Air", L::Five, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, D::Bytes23, T::Running, S::SubtractWhenB5Bit2,
     P::FivePsi, N::None, K::Bytes45, 0},
    {"Beacon", L::Four, 0x28, 0x44, 0x1F, 0x2C, 0x42, 2, kNone, 80, 16, D::Bytes23, T::Byte11, S::AddWhenB0Bit7,
     P::Word4, N::Word6Low10, K::Word6, 0},
    {"Insight", L::One, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, kNone, 72, 8, D::Bytes23, T::Byte6, S::AddWhenB0Bit7, P::None,
     N::None, K::Bytes45, kNoPressureModel},
    {"Sage", L::Four, 0x28, 0x44, 0x1F, 0x2C, 0x42, 2, kNone, 80, 16, D::Bytes23, T::Byte11, S::AddWhenB0Bit7, P::Word4,
     N::Word6Low10, K::Word6, 0},
    {"Wisdom 2", L::One, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, D::Bytes23, T::Running, S::SubtractWhenB0Bit7,
     P::Drop, N::None, K::Bytes45, 0},
    {"Wisdom 3", L::One, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, D::Bytes23, T::Running, S::SubtractWhenB0Bit7,
     P::Drop, N::None, K::Bytes45, 0},
    {"Wisdom 4", L::Two, 0x28, 0x24, 0x17, 0x2C, 0x18, 1, 0x27, 48, 8, D::Bytes23, T::Running, S::AddWhenB5Bit2,
     P::FivePsi, N::Word4Low10, K::Bytes45, 0},
    {"Vision", L::Two, 0x28, 0x34, 0x17, 0x2C, 0x42, 2, kNone, 88, 8, D::Bytes23, T::Packed, S::None, P::FivePsi,
     N::Word4Low10, K::Bytes45, TankRecordKeepsStart},
    {"IQ750", L::One, 0x28, 0x43, 0x17, 0x2C, 0x42, 2, kNone, 72, 8, D::Bytes23, T::Byte6, S::AddWhenB0Bit7, P::None,
     N::None, K::Bytes45, kNoPressureModel},
    {"IQ900", L::One, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, kNone, 72, 8, D::Bytes23, T::Byte6, S::AddWhenB0Bit7, P::None,
     N::None, K::Bytes45, kNoPressureModel},
    {"IQ950", L::Five, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, D::Bytes23, T::Running, S::SubtractWhenB5Bit2,
     P::FivePsi, N::None, K::Bytes45, KeepsFooterTemperatureRange},
    {"Talis", L::Five, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, kNone, 88, 8, D::Bytes23, T::Byte7, S::None, P::None, N::None,
     K::Bytes45, kNoPressureModel},
    {"DG03", L::Three, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, D::Bytes23, T::Running, S::AddWhenB5Bit2,
     P::FivePsi, N::Word4Low12, K::Bytes45, 0},
    {"TX1", L::Six, 0x28, 0x3E, 0x17, kNone, kNone, 2, kNone, 104, 16, D::Bytes23, T::Byte1, S::AddWhenB0Bit7, P::Word4,
     N::Word6, K::Mix, SixMixes},
    {"A300 AI", L::Two, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, kNone, 72, 8, D::Bytes23, T::Packed, S::None, P::FivePsi,
     N::None, K::Bytes45, 0},
    {"A300", L::One, 0x28, 0x28, 0x17, 0x2C, 0x42, 2, kNone, 56, 8, D::Bytes45, T::Byte3, S::AddWhenB0Bit7, P::None,
     N::None, K::Bytes45, kNoPressureModel | TechMode},
    {"A300 CS", L::Four, 0x28, 0x2A, 0x1F, 0x2C, 0x42, 2, kNone, 80, 16, D::Bytes23, T::Byte11, S::AddWhenB0Bit7,
     P::Word4, N::Word6Low10, K::Word6, AirStartsUnseen},
    {"i100", L::Three, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, kNone, 40, 8, D::Bytes45, T::Byte3, S::AddWhenB0Bit7, P::Drop,
     N::Word6Low12, K::Bytes45, 0},
    {"i200", L::Three, 0x28, 0x34, 0x17, 0x2C, 0x42, 2, kNone, 56, 8, D::Bytes45, T::Byte3, S::AddWhenB0Bit7, P::None,
     N::Word6Low12, K::Bytes45, kNoPressureModel},
    {"i200C", L::Three, 0x28, 0x34, 0x17, 0x2C, 0x42, 2, kNone, 56, 8, D::Bytes45, T::Byte3, S::AddWhenB0Bit7, P::None,
     N::Word6Low12, K::Bytes45, kNoPressureModel | AlwaysDecoModelZ | FreediveOneSecond | FreediveFooterTemperature},
    {"i300", L::Three, 0x28, 0x28, 0x17, 0x2C, 0x42, 2, kNone, 56, 8, D::Bytes45, T::Byte3, S::AddWhenB0Bit7, P::None,
     N::Word6Low12, K::Bytes45, kNoPressureModel},
    {"i300C", L::Three, 0x28, 0x34, 0x17, kNone, 0x42, 2, kNone, 56, 8, D::Bytes45, T::Byte3, S::AddWhenB0Bit7, P::None,
     N::Word6Low12, K::Bytes45, kNoPressureModel | HeaderTemperatureAt37},
    {"i450t", L::Four, 0x28, 0x30, 0x1F, kNone, 0x42, 2, kNone, 80, 16, D::Bytes45, T::Byte3, S::AddWhenB0Bit7,
     P::Bytes10And11, N::None, K::Bytes45, ClockTimestamps | FirstRecordRawTankStart},
    {"i470tc", L::Two, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, kNone, 56, 16, D::Bytes45, T::Byte3, S::AddWhenB0Bit7,
     P::Bytes10And11, N::Word6Low12, K::Bytes45, ClockTimestamps},
    {"i550C", L::Two, 0x28, 0x18, 0x17, 0x2C, kNone, 2, 0x27, 48, 8, D::Bytes23, T::Running, S::AddWhenB5Bit2,
     P::FivePsi, N::Word4Low10, K::Bytes45, AirStartsUnseen},
    {"i550t", L::Two, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x37, 72, 8, D::Bytes23, T::Running, S::AddWhenB5Bit2,
     P::FivePsi, N::Word4Low10, K::Bytes45, FirstRecordSetsTankStart},
    {"i750t", L::Four, 0x28, 0x2A, 0x1F, 0x2C, 0x42, 2, kNone, 80, 16, D::Bytes23, T::Byte11, S::AddWhenB0Bit7,
     P::Word4, N::Word6Low10, K::Word6, AirStartsUnseen},
    {"i770r", L::Four, 0x28, 0x30, 0x1F, 0x2C, 0x42, 2, kNone, 80, 16, D::Bytes23, T::Byte11, S::AddWhenB0Bit7,
     P::Word4, N::Word6Low10, K::Word6, AirStartsUnseen},
    {"XP Air", L::Two, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, kNone, 88, 8, D::Bytes23, T::Packed, S::None, P::FivePsi,
     N::Word4Low10, K::Bytes45, TankRecordKeepsStart},
    // Any other name.
    {nullptr, L::OneWithDecade, 0x28, 0x44, 0x17, 0x2C, 0x42, 2, 0x47, 72, 8, D::Bytes23, T::Running,
     S::SubtractWhenB0Bit7, P::Drop, N::None, K::Bytes34, 0},
}};

// Reads one byte as two decimal digits, high nibble first: 0x45 gives 4 * 10 + 5 = 45. Bits above
// the low eight are dropped. A nibble above 9 is not refused, so 0x1F gives 10 + 15 = 25; the
// result is a number, not proof of valid digits.
int bcd(int value)
{
    return ((value >> 4) & 0x0F) * 10 + (value & 0x0F);
}

}

std::span<const Model> models()
{
    // The span refers to the static table itself, so it stays valid for the whole run. Rows are
    // filled by position and many neighbouring fields are plain ints, so two swapped offsets in a
    // new row still compile.
    return kModels;
}

// Tries the rows in table order and returns the first match, so a name must appear only once to be
// reachable. The comparison is exact and case-sensitive: "atom" does not find "Atom". The
// reference points into the static table and never dangles.
const Model &modelForDevice(const QString &device)
{
    for (const Model &model : kModels) {
        // The null check keeps the fallback row out of the comparison, so it is reached only by
        // running out of names. An empty device name ends there too.
        if (model.name && device == QLatin1String(model.name))
            return model;
    }
    // Relies on the nameless row being last. New rows go before it, and the array size must grow
    // by the same number: a size larger than the row count would leave a zero-filled row at the
    // end, and that row would become the fallback.
    return kModels.back();
}

// Takes the maximum over all header fields, because their order differs between models. For "Atom"
// the oxygen byte ends at 69 and the start pressure at 68, but the header temperature at 0x28 +
// 0x1F = 71 makes the result 72.
int headerEnd(const Model &model)
{
    int end = 0;
    // Raises the end to one past a field's last byte: a two-byte pressure at 0x42 gives 0x44, or
    // 68. A field the model lacks (kNone) adds nothing.
    const auto reach = [&end](int offset, int width) {
        if (offset != kNone)
            end = std::max(end, offset + width);
    };
    // Each width is one more than the highest byte index that decodeDate reads for that layout, so
    // the two switches must change together. There is no default branch: a new layout left out
    // here would add no date bytes to the minimum size.
    switch (model.dateLayout) {
    case DateLayout::One:
    case DateLayout::OneWithDecade:
    case DateLayout::Three:
        reach(0, 5);
        break;
    // Both layouts take part of the date from byte 7, hence 8 bytes.
    case DateLayout::Two:
    case DateLayout::Five:
        reach(0, 8);
        break;
    case DateLayout::Four:
        reach(0, 11);
        break;
    // The day in byte 15 is the last one read, hence 16 bytes.
    case DateLayout::Six:
        reach(0, 16);
        break;
    }
    // With six mixes only the helium block is measured, which suffices while the oxygen block lies
    // below it. For "TX1" oxygen covers 0x3E to 0x43 and helium 0x48 to 0x4D, so the end is 0x4E,
    // or 78. A row with oxygen placed after helium would need both blocks measured.
    reach(model.has(SixMixes) ? kMixHelium : model.oxygen, model.has(SixMixes) ? kMixCount : 1);
    reach(model.interval, 1);
    reach(model.cns, 1);
    reach(model.startPressure, model.startPressureWidth);
    reach(model.initialTemperature, 1);
    // The flag replaces the usual position rather than adding a second one: "i300C" has base 0x28,
    // which would otherwise put the temperature at 0x47 instead of 0x37.
    reach(model.has(HeaderTemperatureAt37) ? 0x37 : model.base + 0x1F, 1);
    // With the present rows neither decompression-model byte decides the result, since the
    // interval byte, at 0x17 or later, already takes the end to at least 24.
    if (model.has(DecoModelBitAt16))
        reach(16, 1);
    if (model.has(DecoModelBitAt20))
        reach(20, 1);
    return end;
}

// Allows for a dive without any profile record, so the record size plays no part, and a dive that
// passes may still hold no samples.
int minimumSize(const Model &model)
{
    // Either side can win. "VT4" needs 88 + 16 = 104 bytes against a header end of 72, while
    // "Atom" starts its profile at 40, needs only 56 for profile start and footer, and is
    // therefore governed by its header end of 72: header fields may lie beyond the profile start.
    return std::max(headerEnd(model), model.profileStart + kFooterSize);
}

// Sets a common hour and minute first, lets the layout fill in the date and override the time
// where its bits differ, and applies the afternoon bit last. The fields are not range-checked, so
// damaged bytes can yield a month of 0 or 15.
Date decodeDate(const Model &model, const QByteArray &bytes, int referenceYear)
{
    const THByteReader in(bytes);
    const auto p = [&in](int i) { return int(in.u8(i)); };
    Date date;
    // The mask removes the afternoon bit 0x80, tested at the end, along with the two bits below
    // it. Byte 0x83 therefore gives hour 3 here.
    date.hour = bcd(p(1) & 0x1F);
    date.minute = bcd(p(0));
    switch (model.dateLayout) {
    case DateLayout::One:
    case DateLayout::OneWithDecade: {
        // The top two bits of byte 3 become the tens digit and the low nibble of byte 4 the units.
        // Bytes 0x55 and 0x62 give 0x10 | 0x02 = 0x12, so 2012, with month 6 and day 15.
        const int value = bcd(((p(3) & 0xC0) >> 2) | (p(4) & 0x0F));
        date.year = 2000 + value;
        // A value of 10 or more already carries its decade and stays as it is, so the reference
        // year matters only for a single digit.
        if (model.dateLayout == DateLayout::OneWithDecade && value < 10) {
            // Only the year's last digit is stored: the latest such year not after the reference.
            int year = referenceYear - ((referenceYear % 10 + 10) % 10) + value;
            // With reference 2023, digit 7 first gives 2027 and steps back to 2017, while digits 2
            // and 3 give 2022 and 2023 and stay.
            if (year > referenceYear)
                year -= 10;
            date.year = year;
        }
        date.month = p(4) >> 4;
        // Byte 3 shares its top two bits with the year, so they must be masked off before the
        // digits are read.
        date.day = bcd(p(3) & 0x3F);
        break;
    }
    case DateLayout::Two:
        // A six-bit binary year in two halves: byte 5 holds the low three bits, byte 7 the high
        // three. Bytes 0xE0 and 0x20 give 7 + 8, so 2015.
        date.year = 2000 + (p(5) >> 5) + ((p(7) & 0xE0) >> 2);
        date.month = p(3) & 0x0F;
        // The day's fifth bit sits in bit 7 of the minute byte and counts 16: with that bit set
        // and byte 3 = 0x94, the day is 16 + 9 = 25 and the month 4.
        date.day = ((p(0) & 0x80) >> 3) + (p(3) >> 4);
        // Replaces the minute read above, which still included the day's bit: 0xB0 must give 30,
        // not 110.
        date.minute = bcd(p(0) & 0x7F);
        break;
    case DateLayout::Three:
        // This year is binary, not decimal digits: three bits of byte 3 above the low nibble of
        // byte 4. Bytes 0x31 and 0x57 give 16 + 7, so 2023, with month 5 and day 17.
        date.year = 2000 + ((p(3) & 0xE0) >> 1) + (p(4) & 0x0F);
        date.month = p(4) >> 4;
        date.day = p(3) & 0x1F;
        break;
    case DateLayout::Four:
        date.year = 2000 + p(10);
        date.month = p(8);
        date.day = p(9);
        break;
    case DateLayout::Five:
        // Five bits hold the year, so this layout ends at 2031. Bit 7 of the same byte is the
        // day's 16: 0x94 means 2020, and with byte 5 = 0x50 the day is 16 + 5 = 21.
        date.year = 2000 + (p(3) & 0x1F);
        date.month = p(7) >> 4;
        date.day = (p(5) >> 4) + ((p(3) & 0x80) >> 3);
        break;
    case DateLayout::Six:
        date.year = 2000 + bcd(p(13));
        date.month = bcd(p(14));
        date.day = bcd(p(15));
        // Unlike the date digits above, hour and minute are plain binary here and replace the
        // values taken from bytes 1 and 0.
        date.hour = p(11);
        date.minute = p(10);
        break;
    }
    // Must run after the switch, which may replace the hour. Hour 3 with the bit set becomes 15;
    // the test against 12 keeps noon at 12 instead of turning it into 24.
    if ((p(1) & 0x80) && date.hour < 12)
        date.hour += 12;
    return date;
}

}
