// Shearwater XML exports: dives with samples, gas switches and their totals, start dates of every
// form, imperial files, repaired markup, unreadable files and entities that must stay unread.

#include "BluetoothTestSupport.h"

#include "bluetooth/THImporter_Shearwater.h"
#include "model/THDive.h"
#include "model/THEventType.h"
#include "platform/THLocalization.h"
#include "platform/store/THFetchRequest.h"
#include "samples/THSampleOptions.h"
#include "samples/THSampleUtils.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTimeZone>

using THDownloadTest::RecordingHost;

namespace {

// Builds dive-log XML as text, runs it through the importer into a test store and checks the dives
// that come out. diveLog and head assemble the markup from XmlRecord rows, write puts it on disk,
// import runs a new importer over the paths and hands back the host that recorded the run, and
// dive finds a stored dive by its identifier. Imports within one test share a store, so a dive
// read earlier counts as known later. The start-date table at the end calls the date parser
// directly and needs neither file nor store.
struct XmlRecord {
    int time;
    QString oxygen; // empty: no element
    QString helium;
    double depth;
    QString temperature;
    QString extra;
};

// Returns one diveLog element without the surrounding dive element, so a caller can choose the
// file version and put several logs into one file.
QString diveLog(const QString &head, const std::vector<XmlRecord> &records)
{
    QString xml = QStringLiteral("<diveLog>") + head + QStringLiteral("<diveLogRecords>");
    for (const XmlRecord &r : records) {
        xml += QStringLiteral("<diveLogRecord><currentTime>%1</currentTime>").arg(r.time);
        // An empty text leaves the element out. That differs from "0", which is written as a
        // fraction of zero.
        if (!r.oxygen.isEmpty())
            xml += QStringLiteral("<fractionO2>%1</fractionO2>").arg(r.oxygen);
        if (!r.helium.isEmpty())
            xml += QStringLiteral("<fractionHe>%1</fractionHe>").arg(r.helium);
        xml += QStringLiteral("<currentDepth>%1</currentDepth>").arg(r.depth);
        if (!r.temperature.isEmpty())
            xml += QStringLiteral("<waterTemp>%1</waterTemp>").arg(r.temperature);
        // The extra text goes in as raw markup, unescaped, so it has to be well formed itself.
        xml += r.extra + QStringLiteral("</diveLogRecord>");
    }
    return xml + QStringLiteral("</diveLogRecords></diveLog>");
}

// The log version is fixed at 5, for which a date such as 1/2/2015 is read day first unless
// imperial units come before it. The values are not escaped, so a serial can carry an entity
// reference. The additional markup lands after the date, so a units element that is to affect the
// date has to be put in front of the head.
QString head(const QString &start, const QString &serial, const QString &more = QString())
{
    return QStringLiteral("<logVersion>5</logVersion><startDate>%1</startDate><computerSerial>%2</computerSerial>%3")
        .arg(start, serial, more);
}

class ShearwaterXMLTest : public THDownloadTest::DownloadStoreTest {
public:
    // The file is closed when f goes out of scope, so the text is on disk before the caller gets
    // the path. An existing file of that name is overwritten.
    QString write(const QString &name, const QString &text)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        return path;
    }
    // Runs a new importer over the paths in the given order. The checks are EXPECT because ASSERT
    // works only in functions that return void. The run must end exactly once; how it ended is
    // read from the returned host.
    std::unique_ptr<RecordingHost> import(const QStringList &paths)
    {
        auto host = std::make_unique<RecordingHost>(nullptr);
        auto importer = std::make_shared<THImporter_Shearwater>();
        importer->setPsc(m_coordinator);
        importer->setDeviceType(QStringLiteral("THImporterShearwaterXML"));
        importer->setDocuments(paths);
        EXPECT_TRUE(runToEnd(importer, *host));
        EXPECT_EQ(host->endCount, 1);
        return host;
    }
    // Compares identifiers one by one over the stored dives. Null means that none matched, so the
    // tests assert on the result before using it.
    THDive *dive(const QString &identifier)
    {
        for (THManagedObject *d : context().executeFetchRequest(THFetchRequest(THDive::entityName())))
            if (static_cast<THDive *>(d)->identifier() == identifier)
                return static_cast<THDive *>(d);
        return nullptr;
    }
};

