// Seabear and Suex CSV files: the real files and the rules of the format.

#include "THForeignTestSupport.h"

#include "foreign/seabear/THImporter_Seabear.h"
#include "foreign/seabear/THSeabearDecoder.h"
#include "model/THDive.h"
#include "model/THGas.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"

#include <QDir>
#include <QRegularExpression>

using namespace THForeignTest;

namespace {

// Full paths, sorted by file name. Without the shared fixtures the list is empty, so tests that
// depend on the real files compare the size with 10 and skip, while the damage test goes on with
// its own file.
QStringList seabearFiles()
{
    const QString folder = THTest::sharedFixture(QStringLiteral("seabear"));
    if (folder.isEmpty())
        return {};
    QDir dir(folder);
    QStringList files;
    for (const QString &name :
         dir.entryList({QStringLiteral("*.CSV"), QStringLiteral("*.csv")}, QDir::Files, QDir::Name))
        files.append(dir.filePath(name));
    return files;
}

// A file with the header lines given and rows of depth and more.
QByteArray csv(const QString &header, const QString &columns, const QStringList &rows)
{
    // The serial number 42 becomes the first part of the dive identifier, as in 42-20200102030405.
    // The header argument brings the date line, which is left to the caller so that a case can
    // omit or spoil it. A blank line separates the column names from the rows.
    QString text = QStringLiteral("//SEABEAR DIVING TECHNOLOGY\n//Hardware Version: H3\n//Serial number: 42\n") + header
                   + QStringLiteral("\n%1\n\n").arg(columns);
    text += rows.join(QLatin1Char('\n'));
    return text.toLatin1();
}

class SeabearImportTest : public ForeignStoreTest {
protected:
    // Answers the status text of the import, "complete:" and the number of dives stored, which is
    // less than the number of files when some hold the same dive.
    QString import(const QStringList &files)
    {
        return importWith<THImporter_Seabear>(QStringLiteral("THImporterSeabearCSV"), files);
    }
};

}

