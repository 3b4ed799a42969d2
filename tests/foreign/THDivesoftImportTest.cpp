// Divesoft logs: the real files and logs written by the test.

#include "THForeignTestSupport.h"

#include "foreign/divesoft/THDivesoftDecoder.h"
#include "foreign/divesoft/THImporter_Divesoft.h"
#include "model/THDive.h"
#include "model/THEvent.h"
#include "model/THGas.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "util/THUtilities+Gas.h"

#include <QDir>
#include <QSet>
#include <QtEndian>
#include <QRegularExpression>

using namespace THForeignTest;

namespace {

// A log of header version 1: the header, then 16-byte records.
class DlfWriter {
public:
    // Builds the 32-byte header that the records follow. With no `serial()` record in the log, the
    // tests find the dive under start and the number at offset 6, as in "1000-77".
    explicit DlfWriter(qint32 start = 600000000, int mode = 1, int maxDepthCm = 2000, int cnsByte = 4)
    {
        // All 32 bytes must exist before the fields are set, because `put()` overwrites bytes in
        // place. The four-letter mark replaces four bytes, so the length stays 32 and the first
        // record begins at offset 32.
        m_bytes = QByteArray(32, char(0));
        m_bytes.replace(0, 4, "DivE");
        put(6, 77, 2);
        // The start counts seconds from the beginning of 2000 in UTC: the real log with 603108553
        // in its identifier is expected on 10 February 2019 at 10:09:13.
        put(8, quint32(start), 4);
        // The mode sits in bits 27 to 30, just under the top bit that is set in each log written
        // here. Mode 2 gives 0x90000000. A mode above 15 would run into the top bit.
        put(12, 0x80000000u | (quint32(mode) << 27), 4);
        put(20, quint32(maxDepthCm), 2);
        m_bytes[31] = char(cnsByte);
    }
    // Appends one 16-byte record. Offsets in `fields` count from the start of the record, so the
    // payload begins at 4, and each entry sets a single byte; bytes not named stay zero. Returning
    // the writer lets a test chain records in file order, which need not be time order.
    DlfWriter &record(int type, int time, int subId, std::initializer_list<std::pair<int, quint32>> fields)
    {
        QByteArray r(16, char(0));
        // The first word packs the type in bits 0 to 3, the time in seconds in bits 4 to 20 and
        // the sub-identifier from bit 21. Nothing is masked here, so a type must stay below 16 and
        // a time below 131,072 or it spills into its neighbour.
        const quint32 word = quint32(type) | (quint32(time) << 4) | (quint32(subId) << 21);
        for (int i = 0; i < 4; ++i)
            r[i] = char((word >> (8 * i)) & 0xFF);
        for (const auto &[offset, value] : fields)
            r[offset] = char(value & 0xFF);
        m_bytes += r;
        return *this;
    }
    // Writes a point record, with sub-identifier 0 for a main point and 1 for the second record of
    // a rebreather point. Depth is in centimetres, temperature in tenths of a degree and ppO2 in
    // ten-thousandths of a bar, so 13000 reads back as 1.3. Depth and ppO2 are split low byte
    // first: 1000 cm becomes 0xE8, 0x03.
    DlfWriter &point(int time, int depthCm, int tempTenths, int ndt = 99, int ppo2 = 2100, int subId = 0)
    {
        // No-decompression time takes the low ten bits and temperature ten bits from bit 20. The
        // mask keeps a negative temperature in two's complement: -15 becomes 0x3F1, which the
        // reader turns back into 1009 - 1024 = -15, or -1.5 degrees.
        const quint32 values = quint32(ndt & 0x3FF) | (quint32(tempTenths & 0x3FF) << 20);
        return record(0, time, subId,
                      {{4, quint32(depthCm & 0xFF)},
                       {5, quint32(depthCm >> 8)},
                       {6, quint32(ppo2 & 0xFF)},
                       {7, quint32(ppo2 >> 8)},
                       {8, values & 0xFF},
                       {9, (values >> 8) & 0xFF},
                       {10, (values >> 16) & 0xFF},
                       {11, values >> 24}});
    }
    // A gas switch is an event record with code 5 at offset 4, then the oxygen and helium
    // percentages at offsets 6 and 7.
    DlfWriter &gas(int time, int o2, int he)
    {
        return record(1, time, 0, {{4, 5}, {6, quint32(o2)}, {7, quint32(he)}});
    }
    // The serial number fills the last eight bytes of a type 6 record with sub-identifier 3.
    // Shorter text is padded with zero bytes and longer text is cut, so the replacement keeps the
    // record at 16 bytes and later records stay aligned.
    DlfWriter &serial(const char *text)
    {
        record(6, 0, 3, {});
        m_bytes.replace(m_bytes.size() - 8, 8, QByteArray(text).leftJustified(8, '\0', true));
        return *this;
    }
    const QByteArray &bytes() const { return m_bytes; }

private:
    // Stores the value low byte first, whatever the byte order of the machine. It does not grow
    // the array, so `at + width` must lie inside the header.
    void put(int at, quint32 value, int width)
    {
        for (int i = 0; i < width; ++i)
            m_bytes[at + i] = char((value >> (8 * i)) & 0xFF);
    }
    QByteArray m_bytes;
};

// The tests take an empty path to mean that the shared file is absent, and then skip or do without
// it.
QString fixture(const char *name)
{
    return THTest::sharedFixture(QStringLiteral("divesoft/") + QLatin1String(name));
}

class DivesoftImportTest : public ForeignStoreTest {
protected:
    // Runs the importer over the files in the order given and returns its closing message, such as
    // "complete:2", where the number counts the dives taken in and not the files read. Pass a host
    // to look at the calls made during the run, such as error messages.
    QString import(const QStringList &files, RecordingHost *host = nullptr)
    {
        return importWith<THImporter_Divesoft>(QStringLiteral("THImporterDivesoft"), files, host);
    }
    QString write(const QString &name, const DlfWriter &writer)
    {
        const QString path = tempPath(name);
        writeFile(path, writer.bytes());
        return path;
    }
    // Turns each gas row into text such as "50/0 853", meaning oxygen/helium and seconds breathed,
    // in the order the dive returns the rows. One list comparison then checks the mixes, their
    // durations and their sequence together.
    QStringList tanksOf(THDive *dive)
    {
        QStringList tanks;
        for (THTankAndGas *row : dive->tanksAndGases()) {
            const THManagedObject *gas = row->objectForKey(QStringLiteral("relationshipGas"));
            tanks.append(QStringLiteral("%1/%2 %3")
                             .arg(gas->valueForKey(QStringLiteral("oxygen")).toInt())
                             .arg(gas->valueForKey(QStringLiteral("helium")).toInt())
                             .arg(row->valueForKey(QStringLiteral("duration")).toDouble()));
        }
        return tanks;
    }
    // Turns each event into "type@time detail", for example "11@2141 O2 Warning".
    QStringList eventsOf(THDive *dive)
    {
        QList<THManagedObject *> events = dive->objectsForKey(QStringLiteral("relationshipDiveToEvents"));
        // Sorting by time makes the result independent of the order in which the relationship
        // returns its events. `std::sort` is not stable, so events at the same second may come out
        // in either order; a test that compares the whole list needs distinct times.
        std::sort(events.begin(), events.end(), [](THManagedObject *a, THManagedObject *b) {
            return a->valueForKey(QStringLiteral("time")).toDouble()
                   < b->valueForKey(QStringLiteral("time")).toDouble();
        });
        QStringList list;
        for (THManagedObject *event : events)
            list.append(QStringLiteral("%1@%2 %3")
                            .arg(event->valueForKey(QStringLiteral("type")).toInt())
                            .arg(event->valueForKey(QStringLiteral("time")).toDouble())
                            .arg(event->valueForKey(QStringLiteral("detail")).toString()));
        return list;
    }
};

}

