// The Suunto serial computers' three dive layouts decoded from bytes built after them: every
// D-style layout group and layout id, events, alarms, gases and set points; the Vyper and Spyder
// profile streams; damaged bytes of every kind.

#include "THDownloadTestSupport.h"

#include "download/THSuuntoDecoders.h"
#include "platform/THLocalization.h"
#include "util/THUnitConstants.h"
#include "util/THUtilities+Gas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

using namespace THSuuntoDecoders;

namespace {

using THUnitConstants::kPsiPerBar;

// Builds dive bytes by hand. The setters write little-endian values at fixed offsets and return
// the object so that calls chain; append() adds at the current end. The size given to the
// constructor therefore matters: it is where the first appended byte lands.
struct SuuntoBytes {
    QByteArray data;
    explicit SuuntoBytes(int size) : data(size, '\0') {}
    SuuntoBytes &u8(int at, int value)
    {
        // Writing past the end grows the buffer and fills the gap with zeros: u8(20, 1) on 14
        // bytes leaves 21, with offsets 14 to 19 zero.
        if (at >= data.size())
            data.resize(at + 1, '\0');
        // The mask keeps the low byte, which lets u16() pass its whole value for the first byte
        // and the shifted value for the second.
        data[at] = char(value & 0xFF);
        return *this;
    }
    // Low byte first: 2021 is 0x07E5 and is stored as E5 07.
    SuuntoBytes &u16(int at, int value) { return u8(at, value).u8(at + 1, value >> 8); }
    // The value is split into halves before the casts, so each fits an int even when the top bit
    // is set. 0x18724062 is stored as 62 40 72 18.
    SuuntoBytes &u32(int at, quint32 value) { return u16(at, int(value & 0xFFFF)).u16(at + 2, int(value >> 16)); }
    SuuntoBytes &append(std::initializer_list<int> values)
    {
        for (int v : values)
            data.append(char(v & 0xFF));
        return *this;
    }
};

// Everything a decoder has to be told besides the bytes. The serial 123 returns as the suffix of
// the expected identifiers, and the UTC zone keeps the start times independent of the machine that
// runs the tests.
THSuuntoDecoders::Context suuntoContextFor(const QString &model, quint64 firmware = 0)
{
    THSuuntoDecoders::Context c;
    c.computer = QStringLiteral("Suunto ") + model;
    c.model = model;
    c.serial = QStringLiteral("123");
    c.firmware = firmware;
    c.zone = QTimeZone::utc();
    return c;
}

// One D-style layout: where its fields lie and how its gas is written.
struct DLayout {
    const char *model;
    // Stored as four bytes at offset 1. Two rows of the same model can differ in it, and with it
    // in the place of their configuration block.
    quint32 id;
    // Offsets into the header. Minute and second have none of their own because they follow the
    // hour byte directly.
    int hourAt, yearAt, monthAt, dayAt, intervalAt, cnsAt;
    int config; // the sample configuration block the profile follows
    // Writes the dive mode and the gas into the header. dLayoutDive() calls it after the common
    // fields, so it can also overwrite one of them; deviceCases() uses this to change the day.
    std::function<void(SuuntoBytes &)> gas;
    // The percentages that decoding must give back. They have to agree with what the gas function
    // writes.
    int oxygen, helium;
    const char *gasModel;
    bool fused = false;
    int profileShift = 0; // the HelO2's profile 12 bytes on when its marker bytes are not 01 00 00
};

// A dive of the layout: 2021-06-15 10:20:30, 20-s samples of depth (÷100), pressure (÷10) and
// a temperature every second sample; three samples, events after the second.
QByteArray dLayoutDive(const DLayout &l,
                       const std::vector<int> &events = {0x03, 0x03, 5, 0x04, 0, 6, 0x68, 0x01, 0x01, 0, 0, 0, 0})
{
    // The buffer starts as long as the header, which puts the configuration block right at its
    // end.
    SuuntoBytes b(l.config);
    // The 1234 at 0x09 is read back as a maximum depth of 12.34 m. The 180 at 0x0D is the bottom
    // time that DStyleEventsGasesAndModes asks for.
    b.u32(1, l.id).u16(0x09, 1234).u16(0x0B, 3).u16(0x0D, 180);
    b.u16(l.yearAt, 2021).u8(l.monthAt, 6).u8(l.dayAt, 15).u8(l.hourAt, 10).u8(l.hourAt + 1, 20).u8(l.hourAt + 2, 30);
    b.u8(l.intervalAt, 20).u8(l.cnsAt, 7);
    // Comes after the common fields so that the layout has the last word on the header bytes.
    l.gas(b);
    // p = 3: depth ÷100, pressure ÷10, temperature every 2nd sample.
    b.u8(l.config, 3).u8(l.config + 1, 0);
    // Three bytes describe each quantity, and the second says every how many samples it is
    // written: 1 for depth and pressure, 2 for temperature. The third goes with the scale: 6 << 2
    // for hundredths, 4 << 2 for tenths, 0 for whole degrees.
    b.u8(l.config + 2, 0x64).u8(l.config + 3, 1).u8(l.config + 4, 6 << 2);
    b.u8(l.config + 5, 0x68).u8(l.config + 6, 1).u8(l.config + 7, 4 << 2);
    b.u8(l.config + 8, 0x74).u8(l.config + 9, 2).u8(l.config + 10, 0);
    // The block takes 2 bytes plus three entries of 3, so 11 in all. With the block at 58, as on
    // the D9, q is 69.
    const int q = l.config + 11;
    // Any first byte other than 1 breaks the 01 00 00 marker. The decoder then has to look for the
    // profile 12 bytes further on.
    if (l.profileShift)
        b.u8(q, 0xAA);
    else
        b.u8(q, 1).u8(q + 1, 0).u8(q + 2, 0);
    const int at = q + l.profileShift;
    b.u16(at + 3, 2); // events after the second sample
    // The samples begin here. On the D9 that is 69 + 5 = 74, the length at which a later test cuts
    // the dive to leave no sample at all.
    b.data.resize(at + 5);
    b.append({500 & 0xFF, 500 >> 8, 2000 & 0xFF, 2000 >> 8, 20}); // 5 m, 200 bar, 20 °C
    // Four bytes instead of five: no temperature is due on the second sample, so none is stored.
    b.append({1000 & 0xFF, 1000 >> 8, 0xFF, 0xFF}); // 10 m, no pressure
    // The events sit between the second and third samples, where the count written at at + 3
    // announces them. Their times count from the second sample, at 20 s.
    for (int e : events)
        b.data.append(char(e));
    b.append({800 & 0xFF, 800 >> 8, 1900 & 0xFF, 1900 >> 8, 18}); // 8 m, 190 bar, 18 °C
    return b.data;
}

// The order is relied on: other tests pick rows 0, 6, 12 and 13 by index. New layouts belong at
// the end, or those indexes must move too.
std::vector<DLayout> dLayouts()
{
    // The older layouts hold one oxygen percentage at a fixed place, here 32 % at 0x21, with the
    // mode at 0x19.
    auto oldGas = [](SuuntoBytes &b) { b.u8(0x19, 1).u8(0x21, 32); };
    // Newer layouts hold a table of gases and the index of the active one. Just one table row is
    // filled, at entry, so entry has to be the offset of the row that active selects; any other
    // row reads as zeros.
    auto table = [](int modeAt, int activeAt, int active, int entry, int oxygen, int helium) {
        // Captures by value, since the returned function outlives this call.
        return
            [=](SuuntoBytes &b) { b.u8(modeAt, 1).u8(activeAt, active).u8(entry + 1, oxygen).u8(entry + 2, helium); };
    };
    return {
        {"D9", 0, 0x11, 0x14, 0x16, 0x17, 0x18, 0x0F, 58, oldGas, 32, 0, "Nitrox"},
        {"Vyper Air", 0, 0x11, 0x14, 0x16, 0x17, 0x18, 0x0F, 58, oldGas, 32, 0, "Nitrox"},
        {"Unsupported Device '2'", 0, 0x11, 0x14, 0x16, 0x17, 0x18, 0x0F, 58, oldGas, 32, 0, "Nitrox"},
        {"D4", 0, 0x11, 0x14, 0x16, 0x17, 0x18, 0x0F, 59, oldGas, 32, 0, "Nitrox"},
        {"HelO2", 0, 0x17, 0x1A, 0x1C, 0x1D, 0x1E, 0x13, 132, [](SuuntoBytes &b) { b.u8(0x55, 18).u8(0x56, 45); }, 18,
         45, "MixedGas"},
        {"HelO2", 0, 0x17, 0x1A, 0x1C, 0x1D, 0x1E, 0x13, 132, [](SuuntoBytes &b) { b.u8(0x55, 32); }, 32, 0, "Nitrox",
         false, 12},
        {"D6i", 0, 0x17, 0x13, 0x15, 0x16, 0x1E, 0x48, 107, table(0x1D, 0x28, 1, 101, 36, 0), 36, 0, "Nitrox"},
        {"D6i", 0x18724062, 0x17, 0x13, 0x15, 0x16, 0x1E, 0x50, 121, table(0x1D, 0x2D, 2, 115, 50, 0), 50, 0, "Nitrox"},
        {"Vyper Novo", 0x1871C063, 0x17, 0x13, 0x15, 0x16, 0x1E, 0x50, 113, table(0x1D, 0x28, 2, 107, 40, 0), 40, 0,
         "Nitrox"},
        {"ZOOP Novo", 0, 0x17, 0x13, 0x15, 0x16, 0x1E, 0x50, 101, table(0x1D, 0x28, 0, 95, 30, 0), 30, 0, "Nitrox"},
        {"D4i", 0, 0x17, 0x13, 0x15, 0x16, 0x1E, 0x48, 101, table(0x1D, 0x28, 0, 95, 30, 0), 30, 0, "Nitrox"},
        {"D4f", 0x18724062, 0x17, 0x13, 0x15, 0x16, 0x1E, 0x50, 109, table(0x1D, 0x2D, 0, 103, 31, 0), 31, 0, "Nitrox"},
        {"D9tx", 0, 0x17, 0x13, 0x15, 0x16, 0x1E, 0x5C, 183, table(0x1D, 0x87, 3, 147, 28, 0), 28, 0, "Nitrox"},
        {"DX", 0, 0x1B, 0x17, 0x19, 0x1A, 0x22, 0x7D, 259, table(0x21, 193, 1, 199, 25, 0), 25, 0, "Nitrox", true},
        {"DX", 0x18924062, 0x1B, 0x17, 0x19, 0x1A, 0x22, 0x7F, 261, table(0x21, 195, 1, 201, 26, 0), 26, 0, "Nitrox",
         true},
    };
}

}

TEST(SuuntoDecodersTest, DStyleLayouts)
{
    for (const DLayout &l : dLayouts()) {
        // The id is printed in hexadecimal and the shift after a plus sign, which tells apart the
        // rows that share a model name.
        SCOPED_TRACE(
            QStringLiteral("%1 %2 +%3").arg(QLatin1String(l.model)).arg(l.id, 0, 16).arg(l.profileShift).toStdString());
        const QByteArray bytes = dLayoutDive(l);
        const THDecodedDive d = decodeDStyle(bytes, suuntoContextFor(QLatin1String(l.model)));
        // Fatal, because a failed decode would make all the checks below report noise.
        ASSERT_TRUE(d.succeeded());
        // The start's numbers are joined without padding: 2021, 6, 15, 10, 20, 30, then the
        // serial. dStyleIdentifier() must give the same from the raw bytes, without a full decode.
        EXPECT_EQ(d.identifier, QStringLiteral("2021615102030-123"));
        EXPECT_EQ(d.identifier, dStyleIdentifier(bytes, QLatin1String(l.model), QStringLiteral("123")));
        EXPECT_EQ(d.start.date, QDate(2021, 6, 15));
        EXPECT_EQ(d.start.time, QTime(10, 20, 30));
        EXPECT_EQ(d.sampleInterval.valueOr(0), 20.0);
        EXPECT_EQ(d.cns.valueOr(0), 7.0);
        EXPECT_DOUBLE_EQ(d.maxDepth.valueOr(0), 12.34);
        EXPECT_EQ(d.gasModel.valueOr(QString()), THLocalized(QLatin1String(l.gasModel)));
        EXPECT_EQ(d.decoModel.valueOr(QString()),
                  THLocalized(l.fused ? QStringLiteral("DecoModelSuuntoFused") : QStringLiteral("DecoModelSuunto")));
        ASSERT_EQ(d.samples.size(), 3u);
        EXPECT_EQ(d.samples[0].time, 0.f);
        // Sample times are index times interval: 2 × 20 = 40 s.
        EXPECT_EQ(d.samples[2].time, 40.f);
        EXPECT_FLOAT_EQ(d.samples[0].depth, 5.f);
        EXPECT_FLOAT_EQ(d.samples[1].depth, 10.f);
        EXPECT_FLOAT_EQ(d.samples[0].air, float(200 * kPsiPerBar));
        EXPECT_EQ(d.samples[1].air, 0.f); // 0xFFFF: no reading
        EXPECT_EQ(d.samples[1].temp, 20.f); // kept between readings
        EXPECT_EQ(d.samples[2].temp, 18.f);
        // At 5 m the pressure is taken as 1.5 bar, so 32 % oxygen gives 0.32 × 1.5 = 0.48.
        EXPECT_FLOAT_EQ(d.samples[0].ppo2, float(l.oxygen / 100.0 * 1.5));
        EXPECT_EQ(d.tempLow.valueOr(0), 18.0);
        EXPECT_EQ(d.tempHigh.valueOr(0), 20.0);
        ASSERT_EQ(d.tanks.size(), 1u);
        EXPECT_EQ(d.tanks[0].oxygen, l.oxygen);
        EXPECT_EQ(d.tanks[0].helium, l.helium);
        // The tank's pressures come from the samples: 200 bar in the first and 190 in the last.
        // The second sample has no reading and must not end up as an end pressure of 0.
        EXPECT_DOUBLE_EQ(d.tanks[0].airStart.value_or(0), 200 * kPsiPerBar);
        EXPECT_DOUBLE_EQ(d.tanks[0].airEnd.value_or(0), 190 * kPsiPerBar);
        EXPECT_EQ(d.tanks[0].duration, 40.0); // 60 s of samples less the 20 s past the last
        EXPECT_EQ(d.totalDuration.valueOr(0), 40);
        ASSERT_EQ(d.events.size(), 2u);
        EXPECT_EQ(d.events[0].type, THEventTypeDecoStart);
        // The second sample is at 20 s and the event's own byte adds 5.
        EXPECT_EQ(d.events[0].time, 25.0);
        EXPECT_EQ(d.events[1].type, THEventTypeHeading);
        // The heading is stored in half degrees: bytes 68 01 are 0x0168, which is 360, and half of
        // that is 180.
        EXPECT_EQ(d.events[1].detail, QStringLiteral("Heading: 180°"));
        EXPECT_EQ(d.parserType, kDStyleParserType);
    }
}

