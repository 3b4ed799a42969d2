// Importing FIT files into the store.

#include "THFitTestWriter.h"
#include "THForeignTestSupport.h"

#include "foreign/fit/THImporter_FIT.h"
#include "model/THDive.h"
#include "model/THEvent.h"
#include "model/THGas.h"
#include "model/THGearItem.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "samples/THSampleUtils.h"
#include "util/THLocationManager.h"

using namespace THForeignTest;
using THFitTest::Field;
using THFitTest::FitWriter;

namespace {

const QString fitGarmin1 = QStringLiteral("fit/garmin_2023-08-17-08-51-59.fit");
const QString fitGarmin2 = QStringLiteral("fit/garmin_2023-10-21-12-13-38.fit");
const QString fitSuunto = QStringLiteral("fit/suunto_ocean_nitrox.fit");

// Base type bytes of the FIT format, the second entry of each field triple {field number, type,
// value}. The types of more than one byte have the high bit set. UInt32z differs from UInt32 in
// that zero, not 0xFFFFFFFF, means no value.
constexpr std::uint8_t Enum = 0x00, UInt8 = 0x02, UInt16 = 0x84, SInt32 = 0x85, UInt32 = 0x86, UInt32z = 0x8C,
                       SInt8 = 0x01;

// Imports FIT files and reads the result back from the store. The store lasts for the whole test,
// so a second import meets the dives of the first.
class FITImportTest : public ForeignStoreTest {
protected:
    // Returns the text of the call that ended the run, such as "complete:3" with the number of
    // dives made. Pass a recorder when the test also needs the other calls, such as showError or
    // postProcess.
    QString import(const QStringList &files, RecordingHost *recorder = nullptr)
    {
        return importWith<THImporter_FIT>(QStringLiteral("THImporterFIT"), files, recorder);
    }

    QString write(const QString &name, const FitWriter &writer)
    {
        const QString path = tempPath(name);
        writeFile(path, writer.file());
        return path;
    }

    // Sorts by time alone, and std::sort is not stable, so events at the same second come in no
    // fixed order; a test with such events has to sort its own output. Every object of the
    // relationship must be a THEvent, because the comparison dereferences the cast result.
    QList<THEvent *> eventsOf(THDive *dive)
    {
        QList<THEvent *> events;
        for (THManagedObject *object : dive->objectsForKey(QStringLiteral("relationshipDiveToEvents")))
            events.append(dynamic_cast<THEvent *>(object));
        std::sort(events.begin(), events.end(), [](THEvent *a, THEvent *b) { return a->time() < b->time(); });
        return events;
    }
};

// A dive file of the test: gases, sub-sport, summary and what more the test adds.
FitWriter diveWith(std::int64_t serial, std::int64_t start, int subSport,
                   std::initializer_list<std::pair<int, int>> gases, const std::function<void(FitWriter &)> &more = {})
{
    // Serial and start together make the dive's identifier: diveWith(7, 1000000, ...) is found
    // again as "7-1000000". Two dives of one test need a different serial or start, or the second
    // counts as already read.
    FitWriter w;
    w.message(23, {{2, UInt16, 1}, {3, UInt32z, serial}, {4, UInt16, 4223}});
    w.message(12, {{0, Enum, 53}, {1, Enum, subSport}});
    w.message(18, {{2, UInt32, start}});
    // The gases are numbered from 0 in list order, given as percent oxygen, then helium. The order
    // matters, since the first gas is the one whose ppO2 the samples carry. An empty list writes
    // no gas message.
    int index = 0;
    for (const auto &[o2, he] : gases)
        w.message(259, {{254, UInt16, index++}, {1, UInt8, o2}, {0, UInt8, he}, {2, Enum, 1}}, 2);
    // Ten records a minute apart, from start to start + 540, with the temperature falling from 25
    // to 16. The depth of 20000 stands for 20 m throughout, so each sample has a pressure of (20 +
    // 10) / 10 = 3 bar, the figure the ppO2 checks build on.
    for (int i = 0; i < 10; ++i)
        w.message(20, {{253, UInt32, start + 60 * i}, {92, UInt32, 20000}, {13, SInt8, 25 - i}}, 1);
    w.message(268, {{3, UInt32, 20000}, {11, UInt32, 600000}}, 3);
    // Runs last, so a test's own messages follow the standard ones; a second message 268 or 18 can
    // bring in fields that the first lacks.
    if (more)
        more(w);
    return w;
}

}