TEST_F(DivesoftImportTest, TheRealLogs)
{
    const QString freedom = fixture("Freedom_MIX_header_v1_00000115.dlf");
    const QString liberty = fixture("Liberty_CCR_header_v1_00000011.dlf");
    const QStringList v2 = {fixture("Freedom_MIX2_header_v2_00000007.dlf"),
                            fixture("Freedom_MIX2_header_v2_factory_test_00000001.dlf"),
                            fixture("Freedom_MIX_header_v2_00000003.dlf")};
    // One absent file skips the whole test, since the expected count and the refusals depend on
    // all five. An empty string equals a null one in Qt, so `contains(QString())` finds a missing
    // path of either kind.
    if (freedom.isEmpty() || liberty.isEmpty() || v2.contains(QString()))
        GTEST_SKIP() << "the shared Divesoft fixtures are absent";
    RecordingHost host(&context());
    // Only the two logs with header version 1 become dives. The three of version 2 are refused
    // without stopping the run, and the first error shown must name each of them.
    EXPECT_EQ(import(QStringList{freedom, liberty} + v2, &host), QStringLiteral("complete:2"));
    const QString refused = host.callsOf(QStringLiteral("showError")).value(0);
    for (const char *name : {"Freedom_MIX2_header_v2_00000007.dlf", "Freedom_MIX2_header_v2_factory_test_00000001.dlf",
                             "Freedom_MIX_header_v2_00000003.dlf"})
        EXPECT_TRUE(refused.contains(QLatin1String(name))) << refused.toStdString();

    // The identifier joins the computer's serial number and the start in seconds, so the same log
    // read twice leads to the same dive.
    THDive *a = diveWithIdentifier(QStringLiteral("00003567-603108553"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->rawDate(), QDateTime(QDate(2019, 2, 10), QTime(10, 9, 13), Qt::UTC));
    EXPECT_EQ(a->valueForKey(QStringLiteral("gasModel")).toString(), THLocalized(QStringLiteral("Air")));
    EXPECT_DOUBLE_EQ(a->valueForKey(QStringLiteral("maxDepth")).toDouble(), 31.56);
    EXPECT_DOUBLE_EQ(a->valueForKey(QStringLiteral("cns")).toDouble(), 6);
    std::vector<THSample> samples = a->actualSamples();
    EXPECT_EQ(samples.size(), 564u);
    EXPECT_FLOAT_EQ(samples.back().time, 3327);
    // The tolerance is half of the last decimal given, so the average must round to 15.79.
    EXPECT_NEAR(a->valueForKey(QStringLiteral("averageDepth")).toDouble(), 15.79, 5e-3);
    EXPECT_NEAR(a->valueForKey(QStringLiteral("tempLow")).toDouble(), 3.9, 1e-6);
    EXPECT_NEAR(a->valueForKey(QStringLiteral("tempHigh")).toDouble(), 4.4, 1e-6);
    // Each row lasts until the next switch and the last one until the final sample: 2135 + 853 +
    // 339 = 3327, the time of the last sample.
    EXPECT_EQ(tanksOf(a),
              (QStringList{QStringLiteral("21/0 2135"), QStringLiteral("50/0 853"), QStringLiteral("21/0 339")}));
    const QStringList events = eventsOf(a);
    EXPECT_TRUE(events.contains(QStringLiteral("11@2141 O2 Warning"))) << events.join(QLatin1Char('|')).toStdString();
    QStringList changes;
    // Keeps only the gas changes and cuts off the text after the first space, which names the gas
    // in the current language. The two times are the running sums of the rows, 2135 and 2135 + 853
    // = 2988; the gas breathed from the start has no event.
    for (const QString &event : events) {
        if (event.startsWith(QLatin1String("10@")))
            changes.append(event.section(QLatin1Char(' '), 0, 0));
    }
    EXPECT_EQ(changes, (QStringList{QStringLiteral("10@2135"), QStringLiteral("10@2988")}));
    for (THTankAndGas *row : a->tanksAndGases())
        EXPECT_EQ(row->valueForKey(QStringLiteral("supplyType")).toString(),
                  THLocalized(QStringLiteral("SupplyTypeOpen")));

    THDive *b = diveWithIdentifier(QStringLiteral("00000661-676806444"));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->rawDate(), QDateTime(QDate(2021, 6, 12), QTime(9, 47, 24), Qt::UTC));
    EXPECT_EQ(b->valueForKey(QStringLiteral("gasModel")).toString(), THLocalized(QStringLiteral("SupplyTypeClosed")));
    EXPECT_DOUBLE_EQ(b->valueForKey(QStringLiteral("maxDepth")).toDouble(), 29.22);
    EXPECT_DOUBLE_EQ(b->valueForKey(QStringLiteral("cns")).toDouble(), 9);
    samples = b->actualSamples();
    EXPECT_EQ(samples.size(), 1518u);
    EXPECT_FLOAT_EQ(samples.back().time, 4594);
    // The comparison is strict, so samples that share a second still count as sorted; only a step
    // back in time fails.
    EXPECT_TRUE(std::is_sorted(samples.begin(), samples.end(),
                               [](const THSample &x, const THSample &y) { return x.time < y.time; }));
    EXPECT_NEAR(b->valueForKey(QStringLiteral("averageDepth")).toDouble(), 11.91, 5e-3);
    EXPECT_NEAR(b->valueForKey(QStringLiteral("tempLow")).toDouble(), 5.6, 1e-6);
    EXPECT_NEAR(b->valueForKey(QStringLiteral("tempHigh")).toDouble(), 19.1, 1e-6);
    // Through the loop on air, the bail-out to open circuit at 2,258 s with its gas switches, and
    // back to the loop at 3,263 s.
    const QString closed = THLocalized(QStringLiteral("SupplyTypeClosed")),
                  open = THLocalized(QStringLiteral("SupplyTypeOpen"));
    // The bail-out starts a new row although the mix stays 21/0, because the circuit changes. The
    // rows again fill the dive: 2258 + 335 + 661 + 9 + 1331 = 4594.
    EXPECT_EQ(tanksOf(b),
              (QStringList{QStringLiteral("21/0 2258"), QStringLiteral("21/0 335"), QStringLiteral("50/0 661"),
                           QStringLiteral("100/0 9"), QStringLiteral("21/0 1331")}));
    QStringList supply;
    for (THTankAndGas *row : b->tanksAndGases())
        supply.append(row->valueForKey(QStringLiteral("supplyType")).toString());
    EXPECT_EQ(supply, (QStringList{closed, open, open, open, closed}));
    QStringList bChanges;
    for (const QString &event : eventsOf(b)) {
        if (event.startsWith(QLatin1String("10@")))
            bChanges.append(event.section(QLatin1Char(' '), 0, 0));
    }
    EXPECT_EQ(bChanges, (QStringList{QStringLiteral("10@2258"), QStringLiteral("10@2593"), QStringLiteral("10@3254"),
                                     QStringLiteral("10@3263")}));
    // Temperature and no-decompression time come only from the main point records: the second
    // record of each point carries neither.
    QSet<float> readings;
    QSet<int> noDecoTimes;
    {
        const QByteArray bytes = readFile(liberty);
        // Walks the raw records after the header independently of the decoder and collects
        // readings only from type 0 records with sub-identifier 0. The loop condition leaves out
        // an incomplete record at the end.
        for (qsizetype at = 32; at + 16 <= bytes.size(); at += 16) {
            const quint32 word = qFromLittleEndian<quint32>(bytes.constData() + at);
            if ((word & 0xF) == 0 && ((word >> 21) & 0x3FF) == 0) {
                const quint32 values = qFromLittleEndian<quint32>(bytes.constData() + at + 8);
                const int tenths = int((values >> 20) & 0x3FF);
                // Bit 9 is the sign of the ten-bit temperature, so 0x400 is subtracted when it is
                // set. The set is searched for exact floats, so the division is done in double and
                // narrowed once; rounding along another path could miss an equal reading.
                readings.insert(float((tenths & 0x200 ? tenths - 0x400 : tenths) / 10.0));
                noDecoTimes.insert(int(values & 0x3FF));
            }
        }
    }
    ASSERT_FALSE(readings.isEmpty());
    for (const THSample &sample : samples) {
        EXPECT_TRUE(readings.contains(sample.temp)) << sample.time << " " << sample.temp;
        EXPECT_TRUE(noDecoTimes.contains(sample.ndt)) << sample.time << " " << sample.ndt;
    }
    // Set points are compared as texts in time order, repeats included, so a lost or doubled
    // change shows. For gradient factors only the number of events is checked.
    QStringList setPoints, gradientFactors;
    for (const QString &event : eventsOf(b)) {
        if (event.startsWith(QLatin1String("24@")))
            setPoints.append(event.section(QLatin1Char(' '), 1));
        if (event.startsWith(QLatin1String("12@")))
            gradientFactors.append(event);
    }
    QStringList expected;
    for (const char *bar : {"0.4", "0.5", "0.7", "1.3", "0.7", "0.5"})
        expected.append(THLocalized(QStringLiteral("SetPoint")).arg(QLatin1String(bar)));
    EXPECT_EQ(setPoints, expected);
    EXPECT_EQ(gradientFactors.size(), 3);

    // Read again: known; in all-dives mode both again.
    EXPECT_EQ(import({freedom, liberty}), QStringLiteral("complete:0"));
    // The mode holds until the end of the test, so nothing that expects the default mode may
    // follow this line.
    ImportModeScope all(THImportMode::AllDives);
    EXPECT_EQ(import({freedom, liberty}), QStringLiteral("complete:2"));
}