TEST(SuuntoDecodersTest, DStyleEventsGasesAndModes)
{
    // The old layout and the DX stand for the two ways in which gas records and alarm codes are
    // read.
    const DLayout d9 = dLayouts()[0];
    const DLayout dx = dLayouts()[13];
    auto events = [](const DLayout &l, std::vector<int> codes, const QString &model = QString()) {
        // The 0x01 record with four zero bytes closes the event list. Without it the bytes of the
        // third sample would be taken for events.
        codes.insert(codes.end(), {0x01, 0, 0, 0, 0});
        return decodeDStyle(dLayoutDive(l, codes), suuntoContextFor(model.isEmpty() ? QLatin1String(l.model) : model));
    };
    // Alarm ends: deco's end is recorded, other ends are not; an unknown alarm and code nothing.
    THDecodedDive d = events(d9, {0x03, 0x83, 2, 0x03, 0x84, 3, 0x03, 0x10, 4, 0x03, 0x0E, 5, 0x02, 0, 0, 0x99});
    // 0x83 is alarm 3 with its high bit set, which marks the alarm's end. Six records go in and
    // two events come out.
    ASSERT_EQ(d.events.size(), 2u);
    EXPECT_EQ(d.events[0].type, THEventTypeDecoEnd);
    EXPECT_EQ(d.events[1].type, THEventTypeRGBMWarning);
    // The DX's alarm 14 is a better mix; a bookmark has no detail.
    d = events(dx, {0x03, 0x0E, 5, 0x04, 0, 1, 0xFF, 0xFF});
    ASSERT_EQ(d.events.size(), 2u);
    EXPECT_EQ(d.events[0].type, THEventTypeBetterMixAvailable);
    EXPECT_EQ(d.events[1].type, THEventTypeBookmark);
    // A heading field of FF FF turns the 0x04 record into a plain bookmark.
    EXPECT_TRUE(d.events[1].detail.isEmpty());

    // Gas changes close the breathed gas's row; the 0x06 record is 6 bytes on the DX.
    d = events(d9, {0x05, 50, 4, 0x06, 0, 35, 21, 7});
    // Three rows: the starting gas and one for each of the two change records, 0x05 with oxygen
    // alone and 0x06 with helium and oxygen.
    ASSERT_EQ(d.tanks.size(), 3u);
    EXPECT_EQ(d.tanks[0].oxygen, 32);
    EXPECT_EQ(d.tanks[0].duration, 24.0); // 20 s breathed + the event's 4 s
    EXPECT_DOUBLE_EQ(d.tanks[0].airStart.value_or(0), 200 * kPsiPerBar);
    EXPECT_EQ(d.tanks[1].oxygen, 50);
    // The fallback of -1 tells a stored 0 from a missing value. The row opened by a gas change
    // must hold 0 here.
    EXPECT_EQ(d.tanks[1].airStart.value_or(-1), 0.0);
    EXPECT_EQ(d.tanks[2].oxygen, 21);
    EXPECT_EQ(d.tanks[2].helium, 35);
    EXPECT_EQ(d.events[0].detail, QStringLiteral("50"));
    // A mix with helium gets a sentence with the gas's display name, where the oxygen-only record
    // above gives the bare number.
    EXPECT_EQ(d.events[1].detail,
              THLocalized(QStringLiteral("SwitchedToGas")).arg(THUtilities::displayNameForGasWithOxygen(21, 35)));
    // The byte after 0x06 chooses the meaning: 0 is a gas change and 0xD0 a low set point. The set
    // point is in tenths, so 7 gives 0.7, and the last byte is the delay: 20 + 3 = 23 s.
    d = events(dx, {0x06, 0, 0, 40, 0, 9, 0x06, 0xD0, 0, 0, 7, 3});
    ASSERT_EQ(d.events.size(), 2u);
    EXPECT_EQ(d.events[0].type, THEventTypeGasChange);
    EXPECT_EQ(d.events[1].type, THEventTypeSetPointLow);
    EXPECT_EQ(d.events[1].detail, THLocalized(QStringLiteral("SetPointLow")).arg(0.7));
    EXPECT_EQ(d.events[1].time, 23.0);

    // Free: no tank row, no ppO2; CCR: no ppO2; an unknown mode is "Unknown".
    for (int mode : {3, 5, 9}) {
        DLayout l = d9;
        // Replaces the layout's gas function entirely, so just the mode is written and the oxygen
        // byte stays 0.
        l.gas = [mode](SuuntoBytes &b) { b.u8(0x19, mode); };
        d = decodeDStyle(dLayoutDive(l), suuntoContextFor(QStringLiteral("D9")));
        // With true as the fallback, modes 3 and 5 must state false explicitly, while mode 9
        // passes with true or with nothing set.
        EXPECT_EQ(d.hasPPO2.valueOr(true), mode == 9) << mode;
        EXPECT_EQ(d.samples[0].ppo2 == 0, mode != 9) << mode;
        EXPECT_EQ(d.tanks.size(), mode == 3 ? 0u : 1u) << mode;
    }
    // d still holds the last dive of the loop, the one with mode 9.
    EXPECT_EQ(d.gasModel.valueOr(QString()), THLocalized(QStringLiteral("Unknown")));

    // The bottom time from the header when the setting asks for it (minutes in the old layout).
    THSuuntoDecoders::Context bottom = suuntoContextFor(QStringLiteral("D9"));
    bottom.preferBottomTime = true;
    // The header's 180 replaces the 40 that the samples give in the layout test.
    EXPECT_EQ(decodeDStyle(dLayoutDive(d9), bottom).totalDuration.valueOr(0), 180);
    bottom = suuntoContextFor(QStringLiteral("DX"));
    bottom.preferBottomTime = true;
    EXPECT_EQ(decodeDStyle(dLayoutDive(dx), bottom).totalDuration.valueOr(0), 180);

    // A dive shorter than its layout is passed over; one without samples has average depth 0.
    const QByteArray whole = dLayoutDive(d9);
    // The D9's samples start at byte 74. Seventy bytes end inside the marker, so there is no dive;
    // exactly 74 hold the whole layout and no sample.
    EXPECT_FALSE(decodeDStyle(whole.left(70), suuntoContextFor(QStringLiteral("D9"))).succeeded());
    d = decodeDStyle(whole.left(74), suuntoContextFor(QStringLiteral("D9")));
    ASSERT_TRUE(d.succeeded());
    EXPECT_TRUE(d.samples.empty());
    // An average over no samples must come out as a stored 0. The fallback of -1 would show a
    // value that was never set.
    EXPECT_EQ(d.averageDepth.valueOr(-1), 0.0);
}

TEST(SuuntoDecodersTest, ModelsAndFirmware)
{
    EXPECT_EQ(modelName(1), QStringLiteral("Spyder"));
    EXPECT_EQ(modelName(21), QStringLiteral("HelO2"));
    EXPECT_EQ(modelName(31), QStringLiteral("ZOOP Novo"));
    EXPECT_EQ(modelName(32), QStringLiteral("D4f"));
    // Gaps inside the known range and numbers beyond it are treated alike: the name carries the
    // number. dLayouts() has a row with such a name, which decodes with the same offsets as the
    // D9.
    for (unsigned int unknown : {0u, 2u, 6u, 9u, 23u, 24u, 33u, 255u})
        EXPECT_EQ(modelName(unknown), QStringLiteral("Unsupported Device '%1'").arg(unknown));
    // Each of the three bytes is one decimal place: 1 × 100 + 2 × 10 + 3 = 123.
    EXPECT_EQ(d6iFirmware(0x010203), 123u);
    // Just the low four bits of a byte count, so 0x1F and 0x2F both give 15. A digit above 9
    // carries over: 100 + 150 + 15 = 265.
    EXPECT_EQ(d6iFirmware(0x011F2F), 1u * 100 + 15 * 10 + 15);
}

namespace {

// A Vyper-style dive: header, profile, end marker and the four closing bytes.
QByteArray vyperDive(std::initializer_list<int> profile, int year = 89, int oxygen = 32, int mode = 0x04)
{
    // Fourteen bytes of header, so the appended profile starts at offset 14.
    SuuntoBytes b(14);
    // Offset 3 is the sample interval, 6 the oxygen and 8 the air temperature. The starting
    // pressure at offset 5 counts in steps of 2 bar: 100 stands for 200 bar.
    b.u8(0, 30).u8(1, 1).u8(2, 2).u8(3, 20).u8(4, mode).u8(5, 100).u8(6, oxygen).u8(8, 25);
    // Year, month, day, hour and minute. There is no byte for seconds, so the identifier ends in a
    // 0 for them.
    b.u8(9, year).u8(10, 5).u8(11, 6).u8(12, 7).u8(13, 8);
    b.append(profile);
    // 0x80 ends the profile. Lowest and highest temperature follow, then the end pressure in 2-bar
    // steps: 90 stands for 180 bar.
    b.append({0x80, 12, 14, 90, 0});
    return b.data;
}

}

TEST(SuuntoDecodersTest, VyperStyle)
{
    // +10 ft, bookmark, 0x7D keeps it, +5 ft, ascent then attention (the second wins), −5 ft,
    // gas change to 50 %, +0 ft.
    const QByteArray bytes = vyperDive({10, 0x7C, 0x7D, 5, 0x7A, 0x7B, 0xFB, 0x87, 50, 0x00});
    const THDecodedDive d = decodeVyperStyle(bytes, suuntoContextFor(QStringLiteral("Vyper")));
    ASSERT_TRUE(d.succeeded());
    EXPECT_EQ(d.identifier, QStringLiteral("208956780-123"));
    // The identifier taken from the raw bytes alone has to equal the decoded one, as a download
    // can only compare dives if both agree.
    EXPECT_EQ(d.identifier, vyperIdentifier(bytes, QStringLiteral("123")));
    // A two-digit year of 89 belongs to this century; the dive with 90 below falls in 1990. The
    // pair pins down the edge.
    EXPECT_EQ(d.start.date, QDate(2089, 5, 6));
    std::vector<std::pair<float, float>> profile;
    for (const THSample &s : d.samples)
        profile.emplace_back(s.time, s.depth);
    const float f = float(THUnitConstants::kMetresPerFoot);
    // Depths add up: 0 + 10 = 10, + 5 = 15, − 5 = 10, + 0 = 10. Each depth byte takes one 20 s
    // interval, event bytes take no time, and the decoder adds a surface sample at both ends.
    const std::vector<std::pair<float, float>> expected = {{0, 0},       {20, 10 * f}, {40, 15 * f},
                                                           {60, 10 * f}, {80, 10 * f}, {100, 0}};
    // Fatal on a length mismatch, because the loop indexes both lists.
    ASSERT_EQ(profile.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(profile[i].first, expected[i].first) << i;
        EXPECT_NEAR(profile[i].second, expected[i].second, 1e-5) << i;
    }
    ASSERT_EQ(d.events.size(), 3u);
    EXPECT_EQ(d.events[0].type, THEventTypeBookmark);
    // An event waits for the next depth byte and takes its time: the bookmark follows the sample
    // at 20 s and so lands on 40 s.
    EXPECT_EQ(d.events[0].time, 40.0);
    EXPECT_EQ(d.events[1].type, THEventTypeAttention);
    EXPECT_EQ(d.events[2].type, THEventTypeGasChange);
    EXPECT_EQ(d.events[2].time, 80.0);
    ASSERT_EQ(d.tanks.size(), 2u);
    EXPECT_EQ(d.tanks[0].oxygen, 32);
    // The header holds one start and one end pressure. Both go to the first gas, and the gas
    // switched to has 0.
    EXPECT_DOUBLE_EQ(d.tanks[0].airStart.value_or(0), 200 * 14.50377377);
    EXPECT_DOUBLE_EQ(d.tanks[0].airEnd.value_or(0), 180 * 14.50377377);
    // The change is dated 80 s, which ends the first gas there and leaves 100 − 80 = 20 s for the
    // second.
    EXPECT_EQ(d.tanks[0].duration, 80.0);
    EXPECT_EQ(d.tanks[1].oxygen, 50);
    EXPECT_EQ(d.tanks[1].airStart.value_or(-1), 0.0);
    EXPECT_EQ(d.tanks[1].duration, 20.0);
    EXPECT_EQ(d.totalDuration.valueOr(0), 100);
    EXPECT_NEAR(d.maxDepth.valueOr(0), 15 * f, 1e-6);
    // The average is taken over all six samples, the two at the surface included: 45 ft / 6 = 7.5
    // ft.
    EXPECT_NEAR(d.averageDepth.valueOr(0), (10 + 15 + 10 + 10) * double(f) / 6, 1e-5);
    EXPECT_EQ(d.tempLow.valueOr(0), 12.0);
    EXPECT_EQ(d.tempHigh.valueOr(0), 14.0);
    EXPECT_EQ(d.airTemp.valueOr(0), 25.0);
    EXPECT_EQ(d.surfaceInterval.valueOr(0), 90.0);
    EXPECT_EQ(d.altitudeMode.valueOr(QString()), QStringLiteral("A1"));
    EXPECT_EQ(d.personalMode.valueOr(QString()), QStringLiteral("P1"));
    EXPECT_EQ(d.gasModel.valueOr(QString()), THLocalized(QStringLiteral("Nitrox")));

    // 90 is 1990; air, gauge; a second gas change closes a row without pressures; 0x79 drops
    // the pending event.
    const THDecodedDive gauge = decodeVyperStyle(vyperDive({10, 0x87, 32, 0x87, 50, 0x7C, 0x79, 3}, 90, 0, 0x40),
                                                 suuntoContextFor(QStringLiteral("Vyper")));
    // The upper side of the century edge.
    EXPECT_EQ(gauge.start.date.year(), 1990);
    EXPECT_EQ(gauge.gasModel.valueOr(QString()), THLocalized(QStringLiteral("Gauge")));
    ASSERT_EQ(gauge.tanks.size(), 3u);
    // An oxygen byte of 0 means air and is stored as 21.
    EXPECT_EQ(gauge.tanks[0].oxygen, 21);
    EXPECT_GT(gauge.tanks[0].airStart.value_or(0), 0.0);
    // This row is opened by one gas change and closed by the next. Both pressures must be present
    // as 0, since the header's readings belong to the first row.
    EXPECT_EQ(gauge.tanks[1].airStart.value_or(-1), 0.0);
    EXPECT_EQ(gauge.tanks[1].airEnd.value_or(-1), 0.0);
    // 0x7C left a bookmark waiting and 0x79 cleared it before the depth byte that would have dated
    // it.
    for (const THDecodedEvent &e : gauge.events)
        EXPECT_NE(e.type, THEventTypeBookmark);

    // Under 15 bytes: two samples at the surface, one interval long; under the header: passed over.
    const THDecodedDive shortDive = decodeVyperStyle(vyperDive({}).left(14), suuntoContextFor(QStringLiteral("Vyper")));
    ASSERT_TRUE(shortDive.succeeded());
    // The bare header of 14 bytes is enough for a dive. Its interval of 20 s places the second
    // surface sample and gives the duration.
    ASSERT_EQ(shortDive.samples.size(), 2u);
    EXPECT_EQ(shortDive.samples[1].time, 20.f);
    EXPECT_EQ(shortDive.samples[1].depth, 0.f);
    EXPECT_TRUE(shortDive.events.empty());
    EXPECT_EQ(shortDive.totalDuration.valueOr(0), 20);
    // One byte short of the header, so there is no dive.
    EXPECT_FALSE(decodeVyperStyle(vyperDive({}).left(13), suuntoContextFor(QStringLiteral("Vyper"))).succeeded());
    // No real day.
    EXPECT_FALSE(decodeVyperStyle(SuuntoBytes(20).data, suuntoContextFor(QStringLiteral("Vyper"))).succeeded());
}

