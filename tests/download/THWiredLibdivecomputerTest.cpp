// Whole downloads from dive computers that speak their own transfer protocols on a serial line
// (a Suunto D9, a Heinrichs Weikamp OSTC and an Oceanic VT4), through libdivecomputer and the
// real importers and decoders, into the logbook: every dive arrives, an only-new download that
// follows brings nothing, a cancel midway keeps what was stored, and a line that goes silent
// ends with an error that says so.

#include "THDownloadTestSupport.h"

#include "download/THImportMode.h"
#include "download/THMemoryDump.h"
#include "download/THImporter_OSTC.h"
#include "download/THImporter_Pelagic.h"
#include "download/THImporter_Suunto.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/THZipArchive.h"
#include "platform/dc/dc.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THSortDescriptor.h"
#include "parsers/support/Atom2DiveWriter.h"
#include "simulators/computers/ComputerDives.h"
#include "simulators/computers/SimulatedAtom2.h"
#include "simulators/computers/SimulatedOSTC.h"
#include "simulators/computers/SimulatedSuuntoD9.h"
#include "support/THTestSupport.h"

#include <QDir>

#include <functional>
#include <memory>

using THDownloadTest::RecordingHost;

namespace {

using ComputerDive = std::vector<std::uint8_t>;

// The five dives each computer holds, newest first: a day apart, 30 to 42 samples.
std::vector<ComputerDive> suuntoDives()
{
    std::vector<ComputerDive> dives;
    for (int i = 0; i < 5; ++i)
        dives.push_back(ComputerDives::suuntoDive(false, {2024, 7, 20 - i, 9, 10 + i, 0}, 20,
                                                  ComputerDives::profile(30 + 3 * i, 1500 + 100 * i)));
    return dives;
}

std::vector<ComputerDive> ostcDives()
{
    std::vector<ComputerDive> dives;
    for (int i = 0; i < 5; ++i)
        dives.push_back(
            ComputerDives::ostcDive({2024, 7, 20 - i, 14, 5 + i, 0}, 10, ComputerDives::profile(40 + 3 * i, 2100)));
    return dives;
}

// A VT4 dive: the 8-byte logbook entry and whole 16-byte profile pages (an even number of 8-byte
// records fills them).
ComputerDive vt4Dive(int day)
{
    Atom2Fixture::DiveWriter writer(QStringLiteral("VT4"));
    writer.date(2024, 7, day, 11, 30).intervalIndex(1);
    for (int i = 0; i < 24; ++i)
        writer.regular({.depth = 16 * (i < 12 ? 10 + 5 * i : 130 - 5 * i), .temperature = 70});
    const QByteArray bytes = writer.bytes();
    EXPECT_EQ((bytes.size() - 8) % 16, 0);
    return ComputerDive(bytes.begin(), bytes.end());
}

}

namespace {

// Something to do, once, when the program first asks the computer for bytes of dive i.
class DiveTrigger {
public:
    void arm(size_t dive, std::function<void()> action)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dive = dive;
        m_action = std::move(action);
    }
    // On the line's thread: the program reads the bytes of dive `dive`.
    void reached(size_t dive)
    {
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_action || dive != m_dive)
                return;
            action = std::move(m_action);
            m_action = nullptr;
        }
        action();
    }

private:
    std::mutex m_mutex;
    size_t m_dive = 0;
    std::function<void()> m_action;
};

// One family's computer on its line, its importer, and the bytes each of its dives is stored
// with.
class SimulatedComputer {
public:
    virtual ~SimulatedComputer() = default;
    virtual SimulatedLine &line() = 0;
    virtual std::shared_ptr<THImporter> importer() const = 0;
    virtual ComputerDive stored(size_t i) const = 0;
    virtual size_t count() const = 0;
    // Whether the family's importer lets a download be cancelled.
    virtual bool cancels() const { return true; }
    DiveTrigger trigger;
};

template <typename Importer>
std::shared_ptr<Importer> computerImporter(const QString &type, const QString &brand, const QString &model)
{
    auto importer = std::make_shared<Importer>();
    importer->setDeviceType(type);
    importer->setSelectedManufacturer(brand);
    importer->setModel(model);
    return importer;
}

