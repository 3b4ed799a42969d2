// The FIT decoder and the dive it gives: files written by the test for each rule, and damaged
// files.

#include "THFitTestWriter.h"
#include "THForeignTestSupport.h"

#include "foreign/fit/THFitReader.h"
#include "platform/fit/THFitDecoder.h"
#include "platform/fit/THFitProfile.h"

using namespace THForeignTest;
using THFitTest::Field;
using THFitTest::FitWriter;

namespace {

namespace T {
// The FIT base type bytes. The high bit, 0x80, marks types of more than one byte and the low bits
// number the type: 0x84 is type 4, UInt16, with that bit set.
constexpr std::uint8_t Enum = 0x00, SInt8 = 0x01, UInt8 = 0x02, SInt16 = 0x83, UInt16 = 0x84, SInt32 = 0x85,
                       UInt32 = 0x86, String = 0x07, Float32 = 0x88, UInt32z = 0x8C;
}

// FIT counts from 1989-12-31 00:00 UTC, which is 631065600 in Unix time, so this is 1692262319
// there.
constexpr std::int64_t kStart = 1061196719; // FIT seconds: 2023-08-17 08:51:59 with the offset below
constexpr std::int64_t kOffset = 0;

// A dive file: device, sport, session, then what the test adds (records, gases, ...).
FitWriter diveFile(int sport = 53, int subSport = 54)
{
    FitWriter w;
    w.message(0, {{0, T::Enum, 4}});
    // The default device. A later message 23 with a valid serial number replaces it, which the
    // device test uses.
    w.message(23, {{2, T::UInt16, 1}, {3, T::UInt32z, 3991472814}, {4, T::UInt16, 2859}});
    w.message(2, {{2, T::UInt32, kOffset}});
    w.message(12, {{0, T::Enum, sport}, {1, T::Enum, subSport}, {3, T::String, 'D', 4}});
    // 0x7FFFFFFF is the invalid value of a signed 32-bit field, so this session has a start time
    // but no start position.
    w.message(18, {{2, T::UInt32, kStart}, {3, T::SInt32, 0x7FFFFFFF}, {4, T::SInt32, 0x7FFFFFFF}});
    return w;
}

// A record: time from the start, depth in millimetres, temperature, and more fields.
void record(FitWriter &w, int seconds, std::int64_t depthMm, int temperature = 20,
            std::initializer_list<Field> more = {})
{
    // The time is kStart plus the seconds given, so a negative number gives a time before kStart.
    std::vector<Field> fields = {
        {253, T::UInt32, kStart + seconds}, {92, T::UInt32, depthMm}, {13, T::SInt8, temperature}};
    fields.insert(fields.end(), more.begin(), more.end());
    // The writer takes an initializer list: build the message field by field.
    switch (fields.size()) {
    case 3:
        w.message(20, {fields[0], fields[1], fields[2]}, 1);
        break;
    case 4:
        w.message(20, {fields[0], fields[1], fields[2], fields[3]}, 1);
        break;
    // At most two extra fields fit: this branch writes five fields and a sixth would be left out.
    default:
        w.message(20, {fields[0], fields[1], fields[2], fields[3], fields[4]}, 1);
        break;
    }
}

// Gives nothing when the reader returns an error code, be it for a damaged file or for a sport
// that is no dive.
std::optional<THFitDive> decode(const FitWriter &w)
{
    THFitReader reader;
    if (reader.decodeData(w.file()) != 0)
        return std::nullopt;
    return reader.dive();
}

// Collects the message numbers in the order in which the decoder hands them out; the result is
// copied out only when the caller asks for it.
QList<std::uint16_t> messagesOf(const QByteArray &file, THFit::DecodeResult *out = nullptr)
{
    QList<std::uint16_t> numbers;
    const THFit::DecodeResult result =
        THFit::THFitDecoder::decode(file, [&](const THFit::THFitMessage &m) { numbers.append(m.number()); });
    if (out)
        *out = result;
    return numbers;
}

}

