// The Oceanic Atom 2 family parser: start dates of every layout, the header's gas, mode,
// interval and decompression model, and the profile walk (timing, surface stretches, tank
// switches, pressures, temperatures, no-decompression data, alarms, bookmarks, six-mix switches),
// over dives written by the tests from the models' layout rows.

#include "THParserTestSupport.h"
#include "support/Atom2DiveWriter.h"
#include "support/BrandParserRuns.h"

#include "parsers/THParseRefresh.h"
#include "parsers/THParserAtom2.h"
#include "parsers/THParserAtom2Models.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "samples/THSampleUtils.h"
#include "util/THUtilities+Gas.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cmath>

using namespace THParserTest;
using Atom2Fixture::DiveWriter;
using Atom2Fixture::Regular;

namespace {

// Metres in one foot. Depth and stop expectations below go through this factor, because the
// records hold feet while the stored dive holds metres.
constexpr double kFoot = 0.3048;

// Depths in these tests are given in sixteenths of a foot, and this gives the metres a stored
// sample should show. 160 is 10 ft, so metres(160) is 3.048.
double metres(double sixteenths)
{
    return sixteenths / 16.0 * kFoot;
}

// Turns a Fahrenheit value, as the test records give it, into the Celsius value a sample holds: 50
// gives 10, and 70 gives about 21.1.
double celsius(double fahrenheit)
{
    return (fahrenheit - 32) / 1.8;
}

// Reduces a profile to its sample times, so that one exact comparison checks both the number of
// samples and when they fall. Exact equality works on these floats because the times are whole
// seconds, which a float holds without rounding.
std::vector<float> timesOf(const std::vector<THSample> &samples)
{
    std::vector<float> times;
    for (const THSample &s : samples)
        times.push_back(s.time);
    return times;
}

// Fixture that drives the parser the way a download does, always as brand Oceanic with serial
// 1234. That serial is why the identifiers expected below begin with "1234-". Dives are made in
// the fixture's context and stay there until a test saves them or rolls them back.
class Atom2Test : public ParserStoreTest {
protected:
    // Most tests write several dives of one start; the duplicate check has its own test.
    void SetUp() override
    {
        ParserStoreTest::SetUp();
        THSettings::shared().setValue(QStringLiteral("import.mode"), QStringLiteral("ImportModeAllDives"));
    }

    // Sets brand, model, serial, data and context, then runs the parse. The caller supplies the
    // parser, so that after a refusal it can still ask for the error or the identifier.
    THParseResult parse(THParserAtom2 &parser, const QString &model, const QByteArray &bytes)
    {
        parser.setManufacturer(QStringLiteral("Oceanic"));
        parser.setDevice(model);
        parser.setSerial(QStringLiteral("1234"));
        parser.setData(bytes);
        parser.setMoc(&context());
        return parser.parse();
    }

    // The dive a successful parse made (null, with a test failure, otherwise).
    THDive *parsed(const QString &model, const QByteArray &bytes)
    {
        // This parser ends with the function, while the returned dive is used long afterwards: it
        // lives in the context, not in the parser.
        THParserAtom2 parser;
        const THParseResult result = parse(parser, model, bytes);
        // An ASSERT macro can't be used in a function that returns a value, so a failure is
        // recorded here and null goes back. Callers therefore check the pointer with ASSERT_TRUE
        // before using it.
        EXPECT_EQ(result, THParseResultSuccess) << THParseErrorDetail(parser.error()).toStdString();
        return result == THParseResultSuccess ? parser.dive() : nullptr;
    }

    // The model is needed twice, once by the writer for the layout and once by the parser to read
    // it. Both must name the same model, or the bytes are read with the wrong offsets.
    THDive *parsed(const DiveWriter &writer, const QString &model) { return parsed(model, writer.bytes()); }

