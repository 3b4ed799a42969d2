// Whole wired downloads: the importer's sequence drives a simulated dive computer through the
// device layer, over a pseudo-terminal serial port or a simulated FTDI cable, into a store.

#include "THDownloadTestSupport.h"

#include "download/THImportMode.h"
#include "model/THDive.h"
#include "model/THGearItem.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/dc/THDc.h"
#include "simulators/device/SimulatedDevice.h"
#include "support/THTestSupport.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace THDownloadTest;

namespace {

// Brand and model are given to the importer and also build the expected error texts and the
// computer's name, so a change here moves both sides of those checks together.
const QString goaBrand = QStringLiteral("Cressi");
const QString goaModel = QStringLiteral("Goa");
constexpr unsigned int serialNumber = 4242;

// The identifier a stored dive is expected to carry: the computer's serial number, a hyphen and
// the dive's number, so idOf(3) is "4242-3". It agrees with the download because deviceWithDives
// reports the same serial number.
QString idOf(int number)
{
    return QStringLiteral("%1-%2").arg(serialNumber).arg(number);
}

// The Goa-like download: FTDI cable 0403/87D0 first, then a serial port; progress and device
// information; the simulated-dive parser.
THWiredDownload goaDownload()
{
    THWiredDownload download;
    download.family = thdc::FAMILY_CRESSI_GOA;
    // The pair must match a cable exactly for the download to use it: 0403/6001 is left alone in
    // one test below, 0403/87D0 is opened in another.
    download.vendorPairs = {THVendorDescription::vendorDescriptionWithVid(0x0403, 0x87D0)};
    download.portPatterns = {QStringLiteral("/dev/tty.usbserial*")};
    // The waiting event is left out on purpose of this mask; a later test expects to find it in
    // the mask the device receives, which shows that the program adds it.
    download.eventMask = thdc::EVENT_PROGRESS | thdc::EVENT_DEVINFO;
    download.brand = goaBrand;
    // Model number 2 is the one deviceWithDives reports, so its dives come from a "Goa"; another
    // number would name the computer "Unknown".
    download.modelName = [](unsigned int number) { return number == 2 ? goaModel : QStringLiteral("Unknown"); };
    // This literal text takes the place of the general messages about the port. The set-up cases
    // that want the general messages clear it first.
    download.deviceOpenFailure = QStringLiteral("Failed to open the device.");
    download.parserType = simulatedParserType;
    return download;
}

// Dives are delivered in the order given, and hooks and failures address them by position from 0:
// with {3, 2, 1}, index 1 is dive 2. Data and fingerprint are made from the same number, so a dive
// has the same fingerprint in each configuration that lists it.
thdc::simulation_config deviceWithDives(const std::vector<int> &newestFirst)
{
    thdc::simulation_config config;
    config.devinfo = {2, 0x0105, serialNumber};
    for (int number : newestFirst)
        config.dives.push_back({simulatedDive(number, 10.0 + number), fingerprintOf(number)});
    return config;
}

// The simulation has to be in place before the download starts, under the family the download
// names. The returned pointer lets a test read afterwards what the device saw: dives delivered,
// opens, closes, event mask and transport.
std::shared_ptr<thdc::simulation> install(thdc::simulation_config config,
                                          thdc::family_t family = thdc::FAMILY_CRESSI_GOA)
{
    auto simulation = std::make_shared<thdc::simulation>(std::move(config));
    thdc::simulation_install(family, simulation);
    return simulation;
}

QString downloadError(const QString &reason)
{
    // Both values go into one arg call, which replaces the placeholders in a single pass. A
    // percent sign and digit inside the reason, such as in a path, is therefore not taken for a
    // placeholder.
    return THLocalized(QStringLiteral("FailedDownload")).arg(goaBrand + QLatin1Char(' ') + goaModel, reason);
}

// The reason followed by the device layer's own account of the failure.
QString withDeviceReason(const QString &reason, const QString &device)
{
    // One final full stop of the device's account is dropped before it is put into the text, so
    // "It failed." and "It failed" give the same message. The reason is taken as it is.
    return THLocalized(QStringLiteral("FailedDownloadDetail"))
        .arg(reason, device.endsWith(QLatin1Char('.')) ? device.chopped(1) : device);
}

// Runs one importer against one simulated device for each download call. Tests with several cases
// call TearDown and SetUp themselves between cases to get a new store, host and importer, while
// the pseudo-terminal, a plain member, lives through the whole test and keeps its path.
class WiredDownloadTest : public DownloadStoreTest {
protected:
    void SetUp() override
    {
        // The base class comes first because the host below is built on the context it prepares.
        DownloadStoreTest::SetUp();
        ASSERT_TRUE(m_terminal.isValid());
        // Written on each SetUp, so a case that follows one with another port, or with the setting
        // removed, starts again from the pseudo-terminal.
        THSettings::shared().setValue(QStringLiteral("serialPort"), m_terminal.path());
        m_host = std::make_unique<RecordingHost>(m_context.get());
    }