TEST(THFitDecoderTest, HeaderAndCrcs)
{
    FitWriter w;
    w.message(20, {{253, T::UInt32, 1000}, {92, T::UInt32, 1500}});
    struct Case {
        const char *name;
        QByteArray file;
        bool ok;
    };
    QByteArray badFileCrc = w.file();
    // The file CRC is the last two bytes, so flipping one bit there leaves the header and the
    // records whole.
    badFileCrc[badFileCrc.size() - 1] = char(badFileCrc[badFileCrc.size() - 1] ^ 0x01);
    QByteArray badHeaderCrc = w.file();
    // In a 14-byte header, bytes 12 and 13 hold the header's own CRC.
    badHeaderCrc[12] = char(badHeaderCrc[12] ^ 0x10);
    QByteArray notFit = w.file();
    // Bytes 8 to 11 spell ".FIT", so this spoils the F.
    notFit[9] = 'X';
    QByteArray longData = w.file();
    // Byte 4 is the low byte of the data size. 0x7F claims 127 bytes, while the records take 21: a
    // definition of 12 and a message of 9.
    longData[4] = char(0x7F);
    const Case cases[] = {
        {"14-byte header", w.file(14), true},
        {"12-byte header", w.file(12), true},
        {"header without its CRC", w.file(14, false), true},
        {"wrong file CRC", badFileCrc, false},
        {"wrong header CRC", badHeaderCrc, false},
        {"not a FIT file", notFit, false},
        {"data size beyond the file", longData, false},
        {"empty", QByteArray(), false},
        {"header only", w.file().left(14), false},
    };
    for (const Case &c : cases) {
        THFit::DecodeResult result;
        // With the wrong file CRC the record before it is still readable, so an empty list shows
        // that the check comes before the first callback.
        const QList<std::uint16_t> messages = messagesOf(c.file, &result);
        EXPECT_EQ(result.ok, c.ok) << c.name << ": " << result.error.toStdString();
        EXPECT_EQ(messages.size(), c.ok ? 1 : 0) << c.name << ": nothing is handed out from a refused file";
    }
    // Two files one after the other in one stream.
    THFit::DecodeResult result;
    // The second file has the shorter header, so the decoder must find its start from the sizes of
    // the first. One message from each makes two.
    EXPECT_EQ(messagesOf(w.file() + w.file(12), &result).size(), 2) << result.error.toStdString();
}

TEST(THFitDecoderTest, RecordsDefinitionsAndValues)
{
    // The time of a compressed record depends on the record before it, so the order of the
    // messages matters here.
    FitWriter w;
    // Big-endian definitions, developer fields, arrays, strings and every kind of invalid value.
    w.message(2, {{2, T::UInt32, 7200, 8}}, 3, true);
    // 0xFF is the invalid value of a UInt8, and the 6 at the end is for the developer data, which
    // the decoder has to step over to find the next record.
    w.message(20, {{253, T::UInt32, 1000}, {92, T::UInt32, 12345}, {13, T::SInt8, -5}, {3, T::UInt8, 0xFF}}, 0, false,
              6);
    // A compressed header carries only the low five bits of the time. Those of 1000 are 8; 10 is
    // not below that, so the time becomes 0x3E0 + 10 = 1002. The temperature 0x7F is the invalid
    // value of an SInt8.
    w.compressed(0, 0x0A, {{92, T::UInt32, 20000}, {13, T::SInt8, 0x7F}}); // 1000 = 0x3E8: 0x3EA
    // The low bits of 1002 are 10, and 2 is below that, so 32 seconds are added: 0x3E0 + 0x20 + 2
    // = 1026.
    w.compressed(0, 0x02, {{92, T::UInt32, 30000}}); // wraps past 0x3EA: 0x402
    // The string fills its one byte and leaves no room for a closing zero; it must still be read
    // as "S".
    w.message(12, {{3, T::String, 'S', 1}, {0, T::Enum, 53}}, 5, true);
    // 0x3FC00000 is the bit pattern of the float 1.5. The z types take 0 as their invalid value
    // where the plain ones take all bits set.
    w.message(100, {{1, T::Float32, 0x3FC00000}, {2, T::SInt16, -300}, {3, T::UInt32z, 0}}, 6, true);
    QList<QString> seen;
    const THFit::DecodeResult result = THFit::THFitDecoder::decode(w.file(), [&](const THFit::THFitMessage &m) {
        switch (m.number()) {
        case 2:
            // Eight bytes of a four-byte type make an array of two: the first element is 7200, the
            // second is invalid and index 2 does not exist.
            EXPECT_EQ(m.integer(2, 0).value_or(-1), 7200);
            EXPECT_FALSE(m.isValid(2, 1)) << "the second element is invalid";
            EXPECT_FALSE(m.raw(2, 2)) << "past the array";
            break;
        case 20:
            // Gathers time, depth in metres and temperature, with "-" for an invalid temperature.
            // Comparing the list afterwards also checks the number and order of the records.
            seen.append(QStringLiteral("%1 %2 %3")
                            .arg(m.integer(253).value_or(-1))
                            .arg(m.scaled(92, 1000.0).value_or(-1))
                            .arg(m.isValid(13) ? QString::number(*m.integer(13)) : QStringLiteral("-")));
            EXPECT_FALSE(m.isValid(3)) << "0xFF is the invalid heart rate";
            break;
        case 12:
            EXPECT_EQ(m.string(3), QStringLiteral("S"));
            EXPECT_EQ(m.integer(0).value_or(-1), 53);
            break;
        case 100:
            EXPECT_DOUBLE_EQ(m.scaled(1).value_or(0), 1.5);
            EXPECT_EQ(m.integer(2).value_or(0), -300);
            EXPECT_FALSE(m.isValid(3)) << "0 is invalid for a z type";
            EXPECT_FALSE(m.hasField(9));
            break;
        default:
            ADD_FAILURE() << "message " << m.number();
        }
    });
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    // 12345 mm is 12.345 m. The third record carries no temperature at all and shows the same "-"
    // as the invalid one.
    EXPECT_EQ(seen, (QList<QString>{QStringLiteral("1000 12.345 -5"), QStringLiteral("1002 20 -"),
                                    QStringLiteral("1026 30 -")}));
}