    // Samples are stored in the dive as one block of data, so they are decoded again here. The
    // tests thus see what was stored, not the parser's working values.
    static std::vector<THSample> samplesOf(const THDive *dive)
    {
        return THSampleUtils::sampleArrayFromData(dive->samples());
    }
};

// ---- Dates -----------------------------------------------------------------------------------

TEST(THAtom2Dates, LayoutsDecodeTheBytesAsTheComputersWriteThem)
{
    struct Case {
        const char *model;
        QByteArray bytes;
        int year, month, day, hour, minute;
    };
    // Pads a short hex string with zeros to 128 bytes, so that a layout that reads further into
    // the header finds zeros instead of the end of the array.
    const auto header = [](const char *hex) {
        QByteArray bytes = QByteArray::fromHex(hex);
        bytes.resize(128, '\0');
        return bytes;
    };
    // The same bytes e7 8c give 27 August 2042 on the Insight and 7 August 2124 on the VT3, so the
    // model's layout decides the meaning. For the hour, 0x85 is the 0x80 bit with 5 and gives 17,
    // while 0x93 is the bit with 13 and stays 13.
    const Case cases[] = {
        {"Insight", header("599300e78c"), 2042, 8, 27, 13, 59},
        {"Atom 3.0", header("0712002531e00040"), 2023, 5, 2, 12, 7},
        {"VT3", header("000000e78c"), 2124, 8, 7, 0, 0},
        // The afternoon bit adds 12 only below noon.
        {"Insight", header("00850000"), 2000, 0, 0, 17, 0},
        {"Insight", header("00120000"), 2000, 0, 0, 12, 0},
        {"Insight", header("00930000"), 2000, 0, 0, 13, 0},
        // The six-mix layout keeps hour and minute as plain bytes.
        {"TX1", header("00800000000000000000000b00241231"), 2024, 12, 31, 23, 0},
    };
    for (const Case &c : cases) {
        // The decoder returns the fields as it finds them, even month 0 and day 0. Turning an
        // impossible date away is left to the parse, which AnImpossibleStartIsRefused covers.
        const THAtom2::Date date =
            THAtom2::decodeDate(THAtom2::modelForDevice(QString::fromLatin1(c.model)), c.bytes, 2024);
        EXPECT_EQ(date.year, c.year) << c.model;
        EXPECT_EQ(date.month, c.month) << c.model;
        EXPECT_EQ(date.day, c.day) << c.model;
        EXPECT_EQ(date.hour, c.hour) << c.model;
        EXPECT_EQ(date.minute, c.minute) << c.model;
    }
}

// A single stored digit becomes the latest year with that last digit that isn't after the
// reference year. With reference 2024, 4 gives 2024 itself, while 7 would be 2027 and so falls
// back to 2017. A two-digit value such as 19 already names its year.
TEST(THAtom2Dates, TheDecadeLayoutCountsBackFromTheReferenceYear)
{
    struct Case {
        const char *model;
        int value; // the stored year value
        int reference;
        int year;
    };
    const Case cases[] = {
        {"GEO", 1, 2024, 2021},
        {"Epic", 4, 2024, 2024},
        {"Manta", 7, 2024, 2017},
        {"Some Future Model", 7, 2027, 2027},
        {"GEO", 0, 2029, 2020},
        {"GEO", 19, 2024, 2019},
        // Insight has the same packing without the decade rule.
        {"Insight", 7, 2024, 2007},
    };
    for (const Case &c : cases) {
        // Only the date bytes matter here, so the rest of the header stays zero and the decoder is
        // called directly, without a whole dive.
        QByteArray bytes(128, '\0');
        // The tens of the year go into the top two bits of byte 3 and the units into the low half
        // of byte 4. For 19 that is 0x40 and 0x19; the 0x10 in byte 4 sets the month to January.
        bytes[3] = char((c.value / 10) << 6);
        bytes[4] = char(0x10 | (c.value % 10));
        EXPECT_EQ(THAtom2::decodeDate(THAtom2::modelForDevice(QString::fromLatin1(c.model)), bytes, c.reference).year,
                  c.year)
            << c.model << " " << c.value;
    }
    // A year value of 42 (as the first layout's example packs it) is always 2042.
    QByteArray example = QByteArray::fromHex("599300e78c");
    example.resize(128, '\0');
    // The units half can hold more than 9: the top bits of 0xe7 give 3 tens and the low half of
    // 0x8c gives 12, so 30 + 12 = 42. Although 2042 lies after the reference year, the decade rule
    // leaves it alone.
    EXPECT_EQ(THAtom2::decodeDate(THAtom2::modelForDevice(QStringLiteral("GEO")), example, 2024).year, 2042);
}

// Takes a start through the whole path, from the writer's packing to the parsed dive, for a model
// of each date layout. The layouts pack the fields differently, so a change to one of them shows
// up in its own row.
TEST_F(Atom2Test, EveryDateLayoutGivesTheDivesStartAndIdentifier)
{
    struct Case {
        const char *model;
        int year, month, day, hour, minute;
    };
    // The rows also sit on edges of the packing: five minutes past midnight, the last day of a
    // year, 29 February in a leap year, days above 15 and hours above 12.
    const Case cases[] = {
        {"Insight", 2031, 8, 27, 13, 59}, // layout 1
        {"GEO", 2019, 12, 31, 0, 5}, // layout 1 with decade, a full year value
        {"Atom 3.0", 2023, 5, 2, 12, 7}, // layout 2
        {"OC1", 2039, 11, 30, 23, 45}, // layout 2, day above 15
        {"VT3", 2024, 2, 29, 6, 30}, // layout 3
        {"VTX", 2025, 1, 17, 18, 0}, // layout 4
        {"Amphos", 2031, 10, 16, 11, 11}, // layout 5
        {"TX1", 2024, 6, 9, 23, 1}, // layout 6
    };
    for (const Case &c : cases) {
        const QString model = QString::fromLatin1(c.model);
        DiveWriter writer(model);
        writer.date(c.year, c.month, c.day, c.hour, c.minute).regular({.depth = 160, .temperature = 70});
        THDive *dive = parsed(writer, model);
        ASSERT_TRUE(dive) << c.model;
        EXPECT_EQ(dive->date(), QDateTime(QDate(c.year, c.month, c.day), QTime(c.hour, c.minute))) << c.model;
        // The identifier is the serial, a dash and the start down to the second. The tests give a
        // start to the minute, so it ends in 00: 9 June 2024 at 23:01 on the TX1 gives
        // 1234-20240609230100.
        EXPECT_EQ(dive->identifier(),
                  QString::asprintf("1234-%04d%02d%02d%02d%02d00", c.year, c.month, c.day, c.hour, c.minute))
            << c.model;
        EXPECT_EQ(dive->valueForKey(QStringLiteral("computer")).toString(), QStringLiteral("Oceanic ") + model);
    }
}

// A start in the hour the machine's clocks skip or repeat is a real start: the dive is stored
// at the instant the wall-clock rule gives, with the computer's own fields in its identifier.
TEST_F(Atom2Test, StartsAcrossDaylightSavingChangesAreStored)
{
    // The shared check is handed four things: how to write a dive for a given start, how to
    // download it, which identifier to expect, and the brand and model text. It picks the dates
    // itself, which is why the functions take date and time as arguments.
    expectWallClockStartsStored(
        {[](const QDate &date, const QTime &time) {
             DiveWriter writer(QStringLiteral("VT3"));
             writer.date(date.year(), date.month(), date.day(), time.hour(), time.minute())
                 .regular({.depth = 160, .temperature = 70});
             return writer.bytes();
         },
         [this](const QByteArray &bytes) -> std::unique_ptr<THParser> {
             return BrandTest::download<THParserAtom2>(context(), bytes, QStringLiteral("Oceanic"),
                                                       QStringLiteral("VT3"));
         },
         [](const QDate &date, const QTime &time) { return QStringLiteral("1234-") + wallClockStamp(date, time); },
         QStringLiteral("Oceanic VT3")});
}

// The date's fields are each plausible, but together they name no day. The parse must fail with
// the date message instead of moving the start to 1 March.
TEST_F(Atom2Test, AnImpossibleStartIsRefused)
{
    DiveWriter writer(QStringLiteral("VT3"));
    writer.date(2024, 2, 30, 10, 0);
    THParserAtom2 parser;
    EXPECT_EQ(parse(parser, QStringLiteral("VT3"), writer.bytes()), THParseResultFailed);
    EXPECT_EQ(THParseErrorDetail(parser.error()), THLocalized(QStringLiteral("Atom2InvalidDate")));
    // A refused dive must leave nothing behind in the context, or a later save would store a
    // half-made dive.
    EXPECT_TRUE(dives().isEmpty());
}

TEST_F(Atom2Test, ARefreshKeepsTheDecadeTheDiveWasDatedIn)
{
    // A GEO dive of 2007 stores only the 7. Downloaded today it lands in the latest year ending
    // in 7; refreshed, it must stay in the decade it already has.
    DiveWriter writer(QStringLiteral("GEO"));
    writer.date(2007, 3, 14, 9, 26).regular({.depth = 320, .temperature = 75});
    THDive *dive = parsed(writer, QStringLiteral("GEO"));
    ASSERT_TRUE(dive);
    const int thisYear = QDate::currentDate().year();
    // Finds the latest year ending in 7 that isn't after this year, so the test holds whenever it
    // runs. In 2025 the last digit is 5, below 7, so it is 2025 - 5 - 3 = 2017; in 2028 it is 2028
    // - 8 + 7 = 2027.
    const int latest = thisYear % 10 >= 7 ? thisYear - thisYear % 10 + 7 : thisYear - thisYear % 10 - 3;
    EXPECT_EQ(dive->date().date(), QDate(latest, 3, 14));

    // The same raw bytes, holding only the 7, must be able to land in either decade. 1997 shows
    // that the year can also go back before 2000, so the reference has to come from the dive's own
    // date and not from today's.
    for (const int storedYear : {2007, 1997}) {
        dive->setDate(QDateTime(QDate(storedYear, 3, 14), QTime(9, 26)));
        dive->setValueForKey(QStringLiteral("dataSource"), QStringLiteral("Oceanic GEO"));
        // A fresh parse stamps version 2, so 1 makes the dive look like the work of an earlier
        // parser.
        dive->setValueForKey(QStringLiteral("parserVersion"), 1);
        // The changed date and stamps are saved first, so the refresh starts from the dive as the
        // store holds it.
        save();
        THError error;
        ASSERT_EQ(THParseRefresh::refreshDive(dive, &context(), &error), THParseResultSuccess)
            << error.message.toStdString();
        EXPECT_EQ(dive->date(), QDateTime(QDate(storedYear, 3, 14), QTime(9, 26)));
    }
}

// ---- Header summary --------------------------------------------------------------------------

TEST_F(Atom2Test, GasAndDecompressionModelsFollowTheHeader)
{
    // In each row the mode bits, the first mix and a few raw header bytes go in, and the two
    // localized names the dive should carry come out. The list of pairs holds offset and value for
    // flags that differ between models.
    struct Case {
        const char *model;
        int modeBits;
        int oxygen;
        int helium; // six-mix models: the first mix's helium
        QList<QPair<int, int>> bytes;
        const char *gasKey;
        const char *decoKey;
    };
    // The mode bits mean different things by model: 0x60 is a free dive on the VT3 but a technical
    // one on the A300, whose free mode is 0x40. Oxygen can outweigh the mode, as 0x20 is gauge at
    // 0 % but nitrox at 32 %, whereas a free dive stays free at 32 %. Bit 0x20 picks the second
    // model from byte 16 on the GEO 2.0 and from byte 20 on the Atom 3.1 and OCi. 0xDF has the
    // other bits set and picks nothing.
    const Case cases[] = {
        {"VT3", 0x00, 0, 0, {}, "Air", "DecoModelPelagicDSAT"},
        {"VT3", 0x00, 21, 0, {}, "Air", "DecoModelPelagicDSAT"},
        {"VT3", 0x20, 0, 0, {}, "Gauge", "DecoModelPelagicDSAT"},
        {"VT3", 0x20, 32, 0, {}, "Nitrox", "DecoModelPelagicDSAT"},
        {"VT3", 0x60, 32, 0, {}, "Free", "DecoModelPelagicDSAT"},
        {"A300", 0x60, 0, 0, {}, "Tech", "DecoModelPelagicDSAT"},
        {"A300", 0x40, 0, 0, {}, "Free", "DecoModelPelagicDSAT"},
        {"TX1", 0x00, 0, 35, {}, "MixedGas", "DecoModelPelagicDSAT"},
        {"TX1", 0x00, 32, 0, {}, "Nitrox", "DecoModelPelagicDSAT"},
        {"GEO 2.0", 0x00, 0, 0, {{16, 0x20}}, "Air", "DecoModelPelagicZ"},
        {"GEO 2.0", 0x00, 0, 0, {{20, 0x20}}, "Air", "DecoModelPelagicDSAT"},
        {"Atom 3.1", 0x00, 0, 0, {{20, 0x20}}, "Air", "DecoModelPelagicZ"},
        {"OCi", 0x00, 0, 0, {{20, 0x20}}, "Air", "DecoModelPelagicZ"},
        {"OCi", 0x00, 0, 0, {{20, 0xDF}}, "Air", "DecoModelPelagicDSAT"},
        {"VT4", 0x00, 0, 0, {{20, 0x20}}, "Air", "DecoModelPelagicDSAT"},
        {"i200C", 0x00, 0, 0, {}, "Air", "DecoModelPelagicZ"},
    };
    for (const Case &c : cases) {
        const QString model = QString::fromLatin1(c.model);
        DiveWriter writer(model);
        writer.date(2024, 5, 1, 10, 0).modeBits(c.modeBits).regular({.depth = 160, .temperature = 70});
        // Six-mix models keep their gases as a list, so the oxygen and helium go into the first
        // mix there. The other models have the single oxygen value and no helium.
        if (writer.model().has(THAtom2::SixMixes))
            writer.mix(0, c.oxygen, c.helium);
        else
            writer.oxygen(c.oxygen);
        for (const auto &[offset, value] : c.bytes)
            writer.headerByte(offset, value);
        THDive *dive = parsed(writer, model);
        ASSERT_TRUE(dive) << c.model;
        EXPECT_EQ(dive->valueForKey(QStringLiteral("gasModel")).toString(), THLocalized(QString::fromLatin1(c.gasKey)))
            << c.model << " " << c.modeBits << " " << c.oxygen;
        EXPECT_EQ(dive->valueForKey(QStringLiteral("decoModel")).toString(),
                  THLocalized(QString::fromLatin1(c.decoKey)))
            << c.model;
        // The expected gas name also tells whether the dive is a free dive, and that alone settles
        // two more results: a free dive has no partial pressures and gets no tank row, while the
        // others have both.
        const bool freedive = QLatin1String(c.gasKey) == QLatin1String("Free");
        EXPECT_EQ(dive->valueForKey(QStringLiteral("hasPPO2")).toBool(), !freedive) << c.model;
        EXPECT_EQ(tanksOf(dive).size(), freedive ? 0u : 1u) << c.model;
    }
}

TEST_F(Atom2Test, IntervalCnsAndStartPressureComeFromTheModelsOffsets)
{
    // One row per way a model can store these three values. A CNS of -1 means that the test writes
    // none, and the last three fields are what the dive should hold, which isn't always what was
    // written.
    struct Case {
        const char *model;
        int intervalIndex;
        int cns;
        int startPressure;
        double interval;
        double expectedCns;
        double expectedStart;
    };
    // Interval indexes 0 to 3 stand for 2, 15, 30 and 60 seconds on these models. The VTX row
    // writes a start pressure of 3100 but expects 0, as its records carry no reading to go with
    // it.
    const Case cases[] = {
        {"VT4", 3, 17, 3000, 60, 17, 3000},  {"VT4", 0, 0, 0, 2, 0, 0}, {"Atom 3.0", 2, 40, 2900, 30, 40, 2900},
        {"VTX", 1, 5, 3100, 15, 5, 0}, // no reading in the records: no pressures kept
        {"Wisdom 4", 1, 9, 200, 15, 9, 200}, // one-byte start pressure
        {"OCi", 3, -1, 3200, 60, 0, 3200}, // no CNS byte
    };
    for (const Case &c : cases) {
        const QString model = QString::fromLatin1(c.model);
        DiveWriter writer(model);
        writer.date(2024, 5, 1, 10, 0).intervalIndex(c.intervalIndex).startPressure(c.startPressure);
        if (c.cns >= 0)
            writer.cns(c.cns);
        writer.regular({.depth = 160, .temperature = 70});
        THDive *dive = parsed(writer, model);
        ASSERT_TRUE(dive) << c.model;
        EXPECT_EQ(dive->valueForKey(QStringLiteral("sampleInterval")).toDouble(), c.interval) << c.model;
        EXPECT_EQ(dive->valueForKey(QStringLiteral("cns")).toDouble(), c.expectedCns) << c.model;
        // This has to stop the test when no tank row exists, because the next line reads the first
        // row.
        ASSERT_EQ(tanksOf(dive).size(), 1u) << c.model;
        EXPECT_EQ(tanksOf(dive)[0].airStart, c.expectedStart) << c.model;
    }

    // The Atom's interval index is one higher: 3 means 15 s.
    DiveWriter atom(QStringLiteral("Atom"));
    atom.date(2024, 5, 1, 10, 0).intervalIndex(3).regular({.depth = 160, .temperature = 70});
    THDive *dive = parsed(atom, QStringLiteral("Atom"));
    ASSERT_TRUE(dive);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("sampleInterval")).toDouble(), 15.0);
    // The interval from the header also drives the profile: the single record lands at 15 s, not
    // at the 60 s that index 3 gives on the VT4.
    EXPECT_EQ(timesOf(samplesOf(dive)), (std::vector<float>{15}));
}

