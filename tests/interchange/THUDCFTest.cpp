// UDCF: the writer's document, reading it back in every unit system, the real files of other
// programs, and hostile files.

#include "THInterchangeTestSupport.h"

#include "download/THImportMode.h"
#include "interchange/THImporter_UDCF.h"
#include "interchange/THUDCFExporter.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THGas.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Factories.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "samples/THSampleUtils.h"
#include "support/THTestSupport.h"

#include <QFile>
#include <QRegularExpression>

using namespace THInterchangeTest;

namespace {

// Fixture with two stores: dives are built and exported through context() and coordinator(), while
// imports go to the separate Import.sqlite in the test folder. An exported file can therefore be
// read back without meeting the dives it came from.
class UDCFTest : public StoreTest {
protected:
    // The exporter gets only object ids and the coordinator, not the live dives, so callers save
    // the context first. The host's last call has to report the number of ids as written before
    // the file is checked and returned.
    QByteArray exportDives(const QList<THManagedObjectID> &ids, const QString &name = QStringLiteral("out.udcf"))
    {
        RecordingExportHost host;
        auto exporter = std::make_shared<THUDCFExporter>();
        exporter->setController(&host);
        exporter->setPsc(coordinator());
        EXPECT_TRUE(runExport([&] { exporter->exportUDCFWithFilename(path(name), ids); }, host));
        EXPECT_EQ(host.calls.last(), QStringLiteral("udcfDone:%1:written").arg(ids.size()));
        expectWellFormed(path(name));
        return readFile(path(name));
    }
    // The document without its comment line (which names the version and the time of writing).
    static QByteArray withoutComment(QByteArray xml)
    {
        // The search runs backwards from the comment to the newline before it, so the cut takes
        // that newline and the whole comment, and the newline after it keeps the layout. Without a
        // comment no end is found and the text comes back unchanged.
        const qsizetype start = xml.lastIndexOf('\n', xml.indexOf("<!--"));
        const qsizetype end = xml.indexOf("-->", start);
        if (start >= 0 && end > start)
            xml.remove(start, end + 3 - start);
        return xml;
    }
    // Returns how the import ended, such as "complete:3" or "error:...", where the number counts
    // the dives that were added. With fresh false the store keeps what earlier imports left, which
    // is how the tests check that known dives are recognised.
    QString importFile(const QString &file, RecordingImportHost &host, bool fresh = true)
    {
        if (fresh) {
            // The coordinator goes before its file does; otherwise the next import would still
            // work through a coordinator opened on the removed store.
            m_importCoordinator.reset();
            QFile::remove(path(QStringLiteral("Import.sqlite")));
        }
        auto importer = std::make_shared<THImporter_UDCF>();
        importer->setDeviceType(THImporter_UDCF::importerType);
        importer->setFilename(file);
        return runImport(importer, host, importCoordinator());
    }
    // Sorted by start, so the first entry is the earliest dive whatever the order in the file. The
    // list holds plain pointers into the context, so callers keep the context in a variable for as
    // long as they use them.
    static QList<THDive *> dives(THManagedObjectContext &c)
    {
        THFetchRequest request(THDive::entityName());
        request.setSortDescriptors({THSortDescriptor(QStringLiteral("rawDate"), true)});
        QList<THDive *> out;
        for (THManagedObject *object : c.executeFetchRequest(request))
            out.append(dynamic_cast<THDive *>(object));
        return out;
    }
    // The repetitive number decides where the exporter starts a new group. Nothing is saved here,
    // so the caller saves before exporting.
    THDive *diveWithRows(const QString &identifier, int repetitive, const QDateTime &start)
    {
        THDive *dive = newDive(identifier, start);
        dive->setValueForKey(QStringLiteral("repetitiveDiveNumber"), repetitive);
        return dive;
    }
};

// The comparison is exact, so a change in element order, indentation or number format fails here
// even when the document still reads back correctly.
TEST_F(UDCFTest, GoldenFile)
{
    const QList<THManagedObjectID> ids = buildFixtureLogbook();
    const QByteArray xml = withoutComment(exportDives(ids));
    const QByteArray golden = readFile(THTest::testFixture(QStringLiteral("interchange/udcf-three-dives.udcf")));
    ASSERT_FALSE(golden.isEmpty());
    EXPECT_EQ(QString::fromUtf8(xml), QString::fromUtf8(golden));
}

TEST_F(UDCFTest, GroupsTemperaturesPressuresAndGasesFollowTheFormat)
{
    QList<THManagedObjectID> ids;
    int day = 1;
    // A repetitive number of 1 opens a new group, so these five dives make two groups: days 1 and
    // 2, then days 3 to 5.
    for (int rep : {1, 2, 1, 2, 3}) {
        THDive *dive = diveWithRows(QStringLiteral("r%1").arg(day), rep, QDateTime(QDate(2024, 3, day), QTime(9, 0)));
        ++day;
        // The fraction tells cutting from rounding. Metric gives 21, and imperial starts from that
        // whole number: 21 * 1.8 + 32 = 69.8, written as 69. Converting 21.7 directly would give
        // 71.
        dive->setValueForKey(QStringLiteral("tempLow"), 21.7);
        // Held in minutes and written in seconds in every unit system: 45 * 60 = 2700.
        dive->setValueForKey(QStringLiteral("surfaceInterval"), 45.0);
        ids.append(dive->objectID());
    }
    auto *first = dynamic_cast<THDive *>(context().objectWithID(ids.first()));
    THTank *tank = THUtilities::tankWithSize(12, 3000, QStringLiteral("Twin 12"), &context());
    // The arguments after the gas are the start and end pressure in psi and the time the row
    // lasts, here 600 seconds, which sets the moment of the gas switch below.
    THTankAndGas *row = THUtilities::tankWithO2(32, 0, 3000.0, 500.0, 600, tank, &context());
    // A double set counts both cylinders, so the size of 12 is written as a tank volume of 24.00.
    row->setValueForKey(QStringLiteral("isDouble"), true);
    first->addTankAndGas(row);
    first->addTankAndGas(THUtilities::tankWithO2(50, 0, 2000.0, 1000.0, 600, tank, &context()));
    first->setValueForKey(QStringLiteral("sampleInterval"), 10.0);
    std::vector<THSample> samples;
    // The first sample comes at 10 s, so the exporter has to add the surface point at 0 itself.
    // The samples at 600 and 610 lie on either side of the gas change, and the uneven gaps show
    // that the written times are the real ones and not multiples of the interval.
    for (int t : {10, 20, 600, 610, 700}) {
        THSample s;
        s.time = float(t);
        s.depth = 1.2f;
        samples.push_back(s);
    }
    first->setSamples(THSampleUtils::sampleDataForArrayOfSamples(samples, THSampleOptions(0)));
    save();
    // The names are taken from the gases so that the expected text follows the display name
    // whatever its wording.
    const QString gas1 = first->tanksAndGases().at(0)->gas()->displayName();
    const QString gas2 = first->tanksAndGases().at(1)->gas()->displayName();

    // Expected text for each value of the units setting. Settings 1 and 2 give the same imperial
    // numbers. Stored pressures are in psi and depths in metres, so metric converts 3000 psi to
    // 206.84 bar and imperial converts 1.2 m to 3.94 ft.
    struct Case {
        int units;
        const char *word, *temperature, *pstart, *depth;
    };
    for (const Case &c : {Case{0, "Metric", "21", "206.84", "1.20"}, Case{1, "Imperial", "69", "3000.00", "3.94"},
                          Case{2, "Imperial", "69", "3000.00", "3.94"}}) {
        SCOPED_TRACE(c.units);
        THSettings::shared().setValue(QStringLiteral("units"), c.units);
        const QString xml = QString::fromUtf8(exportDives(ids));
        EXPECT_TRUE(xml.contains(QStringLiteral("<units>%1</units>").arg(QLatin1String(c.word))));
        // An empty group is written as a self-closing element and would not be counted here.
        EXPECT_EQ(xml.count(QStringLiteral("<repgroup>")), 2);
        EXPECT_EQ(xml.count(QStringLiteral("<temperature>%1</temperature>").arg(QLatin1String(c.temperature))), 5);
        EXPECT_EQ(xml.count(QStringLiteral("<surfaceinterval>2700.00</surfaceinterval>")), 5);
        EXPECT_TRUE(xml.contains(QStringLiteral("<pstart>%1</pstart>").arg(QLatin1String(c.pstart))));
        EXPECT_TRUE(xml.contains(QStringLiteral("<tankvolume>24.00</tankvolume>")));
        // Nitrogen is what the other two leave over: 1 - 0.32 - 0.00 = 0.68. The line breaks and
        // indentation are part of the match.
        EXPECT_TRUE(xml.contains(QStringLiteral("<o2>0.32</o2>\n          <n2>0.68</n2>\n          <he>0.00</he>")));
        // The profile: surface point first, the second gas after the first row's window (600 s).
        QString samplesPart = xml.mid(xml.indexOf(QStringLiteral("<samples>")));
        // The closing tag is cut off as well, which is why the expected text below ends at the
        // last depth.
        samplesPart = samplesPart.left(samplesPart.indexOf(QStringLiteral("</samples>")));
        samplesPart.remove(QRegularExpression(QStringLiteral("\\s+")));
        const QString d = QLatin1String(c.depth);
        QString names1 = gas1, names2 = gas2;
        // Removing all whitespace from the profile also takes the spaces inside the gas names, so
        // the expected names lose theirs too.
        names1.remove(QLatin1Char(' '));
        names2.remove(QLatin1Char(' '));
        // The sample at exactly 600 s still belongs to the first gas, and the switch stands before
        // the one at 610. The added surface point has one decimal, the recorded depths two.
        EXPECT_EQ(samplesPart, QStringLiteral("<samples><delta>10.00</delta><switch>%2</switch><t>0</t><d>0.0</d>"
                                              "<t>10.00</t><d>%1</d><t>20.00</t><d>%1</d><t>600.00</t><d>%1</d>"
                                              "<switch>%3</switch><t>610.00</t><d>%1</d><t>700.00</t><d>%1</d>")
                                   .arg(d, names1, names2));
    }
    // A first dive with repetitive number 0 leaves an empty first group.
    THDive *zero = diveWithRows(QStringLiteral("z"), 0, QDateTime(QDate(2024, 4, 1), QTime(9, 0)));
    save();
    const QByteArray xml = exportDives({zero->objectID()});
    EXPECT_TRUE(xml.contains("<repgroup/>"));
    // Exporting no dives is not an error: the document is still complete, with a count of zero and
    // one empty group.
    const QByteArray empty = exportDives({});
    EXPECT_TRUE(empty.contains("<totaldives>0</totaldives>"));
    EXPECT_TRUE(empty.contains("</addinfo>\n  <repgroup/>\n</profile>"));
}

// Each pass writes the same logbook in another unit system and reads it into an emptied store. The
// results are compared in the stored units, so the expected values do not depend on the setting.
TEST_F(UDCFTest, RoundTripKeepsDivesPressuresAndGasesInEveryUnitSystem)
{
    const QList<THManagedObjectID> ids = buildFixtureLogbook();
    auto *original = dynamic_cast<THDive *>(context().objectWithID(ids.first()));
    for (int units : {0, 1, 2}) {
        SCOPED_TRACE(units);
        THSettings::shared().setValue(QStringLiteral("units"), units);
        exportDives(ids);
        RecordingImportHost host;
        ASSERT_EQ(importFile(path(QStringLiteral("out.udcf")), host), QStringLiteral("complete:3"));
        EXPECT_EQ(host.callsOf(QStringLiteral("postProcess")), QStringList{QStringLiteral("3")});
        auto c = importedContext();
        const QList<THDive *> read = dives(*c);
        ASSERT_EQ(read.size(), 3);
        THDive *dive = read.first();
        EXPECT_EQ(dive->date(), original->date());
        EXPECT_EQ(dive->valueForKey(QStringLiteral("dataSource")).toString(), QStringLiteral("UDCF"));
        EXPECT_NEAR(dive->valueForKey(QStringLiteral("maxDepth")).toDouble(), 26.85, 0.01); // deepest sample
        ASSERT_EQ(dive->tanksAndGases().size(), 1);
        THTankAndGas *row = dive->tanksAndGases().first();
        // The tolerance covers the two decimals of a metric file: 3000 psi is written as 206.84
        // bar, which reads back as 2999.96 psi.
        EXPECT_NEAR(row->valueForKey(QStringLiteral("airStart")).toDouble(), 3000.0, 0.1);
        EXPECT_NEAR(row->valueForKey(QStringLiteral("airEnd")).toDouble(), 700.0, 0.1);
        EXPECT_EQ(row->gas()->valueForKey(QStringLiteral("oxygen")).toInt(), 32);
        // The gas model of an imported dive is the name of its first mix, which the exporter took
        // from the display name.
        EXPECT_EQ(dive->valueForKey(QStringLiteral("gasModel")).toString(),
                  original->tanksAndGases().first()->gas()->displayName());
        // Temperatures travel as whole degrees, so a detour through Fahrenheit loses a little: 24
        // °C becomes 75 °F and returns as 23.9 °C.
        EXPECT_NEAR(dive->valueForKey(QStringLiteral("tempLow")).toDouble(), 24.0, 0.6);
        EXPECT_EQ(dive->actualSamples().size(), original->actualSamples().size());
        // The store is kept, so the same three dives must be recognised in both modes and none
        // added again.
        for (THImportMode mode : {THImportMode::OnlyNewDives, THImportMode::CheckAll}) {
            THImportModes::setCurrentMode(mode);
            RecordingImportHost again;
            EXPECT_EQ(importFile(path(QStringLiteral("out.udcf")), again, false), QStringLiteral("complete:0"));
        }
        // The mode is global and the loop above leaves it at CheckAll, so it is put back for the
        // next unit system and the tests that follow.
        THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
    }
}

TEST_F(UDCFTest, ReadingConvertsAndTakesWhatTheFormatCarries)
{
    // Upper-case tags, a comment between elements and a dive outside any group must all be
    // accepted. The second mix has no tank, and temperatures come three ways: for the dive, as an
    // attribute of a depth and as an element within the samples.
    const QByteArray xml =
        "<PROFILE><UNITS>%1</UNITS><DEVICE><VENDOR>V</VENDOR><MODEL>M</MODEL></DEVICE><ADDINFO><SERIALID>42</SERIALID>"
        "</ADDINFO><!-- a comment "
        "--><DIVE><DATE><YEAR>2024</YEAR><MONTH>3</MONTH><DAY>5</DAY></DATE><TIME><HOUR>9</HOUR>"
        "<MINUTE>7</MINUTE></TIME><SURFACEINTERVAL>2759</SURFACEINTERVAL><TEMPERATURE>40</TEMPERATURE><GASES><MIX>"
        "<MIXNAME>First</MIXNAME><TANK><PSTART>%2</PSTART><PEND>50</PEND></TANK><O2>0.29</O2><HE>0.35</HE></"
        "MIX><MIX><MIXNAME>Second"
        "</MIXNAME></MIX></GASES><SAMPLES><ALARM>ASCENT</ALARM><DELTA>%3</DELTA><D>%4</D><D temp=\"48\">10</D><D>20</D>"
        "<TEMPERATURE>45</TEMPERATURE><D>5</D><D>0</D></SAMPLES></DIVE></PROFILE>";
    // The start pressure is given in pascals, bar and psi in turn: 20000000 Pa and 200 bar are
    // both 2900.75 psi. The end pressure of 50 is still read as bar beside the pascal value,
    // giving 725.19 psi, so each value is judged by itself. The expected depth is in metres, and
    // 98.43 ft is 30.00 m.
    struct Case {
        const char *units, *pstart, *delta, *firstDepth;
        double start, end, depth, duration, high;
    };
    // The temperatures are ones the water can have in either unit.
    for (const Case &c : {Case{"Metric", "20000000", "10", "10", 2900.75, 725.19, 10.0, 50, 48},
                          Case{"Metric", "200", "0", "10", 2900.75, 725.19, 10.0, 5, 48},
                          Case{"imperial", "3000", "10", "98.43", 3000, 50, 30.0, 50, (48 - 32) / 1.8}}) {
        SCOPED_TRACE(c.units);
        writeFile(path(QStringLiteral("in.udcf")), QString::fromLatin1(xml)
                                                       .arg(QLatin1String(c.units), QLatin1String(c.pstart),
                                                            QLatin1String(c.delta), QLatin1String(c.firstDepth))
                                                       .toUtf8());
        RecordingImportHost host;
        ASSERT_EQ(importFile(path(QStringLiteral("in.udcf")), host), QStringLiteral("complete:1"));
        auto ctx = importedContext();
        const QList<THDive *> read = dives(*ctx);
        ASSERT_EQ(read.size(), 1);
        THDive *dive = read.first();
        // The identifier is the start with every field padded, then the serial number. The file
        // gives no seconds, so they count as 00.
        EXPECT_EQ(dive->identifier(), QStringLiteral("20240305090700-42"));
        EXPECT_EQ(dive->date(), QDateTime(QDate(2024, 3, 5), QTime(9, 7)));
        // Seconds become whole minutes with the rest dropped: 2759 / 60 is 45.98 and is kept as
        // 45.
        EXPECT_EQ(dive->valueForKey(QStringLiteral("surfaceInterval")).toDouble(), 45.0);
        EXPECT_EQ(dive->valueForKey(QStringLiteral("gasModel")).toString(), QStringLiteral("First"));
        EXPECT_EQ(dive->valueForKey(QStringLiteral("computer")).toString(), QStringLiteral("V M"));
        // Only the mix with a tank makes a row; the second mix has a name and nothing else.
        ASSERT_EQ(dive->tanksAndGases().size(), 1);
        THTankAndGas *row = dive->tanksAndGases().first();
        EXPECT_NEAR(row->valueForKey(QStringLiteral("airStart")).toDouble(), c.start, 0.01);
        EXPECT_NEAR(row->valueForKey(QStringLiteral("airEnd")).toDouble(), c.end, 0.01);
        // The fraction has to be rounded to a percentage: 0.29 * 100 is slightly below 29 in
        // floating point, and cutting it off would store 28.
        EXPECT_EQ(row->gas()->valueForKey(QStringLiteral("oxygen")).toInt(), 29);
        EXPECT_EQ(row->gas()->valueForKey(QStringLiteral("helium")).toInt(), 35);
        EXPECT_TRUE(dive->valueForKey(QStringLiteral("hasTemp")).toBool()) << "the profile carries temperatures";
        const std::vector<THSample> samples = dive->actualSamples();
        ASSERT_EQ(samples.size(), 5u);
        EXPECT_NEAR(samples[0].depth, c.depth, 0.002);
        // An interval of 0 is replaced by one second, since otherwise all samples would fall on
        // the same moment.
        EXPECT_EQ(samples[1].time, std::stof(c.delta) == 0 ? 1.0f : 10.0f);
        // The duration is the number of samples times the interval, not the time of the last
        // sample: 5 * 10 = 50, or 5 * 1 = 5 when the file gives 0.
        EXPECT_NEAR(dive->valueForKey(QStringLiteral("totalDuration")).toDouble(), c.duration, 0.001);
        // The highest value is the 48 in the attribute, above the 45 within the samples and the 40
        // of the dive. In the imperial file it is Fahrenheit and becomes 8.89 °C.
        EXPECT_NEAR(dive->valueForKey(QStringLiteral("tempHigh")).toDouble(), c.high, 0.01);
        const QList<THManagedObject *> events = dive->objectsForKey(QStringLiteral("relationshipDiveToEvents"));
        // The alarm stands before the first depth and must still be kept as an event of the dive.
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events.first()->valueForKey(QStringLiteral("type")).toInt(), 2);
    }
}