// Checks the decoder alone, without a store, against an XML file that lies beside each log under
// the same name with ".xml" added. A missing file ends the test at once, even when the other log
// is present.
TEST(THDivesoftDecoderTest, StartsDepthsAndGasChangesAgreeWithAnotherProgramsReading)
{
    for (const char *name : {"Freedom_MIX_header_v1_00000115.dlf", "Liberty_CCR_header_v1_00000011.dlf"}) {
        const QString log = fixture(name);
        const QString xml = log.isEmpty() ? QString() : log + QStringLiteral(".xml");
        if (log.isEmpty() || !QFile::exists(xml))
            GTEST_SKIP() << "the shared Divesoft fixtures are absent";
        THDivesoftDive dive;
        ASSERT_TRUE(THDivesoftDecoder::decode(readFile(log), dive));
        const QString reference = QString::fromUtf8(readFile(xml));
        EXPECT_TRUE(reference.contains(
            QStringLiteral("date='%1' time='%2'")
                .arg(dive.start.date().toString(Qt::ISODate), dive.start.time().toString(QStringLiteral("HH:mm:ss")))))
            << name;
        EXPECT_TRUE(reference.contains(QStringLiteral("<depth max='%1 m'").arg(dive.maxDepth))) << name;
        // `[^>]*` keeps the match inside one event tag, so a time cannot be paired with the name
        // of a later event. Minutes and seconds become plain seconds: 35:35 gives 35 x 60 + 35 =
        // 2135.
        static const QRegularExpression change(
            QStringLiteral("<event time='(\\d+):(\\d\\d) min'[^>]*name='gaschange'"));
        QList<int> theirs;
        for (auto m = change.globalMatch(reference); m.hasNext();) {
            const QRegularExpressionMatch match = m.next();
            theirs.append(match.captured(1).toInt() * 60 + match.captured(2).toInt());
        }
        // The check runs one way: each gas change the decoder finds must be in the reference,
        // while changes found only in the reference pass unnoticed.
        for (const THDivesoftDive::Event &event : dive.events) {
            if (event.type == 10) {
                EXPECT_TRUE(theirs.contains(int(event.time))) << name << " " << event.time;
            }
        }
    }
}