TEST(SuuntoDecodersTest, SpyderStyle)
{
    // The Spyder's header is 11 bytes. Its date starts at offset 6, where the Vyper's starts at 9,
    // and no oxygen is written, which leaves air.
    SuuntoBytes b(11);
    b.u8(0, 15).u8(1, 0).u8(2, 1).u8(3, 30).u8(4, 5).u8(6, 89).u8(7, 12).u8(8, 31).u8(9, 23).u8(10, 59);
    // 20 ft down, an event, then 0xF6, a signed −10, up to 10 ft, and another event before the end
    // marker 0x80. The byte after the marker is the temperature.
    b.append({20, 0x7E, 0xF6, 0x81, 0x7D, 0x80, 0xEE});
    THDecodedDive d = decodeSpyderStyle(b.data, suuntoContextFor(QStringLiteral("Spyder")));
    ASSERT_TRUE(d.succeeded());
    // 2089, 12, 31, 23, 59 and a 0 for the seconds.
    EXPECT_EQ(d.identifier, QStringLiteral("2089123123590-123"));
    ASSERT_EQ(d.samples.size(), 2u);
    EXPECT_EQ(d.samples[1].time, 30.f);
    const double f = THUnitConstants::kMetresPerFoot;
    EXPECT_NEAR(d.samples[1].depth, 10 * f, 1e-5);
    ASSERT_EQ(d.events.size(), 2u);
    EXPECT_EQ(d.events[0].type, THEventTypeDeco);
    EXPECT_EQ(d.events[0].time, 30.0);
    EXPECT_EQ(d.events[1].type, THEventTypeAscentRate);
    // The last event has no depth byte after it. It is dated one interval past the last sample, 30
    // + 30 = 60 s, which is also the duration.
    EXPECT_EQ(d.events[1].time, 60.0);
    EXPECT_EQ(d.totalDuration.valueOr(0), 60);
    // The depths 20 and 10 add up to 30 ft, and the divisor is 5, as many as the bytes between
    // header and end marker: 6 ft.
    EXPECT_NEAR(d.averageDepth.valueOr(0), 30 * f / 5, 1e-9);
    // 0xEE read as a signed byte is 238 − 256 = −18.
    EXPECT_EQ(d.tempLow.valueOr(0), -18.0);
    ASSERT_EQ(d.tanks.size(), 1u);
    EXPECT_EQ(d.tanks[0].oxygen, 21);
    EXPECT_EQ(d.tanks[0].duration, 60.0);
    EXPECT_EQ(d.altitudeMode.valueOr(QString()), QStringLiteral("A2"));
    EXPECT_EQ(d.personalMode.valueOr(QString()), QStringLiteral("P1"));
    EXPECT_EQ(d.gasModel.valueOr(QString()), THLocalized(QStringLiteral("Air")));

    // Without an end marker: no temperature.
    d = decodeSpyderStyle(b.data.left(14), suuntoContextFor(QStringLiteral("Spyder")));
    // Fourteen bytes keep the header and three profile bytes but not the 0x80. The temperature is
    // found behind that marker, so it has to stay unset.
    EXPECT_FALSE(d.tempLow.hasValue());
    EXPECT_FALSE(decodeSpyderStyle(b.data.left(10), suuntoContextFor(QStringLiteral("Spyder"))).succeeded());
}

// Every fixture cut at every length and with bytes flipped: a dive or a failure, never a read
// outside the bytes (also run under AddressSanitizer).
TEST(SuuntoDecodersTest, DamagedBytes)
{
    // A fixed seed makes a failing round come back on the next run. The generator's sequence is
    // set by the standard and is used without a distribution, so it is the same on all platforms.
    std::mt19937 random(29);
    auto mutations = [&](const QByteArray &original, const std::function<void(const QByteArray &)> &run) {
        // Runs from the empty array up to and including the whole one.
        for (qsizetype cut = 0; cut <= original.size(); ++cut)
            run(original.left(cut));
        for (int round = 0; round < 300; ++round) {
            QByteArray changed = original;
            // The bound is drawn again before each pass. The first pass always runs, because the
            // bound is at least 1, and no round changes more than six bytes.
            for (int f = 0; f < 1 + int(random() % 6); ++f)
                changed[qsizetype(random() % changed.size())] = char(random() & 0xFF);
            run(changed);
        }
    };
    for (const DLayout &l : dLayouts()) {
        const THSuuntoDecoders::Context context = suuntoContextFor(QLatin1String(l.model));
        mutations(dLayoutDive(l), [&](const QByteArray &bytes) {
            const THDecodedDive d = decodeDStyle(bytes, context);
            // No matter how many samples a damaged header promises, there may be no more than one
            // for every two bytes.
            EXPECT_LE(d.samples.size(), size_t(bytes.size()) / 2);
        });
    }
    mutations(vyperDive({10, 0x7C, 5, 0x87, 50, 0x00, 0x7A, 0xFB}), [](const QByteArray &bytes) {
        // The allowance of 2 is for the surface samples that this decoder adds at the start and
        // the end.
        EXPECT_LE(decodeVyperStyle(bytes, suuntoContextFor(QStringLiteral("Vyper"))).samples.size(),
                  size_t(bytes.size()) + 2);
    });
    SuuntoBytes spyder(11);
    spyder.u8(3, 30).u8(6, 10).u8(7, 1).u8(8, 1);
    spyder.append({20, 0x7E, 0xF6, 0x81, 0x80, 5});
    mutations(spyder.data, [](const QByteArray &bytes) {
        // No allowance is needed for the Spyder, where each sample has to come from a byte.
        EXPECT_LE(decodeSpyderStyle(bytes, suuntoContextFor(QStringLiteral("Spyder"))).samples.size(),
                  size_t(bytes.size()));
    });
}

// ---- Whole downloads and file imports ------------------------------------------------------------

#include "download/THDM4Database.h"
#include "download/THImporter_Suunto.h"
#include "download/THImportMode.h"
#include "download/THSuuntoFiles.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "model/THTankAndGas.h"
#include "platform/THSettings.h"
#include "platform/THZipArchive.h"
#include "simulators/device/SimulatedDevice.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THSortDescriptor.h"
#include "support/THTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

using namespace THDownloadTest;

namespace {

// Runs whole imports against a simulated dive computer or a file and looks at the stored dives. A
// test installs a simulation or sets a source on the importer, calls run(), then reads the host's
// recorded calls and the store.
class SuuntoImporterTest : public DownloadStoreTest {
public:
    void SetUp() override
    {
        DownloadStoreTest::SetUp();
        // A fatal failure in SetUp() keeps the test body from running, so no test works without
        // its terminal.
        ASSERT_TRUE(m_terminal.isValid());
        // The importer takes its port from the settings. The path of the pseudo terminal stands in
        // for a serial port.
        THSettings::shared().setValue(QStringLiteral("serialPort"), m_terminal.path());
    }

    // Gives a fresh importer for each run. File imports use it as well, with the type
    // THImporterSDE, and add their archive, database or documents afterwards.
    std::shared_ptr<THImporter_Suunto> importer(const QString &type, const QString &model = QString())
    {
        auto importer = std::make_shared<THImporter_Suunto>();
        importer->setPsc(m_coordinator);
        importer->setDeviceType(type);
        importer->setSelectedManufacturer(QStringLiteral("Suunto"));
        importer->setModel(model);
        // A folder inside the test's own directory, so that devices attached to the machine have
        // no influence.
        importer->setDeviceRoot(m_dir.filePath(QStringLiteral("dev")));
        return importer;
    }

    // Runs the import to its end and returns the host with what it recorded. An import must report
    // its end exactly once, whether it succeeded, failed or was cancelled.
    std::unique_ptr<RecordingHost> run(const std::shared_ptr<THImporter_Suunto> &importer)
    {
        auto host = std::make_unique<RecordingHost>(m_context.get());
        EXPECT_TRUE(runToEnd(importer, *host));
        EXPECT_EQ(host->endCount, 1) << host->calls.join(QLatin1Char('\n')).toStdString();
        return host;
    }

    // Puts a simulated computer in place for the family and returns it, so that a test can ask
    // afterwards what was delivered. The dives go in the order of the device's memory, newest
    // first.
    std::shared_ptr<thdc::simulation> install(thdc::family_t family, unsigned int model,
                                              const std::vector<QByteArray> &dives,
                                              std::function<void(unsigned int)> beforeDive = {})
    {
        thdc::simulation_config config;
        // Model number, firmware and serial. The 4321 reappears in the identifiers and in the
        // stored serial.
        config.devinfo = {model, 0x010203, 4321};
        int n = 0;
        // Each dive gets a one-byte value counted up from 1, so the values differ among the few
        // dives that a test installs.
        for (const QByteArray &dive : dives)
            config.dives.push_back(
                {std::vector<unsigned char>(dive.cbegin(), dive.cend()), {static_cast<unsigned char>(++n)}});
        config.beforeDive = std::move(beforeDive);
        auto simulation = std::make_shared<thdc::simulation>(config);
        thdc::simulation_install(family, simulation);
        return simulation;
    }

    // The sort makes the order repeatable. It compares text, so unpadded identifiers do not come
    // out in order of time.
    QList<THDive *> dives()
    {
        QList<THDive *> result;
        THFetchRequest request(THDive::entityName());
        request.setSortDescriptors({THSortDescriptor(QStringLiteral("identifier"), true)});
        for (THManagedObject *object : m_context->executeFetchRequest(request))
            result.append(static_cast<THDive *>(object));
        return result;
    }

    // Gives null for an unknown identifier, hence the ASSERT_TRUE after most calls. Where
    // identifiers collide, the first match is returned.
    THDive *diveWithIdentifier(const QString &identifier)
    {
        for (THDive *dive : dives())
            if (dive->identifier() == identifier)
                return dive;
        return nullptr;
    }