// ---- Profile timing --------------------------------------------------------------------------

TEST_F(Atom2Test, RecordsAdvanceByTheIntervalAndSurfaceRecordsFillTheirStretch)
{
    struct Case {
        const char *name;
        const char *model;
        int intervalIndex;
        // Each case fills the writer through a function, so that regular, surface and raw records
        // can be mixed in any order after the common header is set.
        std::function<void(DiveWriter &)> records;
        std::vector<float> times;
        int duration;
    };
    const Regular r{.depth = 320, .temperature = 70};
    // The 67 s at the surface give samples at 2, 4 and so on to 66. One second is then left over,
    // and the sample for it falls one interval after the stretch ends, at 67 + 2 = 69.
    std::vector<float> everyTwo;
    for (int t = 2; t <= 66; t += 2)
        everyTwo.push_back(float(t));
    everyTwo.push_back(69);
    // A regular record comes one interval after the time reached so far. In the 30 s case the
    // surface stretch ends at 30 + 7 = 37, so its leftover sample and the next record both fall at
    // 67. In the 15 s case 45 s divide evenly into 30, 45 and 60, with nothing left over, and the
    // record follows at 75.
    const Case cases[] = {
        {"three records, 2 s", "VT4", 0, [&](DiveWriter &w) { w.regular(r).regular(r).regular(r); }, {2, 4, 6}, 6},
        {"7 s at the surface between records, 30 s",
         "VT4",
         2,
         [&](DiveWriter &w) { w.regular(r).surface(0, 7).regular(r); },
         {30, 67, 67},
         67},
        {"1:07 at the surface first, 2 s", "VT4", 0, [&](DiveWriter &w) { w.surface(1, 7); }, everyTwo, 69},
        {"a whole number of intervals at the surface, 15 s",
         "VT4",
         1,
         [&](DiveWriter &w) { w.regular(r).surface(0, 45).regular(r); },
         {15, 30, 45, 60, 75},
         75},
        {"records of zeros or ones change nothing",
         "VT4",
         0,
         [&](DiveWriter &w) { w.regular(r).raw(QByteArray(8, '\0')).raw(QByteArray(8, '\xff')).regular(r); },
         {2, 4},
         4},
        {"a record whose bytes 4 to 10 are the filler mark changes nothing",
         "VTX",
         0,
         [&](DiveWriter &w) { w.regular(r).raw(QByteArray::fromHex("0102030418120000181216")).regular(r); },
         {2, 4},
         4},
    };
    for (const Case &c : cases) {
        const QString model = QString::fromLatin1(c.model);
        DiveWriter writer(model);
        writer.date(2024, 5, 1, 10, 0).intervalIndex(c.intervalIndex);
        c.records(writer);
        THDive *dive = parsed(writer, model);
        ASSERT_TRUE(dive) << c.name;
        EXPECT_EQ(timesOf(samplesOf(dive)), c.times) << c.name;
        // In these dives the duration equals the time of the last sample, so ignored records must
        // not lengthen it either.
        EXPECT_EQ(dive->valueForKey(QStringLiteral("totalDuration")).toInt(), c.duration) << c.name;
    }
}