TEST_F(UDCFTest, IdentifiersNameOneStartAndOlderOnesStillMatch)
{
    // 2024-01-12 03:05 and 2024-11-02 03:05 ran together to one identifier before the fields
    // were padded; seconds are read.
    auto dive = [](int month, int day, int second) {
        return QStringLiteral("<dive><date><year>2024</year><month>%1</month><day>%2</day></date><time><hour>3</hour>"
                              "<minute>5</minute><second>%3</second></time><samples><delta>10</delta><d>5</d></samples>"
                              "</dive>")
            .arg(month)
            .arg(day)
            .arg(second)
            .toUtf8();
    };
    // The serial number is given once for the whole file and ends the identifiers of both dives.
    writeFile(path(QStringLiteral("two.udcf")), "<profile><addinfo><serialid>7</serialid></addinfo><repgroup>"
                                                    + dive(1, 12, 0) + dive(11, 2, 41) + "</repgroup></profile>");
    RecordingImportHost host;
    ASSERT_EQ(importFile(path(QStringLiteral("two.udcf")), host), QStringLiteral("complete:2"));
    {
        auto c = importedContext();
        const QList<THDive *> read = dives(*c);
        ASSERT_EQ(read.size(), 2);
        EXPECT_EQ(read[0]->identifier(), QStringLiteral("20240112030500-7"));
        EXPECT_EQ(read[1]->identifier(), QStringLiteral("20241102030541-7"));
        EXPECT_EQ(read[1]->date(), QDateTime(QDate(2024, 11, 2), QTime(3, 5, 41)));
    }
    RecordingImportHost again;
    EXPECT_EQ(importFile(path(QStringLiteral("two.udcf")), again, false), QStringLiteral("complete:0"));

    // A dive imported under the older identifier (its start without seconds) is the same dive.
    m_importCoordinator.reset();
    // The store is emptied by hand because the older dive has to be put in before the import,
    // which then runs with fresh false so as not to delete it.
    QFile::remove(path(QStringLiteral("Import.sqlite")));
    {
        auto c = importedContext();
        auto *old = c->insertNewObject<THDive>(THDive::entityName());
        // The fields without padding: 2024, 11, 2, 3, 5, 0. The January dive gives 2024, 1, 12, 3,
        // 5, 0 and so the very same digits.
        old->setValueForKey(QStringLiteral("identifier"), QStringLiteral("2024112350-7"));
        old->setDate(QDateTime(QDate(2024, 11, 2), QTime(3, 5, 0)));
        THError error;
        ASSERT_TRUE(c->save(&error));
    }
    RecordingImportHost older;
    // The November dive is recognised although the file has it 41 seconds later than the stored
    // start. The January dive must still be added, so the older identifier alone cannot decide a
    // match.
    EXPECT_EQ(importFile(path(QStringLiteral("two.udcf")), older, false), QStringLiteral("complete:1"));
}