TEST_F(SeabearImportTest, TheRealFiles)
{
    const QStringList files = seabearFiles();
    if (files.size() != 10)
        GTEST_SKIP() << "the shared Seabear fixtures are absent";
    EXPECT_EQ(import(files), QStringLiteral("complete:6")) << "T1_0002 to T1_0005 are H3_0002 to H3_0005 again";

    // A 0 means "not checked" for most numbers: samples 0 ends the checks after the computer name,
    // and a mean, high or tank of 0 leaves out its own block.
    struct Expected {
        const char *identifier, *computer;
        int samples;
        double lastTime, maxDepth, mean, low, high, tank;
    };
    // The tank time is rows times interval, not the time of the last sample: 207 samples at 5 s
    // give 1035 while the last one is at 1030. In the HUDC file it is 103 * 5 = 515, although its
    // own times end at 452.
    const Expected expected[] = {
        {"0-20121001062230", "Seabear H3", 207, 1030, 69.9, 31.34, 25, 29, 1035},
        {"0-20121001070726", "Seabear H3", 984, 983, 70.1, 32.96, 0, 0, 0},
        {"0-20121001060235", "Seabear T1", 0, 0, 0, 0, 0, 0, 0},
        {"130010-20140710084610", "Seabear HUDC", 103, 452, 40.0, 0, 0, 0, 515},
    };
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.identifier);
        THDive *dive = diveWithIdentifier(QLatin1String(e.identifier));
        ASSERT_TRUE(dive);
        EXPECT_EQ(dive->valueForKey(QStringLiteral("computer")).toString(), QLatin1String(e.computer));
        if (e.samples == 0)
            continue;
        // Entries with 0 samples have left the loop before this point, so back() below is not
        // meant for an empty list; a size mismatch is only an EXPECT and does not stop the test.
        const std::vector<THSample> samples = dive->actualSamples();
        EXPECT_EQ(int(samples.size()), e.samples);
        EXPECT_FLOAT_EQ(samples.back().time, float(e.lastTime));
        EXPECT_NEAR(dive->valueForKey(QStringLiteral("maxDepth")).toDouble(), e.maxDepth, 1e-9);
        if (e.mean > 0) {
            EXPECT_NEAR(dive->valueForKey(QStringLiteral("averageDepth")).toDouble(), e.mean, 5e-3);
        }
        if (e.high > 0) {
            EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("tempLow")).toDouble(), e.low);
            EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("tempHigh")).toDouble(), e.high);
        }
        if (e.tank > 0) {
            ASSERT_EQ(dive->tanksAndGases().size(), 1);
            EXPECT_DOUBLE_EQ(dive->tanksAndGases().first()->valueForKey(QStringLiteral("duration")).toDouble(), e.tank);
            auto *gas =
                dynamic_cast<THGas *>(dive->tanksAndGases().first()->objectForKey(QStringLiteral("relationshipGas")));
            EXPECT_DOUBLE_EQ(gas->valueForKey(QStringLiteral("oxygen")).toDouble(), 21);
        }
    }
    // The dive with tank readings: pressures are written in bar in the file and stored in psi,
    // 14.5037738 to the bar.
    THDive *hudc = diveWithIdentifier(QStringLiteral("130010-20140710084610"));
    ASSERT_TRUE(hudc);
    const std::vector<THSample> samples = hudc->actualSamples();
    EXPECT_FLOAT_EQ(samples.front().time, 1);
    // 199 bar are about 2886.25 psi. A float of that size moves in steps of about 0.00024, so the
    // sample gets a wider tolerance than the tank's 1e-6 below.
    EXPECT_NEAR(samples.front().air, 199 * 14.5037738, 1e-2);
    // The samples keep the closing 0 as it was read; only the tank's end pressure passes over it.
    EXPECT_FLOAT_EQ(samples.back().air, 0);
    // The tank ends at the last reading above 0 (31 bar at 451 s), not at the transmitter's 0
    // bar after the dive.
    ASSERT_EQ(hudc->tanksAndGases().size(), 1);
    EXPECT_NEAR(hudc->tanksAndGases().first()->valueForKey(QStringLiteral("airStart")).toDouble(), 199 * 14.5037738,
                1e-6);
    EXPECT_NEAR(hudc->tanksAndGases().first()->valueForKey(QStringLiteral("airEnd")).toDouble(), 31 * 14.5037738, 1e-6);
    EXPECT_TRUE(hudc->valueForKey(QStringLiteral("hasAir")).toBool());
    EXPECT_EQ(hudc->valueForKey(QStringLiteral("dataSource")).toString(), QStringLiteral("Seabear HUDC (CSV)"));

    // The same files in the other modes.
    {
        // The braces end this mode before the next one is set. All dives are in the store by now,
        // so checking against it adds none.
        ImportModeScope mode(THImportMode::CheckAll);
        EXPECT_EQ(import(files), QStringLiteral("complete:0"));
    }
    ImportModeScope mode(THImportMode::AllDives);
    // Here a dive that is already stored, or that comes twice among the files, is imported again:
    // ten files, ten dives.
    EXPECT_EQ(import(files), QStringLiteral("complete:10"));
}

TEST(THSeabearDecoderTest, StartsAndDepthsAgreeWithAnotherProgramsReading)
{
    const QStringList files = seabearFiles();
    const QString reference = THTest::sharedFixture(QStringLiteral("seabear/TestDiveSeabearNewFormat.xml"));
    if (files.size() != 10 || reference.isEmpty())
        GTEST_SKIP() << "the shared Seabear fixtures are absent";
    // Its dives: start to the minute and maximum depth.
    const QString xml = QString::fromUtf8(readFile(reference));
    // Captures hours and minutes, dropping the seconds, and the maximum depth. The lazy group
    // steps over the elements between the dive tag and its depth, and takes as few as it can so
    // that it stops at the first depth that fits.
    static const QRegularExpression dive(
        QStringLiteral("<dive [^>]*time='(\\d\\d:\\d\\d):\\d\\d'[^>]*>\\s*(?:<[^>]*>\\s*)*?"
                       "<depth max='([0-9.]+) m'"));
    QStringList theirs;
    for (auto match = dive.globalMatch(xml); match.hasNext();) {
        const QRegularExpressionMatch m = match.next();
        theirs.append(m.captured(1) + QLatin1Char(' ') + m.captured(2));
    }
    EXPECT_EQ(theirs.size(), 9);
    for (const QString &file : files) {
        if (!file.contains(QLatin1String("SBDT")))
            continue;
        const auto decoded = THSeabearDecoder::decode(readFile(file));
        ASSERT_TRUE(decoded) << file.toStdString();
        // Builds the same text as the list above, such as "06:22 69.9"; the depth needs exactly
        // one decimal, since the two are compared as strings.
        const QString ours = decoded->time.toString(QStringLiteral("HH:mm")) + QLatin1Char(' ')
                             + QString::number(decoded->maxDepth, 'f', 1);
        // Only membership is tested: neither the date nor the order of the dives is compared.
        EXPECT_TRUE(theirs.contains(ours)) << ours.toStdString();
    }
}