    PseudoTerminal m_terminal;
};

// The dives of each device type, newest first; the middle one is the one the logbook knows.
struct DeviceCase {
    const char *type;
    const char *model;
    thdc::family_t family;
    unsigned int modelNumber;
    // Both functions take the same day, so a test can build a dive and name the identifier it must
    // get.
    std::function<QByteArray(int day)> dive;
    std::function<QString(int day)> identifier;
};

// One row per importer type. The D-style rows reuse layouts 0 and 12 of dLayouts().
std::vector<DeviceCase> deviceCases()
{
    auto dStyle = [](int layout) {
        return [layout](int day) {
            DLayout l = dLayouts()[size_t(layout)];
            const int dayAt = l.dayAt;
            // The original function is copied out before it is replaced, because the wrapper has
            // to call it first.
            auto gas = l.gas;
            l.gas = [gas, dayAt, day](SuuntoBytes &b) {
                gas(b);
                // dLayoutDive() has already written day 15 when it calls the gas function, so this
                // write wins.
                b.u8(dayAt, day);
            };
            return dLayoutDive(l);
        };
    };
    auto vyper = [](int day) {
        // Down 10 and 5 ft, then 0xF1, a signed −15, back to the surface.
        QByteArray bytes = vyperDive({10, 5, 0xF1});
        // Offset 11 is the day in the Vyper's header.
        bytes[11] = char(day);
        return bytes;
    };
    auto spyder = [](int day) {
        SuuntoBytes b(11);
        b.u8(3, 30).u8(6, 10).u8(7, 1).u8(8, day).u8(9, 9);
        // Down 20 ft and up again with 0xEC, which is −20; then the end marker and 15 degrees.
        b.append({20, 0xEC, 0x80, 15});
        return b.data;
    };
    return {
        {"THImporterD9", "D9", thdc::FAMILY_SUUNTO_D9, 14, dStyle(0),
         [](int day) { return QStringLiteral("20216") + QString::number(day) + QStringLiteral("102030-4321"); }},
        {"THImporterD9tx", "D9tx", thdc::FAMILY_SUUNTO_D9, 27, dStyle(12),
         [](int day) { return QStringLiteral("20216") + QString::number(day) + QStringLiteral("102030-4321"); }},
        {"THImporterVyper2", "Vyper2", thdc::FAMILY_SUUNTO_VYPER2, 16, dStyle(0),
         [](int day) { return QStringLiteral("20216") + QString::number(day) + QStringLiteral("102030-4321"); }},
        {"THImporterVyper", "Vyper", thdc::FAMILY_SUUNTO_VYPER, 10, vyper,
         [](int day) { return QStringLiteral("20895") + QString::number(day) + QStringLiteral("780-4321"); }},
        {"THImporterSpyder", "Spyder", thdc::FAMILY_SUUNTO_VYPER, 1, spyder,
         [](int day) { return QStringLiteral("20101") + QString::number(day) + QStringLiteral("900-4321"); }},
    };
}

}

TEST_F(SuuntoImporterTest, DownloadsOfEveryDeviceTypeFollowTheImportMode)
{
    struct Mode {
        THImportMode mode;
        unsigned int delivered;
        int added;
    };
    // The memory holds days 13, 12 and 11, and day 12 is known. Only-new stops at the known dive:
    // two delivered, one added. Check-all reads all three and passes over the known one. The last
    // mode adds all three, the known one included.
    const Mode modes[] = {
        {THImportMode::OnlyNewDives, 2, 1}, {THImportMode::CheckAll, 3, 2}, {THImportMode::AllDives, 3, 3}};
    for (const DeviceCase &device : deviceCases()) {
        for (const Mode &m : modes) {
            SCOPED_TRACE(QStringLiteral("%1, mode %2").arg(QLatin1String(device.type)).arg(int(m.mode)).toStdString());
            // Each pairing of device and mode starts with an empty store; without this, dives of
            // the previous round would count as known.
            TearDown();
            SetUp();
            // A dive with nothing but the identifier is enough to make day 12 known.
            insertDive(device.identifier(12));
            THImportModes::setCurrentMode(m.mode);
            auto simulation =
                install(device.family, device.modelNumber, {device.dive(13), device.dive(12), device.dive(11)});
            const auto host = run(importer(QLatin1String(device.type), QLatin1String(device.model)));
            EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:%1").arg(m.added)});
            EXPECT_EQ(simulation->observations().divesDelivered, m.delivered);
            // The dive inserted by hand stays beside the new ones, so in the last mode day 12 is
            // there twice.
            EXPECT_EQ(countOf(THDive::entityName()), 1 + m.added)
                << diveIdentifiers().join(QLatin1Char(' ')).toStdString();
            THDive *dive = diveWithIdentifier(device.identifier(13));
            ASSERT_TRUE(dive);
            EXPECT_EQ(dive->valueForKey(THDiveKeys::computer).toString(),
                      QStringLiteral("Suunto ") + QLatin1String(device.model));
            EXPECT_EQ(dive->valueForKey(THDiveKeys::computerSerial).toString(), QStringLiteral("4321"));
            EXPECT_FALSE(dive->actualSamples().empty());
        }
    }
}

namespace {

// A dive of the family that started on that day of 2024 at hour:minute; variants differ in their
// profile only.
struct CollidingFamily {
    const char *type;
    const char *model;
    thdc::family_t family;
    unsigned int modelNumber;
    std::function<QByteArray(int month, int day, int hour, int minute, int variant)> dive;
};

// Three families, because the dive layouts differ in where the start lies and each has its own way
// to make a variant.
std::vector<CollidingFamily> collidingFamilies()
{
    auto dStyle = [](int month, int day, int hour, int minute, int variant) {
        const DLayout l = dLayouts()[0];
        QByteArray bytes = dLayoutDive(l);
        // 2024 is 0x07E8, low byte first.
        bytes[l.yearAt] = char(2024 & 0xFF);
        bytes[l.yearAt + 1] = char(2024 >> 8);
        bytes[l.monthAt] = char(month);
        bytes[l.dayAt] = char(day);
        bytes[l.hourAt] = char(hour);
        bytes[l.hourAt + 1] = char(minute);
        bytes[l.hourAt + 2] = 0;
        // The variant goes into the CNS byte, so two dives of one start differ in their bytes and
        // in nothing that the identifier uses.
        bytes[l.cnsAt] = char(7 + variant);
        return bytes;
    };
    auto vyper = [](int month, int day, int hour, int minute, int variant) {
        // One foot more down and one foot more up for variant 1: 10 + 6 − 16 = 0, so the dive
        // still ends at the surface.
        QByteArray bytes = vyperDive({10, 5 + variant, 0xF1 - variant});
        const char start[] = {24, char(month), char(day), char(hour), char(minute)};
        // The five date bytes lie side by side from offset 9, in the order that the array lists
        // them.
        std::memcpy(bytes.data() + 9, start, sizeof start);
        return bytes;
    };
    auto spyder = [](int month, int day, int hour, int minute, int variant) {
        SuuntoBytes b(11);
        b.u8(3, 30).u8(6, 24).u8(7, month).u8(8, day).u8(9, hour).u8(10, minute);
        // The variant deepens the dive and lengthens the ascent by the same foot: 21 down, then
        // 0xEB, which is −21.
        b.append({20 + variant, 0xEC - variant, 0x80, 15});
        return b.data;
    };
    return {
        {"THImporterD9", "D9", thdc::FAMILY_SUUNTO_D9, 14, dStyle},
        {"THImporterVyper", "Vyper", thdc::FAMILY_SUUNTO_VYPER, 10, vyper},
        {"THImporterSpyder", "Spyder", thdc::FAMILY_SUUNTO_VYPER, 1, spyder},
    };
}

}

// The identifiers of these layouts are the start's numbers without zero padding: 2024-01-12
// 10:30 and 2024-11-02 10:30 give one, as do 01-27 and 12-07 at 09:00, and 01:15 and 11:05 of
// one day; two dives may also start in one minute. Each dive arrives once, by only-new and by
// Check-all, and a download that follows brings nothing.
TEST_F(SuuntoImporterTest, DivesWhoseIdentifiersCollideEachArriveOnce)
{
    struct Start {
        int month, day, hour, minute, variant;
    };
    // The values are listed by name so that the steps below read as memory contents. jun15 and
    // jun15again share their start to the minute and differ in the variant alone.
    const Start jan12{1, 12, 10, 30, 0}, nov02{11, 2, 10, 30, 0}, jan27{1, 27, 9, 0, 0}, dec07{12, 7, 9, 0, 0},
        mar03early{3, 3, 1, 15, 0}, mar03late{3, 3, 11, 5, 0}, jun15{6, 15, 14, 0, 0}, jun15again{6, 15, 14, 0, 1};
    struct Step {
        THImportMode mode;
        std::vector<Start> memory; // newest first
        int added;
        int stored;
    };
    // The steps build on one store, with stored as the running total. jan27 lies behind dives that
    // are known by then, so the step that brings it has to be Check-all: only-new would stop
    // before reaching it.
    const std::vector<Step> known = {
        {THImportMode::OnlyNewDives, {mar03early, jan12}, 2, 2},
        {THImportMode::OnlyNewDives, {mar03late, mar03early, jan12}, 1, 3},
        {THImportMode::OnlyNewDives, {nov02, mar03late, mar03early, jan12}, 1, 4},
        {THImportMode::CheckAll, {dec07, nov02, mar03late, mar03early, jan27, jan12}, 2, 6},
        {THImportMode::OnlyNewDives, {dec07, nov02, mar03late, mar03early, jan27, jan12}, 0, 6},
        {THImportMode::CheckAll, {dec07, nov02, mar03late, mar03early, jan27, jan12}, 0, 6},
    };
    // Both dives of one start arrive in the first step along with the older one, and repeating the
    // download must not add either again.
    const std::vector<Step> oneStart = {
        {THImportMode::OnlyNewDives, {jun15again, jun15, jan12}, 3, 3},
        {THImportMode::OnlyNewDives, {jun15again, jun15, jan12}, 0, 3},
        {THImportMode::CheckAll, {jun15again, jun15, jan12}, 0, 3},
    };
    for (const CollidingFamily &family : collidingFamilies()) {
        for (const auto &[what, steps] : {std::pair{"dives known before", known}, {"two at one start", oneStart}}) {
            // The store is emptied between scenarios and not between steps, which need what the
            // earlier steps left.
            TearDown();
            SetUp();
            int n = 0;
            for (const Step &step : steps) {
                SCOPED_TRACE(QStringLiteral("%1, %2, step %3")
                                 .arg(QLatin1String(family.type), QLatin1String(what))
                                 .arg(++n)
                                 .toStdString());
                THImportModes::setCurrentMode(step.mode);
                std::vector<QByteArray> memory;
                for (const Start &s : step.memory)
                    memory.push_back(family.dive(s.month, s.day, s.hour, s.minute, s.variant));
                auto simulation = install(family.family, family.modelNumber, memory);
                const auto host = run(importer(QLatin1String(family.type), QLatin1String(family.model)));
                EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:%1").arg(step.added)});
                EXPECT_EQ(countOf(THDive::entityName()), step.stored);
            }
            // Each dive once: as many starts as dives, and the pair at one start by its bytes.
            QSet<QByteArray> bytes;
            for (THDive *dive : dives())
                bytes.insert(dive->valueForKey(THDiveKeys::rawData).toByteArray());
            // Identical bytes would collapse in the set. Equal sizes therefore mean that no dive
            // was stored twice.
            EXPECT_EQ(bytes.size(), countOf(THDive::entityName()));
        }
    }
}

TEST_F(SuuntoImporterTest, CancelAndFailures)
{
    THImportModes::setCurrentMode(THImportMode::AllDives);
    std::shared_ptr<THImporter_Suunto> running = importer(QStringLiteral("THImporterD9"), QStringLiteral("D9"));
    // The simulation keeps the callback, which therefore holds the importer weakly and does not
    // prolong its life.
    std::weak_ptr<THImporter_Suunto> weak = running;
    const DeviceCase d9 = deviceCases()[0];
    // Index 1 is the second dive. The cancel arrives after the first was delivered and before the
    // second is read.
    install(thdc::FAMILY_SUUNTO_D9, 14, {d9.dive(13), d9.dive(12), d9.dive(11)}, [weak](unsigned int index) {
        if (auto importer = weak.lock(); importer && index == 1)
            importer->setShouldCancel(true);
    });
    auto host = run(running);
    EXPECT_EQ(host->endCalls(), QStringList{QStringLiteral("notice")});
    // What was read before the cancel is kept; the end is reported as a notice, neither complete
    // nor error.
    EXPECT_EQ(countOf(THDive::entityName()), 1);

    // No port: the FTDI cable was tried first.
    THSettings::shared().remove(QStringLiteral("serialPort"));
    host = run(importer(QStringLiteral("THImporterVyper"), QStringLiteral("Vyper")));
    EXPECT_EQ(host->ends(),
              QStringList{QStringLiteral("error:")
                          + THLocalized(QStringLiteral("FailedDownload"))
                                .arg(QStringLiteral("Suunto Vyper"), THLocalized(QStringLiteral("NoDeviceFound")))});
    // A type that no branch knows ends in an error that names it.
    host = run(importer(QStringLiteral("THImporterSomething")));
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("error:Unsupported Device Type: THImporterSomething")});
}

TEST_F(SuuntoImporterTest, DevicesNameTheirModelAndFirmware)
{
    // A D6i's firmware selects its configuration block; the record carries its three digits.
    THImportModes::setCurrentMode(THImportMode::AllDives);
    // Row 6 of dLayouts() is the D6i without a layout id, whose configuration block starts at 107.
    install(thdc::FAMILY_SUUNTO_D9, 26, {dLayoutDive(dLayouts()[6])});
    auto host = run(importer(QStringLiteral("THImporterD9"), QStringLiteral("D6i")));
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:1")});
    const QList<THDive *> stored = dives();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0]->valueForKey(THDiveKeys::computer).toString(), QStringLiteral("Suunto D6i"));
    EXPECT_EQ(stored[0]->valueForKey(THDiveKeys::parserType).toString(), kDStyleParserType);
    ASSERT_EQ(stored[0]->tanksAndGases().size(), 1);
}