TEST(THFitDecoderTest, DamagedStructureIsRefused)
{
    struct Case {
        const char *name;
        QByteArray records;
    };
    FitWriter defined;
    // Gives the third case a good definition and message to start from, so that only what is
    // appended is damaged.
    defined.message(20, {{253, T::UInt32, 1}});
    // The second case, for example, announces five fields, which take three bytes each, but ends
    // after two bytes instead of 15.
    const Case cases[] = {
        {"data without a definition", QByteArray("\x01\x00\x00\x00\x00", 5)},
        {"definition past the data", QByteArray("\x40\x00\x00\x14\x00\x05\x01\x04", 8)},
        {"data past the data", defined.records() + QByteArray("\x00\x01", 2)},
        {"unknown byte order", QByteArray("\x40\x00\x07\x14\x00\x00", 6)},
        {"compressed timestamp first", QByteArray("\x40\x00\x00\x14\x00\x00\x80", 7)},
    };
    for (const Case &c : cases) {
        THFit::DecodeResult result;
        // fileWith() builds a whole file around the records, so the refusal must come from the
        // records. In the third case a good message precedes the damage and still must not be
        // handed out.
        EXPECT_TRUE(messagesOf(FitWriter::fileWith(c.records), &result).isEmpty()) << c.name;
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_FALSE(result.error.isEmpty()) << c.name;
    }
}

TEST(THFitDecoderTest, SizeAndRecordLimits)
{
    // One more record than allowed: a definition and then one-byte messages without fields.
    QByteArray records("\x40\x00\x00\x14\x00\x00", 6);
    // The definition counts as a record too, so with kMaximumRecords messages after it the file is
    // one over the limit.
    records.append(QByteArray(THFit::THFitDecoder::kMaximumRecords, char(0x00)));
    THFit::DecodeResult result;
    EXPECT_TRUE(messagesOf(FitWriter::fileWith(records), &result).isEmpty());
    EXPECT_TRUE(result.error.contains(QLatin1String("records"))) << result.error.toStdString();
    records.chop(1);
    // Now the count is exactly at the limit. The definition is not handed to the callback, which
    // leaves one message less than the limit.
    EXPECT_EQ(messagesOf(FitWriter::fileWith(records), &result).size(), THFit::THFitDecoder::kMaximumRecords - 1);

    // One byte over the limit and all zeros, so it has no valid header either. The error must
    // still speak of the size, which shows that this is checked first.
    QByteArray huge(THFit::THFitDecoder::kMaximumFileSize + 1, char(0));
    EXPECT_TRUE(messagesOf(huge, &result).isEmpty());
    EXPECT_TRUE(result.error.contains(QLatin1String("larger"))) << result.error.toStdString();
}