class SuuntoComputer : public SimulatedComputer {
public:
    SuuntoComputer()
    {
        SimulatedSuuntoD9::Config config;
        config.dives = suuntoDives();
        config.readingDive = [this](size_t dive) { trigger.reached(dive); };
        m_line = std::make_unique<SimulatedSuuntoD9>(std::move(config));
    }
    SimulatedLine &line() override { return *m_line; }
    std::shared_ptr<THImporter> importer() const override
    {
        return computerImporter<THImporter_Suunto>(QStringLiteral("THImporterD9"), QStringLiteral("Suunto"),
                                              QStringLiteral("D9"));
    }
    ComputerDive stored(size_t i) const override { return suuntoDives().at(i); }
    size_t count() const override { return 5; }

private:
    std::unique_ptr<SimulatedSuuntoD9> m_line;
};

class OstcComputer : public SimulatedComputer {
public:
    OstcComputer() : m_line(SimulatedOSTC::Config{1234, 0x0160, ostcDives()}) {}
    SimulatedLine &line() override { return m_line; }
    std::shared_ptr<THImporter> importer() const override
    {
        return computerImporter<THImporter_OSTC>(QStringLiteral("THImporterOSTC"), QStringLiteral("Heinrichs Weikamp"),
                                            QStringLiteral("OSTC"));
    }
    ComputerDive stored(size_t i) const override { return ostcDives().at(i); }
    size_t count() const override { return 5; }
    bool cancels() const override { return false; }

private:
    SimulatedOSTC m_line;
};

class OceanicComputer : public SimulatedComputer {
public:
    OceanicComputer()
    {
        SimulatedAtom2::Config config;
        for (int i = 0; i < 5; ++i)
            config.dives.push_back(vt4Dive(20 - i));
        config.readingDive = [this](size_t dive) { trigger.reached(dive); };
        m_line = std::make_unique<SimulatedAtom2>(std::move(config));
    }
    SimulatedLine &line() override { return *m_line; }
    std::shared_ptr<THImporter> importer() const override
    {
        return computerImporter<THImporter_Pelagic>(QStringLiteral("THImporterAtom2"), QStringLiteral("Oceanic"),
                                               QStringLiteral("VT4"));
    }
    ComputerDive stored(size_t i) const override { return m_line->storedDives().at(i); }
    size_t count() const override { return 5; }

private:
    std::unique_ptr<SimulatedAtom2> m_line;
};

struct ComputerCase {
    const char *name; // as the dives' computer is stored
    std::function<std::unique_ptr<SimulatedComputer>()> make;
};

const ComputerCase kComputers[] = {
    {"Suunto D9", [] { return std::make_unique<SuuntoComputer>(); }},
    {"HW OSTC Mk2", [] { return std::make_unique<OstcComputer>(); }},
    {"Oceanic VT4", [] { return std::make_unique<OceanicComputer>(); }},
};

class ComputerDownloadTest : public DownloadStoreTest {
protected:
    void SetUp() override
    {
        if (!dc_libdivecomputer_available())
            GTEST_SKIP() << "built without libdivecomputer";
        DownloadStoreTest::SetUp();
    }

    // Runs the importer against the computer's line and waits for its one end report.
    std::unique_ptr<RecordingHost> download(SimulatedComputer &computer, std::shared_ptr<THImporter> importer = nullptr)
    {
        THSettings::shared().setValue(QStringLiteral("serialPort"), QString::fromStdString(computer.line().path()));
        if (!importer)
            importer = computer.importer();
        importer->setPsc(m_coordinator);
        importer->setDeviceRoot(m_dir.filePath(QStringLiteral("dev")));
        auto host = std::make_unique<RecordingHost>(m_context.get());
        importer->setWindowController(host.get());
        const long owners = importer.use_count();
        THWorker importerRun = THImporter::startImport(importer);
        EXPECT_TRUE(THTest::waitUntil([&] { return host->ended; }, 60000));
        // The run lets the importer go once the computer and its port are closed.
        EXPECT_TRUE(THTest::waitUntil([&] { return importer.use_count() == owners; }, 15000));
        THTest::waitUntil([] { return false; }, 100);
        EXPECT_EQ(host->endCount, 1) << host->calls.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(portIsFree(QString::fromStdString(computer.line().path())));
        return host;
    }

    // The stored dives' raw bytes, newest first.
    std::vector<ComputerDive> storedDives()
    {
        THFetchRequest request(THDive::entityName());
        request.setSortDescriptors({THSortDescriptor(QStringLiteral("rawDate"), false)});
        std::vector<ComputerDive> result;
        for (THManagedObject *object : m_context->executeFetchRequest(request)) {
            const QByteArray raw = object->valueForKey(QStringLiteral("rawData")).toByteArray();
            result.emplace_back(raw.begin(), raw.end());
        }
        return result;
    }