TEST_F(Atom2Test, SurfaceSamplesAreShallowAndCountInTheAverage)
{
    DiveWriter writer(QStringLiteral("VT4"));
    writer.date(2024, 5, 1, 10, 0).intervalIndex(1).oxygen(32);
    // Index 1 is 15 s, so 30 s at the surface make two samples. Together with the records at 30 ft
    // and 10 ft the profile has four.
    writer.regular({.depth = 480, .temperature = 68}).surface(0, 30).regular({.depth = 160, .temperature = 70});
    THDive *dive = parsed(writer, QStringLiteral("VT4"));
    ASSERT_TRUE(dive);
    const std::vector<THSample> samples = samplesOf(dive);
    ASSERT_EQ(samples.size(), 4u);
    // Surface samples carry the last known temperature, 68 °F from the record before, and the
    // partial pressure of the gas at the surface: 0.32 × (0 + 10) / 10 = 0.32.
    for (const THSample &s : {samples[1], samples[2]}) {
        EXPECT_EQ(s.depth, 0.0f);
        EXPECT_NEAR(s.temp, celsius(68), 1e-4);
        EXPECT_NEAR(s.ppo2, 0.32, 1e-6);
    }
    // The two surface samples add no depth but do count in the divisor: 30 ft and 10 ft over four
    // samples make 10 ft, not 20.
    EXPECT_NEAR(dive->valueForKey(QStringLiteral("averageDepth")).toDouble(), (metres(480) + metres(160)) / 4, 1e-6);
    EXPECT_NEAR(dive->valueForKey(QStringLiteral("maxDepth")).toDouble(), metres(480), 1e-6);
}

TEST_F(Atom2Test, FreediveRecordsAreFourBytesWithTheHeaderTemperature)
{
    // The models differ in where a free dive takes its one temperature from and in how often it
    // records. Index 0 is 2 s on the VT4 and OCS but 1 s on the i200C.
    struct Case {
        const char *model;
        double interval;
        double temperature; // °F the samples carry
    };
    const Case cases[] = {
        {"VT4", 2, 80}, // header temperature
        {"OCS", 2, 60}, // footer temperature
        {"i200C", 1, 60}, // footer temperature, every second
    };
    for (const Case &c : cases) {
        const QString model = QString::fromLatin1(c.model);
        DiveWriter writer(model);
        // Header and footer temperature are set to different values, 80 and 60, so that a model
        // reading the wrong one is noticed. The footer maximum of 400, or 25 ft, is likewise
        // deeper than the deepest record.
        writer.date(2024, 5, 1, 10, 0).modeBits(0x40).intervalIndex(0).footerTemperature(60).footerMaxDepth(400);
        // (The header temperature lies inside the profile area of the OCS and the i200C, which
        // do not read it.)
        if (model == QLatin1String("VT4"))
            writer.headerTemperature(80);
        // Depth is in the first two bytes, low byte first: 40 01 is 0x0140, or 320 sixteenths,
        // which is 20 ft. The next two records are 8 ft and 2 ft, so the average checked below is
        // 10 ft.
        writer.raw(QByteArray::fromHex("4001"), 4)
            .raw(QByteArray::fromHex("8000"), 4)
            .raw(QByteArray::fromHex("2000"), 4);
        THDive *dive = parsed(writer, model);
        ASSERT_TRUE(dive) << c.model;
        const std::vector<THSample> samples = samplesOf(dive);
        ASSERT_EQ(samples.size(), 3u) << c.model;
        EXPECT_EQ(timesOf(samples),
                  (std::vector<float>{float(c.interval), float(2 * c.interval), float(3 * c.interval)}));
        EXPECT_NEAR(samples[0].depth, metres(0x140), 1e-5);
        for (const THSample &s : samples)
            EXPECT_NEAR(s.temp, celsius(c.temperature), 1e-4) << c.model;
        // A free dive's duration runs one interval past its last sample: three records at 2 s end
        // at 6, and the total is 8.
        EXPECT_EQ(dive->valueForKey(QStringLiteral("totalDuration")).toInt(), int(4 * c.interval)) << c.model;
        // The footer's maximum depth stands, however deep the records.
        EXPECT_NEAR(dive->valueForKey(QStringLiteral("maxDepth")).toDouble(), metres(400), 1e-6) << c.model;
        EXPECT_NEAR(dive->valueForKey(QStringLiteral("averageDepth")).toDouble(),
                    (metres(0x140) + metres(0x80) + metres(0x20)) / 3, 1e-6);
        EXPECT_NEAR(dive->valueForKey(QStringLiteral("tempLow")).toDouble(), celsius(c.temperature), 1e-6);
        EXPECT_EQ(dive->valueForKey(QStringLiteral("gasModel")).toString(), THLocalized(QStringLiteral("Free")));
        EXPECT_TRUE(tanksOf(dive).empty());
        EXPECT_FALSE(dive->valueForKey(QStringLiteral("hasAir")).toBool());
    }
}

TEST_F(Atom2Test, ClockModelsTakeEachRecordsOwnTime)
{
    DiveWriter writer(QStringLiteral("i450t"));
    writer.date(2024, 5, 1, 10, 0).intervalIndex(1);
    // These records carry minutes, hours and seconds in bytes 0, 1 and 2, with decimal digits in
    // each half byte. 01 00 30 is one minute and 30 seconds, so 90. 03 01 05 is one hour, three
    // minutes and five seconds, so 3785.
    writer.regular({.depth = 160, .temperature = 70, .bytes = {{0, 0x01}, {1, 0x00}, {2, 0x30}}});
    writer.regular({.depth = 160, .temperature = 70, .bytes = {{0, 0x03}, {1, 0x01}, {2, 0x05}}});
    THDive *dive = parsed(writer, QStringLiteral("i450t"));
    ASSERT_TRUE(dive);
    // The header's 15 s interval plays no part in the times; with it the records would fall at 15
    // and 30.
    EXPECT_EQ(timesOf(samplesOf(dive)), (std::vector<float>{90, 3600 + 185}));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("totalDuration")).toInt(), 3785);
}

// ---- Depth and temperature -------------------------------------------------------------------

TEST_F(Atom2Test, DepthCodingsAndTheCapOfTheEpic)
{
    struct Case {
        const char *model;
        int depth; // sixteenths written
        int footerMax; // sixteenths
        double stored; // sixteenths expected
    };
    // The Epic row writes 480 sixteenths with a footer maximum of 320, and the sample is held down
    // to 320. The Elite T3 row stays below its footer maximum and is kept as written. The first
    // three rows have no footer maximum, and their 0 must not be taken as a limit.
    const Case cases[] = {
        {"Atom", 0x30 * 16, 0, 0x30 * 16}, {"GEO 2.0", 0x345, 0, 0x345}, {"VT4", 0x9AB, 0, 0x9AB},
        {"Epic", 480, 320, 320},           {"Elite T3", 200, 320, 200},
    };
    for (const Case &c : cases) {
        const QString model = QString::fromLatin1(c.model);
        DiveWriter writer(model);
        writer.date(2024, 5, 1, 10, 0).oxygen(32).footerMaxDepth(c.footerMax);
        writer.regular({.depth = c.depth, .temperature = 70});
        THDive *dive = parsed(writer, model);
        ASSERT_TRUE(dive) << c.model;
        const std::vector<THSample> samples = samplesOf(dive);
        ASSERT_EQ(samples.size(), 1u) << c.model;
        EXPECT_NEAR(samples[0].depth, metres(c.stored), 1e-5) << c.model;
        // The partial pressure is that of the depth the record holds, before any cap.
        EXPECT_NEAR(samples[0].ppo2, 0.32 * (metres(c.depth) + 10) / 10, 1e-5) << c.model;
        // The dive's maximum is the deeper of the footer value and the stored samples, so the
        // capped Epic gives 320 and not the 480 in its record.
        EXPECT_NEAR(dive->valueForKey(QStringLiteral("maxDepth")).toDouble(),
                    metres(std::max<double>(c.stored, c.footerMax)), 1e-6)
            << c.model;
    }
}