TEST_F(FITImportTest, TheRealFiles)
{
    const QString one = THTest::sharedFixture(fitGarmin1), two = THTest::sharedFixture(fitGarmin2),
                  three = THTest::sharedFixture(fitSuunto);
    if (one.isEmpty() || two.isEmpty() || three.isEmpty())
        GTEST_SKIP() << "the shared FIT fixtures are absent";
    RecordingHost host(&context());
    EXPECT_EQ(import({one, three, two}, &host), QStringLiteral("complete:3"));
    EXPECT_EQ(host.callsOf(QStringLiteral("postProcess")), QStringList{QStringLiteral("3")});
    EXPECT_TRUE(host.callsOf(QStringLiteral("showError")).isEmpty());

    // The Suunto names its sport in its session only; its temperatures are kept as such.
    THDive *suuntoDive = nullptr;
    for (THDive *dive : dives())
        if (dive->valueForKey(QStringLiteral("computer")).toString() == QLatin1String("Suunto Ocean"))
            suuntoDive = dive;
    ASSERT_TRUE(suuntoDive);
    EXPECT_EQ(suuntoDive->date(), QDateTime(QDate(2026, 5, 15), QTime(13, 40, 49))); // the activity's local time
    EXPECT_EQ(suuntoDive->valueForKey(QStringLiteral("gasModel")).toString(), QStringLiteral("Nitrox"));
    EXPECT_TRUE(suuntoDive->valueForKey(QStringLiteral("hasTemp")).toBool());
    EXPECT_NEAR(suuntoDive->valueForKey(QStringLiteral("tempHigh")).toDouble(), 25, 1.0);
    // No dive summary: the time and depths come from the records (a tenth of the profile the
    // other program read from the watch's own export, which gives 10.73 m and 6.17 m).
    EXPECT_NEAR(suuntoDive->valueForKey(QStringLiteral("maxDepth")).toDouble(), 10.73, 0.2);
    EXPECT_NEAR(suuntoDive->valueForKey(QStringLiteral("averageDepth")).toDouble(), 6.17, 0.5);
    EXPECT_EQ(suuntoDive->valueForKey(QStringLiteral("totalDuration")).toInt(), 3960);

    // The number after the dash is the FIT start time, in seconds from 31 December 1989, 00:00
    // UTC. 1061196719 seconds later it is 17 August 2023, 08:51:59 UTC, the same clock reading as
    // the date checked below.
    THDive *first = diveWithIdentifier(QStringLiteral("3991472814-1061196719"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->date(), QDateTime(QDate(2023, 8, 17), QTime(8, 51, 59)));
    const std::vector<THSample> samples = first->actualSamples();
    ASSERT_EQ(samples.size(), 5000u);
    EXPECT_FLOAT_EQ(samples.back().time, 5874);
    EXPECT_NEAR(first->valueForKey(QStringLiteral("maxDepth")).toDouble(), 51.765, 1e-4);
    EXPECT_NEAR(first->valueForKey(QStringLiteral("averageDepth")).toDouble(), 22.03, 1e-3);
    // The duration is 301 seconds shorter than the last sample's time of 5874, so it cannot come
    // from the end of the profile.
    EXPECT_EQ(first->valueForKey(QStringLiteral("totalDuration")).toInt(), 5573);
    EXPECT_DOUBLE_EQ(first->valueForKey(QStringLiteral("cns")).toDouble(), 51);
    EXPECT_DOUBLE_EQ(first->valueForKey(QStringLiteral("surfaceInterval")).toDouble(), 1314);
    EXPECT_EQ(first->valueForKey(QStringLiteral("gasModel")).toString(), QStringLiteral("Mixed Gas"));
    ASSERT_EQ(first->tanksAndGases().size(), 1);
    auto *gas = dynamic_cast<THGas *>(first->tanksAndGases().first()->objectForKey(QStringLiteral("relationshipGas")));
    EXPECT_DOUBLE_EQ(gas->valueForKey(QStringLiteral("oxygen")).toDouble(), 18);
    EXPECT_DOUBLE_EQ(gas->valueForKey(QStringLiteral("helium")).toDouble(), 20);
    EXPECT_EQ(first->valueForKey(QStringLiteral("decoModel")).toString(),
              THLocalized(QStringLiteral("DecoModelGF")) + QStringLiteral(" 50/60"));
    EXPECT_DOUBLE_EQ(first->valueForKey(QStringLiteral("tempLow")).toDouble(), 29);
    EXPECT_DOUBLE_EQ(first->valueForKey(QStringLiteral("tempHigh")).toDouble(), 30);
    EXPECT_EQ(THSampleUtils::optionsFromData(first->samples()), 0xDEu);
    EXPECT_TRUE(first->valueForKey(QStringLiteral("decompression")).toBool());
    EXPECT_FALSE(first->valueForKey(QStringLiteral("hasAir")).toBool());
    EXPECT_FALSE(first->valueForKey(QStringLiteral("notes")).isValid()) << "only an end position: no notes";
    EXPECT_EQ(first->valueForKey(QStringLiteral("computer")).toString(), QStringLiteral("Garmin Descent Mk1"));
    EXPECT_EQ(first->valueForKey(QStringLiteral("dataSource")).toString(), QStringLiteral("FIT (Garmin Descent Mk1)"));
    QStringList events;
    // Each event becomes type@time, followed by a space and the detail when there is one: type 12
    // at 3669 s gives "12@3669 OTU Warning", while an event without a detail ends after the time,
    // as in "23@4660".
    for (THEvent *event : eventsOf(first))
        events.append(QStringLiteral("%1@%2%3")
                          .arg(event->type())
                          .arg(event->time())
                          .arg(event->detail().isEmpty() ? QString() : QLatin1Char(' ') + event->detail()));
    EXPECT_EQ(events, (QStringList{QStringLiteral("12@3669 OTU Warning"), QStringLiteral("23@4660"),
                                   QStringLiteral("23@4684"), QStringLiteral("23@4963")}));
    // ppO2 of the first gas at depth.
    const auto deepest = std::max_element(samples.begin(), samples.end(),
                                          [](const THSample &a, const THSample &b) { return a.depth < b.depth; });
    EXPECT_TRUE(first->valueForKey(QStringLiteral("hasTemp")).toBool());
    EXPECT_FLOAT_EQ(deepest->time, 1723);
    // The pressure in bar is the depth plus 10 m, divided by 10, and the oxygen share is 18 %:
    // 6.1765 * 0.18 gives about 1.112.
    EXPECT_NEAR(deepest->ppo2, (51.765 + 10) / 10 * 0.18, 1e-3);

    THDive *second = diveWithIdentifier(QStringLiteral("3991472814-1066824818"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->date(), QDateTime(QDate(2023, 10, 21), QTime(12, 13, 38)));
    EXPECT_EQ(second->actualSamples().size(), 6275u);
    EXPECT_NEAR(second->valueForKey(QStringLiteral("maxDepth")).toDouble(), 62.02, 1e-3);
    EXPECT_NEAR(second->valueForKey(QStringLiteral("averageDepth")).toDouble(), 24.621, 1e-3);
    EXPECT_EQ(second->valueForKey(QStringLiteral("totalDuration")).toInt(), 6044);
    EXPECT_DOUBLE_EQ(second->valueForKey(QStringLiteral("cns")).toDouble(), 44);
    EXPECT_DOUBLE_EQ(second->valueForKey(QStringLiteral("surfaceInterval")).toDouble(), 21);
    EXPECT_EQ(second->valueForKey(QStringLiteral("gasModel")).toString(), QStringLiteral("Mixed Gas"));
    EXPECT_EQ(second->valueForKey(QStringLiteral("decoModel")).toString(),
              THLocalized(QStringLiteral("DecoModelGF")) + QStringLiteral(" 50/70"));
    EXPECT_DOUBLE_EQ(second->valueForKey(QStringLiteral("tempLow")).toDouble(), 14);
    EXPECT_DOUBLE_EQ(second->valueForKey(QStringLiteral("tempHigh")).toDouble(), 15);
    // Unlike the first dive, this one has an entry position, which fills the notes and accounts
    // for the single location fix counted further down.
    EXPECT_EQ(second->valueForKey(QStringLiteral("notes")).toString(), QStringLiteral("Entry: -41.16569, 174.21970"));
    QStringList times;
    for (THEvent *event : eventsOf(second)) {
        EXPECT_EQ(event->type(), 23);
        times.append(QString::number(event->time()));
    }
    EXPECT_EQ(times.join(QLatin1Char(',')), QStringLiteral("3292,6006,6011,6020,6051,6082,6113,6144,6175"));
    // One computer for both Garmin dives (and the Suunto's), and one location fix.
    EXPECT_EQ(first->computerItem(), second->computerItem());
    EXPECT_EQ(countOf(THGearItem::entityName()), 2);
    const auto fixes = THLocationManager::savedLocations();
    ASSERT_TRUE(fixes);
    EXPECT_EQ(fixes->size(), 1);

    // Read again: nothing new, except when every dive is wanted.
    EXPECT_EQ(import({one, two}), QStringLiteral("complete:0"));
    // Has to come after the import above, which finds both dives by their identifiers and makes
    // nothing. Under AllDives a known identifier no longer holds a dive back, so both are made a
    // second time.
    ImportModeScope all(THImportMode::AllDives);
    EXPECT_EQ(import({one, two}), QStringLiteral("complete:2"));
}

TEST_F(FITImportTest, GasModelsTanksAndPpO2)
{
    struct Case {
        const char *name;
        int subSport;
        // The list is only a view of an array that lives as long as the cases table, because the
        // table is initialised in place. A copy of a Case points to the same array and must not
        // outlive the table.
        std::initializer_list<std::pair<int, int>> gases;
        const char *model; // nullptr: none
        int rows;
    };
    // The nitrox case lists two gases but expects a single row, so the number of rows does not
    // follow the number of gases in the file.
    const Case cases[] = {
        {"air", 54, {{21, 0}}, "Air", 1},
        {"nitrox", 54, {{22, 0}, {50, 0}}, "Nitrox", 1},
        {"mixed gas", 54, {{18, 45}}, "Mixed Gas", 1},
        {"no gases", 54, {}, nullptr, 0},
    };
    // Moves on by 10000 for each case, which gives every dive its own file name and identifier:
    // 7-1000000, 7-1010000 and so on. With a fixed start the later cases would end with
    // complete:0, as the store keeps the earlier dives.
    int start = 1000000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = write(QStringLiteral("%1.fit").arg(start), diveWith(7, start, c.subSport, c.gases));
        EXPECT_EQ(import({path}), QStringLiteral("complete:1"));
        THDive *dive = diveWithIdentifier(QStringLiteral("7-%1").arg(start));
        ASSERT_TRUE(dive);
        EXPECT_EQ(dive->valueForKey(QStringLiteral("gasModel")).toString(), QString::fromLatin1(c.model));
        EXPECT_EQ(dive->tanksAndGases().size(), c.rows);
        const std::vector<THSample> samples = dive->actualSamples();
        if (c.rows) {
            // At 3 bar the first gas decides: 22 % gives 0.66, where the second gas of 50 % would
            // give 1.5.
            EXPECT_NEAR(samples.front().ppo2, 3.0 * c.gases.begin()->first / 100.0, 1e-5);
        } else {
            EXPECT_FLOAT_EQ(samples.front().ppo2, 0);
        }
        start += 10000;
    }
    // A gauge dive with gases in the file: the gauge model and no tank.
    const QString gauge = write(QStringLiteral("gauge.fit"), diveWith(8, 1, 55, {{32, 0}}));
    EXPECT_EQ(import({gauge}), QStringLiteral("complete:1"));
    THDive *dive = diveWithIdentifier(QStringLiteral("8-1"));
    ASSERT_TRUE(dive);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("gasModel")).toString(), THLocalized(QStringLiteral("Gauge")));
    EXPECT_TRUE(dive->tanksAndGases().isEmpty());
    EXPECT_FLOAT_EQ(dive->actualSamples().front().ppo2, 0);

    // A tank sensor gives the tank; pressures give the row's start and end.
    const QString tank =
        write(QStringLiteral("tank.fit"), diveWith(9, 2, 54, {{21, 0}}, [](FitWriter &w) {
                  // The raw values are scaled on import: 120 becomes a tank size of 12, 232 stays
                  // as it is, and the 15000 of the next message stands for 150 bar.
                  w.message(147, {{3, Enum, 1}, {74, Enum, 0}, {75, UInt16, 232}, {77, UInt16, 120}}, 4);
                  w.message(319, {{0, UInt32z, 5}, {1, UInt16, 15000}}, 5);
              }));
    EXPECT_EQ(import({tank}), QStringLiteral("complete:1"));
    dive = diveWithIdentifier(QStringLiteral("9-2"));
    ASSERT_TRUE(dive);
    const QList<THTankAndGas *> rows = dive->tanksAndGases();
    ASSERT_EQ(rows.size(), 1);
    auto *stored = dynamic_cast<THTank *>(rows.first()->objectForKey(QStringLiteral("relationshipTank")));
    ASSERT_TRUE(stored);
    EXPECT_DOUBLE_EQ(stored->valueForKey(QStringLiteral("size")).toDouble(), 12);
    EXPECT_DOUBLE_EQ(stored->valueForKey(QStringLiteral("workingPressure")).toDouble(), 232);
    // The row keeps its pressures in psi, while the tank's working pressure stays in bar: 150 bar
    // is about 2175.57 psi.
    EXPECT_NEAR(rows.first()->valueForKey(QStringLiteral("airStart")).toDouble(), 150 * 14.5037738, 1e-2);
    EXPECT_TRUE(dive->valueForKey(QStringLiteral("hasAir")).toBool());
}