    std::vector<ComputerDive> expected(const SimulatedComputer &computer, size_t newest)
    {
        std::vector<ComputerDive> dives;
        for (size_t i = 0; i < newest; ++i)
            dives.push_back(computer.stored(i));
        return dives;
    }
};

}

// Each computer's dives reach the logbook through the family's importer and decoder, with their
// bytes kept; a second download in the only-new mode finds the newest dive known and stops there.
TEST_F(ComputerDownloadTest, EveryDiveArrivesAndAnOnlyNewDownloadThenBringsNothing)
{
    for (const ComputerCase &family : kComputers) {
        SCOPED_TRACE(family.name);
        TearDown();
        SetUp();
        std::unique_ptr<SimulatedComputer> computer = family.make();
        auto host = download(*computer);
        EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:5")});
        EXPECT_EQ(host->callsOf(QStringLiteral("postProcess")), QStringList{QStringLiteral("5")});
        EXPECT_EQ(storedDives(), expected(*computer, 5));
        THFetchRequest request(THDive::entityName());
        for (THManagedObject *object : m_context->executeFetchRequest(request)) {
            auto *dive = static_cast<THDive *>(object);
            EXPECT_EQ(dive->valueForKey(THDiveKeys::computer).toString(), QString::fromLatin1(family.name));
            EXPECT_FALSE(dive->actualSamples().empty()) << dive->identifier().toStdString();
            EXPECT_GT(dive->valueForKey(QStringLiteral("maxDepth")).toDouble(), 10.0);
        }

        const long long sentBefore = computer->line().bytesSent();
        host = download(*computer);
        EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:0")});
        EXPECT_EQ(countOf(THDive::entityName()), 5);
        EXPECT_GT(computer->line().bytesSent(), sentBefore) << "the second download read the computer again";
    }
}

// A cancel while the third-newest dive is being read ends the download with the cancel notice;
// the dives stored before it stay, the newest ones.
TEST_F(ComputerDownloadTest, ACancelMidwayKeepsTheDivesStoredSoFar)
{
    THImportModes::setCurrentMode(THImportMode::AllDives);
    for (const ComputerCase &family : kComputers) {
        std::unique_ptr<SimulatedComputer> computer = family.make();
        if (!computer->cancels())
            continue;
        SCOPED_TRACE(family.name);
        TearDown();
        SetUp();
        THImportModes::setCurrentMode(THImportMode::AllDives);
        std::shared_ptr<THImporter> importer = computer->importer();
        std::weak_ptr<THImporter> weak = importer;
        computer->trigger.arm(2, [weak] {
            if (auto running = weak.lock())
                running->setShouldCancel(true);
        });
        auto host = download(*computer, importer);
        importer.reset();
        EXPECT_EQ(host->endCalls(), QStringList{QStringLiteral("notice")});
        EXPECT_EQ(host->callsOf(QStringLiteral("notice")),
                  QStringList{THLocalized(QStringLiteral("ImportCancelled")).arg(int(DC_STATUS_CANCELLED))});
        const std::vector<ComputerDive> stored = storedDives();
        EXPECT_GE(stored.size(), 1u);
        EXPECT_LE(stored.size(), 2u);
        EXPECT_EQ(stored, expected(*computer, stored.size()));
    }
}

// A computer whose line goes silent midway (the cable pulled) ends the download with an error
// that names libdivecomputer's time-out and says the computer did not answer; whatever was
// stored before stays.
TEST_F(ComputerDownloadTest, ALineThatGoesSilentEndsWithAClearError)
{
    for (const ComputerCase &family : kComputers) {
        SCOPED_TRACE(family.name);
        TearDown();
        SetUp();
        std::unique_ptr<SimulatedComputer> computer = family.make();
        SimulatedLine &line = computer->line();
        if (computer->cancels())
            computer->trigger.arm(2, [&line] { line.goSilentAfter(line.bytesSent()); });
        else
            line.goSilentAfter(20000); // within the memory, which comes whole
        THTest::LogCapture log;
        auto host = download(*computer);
        ASSERT_EQ(host->endCalls(), QStringList{QStringLiteral("error")});
        const QString message = host->callsOf(QStringLiteral("error")).value(0);
        EXPECT_TRUE(message.contains(THLocalized(QStringLiteral("FailedReadingMemory")).arg(int(DC_STATUS_TIMEOUT))))
            << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("did not answer"))) << message.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("status -7"))) << "libdivecomputer's status is in the log";
        const std::vector<ComputerDive> stored = storedDives();
        EXPECT_EQ(stored, expected(*computer, stored.size()));
        EXPECT_LE(stored.size(), 2u);
    }
}