TEST_F(Atom2Test, TemperatureCodingsStepsAndRunningValues)
{
    struct Case {
        const char *model;
        int initial; // the initial temperature byte, where the model has one
        std::vector<Regular> records;
        std::vector<int> fahrenheit;
    };
    // Two ways of coding are mixed here. Some models store a temperature in each record with a
    // step added or taken off: the Atom's 70 + 2 and 70 - 2 give 72 and 68. Others start from one
    // temperature in the header and carry it along: on the Pro Plus 3, 70 + 2 is 72, and the next
    // step of 1 down gives 71. A model missing from the table uses the running way.
    const Case cases[] = {
        {"Atom", -1, {{.temperature = 70, .step = 2, .stepUp = true}, {.temperature = 70, .step = 2}}, {72, 68}},
        {"GEO 2.0", -1, {{.temperature = 60, .step = 1}}, {59}},
        {"OCS", -1, {{.temperature = 75, .step = 3, .stepUp = true}}, {78}},
        {"VTX", -1, {{.temperature = 65}}, {65}},
        {"Atom 3.0", -1, {{.temperature = 77}, {.temperature = 0x55}}, {77, 0x55}},
        {"Talis", -1, {{.temperature = 81}}, {81}},
        {"Pro Plus 3", 70, {{.step = 2, .stepUp = true}, {.step = 1}}, {72, 71}},
        {"Voyager 2G", 70, {{.step = 1, .stepUp = true}, {.step = 3}}, {71, 68}},
        {"Epic", 70, {{.step = 3, .stepUp = true}, {.step = 1}}, {73, 72}},
        {"VT3", 70, {{.step = 1}, {.step = 2, .stepUp = true}}, {69, 71}},
        {"A Model Not In The Table", 70, {{.step = 1}}, {69}},
    };
    for (const Case &c : cases) {
        const QString model = QString::fromLatin1(c.model);
        DiveWriter writer(model);
        // The footer's 50 °F is colder than any expected sample, so if it were left in the range
        // the lowest temperature would give it away.
        writer.date(2024, 5, 1, 10, 0).footerTemperature(50);
        if (c.initial >= 0)
            writer.initialTemperature(c.initial);
        // Works on a copy, because the case table is constant and the common depth is filled in
        // here.
        for (Regular record : c.records) {
            record.depth = 160;
            writer.regular(record);
        }
        THDive *dive = parsed(writer, model);
        ASSERT_TRUE(dive) << c.model;
        const std::vector<THSample> samples = samplesOf(dive);
        ASSERT_EQ(samples.size(), c.fahrenheit.size()) << c.model;
        for (std::size_t i = 0; i < samples.size(); ++i)
            EXPECT_NEAR(samples[i].temp, celsius(c.fahrenheit[i]), 1e-4) << c.model << " sample " << i;
        // The range expected is worked out from the list of sample temperatures, so a new case
        // needs no separate low and high.
        const auto [low, high] = std::minmax_element(c.fahrenheit.begin(), c.fahrenheit.end());
        // The footer temperature only starts the range; the first record replaces it.
        EXPECT_NEAR(dive->valueForKey(QStringLiteral("tempLow")).toDouble(), celsius(*low), 1e-6) << c.model;
        EXPECT_NEAR(dive->valueForKey(QStringLiteral("tempHigh")).toDouble(), celsius(*high), 1e-6) << c.model;
    }
}

TEST_F(Atom2Test, TemperatureRangeWithoutRecordsAndOnTheIQ950)
{
    // No regular record: the footer temperature is the range.
    DiveWriter empty(QStringLiteral("VT3"));
    // The dive isn't quite empty: it has a tank record, which on the VT3 makes no sample and so
    // must not touch the temperature range either.
    empty.date(2024, 5, 1, 10, 0).footerTemperature(55).tank(0, 3000);
    THDive *dive = parsed(empty, QStringLiteral("VT3"));
    ASSERT_TRUE(dive);
    EXPECT_NEAR(dive->valueForKey(QStringLiteral("tempLow")).toDouble(), celsius(55), 1e-6);
    EXPECT_NEAR(dive->valueForKey(QStringLiteral("tempHigh")).toDouble(), celsius(55), 1e-6);
    EXPECT_TRUE(samplesOf(dive).empty());

    // The IQ950's range always keeps the footer temperature.
    DiveWriter iq(QStringLiteral("IQ950"));
    iq.date(2024, 5, 1, 10, 0).footerTemperature(40).initialTemperature(70);
    // A record without a step keeps the initial 70 °F, and the second raises it to 72. The
    // footer's 40 is colder than both and must still be there as the low end.
    iq.regular({.depth = 160}).regular({.depth = 160, .step = 2, .stepUp = true});
    dive = parsed(iq, QStringLiteral("IQ950"));
    ASSERT_TRUE(dive);
    EXPECT_NEAR(dive->valueForKey(QStringLiteral("tempLow")).toDouble(), celsius(40), 1e-6);
    EXPECT_NEAR(dive->valueForKey(QStringLiteral("tempHigh")).toDouble(), celsius(72), 1e-6);
}

// ---- No-decompression data -------------------------------------------------------------------

TEST_F(Atom2Test, NoDecompressionTimeAndStopCodings)
{
    struct Case {
        const char *model;
        int ndt;
        int stop;
    };
    // Times such as 300, 999 and 1000 don't fit in one byte, so they test that the parser joins
    // all the parts each model spreads them over. A stop of 0 stands for no decompression at all.
    const Case cases[] = {
        {"VTX", 123, 2}, {"DG03", 300, 1}, {"TX1", 999, 3}, {"Atom 3.0", 250, 0}, {"OC1", 1000, 4}, {"i100", 45, 0},
    };
    for (const Case &c : cases) {
        const QString model = QString::fromLatin1(c.model);
        DiveWriter writer(model);
        // A record without a stop shows its time; one with a stop shows the stop.
        writer.date(2024, 5, 1, 10, 0)
            .regular({.depth = 160, .temperature = 70, .ndt = c.ndt})
            .regular({.depth = 160, .temperature = 70, .ndt = 1, .stop = c.stop});
        THDive *dive = parsed(writer, model);
        ASSERT_TRUE(dive) << c.model;
        const std::vector<THSample> samples = samplesOf(dive);
        ASSERT_EQ(samples.size(), 2u);
        EXPECT_EQ(samples[0].ndt, c.ndt) << c.model;
        EXPECT_EQ(samples[0].nextStopDepth, 0.0f) << c.model;
        // Stops are counted in steps of 10 ft, so 2 is 20 ft or 6.096 m.
        EXPECT_NEAR(samples[1].nextStopDepth, c.stop * 10 * kFoot, 1e-5) << c.model;
        EXPECT_TRUE(dive->valueForKey(QStringLiteral("hasNDT")).toBool()) << c.model;
        // A short remaining time isn't decompression. The second record has just one minute left
        // in the rows with stop 0 too, and those dives must not be marked.
        EXPECT_EQ(dive->valueForKey(QStringLiteral("decompression")).toBool(), c.stop != 0) << c.model;
        EXPECT_EQ(dive->hasDeco(), c.stop != 0) << c.model;
    }

    // Models without the data keep neither.
    DiveWriter vt4(QStringLiteral("VT4"));
    // The bytes are filled with values that would look like a time or a stop, to show that this
    // model's parser doesn't read them.
    vt4.date(2024, 5, 1, 10, 0).regular({.depth = 160, .temperature = 70, .bytes = {{4, 0x55}, {5, 0x31}, {6, 0x77}}});
    THDive *dive = parsed(vt4, QStringLiteral("VT4"));
    ASSERT_TRUE(dive);
    EXPECT_FALSE(dive->valueForKey(QStringLiteral("hasNDT")).toBool());
    EXPECT_EQ(samplesOf(dive)[0].ndt, 0);

    // The 8-byte Pro Plus 2.1 reads its stop from the next record's byte 7.
    DiveWriter plus(QStringLiteral("Pro Plus 2.1"));
    plus.date(2024, 5, 1, 10, 0).initialTemperature(70);
    // The 0x30 sits in the second record but describes the first: it gives stop 3, or 30 ft, to
    // the sample at the start. The last record has no successor to read, so its stop stays 0.
    plus.regular({.depth = 160, .ndt = 12}).regular({.depth = 160, .bytes = {{7, 0x30}}});
    dive = parsed(plus, QStringLiteral("Pro Plus 2.1"));
    ASSERT_TRUE(dive);
    const std::vector<THSample> samples = samplesOf(dive);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].ndt, 12);
    EXPECT_NEAR(samples[0].nextStopDepth, 3 * 10 * kFoot, 1e-5);
    EXPECT_EQ(samples[1].nextStopDepth, 0.0f);
}