TEST_F(ShearwaterXMLTest, ADiveWithItsSamplesGasesAndTotals)
{
    // Times are milliseconds in version 2 files: 10000 becomes a sample time of 10 s.
    const std::vector<XmlRecord> records = {
        {0, "0.32", "0", 0, "20", "<averagePPO2>0.3</averagePPO2><currentNdl>99</currentNdl><ttsMins>0</ttsMins>"},
        {10000, "0.32", "0", 10, "18", "<firstStopDepth>0</firstStopDepth>"},
        // No gas given: still the 32 %.
        {20000, "", "", 12, "", ""},
        {30000, "0.5", "0", 6, "19", "<firstStopDepth>3</firstStopDepth>"},
    };
    const QString xml =
        QStringLiteral("<?xml version=\"1.0\"?><dive version=\"2\">")
        + diveLog(head(QStringLiteral("1/2/2015 10:20:30"), QStringLiteral("ABC123"),
                       QStringLiteral("<number>12</number><computerModel>1</computerModel><maxDepth>"
                                      "30.5</maxDepth><surfaceMins>1441</surfaceMins><endCns>7</endCns>")),
                  records)
        + QStringLiteral("<diveInfo>ignored</diveInfo></dive>");
    const auto host = import({write(QStringLiteral("one.xml"), xml)});
    EXPECT_EQ(host->ends(), QStringList{"complete:1"});
    // The identifier is the serial, a dash and the start as year, month, day and time. The date
    // 1/2/2015 is read day first and gives 20150201.
    THDive *d = dive(QStringLiteral("ABC123-20150201102030"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->date(), QDateTime(QDate(2015, 2, 1), QTime(10, 20, 30), QTimeZone::systemTimeZone()));
    EXPECT_EQ(d->valueForKey(QStringLiteral("diveNumber")).toInt(), 12);
    // A surface time of 1441 minutes is over a day, so the interval is stored as 0 and the dive is
    // the first of its series.
    EXPECT_EQ(d->valueForKey(QStringLiteral("repetitiveDiveNumber")).toInt(), 1);
    EXPECT_EQ(d->valueForKey(QStringLiteral("surfaceInterval")).toInt(), 0);
    EXPECT_EQ(d->valueForKey(QStringLiteral("cns")).toInt(), 7);
    EXPECT_DOUBLE_EQ(d->valueForKey(QStringLiteral("maxDepth")).toDouble(), 30.5);
    EXPECT_EQ(d->valueForKey(QStringLiteral("computer")).toString(), QStringLiteral("Shearwater Pursuit"));
    EXPECT_EQ(d->valueForKey(QStringLiteral("dataSource")).toString(), QStringLiteral("Shearwater XML"));
    EXPECT_EQ(d->valueForKey(QStringLiteral("sampleInterval")).toInt(), 10);
    // The duration is the time of the last record, 30000 ms. No interval is added after it.
    EXPECT_EQ(d->valueForKey(QStringLiteral("totalDuration")).toInt(), 30);
    // The plain mean of the four depths: (0 + 10 + 12 + 6) / 4 = 7.
    EXPECT_DOUBLE_EQ(d->valueForKey(QStringLiteral("averageDepth")).toDouble(), 7.0);
    EXPECT_EQ(d->valueForKey(QStringLiteral("tempLow")).toDouble(), 18.0);
    EXPECT_EQ(d->valueForKey(QStringLiteral("tempHigh")).toDouble(), 20.0);
    // One record with a stop depth above zero is enough: the last one gives 3, the one at 10 s
    // gives 0.
    EXPECT_TRUE(d->valueForKey(QStringLiteral("decompression")).toBool());
    EXPECT_TRUE(d->valueForKey(QStringLiteral("hasPPO2")).toBool());
    // Both gases, 32 % and 50 %, are without helium. The stored name is localized, so the expected
    // one goes through the same lookup.
    EXPECT_EQ(d->valueForKey(QStringLiteral("gasModel")).toString(), THLocalized(QStringLiteral("Nitrox")));
    const auto samples = d->actualSamples();
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_EQ(samples[1].time, 10.0f);
    EXPECT_EQ(samples[3].time, 30.0f);
    EXPECT_FLOAT_EQ(samples[3].nextStopDepth, 3.0f);
    // The mask picks five bits and requires all of them; other bits may be set as well.
    EXPECT_EQ(d->sampleOptions() & 0xDC, 0xDC); // temperature, ppO2, no-deco time, next stop, time to surface
    // One switch, at 30 s; two rows: 30 s of 32 %, then the 50 %.
    const auto events = d->objectsForKey(QStringLiteral("relationshipDiveToEvents"));
    // The record at 20 s names no gas and keeps the one before it. Taken as a change, it would add
    // events of its own.
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first()->valueForKey(QStringLiteral("type")).toInt(), THEventTypeGasChange);
    EXPECT_EQ(events.first()->valueForKey(QStringLiteral("time")).toInt(), 30);
    EXPECT_EQ(events.first()->valueForKey(QStringLiteral("detail")).toString(), QStringLiteral("Gas Change"));
    ASSERT_EQ(d->tanksAndGases().size(), 2);

    // The same file again: known, nothing new.
    EXPECT_EQ(import({write(QStringLiteral("one.xml"), xml)})->ends(), QStringList{"complete:0"});
}