// ---- The dive of a file ---------------------------------------------------------------------

TEST(THFitDiveTest, TankPressuresFromTheFirstSensor)
{
    // The order of the messages is the input here: a record takes its pressure from the updates
    // around it.
    FitWriter w = diveFile();
    record(w, 0, 1000);
    record(w, 1, 2000);
    // The field counts hundredths of a bar, so 20000 is 200 bar. As the first sensor seen, 77
    // becomes the one whose pressures are used.
    w.message(319, {{0, T::UInt32z, 77}, {1, T::UInt16, 20000}}, 2); // 200 bar
    record(w, 2, 3000);
    w.message(319, {{0, T::UInt32z, 88}, {1, T::UInt16, 5000}}, 2); // another sensor
    w.message(319, {{0, T::UInt32z, 77}, {1, T::UInt16, 0}}, 2); // 0 bar
    record(w, 3, 3000);
    w.message(319, {{0, T::UInt32z, 77}, {1, T::UInt16, 19000}}, 2);
    record(w, 4, 3000);
    // Has to exist before decoding, as it catches what is logged during its life.
    THTest::LogCapture log;
    const auto dive = decode(w);
    ASSERT_TRUE(dive);
    ASSERT_EQ(dive->samples.size(), 5u);
    EXPECT_TRUE(dive->hasPressure);
    // Samples hold the pressure in psi: 200 bar times 14.5037738 is 2900.75476.
    const double bar200 = 2900.75476, bar190 = 190 * 14.5037738;
    EXPECT_NEAR(dive->samples[0].air, bar200, 1e-2) << "records before the first update take it";
    EXPECT_NEAR(dive->samples[1].air, bar200, 1e-2);
    EXPECT_NEAR(dive->samples[2].air, bar200, 1e-2);
    EXPECT_NEAR(dive->samples[3].air, bar190, 1e-2) << "the record after a 0 bar reading takes the next one";
    EXPECT_NEAR(dive->samples[4].air, bar190, 1e-2);
    EXPECT_TRUE(log.contains(QStringLiteral("[FIT] Pressures of sensor 88 are not used")));
}

TEST(THFitDiveTest, RecordFields)
{
    FitWriter w = diveFile();
    // Seconds become whole minutes rounded down: 119 s gives 1 and 150 s gives 2.
    record(w, 0, 1000, 20, {{96, T::UInt32, 119}, {95, T::UInt32, 150}});
    // The sum is 0xFFFFFFFF, the invalid value of a UInt32. The LL keeps the multiplication from
    // overflowing an int.
    record(w, 1, 0x7FFFFFFF * 2LL + 1, 20); // no valid depth: no sample
    // The time to the next stop is rounded up, unlike the no-decompression time: 61 s gives 2. The
    // stop depth of 6000 mm becomes 6 m.
    record(w, 2, 5000, 0x7F, {{94, T::UInt32, 61}, {93, T::UInt32, 6000}}); // invalid temperature
    record(w, 3, 5000, 18, {{3, T::UInt8, 72}});
    const auto dive = decode(w);
    ASSERT_TRUE(dive);
    // Four records give three samples, so samples[1] is the record at second 2 and samples[2] the
    // one at second 3.
    ASSERT_EQ(dive->samples.size(), 3u);
    const THSample &a = dive->samples[0], &b = dive->samples[1], &c = dive->samples[2];
    EXPECT_EQ(a.ndt, 1) << "119 s of no-decompression time";
    EXPECT_EQ(a.tts, 2);
    EXPECT_EQ(b.ndt, 2) << "61 s to the next stop, in whole minutes up";
    EXPECT_FLOAT_EQ(b.nextStopDepth, 6.0f);
    EXPECT_EQ(c.ndt, 999) << "no value";
    EXPECT_EQ(c.tts, 0) << "records without a time to surface give 0";
    EXPECT_FLOAT_EQ(b.temp, 20) << "an invalid temperature keeps the last valid one";
    EXPECT_FLOAT_EQ(b.time, 2);
    EXPECT_EQ(c.bpm, 72);
    // Each of these is set because at least one record held such a value; not every record needs
    // one.
    EXPECT_TRUE(dive->hasDeco);
    EXPECT_TRUE(dive->hasTTS);
    EXPECT_TRUE(dive->hasHeartRate);
    EXPECT_FALSE(dive->hasPressure);

    // Leading records without a temperature take the first one read.
    FitWriter late = diveFile();
    // The backfill runs the other way from the case above: here no valid temperature has come
    // before, so the next one counts.
    record(late, 0, 1000, 0x7F);
    record(late, 1, 1000, 12);
    const auto second = decode(late);
    ASSERT_TRUE(second);
    EXPECT_FLOAT_EQ(second->samples[0].temp, 12);
    EXPECT_TRUE(second->hasTemperature);
}