TEST_F(DivesoftImportTest, LogsWrittenForEachRule)
{
    // No records: one closing row of the first gas (air) for 0 s, the fallback identifier.
    EXPECT_EQ(import({write(QStringLiteral("empty.dlf"), DlfWriter(1000))}), QStringLiteral("complete:1"));
    THDive *empty = diveWithIdentifier(QStringLiteral("1000-77"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->valueForKey(QStringLiteral("computerSerial")).toString(), QStringLiteral("unknown"));
    EXPECT_EQ(tanksOf(empty), QStringList{QStringLiteral("21/0 0")});
    EXPECT_EQ(empty->valueForKey(QStringLiteral("totalDuration")).toInt(), 0);
    // With a duration of zero there is no time to average over, so the value stays unset instead
    // of becoming 0.
    EXPECT_FALSE(empty->valueForKey(QStringLiteral("averageDepth")).isValid());

    // Switches at 0 and 600 s, points out of order, a negative temperature, a bookmark, set points.
    DlfWriter log(2000);
    // The switch at 0 s replaces the default air, so no air row of 0 s and no change event appear.
    // Code 26 is the bookmark, and code 1 a set point in hundredths of a bar, 130 for 1.3. Both
    // stand after the point at 700 s in the file although they happen earlier, so events must be
    // placed by their own times.
    log.serial("SER1")
        .gas(0, 32, 0)
        .point(20, 1000, -15)
        .point(0, 500, 10)
        .point(10, 800, 12)
        .gas(600, 50, 0)
        .point(700, 300, 14)
        .record(1, 300, 0, {{4, 26}})
        .record(1, 400, 0, {{4, 1}, {6, 130}});
    EXPECT_EQ(import({write(QStringLiteral("rules.dlf"), log)}), QStringLiteral("complete:1"));
    THDive *dive = diveWithIdentifier(QStringLiteral("SER1-2000"));
    ASSERT_TRUE(dive);
    // The second row runs from the switch at 600 s to the last point at 700 s, not to the last
    // record in the file.
    EXPECT_EQ(tanksOf(dive), (QStringList{QStringLiteral("32/0 600"), QStringLiteral("50/0 100")}));
    const std::vector<THSample> samples = dive->actualSamples();
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_FLOAT_EQ(samples[0].time, 0) << "sorted by time";
    // The sample at 20 s was written first and comes third after sorting; its temperature must
    // move with it.
    EXPECT_FLOAT_EQ(samples[2].temp, -1.5f);
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("tempLow")).toDouble(), -1.5);
    // (5 x 0 + 8 x 10 + 10 x 10 + 3 x 680) / 700: the first point adds nothing.
    EXPECT_NEAR(dive->valueForKey(QStringLiteral("averageDepth")).toDouble(), (80.0 + 100.0 + 2040.0) / 700.0, 1e-9);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("gasModel")).toString(), THLocalized(QStringLiteral("Nitrox")));
    const QStringList events = eventsOf(dive);
    EXPECT_EQ(events, (QStringList{QStringLiteral("28@300 %1").arg(THLocalized(QStringLiteral("UserBookmark"))),
                                   QStringLiteral("24@400 %1").arg(THLocalized(QStringLiteral("SetPoint")).arg(1.3)),
                                   QStringLiteral("10@600 %1")
                                       .arg(THLocalized(QStringLiteral("SwitchedToGas"))
                                                .arg(THUtilities::displayNameForGasWithOxygen(50, 0)))}));

    // A rebreather log: second point records carry no temperature or no-decompression time;
    // the bail-out to open circuit (mode change 24), a gas switch on it and the return to the
    // loop, then a change of diluent (23), each end a row breathed in its own circuit.
    DlfWriter ccr(2500, 2);
    // The second records hold 64 where a temperature would be and 75 or 80 where a
    // no-decompression time would be. Read by mistake they would give 6.4 degrees, which the
    // checks of the samples and of the lowest temperature below would catch. In the code 24
    // records, offset 8 holds 1 for open circuit and 2 for the loop, and offsets 6 and 7 hold the
    // gas breathed from then on.
    ccr.point(2, 400, 64, 75, 13000, 1)
        .point(5, 500, 190, 999)
        .point(6, 520, 64, 80, 13000, 1)
        .point(8, 540, 185, 998)
        .record(1, 100, 0x3FF, {{4, 24}, {6, 21}, {7, 0}, {8, 1}})
        .record(1, 150, 0x3FF, {{4, 5}, {6, 50}, {7, 0}})
        .record(1, 200, 0x3FF, {{4, 24}, {6, 21}, {7, 0}, {8, 2}})
        .record(1, 250, 0x3FF, {{4, 23}, {6, 18}, {7, 45}})
        .point(300, 300, 180, 990);
    EXPECT_EQ(import({write(QStringLiteral("ccr.dlf"), ccr)}), QStringLiteral("complete:1"));
    THDive *rebreather = diveWithIdentifier(QStringLiteral("2500-77"));
    ASSERT_TRUE(rebreather);
    // The switches at 100, 150, 200 and 250 s and the last point at 300 s cut the dive into five
    // rows of 100, 50, 50, 50 and 50 s. The return to the loop brings back 21/0 because its record
    // says so.
    EXPECT_EQ(tanksOf(rebreather),
              (QStringList{QStringLiteral("21/0 100"), QStringLiteral("21/0 50"), QStringLiteral("50/0 50"),
                           QStringLiteral("21/0 50"), QStringLiteral("18/45 50")}));
    QStringList circuits;
    for (THTankAndGas *row : rebreather->tanksAndGases())
        circuits.append(row->valueForKey(QStringLiteral("supplyType")).toString());
    const QString loop = THLocalized(QStringLiteral("SupplyTypeClosed")),
                  open = THLocalized(QStringLiteral("SupplyTypeOpen"));
    EXPECT_EQ(circuits, (QStringList{loop, open, open, loop, loop}));
    QStringList ccrChanges;
    for (const QString &event : eventsOf(rebreather))
        if (event.startsWith(QLatin1String("10@")))
            ccrChanges.append(event.section(QLatin1Char(' '), 0, 0));
    EXPECT_EQ(ccrChanges, (QStringList{QStringLiteral("10@100"), QStringLiteral("10@150"), QStringLiteral("10@200"),
                                       QStringLiteral("10@250")}));
    const std::vector<THSample> ccrSamples = rebreather->actualSamples();
    ASSERT_EQ(ccrSamples.size(), 5u);
    // Before the first reading: the first reading; after one: the latest.
    const std::pair<float, int> expectedReadings[] = {
        {19.0f, 999}, {19.0f, 999}, {19.0f, 999}, {18.5f, 998}, {18.0f, 990}};
    for (size_t i = 0; i < ccrSamples.size(); ++i) {
        EXPECT_FLOAT_EQ(ccrSamples[i].temp, expectedReadings[i].first) << i;
        EXPECT_EQ(ccrSamples[i].ndt, expectedReadings[i].second) << i;
    }
    EXPECT_FLOAT_EQ(ccrSamples[0].ppo2, 1.3f) << "the second record's depth and ppO2 stay";
    EXPECT_DOUBLE_EQ(rebreather->valueForKey(QStringLiteral("tempLow")).toDouble(), 18.0);
    EXPECT_DOUBLE_EQ(rebreather->valueForKey(QStringLiteral("tempHigh")).toDouble(), 19.0);

    // A free dive has no closing row; modes give their gas models.
    struct Mode {
        int mode;
        const char *model;
        int rows;
    };
    const Mode modes[] = {{4, "Free", 0}, {5, "Gauge", 1}, {0, "Gauge", 1}, {3, "SupplyTypeClosed", 1}};
    // Each log starts one second later than the one before, which gives each dive an identifier of
    // its own and keeps the logs in rising order of time.
    int start = 3000;
    for (const Mode &m : modes) {
        EXPECT_EQ(import({write(QStringLiteral("mode%1.dlf").arg(m.mode), DlfWriter(start, m.mode).point(5, 100, 20))}),
                  QStringLiteral("complete:1"));
        THDive *d = diveWithIdentifier(QStringLiteral("%1-77").arg(start));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->valueForKey(QStringLiteral("gasModel")).toString(), THLocalized(QLatin1String(m.model))) << m.mode;
        EXPECT_EQ(d->tanksAndGases().size(), m.rows) << m.mode;
        ++start;
    }
}