// ---- DM4 databases and documents --------------------------------------------------------------

namespace {

// Gives null for a dive without tanks; oxygenOf() accepts that.
THTankAndGas *firstTank(THDive *dive)
{
    const QList<THTankAndGas *> rows = dive->tanksAndGases();
    return rows.isEmpty() ? nullptr : rows.first();
}

double oxygenOf(THTankAndGas *row)
{
    // A missing row or a row without a gas gives -1, a percentage that no gas has, so the
    // comparison fails and nothing is dereferenced.
    THManagedObject *gas = row ? row->objectForKey(THTankAndGasKeys::relationshipGas) : nullptr;
    return gas ? gas->valueForKey(THGasKeys::oxygen).toDouble() : -1;
}

QStringList namesOf(THDive *dive, const QString &key)
{
    QStringList names;
    for (THManagedObject *object : dive->objectsForKey(key))
        names.append(object->valueForKey(QStringLiteral("name")).toString());
    // Sorted so that the comparison does not depend on the order in which the store returns
    // related objects.
    names.sort();
    return names;
}

}

TEST_F(SuuntoImporterTest, TheRealDM4AndDM5Databases)
{
    const QString dm4 = THTest::sharedFixture(QStringLiteral("dm4/TestDiveDM4.db"));
    const QString dm5 = THTest::sharedFixture(QStringLiteral("dm4/TestDiveDM5.db"));
    if (dm4.isEmpty() || dm5.isEmpty())
        GTEST_SKIP() << "the shared fixtures dm4/TestDiveDM4.db and dm4/TestDiveDM5.db are not available";
    // With Check-all, the dive shared by both files is passed over and the rest of the second file
    // is still read.
    THImportModes::setCurrentMode(THImportMode::CheckAll);

    auto dm4Importer = importer(QStringLiteral("THImporterSDE"));
    dm4Importer->setDm4Database(dm4);
    auto host = run(dm4Importer);
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:1")});
    // Identifiers from DM4 are zero-padded, fourteen digits of date and time, unlike those built
    // from the computers' bytes.
    THDive *dive = diveWithIdentifier(QStringLiteral("20130202161408-20400612"));
    ASSERT_TRUE(dive);
    EXPECT_EQ(dive->valueForKey(THDiveKeys::timezone).toString(), QStringLiteral("UTC"));
    const std::vector<THSample> samples = dive->actualSamples();
    ASSERT_EQ(samples.size(), 179u);
    EXPECT_EQ(samples[1].time - samples[0].time, 20.f);
    EXPECT_NEAR(samples[0].depth, 1.39, 0.005);
    EXPECT_NEAR(dive->valueForKey(THDiveKeys::maxDepth).toDouble(), 22.44, 0.005);
    THTankAndGas *tank = firstTank(dive);
    ASSERT_TRUE(tank);
    EXPECT_EQ(dive->tanksAndGases().size(), 1);
    EXPECT_EQ(oxygenOf(tank), 33.0);
    // The store holds psi and the file's reading is in bar, so the bar value is multiplied by
    // about 14.5.
    EXPECT_NEAR(tank->valueForKey(THTankAndGasKeys::airStart).toDouble(), 206.52 * 14.5037738, 0.01);
    EXPECT_NEAR(tank->valueForKey(THTankAndGasKeys::airEnd).toDouble(), 53.87 * 14.5037738, 0.01);
    EXPECT_EQ(dive->valueForKey(THDiveKeys::tempLow).toDouble(), 26.0);
    EXPECT_EQ(dive->valueForKey(THDiveKeys::tempHigh).toDouble(), 28.0);
    EXPECT_EQ(dive->valueForKey(THDiveKeys::gasModel).toString(), THLocalized(QStringLiteral("Nitrox")));
    EXPECT_EQ(dive->valueForKey(THDiveKeys::notes).toString(), QStringLiteral("Notes are here"));
    EXPECT_EQ(dive->valueForKey(THDiveKeys::surfaceInterval).toDouble(), 88.0);
    EXPECT_EQ(dive->valueForKey(THDiveKeys::repetitiveDiveNumber).toInt(), 50);
    EXPECT_EQ(countOf(QStringLiteral("Event")), 0); // its only mark is of type 19

    // The DM5 file: four dives numbered by start; its last is the DM4's, stored once.
    auto dm5Importer = importer(QStringLiteral("THImporterSDE"));
    dm5Importer->setDm4Database(dm5);
    host = run(dm5Importer);
    // Four dives in the file, less the one already stored from the other database.
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:3")});
    const QStringList ids = {QStringLiteral("20130202082150-20400612"), QStringLiteral("20130202105354-20400612"),
                             QStringLiteral("20130202134421-20400612"), QStringLiteral("20130202161408-20400612")};
    const size_t counts[] = {183, 199, 184};
    for (int i = 0; i < 3; ++i) {
        THDive *d = diveWithIdentifier(ids[i]);
        ASSERT_TRUE(d) << i;
        EXPECT_EQ(d->valueForKey(THDiveKeys::diveNumber).toInt(), i + 1);
        EXPECT_EQ(d->actualSamples().size(), counts[i]);
    }
    EXPECT_EQ(namesOf(diveWithIdentifier(ids[2]), THDiveKeys::relationshipTags),
              (QStringList{QStringLiteral("boat"), QStringLiteral("photography"), QStringLiteral("tag")}));
    EXPECT_EQ(countOf(THDive::entityName()), 4);

    // The same dive in both generations, sample for sample.
    THDM4Database database;
    QString error;
    ASSERT_TRUE(database.open(dm5, &error));
    std::vector<THSample> fromDM5;
    // Reads the file directly, beside the importer, to get at the decoded samples of one row.
    // Returning true asks for the next row.
    database.forEachDive(
        [&](const THDM4DiveRow &row) {
            // Row 4 is the dive at 16:14:08 that the first import stored.
            if (row.rowNumber == 4)
                fromDM5 = THSuuntoFiles::decodeDM4Row(row).dive.samples;
            return true;
        },
        &error);
    // The counts must match before the loop indexes both lists.
    ASSERT_EQ(fromDM5.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_NEAR(fromDM5[i].depth, samples[i].depth, 0.01) << i;
}

TEST_F(SuuntoImporterTest, DM4IdentifiersDoNotDependOnTheZone)
{
    const QString dm5 = THTest::sharedFixture(QStringLiteral("dm4/TestDiveDM5.db"));
    if (dm5.isEmpty())
        GTEST_SKIP() << "the shared fixture dm4/TestDiveDM5.db is not available";
    // A null result means that the variable was not set, which is different from empty; the
    // restoring code below needs the difference.
    const QByteArray previousZone = qgetenv("TZ");
    QStringList seen[2];
    const char *zones[] = {"UTC", "Pacific/Auckland"};
    for (int z = 0; z < 2; ++z) {
        qputenv("TZ", zones[z]);
        // The C library reads TZ again on this call. Without it the second round could still use
        // the first zone.
        tzset();
        THDM4Database database;
        QString error;
        ASSERT_TRUE(database.open(dm5, &error));
        database.forEachDive(
            [&](const THDM4DiveRow &row) {
                seen[z].append(THSuuntoFiles::dm4Identifier(row));
                return true;
            },
            &error);
    }
    // A dive stored under the older local-zone form counts as known when it starts then too; a
    // dive of another start whose identifier only reads the same is another dive.
    auto storedAt = [&](const QString &identifier, qint64 start) {
        THDive *dive = insertDive(identifier);
        dive->setValueForKey(THDiveKeys::rawDate, QDateTime::fromSecsSinceEpoch(start, QTimeZone::utc()));
        THError error;
        EXPECT_TRUE(m_context->save(&error)) << error.toString().toStdString();
    };
    // Auckland is 13 hours ahead in February: 16:14:08 on the 2nd reads as 05:14:08 on the 3rd.
    // Start and identifier both fit, so the import must take this dive as known.
    storedAt(QStringLiteral("20130203051408-20400612"), 1359821648); // 16:14:08 UTC in Auckland's summer
    // The identifier equals the local form of the third dive, 13:44:21 plus 13 hours, but the
    // stored start is an hour later. The import must still add that dive.
    storedAt(QStringLiteral("20130203024421-20400612"), 1359812661 + 3600); // 13:44:21 UTC, an hour off
    THImportModes::setCurrentMode(THImportMode::CheckAll);
    auto dm5Importer = importer(QStringLiteral("THImporterSDE"));
    dm5Importer->setDm4Database(dm5);
    // TZ is still Pacific/Auckland here, so the import has to recognise the older form in that
    // zone.
    const auto host = run(dm5Importer);
    if (previousZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", previousZone);
    tzset();
    EXPECT_EQ(seen[0], seen[1]);
    // Of four dives in the file, the one at 16:14:08 is known.
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:3")});
    EXPECT_EQ(countOf(THDive::entityName()), 2 + 3);
}

namespace {

// A small DM4 database of our own: the Dive table with the columns the reader knows.
struct SmallDM4 {
    QString path;
    sqlite3 *db = nullptr;
    // With create set to false it opens an existing file, so that a test can change it.
    explicit SmallDM4(const QString &file, bool create = true) : path(file)
    {
        sqlite3_open(path.toUtf8().constData(), &db);
        if (create)
            exec("CREATE TABLE Dive (DiveId INTEGER, StartTime INTEGER, Duration INTEGER, Mode INTEGER, SerialNumber "
                 "TEXT,"
                 " Source TEXT, MaxDepth REAL, SampleInterval INTEGER, Note TEXT, StartTemperature INTEGER,"
                 " BottomTemperature INTEGER, EndTemperature INTEGER, StartPressure INTEGER, EndPressure INTEGER,"
                 " AltitudeMode INTEGER, PersonalMode INTEGER, ProfileBlob BLOB, TemperatureBlob BLOB, PressureBlob "
                 "BLOB,"
                 " DiveNumberInSerie INTEGER, SurfaceTime INTEGER, CnsEnd INTEGER, SampleBlob BLOB, Deleted INTEGER);"
                 "CREATE TABLE DiveMixture (DiveMixtureId INTEGER, Oxygen INTEGER, Helium INTEGER, StartPressure "
                 "INTEGER,"
                 " EndPressure INTEGER, DiveID INTEGER);"
                 "CREATE TABLE DiveTag (Text TEXT, DiveID INTEGER);"
                 "CREATE TABLE Mark (MarkTime INTEGER, Type INTEGER, Heading INTEGER, DiveID INTEGER);");
    }
    // The destructor closes the connection. Tests keep the object in a block of its own, so the
    // file is closed before an importer opens it.
    ~SmallDM4() { sqlite3_close(db); }
    void exec(const char *sql)
    {
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    }
    // A dive starting minute minutes after 2020-01-01 00:00 wall clock.
    void dive(int id, int minute, bool deleted, const QByteArray &sampleBlob, int startPressure = 200000)
    {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(
            db,
            "INSERT INTO Dive (DiveId, StartTime, Duration, SerialNumber, Source, MaxDepth, SampleInterval,"
            " StartPressure, EndPressure, SampleBlob, Deleted, StartTemperature, BottomTemperature,"
            " EndTemperature) VALUES (?, ?, 600, '77', 'D4i', 12.5, 10, ?, 50000, ?, ?, 20, 18, 19)",
            -1, &stmt, nullptr);
        // Times are ticks of 100 ns counted from the year 1. 62135596800 is the number of seconds
        // from there to 1970, and 1577836800 leads on to 2020. The casts keep the product in 64
        // bits.
        const qint64 ticks = (qint64(1577836800) + 62135596800 + minute * 60) * 10000000;
        sqlite3_bind_int(stmt, 1, id);
        sqlite3_bind_int64(stmt, 2, ticks);
        sqlite3_bind_int(stmt, 3, startPressure);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the blob need not outlive this call.
        sqlite3_bind_blob(stmt, 4, sampleBlob.constData(), int(sampleBlob.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(stmt, 5, deleted ? 1 : 0);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
        // A statement left open would keep sqlite3_close() in the destructor from closing the
        // database.
        sqlite3_finalize(stmt);
    }
};

// Builds a sample blob: one version byte, then records of equal size. Each pair is a depth and a
// temperature, and a negative depth asks for an empty record.
QByteArray sampleRecords(int version, int size, const std::vector<std::pair<float, int>> &records)
{
    QByteArray blob(1, char(version));
    for (const auto &[depth, temperature] : records) {
        QByteArray record(size, '\0');
        if (depth < 0) {
            // FF FF in the first two depth bytes marks a record without a sample.
            record[2] = char(0xFF), record[3] = char(0xFF);
        } else {
            memcpy(record.data() + 2, &depth, 4);
            // In millibars, so 150 bar.
            const quint32 pressure = 150000;
            memcpy(record.data() + 6, &pressure, 4);
            // Versions from 4 on hold the temperature as a float at offset 10, older ones as a
            // single byte there. A float needs records of at least 14 bytes.
            if (version >= 4) {
                const float t = float(temperature);
                memcpy(record.data() + 10, &t, 4);
            } else {
                record[10] = char(temperature);
            }
        }
        blob.append(record);
    }
    return blob;
}

}

TEST_F(SuuntoImporterTest, SmallDatabases)
{
    const QString path = m_dir.filePath(QStringLiteral("small.db"));
    {
        SmallDM4 db(path);
        db.dive(1, 0, true, QByteArray()); // deleted: counts for the numbers
        // The temperature 0x7F stands for no reading, once before any reading and once after one.
        db.dive(2, 60, false, sampleRecords(1, 16, {{3, 0x7F}, {5, 17}, {6, 0x7F}, {4, 16}}));
        // Records of 19 bytes with an empty one in the middle. The start pressure of 0 means that
        // the computer had no pressure readings.
        db.dive(3, 120, false, sampleRecords(2, 19, {{2, 15}, {-1, 0}, {7, 14}}), 0);
        db.dive(4, 180, false,
                sampleRecords(9, 16, {{1, 10}}) + QByteArray(5, '\0')); // unknown version, a partial record
        // Both mixtures of dive 2 have zero pressures, so the dive's own must be used. Of its four
        // marks, types 3 and 258 become events while 19 and 77 do not.
        db.exec("INSERT INTO DiveMixture VALUES (1, 21, 0, 0, 0, 2), (2, 32, 0, 0, 0, 2);"
                "INSERT INTO Mark VALUES (15, 3, 0, 2), (999, 258, 0, 2), (10, 19, 0, 2), (10, 77, 0, 2), (5, 3, 0, 3);"
                "INSERT INTO DiveTag VALUES ('wreck', 3);");
    }
    THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
    auto run1 = importer(QStringLiteral("THImporterSDE"));
    run1->setDm4Database(path);
    auto host = run(run1);
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:3")});
    // Database imports hand no dives to post-processing, while the import of documents does.
    EXPECT_TRUE(host->postProcessed.isEmpty());

    THDive *second = diveWithIdentifier(QStringLiteral("20200101010000-77"));
    ASSERT_TRUE(second);
    // The deleted dive took number 1 and is not imported itself.
    EXPECT_EQ(second->valueForKey(THDiveKeys::diveNumber).toInt(), 2);
    std::vector<THSample> s = second->actualSamples();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].temp, 17.f); // 0x7F before any reading takes the first reading
    EXPECT_EQ(s[2].temp, 17.f); // 0x7F repeats
    EXPECT_NEAR(s[1].air, 150 * 14.5037738, 0.01);
    // Four samples of 10 s each. The Duration column says 600 and is not used when there are
    // samples.
    EXPECT_EQ(second->valueForKey(THDiveKeys::totalDuration).toInt(), 40);
    // The row's columns give 18 to 20 degrees, and the sample with 16 lowers the minimum.
    EXPECT_EQ(second->valueForKey(THDiveKeys::tempLow).toDouble(), 16.0); // widened by the samples
    EXPECT_EQ(second->valueForKey(THDiveKeys::tempHigh).toDouble(), 20.0);
    const QList<THTankAndGas *> rows = second->tanksAndGases();
    ASSERT_EQ(rows.size(), 2);
    for (THTankAndGas *row : rows) {
        // 200000 millibars from the dive's row, because the mixtures have none.
        EXPECT_NEAR(row->valueForKey(THTankAndGasKeys::airStart).toDouble(), 200 * 14.5037738, 0.01);
        // Nothing tells when the gas was changed, so each tank gets the whole 40 s.
        EXPECT_EQ(row->valueForKey(THTankAndGasKeys::duration).toDouble(), 40.0);
    }
    EXPECT_EQ(second->valueForKey(THDiveKeys::gasModel).toString(), THLocalized(QStringLiteral("Nitrox")));
    QList<double> markTimes;
    QList<int> markTypes;
    for (THManagedObject *event : second->objectsForKey(THDiveKeys::relationshipDiveToEvents)) {
        markTimes.append(event->valueForKey(QStringLiteral("time")).toDouble());
        markTypes.append(event->valueForKey(QStringLiteral("type")).toInt());
    }
    // Times and types are sorted separately. The checks cover which values occur, not which time
    // belongs to which type.
    std::sort(markTimes.begin(), markTimes.end());
    std::sort(markTypes.begin(), markTypes.end());
    EXPECT_EQ(markTimes, (QList<double>{20, 30})); // the first sample not before it; else the last
    EXPECT_EQ(markTypes, (QList<int>{THEventTypeDeco, THEventTypeBookmark}));

    THDive *third = diveWithIdentifier(QStringLiteral("20200101020000-77"));
    ASSERT_TRUE(third);
    s = third->actualSamples();
    ASSERT_EQ(s.size(), 2u); // the empty record adds neither sample nor time
    EXPECT_EQ(s[1].time, 10.f);
    EXPECT_EQ(s[1].air, 0.f); // no start pressure: no pressures
    EXPECT_EQ(namesOf(third, THDiveKeys::relationshipTags), QStringList{QStringLiteral("wreck")});
    // Version 9 is read like the others with 16-byte records, and the 5 bytes left over are too
    // few for another sample.
    EXPECT_EQ(diveWithIdentifier(QStringLiteral("20200101030000-77"))->actualSamples().size(), 1u);

    // Known dives are passed over, also in the only-new mode, and the reading goes on.
    m_context->deleteObject(third);
    THError error;
    ASSERT_TRUE(m_context->save(&error));
    auto run2 = importer(QStringLiteral("THImporterSDE"));
    run2->setDm4Database(path);
    host = run(run2);
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:1")});

    // Files that are no logbook, and a logbook whose query fails.
    auto run3 = importer(QStringLiteral("THImporterSDE"));
    run3->setDm4Database(m_dir.filePath(QStringLiteral("missing.db")));
    // The error names the file and why it could not be opened.
    const QStringList unopened = run(run3)->ends();
    ASSERT_EQ(unopened.size(), 1);
    EXPECT_TRUE(unopened.first().startsWith(QStringLiteral("error:Failed to open database.\nmissing.db")))
        << unopened.first().toStdString();
    {
        // Opened without creating the tables. Dropping one leaves a file that opens as a database
        // but whose query for dives fails.
        SmallDM4 db(path, false);
        db.exec("DROP TABLE DiveMixture;");
    }
    auto run4 = importer(QStringLiteral("THImporterSDE"));
    run4->setDm4Database(path);
    host = run(run4);
    ASSERT_EQ(host->endCalls(), QStringList{QStringLiteral("error")});
    EXPECT_TRUE(host->ends().first().startsWith(QStringLiteral("error:Failed To Query Database: ")));
}

// Writes the first dive of the database as a document and decodes both forms, which must agree in
// identifier and samples. The importer then takes the document, and the database import that
// follows must find its dive known.
TEST_F(SuuntoImporterTest, DM4DocumentsGiveTheDatabasesDive)
{
    const QString dm4 = THTest::sharedFixture(QStringLiteral("dm4/TestDiveDM4.db"));
    if (dm4.isEmpty())
        GTEST_SKIP() << "the shared fixture dm4/TestDiveDM4.db is not available";
    THDM4Database database;
    QString error;
    ASSERT_TRUE(database.open(dm4, &error));
    THDM4DiveRow row;
    database.forEachDive(
        [&](const THDM4DiveRow &r) {
            row = r;
            // False stops the reading after the first row, whose copy is kept.
            return false;
        },
        &error);
    const QDateTime start = QDateTime::fromSecsSinceEpoch(row.startTime, QTimeZone::utc());
    // Blobs go into the document as base64. Arguments given together in one arg() call are
    // replaced in one pass, so inserted text is not searched for further placeholders within that
    // call.
    const QByteArray document =
        QStringLiteral(
            "<Dive><StartTime>%1</StartTime><SourceSerialNumber>%2</SourceSerialNumber>"
            "<SampleInterval>%3</SampleInterval><MaxDepth>%4</MaxDepth><Source>%5</Source>"
            "<Mode>1</Mode><StartTemperature>28</StartTemperature><EndTemperature>26</EndTemperature>"
            "<Visibility>good</Visibility><ProfileBlob>%6</ProfileBlob><TemperatureBlob>%7</TemperatureBlob>"
            "<PressureBlob>%8</PressureBlob><DiveMixtures><DiveMixture><Oxygen>33</Oxygen><Helium>0</Helium>"
            "<StartPressure>206520</StartPressure><EndPressure>53870</EndPressure></DiveMixture></DiveMixtures></Dive>")
            .arg(start.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")), row.serialNumber)
            .arg(*row.sampleInterval)
            .arg(*row.maxDepth)
            .arg(row.source, QString::fromLatin1(row.profileBlob.toBase64()),
                 QString::fromLatin1(row.temperatureBlob.toBase64()), QString::fromLatin1(row.pressureBlob.toBase64()))
            .toUtf8();

    THSuuntoFileDive fromDocument;
    ASSERT_TRUE(THSuuntoFiles::decodeDM4Document(document, fromDocument, &error)) << error.toStdString();
    const THSuuntoFileDive fromRow = THSuuntoFiles::decodeDM4Row(row);
    // Equal identifiers are what lets a dive imported from a document be found again in the
    // database.
    EXPECT_EQ(fromDocument.dive.identifier, fromRow.dive.identifier);
    ASSERT_EQ(fromDocument.dive.samples.size(), fromRow.dive.samples.size());
    // Exact equality is right here, as both sides start from the same blobs.
    for (size_t i = 0; i < fromRow.dive.samples.size(); ++i)
        EXPECT_EQ(fromDocument.dive.samples[i], fromRow.dive.samples[i]) << i;

    THImportModes::setCurrentMode(THImportMode::CheckAll);
    auto documents = importer(QStringLiteral("THImporterSDE"));
    // The second document breaks off in its first field. It must be reported without holding up
    // the good one.
    documents->setDm4Data({document, QByteArray("<Dive><StartTime>")});
    auto host = run(documents);
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:1")});
    EXPECT_EQ(host->postProcessed.size(), 1);
    EXPECT_EQ(host->callsOf(QStringLiteral("showError")).size(), 1);
    THDive *dive = diveWithIdentifier(fromRow.dive.identifier);
    ASSERT_TRUE(dive);
    EXPECT_EQ(dive->valueForKey(THDiveKeys::visibility).toString(), QStringLiteral("good"));
    EXPECT_EQ(dive->valueForKey(THDiveKeys::computer).toString(), QStringLiteral("Suunto Vyper Air"));
    // The pressure is 53870 millibars in the document's mixture.
    EXPECT_NEAR(firstTank(dive)->valueForKey(THTankAndGasKeys::airEnd).toDouble(), 53.87 * 14.5037738, 0.01);

    // The database then finds it known.
    auto db = importer(QStringLiteral("THImporterSDE"));
    db->setDm4Database(dm4);
    EXPECT_EQ(run(db)->ends(), QStringList{QStringLiteral("complete:0")});
}

// ---- SDE archives -----------------------------------------------------------------------------

TEST_F(SuuntoImporterTest, TheRealSDEArchive)
{
    const QString archive = THTest::sharedFixture(QStringLiteral("sde/TestDiveDM3.SDE"));
    if (archive.isEmpty())
        GTEST_SKIP() << "the shared fixture sde/TestDiveDM3.SDE is not available";
    THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
    auto sde = importer(QStringLiteral("THImporterSDE"));
    // A filename selects the import of an archive, where setDm4Database() and setDm4Data() select
    // the other sources.
    sde->setFilename(archive);
    auto host = run(sde);
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:1")});
    EXPECT_TRUE(host->callsOf(QStringLiteral("status")).contains(THLocalized(QStringLiteral("ImportedOne"))));
    // Built like the identifiers of the computers: 2011, 5, 17, 11, 1, 0 without padding. A dive
    // at 11:01:00 thus gets just eleven digits.
    THDive *dive = diveWithIdentifier(QStringLiteral("20115171110-835562"));
    ASSERT_TRUE(dive);
    EXPECT_EQ(dive->valueForKey(THDiveKeys::rawDate).toDateTime(), QDateTime(QDate(2011, 5, 17), QTime(11, 1)));
    const std::vector<THSample> samples = dive->actualSamples();
    ASSERT_EQ(samples.size(), 65u);
    // 65 samples at 30 s: the last is at 64 × 30 = 1920 s.
    EXPECT_EQ(samples.back().time, 1920.f);
    EXPECT_NEAR(samples[0].air, 165.48 * 14.5037738, 0.01);
    EXPECT_TRUE(dive->valueForKey(THDiveKeys::hasTemp).toBool()) << "the readings carry temperatures";
    EXPECT_NEAR(dive->valueForKey(THDiveKeys::maxDepth).toDouble(), 24.69, 1e-9);
    EXPECT_NEAR(dive->valueForKey(THDiveKeys::averageDepth).toDouble(), 11.89, 1e-9);
    EXPECT_EQ(dive->valueForKey(THDiveKeys::computer).toString(), QStringLiteral("Suunto Vyper"));
    EXPECT_EQ(oxygenOf(firstTank(dive)), 32.0);
    // The file's cylinder pressures are 0: the tank runs from the first reading to the last.
    EXPECT_NEAR(firstTank(dive)->valueForKey(THTankAndGasKeys::airStart).toDouble(), 165.48 * 14.5037738, 0.01);
    EXPECT_NEAR(firstTank(dive)->valueForKey(THTankAndGasKeys::airEnd).toDouble(), 68.95 * 14.5037738, 0.01);
    EXPECT_EQ(dive->valueForKey(THDiveKeys::gasModel).toString(), THLocalized(QStringLiteral("Nitrox")));
    THManagedObject *site = dive->objectForKey(THDiveKeys::relationshipDiveSite);
    ASSERT_TRUE(site);
    EXPECT_EQ(site->valueForKey(THDiveSiteKeys::name).toString(), QStringLiteral("Sund Rock"));
    EXPECT_EQ(site->valueForKey(THDiveSiteKeys::location).toString(), QStringLiteral("Hoodsport, WA"));
    EXPECT_EQ(namesOf(dive, THDiveKeys::relationshipBuddies), QStringList{QStringLiteral("Linus")});
    EXPECT_EQ(dive->valueForKey(THDiveKeys::diveMaster).toString(), QStringLiteral("Alex"));
    EXPECT_EQ(dive->valueForKey(THDiveKeys::diveNumber).toInt(), 46);
    EXPECT_EQ(dive->valueForKey(THDiveKeys::surfaceInterval).toDouble(), 811.0);
    EXPECT_EQ(dive->valueForKey(THDiveKeys::tempLow).toDouble(), 10.0);
    EXPECT_EQ(dive->valueForKey(THDiveKeys::tempHigh).toDouble(), 14.0);

    // Known now: passed over.
    sde = importer(QStringLiteral("THImporterSDE"));
    sde->setFilename(archive);
    // The second import of the same archive adds nothing.
    EXPECT_EQ(run(sde)->ends(), QStringList{QStringLiteral("complete:0")});
}

namespace {

// The header is one dive of 1 February 2020, changed through its time, its samples and extra
// elements. The cylinder pressures are deliberately no whole bars: 200500 and 50900 millibars must
// come out as 200 and 50.
QByteArray sdmFile(const QString &time, const QString &samples, const QString &extra = QString())
{
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?><SUUNTO><MSG><DATE>01.02.2020</DATE>"
               "<TIME>%1</TIME><WRISTOPID>9</WRISTOPID><DEVICEMODEL>D9</DEVICEMODEL><O2PCT>21</O2PCT>"
               "<CYLINDERSTARTPRESSURE>200500</CYLINDERSTARTPRESSURE><CYLINDERENDPRESSURE>50900</CYLINDERENDPRESSURE>"
               "<WATERTEMPMAXDEPTH>12</WATERTEMPMAXDEPTH><WATERTEMPATEND>15</WATERTEMPATEND>%2%3</MSG></SUUNTO>")
        .arg(time, extra, samples)
        .toLatin1();
}

// One sample element. A null mark leaves the BOOKMARK element out, while BOOKMARKTYPE is written
// in any case, with 0 for none.
QString sample(int time, const QString &depth, int pressure, int temperature, const QString &mark = QString(),
               int type = 0)
{
    return QStringLiteral("<SAMPLE><SAMPLETIME>%1</SAMPLETIME><DEPTH>%2</DEPTH><PRESSURE>%3</PRESSURE>"
                          "<TEMPERATURE>%4</TEMPERATURE>%5<BOOKMARKTYPE>%6</BOOKMARKTYPE></SAMPLE>")
        .arg(time)
        .arg(depth)
        .arg(pressure)
        .arg(temperature)
        .arg(mark.isNull() ? QString() : QStringLiteral("<BOOKMARK>%1</BOOKMARK>").arg(mark))
        .arg(type);
}

THSuuntoFileDive sdm(const QByteArray &bytes)
{
    THSDMDocument document;
    QString error;
    // A failed read is recorded and the decoding goes on with whatever the document holds, so a
    // test still gets a result to look at.
    EXPECT_TRUE(THSDMDocument::read(bytes, document, &error)) << error.toStdString();
    return THSuuntoFiles::decodeSDM(document);
}

}

TEST(SuuntoFilesTest, SDMSamplesBookmarksAndGasChanges)
{
    const THSuuntoFileDive d =
        sdm(sdmFile(QStringLiteral("10:20:30"),
                    sample(0, QStringLiteral("0"), 0, 0) + sample(10, QStringLiteral("5,5"), 190000, 14)
                        + sample(20, QStringLiteral("6"), 0, 13) // repeats 190 bar
                        + sample(25, QStringLiteral("6"), 180000, 0, QStringLiteral("Heading: 270"), 124)
                        + sample(30, QStringLiteral("7"), 170000, 11, QStringLiteral("Gas 50%"), 135)
                        + sample(40, QStringLiteral("7"), 160000, 10, QStringLiteral("Gas e 36%"), 135)
                        + sample(45, QStringLiteral("7"), 0, 10, QString(), 123)
                        + sample(50, QStringLiteral("3"), 0, 10, QString(), 999)
                        + sample(55, QStringLiteral("3"), 0, 10, QStringLiteral("mark"), 124)));
    ASSERT_TRUE(d.dive.succeeded());
    // 2020, 2, 1, 10, 20, 30 and the serial 9.
    EXPECT_EQ(d.dive.identifier, QStringLiteral("202021102030-9"));
    const auto &s = d.dive.samples;
    ASSERT_EQ(s.size(), 9u);
    EXPECT_EQ(s[0].air, 0.f); // no pressure before the first one
    EXPECT_FLOAT_EQ(s[1].depth, 5.5f);
    // A pressure of 0 repeats the last reading, 190 bar from the sample at 10 s.
    EXPECT_NEAR(s[2].air, 190 * 14.5037738, 0.01);
    EXPECT_NEAR(s[3].air, 190 * 14.5037738, 0.01); // a bookmark keeps what samples carry
    // The bookmark's own record says 0 degrees; the 13 of the sample before it is kept.
    EXPECT_EQ(s[3].temp, 13.f);
    std::vector<int> types;
    for (const THDecodedEvent &e : d.dive.events)
        types.push_back(e.type);
    // Type 124 becomes a heading or a plain bookmark depending on its text, 135 is a gas change,
    // and 123 a warning. Type 999 gives no event, so six marks leave five.
    EXPECT_EQ(types, (std::vector<int>{THEventTypeHeading, THEventTypeGasChange, THEventTypeGasChange,
                                       THEventTypeRGBMWarning, THEventTypeBookmark}));
    EXPECT_EQ(d.dive.events[0].detail, QStringLiteral("Heading: 270"));
    ASSERT_EQ(d.dive.tanks.size(), 3u);
    EXPECT_EQ(d.dive.tanks[0].oxygen, 21);
    EXPECT_NEAR(*d.dive.tanks[0].airStart, 200 * 14.5037738, 0.01); // whole bar
    // The first gas ends with the last reading before the change at 30 s. The change's own record
    // says 170 bar and is not used.
    EXPECT_NEAR(*d.dive.tanks[0].airEnd, 190 * 14.5037738, 0.01);
    EXPECT_EQ(d.dive.tanks[0].duration, 30.0);
    EXPECT_EQ(d.dive.tanks[1].oxygen, 50);
    EXPECT_EQ(d.dive.tanks[1].duration, 10.0);
    // The oxygen is taken from the text, also when it reads "Gas e 36%".
    EXPECT_EQ(d.dive.tanks[2].oxygen, 36);
    // The file's end pressure belongs to the last gas.
    EXPECT_NEAR(*d.dive.tanks[2].airEnd, 50 * 14.5037738, 0.01);
    // The gases share out the 55 s: 30, then 40 − 30 = 10, then 55 − 40 = 15.
    EXPECT_EQ(d.dive.tanks[2].duration, 15.0);
    EXPECT_EQ(d.dive.totalDuration.valueOr(0), 55);
    EXPECT_EQ(d.dive.tempLow.valueOr(0), 10.0);
    // The 15 degrees come from the header; the warmest sample has 14.
    EXPECT_EQ(d.dive.tempHigh.valueOr(0), 15.0);

    // No samples: the dive time; a time too short or no real day gives no dive.
    EXPECT_EQ(sdm(sdmFile(QStringLiteral("10:20:30"), QString(), QStringLiteral("<DIVETIMESEC>900</DIVETIMESEC>")))
                  .dive.totalDuration.valueOr(0),
              900);
    // The time must have its seconds, and the next line shows that an hour of 25 is refused too.
    EXPECT_FALSE(sdm(sdmFile(QStringLiteral("10:20"), QString())).dive.succeeded());
    EXPECT_FALSE(sdm(sdmFile(QStringLiteral("25:20:30"), QString())).dive.succeeded());
}

namespace {

// The system's temporary folder is a private one while alive (other programs' runs use the shared
// one at the same time), so that what an import leaves in it can be seen.
class PrivateTemporaryFolder {
public:
    // The member m_dir is constructed before this body runs, so the private folder itself is
    // created in the folder that was in use until then.
    PrivateTemporaryFolder() : m_previous(qgetenv("TMPDIR")) { qputenv("TMPDIR", QFile::encodeName(m_dir.path())); }
    // The variable is restored first; the folder is removed afterwards, when the members are
    // destroyed.
    ~PrivateTemporaryFolder() { qputenv("TMPDIR", m_previous); }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
};

}

TEST_F(SuuntoImporterTest, SDEArchivesAreUnpackedSafely)
{
    // Has to exist before the import starts, because the import asks for the temporary folder
    // while it runs.
    PrivateTemporaryFolder temporary;
    const QString archive = m_dir.filePath(QStringLiteral("dives.sde"));
    // Three different start times give three identifiers, so a dive from an entry that should be
    // skipped would show up as a third one.
    const QByteArray one = sdmFile(QStringLiteral("10:00:00"), sample(10, QStringLiteral("5"), 100000, 10));
    const QByteArray two = sdmFile(QStringLiteral("11:00:00"), sample(10, QStringLiteral("5"), 100000, 10));
    const QByteArray three = sdmFile(QStringLiteral("12:00:00"), sample(10, QStringLiteral("5"), 100000, 10));
    // The first two entries are to be read: subfolders and an upper-case extension are fine. The
    // others are a "._" companion file, two paths leading out of the folder, a broken document and
    // a file that is not XML.
    ASSERT_TRUE(THZipArchive::create(archive, {{QStringLiteral("1.xml"), {}, one},
                                               {QStringLiteral("folder/deeper/2.XML"), {}, two},
                                               {QStringLiteral("folder/._2.xml"), {}, three},
                                               {QStringLiteral("../escaped.xml"), {}, three},
                                               {QStringLiteral("/tmp/absolute-suunto.xml"), {}, three},
                                               {QStringLiteral("broken.xml"), {}, QByteArray("<SUUNTO><MSG>")},
                                               {QStringLiteral("notes.txt"), {}, three}}));
    THImportModes::setCurrentMode(THImportMode::CheckAll);
    auto sde = importer(QStringLiteral("THImporterSDE"));
    sde->setFilename(archive);
    auto host = run(sde);
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:2")});
    // The broken document is reported; the entries passed over for their names cause no further
    // message.
    EXPECT_EQ(host->callsOf(QStringLiteral("showError")).size(), 1);
    EXPECT_EQ(diveIdentifiers().size(), 2);
    // The places where the escaping entries could have landed: the temporary folder, the archive's
    // folder and the absolute path itself.
    EXPECT_FALSE(QFile::exists(QDir::temp().filePath(QStringLiteral("escaped.xml"))));
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("escaped.xml"))));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/absolute-suunto.xml")));
    // Nothing of the import is left in the temporary folder.
    EXPECT_TRUE(QDir::temp().entryList({QStringLiteral("Thalvon-SDE-*")}, QDir::Dirs).isEmpty());

    // Not an archive.
    auto bad = importer(QStringLiteral("THImporterSDE"));
    // The error has the general text first, then the file's name on a line of its own.
    bad->setFilename(m_dir.filePath(QStringLiteral("missing.sde")));
    const QStringList unread = run(bad)->ends();
    ASSERT_EQ(unread.size(), 1);
    EXPECT_TRUE(unread.first().startsWith(QStringLiteral("error:") + THLocalized(QStringLiteral("UnableToReadSDE"))
                                          + QStringLiteral("\nmissing.sde")))
        << unread.first().toStdString();
}

