// Whole Oceanic/Pelagic downloads: a simulated computer of the family the importer type selects
// hands its dives through the importer's callbacks and decoders (the Atom 2 parser or the
// inline decoders) into the store, over a pseudo-terminal serial port or an FTDI cable.

#include "THDownloadTestSupport.h"
#include "parsers/support/Atom2DiveWriter.h"

#include "download/THImportMode.h"
#include "download/THImporter_Pelagic.h"
#include "download/THPelagicModels.h"
#include "model/THDive.h"
#include "model/THGearItem.h"
#include "parsers/THParserAtom2Models.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "simulators/device/SimulatedDevice.h"
#include "platform/store/THFetchRequest.h"
#include "support/THTestSupport.h"

#include <QSet>

using namespace THDownloadTest;
using Atom2Fixture::DiveWriter;

namespace {

// Each test encodes small dives byte by byte or with a writer, gives them newest first to a
// simulated computer and runs the importer until it reports its end. The importer type picks the
// device family, and the model number the computer reports then picks brand, model name and
// decoder. Checks cover the stored dives, the host's record of calls and the simulation's count of
// dives handed over. The simulation has to be installed before the download, and tests with
// several cases renew store and settings through TearDown and SetUp.
constexpr unsigned int kPelagicSerial = 12345;

std::vector<unsigned char> toVector(const QByteArray &bytes)
{
    return std::vector<unsigned char>(bytes.cbegin(), bytes.cend());
}

// An Atom 2 family dive of the model, starting on that day at 10:00.
QByteArray atom2Dive(const QString &model, int day, int feet = 60)
{
    // The writer lays the dive out for this model name, so it has to be the name the importer will
    // find for the model number of the simulated computer.
    DiveWriter writer(model);
    writer.date(2024, 4, day, 10, 0).intervalIndex(1);
    // Depth is written in sixteenths of a foot. For 60 feet the first sample is 960, and the
    // second, feet * 8, is half that depth, 30 feet. The first is therefore the maximum.
    writer.regular({.depth = feet * 16, .temperature = 70}).regular({.depth = feet * 8, .temperature = 71});
    return writer.bytes();
}

// Small dives of the inline decoders' layouts (the decoder tests cover their fields).
QByteArray f10Dive(int headerSize, int day = 0x14)
{
    QByteArray b(headerSize, '\0');
    b[0] = 0x02; // repetitive dive 2
    b[6] = 0x23, b[7] = 0x07, b[8] = char(day); // 2023-07-14
    b[12] = 0x30, b[13] = 0x89, b[14] = 0x15; // 21:30:15
    // In the 48-byte header this byte stays zero, and the F10 is expected to have a sample
    // interval of 1 s.
    if (headerSize == 80)
        b[41] = 3; // the F11's interval: 2 s
    b.append(QByteArray::fromHex("40008000c000"));
    return b;
}

// The two temperatures go into neighbouring bytes of the same sample. With different values a test
// can tell which of them a model's decoder reads.
QByteArray veo250Dive(int temperature6, int temperature7, int day = 9)
{
    QByteArray b(40, '\0');
    // The day shares its byte with part of the year, so it has to stay below 32. Day 9 gives 0x29.
    b[1] = char(0x20 | day); // day 9, year offset 16
    b[2] = 5, b[3] = 8; // 08:05
    // The upper half adds 3 to the offset 16 of byte 1. With the year base 2000 of the React Pro
    // that makes 2019.
    b[5] = 0x30; // year offset + 3
    // The month is in the upper half of the byte, which is why a test can make it month 13 with
    // 0xD0.
    b[7] = char(0x60); // June
    b[39] = 1; // 15 s (30 s on the React Pro models)
    // The single sample takes bytes 40 to 47, right after the header, and the next two lines fill
    // in its last two bytes.
    b.append(QByteArray::fromHex("0100280000000000"));
    b[40 + 6] = char(temperature6);
    b[40 + 7] = char(temperature7);
    b.append(QByteArray(16, '\0'));
    return b;
}

// The minute is binary-coded decimal, 0x20 for 20. With the fixed 2 pm it yields 14:20, so dives
// that differ in their minute get different identifiers, here one ending in 142000.
QByteArray vtproDive(int minute = 0x20)
{
    QByteArray b(40, '\0');
    b[0] = char(minute);
    b[1] = char(0x80 | 0x02); // 2 pm
    b[3] = 0x11, b[4] = 0x50; // 11 May
    b[34] = 0x20, b[35] = 0x40; // 2012
    b[39] = 0x20; // 30 s
    b.append(QByteArray::fromHex("0000002100004600"));
    b.append(QByteArray(16, '\0'));
    return b;
}

// A VT Pro dive whose timestamps run backwards, so the decoder gives it up.
QByteArray brokenVtproDive(int minute)
{
    QByteArray b = vtproDive(minute);
    // The first sample ends at byte 48. After these two insertions the samples begin with 00, 01
    // and 00, so the third lies before the second in time.
    b.insert(48, QByteArray::fromHex("0100002100004600"));
    b.insert(56, QByteArray::fromHex("0000002100004600"));
    return b;
}

// The end reports with their arguments ("complete:2").
QStringList endsOf(const RecordingHost &host)
{
    return host.ends();
}

thdc::simulation_config device(unsigned int model, const std::vector<QByteArray> &newestFirst)
{
    thdc::simulation_config config;
    config.devinfo = {model, 0x0100, kPelagicSerial};
    // Fingerprints count up from 1 in the order of the list, so the dives of one computer are told
    // apart by them, up to 255.
    int n = 0;
    for (const QByteArray &dive : newestFirst)
        config.dives.push_back({toVector(dive), {static_cast<unsigned char>(++n)}});
    return config;
}

// Fixture for this importer. It configures a pseudo-terminal as the serial port and keeps the last
// importer alive beyond its run.
class PelagicImporterTest : public DownloadStoreTest {
protected:
    void SetUp() override
    {
        DownloadStoreTest::SetUp();
        ASSERT_TRUE(m_terminal.isValid());
        THSettings::shared().setValue(QStringLiteral("serialPort"), m_terminal.path());
    }

