// DAN DL7: the group files (rows, segments, CR LF), grouping into files and series, the archive,
// names made safe, and the segment layout of a DL7 file from another program.

#include "THInterchangeTestSupport.h"

#include "interchange/THExporterDan.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THUtilities+Factories.h"
#include "platform/store/THManagedObjectContext.h"
#include "samples/THSampleUtils.h"
#include "support/THTestSupport.h"
#include "util/THUtilities.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <zip.h>

using namespace THInterchangeTest;

namespace {

// A model the exporter knows. Given as a dive's dataSource it appears in the entry name and in the
// ZRH segment; a source that is no known model is written as "Other Computer" instead.
const QString knownModel = QStringLiteral("Oceanic Atom 2.0");

class DanTest : public StoreTest {
protected:
    // What one run left behind: the host's last call, the texts of its alerts and the unpacked
    // archive. The map sorts the entries by name, so first() does not depend on their order in the
    // archive.
    struct Result {
        QString completion;
        QStringList errors;
        QMap<QString, QByteArray> entries; // archive entry name -> content
    };
    // Runs the exporter to its end and reads the archive back with libzip, so the tests judge the
    // file and not just the completion call. Problems are reported with EXPECT and ADD_FAILURE
    // because the ASSERT macros cannot be used in a function that returns a value.
    Result exportDives(const QList<THManagedObjectID> &ids)
    {
        RecordingExportHost host;
        auto exporter = std::make_shared<THExporterDan>();
        exporter->setController(&host);
        exporter->setPsc(coordinator());
        const QString target = path(QStringLiteral("dan.zip"));
        // Without this, an archive from an earlier call in the same test could be read back as the
        // result of a run that wrote nothing.
        QFile::remove(target);
        EXPECT_TRUE(runExport([&] { exporter->exportWithFilename(target, ids); }, host));
        Result result;
        result.completion = host.calls.last();
        result.errors = host.errorMessages;
        int error = 0;
        zip_t *archive = zip_open(QFile::encodeName(target).constData(), ZIP_RDONLY, &error);
        if (!archive) {
            ADD_FAILURE() << "no archive";
            return result;
        }
        for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
            zip_stat_t st;
            zip_stat_index(archive, zip_uint64_t(i), 0, &st);
            // Sized from the entry's uncompressed size, so a single read takes the whole entry.
            QByteArray content(qsizetype(st.size), '\0');
            zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(i), 0);
            zip_fread(file, content.data(), st.size);
            zip_fclose(file);
            result.entries.insert(QString::fromUtf8(st.name), content);
        }
        zip_close(archive);
        return result;
    }
    // The fixed length of 3600 s is what the expected end times rest on: a start at 09:30:00 ends
    // at 10:30:00. An invalid serial leaves the key unset.
    THDive *dive(const QString &id, const QDateTime &start, const QString &source, const QVariant &serial)
    {
        THDive *d = newDive(id, start);
        d->setValueForKey(QStringLiteral("dataSource"), source);
        if (serial.isValid())
            d->setValueForKey(QStringLiteral("computerSerial"), serial);
        d->setValueForKey(QStringLiteral("totalDuration"), 3600);
        return d;
    }
    // All samples get the same pressure and temperature, so the expected rows carry these two
    // once, on the first row, and leave them blank afterwards. The default of 3000 psi comes out
    // as 206.84 bar.
    static void setProfile(THDive *d, std::initializer_list<std::pair<float, float>> timesAndDepths, float psi = 3000)
    {
        std::vector<THSample> samples;
        for (const auto &[time, depth] : timesAndDepths) {
            THSample s;
            s.time = time;
            s.depth = depth;
            s.air = psi;
            s.temp = 20;
            samples.push_back(s);
        }
        d->setSamples(THSampleUtils::sampleDataForArrayOfSamples(samples, THSampleOptions(0x11)));
        d->setValueForKey(QStringLiteral("hasTemp"), true); // the profile holds temperature readings
    }
    // The lines between "ZDP{" and "ZDP}" of the first profile of a file.
    static QStringList profileRows(const QByteArray &file)
    {
        // The 6 steps over the marker itself, four characters plus CR LF.
        const qsizetype start = file.indexOf("ZDP{\r\n") + 6;
        const qsizetype end = file.indexOf("ZDP}\r\n", start);
        QStringList rows;
        // The cut text ends in LF, so split gives an empty last piece; chop leaves that piece as
        // it is and the test for an empty row drops it.
        for (QByteArray row : file.mid(start, end - start).split('\n')) {
            row.chop(1); // CR
            if (!row.isEmpty())
                rows.append(QString::fromLatin1(row));
        }
        return rows;
    }
};

