// The Shearwater Bluetooth LE download: whole runs from the simulated computer over the fake
// central into a store, in both log formats and the three import modes, every way a run ends,
// and the tables of the manifest, address and serial rules.

#include "BluetoothTestSupport.h"

#include "bluetooth/RequestUploadMessage.h"
#include "bluetooth/THImporter_ShearwaterBLE.h"
#include "bluetooth/THShearwaterManifest.h"
#include "download/THDownloadTestSupport.h"
#include "download/THImportMode.h"
#include "model/THDive.h"
#include "platform/THLocalization.h"
#include "platform/store/THFetchRequest.h"
#include "simulators/FakeLowEnergy.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>

using namespace BluetoothTest;
using ShearwaterSim::Fault;
using ShearwaterSim::FaultKind;
using THDownloadTest::RecordingHost;

namespace {

// A dive in the older layout with a few samples.
ShearwaterSim::Dive rleDive(quint32 start, quint16 number)
{
    // The start goes into both the log and the dive's own field, which the manifest is made from,
    // so the two agree. The number is given to the dive alone; the log is built without it.
    ShearwaterTest::RleLog log;
    log.start = start;
    for (quint16 depth : {50, 120, 180, 90})
        log.samples.push_back(ShearwaterTest::Sample{depth});
    ShearwaterSim::Dive d;
    d.plainLog = log.plain();
    d.start = start;
    d.number = number;
    return d;
}

// Each test gets its own simulated computer, radio world and recording host on top of the store of
// the base class. The world is handed a reference to the computer, which fixes the order in which
// the two are made and destroyed.
class ShearwaterBLEImportTest : public THDownloadTest::DownloadStoreTest {
public:
    // The base class goes first. The computer must exist before the peripheral is added, because
    // addShearwaterPeripheral takes it by reference.
    void SetUp() override
    {
        DownloadStoreTest::SetUp();
        m_computer = std::make_unique<ShearwaterSim::SimulatedShearwater>();
        m_world = std::make_unique<FakeLowEnergyWorld>();
        m_world->install();
        addShearwaterPeripheral(*m_world, *m_computer, QStringLiteral("Petrel"));
        m_host = std::make_unique<RecordingHost>(nullptr);
    }
    void TearDown() override
    {
        // The world goes before the computer, since its peripheral was set up with a reference to
        // that computer. The base class comes last, as the reverse of SetUp.
        m_world.reset();
        m_computer.reset();
        m_host.reset();
        DownloadStoreTest::TearDown();
    }
    // A new store, computer, radio and host, for the next case of a table.
    void fresh()
    {
        // Calling the pair by hand stays balanced: the framework still runs its own TearDown after
        // the last SetUp. Dives and faults set on the old computer are gone afterwards, so a test
        // sets them again after this call, and references from computer(), world() or host() must
        // not be kept across it.
        TearDown();
        SetUp();
    }
    // A new computer, radio and host over the same logbook, for the next download.
    void freshComputer()
    {
        // The base class is left alone here, which is what keeps the stored dives. The old world
        // must go before the assignment below destroys the computer that its peripheral refers to.
        m_world.reset();
        m_computer = std::make_unique<ShearwaterSim::SimulatedShearwater>();
        m_world = std::make_unique<FakeLowEnergyWorld>();
        m_world->install();
        addShearwaterPeripheral(*m_world, *m_computer, QStringLiteral("Petrel"));
        m_host = std::make_unique<RecordingHost>(nullptr);
    }
    // The end report of a run that left dives out and stored others.
    static QString incomplete(int leftOut, int stored)
    {
        // The expected text is put together from the same localized string and the importer's own
        // incompleteReason, so the tests using it check the two counts and their order, not the
        // wording. For example, incomplete(2, 1) stands for two dives left out and one stored.
        return QStringLiteral("error:")
               + THLocalized(QStringLiteral("FailedDownload"))
                     .arg(QStringLiteral("Shearwater Petrel 2"), THImporter::incompleteReason(leftOut, stored));
    }

