// Whole downloads of the families whose dives go to a brand parser: the Scubapro G2 over USB-HID
// (the Meridian over a serial port), the Cressi Goa over an FTDI cable or a serial port and the
// Suunto EON Steel over USB-HID, each from a simulated computer into the store.

#include "THDownloadTestSupport.h"
#include "parsers/support/G2LogWriter.h"
#include "parsers/support/GoaLogWriter.h"

#include "download/THImportMode.h"
#include "download/THImporter_CressiGoa.h"
#include "download/THImporter_G2.h"
#include "download/THImporter_SuuntoEon.h"
#include "model/THDive.h"
#include "model/THGearItem.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "simulators/device/SimulatedDevice.h"
#include "platform/store/THFetchRequest.h"
#include "support/THTestSupport.h"

#include <QFile>

using namespace THDownloadTest;

namespace {

// Each test builds raw dives with a log writer, lists them newest first in a simulated computer,
// installs that computer for its family and runs a real importer to its end. The result is then
// checked from three sides: what the simulation saw (transport, events, fingerprint, dives handed
// over), what the recording host was told, and what the store holds. The simulation has to be
// installed before the download starts, since the importer finds it by family. Settings, import
// mode and store are shared state, so tests that run several cases call TearDown and SetUp between
// them.
constexpr unsigned int kSerial = 4321;

// Copies by range and not as a C string, because dive data holds zero bytes that would otherwise
// cut it short.
std::vector<unsigned char> bytesOf(const QByteArray &bytes)
{
    return std::vector<unsigned char>(bytes.cbegin(), bytes.cend());
}

// Lowest byte first, whatever the host's byte order: 2000 is 0x7D0 and becomes D0 07 00 00.
std::vector<unsigned char> littleEndian(quint32 value)
{
    return {static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>((value >> 8) & 0xFF),
            static_cast<unsigned char>((value >> 16) & 0xFF), static_cast<unsigned char>((value >> 24) & 0xFF)};
}

// A G2 dive whose stamp (half-seconds since 2000) is its fingerprint too.
thdc::simulated_dive g2Dive(quint32 stamp, bool shortLayout = true)
{
    G2Log::Writer log;
    // The layout has to agree with the model number the simulated computer reports: the tests pair
    // model 50 with the short one, and 32 and 99 with the long one.
    log.shortLayout = shortLayout;
    log.stamp = stamp;
    log.depth(100).depth(600).depth(300);
    // The fingerprint repeats the stamp, so a test can foretell what the importer sends after
    // storing a dive: for stamp 2000 it is littleEndian(2000).
    return {bytesOf(log.bytes()), littleEndian(stamp)};
}

// Twenty bytes are too few for a G2 dive, so the parser refuses them with ParserDataTooShort. The
// one-byte fingerprint cannot equal the four-byte one of a g2Dive.
thdc::simulated_dive damagedG2Dive()
{
    return {bytesOf(QByteArray(20, '\x01')), {0xEE}};
}

// The day goes into both the log and the fingerprint, so dives of different days differ in both.
// It has to fit in one byte.
thdc::simulated_dive goaDive(int day)
{
    GoaLog::Writer log;
    log.day = day;
    log.depth(3).timeStep(20).depth(12).timeStep(20).depth(4);
    return {bytesOf(log.bytes()), {static_cast<unsigned char>(day)}};
}

// The real EON Steel dive as the computer's download hands it over, optionally with another
// start text of the same length.
QByteArray realEonDive(const QByteArray &start = QByteArray())
{
    // Without the shared fixture the path is empty and so is the returned dive. Callers test for
    // that and skip, or leave the family out, so a missing file is not a failure.
    const QString path = THTest::sharedFixture(QStringLiteral("eonsteel/SuuntoEONSteelDump.bin"));
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    // The dump starts with 12 bytes that are not part of what the download hands over. A file no
    // longer than that gives an empty dive, which callers treat like a missing one.
    QByteArray dive = file.readAll().mid(12);
    // The text is swapped in place inside binary data. A replacement of another length would shift
    // the bytes behind it, so callers pass 19 characters, as in the original. An empty start
    // leaves the real dive as it is.
    if (!start.isEmpty())
        dive.replace(QByteArray("2018-09-02T11:43:14"), start);
    return dive;
}

// Fixture for the three families. It offers a pseudo-terminal as the configured serial port and
// has one download helper for each importer, all ending in the download template.
class ParserFamilyImporterTest : public DownloadStoreTest {
protected:
    void SetUp() override
    {
        DownloadStoreTest::SetUp();
        ASSERT_TRUE(m_terminal.isValid());
        // Importers that use a serial port read its path from this setting, and a test that wants
        // no port removes it. The terminal belongs to the test object, so a TearDown and SetUp
        // inside a test writes the same path again.
        THSettings::shared().setValue(QStringLiteral("serialPort"), m_terminal.path());
    }