TEST_F(DanTest, GroupFileRowsAndSegments)
{
    THDive *d =
        dive(QStringLiteral("g"), QDateTime(QDate(2024, 7, 1), QTime(9, 30)), knownModel, QStringLiteral("1234"));
    d->setValueForKey(QStringLiteral("diveNumber"), 7);
    // Ten seconds: written as Q10S in ZDH, and also the spacing that decides which samples get a
    // row.
    d->setValueForKey(QStringLiteral("sampleInterval"), 10.0);
    d->setValueForKey(QStringLiteral("maxDepth"), 30.0);
    d->setValueForKey(QStringLiteral("tempLow"), 18.5);
    d->setValueForKey(QStringLiteral("hasAir"), true);
    THTank *tank = THUtilities::tankWithSize(12, 3000, QStringLiteral("S12"), &context());
    // With 32 % oxygen the fourth column of a row is 1.28 at 30 m (4 x 0.32) and 0.70 at 12 m (2.2
    // x 0.32). The opening row at time 0 already shows 0.37, the value for the first sample at 1.5
    // m (1.15 x 0.32), so the row at 0.17 leaves it blank. The fall from 3000 to 500 psi ends the
    // ZDT segment as 172.37 bar.
    d->addTankAndGas(THUtilities::tankWithO2(32, 0, 3000.0, 500.0, 4000, tank, &context()));
    auto *site = context().insertNewObject<THDiveSite>(THDiveSite::entityName());
    // Metres here, kilometres in the file: 1500 becomes the 1.50 at the end of ZDH.
    site->setValueForKey(QStringLiteral("altitude"), 1500.0);
    d->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
    // The spacing counts from the last sample kept. 25 s lies 5 s after 20 s and goes; 30 s lies
    // 10 s after 20 s and stays, although the dropped sample is only 5 s before it.
    setProfile(d, {{10, 1.5f}, {20, 30}, {25, 30}, {30, 30}, {40, 12}});
    save();

    const Result r = exportDives({d->objectID()});
    EXPECT_EQ(r.completion, QStringLiteral("danDone:1:written"));
    ASSERT_EQ(r.entries.size(), 1);
    // The name carries model, serial and the span from the start of the dive to its end 3600 s
    // later. The test compares just this beginning of it.
    const QString name = r.entries.firstKey();
    EXPECT_TRUE(
        name.startsWith(QStringLiteral("Oceanic Atom 2.0 1234 level 1 (2024-07-01 09-30-00 2024-07-01 10-30-00)")))
        << name.toStdString();
    const QByteArray file = r.entries.first();
    // Equal counts mean that no LF stands without a CR before it.
    EXPECT_EQ(file.count("\n"), file.count("\r\n"));
    // Splitting at LF leaves the CR on each line, which is why whole lines are compared with a
    // closing \r.
    const QList<QByteArray> lines = file.split('\n');
    ASSERT_GE(lines.size(), 6);
    EXPECT_TRUE(lines[0].startsWith("FSH|^~\\&{}|THVw01^^|ZXU|"));
    EXPECT_EQ(lines[1], "ZRH|^~\\&{}|Oceanic Atom 2.0|1234|MSWG|ThM|C|bar|L|\r");
    EXPECT_EQ(lines[2], "ZAR{Thalvon Version " + THUtilities::thalvonVersion().toUtf8() + " DAN DL7 Export}\r");
    EXPECT_TRUE(lines[3].startsWith("ZDH|1|7|I|Q10S|20240701093000")) << lines[3].toStdString();
    EXPECT_TRUE(lines[3].endsWith("||12|FO2||1.50|\r")) << lines[3].toStdString();
    // The sample at 25 s is closer than the interval to the one before and is dropped; the row at
    // 30 s repeats everything but time and depth.
    EXPECT_EQ(profileRows(file),
              (QStringList{"|0.00|0.00|2.32|0.37|F|F||20.00||206.84|||||12.00|", "|0.17|1.50|||||||||",
                           "|0.33|30.00||1.28||||||||||||", "|0.50|30.00||||||||||||||",
                           "|0.67|12.00||0.70||||||||||||", "|0.83|0.00|||||||||"}));
    EXPECT_TRUE(file.contains("ZDT|1|7|30.00|20240701103000")) << file.toStdString();
    EXPECT_TRUE(file.endsWith("|18.50|172.37|\r\n"));
}