TEST_F(DivesoftImportTest, OnlyNewDivesPassesOverOlderLogsOfTheComputer)
{
    // Both logs carry the same serial number, which ties them to one computer. Once the dive at
    // 5000 is stored, the one at 4000 counts as older and is passed over, although it was never
    // imported.
    const QString newer = write(QStringLiteral("newer.dlf"), DlfWriter(5000).serial("S9").point(10, 100, 20));
    const QString older = write(QStringLiteral("older.dlf"), DlfWriter(4000).serial("S9").point(10, 100, 20));
    EXPECT_EQ(import({newer}), QStringLiteral("complete:1"));
    EXPECT_EQ(import({older}), QStringLiteral("complete:0"));
    // Within one run too: a log older than one the run has just read.
    const QString later = write(QStringLiteral("later.dlf"), DlfWriter(7000).serial("S8").point(10, 100, 20));
    const QString earlier = write(QStringLiteral("earlier.dlf"), DlfWriter(6000).serial("S8").point(10, 100, 20));
    // The order of the list matters: the later log is read first, so the earlier one is already
    // out of date when its turn comes.
    EXPECT_EQ(import({later, earlier}), QStringLiteral("complete:1"));
    {
        // Checking all dives compares identifiers rather than dates, so the older log, still not
        // stored, now comes in. The inner braces end this mode before the next one is set.
        ImportModeScope mode(THImportMode::CheckAll);
        EXPECT_EQ(import({older}), QStringLiteral("complete:1"));
    }
    ImportModeScope mode(THImportMode::AllDives);
    // Both dives are stored by now, and all-dives mode still takes both.
    EXPECT_EQ(import({older, newer}), QStringLiteral("complete:2"));
}