    // Makes a new simulation on each call, so its observations start from nothing. The caller
    // shares the object with the registry and can read the observations after the download has
    // ended. The configuration is taken by value, so a test can change its own copy and install it
    // again.
    std::shared_ptr<thdc::simulation> install(thdc::family_t family, thdc::simulation_config config)
    {
        auto simulation = std::make_shared<thdc::simulation>(std::move(config));
        thdc::simulation_install(family, simulation);
        return simulation;
    }

    // Sets an importer up with type, brand and model, runs it and returns the host for the checks.
    // The brand and model given here are the names that later appear in error reports, whatever
    // number the computer reports.
    template <typename Importer>
    std::unique_ptr<RecordingHost> download(const QString &type, const QString &brand, const QString &model,
                                            const std::function<void(Importer &)> &adjust = {})
    {
        auto host = std::make_unique<RecordingHost>(m_context.get());
        auto importer = std::make_shared<Importer>();
        importer->setPsc(m_coordinator);
        importer->setDeviceType(type);
        importer->setSelectedManufacturer(brand);
        importer->setModel(model);
        importer->setDeviceRoot(m_dir.filePath(QStringLiteral("dev")));
        // Runs last before the start, so it can override the settings above. An empty
        // std::function would throw when called, hence the test.
        if (adjust)
            adjust(*importer);
        // EXPECT and not ASSERT, because the fatal macros cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(runToEnd(importer, *host));
        // A run has to report its end exactly once, whether as complete or as error. On a mismatch
        // the whole list of calls is printed.
        EXPECT_EQ(host->endCount, 1) << host->calls.join(QLatin1Char('\n')).toStdString();
        return host;
    }

    // The type alone moves the download to another transport: with meridianType it goes over the
    // serial port, while brand and model stay Scubapro G2.
    std::unique_ptr<RecordingHost> downloadG2(const QString &type = QStringLiteral("THImporterScubaproG2"))
    {
        return download<THImporter_G2>(type, QStringLiteral("Scubapro"), QStringLiteral("G2"));
    }
    std::unique_ptr<RecordingHost> downloadGoa()
    {
        return download<THImporter_CressiGoa>(QStringLiteral("THImporterGoa"), QStringLiteral("Cressi"),
                                              QStringLiteral("Goa"));
    }
    std::unique_ptr<RecordingHost> downloadEon()
    {
        return download<THImporter_SuuntoEon>(QStringLiteral("THImporterEonSteel"), QStringLiteral("Suunto"),
                                              QStringLiteral("EON Steel"));
    }

    // The default model 50 belongs with dives in the short layout. A caller who passes another
    // number has to build the dives with the long one.
    static thdc::simulation_config g2Computer(std::vector<thdc::simulated_dive> dives, unsigned int model = 50)
    {
        thdc::simulation_config config;
        config.devinfo = {model, 0x0200, kSerial};
        config.dives = std::move(dives);
        // Attached by default, so a test for a missing device has to switch it off. It does not
        // force the transport: the Meridian test leaves it on and still expects the serial port.
        config.usbhidAttached = true;
        return config;
    }

    // Builds the end report as the host records it, "error:" and the localized text. With an empty
    // reason the result serves as a prefix for startsWith, which needs the reason to stand at the
    // end of that text.
    static QString error(const QString &computer, const QString &reason)
    {
        return QStringLiteral("error:") + THLocalized(QStringLiteral("FailedDownload")).arg(computer, reason);
    }

    PseudoTerminal m_terminal;
};

}