TEST_F(DanTest, RowsStandAtTheirSamplesOwnTimes)
{
    // An unevenly sampled dive keeps its shape: each row at its sample's time (in minutes), the
    // sample closer than the interval to the one before left out, the closing row one interval
    // after the last.
    THDive *d = dive(QStringLiteral("u"), QDateTime(QDate(2024, 7, 2), QTime(9, 0)), knownModel, QStringLiteral("9"));
    d->setValueForKey(QStringLiteral("sampleInterval"), 10.0);
    // 31 s comes one second after the kept 30 s and gets no row, while 4 s does get one although
    // it is less than 10 s after the opening row. 95 s is written as 1.58 minutes, and the closing
    // row stands at 3310 / 60 = 55.17.
    setProfile(d, {{0, 0}, {4, 3}, {30, 10}, {31, 10.5f}, {95, 20}, {600, 25}, {3300, 3}});
    save();
    const Result r = exportDives({d->objectID()});
    ASSERT_EQ(r.entries.size(), 1);
    QStringList times;
    // A row begins with a bar, so section 0 is empty and the time is section 1.
    for (const QString &row : profileRows(r.entries.first()))
        times.append(row.section(QLatin1Char('|'), 1, 1));
    EXPECT_EQ(times, (QStringList{"0.00", "0.07", "0.50", "1.58", "10.00", "55.00", "55.17"}));
}

TEST_F(DanTest, FilesFollowDevicesAndSeries)
{
    const QDateTime base(QDate(2024, 8, 1), QTime(8, 0));
    QList<THManagedObjectID> ids;
    // One computer: dives 1 h apart, then exactly 48 h after the end, then 3 days later.
    ids << dive(QStringLiteral("a1"), base, knownModel, QStringLiteral("S1"))->objectID();
    ids << dive(QStringLiteral("a2"), base.addSecs(7200), knownModel, QStringLiteral("S1"))->objectID();
    // The start of a2 (7200) plus its length (3600) plus 48 h (172800): a gap of exactly 48 h
    // still belongs to the same series.
    ids << dive(QStringLiteral("a3"), base.addSecs(7200 + 3600 + 172800), knownModel, QStringLiteral("S1"))->objectID();
    // Starts on 11 August at 08:00, 7 days and 20 hours after a3 ended, and so opens the second
    // series of S1.
    ids << dive(QStringLiteral("a4"), base.addDays(10), knownModel, QStringLiteral("S1"))->objectID();
    // Another serial of the same model; and a file import whose source is no known model.
    ids << dive(QStringLiteral("b1"), base, knownModel, QStringLiteral("S2"))->objectID();
    ids << dive(QStringLiteral("c1"), base, QStringLiteral("Thalvon XML"), QStringLiteral("S3"))->objectID();
    save();
    const Result r = exportDives(ids);
    // The count is of dives, not of files: six dives end up in four files.
    EXPECT_EQ(r.completion, QStringLiteral("danDone:6:written"));
    QStringList names = r.entries.keys();
    EXPECT_EQ(names.size(), 4) << names.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(names.filter(QStringLiteral("Oceanic Atom 2.0 S1 ")).size(), 2);
    EXPECT_EQ(names.filter(QStringLiteral("Oceanic Atom 2.0 S2 ")).size(), 1);
    // The dive c1 goes under the general name, and its serial S3 is not written: the ZRH field
    // after the name is empty.
    const QStringList other = names.filter(QStringLiteral("Other Computer level 1"));
    ASSERT_EQ(other.size(), 1);
    EXPECT_TRUE(r.entries.value(other.first()).contains("ZRH|^~\\&{}|Other Computer||MSWG"));
    // The keys come sorted, so the first S1 name is the earlier series, which holds a1, a2 and a3.
    const QByteArray series = r.entries.value(names.filter(QStringLiteral("Oceanic Atom 2.0 S1 ")).first());
    EXPECT_EQ(series.count("ZDH|"), 3);
    // A dive without samples has only the closing row, one step (here 1 s) after the start.
    EXPECT_TRUE(series.contains("ZDP{\r\n|0.02|0.00|||||||||\r\nZDP}\r\n")) << series.toStdString();
}