// ---- Pressures -------------------------------------------------------------------------------

TEST_F(Atom2Test, CylinderPressureGroups)
{
    // The pressures are given in the model's own coding, as a drop, in units of five or as the
    // full value, while the expected air is the resulting pressure. The tank's start and end are
    // checked apart from the samples, since they can come from the header.
    struct Case {
        const char *name;
        const char *model;
        int startPressure;
        std::vector<int> pressures; // per regular record, in the model's coding
        std::vector<float> air; // the samples' cylinder pressure
        bool hasAir;
        double tankStart, tankEnd;
    };
    // With drops, 3000 goes to 3000 - 10 = 2990, stays there for a drop of 0, and ends at 2990 -
    // 25 = 2965. With five-psi units, 600 is 3000 and 590 is 2950. Samples from before the first
    // reading take that reading's value, and on the OC1 a 0 later on repeats the last one. Where
    // the first record starts the tank, as on the Beacon, the header's 2000 gives way to 3100.
    const Case cases[] = {
        {"drop: each record lowers the pressure", "VT3", 3000, {10, 0, 25}, {2990, 2990, 2965}, true, 3000, 2965},
        {"drop on the Atom: the first record starts the tank", "Atom", 3000, {10, 20}, {2990, 2970}, true, 2990, 2970},
        {"five-psi: the first reading fills the earlier samples",
         "Atom 3.0",
         0,
         {0, 0, 600, 590},
         {3000, 3000, 3000, 2950},
         true,
         3000,
         2950},
        {"five-psi on a model that starts without air seen", "Pro Plus 4", 0, {0, 0}, {0, 0}, false, 0, 0},
        {"bytes 10-11: the first reading fills the earlier samples",
         "OC1",
         0,
         {0, 0, 2900, 0, 2800},
         {2900, 2900, 2900, 2900, 2800},
         true,
         2900,
         2800},
        {"bytes 10-11 on the i450t: the first raw value starts the tank",
         "i450t",
         3100,
         {3000, 2950},
         {3000, 2950},
         true,
         3000,
         2950},
        {"word: 0 and 10000 do not count as readings", "VTX", 0, {0, 10000}, {0, 0}, false, 0, 0},
        {"word: above 10000 is stored as 0", "VTX", 0, {10001, 3000}, {0, 3000}, true, 0, 3000},
        {"word: the first record's reading starts the tank",
         "Beacon",
         2000,
         {3100, 3000},
         {3100, 3000},
         true,
         3100,
         3000},
        {"no usable pressure", "GEO", 3000, {10, 10}, {0, 0}, false, 0, 0},
        {"no usable pressure, drop read but never shown", "Talis", 3000, {10, 10}, {0, 0}, false, 0, 0},
    };
    for (const Case &c : cases) {
        const QString model = QString::fromLatin1(c.model);
        DiveWriter writer(model);
        writer.date(2024, 5, 1, 10, 0);
        // A 0 in the table means that the test sets no start pressure.
        if (c.startPressure != 0)
            writer.startPressure(c.startPressure);
        for (const int pressure : c.pressures)
            writer.regular({.depth = 160, .temperature = 70, .pressure = pressure});
        THDive *dive = parsed(writer, model);
        ASSERT_TRUE(dive) << c.name;
        std::vector<float> air;
        for (const THSample &s : samplesOf(dive))
            air.push_back(s.air);
        EXPECT_EQ(air, c.air) << c.name;
        EXPECT_EQ(dive->valueForKey(QStringLiteral("hasAir")).toBool(), c.hasAir) << c.name;
        const std::vector<TankRow> tanks = tanksOf(dive);
        // The tank row is there even when the model gives no usable pressure; its start and end
        // are then both 0.
        ASSERT_EQ(tanks.size(), 1u) << c.name;
        EXPECT_EQ(tanks[0].airStart, c.tankStart) << c.name;
        EXPECT_EQ(tanks[0].airEnd, c.tankEnd) << c.name;
    }
}

// ---- Tank records and switches ---------------------------------------------------------------

TEST_F(Atom2Test, ATankSwitchClosesTheRowAndMarksTheNextRecord)
{
    DiveWriter writer(QStringLiteral("Epic"));
    writer.date(2024, 5, 1, 10, 0).intervalIndex(0).startPressure(3000).initialTemperature(70);
    // The tank record has no time of its own, so the switch counts from the next record, at 4 s.
    // Row one thus lasts 4 s and ends at 3000 - 10 = 2990. Row two runs from there to 6 s and goes
    // from 6000 to 5980. The writer counts tanks from 0, the rows and the event text from 1.
    writer.regular({.depth = 160, .pressure = 10})
        .tank(1, 6000)
        .regular({.depth = 160})
        .regular({.depth = 160, .pressure = 20});
    THDive *dive = parsed(writer, QStringLiteral("Epic"));
    ASSERT_TRUE(dive);
    EXPECT_EQ(timesOf(samplesOf(dive)), (std::vector<float>{2, 4, 6}));
    EXPECT_EQ(tanksOf(dive), (std::vector<TankRow>{{1, 21, 0, 3000, 2990, 4}, {2, 21, 0, 6000, 5980, 2}}));
    EXPECT_EQ(eventsOf(dive),
              (std::vector<EventRow>{{THEventTypeGasChange, 4, THLocalized(QStringLiteral("SwitchedToTank")).arg(2)}}));
}

TEST_F(Atom2Test, TankRecordsWithoutAFollowingRecordOrNamingNoTank)
{
    // A switch after the last record closes the row but has no record to mark.
    DiveWriter last(QStringLiteral("VT3"));
    // The switch comes after the record at 2 s, and the next one would have been at 4 s. That is
    // where the first row ends, so it is 4 s long and the second has no length.
    last.date(2024, 5, 1, 10, 0).startPressure(3000).regular({.depth = 160}).tank(1, 2500);
    THDive *dive = parsed(last, QStringLiteral("VT3"));
    ASSERT_TRUE(dive);
    EXPECT_EQ(tanksOf(dive), (std::vector<TankRow>{{1, 21, 0, 3000, 3000, 4}, {2, 21, 0, 2500, 3000, 0}}));
    EXPECT_TRUE(eventsOf(dive).empty());

    // Two switches before a record: each closes its row with the last record's pressure, and
    // only the last one marks the record.
    DiveWriter twice(QStringLiteral("Epic"));
    // The dives in this test get different start times, so they also have different identifiers.
    twice.date(2024, 5, 1, 10, 30).startPressure(3000);
    twice.regular({.pressure = 10}).tank(1, 6000).tank(2, 5000).regular({});
    dive = parsed(twice, QStringLiteral("Epic"));
    ASSERT_TRUE(dive);
    EXPECT_EQ(tanksOf(dive),
              (std::vector<TankRow>{{1, 21, 0, 3000, 2990, 4}, {2, 21, 0, 6000, 2990, 0}, {3, 21, 0, 5000, 5000, 0}}));
    EXPECT_EQ(eventsOf(dive),
              (std::vector<EventRow>{{THEventTypeGasChange, 4, THLocalized(QStringLiteral("SwitchedToTank")).arg(3)}}));

    // Tank bits 0 name tank -1: a switch away from the first tank, shown as tank 0.
    DiveWriter none(QStringLiteral("VT3"));
    none.date(2024, 5, 1, 11, 0).startPressure(3000).regular({.depth = 160}).tank(-1, 2000).regular({.depth = 160});
    dive = parsed(none, QStringLiteral("VT3"));
    ASSERT_TRUE(dive);
    EXPECT_EQ(eventsOf(dive),
              (std::vector<EventRow>{{THEventTypeGasChange, 4, THLocalized(QStringLiteral("SwitchedToTank")).arg(0)}}));

    // A tank record naming the current tank is no switch; a zero pressure hides the readings.
    DiveWriter same(QStringLiteral("VT3"));
    same.date(2024, 5, 1, 12, 0).startPressure(3000).regular({.depth = 160}).tank(0, 0).regular({.depth = 160});
    dive = parsed(same, QStringLiteral("VT3"));
    ASSERT_TRUE(dive);
    EXPECT_EQ(tanksOf(dive).size(), 1u);
    EXPECT_TRUE(eventsOf(dive).empty());
    EXPECT_FALSE(dive->valueForKey(QStringLiteral("hasAir")).toBool());
}