TEST_F(FITImportTest, SurfaceIntervalsEventsPositionsAndDuplicates)
{
    struct Case {
        std::int64_t seconds;
        QVariant minutes;
    };
    // Seconds are cut down to whole minutes: 86399 / 60 is 1439.98 and becomes 1439, and 59
    // seconds become a valid 0. A full day of 86400 seconds gives no interval, and neither does
    // 0xFFFFFFFF, the FIT mark for an unset UInt32.
    const Case intervals[] = {{86399, 1439.0}, {86400, QVariant()}, {0xFFFFFFFF, QVariant()}, {59, 0.0}};
    int start = 10;
    for (const Case &c : intervals) {
        const QString path =
            write(QStringLiteral("si%1.fit").arg(start), diveWith(3, start, 54, {{21, 0}}, [&](FitWriter &w) {
                      w.message(268, {{4, UInt32, c.seconds}}, 6);
                  }));
        EXPECT_EQ(import({path}), QStringLiteral("complete:1"));
        THDive *dive = diveWithIdentifier(QStringLiteral("3-%1").arg(start));
        ASSERT_TRUE(dive);
        EXPECT_EQ(dive->valueForKey(QStringLiteral("surfaceInterval")), c.minutes) << c.seconds;
        ++start;
    }

    // Events: kept by their data number, 57 never, unknown numbers logged.
    const QString events =
        write(QStringLiteral("events.fit"), diveWith(4, 100, 54, {{21, 0}}, [](FitWriter &w) {
                  for (int data : {4, 5, 7, 8, 10, 12, 13, 16})
                      w.message(21, {{253, UInt32, 100 + 60}, {0, Enum, 56}, {1, Enum, 3}, {3, UInt32, data}}, 7);
                  w.message(21, {{253, UInt32, 100 + 120}, {0, Enum, 57}, {1, Enum, 3}, {3, UInt32, 15}}, 7);
              }));
    THTest::LogCapture log;
    EXPECT_EQ(import({events}), QStringLiteral("complete:1"));
    THDive *dive = diveWithIdentifier(QStringLiteral("4-100"));
    ASSERT_TRUE(dive);
    QStringList kept;
    for (THEvent *event : eventsOf(dive))
        kept.append(QStringLiteral("%1:%2").arg(event->type()).arg(event->detail()));
    // All the kept events lie at the same moment, so eventsOf gives them in no fixed order. They
    // are sorted as text, which puts "11:", "19:" and "29:" before "6:" and "9:".
    kept.sort();
    EXPECT_EQ(kept, (QStringList{QStringLiteral("11:OTU Critical"), QStringLiteral("19:"), QStringLiteral("29:"),
                                 QStringLiteral("6:CNS Warning"), QStringLiteral("9:")}));
    // The time in the message is relative to the start of the dive, 160 - 100 = 60, not the time
    // stored in the file.
    for (int data : {5, 10, 12})
        EXPECT_TRUE(log.contains(QStringLiteral("Unknown event type at 60.00: et: 3, e: 56, data: %1").arg(data)));

    // Positions: an end position alone gives neither notes nor a fix; a start gives both.
    const QString endOnly =
        write(QStringLiteral("end.fit"), diveWith(5, 200, 54, {{21, 0}}, [](FitWriter &w) {
                  w.message(18, {{2, UInt32, 200}, {38, SInt32, 0x10000000}, {39, SInt32, 0x10000000}}, 6);
              }));
    const QString both = write(QStringLiteral("both.fit"), diveWith(5, 300, 54, {{21, 0}}, [](FitWriter &w) {
                                   // FIT positions count 2^31 units to 180 degrees. 0x20000000 is
                                   // 2^29 and so 45 degrees, its negative is -45, and 0x40000000
                                   // is 90. Fields 3 and 4 hold the start, 38 and 39 the end.
                                   w.message(18,
                                             {{2, UInt32, 300},
                                              {3, SInt32, 0x20000000},
                                              {4, SInt32, 0x20000000},
                                              {38, SInt32, -0x20000000},
                                              {39, SInt32, 0x40000000}},
                                             6);
                               }));
    EXPECT_EQ(import({endOnly, both, both}), QStringLiteral("complete:2")) << "the same dive twice is made once";
    EXPECT_FALSE(diveWithIdentifier(QStringLiteral("5-200"))->valueForKey(QStringLiteral("notes")).isValid());
    EXPECT_EQ(diveWithIdentifier(QStringLiteral("5-300"))->valueForKey(QStringLiteral("notes")).toString(),
              QStringLiteral("Entry: 45.00000, 45.00000\nExit: -45.00000, 90.00000"));
    EXPECT_EQ(THLocationManager::savedLocations().value_or(QVariantList()).size(), 1);
}