    ShearwaterSim::SimulatedShearwater &computer() { return *m_computer; }
    FakeLowEnergyWorld &world() { return *m_world; }
    RecordingHost &host() { return *m_host; }

    // Builds an importer that is ready to run but not started. Tests that need a timeout or a
    // failed attempt read timing(), lower one value and set it again before the run; the other
    // values stay as given here.
    std::shared_ptr<THImporter_ShearwaterBLE> makeBLEImporter()
    {
        auto importer = std::make_shared<THImporter_ShearwaterBLE>();
        importer->setPsc(m_coordinator);
        importer->setSelectedManufacturer(QStringLiteral("Shearwater"));
        importer->setModel(QStringLiteral("Petrel 2"));
        THImporter_ShearwaterBLE::Timing timing;
        // The two waits that end a run as failed, attempt and replyTimeout, are kept long against
        // the delays of 5, so a run that is going well is not ended by a slow machine.
        timing.attempt = 3000;
        timing.serialDelay = 5;
        timing.completionDelay = 5;
        timing.replyTimeout = 3000;
        timing.cancelPoll = 10;
        importer->setTiming(timing);
        return importer;
    }
    // Runs a download to its end; the host's calls are in host().
    void download(const std::shared_ptr<THImporter_ShearwaterBLE> &importer)
    {
        // A failed ASSERT leaves just this helper, not the test that called it, so the caller's
        // own checks still run after it.
        ASSERT_TRUE(runToEnd(importer, host()));
        // The world settles before the ends are counted, so that a second end report arriving late
        // would be caught by the check below.
        ASSERT_TRUE(world().settle());
        EXPECT_EQ(host().endCount, 1) << host().calls.join(QStringLiteral(" | ")).toStdString();
    }
    // The fetch asks for no sort order. A test that compares several dives collects their
    // identifiers and sorts them first.
    QList<THDive *> dives()
    {
        QList<THDive *> out;
        for (THManagedObject *object : context().executeFetchRequest(THFetchRequest(THDive::entityName())))
            out.append(static_cast<THDive *>(object));
        return out;
    }
    // The index is the place in the computer's current dive list, where 0 is the newest. The list
    // must therefore be filled before this is called, and filled again after fresh() or
    // freshComputer(); at() throws for an index outside it.
    QString identifierOf(int index)
    {
        return THShearwaterManifest::identifierFor(computer().dives.at(size_t(index)).start,
                                                   QStringLiteral("0A1B2C3D"));
    }

private:
    // Members are destroyed in reverse order of declaration, so the world also goes before the
    // computer when TearDown has not reset them.
    std::unique_ptr<ShearwaterSim::SimulatedShearwater> m_computer;
    std::unique_ptr<FakeLowEnergyWorld> m_world;
    std::unique_ptr<RecordingHost> m_host;
};

TEST_F(ShearwaterBLEImportTest, TheRealDiveServedInTheNativeFormat)
{
    // The fixture may be missing from a checkout. The test is then skipped, not failed.
    const QString fixture = THTest::sharedFixture(QStringLiteral("shearwater/dive_log_01.bin"));
    if (fixture.isEmpty())
        GTEST_SKIP() << "The shared Shearwater fixture is not available.";
    QFile file(fixture);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ShearwaterSim::Dive real;
    real.plainLog = file.readAll();
    real.start = 1761400000; // the manifest's start wins over the log's
    // The depth is in tenths of a metre here, so 262 is the 26.2 expected of the stored dive.
    real.maxDepthTenths = 262;
    real.number = 77;
    computer().dives = {real};

    auto importer = makeBLEImporter();
    download(importer);
    EXPECT_EQ(host().ends(), QStringList{"complete:1"});
    EXPECT_EQ(host().callsOf(QStringLiteral("postProcess")), QStringList{"1"});
    ASSERT_EQ(dives().size(), 1);
    THDive *dive = dives().first();
    EXPECT_EQ(dive->identifier(), identifierOf(0));
    // The literal checks identifierFor itself, which the line above uses for its expected value.
    // 1761400000 is 13:46:40 UTC on 25 October 2025, and the serial number follows the dash.
    EXPECT_EQ(dive->identifier(), QStringLiteral("20251025134640-0A1B2C3D"));
    EXPECT_EQ(dive->rawDate(), QDateTime::fromSecsSinceEpoch(1761400000, QTimeZone::utc()));
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("maxDepth")).toDouble(), 26.2);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("parserType")).toString(), QStringLiteral("shearwater_teric"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("totalDuration")).toInt(), 3230);
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("setPointLow")).toDouble(), 0.7);
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("setPointHigh")).toDouble(), 1.3);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("computerSerial")).toString(), QStringLiteral("0A1B2C3D"));
    // The test never sets the format on the importer, so the flag shows what the run settled on
    // with this computer. The next test gets the opposite result by changing the computer alone.
    EXPECT_TRUE(importer->usePetrelNativeFormat());
    EXPECT_EQ(world().oversizeWrites, 0);
    // The final write, after the dive.
    EXPECT_EQ(QString::fromLatin1(computer().frames.last().data.toHex()), QStringLiteral("2e902000"));
}