TEST_F(ParserFamilyImporterTest, G2DivesGoThroughTheParserOverUsbHid)
{
    auto simulation = install(thdc::FAMILY_UWATEC_SMART, g2Computer({g2Dive(3000), g2Dive(2000)}));
    const auto host = downloadG2();
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:2")});
    // The first two texts are enough here, since more status lines follow while dives are
    // imported.
    EXPECT_EQ(
        host->callsOf(QStringLiteral("status")).mid(0, 2),
        (QStringList{QStringLiteral("Looking for device..."), QStringLiteral("Device Found! Downloading dives...")}));
    const thdc::simulation_observations seen = simulation->observations();
    EXPECT_EQ(seen.transport, thdc::TRANSPORT_USBHID);
    EXPECT_EQ(seen.eventMask, unsigned(thdc::EVENT_DEVINFO | thdc::EVENT_WAITING));
    // The store was empty, so there was no earlier dive to take a fingerprint from.
    EXPECT_TRUE(seen.fingerprint.empty());
    // The computer hands over stamp 3000 first, but the identifiers are compared in ascending
    // order. Each is the serial number, a dash and the stamp.
    EXPECT_EQ(diveIdentifiers(), (QStringList{QStringLiteral("4321-2000"), QStringLiteral("4321-3000")}));
    const QList<THManagedObject *> dives = m_context->executeFetchRequest(THFetchRequest(THDive::entityName()));
    // The request sets no order, so first() may be either dive. Both come from the same computer,
    // which makes the check valid for each.
    THGearItem *computer = static_cast<THDive *>(dives.first())->computerItem();
    ASSERT_TRUE(computer);
    EXPECT_EQ(computer->name(), QStringLiteral("G2"));
    EXPECT_EQ(computer->valueForKey(QStringLiteral("serial")).toString(), QStringLiteral("4321"));
}