TEST_F(UDCFTest, TimeAndDepthMode)
{
    // In this mode each depth follows its own time and there is no interval. A time may be minutes
    // and seconds, where 1:30 is 90 s, or plain seconds with a fraction. The dive also has no time
    // of day.
    writeFile(path(QStringLiteral("td.udcf")),
              "<profile><units>Metric</units><dive><date><year>2024</year><month>1</month><day>2</day></date>"
              "<timedepthmode/><samples><t>0</t><d>0</d><t>1:30</t><d>12</d><t>90.5</t><d>10</d></samples></dive>"
              "</profile>");
    RecordingImportHost host;
    ASSERT_EQ(importFile(path(QStringLiteral("td.udcf")), host), QStringLiteral("complete:1"));
    auto c = importedContext();
    const std::vector<THSample> samples = dives(*c).first()->actualSamples();
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[1].time, 90.0f);
    EXPECT_EQ(samples[2].time, 90.5f);
}

TEST_F(UDCFTest, RealFilesOfOtherPrograms)
{
    const QString divelogs = THTest::sharedFixture(QStringLiteral("udcf/TestDiveDivelogsDE.udcf"));
    const QString divinglog = THTest::sharedFixture(QStringLiteral("udcf/TestDiveDivingLog5.08.udcf"));
    // The real files are optional, so a checkout without them skips the test instead of failing
    // it.
    if (divelogs.isEmpty() || !QFile::exists(divelogs) || !QFile::exists(divinglog))
        GTEST_SKIP() << "the shared fixtures are not here";
    RecordingImportHost host;
    ASSERT_EQ(importFile(divelogs, host), QStringLiteral("complete:1"));
    {
        auto c = importedContext();
        THDive *dive = dives(*c).first();
        EXPECT_EQ(dive->date(), QDateTime(QDate(2011, 5, 17), QTime(11, 1)));
        const std::vector<THSample> samples = dive->actualSamples();
        ASSERT_EQ(samples.size(), 65u);
        EXPECT_EQ(samples[1].time, 30.0f);
        // The same rule as for the small files: 65 samples 30 s apart make 1950 s, although the
        // last sample lies at 1920 s.
        EXPECT_EQ(dive->valueForKey(QStringLiteral("totalDuration")).toInt(), 1950);
        EXPECT_NEAR(dive->valueForKey(QStringLiteral("maxDepth")).toDouble(), 24.69, 0.005);
        EXPECT_NEAR(dive->valueForKey(QStringLiteral("averageDepth")).toDouble(), 11.65, 0.005);
        EXPECT_NEAR(dive->valueForKey(QStringLiteral("tempLow")).toDouble(), 10.0, 0.001);
        EXPECT_EQ(dive->valueForKey(QStringLiteral("gasModel")).toString(), QStringLiteral("Nitrox"));
        THTankAndGas *row = dive->tanksAndGases().first();
        EXPECT_EQ(row->gas()->valueForKey(QStringLiteral("oxygen")).toInt(), 32);
        EXPECT_NEAR(row->valueForKey(QStringLiteral("airStart")).toDouble(), 2392.98, 0.01);
        EXPECT_NEAR(row->valueForKey(QStringLiteral("airEnd")).toDouble(), 1001.05, 0.01);
        auto *site = dynamic_cast<THDiveSite *>(dive->objectForKey(QStringLiteral("relationshipDiveSite")));
        EXPECT_EQ(site->valueForKey(QStringLiteral("name")).toString(),
                  QStringLiteral("USA, Hoodsport, WA - Sund Rock"));
        EXPECT_EQ(dive->valueForKey(QStringLiteral("computer")).toString(), QStringLiteral("Rainer Mohr divelogs.de"));
    }
    RecordingImportHost second;
    // Both programs wrote the same dive. It is recognised by the second import even though this
    // file has 21 percent oxygen instead of 32 and slightly different pressures.
    EXPECT_EQ(importFile(divinglog, second, false), QStringLiteral("complete:0"));
    RecordingImportHost alone;
    // With an emptied store the same file is new, so its own values can be checked.
    ASSERT_EQ(importFile(divinglog, alone), QStringLiteral("complete:1"));
    auto c = importedContext();
    THDive *dive = dives(*c).first();
    EXPECT_EQ(dive->date(), QDateTime(QDate(2011, 5, 17), QTime(11, 1)));
    EXPECT_EQ(dive->actualSamples().size(), 65u);
    THTankAndGas *row = dive->tanksAndGases().first();
    // The file's pressures are whole bar, converted at 14.5037738 psi to the bar.
    EXPECT_NEAR(row->valueForKey(QStringLiteral("airStart")).toDouble(), 165 * 14.5037738, 0.01);
    EXPECT_NEAR(row->valueForKey(QStringLiteral("airEnd")).toDouble(), 69 * 14.5037738, 0.01);
    EXPECT_EQ(row->gas()->valueForKey(QStringLiteral("oxygen")).toInt(), 21);
}