    // The returned pointer shares the simulation with the registry, so a test can read its
    // observations after the run. A later call for the same family puts a new simulation in place.
    std::shared_ptr<thdc::simulation> install(thdc::family_t family, thdc::simulation_config config)
    {
        auto simulation = std::make_shared<thdc::simulation>(std::move(config));
        thdc::simulation_install(family, simulation);
        return simulation;
    }

    // Runs a download of the type for the selected model and answers the host that saw it.
    std::unique_ptr<RecordingHost> download(const QString &deviceType, const QString &model = QStringLiteral("VT4"),
                                            const std::function<void(THImporter_Pelagic &)> &adjust = {})
    {
        // The host records the calls of one run, so each download gets its own, and the end count
        // below covers this run alone.
        auto host = std::make_unique<RecordingHost>(m_context.get());
        auto importer = std::make_shared<THImporter_Pelagic>();
        importer->setPsc(m_coordinator);
        importer->setDeviceType(deviceType);
        importer->setSelectedManufacturer(QStringLiteral("Oceanic"));
        importer->setModel(model);
        importer->setDeviceRoot(m_dir.filePath(QStringLiteral("dev")));
        // Called when the importer is fully set up but not yet started. The cancel test uses this
        // moment to get hold of the importer.
        if (adjust)
            adjust(*importer);
        // Held by the fixture too, so the importer is not destroyed when this function returns.
        m_importer = importer;
        EXPECT_TRUE(runToEnd(importer, *host));
        EXPECT_EQ(host->endCount, 1) << host->calls.join(QLatin1Char('\n')).toStdString();
        return host;
    }

    QList<THDive *> dives()
    {
        QList<THDive *> result;
        for (THManagedObject *object : m_context->executeFetchRequest(THFetchRequest(THDive::entityName())))
            result.append(static_cast<THDive *>(object));
        // The request has no order of its own. The identifiers are the serial number and a
        // timestamp of fixed width, so comparing them as text puts the dives of one computer in
        // order of date.
        std::sort(result.begin(), result.end(), [](THDive *a, THDive *b) { return a->identifier() < b->identifier(); });
        return result;
    }