    void TearDown() override
    {
        // Released in the reverse order of use: the importer reports to the host, and the host
        // holds a plain pointer to the context that belongs to the base class.
        m_importer.reset();
        m_host.reset();
        DownloadStoreTest::TearDown();
    }

    // Runs a Goa-like download (changed by adjust) against the installed simulation.
    RecordingHost &download(const std::function<void(THWiredDownload &)> &adjust = {})
    {
        // The test's adjust function receives the complete Goa description, so it can change one
        // field or replace the whole. The returned host belongs to the fixture: the reference is
        // good until the next TearDown or until a test puts another host in m_host.
        auto importer = makeImporter(goaBrand, goaModel);
        importer->download = goaDownload();
        if (adjust)
            adjust(importer->download);
        // Stored before the run starts, because a hook of the simulation may reach for the
        // importer while the download is under way, as the cancel test does.
        m_importer = importer;
        EXPECT_TRUE(runToEnd(importer, *m_host));
        // A run must report its end exactly once, whatever the outcome. On failure the recorded
        // calls are printed in order, which shows which second end came or that none did.
        EXPECT_EQ(m_host->endCount, 1) << m_host->calls.join(QLatin1Char('\n')).toStdString();
        return *m_host;
    }

    PseudoTerminal m_terminal;
    std::unique_ptr<RecordingHost> m_host;
    std::shared_ptr<WiredTestImporter> m_importer;
};

}