TEST_F(ShearwaterXMLTest, ImperialTrimixAndGasModels)
{
    const struct {
        QString oxygen;
        QString helium;
        QString model;
    } gases[] = {{"0.21", "0", "Air"}, {"0.32", "0", "Nitrox"}, {"0.18", "0.45", "Trimix"}};
    QString file = QStringLiteral("<dive version=\"3\">");
    // Goes into the start minute, giving 10:20, 10:21 and 10:22. Without it the three dives would
    // share one identifier, as their serial is the same.
    int n = 0;
    for (const auto &g : gases) {
        // The units come before the date here, so the date is read month first.
        file += diveLog(QStringLiteral("<imperialUnits>true</imperialUnits>")
                            + head(QStringLiteral("1/2/2015 10:2%1:00").arg(n++), QStringLiteral("IMP"),
                                   QStringLiteral("<maxDepth>100</maxDepth>")),
                        {{0, g.oxygen, g.helium, 33, "50", ""}, {10, g.oxygen, g.helium, 66, "41", ""}});
    }
    const auto host = import({write(QStringLiteral("imperial.xml"), file + QStringLiteral("</dive>"))});
    EXPECT_EQ(host->ends(), QStringList{"complete:3"});
    for (int i = 0; i < 3; ++i) {
        // Seconds in version 3 files.
        THDive *d = dive(QStringLiteral("IMP-2015010210") + QString::number(20 + i) + QStringLiteral("00"));
        ASSERT_NE(d, nullptr) << i;
        EXPECT_EQ(d->valueForKey(QStringLiteral("gasModel")).toString(), THLocalized(gases[i].model));
        // Lengths are feet, 100 * 0.3048 = 30.48 m, and temperatures Fahrenheit, (50 - 32) / 1.8 =
        // 10 °C. The samples hold floats, hence their wider tolerance.
        EXPECT_NEAR(d->valueForKey(QStringLiteral("maxDepth")).toDouble(), 30.48, 1e-9);
        EXPECT_NEAR(d->actualSamples()[1].depth, 66 * 0.3048, 1e-4);
        EXPECT_NEAR(d->actualSamples()[0].temp, 10.0, 1e-4);
        EXPECT_EQ(d->valueForKey(QStringLiteral("totalDuration")).toInt(), 10);
    }
}