TEST_F(ParserFamilyImporterTest, G2FingerprintComesFromTheNewestStoredDiveInOnlyNewMode)
{
    // The fingerprint is the one the importer must have sent. The counts tell dives handed over
    // from dives stored, because a known dive may be read and then dropped.
    struct Case {
        const char *name;
        THImportMode mode;
        unsigned int model;
        std::vector<unsigned char> fingerprint;
        unsigned int delivered;
        int added;
    };
    // In each row the store holds 2000 and 1000 and the computer offers 3000, 2000 and 1000. With
    // fingerprint 2000 one dive is read and added. Check all reads three and adds 3000. All dives
    // stores three again, five in total. The unknown model reads 3000 and then 2000, which it
    // recognises, so two are read and one is added.
    const Case cases[] = {
        {"only new: newer dives only", THImportMode::OnlyNewDives, 50, littleEndian(2000), 1, 1},
        {"check all: no fingerprint", THImportMode::CheckAll, 50, {}, 3, 1},
        {"all dives: no fingerprint", THImportMode::AllDives, 50, {}, 3, 3},
        // A model outside the table has no name, so no stored computer and no fingerprint: the
        // walk stops at the first known dive instead.
        {"unknown model", THImportMode::OnlyNewDives, 99, {}, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the store and resets the settings for the next row. TearDown comes first because
        // the framework has already run SetUp, and the last SetUp is matched by the framework's
        // own TearDown.
        TearDown();
        SetUp();
        // A first download stores two dives of the computer.
        install(thdc::FAMILY_UWATEC_SMART, g2Computer({g2Dive(2000), g2Dive(1000)}));
        ASSERT_EQ(downloadG2()->ends(), QStringList{QStringLiteral("complete:2")});

        // Set after the first download, so that the mode under test governs the second one alone.
        THImportModes::setCurrentMode(c.mode);
        // A computer the table does not name is read with the long header layout.
        const bool shortLayout = c.model == 50;
        auto simulation = install(
            thdc::FAMILY_UWATEC_SMART,
            g2Computer({g2Dive(3000, shortLayout), g2Dive(2000, shortLayout), g2Dive(1000, shortLayout)}, c.model));
        const auto host = downloadG2();
        EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:%1").arg(c.added)});
        EXPECT_EQ(simulation->observations().fingerprint, c.fingerprint);
        EXPECT_EQ(simulation->observations().divesDelivered, c.delivered);
        EXPECT_EQ(countOf(THDive::entityName()), 2 + c.added);
    }
}

// The damaged dive lies between two good ones. Three delivered dives show that the walk went on,
// and both good ones are stored. The error is held back to the end, where it replaces the complete
// report and the post-processing.
TEST_F(ParserFamilyImporterTest, G2DiveThatCannotBeReadDoesNotStopTheWalkButEndsInItsError)
{
    auto simulation = install(thdc::FAMILY_UWATEC_SMART, g2Computer({g2Dive(3000), damagedG2Dive(), g2Dive(1000)}));
    const auto host = downloadG2();
    EXPECT_EQ(host->ends(),
              QStringList{error(QStringLiteral("Scubapro G2"), THLocalized(QStringLiteral("ParserDataTooShort")))});
    EXPECT_EQ(simulation->observations().divesDelivered, 3u);
    EXPECT_EQ(diveIdentifiers(), (QStringList{QStringLiteral("4321-1000"), QStringLiteral("4321-3000")}));
    EXPECT_TRUE(host->callsOf(QStringLiteral("postProcess")).isEmpty());
}

TEST_F(ParserFamilyImporterTest, MeridianUsesTheSerialPortAndG2ItsTexts)
{
    // Model 32 goes with the long header layout, hence false for the short one.
    auto simulation = install(thdc::FAMILY_UWATEC_SMART, g2Computer({g2Dive(3000, false)}, 32));
    auto host = downloadG2(THImporter_G2::meridianType);
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:1")});
    EXPECT_EQ(simulation->observations().transport, thdc::TRANSPORT_SERIAL);

    // Without a port, and a G2 without a USB-HID device.
    THSettings::shared().remove(QStringLiteral("serialPort"));
    host = downloadG2(THImporter_G2::meridianType);
    EXPECT_EQ(host->ends(),
              QStringList{error(QStringLiteral("Scubapro G2"), THLocalized(QStringLiteral("NoDeviceFound")))});
    // This time the USB-HID device is missing, for the plain G2 type. The serial port is still
    // unset, but that type does not need it.
    thdc::simulation_config detached = g2Computer({g2Dive(3000)});
    detached.usbhidAttached = false;
    install(thdc::FAMILY_UWATEC_SMART, detached);
    host = downloadG2();
    EXPECT_EQ(host->ends(),
              QStringList{error(QStringLiteral("Scubapro G2"), QStringLiteral("Failed to open hid device."))});
}

TEST_F(ParserFamilyImporterTest, GoaTriesItsCableBeforeTheSerialPort)
{
    struct Case {
        const char *name;
        bool cable;
        unsigned int model;
        const char *modelName;
    };
    const Case cases[] = {
        {"cable", true, 2, "Goa"},
        {"serial port", false, 1, "Cartesio"},
        {"unknown model", false, 7, "Unknown"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Declared outside the condition so that the fake cable outlives the download and can be
        // asked what was written. It goes at the end of each pass, so the next case starts without
        // a cable.
        std::unique_ptr<FakeCables> cables;
        if (c.cable)
            cables = std::make_unique<FakeCables>(std::vector<FakeCableScript>{{0x0403, 0x87D0, {}, 0, false}});
        thdc::simulation_config config;
        config.devinfo = {c.model, 1, kSerial};
        config.dives = {goaDive(14), goaDive(12)};
        // The simulated computer writes these bytes to the transport the download opened. Where
        // they turn up shows which way was taken. In the cable case the serial port is configured
        // too, so finding them on the cable proves its precedence.
        config.greeting = {'h', 'i'};
        auto simulation = install(thdc::FAMILY_CRESSI_GOA, config);
        const auto host = downloadGoa();
        EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:2")});
        EXPECT_EQ(simulation->observations().eventMask,
                  unsigned(thdc::EVENT_PROGRESS | thdc::EVENT_DEVINFO | thdc::EVENT_WAITING));
        // Progress events are requested for this family, and they reach the diver as status texts
        // with a percent sign.
        EXPECT_FALSE(host->callsOf(QStringLiteral("status")).filter(QStringLiteral("%")).isEmpty());
        if (c.cable) {
            EXPECT_EQ(cables->backend().written(), QByteArray("hi"));
        } else {
            EXPECT_EQ(m_terminal.read(2), QByteArray("hi"));
        }
        const QList<THManagedObject *> dives = m_context->executeFetchRequest(THFetchRequest(THDive::entityName()));
        ASSERT_EQ(dives.size(), 2);
        // The name follows the model number the computer reports and not the Goa chosen for the
        // download: 1 gives Cartesio, and the unlisted 7 gives Unknown.
        EXPECT_EQ(dives.first()->valueForKey(QStringLiteral("computer")).toString(),
                  QStringLiteral("Cressi ") + QLatin1String(c.modelName));
        EXPECT_EQ(static_cast<THDive *>(dives.first())->computerSerial(), QStringLiteral("4321"));
    }
}

TEST_F(ParserFamilyImporterTest, GoaDiveThatCannotBeReadEndsTheDownload)
{
    thdc::simulation_config config;
    config.devinfo = {2, 1, kSerial};
    GoaLog::Writer broken;
    // The parser does not accept this mode. Unlike the G2, the walk stops at once: the dives of
    // day 14 and 13 are delivered, day 10 is not, and day 14 stays in the store.
    broken.mode = 7;
    broken.day = 13;
    config.dives = {goaDive(14), {bytesOf(broken.bytes()), {0xEE}}, goaDive(10)};
    auto simulation = install(thdc::FAMILY_CRESSI_GOA, config);
    const auto host = downloadGoa();
    ASSERT_EQ(host->endCalls(), QStringList{QStringLiteral("error")});
    EXPECT_TRUE(host->ends().first().startsWith(error(QStringLiteral("Cressi Goa"), QString())));
    EXPECT_EQ(simulation->observations().divesDelivered, 2u);
    EXPECT_EQ(countOf(THDive::entityName()), 1);
}

TEST_F(ParserFamilyImporterTest, EonSteelRealDiveCarriesTheComputerOfItsLog)
{
    const QByteArray dive = realEonDive();
    if (dive.isEmpty())
        GTEST_SKIP() << "the shared fixture eonsteel/SuuntoEONSteelDump.bin is not available";
    thdc::simulation_config config;
    config.usbhidAttached = true;
    // The computer sends no device information, so the name and serial number checked below can
    // come from nowhere but the dive's own log.
    config.sendDevinfo = false;
    config.dives = {{bytesOf(dive), {1}}};
    auto simulation = install(thdc::FAMILY_SUUNTO_EONSTEEL, config);
    const auto host = downloadEon();
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:1")});
    // No events of its own: only the computer's waiting for the diver, for the status line.
    EXPECT_EQ(simulation->observations().eventMask, unsigned(thdc::EVENT_WAITING));
    EXPECT_TRUE(host->callsOf(QStringLiteral("status")).contains(THLocalized(QStringLiteral("ImportedOne"))));

    const QList<THManagedObject *> dives = m_context->executeFetchRequest(THFetchRequest(THDive::entityName()));
    ASSERT_EQ(dives.size(), 1);
    auto *stored = static_cast<THDive *>(dives.first());
    // The stored date drops the seconds, while the identifier below keeps them: 11:43:14 appears
    // there as 114314, followed by the serial number.
    EXPECT_EQ(stored->date(), QDateTime(QDate(2018, 9, 2), QTime(11, 43)));
    EXPECT_EQ(stored->identifier(), QStringLiteral("20180902114314-1729101043"));
    THGearItem *computer = stored->computerItem();
    ASSERT_TRUE(computer);
    EXPECT_EQ(computer->name(), QStringLiteral("EON Steel"));
    EXPECT_EQ(computer->valueForKey(QStringLiteral("serial")).toString(), QStringLiteral("1729101043"));
}

TEST_F(ParserFamilyImporterTest, EonSteelSkipsIncompleteDivesAndEndsOnABadOne)
{
    if (realEonDive().isEmpty())
        GTEST_SKIP() << "the shared fixture eonsteel/SuuntoEONSteelDump.bin is not available";
    // The first 12 bytes of the dive stand for one that was not finished. It is passed over
    // without an error, so the run is complete with the two others.
    const QByteArray incomplete = realEonDive().left(12);
    thdc::simulation_config config;
    config.usbhidAttached = true;
    config.dives = {
        {bytesOf(realEonDive("2019-01-05T08:00:00")), {3}}, {bytesOf(incomplete), {2}}, {bytesOf(realEonDive()), {1}}};
    install(thdc::FAMILY_SUUNTO_EONSTEEL, config);
    auto host = downloadEon();
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:2")});
    EXPECT_EQ(diveIdentifiers(),
              (QStringList{QStringLiteral("20180902114314-1729101043"), QStringLiteral("20190105080000-1729101043")}));

    TearDown();
    SetUp();
    // The remaining settings carry over from above. Month 13 and day 45 keep the text length but
    // are no date, so the parser fails on the second dive and the older, good one is not asked
    // for.
    config.dives = {{bytesOf(realEonDive("2019-01-05T08:00:00")), {3}},
                    {bytesOf(realEonDive("2019-13-45T08:00:00")), {2}},
                    {bytesOf(realEonDive()), {1}}};
    auto simulation = install(thdc::FAMILY_SUUNTO_EONSTEEL, config);
    host = downloadEon();
    EXPECT_EQ(host->ends(),
              QStringList{error(QStringLiteral("Suunto EON Steel"), THLocalized(QStringLiteral("ParserInvalidDate")))});
    EXPECT_EQ(simulation->observations().divesDelivered, 2u);
    EXPECT_EQ(diveIdentifiers(), QStringList{QStringLiteral("20190105080000-1729101043")});
}

TEST_F(ParserFamilyImporterTest, KnownDivesFollowTheImportModeInEveryFamily)
{
    // Install and download are stored as functions because each mode runs them twice, with a new
    // simulation every time.
    struct Family {
        const char *name;
        std::function<std::shared_ptr<thdc::simulation>()> install;
        std::function<std::unique_ptr<RecordingHost>()> download;
        // Dives read in the only-new mode: up to the known one, or (with a fingerprint of the
        // known dive) only the newer one.
        unsigned int onlyNewDelivered = 2;
    };
    const QByteArray eon = realEonDive();
    // The G2 has a fingerprint of the known dive, so the computer sends just the newer one and the
    // count is 1. The other families keep the default 2: the new dive and the known one, which has
    // to be read to be recognised.
    std::vector<Family> families = {
        {"G2",
         [this] {
             return install(thdc::FAMILY_UWATEC_SMART, g2Computer({g2Dive(3000), g2Dive(2000), g2Dive(1000)}));
         },
         [this] { return downloadG2(); }, 1},
        {"Goa",
         [this] {
             thdc::simulation_config config;
             config.devinfo = {2, 1, kSerial};
             config.dives = {goaDive(14), goaDive(12), goaDive(10)};
             return install(thdc::FAMILY_CRESSI_GOA, config);
         },
         [this] { return downloadGoa(); }},
    };
    if (!eon.isEmpty()) {
        families.push_back({"EON Steel",
                            [this] {
                                thdc::simulation_config config;
                                config.usbhidAttached = true;
                                config.dives = {{bytesOf(realEonDive("2019-03-03T10:00:00")), {3}},
                                                {bytesOf(realEonDive("2019-02-02T10:00:00")), {2}},
                                                {bytesOf(realEonDive()), {1}}};
                                return install(thdc::FAMILY_SUUNTO_EONSTEEL, config);
                            },
                            [this] { return downloadEon(); }});
    }
    struct Mode {
        THImportMode mode;
        unsigned int delivered; // on the second download, the middle dive known
        int added;
    };
    const Mode modes[] = {
        {THImportMode::OnlyNewDives, 2, 1}, {THImportMode::CheckAll, 3, 2}, {THImportMode::AllDives, 3, 3}};
    for (const Family &family : families) {
        for (const Mode &m : modes) {
            SCOPED_TRACE(QStringLiteral("%1, mode %2").arg(family.name).arg(int(m.mode)).toStdString());
            TearDown();
            SetUp();
            // Learn the middle dive's identifier from a first download of all three, then keep it only.
            THImportModes::setCurrentMode(THImportMode::AllDives);
            family.install();
            ASSERT_EQ(family.download()->endCalls(), QStringList{QStringLiteral("complete")});
            // The identifiers are in ascending order, so all[1] is the middle dive, for the G2 the
            // one with stamp 2000.
            const QStringList all = diveIdentifiers();
            ASSERT_EQ(all.size(), 3);
            for (THManagedObject *dive : m_context->executeFetchRequest(THFetchRequest(THDive::entityName())))
                if (dive->valueForKey(QStringLiteral("identifier")).toString() != all[1])
                    m_context->deleteObject(dive);
            THError saveError;
            // The deletions have to be saved before the second download, which then finds a single
            // known dive.
            ASSERT_TRUE(m_context->save(&saveError));

            THImportModes::setCurrentMode(m.mode);
            auto simulation = family.install();
            const auto host = family.download();
            EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:%1").arg(m.added)});
            EXPECT_EQ(simulation->observations().divesDelivered,
                      m.mode == THImportMode::OnlyNewDives ? family.onlyNewDelivered : m.delivered);
            // One dive was kept and the new ones are added to it. All dives ends with four, as the
            // known dive is stored a second time.
            EXPECT_EQ(countOf(THDive::entityName()), 1 + m.added);
        }
    }
}