TEST_F(UDCFTest, HostileFilesGiveClearErrorsAndKeepTheDivesBefore)
{
    const QString secret = path(QStringLiteral("secret.txt"));
    writeFile(secret, "TOP-SECRET-TEXT");
    // The predefined entity in the place is ordinary XML and must stay readable while declared
    // entities are refused.
    const QByteArray dive1 = "<dive><place>&amp;One</place><date><year>2024</year><month>1</month><day>1</day></date>"
                             "<samples><delta>10</delta><d>1</d></samples></dive>";
    // The second dive has a date but is never closed, so only the dive before it can be kept.
    QByteArray deep = "<dive><date><year>2024</year><month>1</month><day>2</day></date>";
    for (int i = 0; i < 80; ++i)
        deep += "<x>";
    // The last field is the number of dives that must be in the store after the error. A document
    // that declares entities is refused before its first dive, giving 0; the other two fail later
    // and keep the one already complete.
    struct Case {
        const char *name;
        QByteArray text;
        int dives;
    };
    for (const Case &c :
         {Case{"external entity",
               "<!DOCTYPE profile [<!ENTITY x SYSTEM \"file://" + QFile::encodeName(secret) + "\">]><profile>" + dive1
                   + "<dive><place>&x;</place></dive></profile>",
               0},
          Case{"entity bomb",
               "<!DOCTYPE profile [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><profile>" + dive1 + "</profile>", 0},
          Case{"deep nesting", "<profile>" + dive1 + deep, 1},
          Case{"cut file", "<profile>" + dive1 + "<dive><place>Two</place><date><ye", 1}}) {
        SCOPED_TRACE(c.name);
        writeFile(path(QStringLiteral("hostile.udcf")), c.text);
        // Each case starts from an emptied store; a dive left by the case before would otherwise
        // count towards this one.
        RecordingImportHost host;
        const QString end = importFile(path(QStringLiteral("hostile.udcf")), host);
        EXPECT_TRUE(end.startsWith(QStringLiteral("error:"))) << end.toStdString();
        EXPECT_TRUE(end.contains(QStringLiteral("hostile.udcf"))) << end.toStdString();
        // The text of the outside file must appear neither in the message nor, as checked below,
        // in a stored site name.
        EXPECT_FALSE(end.contains(QStringLiteral("TOP-SECRET")));
        auto ctx = importedContext();
        EXPECT_EQ(dives(*ctx).size(), c.dives);
        for (THDive *dive : dives(*ctx)) {
            auto *site = dive->objectForKey(QStringLiteral("relationshipDiveSite"));
            EXPECT_FALSE(site->valueForKey(QStringLiteral("name")).toString().contains(QStringLiteral("SECRET")));
        }
    }
    // Over 64 MiB: refused before reading.
    {
        QFile big(path(QStringLiteral("big.udcf")));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // A complete dive stands at the start, so an import that began reading would leave it in
        // the store; the empty store at the end rules that out.
        big.write("<profile>" + dive1);
        // 65 << 20 is 65 MiB, one more than the limit. The block then closes the file before the
        // import opens it.
        big.resize(65 << 20);
    }
    RecordingImportHost host;
    const QString end = importFile(path(QStringLiteral("big.udcf")), host);
    // The message has to name the limit, so that the user learns why the file was refused.
    EXPECT_TRUE(end.startsWith(QStringLiteral("error:")) && end.contains(QStringLiteral("64"))) << end.toStdString();
    auto ctx = importedContext();
    EXPECT_TRUE(dives(*ctx).isEmpty());
}

}