TEST_F(Atom2Test, TheDatamasksTankRecordCarriesASampleTheCompuMasksDoesNot)
{
    // Writes identical records for both masks, so any difference in the results comes from the
    // model alone. Bytes 3 and 4 of the tank record hold 50 °F and 32 sixteenths, which is 2 ft.
    const auto write = [](const QString &model) {
        DiveWriter writer(model);
        writer.date(2024, 5, 1, 10, 0).intervalIndex(0).initialTemperature(70);
        writer.regular({.depth = 320}).tank(0, 2500, {{3, 50}, {4, 32}}).regular({.depth = 480});
        return writer;
    };
    THDive *datamask = parsed(write(QStringLiteral("Datamask")), QStringLiteral("Datamask"));
    THDive *compumask = parsed(write(QStringLiteral("CompuMask")), QStringLiteral("CompuMask"));
    ASSERT_TRUE(datamask && compumask);

    const std::vector<THSample> withSample = samplesOf(datamask);
    // The tank record takes a time step of its own on the Datamask, which moves the following
    // record from 4 s to 6 s.
    EXPECT_EQ(timesOf(withSample), (std::vector<float>{2, 4, 6}));
    EXPECT_EQ(timesOf(samplesOf(compumask)), (std::vector<float>{2, 4}));
    ASSERT_EQ(withSample.size(), 3u);
    EXPECT_NEAR(withSample[1].depth, metres(32), 1e-5);
    EXPECT_NEAR(withSample[1].temp, celsius(50), 1e-4);
    EXPECT_EQ(withSample[1].air, 2500.0f);
    // The tank record's depth is not part of the average.
    EXPECT_NEAR(datamask->valueForKey(QStringLiteral("averageDepth")).toDouble(), (metres(320) + metres(480)) / 3,
                1e-6);
    EXPECT_NEAR(compumask->valueForKey(QStringLiteral("averageDepth")).toDouble(), (metres(320) + metres(480)) / 2,
                1e-6);
    // The mask's tank is always the first: no switch, and the reading raised the start.
    EXPECT_TRUE(eventsOf(datamask).empty());
    EXPECT_EQ(tanksOf(datamask).size(), 1u);
    // No start pressure was set in the header, so the 2500 must have come from the tank record.
    EXPECT_EQ(tanksOf(datamask)[0].airStart, 2500);
}

TEST_F(Atom2Test, SixMixSwitchesNameTheGasAndSetItsPartialPressure)
{
    DiveWriter writer(QStringLiteral("TX1"));
    writer.date(2024, 5, 1, 10, 0).intervalIndex(0);
    // Mixes 1 and 3 hold normal gases, while mixes 0 and 2 hold 0 % oxygen to show that the first
    // slot is treated differently from the later ones.
    writer.mix(0, 0, 0).mix(1, 32, 0).mix(2, 0, 0).mix(3, 18, 45);
    const int depth = 33 * 16; // 33 ft
    // Byte 12 is the running CNS on this model; it rises from 7 to 11 so that the end of the test
    // can tell which record was kept. In tank records the number selects a mix, and their pressure
    // is 0.
    writer.regular({.depth = depth, .temperature = 70, .bytes = {{12, 7}}})
        .tank(1, 0)
        .regular({.depth = depth, .temperature = 70, .bytes = {{12, 9}}})
        .tank(6, 0) // names no mix: ignored
        .tank(2, 0)
        .regular({.depth = depth, .temperature = 70, .bytes = {{12, 11}}})
        .tank(3, 0)
        .tank(-1, 0); // names no mix either
    THDive *dive = parsed(writer, QStringLiteral("TX1"));
    ASSERT_TRUE(dive);
    const std::vector<THSample> samples = samplesOf(dive);
    ASSERT_EQ(samples.size(), 3u);
    // The surrounding pressure is taken as 1 bar at the surface and 1 more for each 10 m. At 33
    // ft, or 10.0584 m, that is about 2.006 bar, so the 32 % mix comes to about 0.642.
    const double bar = (metres(depth) + 10) / 10;
    EXPECT_NEAR(samples[0].ppo2, 0.21 * bar, 1e-5); // a first mix of 0 % is read as air
    EXPECT_NEAR(samples[1].ppo2, 0.32 * bar, 1e-5);
    EXPECT_NEAR(samples[2].ppo2, 0.0, 1e-6); // a later mix of 0 % stays 0
    const QString switched = THLocalized(QStringLiteral("SwitchedToGas"));
    // Three switches name a mix, but just two give events, since the one to the fourth mix has no
    // record after it to carry the mark. It still gets a row of its own below, with length 0.
    EXPECT_EQ(eventsOf(dive),
              (std::vector<EventRow>{
                  {THEventTypeGasChange, 4, switched.arg(THUtilities::displayNameForGasWithOxygen(32, 0))},
                  {THEventTypeGasChange, 6, switched.arg(THUtilities::displayNameForGasWithOxygen(0, 0))},
              }));
    EXPECT_EQ(tanksOf(dive), (std::vector<TankRow>{
                                 {1, 21, 0, 0, 0, 4}, {2, 32, 0, 0, 0, 2}, {3, 0, 0, 0, 0, 2}, {4, 18, 45, 0, 0, 0}}));
    // The CNS is that of the last record.
    EXPECT_EQ(dive->valueForKey(QStringLiteral("cns")).toDouble(), 11.0);
}

// ---- Events ----------------------------------------------------------------------------------

TEST_F(Atom2Test, AlarmsAndBookmarks)
{
    // Pro Plus 3: ascent when b3 >= 0xA0, deco when (b5 - 0x10) & 0xFF < 0x50, on a change only.
    DiveWriter plus(QStringLiteral("Pro Plus 3"));
    plus.date(2024, 5, 1, 10, 0).intervalIndex(0).initialTemperature(70);
    // Builds a shallow record in which just the two alarm bytes differ, so the events below depend
    // on nothing else.
    const auto alarm = [](int b3, int b5) { return Regular{.depth = 16, .bytes = {{3, b3}, {5, b5}}}; };
    // The decompression test wraps within a byte: 0x00 - 0x10 becomes 0xF0 and 0x90 - 0x10 is
    // 0x80, both not below 0x50, while 0x20 - 0x10 is 0x10 and counts. Records fall every 2 s, so
    // the ascent is at 4, the stop alarm at 8 and the switch at 12.
    plus.regular(alarm(0x01, 0x00))
        .regular(alarm(0xA1, 0x90)) // ascent
        .regular(alarm(0xA1, 0x90)) // same state: nothing
        .regular(alarm(0x01, 0x20)) // deco
        .regular(alarm(0xA1, 0x20)) // both: nothing
        .tank(1, 3000)
        .regular(alarm(0xA1, 0x90)); // ascent, hidden by the tank switch on the same record
    THDive *dive = parsed(plus, QStringLiteral("Pro Plus 3"));
    ASSERT_TRUE(dive);
    // Type 2 is what the ascent record gives and type 8 the decompression one. At 12 s just the
    // gas change is left, since a sample marked by a switch doesn't also show its alarm.
    EXPECT_EQ(eventsOf(dive), (std::vector<EventRow>{
                                  {2, 4, QString()},
                                  {8, 8, QString()},
                                  {THEventTypeGasChange, 12, THLocalized(QStringLiteral("SwitchedToTank")).arg(2)},
                              }));

    // OC1 and OCi: bit 0x80 of b12 is a bookmark; other models ignore it.
    for (const char *name : {"OC1", "OCi", "VTX"}) {
        const QString model = QString::fromLatin1(name);
        DiveWriter writer(model);
        writer.date(2024, 5, 1, 10, 0).intervalIndex(0);
        writer.regular({.depth = 160, .temperature = 70})
            .regular({.depth = 160, .temperature = 70, .bytes = {{12, 0x80}}});
        dive = parsed(writer, model);
        ASSERT_TRUE(dive);
        const std::vector<EventRow> expected = model == QLatin1String("VTX")
                                                   ? std::vector<EventRow>{}
                                                   : std::vector<EventRow>{{THEventTypeBookmark, 4, QString()}};
        // The second record has the bit and falls at 4 s. On the VTX the same byte must pass
        // without an event.
        EXPECT_EQ(eventsOf(dive), expected) << name;
    }
}