TEST(THFitDiveTest, DeviceSportSessionAndSummary)
{
    struct Product {
        std::int64_t product, manufacturer;
        const char *model, *maker;
    };
    // Two product numbers can share a model. The last two rows show that model and manufacturer
    // are looked up apart: either can be unknown while the other is named.
    const Product products[] = {{3702, 1, "Descent Mk2i", "Garmin"}, {3258, 1, "Descent Mk2i", "Garmin"},
                                {3542, 1, "Descent Mk2s", "Garmin"}, {4223, 1, "Descent Mk3i", "Garmin"},
                                {9999, 1, "Unknown", "Garmin"},      {2859, 2, "Descent Mk1", "Unknown"}};
    for (const Product &p : products) {
        FitWriter w = diveFile();
        // Comes after the device that diveFile() wrote and has a valid serial number, so it takes
        // that device's place.
        w.message(23, {{2, T::UInt16, p.manufacturer}, {3, T::UInt32z, 5}, {4, T::UInt16, p.product}}, 4);
        // 0 is the invalid value of a UInt32z. If this message counted, every row would give the
        // model of product 3702.
        w.message(23, {{2, T::UInt16, 1}, {3, T::UInt32z, 0}, {4, T::UInt16, 3702}}, 4); // no serial: ignored
        record(w, 0, 1000);
        // Made anew for each product, so a warning for one row cannot be found in the next.
        THTest::LogCapture log;
        const auto dive = decode(w);
        ASSERT_TRUE(dive);
        EXPECT_EQ(dive->model, QLatin1String(p.model)) << p.product;
        EXPECT_EQ(dive->manufacturer, QLatin1String(p.maker)) << p.product;
        EXPECT_EQ(dive->serial, QStringLiteral("5"));
        EXPECT_EQ(log.contains(QStringLiteral("[FIT] Unknown model: 9999")), p.product == 9999);
    }

    // Sport 53 with sub-sport 63 is a dive of type 0; the other sub-sports give their types.
    struct Sport {
        int sport, subSport;
        bool dive;
        unsigned type;
    };
    // In the last row the sub-sport is 53 but the sport is 1, so no dive comes out: the sport has
    // to fit as well.
    const Sport sports[] = {{53, 63, true, 0}, {53, 55, true, 2}, {57, 57, true, 4}, {1, 53, false, 0}};
    for (const Sport &s : sports) {
        FitWriter w = diveFile(s.sport, s.subSport);
        record(w, 0, 1000);
        const auto dive = decode(w);
        EXPECT_EQ(dive.has_value(), s.dive) << s.sport << "/" << s.subSport;
        if (dive) {
            EXPECT_EQ(dive->diveType, s.type);
        }
    }

    // Two summaries: the second wins, field by valid field.
    FitWriter w = diveFile();
    w.message(268, {{3, T::UInt32, 30000}, {6, T::UInt8, 10}, {4, T::UInt32, 600}, {11, T::UInt32, 1000000}}, 5);
    // Only the depth is valid here, so 31 m replaces 30 m while the CNS of 10 and the interval of
    // 600 s stay. The bottom time is absent and stays too: 1000000 ms is 1000 s.
    w.message(268, {{3, T::UInt32, 31000}, {6, T::UInt8, 0xFF}, {4, T::UInt32, 0xFFFFFFFF}}, 5);
    w.message(258, {{2, T::UInt8, 40}, {3, T::UInt8, 85}}, 6);
    // A semicircle is 180 / 2^31 degrees: 0x20000000 is 2^29 and gives 45, and -0x40000000 is
    // -2^30 and gives -90.
    w.message(18, {{2, T::UInt32, kStart}, {38, T::SInt32, 0x20000000}, {39, T::SInt32, -0x40000000}}, 7);
    record(w, 0, 1000);
    const auto dive = decode(w);
    ASSERT_TRUE(dive);
    EXPECT_FLOAT_EQ(dive->maxDepth, 31.0f);
    EXPECT_FLOAT_EQ(dive->cns, 10) << "an invalid CNS leaves the earlier one";
    EXPECT_EQ(dive->surfaceInterval, 600);
    EXPECT_FLOAT_EQ(dive->bottomTime, 1000);
    EXPECT_EQ(dive->gfLow, 40);
    EXPECT_EQ(dive->gfHigh, 85);
    EXPECT_FALSE(dive->hasStartPosition) << "2147483647 semicircles is no position";
    EXPECT_TRUE(dive->hasEndPosition);
    EXPECT_DOUBLE_EQ(dive->latEnd, 45.0);
    EXPECT_DOUBLE_EQ(dive->lonEnd, -90.0);
}