// The three modes against dives the logbook already holds. The device delivers newest first.
TEST_F(WiredDownloadTest, ImportModesDecideWhichDivesAreImportedAndWhereTheWalkStops)
{
    struct Case {
        const char *name;
        THImportMode mode;
        std::vector<int> known;
        std::vector<int> device;
        QStringList expectedDives; // every Dive of the store afterwards, sorted
        // Counts the dives the device handed over, including known ones that were then not stored;
        // newDives counts those that were stored by this run.
        unsigned int delivered;
        quint64 newDives;
    };
    // In the first case dives 5 and 4 are new and 3 is known: the device delivers three dives, two
    // are stored, and 2 and 1 are never asked for. Check-all reads all five and skips 4 and 2,
    // which leaves three new ones. In the last case 4 is stored a second time, so its identifier
    // appears twice.
    const std::vector<Case> cases = {
        {"only new: stops at the first known dive",
         THImportMode::OnlyNewDives,
         {3},
         {5, 4, 3, 2, 1},
         {idOf(3), idOf(4), idOf(5)},
         3,
         2},
        {"only new: newest dive known", THImportMode::OnlyNewDives, {3}, {3, 2, 1}, {idOf(3)}, 1, 0},
        {"check all: skips known dives, reads everything",
         THImportMode::CheckAll,
         {4, 2},
         {5, 4, 3, 2, 1},
         {idOf(1), idOf(2), idOf(3), idOf(4), idOf(5)},
         5,
         3},
        {"all dives: known dives imported again",
         THImportMode::AllDives,
         {4},
         {5, 4, 3},
         {idOf(3), idOf(4), idOf(4), idOf(5)},
         3,
         3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp for the first case, so it is undone before being run
        // again. Without this pair, the dives of one case would be known dives in the next.
        TearDown();
        SetUp();
        THImportModes::setCurrentMode(c.mode);
        for (int number : c.known)
            insertDive(idOf(number));
        auto simulation = install(deviceWithDives(c.device));

        RecordingHost &host = download();

        EXPECT_EQ(host.endCalls(), QStringList{QStringLiteral("complete")});
        EXPECT_EQ(host.callsOf(QStringLiteral("complete")), QStringList{QString::number(c.newDives)});
        // Only the dives stored by this run are passed on for post-processing, so known dives that
        // were skipped must not be among them.
        EXPECT_EQ(host.postProcessed.size(), static_cast<qsizetype>(c.newDives));
        EXPECT_EQ(simulation->observations().divesDelivered, c.delivered);
        EXPECT_EQ(diveIdentifiers(), c.expectedDives);
    }
}

TEST_F(WiredDownloadTest, DeviceInformationNamesTheComputerAndProgressReachesTheStatusLine)
{
    auto simulation = install(deviceWithDives({2, 1}));

    RecordingHost &host = download();

    ASSERT_EQ(host.endCalls(), QStringList{QStringLiteral("complete")});
    // The new dives reached the main context before it was asked to number them.
    ASSERT_EQ(host.postProcessed.size(), 2);
    // If the call was never made the index is -1, the loop below does not run, and the count of 0
    // fails the expectation instead of passing unnoticed.
    const qsizetype postIndex = host.calls.indexOf(QStringLiteral("postProcess:2"));
    int mergesBefore = 0;
    for (qsizetype i = 0; i < postIndex; ++i)
        mergesBefore += host.calls.at(i).startsWith(QLatin1String("merge:")) ? 1 : 0;
    EXPECT_EQ(mergesBefore, 2) << host.calls.join(QLatin1Char(',')).toStdString();
    THGearItem *computer = nullptr;
    // The host is given object identifiers, so each dive is looked up again through the context
    // here. A missing object gives a null pointer, which the cast passes on and the assertion
    // catches with the store's error.
    for (const THManagedObjectID &id : host.postProcessed) {
        THError error;
        auto *dive = dynamic_cast<THDive *>(context().existingObjectWithID(id, &error));
        ASSERT_NE(dive, nullptr) << error.toString().toStdString();
        EXPECT_EQ(dive->valueForKey(QStringLiteral("dataSource")).toString(), QStringLiteral("Cressi Goa"));
        EXPECT_EQ(dive->computerSerial(), QString::number(serialNumber));
        const auto gear = dive->objectsForKey(QStringLiteral("relationshipGearItems"));
        ASSERT_EQ(gear.size(), 1);
        // The first dive's gear item is kept and the next dive's is compared with it by address;
        // this works because both are reached through the same context. The count further down
        // also rules out a second item that no dive refers to.
        computer = computer ? computer : dynamic_cast<THGearItem *>(gear.first());
        EXPECT_EQ(gear.first(), computer) << "one computer gear item serves the whole download";
    }
    ASSERT_NE(computer, nullptr);
    EXPECT_EQ(computer->name(), goaModel);
    EXPECT_EQ(computer->type(), QStringLiteral("Computer"));
    EXPECT_EQ(countOf(THGearItem::entityName()), 1);

    EXPECT_EQ(host.callsOf(QStringLiteral("progress")), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    const QString downloading = THLocalized(QStringLiteral("DownloadingData"));
    QStringList percentages;
    for (const QString &status : host.callsOf(QStringLiteral("status")))
        percentages.append(status);
    // Two dives give three steps, before the first and after each: 0/2, 1/2 and 2/2, shown with
    // one decimal as 0.0, 50.0 and 100.0.
    EXPECT_EQ(percentages, (QStringList{downloading.arg(0.0, 0, 'f', 1), downloading.arg(50.0, 0, 'f', 1),
                                        downloading.arg(100.0, 0, 'f', 1)}));
    // The download asked for progress and device information; the waiting event is the program's
    // own addition.
    EXPECT_EQ(simulation->observations().eventMask,
              unsigned(thdc::EVENT_PROGRESS | thdc::EVENT_DEVINFO | thdc::EVENT_WAITING));
    // Checked after the end report: by then the port must have been given back for another program
    // to use.
    EXPECT_TRUE(portIsFree(m_terminal.path()));
}

// Every download can be cancelled: the walk stops, the run ends with the cancel notice (never
// as complete or as a failed read) and the dives saved before the cancel stay.
TEST_F(WiredDownloadTest, CancelEndsWithANoticeAndKeepsTheDivesSavedBeforeIt)
{
    thdc::simulation_config config = deviceWithDives({3, 2, 1});
    // The user cancels while the second dive is being read.
    config.beforeDive = [this](unsigned int index) {
        if (index == 1)
            m_importer->setShouldCancel(true);
    };
    auto simulation = install(config);

    // No download asks for the cancel callback: every one has it.
    RecordingHost &host = download([](THWiredDownload &) {});

    EXPECT_EQ(host.endCalls(), QStringList{QStringLiteral("notice")});
    EXPECT_EQ(host.callsOf(QStringLiteral("notice")),
              QStringList{THLocalized(QStringLiteral("ImportCancelled")).arg(thdc::STATUS_CANCELLED)});
    // A cancelled run asks for no post-processing, although it leaves a saved dive behind.
    EXPECT_TRUE(host.callsOf(QStringLiteral("postProcess")).isEmpty());
    EXPECT_TRUE(simulation->observations().cancelled);
    EXPECT_EQ(diveIdentifiers(), QStringList{idOf(3)});
    EXPECT_TRUE(portIsFree(m_terminal.path()));
}

TEST_F(WiredDownloadTest, FailuresDuringTheWalkEndWithOneErrorAndKeepEarlierDives)
{
    struct Case {
        const char *name;
        std::function<void(thdc::simulation_config &)> adjust;
        QString message;
        unsigned int delivered;
    };
    // A failure before index 1 lets dive 3 through and stops there, so one dive is delivered. A
    // damaged dive at index 1 is delivered first and refused by the parser afterwards, so the
    // count is 2. In each case dive 3 is the one that stays. The first case sets no status and
    // relies on the simulation's default, the I/O error.
    const std::vector<Case> cases = {
        {"device error", [](thdc::simulation_config &c) { c.failBeforeDive = 1; },
         downloadError(withDeviceReason(THLocalized(QStringLiteral("FailedReadingMemory")).arg(thdc::STATUS_IO),
                                        QStringLiteral("The simulated transfer fails before dive 1"))),
         1},
        {"timeout",
         [](thdc::simulation_config &c) {
             c.failBeforeDive = 1;
             c.failStatus = thdc::STATUS_TIMEOUT;
         },
         downloadError(withDeviceReason(THLocalized(QStringLiteral("FailedReadingMemory")).arg(thdc::STATUS_TIMEOUT),
                                        QStringLiteral("The simulated transfer fails before dive 1"))),
         1},
        {"parse error", [](thdc::simulation_config &c) { c.dives[1].data = damagedDive(); },
         downloadError(QStringLiteral("Damaged simulated dive")), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        thdc::simulation_config config = deviceWithDives({3, 2, 1});
        c.adjust(config);
        auto simulation = install(config);

        RecordingHost &host = download();

        EXPECT_EQ(host.endCalls(), QStringList{QStringLiteral("error")});
        EXPECT_EQ(host.callsOf(QStringLiteral("error")), QStringList{c.message});
        EXPECT_TRUE(host.callsOf(QStringLiteral("postProcess")).isEmpty());
        EXPECT_EQ(simulation->observations().divesDelivered, c.delivered);
        EXPECT_EQ(diveIdentifiers(), QStringList{idOf(3)});
        // A failed walk must still close the device, and close it once.
        EXPECT_EQ(simulation->observations().closes, 1u);
        EXPECT_TRUE(portIsFree(m_terminal.path()));
    }
}

// The port chosen in the preferences is gone and the download goes on with another one: when it
// then fails, its alert names both ports (the diver may have meant the other cable); with the
// chosen port there, nothing is said of ports.
TEST_F(WiredDownloadTest, AnAlertAfterFallingBackToAnotherPortNamesBothPorts)
{
    const QString root = m_dir.filePath(QStringLiteral("dev"));
    ASSERT_TRUE(QDir().mkpath(root));
    const QString used = root + QStringLiteral("/ttyUSB0");
    // The link gives the pseudo-terminal a second name that looks like a USB serial port, so the
    // search for another port can find it. No ttyUSB7 is created, which makes that choice a port
    // that is gone.
    ASSERT_TRUE(QFile::link(m_terminal.path(), used));
    const QString gone = root + QStringLiteral("/ttyUSB7");
    const QString failure =
        downloadError(withDeviceReason(THLocalized(QStringLiteral("FailedReadingMemory")).arg(int(thdc::STATUS_IO)),
                                       QStringLiteral("The simulated transfer fails before dive 1")));
    for (const QString &chosen : {gone, used}) {
        SCOPED_TRACE(chosen.toStdString());
        TearDown();
        SetUp();
        // Must follow SetUp, which writes the pseudo-terminal's own path into the same setting.
        THSettings::shared().setValue(QStringLiteral("serialPort"), chosen);
        thdc::simulation_config config = deviceWithDives({2, 1});
        config.failBeforeDive = 1;
        install(config);

        RecordingHost &host = download();

        // Built for both rounds but expected only in the first. With the existing port chosen the
        // alert must equal the plain failure exactly, so a stray mention of ports would fail the
        // comparison.
        const QString fellBack = THLocalized(QStringLiteral("SerialPortFellBack")).arg(gone, used);
        EXPECT_EQ(host.callsOf(QStringLiteral("error")),
                  QStringList{chosen == gone ? failure + QLatin1Char(' ') + fellBack : failure});
    }
}

// A store that refuses the save: the download must not report success.
TEST_F(WiredDownloadTest, AFailedSaveIsReportedAsAnErrorNeverAsCompletion)
{
    struct Case {
        const char *name;
        bool batch; // the importer saves once at the end instead of after each dive
        QString messageKey;
    };
    const std::vector<Case> cases = {
        {"save after each dive", false, QStringLiteral("FailedSavingDive")},
        {"save at the end", true, QStringLiteral("FailedSavingImport")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Each case needs a new store made read-only after SetUp and before the download. Reading
        // dives from the device then goes well and the save is what fails.
        reopenReadOnly();
        THTest::LogCapture log;
        auto simulation = install(deviceWithDives({2, 1}));

        RecordingHost &host = download([&](THWiredDownload &d) {
            // With skipSave set the dives are not saved one by one, so the refusal shows up at the
            // final save and under the other message.
            if (c.batch)
                d.prepareRecord = [](THUserData &record) { record.skipSave = true; };
        });

        EXPECT_EQ(host.endCalls(), QStringList{QStringLiteral("error")});
        const QStringList errors = host.callsOf(QStringLiteral("error"));
        ASSERT_EQ(errors.size(), 1);
        // Only the text before the first placeholder is compared, because what follows is the
        // store's own account of the refusal, which the test does not fix.
        const QString prefix = THLocalized(c.messageKey).section(QStringLiteral("%1"), 0, 0);
        EXPECT_TRUE(errors.first().contains(prefix)) << errors.first().toStdString();
        EXPECT_TRUE(host.callsOf(QStringLiteral("complete")).isEmpty());
        EXPECT_EQ(countOf(THDive::entityName()), 0);
    }
}

TEST_F(WiredDownloadTest, WithoutItsCableTheDownloadFallsBackToTheSerialPortSilently)
{
    // A cable of the same maker but another product is attached; it must not be opened.
    FakeCables cables({FakeCableScript{0x0403, 0x6001, {}, 0, false}});
    THTest::LogCapture log;
    thdc::simulation_config config = deviceWithDives({1});
    // The device sends this greeting over the transport it was opened on. Reading it at the other
    // end of the pseudo-terminal proves which way the bytes went, beyond what the simulation says
    // of itself.
    config.greeting = {'h', 'e', 'l', 'l', 'o'};
    auto simulation = install(config);

    RecordingHost &host = download();

    EXPECT_EQ(host.endCalls(), QStringList{QStringLiteral("complete")});
    EXPECT_TRUE(log.contains(QStringLiteral("[D2XX] Failed to find a matching device")));
    // An empty event list means the cable was not even opened to look at it: its identifiers alone
    // ruled it out.
    EXPECT_TRUE(cables.backend().events().isEmpty()) << cables.backend().events().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(m_terminal.read(5), QByteArray("hello")) << "the device spoke over the serial port";
    EXPECT_EQ(simulation->observations().transport, thdc::TRANSPORT_SERIAL);
    EXPECT_EQ(diveIdentifiers(), QStringList{idOf(1)});
}

TEST_F(WiredDownloadTest, ACableWithTheImportersIdsCarriesTheDownload)
{
    FakeCables cables({FakeCableScript{0x0403, 0x87D0, {}, 2, false}});
    THSettings::shared().remove(QStringLiteral("serialPort")); // a serial fallback would fail
    thdc::simulation_config config = deviceWithDives({2, 1});
    config.greeting = {'h', 'i'};
    install(config);

    RecordingHost &host = download();

    EXPECT_EQ(host.endCalls(), QStringList{QStringLiteral("complete")});
    EXPECT_EQ(cables.backend().written(), QByteArray("hi"));
    const QStringList events = cables.backend().events();
    // The cable in position 0 is opened before anything else happens to it, and closing it is the
    // last event, so nothing is sent to a closed cable.
    EXPECT_EQ(events.first(), QStringLiteral("open 0"));
    EXPECT_EQ(events.last(), QStringLiteral("close"));
    EXPECT_EQ(diveIdentifiers(), (QStringList{idOf(1), idOf(2)}));
}

// Every way the set-up can fail ends with one error naming the cause; what was opened is
// released again.
TEST_F(WiredDownloadTest, SetUpFailuresEndWithOneErrorAndReleaseTheChannel)
{
    // An ordinary file can be opened but has no line settings, so the failure comes at the step
    // after opening. On Linux that is error 25, whose system text is part of the expected message.
    QFile plainFile(m_dir.filePath(QStringLiteral("not-a-port")));
    ASSERT_TRUE(plainFile.open(QIODevice::WriteOnly));
    plainFile.close();

    struct Case {
        const char *name;
        std::function<void(THWiredDownload &, thdc::simulation_config &)> adjust;
        QString message;
    };
    const std::vector<Case> cases = {
        {"family without descriptors",
         [](THWiredDownload &d, thdc::simulation_config &) { d.family = thdc::FAMILY_NULL; },
         downloadError(THLocalized(QStringLiteral("NoMatchingDevice")))},
        {"no port after the cables",
         [](THWiredDownload &, thdc::simulation_config &) {
             // With cables to look for, a missing port means that no device was found; the next
             // case empties the cable list too, and the message then speaks of the serial port
             // alone.
             THSettings::shared().remove(QStringLiteral("serialPort"));
         },
         downloadError(THLocalized(QStringLiteral("NoDeviceFound")))},
        {"no port without cables",
         [](THWiredDownload &d, thdc::simulation_config &) {
             d.vendorPairs.clear();
             THSettings::shared().remove(QStringLiteral("serialPort"));
         },
         downloadError(THLocalized(QStringLiteral("NoSerialPort")))},
        {"port that is no serial port",
         [&](THWiredDownload &, thdc::simulation_config &) {
             THSettings::shared().setValue(QStringLiteral("serialPort"), plainFile.fileName());
         },
         downloadError(withDeviceReason(
             THLocalized(QStringLiteral("FailedOpeningDevice")).arg(plainFile.fileName()).arg(thdc::STATUS_IO),
             QStringLiteral("Reading the line settings of %1 failed (25: Inappropriate ioctl for device)")
                 .arg(plainFile.fileName())))},
        {"device does not open",
         [](THWiredDownload &, thdc::simulation_config &c) { c.openStatus = thdc::STATUS_TIMEOUT; },
         downloadError(QStringLiteral("Failed to open the device."))},
        // The port opened: what failed is the computer on it.
        {"device does not open, no literal text",
         [this](THWiredDownload &d, thdc::simulation_config &c) {
             // Without a literal text the message depends on the status: a protocol error says the
             // device failed on the port, a time-out says it gave no answer. Both name the port,
             // since it did open.
             d.deviceOpenFailure.clear();
             c.openStatus = thdc::STATUS_PROTOCOL;
         },
         downloadError(
             THLocalized(QStringLiteral("DeviceFailedOnPort")).arg(m_terminal.path()).arg(thdc::STATUS_PROTOCOL))},
        {"device does not answer, no literal text",
         [this](THWiredDownload &d, thdc::simulation_config &c) {
             d.deviceOpenFailure.clear();
             c.openStatus = thdc::STATUS_TIMEOUT;
         },
         downloadError(
             THLocalized(QStringLiteral("DeviceNoAnswerOnPort")).arg(m_terminal.path()).arg(thdc::STATUS_TIMEOUT))},
        {"events refused", [](THWiredDownload &, thdc::simulation_config &c) { c.eventsStatus = thdc::STATUS_IO; },
         downloadError(THLocalized(QStringLiteral("FailedInstallingEventHandler")).arg(thdc::STATUS_IO))},
        {"no USB-HID computer",
         [](THWiredDownload &d, thdc::simulation_config &) {
             d.family = thdc::FAMILY_SUUNTO_EONSTEEL;
             d.channel = THWiredDownload::Channel::UsbHid;
             d.usbHidFailure = QStringLiteral("Failed to open device.");
         },
         downloadError(QStringLiteral("Failed to open device."))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // This loop renews only the host and the port setting, not the store. That is enough
        // because no case saves a dive, which the count at the end of each round confirms.
        m_host = std::make_unique<RecordingHost>(m_context.get());
        THSettings::shared().setValue(QStringLiteral("serialPort"), m_terminal.path());
        thdc::simulation_config config = deviceWithDives({1});
        // The case changes the download and the simulation together, but the simulation must be
        // installed before the download starts. The description is therefore adjusted ahead of
        // time and handed over whole.
        THWiredDownload adjusted = goaDownload();
        c.adjust(adjusted, config);
        auto simulation = install(config);

        RecordingHost &host = download([&](THWiredDownload &d) { d = adjusted; });

        EXPECT_EQ(host.endCalls(), QStringList{QStringLiteral("error")});
        EXPECT_EQ(host.callsOf(QStringLiteral("error")), QStringList{c.message});
        const thdc::simulation_observations seen = simulation->observations();
        // Holds in both kinds of failure: none opened and none closed when the set-up stops before
        // the device, or as many closed as opened when it stops later, as with refused events.
        EXPECT_EQ(seen.opens, seen.closes);
        EXPECT_EQ(countOf(THDive::entityName()), 0);
        EXPECT_TRUE(portIsFree(m_terminal.path()));
    }
}

// A port another program holds says so; a port refused for lack of access names the group that
// owns it when the diver could join it.
TEST_F(WiredDownloadTest, APortInUseOrRefusedSaysWhatTheDiverCanDo)
{
    const QByteArray path = m_terminal.path().toUtf8();
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting for a carrier.
    const int other = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    // An flock lock belongs to the opened descriptor, not to the process, so this second
    // descriptor stands in for another program. It stays open until the download has ended;
    // closing it earlier would free the port.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    install(deviceWithDives({1}));
    RecordingHost &host = download([](THWiredDownload &) {});
    ::close(other);
    ASSERT_EQ(host.endCalls(), QStringList{QStringLiteral("error")});
    const QString shown = host.callsOf(QStringLiteral("error")).value(0);
    EXPECT_TRUE(shown.contains(THLocalized(QStringLiteral("SerialPortBusy")).arg(m_terminal.path())))
        << shown.toStdString();

    struct stat port {};
    ASSERT_EQ(::stat(path.constData(), &port), 0);
    const struct group *owner = getgrgid(port.st_gid);
    ASSERT_TRUE(owner);
    // The function is asked directly with the error code, so the test needs no port that really
    // refuses the user who runs it.
    const QString advice = QString::fromStdString(thdc::serial_refusal(EACCES, path.constData()));
    EXPECT_TRUE(advice.contains(m_terminal.path())) << advice.toStdString();
    // The group is named only when joining it would help: when it may read and write the port
    // and is a group serial ports are given to.
    const bool groupMayUse =
        (port.st_mode & S_IRGRP) && (port.st_mode & S_IWGRP) && thdc::serial_access_group(owner->gr_name);
    // Checked in both directions. A port of mode 0620, for example, lets its group write but not
    // read, so joining the group would not help and its name must not appear.
    EXPECT_EQ(advice.contains(QStringLiteral("\"%1\"").arg(QString::fromUtf8(owner->gr_name))), groupMayUse)
        << advice.toStdString();
    // An error that is not about access or use gets no advice, and the empty text leaves the
    // message to the general account.
    EXPECT_TRUE(thdc::serial_refusal(EIO, path.constData()).empty());
}

// A device that reports a failure when it is closed after a good walk still completes, and the
// port is still closed.
TEST_F(WiredDownloadTest, AFailingCloseAfterAGoodWalkStillCompletes)
{
    thdc::simulation_config config = deviceWithDives({1});
    config.closeStatus = thdc::STATUS_IO;
    install(config);

    RecordingHost &host = download();

    EXPECT_EQ(host.endCalls(), QStringList{QStringLiteral("complete")});
    EXPECT_EQ(host.callsOf(QStringLiteral("complete")), QStringList{QStringLiteral("1")});
    EXPECT_TRUE(portIsFree(m_terminal.path()));
}

// A computer that does not answer on its port: the download ends with the family's message and
// the device layer's reason, which names libdivecomputer's status; without the library (built
// without it, or taken out of use) the reason says that the library is missing and how to get it,
// and nothing is said on the line.
TEST_F(WiredDownloadTest, AComputerThatDoesNotAnswerEndsWithTheDeviceLayersReason)
{
    const QString computer = goaBrand + QLatin1Char(' ') + goaModel;
    // No simulation is installed in this test: the silent pseudo-terminal is the computer. The
    // round with the library is passed over when the program was built without it; the other round
    // runs in both builds.
    for (const bool inUse : {false, true}) {
        if (inUse && !thdc::libdivecomputer_available())
            continue;
        SCOPED_TRACE(inUse ? "libdivecomputer in use" : "without libdivecomputer");
        TearDown();
        SetUp();
        thdc::libdivecomputer_set_in_use(inUse);
        THTest::LogCapture log;

        RecordingHost &host = download();
        // Put back right after the run and before the checks, because the switch is global and
        // would otherwise reach into the tests that follow.
        thdc::libdivecomputer_set_in_use(true);

        if (inUse) {
            // The reason is nested: the failed read with its status, then the device layer's own
            // sentence with the library's name for that status. Opening succeeded here, so the
            // text for a device that does not open is not used.
            EXPECT_EQ(host.callsOf(QStringLiteral("error")),
                      QStringList{downloadError(withDeviceReason(
                          THLocalized(QStringLiteral("FailedReadingMemory")).arg(int(thdc::STATUS_TIMEOUT)),
                          THLocalized(QStringLiteral("DeviceNoAnswer"))
                              .arg(int(thdc::STATUS_TIMEOUT))
                              .arg(QStringLiteral("timeout"))))});
            EXPECT_TRUE(log.contains(QStringLiteral("cressi_goa.c"))) << "libdivecomputer's own account is logged";
        } else {
            const QString missing = THLocalized(QStringLiteral("LibdivecomputerMissing")).arg(computer);
            EXPECT_TRUE(missing.contains(QStringLiteral("scripts/deps.sh")));
            // Without the library the failure already comes at opening, so the family's literal
            // text leads and the missing library is the detail.
            EXPECT_EQ(
                host.callsOf(QStringLiteral("error")),
                QStringList{downloadError(withDeviceReason(QStringLiteral("Failed to open the device."), missing))});
            EXPECT_TRUE(m_terminal.read(1, 100).isEmpty()) << "nothing was said to the computer";
        }
        EXPECT_EQ(host.endCount, 1);
        EXPECT_EQ(countOf(THDive::entityName()), 0);
        EXPECT_TRUE(portIsFree(m_terminal.path()));
    }
}