// ---- The stored dive -------------------------------------------------------------------------

TEST_F(Atom2Test, TheDiveIsStampedAndADuplicateIsReported)
{
    // Undoes the fixture's setting that accepts dives of the same start, as this test needs the
    // check for duplicates.
    THSettings::shared().setValue(QStringLiteral("import.mode"), QStringLiteral("ImportModeOnlyNewDives"));
    DiveWriter writer(QStringLiteral("VT4"));
    // The record includes a pressure reading, so that the air option is among the sample options
    // checked below.
    writer.date(2024, 5, 1, 10, 0).startPressure(3000).regular({.depth = 160, .temperature = 70, .pressure = 600});
    // One copy of the bytes serves all three parses and the comparison with the stored raw data,
    // which must keep the download byte for byte.
    const QByteArray bytes = writer.bytes();
    THDive *dive = parsed(QStringLiteral("VT4"), bytes);
    ASSERT_TRUE(dive);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("parserType")).toString(), QStringLiteral("oceanic_atom2_parser"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("parserVersion")).toInt(), 2);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("rawData")).toByteArray(), bytes);
    EXPECT_EQ(dive->computerSerial(), QStringLiteral("1234"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("altitudeMode")).toString(), QStringLiteral("--"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("personalMode")).toString(), QStringLiteral("--"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("rgbmPercent")).toDouble(), 0.0);
    EXPECT_EQ(dive->sampleOptions() & (THSampleOptionTemp | THSampleOptionPPO2 | THSampleOptionAir),
              THSampleOptionTemp | THSampleOptionPPO2 | THSampleOptionAir);
    // Saves the first dive, so the second parse meets one that is really stored.
    save();

    THParserAtom2 again;
    EXPECT_EQ(parse(again, QStringLiteral("VT4"), bytes), THParseResultDiveExists);
    // The identifier can be read even though the parse stopped at the duplicate, so a caller can
    // tell which dive is already there.
    EXPECT_EQ(again.identifier(), QStringLiteral("1234-20240501100000"));
    EXPECT_EQ(dives().size(), 1);

    THSettings::shared().setValue(QStringLiteral("import.mode"), QStringLiteral("ImportModeAllDives"));
    THParserAtom2 all;
    EXPECT_EQ(parse(all, QStringLiteral("VT4"), bytes), THParseResultSuccess);
    // In the mode that takes all dives, the identical bytes make a second dive beside the first
    // instead of replacing it.
    EXPECT_EQ(dives().size(), 2);
}

TEST_F(Atom2Test, ARefreshRebuildsTheSameDive)
{
    DiveWriter writer(QStringLiteral("Epic"));
    writer.date(2024, 5, 1, 10, 0).startPressure(3000).initialTemperature(70);
    // A tank switch and pressures are part of the dive, so a refresh that added its tanks and
    // events to the old ones, instead of replacing them, would change the snapshot.
    writer.regular({.depth = 160, .pressure = 10}).tank(1, 3100).regular({.depth = 320, .pressure = 30});
    THDive *dive = parsed(writer, QStringLiteral("Epic"));
    ASSERT_TRUE(dive);
    // Set before the snapshot is taken, so that it isn't mistaken for a change made by the
    // refresh.
    dive->setValueForKey(QStringLiteral("dataSource"), QStringLiteral("Oceanic Epic"));
    save();
    const QString before = snapshotOf(dive);

    THError error;
    ASSERT_EQ(THParseRefresh::refreshDive(dive, &context(), &error), THParseResultSuccess)
        << error.message.toStdString();
    EXPECT_EQ(snapshotOf(dive), before);
    EXPECT_EQ(dives().size(), 1);
}

TEST_F(Atom2Test, ShortDivesAreRefusedForEveryModel)
{
    // Goes through the parser's own model table, so a new row is tested without touching this
    // code. The row without a name is the fallback, and a device name that isn't in the table
    // reaches it.
    for (const THAtom2::Model &row : THAtom2::models()) {
        const QString model = row.name ? QString::fromLatin1(row.name) : QStringLiteral("Unknown Device");
        DiveWriter writer(model);
        writer.date(2024, 5, 1, 10, 0);
        const QByteArray shortest = writer.bytes();
        // A writer with no records must produce exactly the smallest dive the parser accepts, or
        // taking off one byte below wouldn't test the limit.
        ASSERT_EQ(shortest.size(), THAtom2::minimumSize(row)) << row.name;
        // The header is read once the size check has passed, so the smallest size must cover the
        // header's end; otherwise a short dive would be read past its last byte.
        ASSERT_GE(THAtom2::minimumSize(row), THAtom2::headerEnd(row)) << row.name;

        THParserAtom2 tooShort;
        EXPECT_EQ(parse(tooShort, model, shortest.chopped(1)), THParseResultFailed) << row.name;
        EXPECT_EQ(THParseErrorDetail(tooShort.error()), THLocalized(QStringLiteral("Atom2DiveTooShort"))) << row.name;
        // At exactly the minimum the dive is accepted, with no profile records at all. Together
        // with the refusal one byte below, this fixes the limit on both sides.
        THDive *dive = parsed(model, shortest);
        ASSERT_TRUE(dive) << row.name;
        // Drops the unsaved dive, so the next model starts with an empty context and the final
        // check sees only what the refused parses left behind.
        context().rollback();
    }
    EXPECT_TRUE(dives().isEmpty());
}

TEST_F(Atom2Test, AProfileThatExpandsBeyondAnyDiveIsRefused)
{
    DiveWriter writer(QStringLiteral("VT4"));
    writer.date(2024, 5, 1, 10, 0).intervalIndex(0);
    // Each 99:59 surface stretch is 2,999 samples at 2 s.
    const int records = int(THParserAtom2::kMaximumSamples / 2999) + 1;
    for (int i = 0; i < records; ++i)
        writer.surface(99, 59);
    THParserAtom2 parser;
    EXPECT_EQ(parse(parser, QStringLiteral("VT4"), writer.bytes()), THParseResultFailed);
    EXPECT_EQ(THParseErrorDetail(parser.error()), THLocalized(QStringLiteral("Atom2ProfileTooLong")));
    // The limit is reached while the profile is being expanded, and even then no part of the dive
    // may stay in the context.
    EXPECT_TRUE(dives().isEmpty());
}

TEST_F(Atom2Test, AMissingBrandOrModelIsRefused)
{
    DiveWriter writer(QStringLiteral("VT4"));
    writer.date(2024, 5, 1, 10, 0);
    // The setters are called one by one because the fixture's helper would also set the device,
    // which is left out here on purpose. Since the bytes are a valid dive, the refusal can only
    // come from the lacking model.
    THParserAtom2 parser;
    parser.setManufacturer(QStringLiteral("Oceanic"));
    parser.setSerial(QStringLiteral("1"));
    parser.setData(writer.bytes());
    parser.setMoc(&context());
    EXPECT_EQ(parser.parse(), THParseResultFailed);
    EXPECT_EQ(THParseErrorDetail(parser.error()), THParseMessageNoDevice);
}

}