TEST_F(ShearwaterXMLTest, TemperaturesOnlyWhereARecordGaveAReading)
{
    struct Case {
        const char *name;
        std::vector<QString> readings; // one a record; empty: no element
        // Whether the dive has an accepted reading. When false, low, high and samples are not
        // compared.
        bool has;
        double low;
        double high;
        std::vector<float> samples;
    };
    // Two rows traced: "", "", "14" gives 14 three times, as the first reading also fills the
    // records before it; "-1.5", "", "-2" gives -1.5, -1.5, -2, as a gap keeps the reading before
    // it. A 0 counts as a reading, so zero cannot serve as the mark for none.
    const Case cases[] = {
        {"none anywhere", {"", "", ""}, false, 0, 0, {}},
        {"none but no numbers", {"N/A", "", "-"}, false, 0, 0, {}},
        {"leading ones missing", {"", "", "14"}, true, 14, 14, {14, 14, 14}},
        {"one in the middle", {"", "12", ""}, true, 12, 12, {12, 12, 12}},
        {"real 0", {"0", "0", "0"}, true, 0, 0, {0, 0, 0}},
        {"below 0", {"-1.5", "", "-2"}, true, -2, -1.5, {-1.5f, -1.5f, -2}},
        // Values water cannot have, and texts that are not a number as a whole, are no readings.
        {"impossible values among readings",
         {"-300", "18", "999", "1e308", "1,5", "0x10", "16"},
         true,
         16,
         18,
         {18, 18, 18, 18, 18, 18, 16}},
        {"impossible values only", {"-300", "1e308", "99.9"}, false, 0, 0, {}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<XmlRecord> records;
        for (size_t i = 0; i < c.readings.size(); ++i)
            records.push_back({int(i) * 10000, "0.21", "0", 5.0 + double(i), c.readings[i], ""});
        // The cases share a store and a start time, so the serial alone keeps their identifiers
        // apart. With a repeated serial the second dive would be known already and its run would
        // end with complete:0.
        const QString serial = QStringLiteral("T%1").arg(++n);
        const QString xml = QStringLiteral("<dive version=\"2\">")
                            + diveLog(head(QStringLiteral("1/2/2015 10:20:30"), serial), records)
                            + QStringLiteral("</dive>");
        EXPECT_EQ(import({write(serial + QStringLiteral(".xml"), xml)})->ends(), QStringList{"complete:1"});
        THDive *d = dive(serial + QStringLiteral("-20150201102030"));
        ASSERT_NE(d, nullptr);
        // The flag, the profile's temperature column and the range agree.
        EXPECT_EQ(d->valueForKey(QStringLiteral("hasTemp")).toBool(), c.has);
        EXPECT_EQ(bool(d->sampleOptions() & THSampleOptionTemp), c.has);
        const QVariant low = d->valueForKey(QStringLiteral("tempLow"));
        const QVariant high = d->valueForKey(QStringLiteral("tempHigh"));
        // Without a reading the range must have no value at all. A stored 0 would look the same as
        // the real 0 of another case.
        EXPECT_EQ(low.isValid() && !low.isNull(), c.has);
        EXPECT_EQ(high.isValid() && !high.isNull(), c.has);
        if (!c.has)
            continue;
        EXPECT_DOUBLE_EQ(low.toDouble(), c.low);
        EXPECT_DOUBLE_EQ(high.toDouble(), c.high);
        const auto samples = d->actualSamples();
        // Stops the test when the counts differ, since the loop below indexes both lists.
        ASSERT_EQ(samples.size(), c.samples.size());
        for (size_t i = 0; i < samples.size(); ++i)
            EXPECT_FLOAT_EQ(samples[i].temp, c.samples[i]) << i;
    }
}

TEST_F(ShearwaterXMLTest, FilesThatAreDamagedOrHostile)
{
    // The entity below points at this file by its full path. The file exists, so resolving the
    // entity would bring its text into the dive.
    const QString secret = write(QStringLiteral("secret.txt"), QStringLiteral("TOP-SECRET-CONTENT"));
    const QString entity = QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE dive [<!ENTITY s SYSTEM \"file://%1\">]>"
                                          "<dive version=\"2\">")
                               .arg(secret);
    // The entity stands in the serial, which is also part of the identifier; both are searched for
    // the text below.
    const QString good =
        diveLog(head(QStringLiteral("3/4/2016 08:00:00"), QStringLiteral("&s;")), {{0, "0.21", "0", 5, "", ""}});
    // Well formed with an external entity; the same left unclosed (repaired); a dive whose start
    // cannot be read next to one that can; a file that is not there.
    const QString wellFormed = write(QStringLiteral("entity.xml"), entity + good + QStringLiteral("</dive>"));
    // The first log is complete. The second breaks off inside its start date, which has no time of
    // day, so it adds no dive.
    const QString unclosed = write(
        QStringLiteral("unclosed.xml"),
        entity
            + diveLog(head(QStringLiteral("3/4/2016 09:00:00"), QStringLiteral("R&s;")), {{0, "0.21", "0", 5, "", ""}})
            + QStringLiteral("<diveLog><startDate>3/4/2016"));
    // Neither log has records. The one with a readable start is stored all the same, the one that
    // starts "soon" is not.
    const QString undated = write(
        QStringLiteral("undated.xml"),
        QStringLiteral("<dive>") + diveLog(head(QStringLiteral("soon"), QStringLiteral("U1")), {})
            + diveLog(head(QStringLiteral("5/6/2017 07:00:00"), QStringLiteral("U2")), {}) + QStringLiteral("</dive>"));
    // Nothing is written to this path. It goes second in the list, so the dives of the files after
    // it show that the run carries on past a file it cannot open.
    const QString missing = m_dir.filePath(QStringLiteral("missing.xml"));

    // The file that is not there leaves the run in error naming it; the dives read are kept.
    const auto host = import({wellFormed, missing, unclosed, undated});
    ASSERT_EQ(host->ends().size(), 1);
    EXPECT_TRUE(host->ends().first().startsWith(QStringLiteral("error:"))) << host->ends().first().toStdString();
    EXPECT_TRUE(host->ends().first().contains(missing));
    // The failure is told through the end of the run, not by a separate error call.
    EXPECT_TRUE(host->callsOf(QStringLiteral("showError")).isEmpty());
    for (THManagedObject *d : context().executeFetchRequest(THFetchRequest(THDive::entityName()))) {
        for (const char *key : {"identifier", "computerSerial", "computer"})
            EXPECT_FALSE(d->valueForKey(QString::fromLatin1(key)).toString().contains(QStringLiteral("TOP-SECRET")));
    }
    // 5/6/2017 is read day first, giving 5 June.
    EXPECT_NE(dive(QStringLiteral("U2-20170605070000")), nullptr);
    // One dive each from the well-formed and the repaired file, and U2.
    EXPECT_EQ(countOf(THDive::entityName()), 3);
}

TEST(ShearwaterXMLDateTest, StartTexts)
{
    const QTimeZone zone = QTimeZone::systemTimeZone();
    // Slashed dates are day first, but month first with imperial units or with log version 13. 12
    // AM is hour 0, 12 PM stays 12 and 1 PM becomes 13. The clock time is taken as local: the UTC
    // in the weekday form does not shift it.
    const struct {
        const char *text;
        bool imperial;
        int logVersion;
        // An invalid date means that the text is refused, as when neither order fits (13/13) or
        // when the year or the seconds are left out. Invalid QDateTime values compare equal.
        QDateTime expected;
    } cases[] = {
        {"1/2/2015 10:20:30", false, 5, QDateTime(QDate(2015, 2, 1), QTime(10, 20, 30), zone)},
        {"1/2/2015 10:20:30", true, 5, QDateTime(QDate(2015, 1, 2), QTime(10, 20, 30), zone)},
        {"1/2/2015 10:20:30", false, 13, QDateTime(QDate(2015, 1, 2), QTime(10, 20, 30), zone)},
        {"1/2/2015 12:05:00 AM", false, 5, QDateTime(QDate(2015, 2, 1), QTime(0, 5), zone)},
        {"1/2/2015 12:05:00 PM", false, 5, QDateTime(QDate(2015, 2, 1), QTime(12, 5), zone)},
        {"1/2/2015 1:05:00 PM", false, 5, QDateTime(QDate(2015, 2, 1), QTime(13, 5), zone)},
        {"Mon Feb 2 10:20:30 UTC 2015", false, 5, QDateTime(QDate(2015, 2, 2), QTime(10, 20, 30), zone)},
        {"2015-02-01", false, 5, QDateTime()},
        {"13/13/2015 10:20:30", false, 5, QDateTime()},
        {"1/2 10:20:30", false, 5, QDateTime()},
        {"1/2/2015 10:20", false, 5, QDateTime()},
        {"a b c d", false, 5, QDateTime()},
        {"", false, 5, QDateTime()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(THImporter_Shearwater::dateFromStartText(QString::fromLatin1(c.text), c.imperial, c.logVersion),
                  c.expected)
            << c.text;
}

}