TEST_F(DanTest, NamesAreMadeSafeAndAMissingIntervalTakesTheSampleStep)
{
    // The serial mixes path parts, a control character and a letter outside ASCII. No
    // sampleInterval is set on this dive, so the step has to come from the samples.
    THDive *d = dive(QStringLiteral("s"), QDateTime(QDate(2024, 9, 1), QTime(8, 0)), knownModel,
                     QStringLiteral("../../x\x01Ø"));
    d->addTankAndGas(THUtilities::tankWithO2(21, 0, 3000.0, 500.0, 4000, &context()));
    // A second gas that the expected rows never mention: they carry just the air added before it.
    d->addTankAndGas(THUtilities::tankWithO2(18, 45, 3000.0, 500.0, 4000, &context()));
    // For air the oxygen column gives 0.27 at 3 m (1.3 x 0.21) and 0.34 at 6 m (1.6 x 0.21). The
    // closing row comes one 5 s step after 10 s, at 0.25 minutes.
    setProfile(d, {{0, 0}, {5, 3}, {10, 6}});
    save();
    const Result r = exportDives({d->objectID()});
    EXPECT_EQ(r.completion, QStringLiteral("danDone:1:written"));
    ASSERT_EQ(r.entries.size(), 1);
    const QString name = r.entries.firstKey();
    // An entry name with a slash or a double dot could be unpacked outside the chosen folder.
    EXPECT_FALSE(name.contains(QLatin1Char('/')) || name.contains(QStringLiteral("..")) || name.contains(QChar(0x01)))
        << name.toStdString();
    const QByteArray file = r.entries.first();
    // Inside the file the slashes and dots stay, since they mean nothing in a field; the control
    // character and the Ø each become a question mark.
    EXPECT_TRUE(file.contains("|../../x??|MSWG") || file.contains("|../../x??|")) << file.toStdString();
    for (char c : file)
        EXPECT_TRUE(c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F));
    // Air carries the code 1 on its first row only; rows advance by the 5 s step.
    EXPECT_EQ(profileRows(file),
              (QStringList{"|0.00|0.00|1|0.21|F|F||20.00||206.84|||||10.00|", "|0.08|3.00||0.27||||||||||||",
                           "|0.17|6.00||0.34||||||||||||", "|0.25|0.00|||||||||"}));
}

TEST_F(DanTest, NoDivesGiveAnEmptyArchive)
{
    // An empty list still counts as written and has to leave a file behind. An empty map alone
    // would not show that, but exportDives reports a failure when the archive cannot be opened.
    const Result r = exportDives({});
    EXPECT_EQ(r.completion, QStringLiteral("danDone:0:written"));
    EXPECT_TRUE(r.entries.isEmpty());
    // A second opinion from another tool, taken where it is installed; elsewhere the checks above
    // have to do.
    const QString zipinfo = QStandardPaths::findExecutable(QStringLiteral("zipinfo"));
    if (!zipinfo.isEmpty()) {
        QProcess process;
        process.start(zipinfo, {path(QStringLiteral("dan.zip"))});
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_TRUE(process.readAllStandardOutput().contains("Empty zipfile"));
    }
}

// Segment names and field counts against a DL7 file written by another program.
TEST_F(DanTest, SegmentsMatchTheLayoutOfAnotherProgramsFile)
{
    const QString reference = THTest::sharedFixture(QStringLiteral("dl7/DL7.zxu"));
    if (reference.isEmpty() || !QFile::exists(reference))
        GTEST_SKIP() << "the shared fixtures are not here";
    // Maps a segment's name, its first three characters, to its number of fields and keeps the
    // order of first appearance. Lines starting with a bar are profile rows and are passed over.
    // The opening and closing ZDP lines fall under one name, and where a segment occurs more than
    // once the last line's count stands.
    auto fieldCounts = [](const QByteArray &text) {
        QMap<QByteArray, int> counts;
        QList<QByteArray> order;
        for (QByteArray line : text.split('\n')) {
            line = line.trimmed();
            if (line.isEmpty() || line.startsWith('|'))
                continue;
            const QByteArray segment = line.left(3);
            if (!counts.contains(segment))
                order.append(segment);
            counts[segment] = int(line.split('|').size());
        }
        return std::make_pair(order, counts);
    };
    const auto [theirOrder, theirs] = fieldCounts(readFile(reference));
    THDive *d = dive(QStringLiteral("r"), QDateTime(QDate(2024, 9, 1), QTime(8, 0)), knownModel, QStringLiteral("1"));
    d->setValueForKey(QStringLiteral("sampleInterval"), 60.0);
    setProfile(d, {{0, 0}, {60, 10}, {3300, 10}, {3600, 0}});
    save();
    const auto [ourOrder, ours] = fieldCounts(exportDives({d->objectID()}).entries.first());
    EXPECT_EQ(ourOrder, (QList<QByteArray>{"FSH", "ZRH", "ZAR", "ZDH", "ZDP", "ZDT"}));
    // ZAR and ZDP are left out of the comparison: ZAR holds the writing program's own text, and
    // the ZDP lines just open and close the profile.
    for (const char *segment : {"FSH", "ZRH", "ZDH", "ZDT"})
        EXPECT_EQ(ours.value(segment), theirs.value(segment)) << segment;
}

}