// Dive Manager exports a whole logbook as one archive: every dive of it is read. Only a dive of
// more samples than a dive computer records for one dive is left out, and named.
TEST_F(SuuntoImporterTest, AnArchiveHoldsNoMoreSamplesThanDiveComputersDo)
{
    // 150 samples per dive make 300000 in the whole archive, more than the overlong dive has
    // alone. The limit must therefore count per dive and not per archive.
    QString profile;
    for (int i = 0; i < 150; ++i)
        profile += sample(10 * i, QString::number(5 + i % 20), 200000 - 900 * i, 14);
    QList<THZipArchive::Entry> entries;
    // Hours run from 10 to 19, minutes from 10 to 59 and seconds in steps of ten from 10 to 40.
    // That gives 10 × 50 × 4 = 2000 different starts.
    for (int i = 0; i < 2000; ++i) {
        // Two-digit fields throughout: no two dives share an identifier.
        const QString time = QStringLiteral("%1:%2:%3").arg(10 + i / 200).arg(10 + (i / 4) % 50).arg(10 + 10 * (i % 4));
        entries.append({QStringLiteral("%1.xml").arg(i, 4, 10, QLatin1Char('0')), {}, sdmFile(time, profile)});
    }
    QString many;
    // The bound is inclusive, so this makes 100001 samples.
    for (int i = 0; i <= 100000; ++i)
        many += QStringLiteral("<SAMPLE><SAMPLETIME>%1</SAMPLETIME><DEPTH>5</DEPTH></SAMPLE>").arg(i);
    entries.append({QStringLiteral("0999-long.xml"), {}, sdmFile(QStringLiteral("09:00:00"), many)});
    const QString archive = m_dir.filePath(QStringLiteral("logbook.sde"));
    ASSERT_TRUE(THZipArchive::create(archive, entries));
    auto sde = importer(QStringLiteral("THImporterSDE"));
    sde->setFilename(archive);
    // The steps of run() are spelled out here because this import gets a longer limit, 600000 ms.
    auto host = std::make_unique<RecordingHost>(m_context.get());
    sde->setWindowController(host.get());
    {
        // The worker lives in a block of its own and is destroyed before the results are checked.
        THWorker importerRun = THImporter::startImport(sde);
        ASSERT_TRUE(THTest::waitUntil([&] { return host->ended; }, 600000));
    }
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:2000")});
    EXPECT_EQ(diveIdentifiers().size(), 2000);
    const QStringList said = host->callsOf(QStringLiteral("showError"));
    // One message names both the archive and the entry inside it, so that the user can find the
    // dive.
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said.first().contains(QStringLiteral("logbook.sde"))
                && said.first().contains(QStringLiteral("0999-long.xml")))
        << said.first().toStdString();

    // DM4 documents handed over as files: each one read is named with its reason when it gives
    // no dive.
    const QString good = m_dir.filePath(QStringLiteral("good.xml")), bad = m_dir.filePath(QStringLiteral("bad.xml"));
    QFile goodFile(good), badFile(bad);
    ASSERT_TRUE(goodFile.open(QIODevice::WriteOnly) && badFile.open(QIODevice::WriteOnly));
    goodFile.write(
        "<Dive><StartTime>2020-02-03T04:05:06</StartTime><SourceSerialNumber>5</SourceSerialNumber>"
        "<SampleInterval>9e12</SampleInterval><Mode>1e300</Mode><ProfileBlob>AAAAAAAAoEA=</ProfileBlob></Dive>");
    badFile.write("<Dive><StartTime>no date</StartTime></Dive>");
    goodFile.close();
    badFile.close();
    auto documents = importer(QStringLiteral("THImporterSDE"));
    // One good file, one without a usable start and one that does not exist. The import goes on
    // past the failures.
    documents->setDm4Files({good, bad, m_dir.filePath(QStringLiteral("missing.xml"))});
    host = run(documents);
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:1")});
    // value(0) gives an empty string when nothing was reported, so the checks below fail without
    // an index out of range.
    const QString refused = host->callsOf(QStringLiteral("showError")).value(0);
    EXPECT_TRUE(refused.contains(QStringLiteral("bad.xml: ") + THLocalized(QStringLiteral("DM4DocumentNoStart"))))
        << refused.toStdString();
    EXPECT_TRUE(refused.contains(QStringLiteral("missing.xml: "))) << refused.toStdString();
    // Numbers beyond what the dive holds are none: the interval of 9e12 s gives no duration.
    THDive *dive = diveWithIdentifier(QStringLiteral("20200203040506-5"));
    ASSERT_TRUE(dive);
    EXPECT_FALSE(dive->valueForKey(THDiveKeys::totalDuration).isValid());
    EXPECT_EQ(dive->actualSamples().size(), 2u);
}