    // The brand is the one download() sets. The model has to be the one the test passed to
    // download(), because the report names the selected computer and not the detected one.
    QString downloadError(const QString &reason, const QString &model = QStringLiteral("VT4"))
    {
        return THLocalized(QStringLiteral("FailedDownload")).arg(QStringLiteral("Oceanic ") + model, reason);
    }

    PseudoTerminal m_terminal;
    std::shared_ptr<THImporter_Pelagic> m_importer;
};

TEST_F(PelagicImporterTest, AnAtom2DownloadGoesThroughTheParserIntoTheStore)
{
    auto simulation =
        install(thdc::FAMILY_OCEANIC_ATOM2,
                device(0x4447, {atom2Dive(QStringLiteral("VT4"), 20), atom2Dive(QStringLiteral("VT4"), 12)}));
    const auto host = download(QStringLiteral("THImporterAtom2"));

    EXPECT_EQ(endsOf(*host), QStringList{QStringLiteral("complete:2")});
    // One report for each dive with the running count, followed by a single post-processing call
    // for both.
    EXPECT_EQ(host->callsOf(QStringLiteral("progress")), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(host->callsOf(QStringLiteral("postProcess")), QStringList{QStringLiteral("2")});
    EXPECT_EQ(simulation->observations().eventMask, unsigned(thdc::EVENT_DEVINFO | thdc::EVENT_WAITING));
    EXPECT_EQ(simulation->observations().transport, thdc::TRANSPORT_SERIAL);

    const QList<THDive *> stored = dives();
    ASSERT_EQ(stored.size(), 2);
    // Day 12 comes first here although the computer sent day 20 first, because dives() sorts by
    // identifier.
    EXPECT_EQ(stored[0]->identifier(), QStringLiteral("12345-20240412100000"));
    EXPECT_EQ(stored[1]->identifier(), QStringLiteral("12345-20240420100000"));
    for (THDive *dive : stored) {
        EXPECT_EQ(dive->valueForKey(QStringLiteral("computer")).toString(), QStringLiteral("Oceanic VT4"));
        EXPECT_EQ(dive->computerSerial(), QStringLiteral("12345"));
        EXPECT_EQ(dive->valueForKey(QStringLiteral("dataSource")).toString(), QStringLiteral("Oceanic VT4"));
        EXPECT_EQ(dive->valueForKey(QStringLiteral("parserType")).toString(), QStringLiteral("oceanic_atom2_parser"));
        EXPECT_EQ(dive->actualSamples().size(), 2u);
        // The deeper of the two samples, converted to metres: 60 feet are 18.288 m.
        EXPECT_NEAR(dive->valueForKey(QStringLiteral("maxDepth")).toDouble(), 60 * 0.3048, 1e-6);
        EXPECT_EQ(dive->valueForKey(QStringLiteral("sampleInterval")).toDouble(), 15.0);
    }
    // The computer became a gear item of both dives.
    THGearItem *computer = stored[0]->computerItem();
    ASSERT_TRUE(computer);
    EXPECT_EQ(computer->name(), QStringLiteral("VT4"));
    EXPECT_EQ(computer->valueForKey(QStringLiteral("manufacturer")).toString(), QStringLiteral("Oceanic"));
    // Compares the pointers, so the second dive has to refer to the same gear item and not to a
    // copy with equal values.
    EXPECT_EQ(stored[1]->computerItem(), computer);
}

TEST_F(PelagicImporterTest, EachTypeReadsItsFamilyWithItsDecoder)
{
    // The expected computer name follows from the model number. Every case selects the default VT4
    // for the download, so a name taken from that choice would show up as a mismatch.
    struct Case {
        const char *name;
        const char *deviceType;
        thdc::family_t family;
        unsigned int model;
        QByteArray dive;
        const char *computer;
        const char *parserType;
        double sampleInterval;
    };
    // The F10 and F11 share type and family and differ in model number and header size. The Veo
    // 250 and React Pro White get identical bytes, yet the interval byte 1 means 15 s for the
    // first and 30 s for the second.
    const Case cases[] = {
        {"F10", "THImporterF10", thdc::FAMILY_OCEANIC_ATOM2, 0x434D, f10Dive(48), "Aeris F10", "aeris_f10_parser", 1},
        {"F11", "THImporterF10", thdc::FAMILY_OCEANIC_ATOM2, 0x4554, f10Dive(80), "Oceanic F11", "aeris_f10_parser", 2},
        {"Veo 250", "THImporterVeo250", thdc::FAMILY_OCEANIC_VEO250, 0x424C, veo250Dive(50, 70), "Oceanic Veo 250",
         "oceanic_veo250_parser", 15},
        {"VT Pro", "THImporterVTPro", thdc::FAMILY_OCEANIC_VTPRO, 0x4245, vtproDive(), "Oceanic VT Pro",
         "oceanic_vtpro_parser", 30},
        // An Atom 2 download of a React Pro White goes to the Veo 250 decoder.
        {"React Pro White", "THImporterAtom2", thdc::FAMILY_OCEANIC_ATOM2, 0x4354, veo250Dive(50, 70),
         "Genesis React Pro White", "oceanic_veo250_parser", 30},
        {"GEO 2.0", "THImporterAtom2", thdc::FAMILY_OCEANIC_ATOM2, 0x4446, atom2Dive(QStringLiteral("GEO 2.0"), 3),
         "Oceanic GEO 2.0", "oceanic_atom2_parser", 15},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        auto simulation = install(c.family, device(c.model, {c.dive}));
        const auto host = download(QString::fromLatin1(c.deviceType));
        EXPECT_EQ(endsOf(*host), QStringList{QStringLiteral("complete:1")}) << host->calls.join(' ').toStdString();
        const QList<THDive *> stored = dives();
        // Has to hold before stored[0] is used below. If it fails the test ends here.
        ASSERT_EQ(stored.size(), 1);
        EXPECT_EQ(stored[0]->valueForKey(QStringLiteral("computer")).toString(), QString::fromLatin1(c.computer));
        EXPECT_EQ(stored[0]->valueForKey(QStringLiteral("parserType")).toString(), QString::fromLatin1(c.parserType));
        EXPECT_EQ(stored[0]->valueForKey(QStringLiteral("sampleInterval")).toDouble(), c.sampleInterval);
        EXPECT_EQ(stored[0]->computerSerial(), QStringLiteral("12345"));
        EXPECT_FALSE(stored[0]->actualSamples().empty());
        EXPECT_EQ(simulation->observations().divesDelivered, 1u);
    }
}

TEST_F(PelagicImporterTest, ReactProWhiteDivesUseTheReactProVariant)
{
    install(thdc::FAMILY_OCEANIC_ATOM2, device(0x4354, {veo250Dive(50, 70)}));
    const auto host = download(QStringLiteral("THImporterAtom2"));
    ASSERT_EQ(endsOf(*host), QStringList{QStringLiteral("complete:1")});
    const QList<THDive *> stored = dives();
    ASSERT_EQ(stored.size(), 1);
    // Year base 2000 and the temperature of byte 6.
    EXPECT_EQ(stored[0]->date(), QDateTime(QDate(2019, 6, 9), QTime(8, 5)));
    // Byte 6 holds 50 degrees Fahrenheit, which is 10 degrees Celsius. Reading byte 7 with its 70
    // would give about 21.1 and fail.
    EXPECT_NEAR(stored[0]->actualSamples()[0].temp, (50 - 32) / 1.8, 1e-4);
}

TEST_F(PelagicImporterTest, AnUnknownModelNumberStillDownloads)
{
    // Has to exist before the download, since the message is logged while the importer looks up
    // the model number.
    THTest::LogCapture log;
    // The dive is written in the layout belonging to the name Unknown Device, because the parser
    // is given that same name for a number the table does not list.
    install(thdc::FAMILY_OCEANIC_ATOM2, device(0x4A5B, {atom2Dive(QStringLiteral("Unknown Device"), 7)}));
    const auto host = download(QStringLiteral("THImporterAtom2"));
    EXPECT_EQ(endsOf(*host), QStringList{QStringLiteral("complete:1")});
    EXPECT_TRUE(log.contains(QStringLiteral("Unknown Device: 0x4a5b (19035)")));
    const QList<THDive *> stored = dives();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0]->valueForKey(QStringLiteral("computer")).toString(), QStringLiteral("Oceanic Unknown Device"));
}