TEST_F(ShearwaterBLEImportTest, OlderLayoutDivesFromTheEndOfTheList)
{
    computer().nativeFormat = false;
    // The list is newest first, as the computer gives it: index 0 is dive 3 and index 2 is dive 1.
    computer().dives = {rleDive(1700086400, 3), rleDive(1700000000, 2), rleDive(1699900000, 1)};
    auto importer = makeBLEImporter();
    download(importer);
    EXPECT_EQ(host().ends(), QStringList{"complete:3"});
    EXPECT_FALSE(importer->usePetrelNativeFormat());
    // Uploads go from the last record (the oldest dive) to the first.
    QList<std::uint32_t> uploads;
    // Pages of the manifest are asked for with the same kind of request as dives, so the data
    // format 0x10 is what picks out the dive uploads. Frames that do not parse as an upload
    // request are passed over.
    for (const auto &frame : computer().frames)
        if (const auto request = RequestUploadMessage::parse(frame.data); request && request->dataFormat() == 0x10)
            uploads.append(request->memoryAddress());
    EXPECT_EQ(uploads, (QList<std::uint32_t>{computer().uploadAddress(2), computer().uploadAddress(1),
                                             computer().uploadAddress(0)}));
    // The digit in the pattern leaves out any status that starts the same way but carries no dive
    // number. The count rises in upload order, so 1/3 is the oldest dive.
    EXPECT_EQ(
        host().callsOf(QStringLiteral("status")).filter(QRegularExpression(QStringLiteral("^Downloading dive \\d"))),
        (QStringList{"Downloading dive 1/3", "Downloading dive 2/3", "Downloading dive 3/3"}));
    QStringList identifiers;
    for (THDive *d : dives())
        identifiers.append(d->identifier());
    // Identifiers begin with the start time written from year to second, so sorting them as text
    // puts the oldest first. That is why the expected list runs from index 2 down to 0.
    identifiers.sort();
    EXPECT_EQ(identifiers, (QStringList{identifierOf(2), identifierOf(1), identifierOf(0)}));
    for (THDive *d : dives())
        EXPECT_EQ(d->valueForKey(QStringLiteral("parserType")).toString(), QStringLiteral("shearwater_rle"));
}