// An entry of far more samples than its own header gives is damaged or made up: it is left out
// and named before its samples are parsed. Real dives hold a few samples more than their duration
// gives, and a header that gives no count bounds nothing.
TEST_F(SuuntoImporterTest, AnEntryOfFarMoreSamplesThanItsHeaderIsLeftOut)
{
    // Samples 30 s apart. Even at 1000 samples the pressure stays positive: 200000 − 90 × 999 =
    // 110090 millibars.
    auto samples = [](int count) {
        QString text;
        for (int i = 0; i < count; ++i)
            text += sample(30 * i, QString::number(5 + i % 20), 200000 - 90 * i, 14);
        return text;
    };
    // The three header fields from which an expected number of samples follows: a count, and a
    // duration divided by an interval.
    auto header = [](int count, int duration, int interval) {
        return QStringLiteral(
                   "<SAMPLECNT>%1</SAMPLECNT><DIVETIMESEC>%2</DIVETIMESEC><SAMPLEINTERVAL>%3</SAMPLEINTERVAL>")
            .arg(count)
            .arg(duration)
            .arg(interval);
    };
    const QString archive = m_dir.filePath(QStringLiteral("headers.sde"));
    // In the second entry the duration gives 600 / 20 = 30 samples and the count 300; the larger
    // must win or a real dive is lost. In the fourth, a count of 1 and 1890 / 30 = 63 both lie far
    // below the 1000 samples present.
    ASSERT_TRUE(THZipArchive::create(
        archive,
        {// 1890 s at 30 s with two surface samples, as a Vyper's dive is written.
         {QStringLiteral("1-real.xml"), {}, sdmFile(QStringLiteral("10:00:00"), samples(65), header(65, 1890, 30))},
         // The count gives more than the duration does.
         {QStringLiteral("2-counted.xml"), {}, sdmFile(QStringLiteral("11:00:00"), samples(300), header(300, 600, 20))},
         // No header: only the bound of what dive computers record holds.
         {QStringLiteral("3-bare.xml"), {}, sdmFile(QStringLiteral("12:00:00"), samples(1000))},
         {QStringLiteral("4-made-up.xml"),
          {},
          sdmFile(QStringLiteral("13:00:00"), samples(1000), header(1, 1890, 30))}}));
    auto sde = importer(QStringLiteral("THImporterSDE"));
    sde->setFilename(archive);
    auto host = run(sde);
    // The entries after and before the refused one are not affected: three of four arrive.
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:3")});
    EXPECT_EQ(diveIdentifiers().size(), 3);
    const QStringList said = host->callsOf(QStringLiteral("showError"));
    ASSERT_EQ(said.size(), 1);
    // The message gives the samples found, 1000, and the number that this header allows, 356.
    EXPECT_TRUE(said.first().contains(QStringLiteral("headers.sde (4-made-up.xml)"))
                && said.first().contains(THLocalized(QStringLiteral("SDESamplesBeyondHeader")).arg(1000).arg(356)))
        << said.first().toStdString();
}