TEST(THSeabearDecoderTest, Rules)
{
    // Three of these rows are samples: depths 1.0, 5.0 and 10.0. The first two are index rows, the
    // empty row and ";;;" have no depth, and "x" is not a number.
    const QString rows = QStringLiteral("1;1;1\n0;1;2\n1.0;200;20\n5.0;\n\n;;;\n10.0;150;18\nx;;");
    struct Case {
        const char *name;
        QByteArray file;
        std::function<void(const std::optional<THSeabearDive> &)> check;
    };
    const std::vector<Case> cases = {
        {"short rows keep the last values",
         csv(QStringLiteral("//2020.01.02 03:04:05"), QStringLiteral("Depth;NDT;Temperature"), rows.split('\n')),
         [](const auto &d) {
             ASSERT_TRUE(d);
             ASSERT_EQ(d->samples.size(), 3u) << "the index rows and the rows without a depth are no samples";
             // The row "5.0;" has neither NDT nor temperature, so it repeats the 20 and the 200 of
             // the row before it.
             EXPECT_FLOAT_EQ(d->samples[1].temp, 20);
             EXPECT_EQ(d->samples[1].ndt, 200);
             EXPECT_FLOAT_EQ(d->samples[2].time, 10) << "5 s apart by default";
             EXPECT_DOUBLE_EQ(d->tempLow.value_or(0), 18);
             // Three samples at the default 5 s, one interval more than the last sample time of
             // 10.
             EXPECT_DOUBLE_EQ(d->tankDuration(), 15);
             // Without a gas table the dive is taken to be on air.
             EXPECT_EQ(d->oxygen, 21);
             EXPECT_EQ(d->identifier, QStringLiteral("42-20200102030405"));
         }},
        {"suex, interval, gas and time column",
         QByteArray(
             "//SUEX\n//Hardware Version: XJ\n//Serial number: 7\n//Log interval: 2 s\n//GAS TABLE: 32/10;50/0;\n"
             "//2021.06.07 08:09:10\nTime;Depth;Tank pressure\n\n0;1.5;0\n30;3.0;200\n35;4.0;0\n"),
         [](const auto &d) {
             ASSERT_TRUE(d);
             EXPECT_EQ(d->brand, QStringLiteral("Suex"));
             // The table lists 32/10 and 50/0; the first entry is the one used.
             EXPECT_EQ(d->oxygen, 32);
             EXPECT_EQ(d->helium, 10);
             // The Time column wins over the log interval, which would have put this sample at 2
             // s.
             EXPECT_FLOAT_EQ(d->samples[1].time, 30);
             EXPECT_NEAR(d->startPressure, 200 * 14.5037738, 1e-6) << "the first reading that is not 0";
             EXPECT_NEAR(d->endPressure, 200 * 14.5037738, 1e-6) << "the last reading that is not 0";
             // Three rows at the 2 s interval, whereas the total below is the last value of the
             // Time column.
             EXPECT_DOUBLE_EQ(d->tankDuration(), 6);
             EXPECT_DOUBLE_EQ(d->totalDuration(), 35);
         }},
        {"temperatures start at the first one read",
         csv(QStringLiteral("//2020.01.02 03:04:05"), QStringLiteral("Depth;Temperature"),
             {"1.0;", "2.0;", "3.0;19", "4.0;17"}),
         [](const auto &d) {
             ASSERT_TRUE(d);
             // The two samples before the first reading must not count as 0 degrees, or the lowest
             // would be 0 and not 17.
             EXPECT_DOUBLE_EQ(d->tempLow.value_or(0), 17);
             EXPECT_DOUBLE_EQ(d->tempHigh.value_or(0), 19);
         }},
        {"values water cannot have are no readings, and a number is the whole value",
         csv(QStringLiteral("//2020.01.02 03:04:05"), QStringLiteral("Depth;Temperature"),
             {"1.0;-300", "2.0;18", "3.0;1e308", "4.0;999", "5.0;1,5", "6.0;0x10", "7.0;16"}),
         [](const auto &d) {
             ASSERT_TRUE(d);
             // A bad temperature costs the row its reading, not its place: all seven depths stay
             // samples.
             ASSERT_EQ(d->samples.size(), 7u);
             EXPECT_DOUBLE_EQ(d->tempLow.value_or(0), 16);
             EXPECT_DOUBLE_EQ(d->tempHigh.value_or(0), 18);
             // Samples 1 to 5 are the reading of 18 and the four refused values after it, which
             // repeat it. "1,5" must not be read as 1, nor "0x10" as 16. Sample 0 has no earlier
             // reading to repeat and is left out of the loop.
             for (size_t i = 1; i < 6; ++i)
                 EXPECT_FLOAT_EQ(d->samples[i].temp, 18) << i;
             EXPECT_FLOAT_EQ(d->samples[6].temp, 16);
         }},
        {"numbers beyond what the dive holds are no readings",
         csv(QStringLiteral("//Log interval: 1000000000 s\n//2020.01.02 03:04:05"), QStringLiteral("Depth;NDT"),
             {"1;9000000000000000000", "2;12", "3;99999999999", "4;", "5;"}),
         [](const auto &d) {
             ASSERT_TRUE(d);
             ASSERT_EQ(d->samples.size(), 5u);
             // The value is beyond the range of an int and there is no earlier reading to keep, so
             // it is 0. The third row, also out of range, keeps the 12 before it.
             EXPECT_EQ(d->samples[0].ndt, 0);
             EXPECT_EQ(d->samples[1].ndt, 12);
             EXPECT_EQ(d->samples[2].ndt, 12);
             // Five rows span four intervals of 1000000000 s. The result is above 2147483647, so
             // the time must not be counted in a 32-bit integer.
             EXPECT_DOUBLE_EQ(d->totalDuration(), 4e9);
         }},
        {"gas without a slash",
         csv(QStringLiteral("//GAS TABLE: 36\n//2020.01.02 03:04:05"), QStringLiteral("Depth;NDT"), {"3;1"}),
         [](const auto &d) {
             ASSERT_TRUE(d);
             EXPECT_EQ(d->oxygen, 36);
             EXPECT_EQ(d->helium, 0);
         }},
        {"no depth column", csv(QStringLiteral("//2020.01.02 03:04:05"), QStringLiteral("Time;NDT"), {"1;2"}),
         [](const auto &d) { EXPECT_FALSE(d); }},
        {"no date", csv(QString(), QStringLiteral("Depth;NDT"), {"3;1"}), [](const auto &d) { EXPECT_FALSE(d); }},
        {"impossible date", csv(QStringLiteral("//2020.02.30 03:04:05"), QStringLiteral("Depth;NDT"), {"3;1"}),
         [](const auto &d) { EXPECT_FALSE(d); }},
        {"no rows", csv(QStringLiteral("//2020.01.02 03:04:05"), QStringLiteral("Depth;NDT"), {}),
         [](const auto &d) { EXPECT_FALSE(d); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An ASSERT that fails inside a check returns from that lambda only, so the cases after it
        // still run; the trace names the case.
        c.check(THSeabearDecoder::decode(c.file));
    }
}

TEST_F(SeabearImportTest, FilesWithoutADiveAreNamed)
{
    const QString empty = tempPath(QStringLiteral("empty.csv"));
    writeFile(empty, QByteArray("nothing here"));
    const QString good = tempPath(QStringLiteral("good.csv"));
    writeFile(good, csv(QStringLiteral("//2020.01.02 03:04:05"), QStringLiteral("Depth;NDT"), {"3;1", "4;1"}));
    RecordingHost host(&context());
    // The refused file comes first and must not keep the good one after it from being imported.
    EXPECT_EQ(importWith<THImporter_Seabear>(QStringLiteral("THImporterSeabearCSV"), {empty, good}, &host),
              QStringLiteral("complete:1"));
    EXPECT_EQ(host.callsOf(QStringLiteral("showError")).size(), 1);
    // value(0) answers an empty string when there was no call, so a missing message fails the
    // check instead of reading past the list.
    EXPECT_TRUE(host.callsOf(QStringLiteral("showError")).value(0).contains(QLatin1String("empty.csv")));
    // Named with its reason, in the window, also when no file gave a dive.
    RecordingHost alone(&context());
    EXPECT_EQ(importWith<THImporter_Seabear>(QStringLiteral("THImporterSeabearCSV"), {empty}, &alone),
              QStringLiteral("complete:0"));
    EXPECT_EQ(
        alone.callsOf(QStringLiteral("showError")),
        QStringList{THLocalized(QStringLiteral("ForeignFilesRefused"))
                        .arg(THLocalized(QStringLiteral("FileRefusedBecause"))
                                 .arg(QStringLiteral("empty.csv"), THLocalized(QStringLiteral("SeabearNoDive"))))});
}

TEST(THSeabearDecoderTest, DamagedFilesGiveNothingOrADive)
{
    QList<QByteArray> files;
    for (const QString &path : seabearFiles())
        files.append(readFile(path));
    // Keeps the test meaningful without the fixtures: this file is present in every run, and it
    // has short rows and a row without a time.
    files.append(csv(QStringLiteral("//GAS TABLE: 32/0;\n//2020.01.02 03:04:05"),
                     QStringLiteral("Time;Depth;Tank pressure"), {"0;1;200", "5;2;", ";3;190"}));
    SeededRandom random(109);
    int decoded = 0;
    for (const QByteArray &file : files) {
        // Each length up to 1024 is tried, which covers the header byte by byte in small steps,
        // then every 37th to limit the run time on long files. The comparison includes the size
        // itself, so a short file is also decoded whole.
        for (qsizetype length = 0; length <= file.size(); length += (length < 1024 ? 1 : 37))
            decoded += THSeabearDecoder::decode(file.left(length)) ? 1 : 0;
        for (int i = 0; i < 100; ++i) {
            QByteArray flipped = file;
            // The bound is drawn again before each pass, so one to six bytes are overwritten.
            for (int k = 0; k < 1 + int(random.below(6)); ++k)
                flipped[random.below(quint32(flipped.size()))] = char(random.below(256));
            if (const auto dive = THSeabearDecoder::decode(flipped)) {
                ++decoded;
                // Whatever the damage, a dive that is given back must have as many samples as the
                // row count it reports.
                EXPECT_EQ(int(dive->samples.size()), dive->rows);
            }
        }
    }
    EXPECT_GT(decoded, 0);
}

// A dive of more rows than a dive holds is left out whole, never stored cut to the bound.
TEST(THSeabearDecoderTest, ADiveOfMoreRowsThanADiveHoldsIsNoDive)
{
    // The bound itself must still pass and one row more must not, so a comparison that is off by
    // one fails on one side.
    for (const int rows : {THSeabearDecoder::kMaximumRows, THSeabearDecoder::kMaximumRows + 1}) {
        SCOPED_TRACE(rows);
        QByteArray file = csv(QStringLiteral("//2020.01.02 03:04:05"), QStringLiteral("Depth;Temperature"), {});
        // Each row is the two bytes "5\n"; reserving them up front spares the repeated growth of a
        // large array.
        file.reserve(file.size() + qsizetype(rows) * 2);
        for (int i = 0; i < rows; ++i)
            file += "5\n";
        const std::optional<THSeabearDive> dive = THSeabearDecoder::decode(file);
        ASSERT_TRUE(dive);
        // Too many rows do not make decode() answer nothing: it gives a dive marked tooLong, and
        // the samples are compared only when that mark is absent.
        EXPECT_EQ(dive->tooLong, rows > THSeabearDecoder::kMaximumRows);
        if (!dive->tooLong)
            EXPECT_EQ(dive->samples.size(), size_t(rows));
    }
}