// A computer that never answers, not even the first request (which most families send while the
// device opens, after the port opened): the download says the computer did not answer, not that
// the port failed to open, and libdivecomputer's status is in the log.
TEST_F(ComputerDownloadTest, AComputerSilentFromTheStartIsSaidNotToAnswer)
{
    for (const ComputerCase &family : kComputers) {
        SCOPED_TRACE(family.name);
        TearDown();
        SetUp();
        std::unique_ptr<SimulatedComputer> computer = family.make();
        computer->line().goSilentAfter(0);
        THTest::LogCapture log;
        auto host = download(*computer);
        ASSERT_EQ(host->endCalls(), QStringList{QStringLiteral("error")});
        const QString message = host->callsOf(QStringLiteral("error")).value(0);
        EXPECT_TRUE(message.contains(QStringLiteral("The dive computer did not answer in time."))) << message.toStdString();
        EXPECT_FALSE(message.contains(QStringLiteral("Failed to open the port"))) << message.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("status -7"))) << "libdivecomputer's status is in the log";
        EXPECT_FALSE(computer->line().written().empty()) << "the family's protocol asked the computer";
        EXPECT_EQ(countOf(THDive::entityName()), 0);
    }
}

// Over an FTDI cable (found before any serial port), the family's protocol speaks through the
// cable: the Pelagic download sets the cable to the Atom 2 family's speed and asks for the
// version; a cable whose computer stays silent ends like a silent serial line.
TEST_F(ComputerDownloadTest, AnFtdiCableCarriesTheFamilysProtocol)
{
    FakeCables cables({FakeCableScript{0x0403, 0xF460, {}, 0, false}});
    auto importer = computerImporter<THImporter_Pelagic>(QStringLiteral("THImporterAtom2"), QStringLiteral("Oceanic"),
                                                         QStringLiteral("VT4"));
    importer->setPsc(m_coordinator);
    importer->setDeviceRoot(m_dir.filePath(QStringLiteral("dev")));
    RecordingHost host(m_context.get());
    ASSERT_TRUE(runToEnd(importer, host));
    EXPECT_EQ(host.endCalls(), QStringList{QStringLiteral("error")});
    const QStringList events = cables.backend().events();
    EXPECT_TRUE(events.contains(QStringLiteral("baud 38400"))) << events.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(cables.backend().written().startsWith(QByteArray::fromHex("84")))
        << cables.backend().written().toHex().toStdString();
    EXPECT_TRUE(host.callsOf(QStringLiteral("error")).value(0).contains(QStringLiteral("did not answer")));
}

namespace {

class QuietDumpHost : public THMemoryDumpHost {
public:
    void dumpStatus(const QString &) override {}
    void dumpProgress(double) override {}
    bool dumpShouldCancel() override { return false; }
};

}

// The diagnostic memory dump reads the computer's whole memory through the family's protocol,
// and its log holds libdivecomputer's own account of the transfer.
TEST_F(ComputerDownloadTest, TheMemoryDumpReadsTheWholeMemory)
{
    SimulatedSuuntoD9::Config config;
    config.dives = suuntoDives();
    SimulatedSuuntoD9 computer(config);
    QuietDumpHost dumpHost;
    const QString folder = m_dir.filePath(QStringLiteral("dumps"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const THMemoryDump::Result result =
        THMemoryDump::run({QString::fromStdString(computer.path()), QStringLiteral("Suunto D9")}, dumpHost, folder);
    ASSERT_FALSE(result.failed) << result.status.toStdString();
    ASSERT_TRUE(result.holdsMemory);
    const QByteArray memory = THZipArchive::entryData(result.archivePath, QStringLiteral("diagnostic.bin"));
    EXPECT_EQ(ComputerDive(memory.begin(), memory.end()), computer.memory());
    const QByteArray log = THZipArchive::entryData(result.archivePath, QStringLiteral("diagnostic.log"));
    // libdivecomputer's own lines: the line set for the D9 and its first request, the version.
    EXPECT_TRUE(log.contains("Configure: baudrate=9600")) << log.left(2000).toStdString();
    EXPECT_TRUE(log.contains("Write: size=4, data=0F00000F")) << log.left(2000).toStdString();
}