TEST_F(PelagicImporterTest, TheModelTable)
{
    EXPECT_EQ(THPelagic::modelNames().size(), 89u);
    // A set drops repeated numbers, so its size equals the number of rows as long as each number
    // is listed once.
    QSet<unsigned int> numbers;
    for (const THPelagic::ModelName &row : THPelagic::modelNames())
        numbers.insert(row.number);
    EXPECT_EQ(numbers.size(), 89) << "a model number is listed twice";
    struct Case {
        unsigned int number;
        const char *brand;
        const char *model;
    };
    // Samples from different brands. Number 0 is a real entry, the Atom, so zero must not be taken
    // to mean that no model was reported.
    for (const Case &c : {Case{0x0000, "Oceanic", "Atom"}, Case{0x4151, "Aeris", "A500 AI"},
                          Case{0x425A, "Sherwood", "Insight (Older)"}, Case{0x4354, "Genesis", "React Pro White"},
                          Case{0x4549, "Aeris", "F11"}, Case{0x4742, "Sherwood", "Beacon"},
                          Case{0x4641, "Aqualung", "i450t"}, Case{0x4251, "SeemannSub", "XP5"}}) {
        const THPelagic::Device device = THPelagic::deviceForModelNumber(c.number);
        EXPECT_TRUE(device.known);
        EXPECT_EQ(device.brand, QString::fromLatin1(c.brand));
        EXPECT_EQ(device.model, QString::fromLatin1(c.model));
    }

    // The parser picks its layout by the model name the download reports: every layout but the
    // i470tc's (which no wired download reports) must be reachable under exactly that name.
    QSet<QString> reported;
    for (const THPelagic::ModelName &row : THPelagic::modelNames())
        reported.insert(QString::fromLatin1(row.model));
    for (const THAtom2::Model &layout : THAtom2::models()) {
        // A layout may have no name. It cannot be looked up by one and is left out of the check.
        if (layout.name && QLatin1String(layout.name) != QLatin1String("i470tc")) {
            EXPECT_TRUE(reported.contains(QString::fromLatin1(layout.name))) << layout.name;
        }
    }
}