TEST(THDivesoftDecoderTest, DamagedLogsGiveNothingOrADive)
{
    QList<QByteArray> logs;
    for (const char *name : {"Freedom_MIX_header_v1_00000115.dlf", "Liberty_CCR_header_v1_00000011.dlf"}) {
        const QString path = fixture(name);
        if (!path.isEmpty())
            logs.append(readFile(path));
    }
    // This written log is there even when the shared files are not, so the loops have something to
    // work on. Its last switch at 5 s lies after its only point at 1 s, where plain subtraction
    // would give a row of -4 s.
    logs.append(DlfWriter(1).serial("X").gas(0, 21, 0).point(1, 100, 10).gas(5, 50, 0).bytes());
    THTest::LogCapture quiet;
    // The fixed seed repeats the same damage on each run, so a failure can be reproduced.
    SeededRandom random(112);
    int decoded = 0;
    for (const QByteArray &log : logs) {
        // Cuts the log at each length up to 256 bytes, which covers the header and the first 14
        // records at every byte, then in steps of 97 to keep long logs quick. As 97 is no multiple
        // of 16, the cuts keep falling at different places within a record.
        for (qsizetype length = 0; length <= log.size(); length += (length < 256 ? 1 : 97)) {
            THDivesoftDive dive;
            decoded += THDivesoftDecoder::decode(log.left(length), dive) ? 1 : 0;
        }
        for (int i = 0; i < 200; ++i) {
            QByteArray flipped = log;
            // Overwrites between one and six bytes at random places, header included. The length
            // stays the same, so this tests wrong values where the loop above tests missing ones.
            for (int k = 0; k < 1 + int(random.below(6)); ++k)
                flipped[random.below(quint32(flipped.size()))] = char(random.below(256));
            THDivesoftDive dive;
            // Refusing a damaged log is a valid outcome. If it is accepted, no gas row may have a
            // negative duration, even when the damage has moved a switch or the last point.
            if (THDivesoftDecoder::decode(flipped, dive)) {
                ++decoded;
                for (const THDivesoftDive::Tank &tank : dive.tanks)
                    EXPECT_GE(tank.duration, 0);
            }
        }
    }
    EXPECT_GT(decoded, 0);
}

// A log of more points than a dive holds is no dive, and says why.
TEST(THDivesoftDecoderTest, ALogOfMorePointsThanADiveHoldsIsNoDive)
{
    // Tests both sides of the limit: exactly the maximum is still a dive, and one point more is
    // refused.
    for (const qsizetype points : {THDivesoftDecoder::kMaximumPoints, THDivesoftDecoder::kMaximumPoints + 1}) {
        SCOPED_TRACE(points);
        DlfWriter log;
        // Two points share each second, which keeps up to 262,144 points within the 17 bits of the
        // time field. Points with equal times must therefore count separately towards the limit.
        for (qsizetype i = 0; i < points; ++i)
            log.point(int(i / 2), 500, 200);
        THDivesoftDive dive;
        const bool decoded = THDivesoftDecoder::decode(log.bytes(), dive);
        EXPECT_EQ(decoded, points <= THDivesoftDecoder::kMaximumPoints);
        // The flag separates a log refused for its length from one that cannot be read, and it
        // must stay unset when the log is accepted.
        EXPECT_EQ(dive.tooLong, points > THDivesoftDecoder::kMaximumPoints);
    }
}