TEST_F(FITImportTest, UnreadableFilesAreSkippedAndACancelKeepsWhatIsDone)
{
    const QString good = write(QStringLiteral("good.fit"), diveWith(6, 1, 54, {{21, 0}}));
    const QString text = tempPath(QStringLiteral("text.fit"));
    writeFile(text, QByteArray("not a FIT file"));
    // A run without a sport in its sport message or its session.
    FitWriter run;
    run.message(23, {{2, UInt16, 1}, {3, UInt32z, 7}, {4, UInt16, 4223}});
    run.message(12, {{0, Enum, 1}, {1, Enum, 0}});
    run.message(20, {{253, UInt32, 10}, {92, UInt32, 0}}, 1);
    const QString running = write(QStringLiteral("running.fit"), run);
    FitWriter nothing;
    nothing.message(18, {{2, UInt32, 10}});
    const QString unnamed = write(QStringLiteral("unnamed.fit"), nothing);
    RecordingHost named(&context());
    // The good file comes last, so it is reached only if each of the four before it is passed over
    // without ending the run.
    EXPECT_EQ(import({tempPath(QStringLiteral("missing.fit")), text, running, unnamed, good}, &named),
              QStringLiteral("complete:1"));
    // Each file that gave no dive is named in the window with its reason.
    const QString refused = named.callsOf(QStringLiteral("showError")).value(0);
    for (const QString &name : {QStringLiteral("missing.fit"), QStringLiteral("text.fit"),
                                QStringLiteral("running.fit"), QStringLiteral("unnamed.fit")})
        EXPECT_TRUE(refused.contains(name + QStringLiteral(": "))) << refused.toStdString();
    // The reason carries the sport number: 1 from the running file and, in the next line, 0 for
    // the file that names no sport.
    EXPECT_TRUE(refused.contains(THLocalized(QStringLiteral("FitNoDive")).arg(1))) << refused.toStdString();
    EXPECT_TRUE(refused.contains(THLocalized(QStringLiteral("FitNoDive")).arg(0))) << refused.toStdString();

    QStringList files;
    // The starts 1000 to 1399 differ from each other and from the 1 of good.fit, whose dive is
    // already in the store.
    for (int i = 0; i < 400; ++i)
        files.append(write(QStringLiteral("many%1.fit").arg(i), diveWith(6, 1000 + i, 54, {{21, 0}})));
    RecordingHost host(&context());
    // Set up by hand instead of through import, because the test has to reach the importer while
    // it runs.
    auto importer = std::make_shared<THImporter_FIT>();
    configure(*importer, QStringLiteral("THImporterFIT"), files);
    importer->setWindowController(&host);
    THWorker importerRun = THImporter::startImport(importer);
    // The cancel must fall after the first progress report, or nothing might have been kept yet.
    // The second condition ends the wait if the run is over before a report is seen.
    ASSERT_TRUE(THTest::waitUntil([&] { return !host.callsOf(QStringLiteral("status")).isEmpty() || host.ended; }));
    importer->setShouldCancel(true);
    ASSERT_TRUE(THTest::waitUntil([&] { return host.ended; }, 30000));
    // A condition that never holds makes the wait run its full length, so calls still on their way
    // can arrive before the end call is read.
    THTest::waitUntil([] { return false; }, 50);
    ASSERT_TRUE(host.endCall().startsWith(QLatin1String("complete:")));
    // "complete:" has nine characters, so "complete:37" leaves 37.
    const int kept = host.endCall().mid(9).toInt();
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 400);
    // The extra dive is the one from good.fit, imported in the first half of the test.
    EXPECT_EQ(countOf(THDive::entityName()), kept + 1);
}