TEST_F(ShearwaterBLEImportTest, ImportModes)
{
    computer().dives = smallDives(4);
    // Four dives are on the computer and index 1 is in the logbook. OnlyNewDives stops at the
    // newest stored dive and takes index 0; CheckAll also takes the missing older ones, 0, 2 and
    // 3; AllDives takes all four, the stored one included.
    const struct {
        THImportMode mode;
        QString end;
        int newDives;
    } cases[] = {
        // The logbook has the second dive of the list: only the first is newer.
        {THImportMode::OnlyNewDives, "complete:1", 1},
        {THImportMode::CheckAll, "complete:3", 3},
        {THImportMode::AllDives, "complete:4", 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(THImportModes::keyForMode(c.mode).toStdString());
        fresh();
        computer().dives = smallDives(4);
        // This must follow the line that fills the list, since identifierOf reads the start time
        // from it.
        insertDive(identifierOf(1));
        THImportModes::setCurrentMode(c.mode);
        auto importer = makeBLEImporter();
        download(importer);
        EXPECT_EQ(host().ends(), QStringList{c.end});
        EXPECT_EQ(importer->divesTotal(), quint64(c.newDives));
        // The dive inserted by hand is the 1. AllDives ends with five in the store, because the
        // dive already there is brought again and stored beside it.
        EXPECT_EQ(dives().size(), 1 + c.newDives);
    }
}

TEST_F(ShearwaterBLEImportTest, ManifestPages)
{
    // Fifty dives: two pages, the second short.
    computer().dives = smallDives(50);
    auto importer = makeBLEImporter();
    download(importer);
    EXPECT_EQ(host().ends(), QStringList{"complete:50"});
    // Requests of type 0x35 are sent for dives and for pages alike: 52 in all, less one for each
    // of the 50 dives, leaves the two pages.
    EXPECT_EQ(computer().count(0x35) - 50, 2);

    // A computer that answers every page with the first one: the repeat ends the list.
    fresh();
    // A full page holds 48 records, so 49 dives make the importer ask for a second page. It gets
    // the first 48 again, and the run ends with those, none of them twice and without an error.
    computer().dives = smallDives(49);
    computer().manifestPaging = false;
    auto repeating = makeBLEImporter();
    download(repeating);
    EXPECT_EQ(host().ends(), QStringList{"complete:48"});
}

TEST_F(ShearwaterBLEImportTest, EveryEndIsReportedOnce)
{
    // The setUp function runs once the importer exists and the dives are loaded but before the
    // download starts, so it can change the computer, the radio or the importer. An empty
    // postProcess list means that the host must not get that call at all.
    struct Case {
        const char *name;
        std::function<void(ShearwaterBLEImportTest &, THImporter_ShearwaterBLE &)> setUp;
        QString end;
        QStringList postProcess;
    };
    const QString timedOut = QStringLiteral("error:Download from dive computer timed out.");
    const Case cases[] = {
        {"no Bluetooth LE",
         [](ShearwaterBLEImportTest &t, THImporter_ShearwaterBLE &) {
             t.world().state = THLowEnergyCentral::StateUnsupported;
         },
         QStringLiteral(
             "error:Bluetooth LE is not available on your computer.\n\nTry pairing your device and using the "
             "\"Petrel\" download option."),
         {}},
        {"five failed attempts",
         [](ShearwaterBLEImportTest &t, THImporter_ShearwaterBLE &importer) {
             t.world().peripheral(QStringLiteral("00:13:43:00:00:01"))->refusesConnection = true;
             // Five attempts at the usual limit would take long; the short one lets all of them
             // fail quickly.
             auto timing = importer.timing();
             timing.attempt = 20;
             importer.setTiming(timing);
         },
         QStringLiteral("error:Failed to contact device.\n\nCheck Bluetooth is enabled and try again!"),
         {}},
        {"cancel before",
         [](ShearwaterBLEImportTest &, THImporter_ShearwaterBLE &importer) { importer.setShouldCancel(true); },
         QStringLiteral("cancelled:"),
         {}},
        {"parse failure on the second dive",
         [](ShearwaterBLEImportTest &t, THImporter_ShearwaterBLE &) {
             // The manifest still lists this dive, so the run finds out about the bad log after
             // uploading it. Index 1 is the second to be uploaded; the oldest dive is stored by
             // then, which gives the one postProcess call.
             t.computer().dives[1].plainLog = QByteArray(10, '\x07');
         },
         QStringLiteral("error:"),
         {"1"}},
        {"silence in the second dive",
         [](ShearwaterBLEImportTest &t, THImporter_ShearwaterBLE &importer) {
             // Seven blocks of the manifest page, one of the first dive, then nothing.
             t.computer().faults = {Fault{FaultKind::Silence, 0x36, 9}};
             // The reply timeout is lowered because the computer stays connected and says nothing:
             // waiting is all that can end this run.
             auto timing = importer.timing();
             timing.replyTimeout = 50;
             importer.setTiming(timing);
         },
         timedOut,
         {"1"}},
        {"silence before the serial number",
         [](ShearwaterBLEImportTest &t, THImporter_ShearwaterBLE &importer) {
             // Request 0x22 reads the serial number, which comes before any dive, so nothing is
             // stored and there is no post-processing.
             t.computer().faults = {Fault{FaultKind::Silence, 0x22, 1}};
             auto timing = importer.timing();
             timing.replyTimeout = 50;
             importer.setTiming(timing);
         },
         timedOut,
         {}},
        // The dive in hand and the newest are left out.
        {"a dropped link in the second dive",
         [](ShearwaterBLEImportTest &t, THImporter_ShearwaterBLE &) {
             // The ninth block is the first of the middle dive. With the link gone the newest
             // cannot be fetched either, so two are left out and just the oldest is stored.
             t.computer().faults = {Fault{FaultKind::Drop, 0x36, 9}};
         },
         incomplete(2, 1),
         {"1"}},
        {"a failed transfer is passed over",
         [](ShearwaterBLEImportTest &t, THImporter_ShearwaterBLE &) {
             // The same block is refused here but the link stays up, so the run goes on to the
             // newest dive: one left out, two stored.
             t.computer().faults = {Fault{FaultKind::Negative, 0x36, 9, 0x72}};
         },
         incomplete(1, 2),
         {"2"}},
        {"a dropped link before the dive list",
         [](ShearwaterBLEImportTest &t, THImporter_ShearwaterBLE &) {
             // No dive list has been read yet, so there are no dives to count as left out and the
             // message speaks of the link alone.
             t.computer().faults = {Fault{FaultKind::Drop, 0x22, 1}};
         },
         QStringLiteral("error:") + THLocalized(QStringLiteral("BluetoothLinkLost")),
         {}},
        {"an unreadable serial number",
         [](ShearwaterBLEImportTest &t, THImporter_ShearwaterBLE &) {
             t.computer().faults = {Fault{FaultKind::Negative, 0x22, 1}};
         },
         QStringLiteral("error:RDBI message error."),
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Everything below depends on this order: fresh() replaces the computer, so dives are
        // loaded after it, and the case changes them last.
        fresh();
        computer().dives = smallDives(3);
        auto importer = makeBLEImporter();
        c.setUp(*this, *importer);
        download(importer);
        // The size is asserted first because first() on an empty list is not allowed.
        ASSERT_EQ(host().ends().size(), 1);
        // Just the beginning is compared, so a case can leave the rest of the message open, as the
        // parse failure does with "error:".
        EXPECT_TRUE(host().ends().first().startsWith(c.end)) << host().ends().first().toStdString();
        EXPECT_EQ(host().callsOf(QStringLiteral("postProcess")), c.postProcess);
    }
}

TEST_F(ShearwaterBLEImportTest, CancelDuringATransfer)
{
    computer().dives = smallDives(3);
    // The second dive's upload never completes; the window's cancel ends the wait.
    computer().faults = {Fault{FaultKind::Silence, 0x36, 9}};
    auto importer = makeBLEImporter();
    importer->setWindowController(&host());
    // The import is started by hand, not through download(), because the test has to act while it
    // is still running.
    THWorker importerRun = THImporter::startImport(importer);
    // The ninth request means that seven blocks of the manifest and one of the oldest dive have
    // been answered and the middle dive is being waited for. A cancel before this point could end
    // the run with nothing stored.
    ASSERT_TRUE(THTest::waitUntil([&] { return computer().count(0x36) >= 9; }));
    importer->setShouldCancel(true);
    ASSERT_TRUE(THTest::waitUntil([&] { return host().ended; }));
    // The condition is never true, so this simply lets 50 pass, and its result is ignored. A
    // second end report would arrive in that time and show in the check below.
    THTest::waitUntil([] { return false; }, 50);
    EXPECT_EQ(host().ends(), QStringList{"cancelled:"});
    EXPECT_EQ(host().callsOf(QStringLiteral("postProcess")), QStringList{"1"});
    // The oldest dive was complete before the cancel, and it is kept.
    EXPECT_EQ(dives().size(), 1);
}

// A dive the run could not read (its transfer failed, or the link dropped before it came) is
// passed over: the run ends saying how many dives it left out, the computer stays marked, and
// the next only-new download brings exactly those dives.
TEST_F(ShearwaterBLEImportTest, DivesNotReadLeaveTheRunIncomplete)
{
    const struct {
        const char *name;
        Fault fault; // met in the second dive uploaded (the middle one: the oldest comes first)
        int leftOut;
    } cases[] = {
        {"a failed transfer", Fault{FaultKind::Negative, 0x36, 9, 0x72}, 1},
        {"a dropped link", Fault{FaultKind::Drop, 0x36, 9}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // The mode matters for the second download: it has to find the missing dives although
        // newer ones may be in the logbook already.
        THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
        computer().dives = smallDives(3);
        computer().faults = {c.fault};
        download(makeBLEImporter());
        // Three dives are served, so the refused transfer stores two and the dropped link stores
        // one.
        EXPECT_EQ(host().ends(), QStringList{incomplete(c.leftOut, 3 - c.leftOut)});
        EXPECT_EQ(dives().size(), 3 - c.leftOut);
        EXPECT_EQ(THImporter::interruptedComputers().size(), 1);

        // The logbook and the mark from the first run must survive here, so fresh() would not do.
        freshComputer();
        // The same dives with the same start times give the same identifiers, and the new computer
        // has no faults set.
        computer().dives = smallDives(3);
        download(makeBLEImporter());
        // After the failed transfer the newest dive is stored and the middle one is missing.
        // Without the mark, an only-new run stops at the newest stored dive, as ImportModes shows;
        // with it, the run goes back for the gap and does not bring the other dives twice.
        EXPECT_EQ(host().ends(), QStringList{QStringLiteral("complete:%1").arg(c.leftOut)});
        QStringList identifiers;
        for (THDive *d : dives())
            identifiers.append(d->identifier());
        identifiers.sort();
        EXPECT_EQ(identifiers, (QStringList{identifierOf(2), identifierOf(1), identifierOf(0)}));
        // A run that brings everything clears the mark, so later only-new downloads can stop early
        // again.
        EXPECT_TRUE(THImporter::interruptedComputers().isEmpty());
    }
}

// ---- Tables --------------------------------------------------------------------------------------

TEST(ShearwaterManifestTest, RecordsAndIdentifiers)
{
    // Depths are stored in tenths of the unit the record names. 1000 tenths are 100 feet in an
    // imperial record, which is 30.48 metres, and 100 metres otherwise.
    const struct {
        quint16 depth;
        bool imperial;
        double metres;
    } depths[] = {{1000, true, 30.48}, {1000, false, 100}, {0, false, 0}, {262, false, 26.2}};
    for (const auto &c : depths) {
        const QByteArray page =
            ShearwaterSim::SimulatedShearwater::manifestRecord(5, 0, 60, c.depth, 0x80001000, 0x80002000, c.imperial);
        const auto record = THShearwaterManifest::recordAt(page, 0, QStringLiteral("0A1B2C3D"));
        ASSERT_TRUE(record.has_value());
        EXPECT_DOUBLE_EQ(record->maxDepth, c.metres);
        EXPECT_EQ(record->diveNumber, 5u);
        EXPECT_EQ(record->addressStart, 0x80001000u);
        EXPECT_EQ(record->addressEnd, 0x80002000u);
        EXPECT_EQ(record->duration, 60u);
    }
    QByteArray other = ShearwaterSim::SimulatedShearwater::manifestRecord(1, 0, 0, 0, 0, 0, false);
    // The first byte marks a record in use. Cleared, it makes recordAt return nothing, not a dive
    // full of zeros.
    other[0] = 0;
    EXPECT_FALSE(THShearwaterManifest::recordAt(other, 0, QString()).has_value());
    EXPECT_FALSE(THShearwaterManifest::recordAt(other.left(31), 0, QString()).has_value());

    // Fields are padded with zeros, so 9:05:00 gives 090500. The last row shows that the start is
    // read as unsigned: the highest 32-bit value is a moment in 2106, not one second before 1970.
    const struct {
        quint32 start;
        QString identifier;
    } starts[] = {{0, "19700101000000-0A1B2C3D"},
                  {1562231100, "20190704090500-0A1B2C3D"},
                  {0xFFFFFFFF, "21060207062815-0A1B2C3D"}};
    for (const auto &c : starts)
        EXPECT_EQ(THShearwaterManifest::identifierFor(c.start, QStringLiteral("0A1B2C3D")), c.identifier);
}

TEST(ShearwaterBLERulesTest, AddressesSizesAndSerialNumbers)
{
    // The size is in hex. In the rows under 432 bytes it is the next multiple of 144 above the
    // length: 143 gives 144 (90), 144 gives 288 (120), 431 gives 432 (1b0). The rows from 432 up
    // keep their length. In the native format the end address is not used and the size is ffffff.
    const struct {
        quint32 start;
        quint32 end;
        bool native;
        QByteArray command;
    } commands[] = {
        {0x40000000 + 0x1234, 0x40000000 + 0x1234 + 100, false, "uploadcompressed 1 00001234 90 10"},
        {0x40000000 + 0x1234, 0x40000000 + 0x1234 + 143, false, "uploadcompressed 1 00001234 90 10"},
        {0x40000000, 0x40000000 + 144, false, "uploadcompressed 1 00000000 120 10"},
        {0x40000000, 0x40000000 + 431, false, "uploadcompressed 1 00000000 1b0 10"},
        {0x40000000, 0x40000000 + 432, false, "uploadcompressed 1 00000000 1b0 10"},
        {0x40000000, 0x40000000 + 4096, false, "uploadcompressed 1 00000000 1000 10"},
        {0x80000000 + 0xABCDE, 0, true, "uploadcompressed 1 000abcde ffffff 10"},
    };
    for (const auto &c : commands) {
        // The address in the command is the distance from the start of the log memory: 0x40001234
        // becomes 00001234, and 0x800ABCDE in the native format becomes 000abcde.
        THPetrelManifest m;
        m.addressStart = c.start;
        m.addressEnd = c.end;
        EXPECT_EQ(THImporter_ShearwaterBLE::commandForManifest(m, c.native), c.command);
    }

    // Digits are read in pairs up to the first one that is not hex, and the bytes not reached stay
    // zero. In 0a1b2X3d the lone 2 counts as 02 and the 3d after the X is ignored, which gives
    // 0A1B0200.
    const struct {
        QByteArray text;
        QString serial;
    } serials[] = {{"0a1b2c3d", "0A1B2C3D"},
                   {"FFFFFFFF", "FFFFFFFF"},
                   {"0a1bXX3d", "0A1B0000"},
                   {"0a1b2X3d", "0A1B0200"},
                   {"zz", "00000000"}};
    // The three bytes in front are the header of the reply, which must not end up in the serial
    // number.
    for (const auto &c : serials)
        EXPECT_EQ(THImporter_ShearwaterBLE::serialFromReply(QByteArray("\x62\x80\x10", 3) + c.text), c.serial)
            << c.text.constData();
}

TEST(ShearwaterBLERulesTest, EmptyPagesAreAskedForAFewTimes)
{
    // The host is declared before the importer and so outlives it, as the importer keeps a pointer
    // to it.
    RecordingHost host(nullptr);
    THImporter_ShearwaterBLE importer;
    importer.setWindowController(&host);
    // The pages are handed over directly, with no radio and no run started. Four empty ones are
    // enough to make the importer give up.
    for (int i = 0; i < 4; ++i)
        importer.deviceDidUploadManifest(QByteArray());
    // The result of the wait is not checked here: if no end comes, the list below is empty and the
    // comparison fails.
    THTest::waitUntil([&] { return host.ended; });
    EXPECT_EQ(host.ends(), QStringList{"error:The dive computer sent no dive list."});
}

}