// The known dive is broken on purpose. It has to be recognised by its header before its samples
// are decoded, otherwise it would count as a second dive left out.
TEST_F(PelagicImporterTest, KnownDivesOfTheInlineDecodersFollowTheImportMode)
{
    struct Case {
        const char *name;
        THImportMode mode;
        QStringList stored;
        unsigned int delivered;
    };
    // Newest first: a new dive, a too-short dive (passed over), the known dive (whose timestamps
    // would make the decoder give it up), and an older dive.
    const QString known = QStringLiteral("12345-20120511143100");
    // Only new reads the new dive, the short one and the known one, then stops, with one dive
    // added. Check all goes on to the dive of 14:20, so four are read and two are added.
    const Case cases[] = {
        {"only new: the known dive ends the walk",
         THImportMode::OnlyNewDives,
         {known, QStringLiteral("12345-20120511143200")},
         3},
        {"check all: the known dive is skipped",
         THImportMode::CheckAll,
         {QStringLiteral("12345-20120511142000"), known, QStringLiteral("12345-20120511143200")},
         4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        THImportModes::setCurrentMode(c.mode);
        // Puts the known dive into the store by its identifier alone. It matches
        // brokenVtproDive(0x31), which starts at 14:31 on the same day.
        insertDive(known);
        auto simulation =
            install(thdc::FAMILY_OCEANIC_VTPRO,
                    device(0x4245, {vtproDive(0x32), QByteArray(40, '\x11'), brokenVtproDive(0x31), vtproDive(0x20)}));
        const auto host = download(QStringLiteral("THImporterVTPro"), QStringLiteral("VT Pro"));
        // The too-short dive was passed over: the run is not complete.
        EXPECT_EQ(endsOf(*host), QStringList{QStringLiteral("error:")
                                             + downloadError(THImporter::incompleteReason(1, c.stored.size() - 1),
                                                             QStringLiteral("VT Pro"))});
        EXPECT_EQ(diveIdentifiers(), c.stored);
        EXPECT_EQ(simulation->observations().divesDelivered, c.delivered);
    }

    // A new dive whose timestamps run backwards is given up; the walk goes on, and the run is not
    // complete.
    TearDown();
    SetUp();
    // The same broken dive as above, but in a store that does not know it. Now its samples are
    // decoded and it is given up, while the older dive behind it is still imported.
    install(thdc::FAMILY_OCEANIC_VTPRO, device(0x4245, {brokenVtproDive(0x31), vtproDive(0x20)}));
    const auto host = download(QStringLiteral("THImporterVTPro"), QStringLiteral("VT Pro"));
    EXPECT_EQ(endsOf(*host),
              QStringList{QStringLiteral("error:")
                          + downloadError(THImporter::incompleteReason(1, 1), QStringLiteral("VT Pro"))});
    EXPECT_EQ(diveIdentifiers(), QStringList{QStringLiteral("12345-20120511142000")});
}

// A dive an inline decoder cannot read (its start is no date, or its samples' times run
// backwards) is passed over: the walk goes on, the run ends incomplete naming the dive left out,
// and the computer stays marked; the next only-new download, the dive readable now, brings it.
TEST_F(PelagicImporterTest, ADiveAnInlineDecoderCannotReadLeavesTheRunIncomplete)
{
    // Takes the dive by value, so the caller's stays readable. The month is a raw byte in the
    // layout's own coding: 0xD0 for the Veo 250, whose month is the upper half, and 0x13 for the
    // F10 with its decimal digits.
    auto monthThirteen = [](QByteArray dive, int at, char month) {
        dive[at] = month;
        return dive;
    };
    struct Case {
        const char *deviceType;
        const char *model;
        thdc::family_t family;
        unsigned int number;
        std::vector<QByteArray> dives; // newest first, the second as it reads again
        QByteArray unreadable; // the second, as it first came
    };
    // The Veo 250 and F10 dives fail on their date and the VT Pro dive on its sample times, so
    // both reasons for giving a dive up are covered.
    const Case cases[] = {
        {"THImporterVeo250",
         "Veo 250",
         thdc::FAMILY_OCEANIC_VEO250,
         0x424C,
         {veo250Dive(50, 70, 12), veo250Dive(50, 70, 10), veo250Dive(50, 70, 8)},
         monthThirteen(veo250Dive(50, 70, 10), 7, char(0xD0))},
        {"THImporterVTPro",
         "VT Pro",
         thdc::FAMILY_OCEANIC_VTPRO,
         0x4245,
         {vtproDive(0x40), vtproDive(0x31), vtproDive(0x20)},
         brokenVtproDive(0x31)},
        {"THImporterF10",
         "F10",
         thdc::FAMILY_OCEANIC_ATOM2,
         0x434D,
         {f10Dive(48, 0x16), f10Dive(48, 0x15), f10Dive(48, 0x14)},
         monthThirteen(f10Dive(48, 0x15), 7, 0x13)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        TearDown();
        SetUp();
        THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
        std::vector<QByteArray> first = c.dives;
        // The good dives on both sides stay. That gives one left out and two imported, and shows
        // that the walk went past the bad one.
        first[1] = c.unreadable;
        install(c.family, device(c.number, first));
        auto host = download(QString::fromLatin1(c.deviceType), QString::fromLatin1(c.model));
        EXPECT_EQ(endsOf(*host),
                  QStringList{QStringLiteral("error:")
                              + downloadError(THImporter::incompleteReason(1, 2), QString::fromLatin1(c.model))});
        EXPECT_EQ(dives().size(), 2);
        EXPECT_EQ(THImporter::interruptedComputers().size(), 1);

        // No TearDown here: store and mark from the first run are what this download is about. The
        // newest dive is already stored, yet the walk has to get past it to reach the second one,
        // even in the only-new mode.
        install(c.family, device(c.number, c.dives));
        host = download(QString::fromLatin1(c.deviceType), QString::fromLatin1(c.model));
        EXPECT_EQ(endsOf(*host), QStringList{QStringLiteral("complete:1")});
        EXPECT_EQ(dives().size(), 3);
        // A run that ends complete takes the computer's mark away again.
        EXPECT_TRUE(THImporter::interruptedComputers().isEmpty());
    }
}

// Unlike the inline decoders, the Atom 2 parser ends the walk at the first dive it cannot read.
// The good dive of day 10 behind it is not imported, and the report carries the parser's own
// message.
TEST_F(PelagicImporterTest, AnAtom2DiveThatCannotBeReadEndsTheDownloadWithItsMessage)
{
    const QByteArray shortDive = atom2Dive(QStringLiteral("VT4"), 15).left(60);
    install(thdc::FAMILY_OCEANIC_ATOM2,
            device(0x4447, {atom2Dive(QStringLiteral("VT4"), 20), shortDive, atom2Dive(QStringLiteral("VT4"), 10)}));
    const auto host = download(QStringLiteral("THImporterAtom2"));
    EXPECT_EQ(endsOf(*host),
              QStringList{QStringLiteral("error:") + downloadError(THLocalized(QStringLiteral("Atom2DiveTooShort")))});
    EXPECT_TRUE(host->callsOf(QStringLiteral("postProcess")).isEmpty());
    // The dive read before stays.
    EXPECT_EQ(diveIdentifiers(), QStringList{QStringLiteral("12345-20240420100000")});
}

TEST_F(PelagicImporterTest, ACancelEndsWithANotice)
{
    // The hook reaches the importer made below.
    thdc::simulation_config config =
        device(0x4447, {atom2Dive(QStringLiteral("VT4"), 20), atom2Dive(QStringLiteral("VT4"), 10)});
    // The hook goes into the simulation before the importer exists, so it captures this variable
    // by reference. The adjust function of download() fills it in just before the run starts.
    THImporter_Pelagic *running = nullptr;
    config.beforeDive = [&running](unsigned int index) {
        // The index counts from 0, so the cancel comes before the second dive is handed over. The
        // first is already stored by then and stays.
        if (index == 1 && running)
            running->setShouldCancel(true);
    };
    install(thdc::FAMILY_OCEANIC_ATOM2, config);
    const auto host = download(QStringLiteral("THImporterAtom2"), QStringLiteral("VT4"),
                               [&running](THImporter_Pelagic &importer) { running = &importer; });
    EXPECT_EQ(endsOf(*host),
              QStringList{QStringLiteral("notice:") + THLocalized(QStringLiteral("ImportCancelled")).arg(-10)});
    EXPECT_EQ(diveIdentifiers(), QStringList{QStringLiteral("12345-20240420100000")});
}

TEST_F(PelagicImporterTest, TypesWithoutADownloadEndWithAnError)
{
    // No simulation is installed: this type has no family to download from, so the run ends before
    // a computer is needed.
    auto host = download(QStringLiteral("THImporterSomethingElse"));
    EXPECT_EQ(endsOf(*host),
              QStringList{QStringLiteral("error:") + downloadError(THLocalized(QStringLiteral("UndefinedBackend")))});
    // The text export reads files: none given, none imported.
    host = download(THPelagic::kOceanicTextType);
    EXPECT_EQ(endsOf(*host), QStringList{QStringLiteral("complete:0")});
}

TEST_F(PelagicImporterTest, TheImportersCablesAreTriedBeforeTheSerialPort)
{
    // The second of the importer's cables; no serial port to fall back on.
    FakeCables cables({FakeCableScript{0x0403, 0x6015, {}, 0, false}});
    THSettings::shared().remove(QStringLiteral("serialPort"));
    thdc::simulation_config config = device(0x4447, {atom2Dive(QStringLiteral("VT4"), 20)});
    config.greeting = {'o', 'k'};
    install(thdc::FAMILY_OCEANIC_ATOM2, config);
    const auto host = download(QStringLiteral("THImporterAtom2"));
    EXPECT_EQ(endsOf(*host), QStringList{QStringLiteral("complete:1")});
    // The simulated computer's greeting arrived on the cable, so the dive data went through it as
    // well.
    EXPECT_EQ(cables.backend().written(), QByteArray("ok"));
    EXPECT_EQ(cables.backend().events().first(), QStringLiteral("open 0"));
    // The list is compared in order, because the order decides which cable is looked for first.
    EXPECT_EQ(THPelagic::vendorPairs(), (QList<THVendorDescription>{{0x0403, 0xF460}, {0x0403, 0x6015}}));
}

}