TEST(SuuntoFilesTest, DamagedFiles)
{
    // A fixed seed, so that a failing round can be repeated. These runs check mainly that damaged
    // input is survived, not what it decodes to.
    std::mt19937 random(106);
    const QByteArray document = sdmFile(
        QStringLiteral("10:20:30"), sample(10, QStringLiteral("5"), 190000, 14)
                                        + sample(30, QStringLiteral("7"), 170000, 11, QStringLiteral("Gas 50%"), 135));
    for (int round = 0; round < 400; ++round) {
        // While the round number is below the document's length, it is also the number of bytes
        // kept.
        QByteArray changed = round < document.size() ? document.left(round) : document;
        // Bytes are changed from half the document's length on. That test comes first in the
        // condition, so the remainder below is not taken of an empty array in the early rounds.
        for (int f = 0; round >= document.size() / 2 && f < 1 + int(random() % 4); ++f)
            changed[qsizetype(random() % changed.size())] = char(random() & 0xFF);
        THSDMDocument parsed;
        QString error;
        // The decoder gets just what the reader accepted.
        if (THSDMDocument::read(changed, parsed, &error))
            THSuuntoFiles::decodeSDM(parsed);
        THSuuntoFileDive dive;
        // The same bytes go to the reader of the other format, which has to turn them down or cope
        // with them.
        THSuuntoFiles::decodeDM4Document(changed, dive, &error);
    }
    // Blobs of unequal and odd lengths, every version.
    THDM4DiveRow row;
    row.sampleInterval = 10;
    row.startPressure = 1;
    for (int version = 0; version < 7; ++version) {
        for (int cut = 0; cut < 70; ++cut) {
            // The filler changes with version and length, and the first byte is then set to the
            // version under test.
            QByteArray blob(cut, char(version * 37 + cut));
            if (!blob.isEmpty())
                blob[0] = char(version);
            row.sampleBlob = blob;
            row.profileBlob.clear();
            // The smallest record is 16 bytes, so a blob of 69 bytes allows at most 4 + 1 samples.
            EXPECT_LE(THSuuntoFiles::decodeDM4Row(row).dive.samples.size(), size_t(cut) / 16 + 1);
            row.profileBlob = QByteArray(cut, '\1');
            row.pressureBlob = QByteArray(cut / 2, '\2');
            row.temperatureBlob = QByteArray(cut / 5, '\3');
            // With a profile blob the count is its number of whole floats, whatever the sample
            // blob holds. The pressure and temperature blobs are cut shorter, and the samples they
            // do not reach must still be there.
            EXPECT_EQ(THSuuntoFiles::decodeDM4Row(row).dive.samples.size(), size_t(cut) / 4);
        }
    }
}

namespace {

// A DM4 row of three samples of the given sample-record version, each with the temperature
// bytes given (a signed byte for versions 1 to 3, a float for 4 and 5).
THDM4DiveRow dm4Row(int version, const QList<QByteArray> &temperatures, std::optional<qint64> rowTemperature)
{
    THDM4DiveRow row;
    row.startTime = 1300000000;
    row.sampleInterval = 10;
    // The three columns get one value, so the row's share in the temperature range is a single
    // number or nothing.
    row.startTemperature = row.bottomTemperature = row.endTemperature = rowTemperature;
    // Only versions 1 and 4 have a size here. Any other would leave the record empty and the copy
    // below without room, so callers must keep to these two.
    const int size = version == 1 ? 16 : version == 4 ? 26 : 0;
    row.sampleBlob = QByteArray(1, char(version));
    for (const QByteArray &temperature : temperatures) {
        QByteArray record(size, '\0');
        const float depth = 5.0f;
        std::memcpy(record.data() + 2, &depth, 4);
        // Replaces as many bytes as it inserts, which keeps the record's length.
        record.replace(10, temperature.size(), temperature);
        row.sampleBlob += record;
    }
    return row;
}

// The float's bytes in the host's order, as dm4Row() and the profile blobs take them.
QByteArray floatBytes(float value)
{
    return QByteArray(reinterpret_cast<const char *>(&value), 4);
}

}

// What water cannot be (not a number, beyond -5..50 °C) and the marks of no reading give no
// temperature, in the samples and in the dive's range; real readings, 0 °C included, are kept.
TEST(SuuntoFilesTest, TemperaturesNoWaterHasAreNoReadings)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const QByteArray noReading(1, char(0x7F)), zero(1, '\0');
    THDM4DiveRow older;
    older.startTime = 1300000000;
    older.sampleInterval = 10;
    older.profileBlob = floatBytes(3.0f) + floatBytes(6.0f);
    // Read as signed bytes. Both values lie outside the accepted range, one above and one below.
    older.temperatureBlob = QByteArray("\x64\x9C", 2); // 100 and -100
    // Shares the start and the interval with the row above; without its blobs just the three
    // columns can supply temperatures.
    THDM4DiveRow rowOnly = older;
    rowOnly.profileBlob.clear();
    rowOnly.temperatureBlob.clear();
    // Two values beyond the range and one real one. The low and the high must both be 12.
    rowOnly.startTemperature = 3276;
    rowOnly.bottomTemperature = -300;
    rowOnly.endTemperature = 12;
    // The largest signed 64-bit number, used with either sign to see that converting it does no
    // harm before the range is checked.
    const QByteArray extremes = "9223372036854775807";
    QByteArray sdeHeader = sdmFile(QStringLiteral("10:20:30"), sample(0, QStringLiteral("1"), 0, 14));
    // The pattern must match the text of sdmFile() exactly; otherwise nothing is replaced and the
    // case tests an ordinary file. The closing "<" keeps longer numbers from matching.
    sdeHeader.replace("<WATERTEMPMAXDEPTH>12<", "<WATERTEMPMAXDEPTH>" + extremes + "<");
    sdeHeader.replace("<WATERTEMPATEND>15<", "<WATERTEMPATEND>-" + extremes + "<");
    QByteArray sdeSamples = sdmFile(QStringLiteral("10:20:30"),
                                    sample(0, QStringLiteral("1"), 0, 1) + sample(10, QStringLiteral("2"), 0, 2));
    // The samples were given the temperatures 1 and 2 so that each can be found and replaced by
    // itself.
    sdeSamples.replace("<TEMPERATURE>1<", "<TEMPERATURE>" + extremes + "<");
    sdeSamples.replace("<TEMPERATURE>2<", "<TEMPERATURE>-" + extremes + "<");

    // The first two cases are a pair: zeros in the row count for nothing when no sample has a
    // reading, and count as 0 °C when the samples say so too. In the last two, the range comes
    // from whichever source is still usable: the sample's 14, or the header's 12 and 15.
    struct Case {
        const char *name;
        THSuuntoFileDive dive;
        std::optional<double> low, high;
    } cases[] = {
        {"DM4: no sample holds a reading and the row holds 0s",
         THSuuntoFiles::decodeDM4Row(dm4Row(1, {noReading, noReading, noReading}, 0)), std::nullopt, std::nullopt},
        {"DM4: water at 0 °C throughout", THSuuntoFiles::decodeDM4Row(dm4Row(1, {zero, zero, zero}, 0)), 0.0, 0.0},
        {"DM4: samples not a number or beyond water",
         THSuuntoFiles::decodeDM4Row(dm4Row(4, {floatBytes(nan), floatBytes(inf), floatBytes(1e30f)}, std::nullopt)),
         std::nullopt, std::nullopt},
        {"DM4: a float reading among them",
         THSuuntoFiles::decodeDM4Row(dm4Row(4, {floatBytes(-inf), floatBytes(-1.5f), floatBytes(nan)}, std::nullopt)),
         -1.5, -1.5},
        {"DM4: the older profile's bytes beyond water", THSuuntoFiles::decodeDM4Row(older), std::nullopt, std::nullopt},
        {"DM4: the row's columns beyond water", THSuuntoFiles::decodeDM4Row(rowOnly), 12.0, 12.0},
        {"SDE: the header's extremes", sdm(sdeHeader), 14.0, 14.0},
        {"SDE: the samples' extremes", sdm(sdeSamples), 12.0, 15.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Compared as optionals, so a missing temperature differs from one of 0.
        EXPECT_EQ(c.dive.dive.tempLow.optional(), c.low);
        EXPECT_EQ(c.dive.dive.tempHigh.optional(), c.high);
        // A sample without a temperature holds NaN, which fails both comparisons and is therefore
        // allowed by name.
        for (const THSample &s : c.dive.dive.samples)
            EXPECT_TRUE(std::isnan(s.temp) || (s.temp >= -5 && s.temp <= 50)) << s.temp;
    }
}