TEST(THFitDiveTest, StartTimeAndEvents)
{
    // Without a session the dive starts at its first record, with the device's time offset.
    FitWriter w;
    // Built without diveFile(), which would add a session and with it a start time.
    w.message(12, {{0, T::Enum, 53}, {1, T::Enum, 54}});
    w.message(2, {{2, T::UInt32, 7200}});
    // Time 500 lies before the first record at 1000, so the event is moved to 0 and not given a
    // negative time.
    w.message(21, {{253, T::UInt32, 500}, {0, T::Enum, 56}, {1, T::Enum, 3}, {3, T::UInt32, 15}}, 2); // early
    // Its type is 0, and it must be missing from the events: three are written and two come out.
    w.message(21, {{253, T::UInt32, 1010}, {0, T::Enum, 0}, {1, T::Enum, 0}, {3, T::UInt32, 9}}, 2); // type 0
    // record() adds kStart, so subtracting it here puts the record at FIT second 1000.
    record(w, 1000 - kStart, 1000);
    w.message(21, {{253, T::UInt32, 1030}, {0, T::Enum, 56}, {1, T::Enum, 3}, {3, T::UInt32, 9}}, 2);
    const auto dive = decode(w);
    ASSERT_TRUE(dive);
    EXPECT_EQ(dive->timestamp, 1000 + 7200);
    // 8200 seconds after 1989-12-31 00:00 are 2 h 16 min 40 s. The offset is already in the date,
    // so it shows the device's clock.
    EXPECT_EQ(dive->date, QDateTime(QDate(1989, 12, 31), QTime(2, 16, 40)));
    ASSERT_EQ(dive->events.size(), 2);
    EXPECT_DOUBLE_EQ(dive->events[0].time, 0) << "an event before the first record is put at the start";
    EXPECT_EQ(dive->events[0].data, 15);
    // Event times count from the first record: 1030 - 1000 = 30.
    EXPECT_DOUBLE_EQ(dive->events[1].time, 30);
    EXPECT_EQ(dive->events[1].event, 56);
    EXPECT_EQ(dive->events[1].eventType, 3u);
}

TEST(THFitDiveTest, GasesAndTanks)
{
    FitWriter w = diveFile();
    // Field 2 decides whether a gas is used: 1 and 2 are kept, 0 is dropped.
    w.message(259, {{254, T::UInt16, 0}, {1, T::UInt8, 21}, {0, T::UInt8, 0}, {2, T::Enum, 1}}, 2);
    w.message(259, {{254, T::UInt16, 1}, {1, T::UInt8, 50}, {0, T::UInt8, 0}, {2, T::Enum, 0}}, 2); // disabled
    w.message(259, {{254, T::UInt16, 2}, {1, T::UInt8, 0xFF}, {0, T::UInt8, 0}, {2, T::Enum, 1}}, 2); // no oxygen
    // An invalid helium share counts as 0 and the gas stays, whereas an invalid oxygen share, as
    // in the message before, drops the gas.
    w.message(259, {{254, T::UInt16, 3}, {1, T::UInt8, 10}, {0, T::UInt8, 0xFF}, {2, T::Enum, 2}}, 2);
    // The volume is in tenths, so 120 gives 12. This is the only tank to remain: the next has 0 in
    // field 3 and the last has an invalid field 74.
    w.message(147, {{3, T::Enum, 1}, {74, T::Enum, 0}, {75, T::UInt16, 232}, {77, T::UInt16, 120}}, 3);
    w.message(147, {{3, T::Enum, 0}, {74, T::Enum, 0}, {75, T::UInt16, 300}, {77, T::UInt16, 110}}, 3);
    w.message(147, {{3, T::Enum, 1}, {74, T::Enum, 0xFF}, {75, T::UInt16, 300}, {77, T::UInt16, 110}}, 3);
    record(w, 0, 1000);
    const auto dive = decode(w);
    ASSERT_TRUE(dive);
    ASSERT_EQ(dive->gases.size(), 2);
    EXPECT_EQ(dive->gases[0].o2, 21u);
    EXPECT_EQ(dive->gases[1].o2, 10u);
    EXPECT_EQ(dive->gases[1].he, 0u);
    ASSERT_EQ(dive->tanks.size(), 1);
    EXPECT_FLOAT_EQ(dive->tanks[0].ratedPressure, 232);
    EXPECT_FLOAT_EQ(dive->tanks[0].volume, 12);
}

TEST(THFitDiveTest, DamagedFilesGiveNothingOrAValidDive)
{
    // The real files and a written one, cut and flipped with their CRCs made right again, so
    // that the damage reaches the records.
    QList<QByteArray> files;
    for (const char *name :
         {"fit/garmin_2023-08-17-08-51-59.fit", "fit/garmin_2023-10-21-12-13-38.fit", "fit/suunto_ocean_nitrox.fit"}) {
        // A fixture that is not found gives an empty path and is skipped. The file written below
        // is tested in either case.
        const QString path = THTest::sharedFixture(QString::fromLatin1(name));
        if (!path.isEmpty())
            files.append(readFile(path));
    }
    FitWriter w = diveFile();
    w.message(259, {{254, T::UInt16, 0}, {1, T::UInt8, 32}, {0, T::UInt8, 0}, {2, T::Enum, 1}}, 2);
    for (int i = 0; i < 20; ++i)
        record(w, i, 1000 * i, 20, {{96, T::UInt32, 300}});
    w.message(319, {{0, T::UInt32z, 1}, {1, T::UInt16, 20000}}, 3);
    // A compressed record closes the written file, so that the damage also reaches that kind of
    // header.
    w.compressed(1, 5, {{92, T::UInt32, 4000}});
    files.append(w.file());

    THTest::LogCapture quiet; // every refused file is logged
    // A fixed seed makes the same damage in every run, so a failure can be repeated.
    SeededRandom random(46);
    int decoded = 0, refused = 0;
    // The lambda returns nothing, as ASSERT_TRUE needs. A failed check leaves this call only, and
    // the loops go on with the next damage.
    auto run = [&](const QByteArray &bytes) {
        THFitReader reader;
        if (reader.decodeData(bytes) == 0) {
            ++decoded;
            for (const THSample &s : reader.dive()->samples)
                ASSERT_TRUE(std::isfinite(s.depth) && std::isfinite(s.time));
        } else {
            ++refused;
        }
    };
    for (const QByteArray &file : files) {
        // The bare records are cut or changed and then wrapped again. Damage to the finished file
        // would fail at the CRC and not reach the record decoder.
        const QByteArray records = FitWriter::recordsOf(file);
        // Every length for the small file and the first 1 KB of the real ones; every 4099th beyond.
        for (qsizetype length = 0; length <= records.size(); length += (length < 1024 ? 1 : 4099))
            run(FitWriter::fileWith(records.left(length)));
        for (int i = 0; i < 40; ++i) {
            QByteArray flipped = records;
            // The bound is drawn again on each pass, so between one and four bytes are replaced:
            // the first pass always runs, and a fourth needs a draw of 3.
            for (int k = 0; k < 1 + int(random.below(4)); ++k)
                flipped[random.below(quint32(flipped.size()))] = char(random.below(256));
            run(FitWriter::fileWith(flipped));
        }
    }
    // Both outcomes have to occur: without a decoded dive the finite checks would not have run,
    // and without a refusal the damage would have been too mild.
    EXPECT_GT(decoded, 0);
    EXPECT_GT(refused, 0);
}
