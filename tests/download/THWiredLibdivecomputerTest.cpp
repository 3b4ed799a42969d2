// Whole downloads from dive computers that speak their own transfer protocols (a Suunto D9, a
// Heinrichs Weikamp OSTC, an Oceanic VT4 on its serial line and on an FTDI cable, a Suunto Vyper, a
// Zeagle N2iTiON 3, a Reefnet Sensus Ultra, a Cressi Leonardo, the Mares Darwin family, and a
// Scubapro G2 on USB-HID), through libdivecomputer and the real importers and decoders, into the
// logbook: every dive arrives as libdivecomputer reads it, an only-new download that follows brings
// nothing, a cancel midway keeps what was stored, a line that goes silent ends with an error that
// says so, and the next only-new download brings what an interrupted one missed. A computer that
// pauses midway, a dive the decoder cannot read and a cancel before the computer answers never end
// a run as complete with a dive missing.

#include "THDownloadTestSupport.h"

#include "download/THImportMode.h"
#include "download/THMemoryDump.h"
#include "download/THCableImporters.h"
#include "download/THImporter_OSTC.h"
#include "download/THImporter_Pelagic.h"
#include "download/THImporter_Suunto.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/THZipArchive.h"
#include "platform/dc/THDc.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THSortDescriptor.h"
#include "parsers/support/Atom2DiveWriter.h"
#include "parsers/support/G2LogWriter.h"
#include "download/THImporter_G2.h"
#include "download/THImporter_Mares.h"
#include "platform/dc/THDcUsbhidBackend.h"
#include "simulators/computers/ComputerDives.h"
#include "simulators/computers/LibdivecomputerReading.h"
#include "simulators/computers/SimulatedAtom2.h"
#include "simulators/computers/SimulatedDarwin.h"
#include "simulators/computers/SimulatedOSTC.h"
#include "simulators/computers/SimulatedSuuntoD9.h"
#include "simulators/computers/SimulatedLeonardo.h"
#include "simulators/computers/SimulatedN2iTiON3.h"
#include "simulators/computers/SimulatedSensusUltra.h"
#include "simulators/computers/SimulatedVyper.h"
#include "simulators/device/SimulatedDevice.h"
#include "support/THTestSupport.h"

#include <QDir>
#include <QTimeZone>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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
ComputerDive vt4Dive(int day, const QString &model = QStringLiteral("VT4"))
{
    Atom2Fixture::DiveWriter writer(model);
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
    // Whether the family's protocol reads dive by dive (so a download can stop between dives).
    virtual bool cancels() const { return true; }
    // The computer as libdivecomputer lists it (maker, product).
    virtual std::pair<const char *, const char *> listedAs() const = 0;
    // The "serialPort" setting of its downloads.
    virtual QString serialPortSetting() { return QString::fromStdString(line().path()); }
    // Whether the program reads the dives as libdivecomputer reads them.
    virtual bool readAsLibdivecomputer() const { return true; }
    // Whether a dive's bytes alone give its start (else the computer's clock at the download
    // does, which libdivecomputer's reading of the bytes does not know).
    virtual bool datedByItsBytes() const { return true; }
    // How much earlier the program places each sample than libdivecomputer (which times a sample
    // at the end of its interval where the program's reading of some computers times it at the
    // start).
    virtual double sampleTimeShift() const { return 0; }
    // Whether the program speaks first (the Sensus Ultra greets the program, which then answers).
    virtual bool programSpeaksFirst() const { return true; }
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
    explicit SuuntoComputer(std::vector<ComputerDive> dives = suuntoDives()) : m_dives(std::move(dives))
    {
        SimulatedSuuntoD9::Config config;
        config.dives = m_dives;
        config.readingDive = [this](size_t dive) { trigger.reached(dive); };
        m_line = std::make_unique<SimulatedSuuntoD9>(std::move(config));
    }
    SimulatedLine &line() override { return *m_line; }
    std::shared_ptr<THImporter> importer() const override
    {
        return computerImporter<THImporter_Suunto>(QStringLiteral("THImporterD9"), QStringLiteral("Suunto"),
                                                   QStringLiteral("D9"));
    }
    ComputerDive stored(size_t i) const override { return m_dives.at(i); }
    size_t count() const override { return m_dives.size(); }
    std::pair<const char *, const char *> listedAs() const override { return {"Suunto", "D9"}; }

private:
    std::vector<ComputerDive> m_dives;
    std::unique_ptr<SimulatedSuuntoD9> m_line;
};

class OstcComputer : public SimulatedComputer {
public:
    explicit OstcComputer(std::vector<ComputerDive> dives = ostcDives())
        : m_dives(dives), m_line(SimulatedOSTC::Config{1234, 0x0160, std::move(dives)})
    {
    }
    SimulatedLine &line() override { return m_line; }
    std::shared_ptr<THImporter> importer() const override
    {
        return computerImporter<THImporter_OSTC>(QStringLiteral("THImporterOSTC"), QStringLiteral("Heinrichs Weikamp"),
                                                 QStringLiteral("OSTC"));
    }
    ComputerDive stored(size_t i) const override { return m_dives.at(i); }
    size_t count() const override { return m_dives.size(); }
    std::pair<const char *, const char *> listedAs() const override { return {"Heinrichs Weikamp", "OSTC Mk2"}; }
    // The OSTC's depths are its pressure readings, which the program turns into depth in sea
    // water; libdivecomputer hands them over as they are.
    bool readAsLibdivecomputer() const override { return false; }
    bool cancels() const override { return false; }

private:
    std::vector<ComputerDive> m_dives;
    SimulatedOSTC m_line;
};

// A computer of the Atom 2 family with the VT4's memory: the VT4 itself, or another of that
// memory as the window names it (product), its dive layout (model) and its version page.
struct Atom2Model {
    const char *product = "VT4";
    const char *model = "VT4";
    std::uint16_t number = 0x4447;
    std::string version = std::string("OCEANVT4 \x01\x02 1024", 16);
};

// A byte of line noise the interface sends once: as the port opens, before the answer to a read
// or right after it (the packet or read, from 0; -1: none).
struct LineNoise {
    bool atOpen = false;
    long beforePacket = -1;
    long afterPacket = -1;
    std::uint8_t byte = 0x00;
};

class OceanicComputer : public SimulatedComputer {
public:
    explicit OceanicComputer(Atom2Model model = {}, long holdRead = -1, unsigned int holdUntilRepeats = 0,
                             LineNoise noise = {})
        : m_product(model.product)
    {
        SimulatedAtom2::Config config;
        config.model = model.number;
        config.version = model.version;
        for (int i = 0; i < 5; ++i)
            config.dives.push_back(vt4Dive(20 - i, QString::fromLatin1(model.model)));
        config.readingDive = [this](size_t dive) { trigger.reached(dive); };
        config.holdRead = holdRead;
        config.holdUntilRepeats = holdUntilRepeats;
        config.strayByte = noise.byte;
        config.strayAtOpen = noise.atOpen;
        config.strayBeforeRead = noise.beforePacket;
        config.strayAfterRead = noise.afterPacket;
        m_line = std::make_unique<SimulatedAtom2>(std::move(config));
    }
    SimulatedLine &line() override { return *m_line; }
    std::shared_ptr<THImporter> importer() const override
    {
        return computerImporter<THImporter_Pelagic>(QStringLiteral("THImporterAtom2"), QStringLiteral("Oceanic"),
                                                    QString::fromLatin1(m_product));
    }
    ComputerDive stored(size_t i) const override { return m_line->storedDives().at(i); }
    size_t count() const override { return 5; }
    std::pair<const char *, const char *> listedAs() const override { return {"Oceanic", m_product}; }
    // The dives are written for the program's decoder (Atom2DiveWriter), without the header
    // fields libdivecomputer reads the greatest depth from.
    bool readAsLibdivecomputer() const override { return false; }
    unsigned int held() const { return m_line->held(); }
    unsigned int strays() const { return m_line->strays(); }

private:
    const char *m_product;
    std::unique_ptr<SimulatedAtom2> m_line;
};

// Vyper dives a day apart, the newest on that day of July 2024, 20 to 32 samples of 20 s, down to
// 60 to 72 feet.
std::vector<ComputerDive> vyperDivesFrom(int newestDay)
{
    std::vector<ComputerDive> dives;
    for (int i = 0; i < 5; ++i) {
        std::vector<int> feet;
        const int samples = 20 + 3 * i;
        for (int s = 0; s < samples; ++s)
            feet.push_back((60 + 3 * i) * (s < samples / 2 ? s : samples - 1 - s) / (samples / 2));
        dives.push_back(SimulatedVyper::dive(2024, 7, newestDay - i, 9, 10 + i, 20, feet));
    }
    return dives;
}

std::vector<ComputerDive> vyperDives()
{
    return vyperDivesFrom(20);
}

class VyperComputer : public SimulatedComputer {
public:
    explicit VyperComputer(std::vector<ComputerDive> dives = vyperDives()) : m_dives(std::move(dives))
    {
        SimulatedVyper::Config config;
        config.dives = m_dives;
        config.readingDive = [this](size_t dive) { trigger.reached(dive); };
        m_line = std::make_unique<SimulatedVyper>(std::move(config));
    }
    SimulatedLine &line() override { return *m_line; }
    std::shared_ptr<THImporter> importer() const override
    {
        return computerImporter<THImporter_Suunto>(QStringLiteral("THImporterVyper"), QStringLiteral("Suunto"),
                                                   QStringLiteral("Vyper"));
    }
    ComputerDive stored(size_t i) const override { return m_dives.at(i); }
    size_t count() const override { return m_dives.size(); }
    std::pair<const char *, const char *> listedAs() const override { return {"Suunto", "Vyper"}; }

private:
    std::vector<ComputerDive> m_dives;
    std::unique_ptr<SimulatedVyper> m_line;
};

// N2iTiON 3 dives a day apart, 24 to 36 samples of 30 s, down to 15.0 to 21.0 m.
std::vector<ComputerDive> zeagleDives()
{
    std::vector<ComputerDive> dives;
    for (int i = 0; i < 5; ++i) {
        std::vector<int> decimetres;
        const int samples = 24 + 3 * i;
        for (int s = 0; s < samples; ++s)
            decimetres.push_back((150 + 15 * i) * (s < samples / 2 ? s : samples - 1 - s) / (samples / 2));
        dives.push_back(SimulatedN2iTiON3::dive(2024, 7, 20 - i, 11, 5 + i, decimetres));
    }
    return dives;
}

class ZeagleComputer : public SimulatedComputer {
public:
    explicit ZeagleComputer(std::vector<ComputerDive> dives = zeagleDives()) : m_dives(std::move(dives))
    {
        SimulatedN2iTiON3::Config config;
        config.dives = m_dives;
        config.readingDive = [this](size_t dive) { trigger.reached(dive); };
        m_line = std::make_unique<SimulatedN2iTiON3>(std::move(config));
    }
    SimulatedLine &line() override { return *m_line; }
    std::shared_ptr<THImporter> importer() const override
    {
        return computerImporter<THImporter_Zeagle>(QStringLiteral("THImporterN2ition3"), QStringLiteral("Zeagle"),
                                                   QStringLiteral("N2iTiON 3"));
    }
    ComputerDive stored(size_t i) const override { return m_dives.at(i); }
    size_t count() const override { return m_dives.size(); }
    std::pair<const char *, const char *> listedAs() const override { return {"Zeagle", "N2iTiON3"}; }

private:
    std::vector<ComputerDive> m_dives;
    std::unique_ptr<SimulatedN2iTiON3> m_line;
};

// The VT4 at the end of an FTDI cable: the Pelagic download tries its cables before any serial
// port, and no serial port is there to fall back to.
class OceanicOverCable : public OceanicComputer {
public:
    OceanicOverCable() : m_cable(std::make_shared<LineCableBackend>(line().path(), 0x0403, 0xF460)) {}
    ~OceanicOverCable() override { FT_SetBackend(std::make_shared<FakeCableBackend>(std::vector<FakeCableScript>{})); }
    // Asked just before each download: the cable is attached then (the fixture's own set-up
    // attaches none).
    QString serialPortSetting() override
    {
        FT_SetBackend(m_cable);
        return QStringLiteral("/nonexistent/serial-port");
    }

private:
    std::shared_ptr<LineCableBackend> m_cable;
};

// Sensus Ultra dives a day apart on its clock, 150 to 162 samples of 10 s (each longer than a
// page of its memory), down to about 15 m.
std::vector<ComputerDive> sensusDives()
{
    std::vector<ComputerDive> dives;
    for (int i = 0; i < 5; ++i) {
        std::vector<std::pair<int, int>> samples;
        const int count = 150 + 3 * i;
        for (int s = 0; s < count; ++s)
            samples.emplace_back(29315 - 5 * s, 1013 + 1500 * (s < count / 2 ? s : count - 1 - s) / (count / 2));
        dives.push_back(SimulatedSensusUltra::dive(400000 - 86400 * std::uint32_t(i), 10, samples));
    }
    return dives;
}

class SensusUltraComputer : public SimulatedComputer {
public:
    SensusUltraComputer()
    {
        SimulatedSensusUltra::Config config;
        config.dives = sensusDives();
        config.readingDive = [this](size_t dive) { trigger.reached(dive); };
        m_line = std::make_unique<SimulatedSensusUltra>(std::move(config));
    }
    SimulatedLine &line() override { return *m_line; }
    std::shared_ptr<THImporter> importer() const override
    {
        return computerImporter<THImporter_Reefnet>(QStringLiteral("THImporterReefnetSensusUltra"),
                                                    QStringLiteral("Reefnet"), QStringLiteral("Sensus Ultra"));
    }
    ComputerDive stored(size_t i) const override { return sensusDives().at(i); }
    size_t count() const override { return 5; }
    std::pair<const char *, const char *> listedAs() const override { return {"Reefnet", "Sensus Ultra"}; }
    bool datedByItsBytes() const override { return false; }
    double sampleTimeShift() const override { return 10; }
    bool programSpeaksFirst() const override { return false; }

private:
    std::unique_ptr<SimulatedSensusUltra> m_line;
};

// Leonardo dives a day apart, 30 to 42 samples of 20 s, down to 18.0 to 24.0 m.
std::vector<ComputerDive> leonardoDives()
{
    std::vector<ComputerDive> dives;
    for (int i = 0; i < 5; ++i) {
        std::vector<int> decimetres;
        const int samples = 30 + 3 * i;
        for (int s = 0; s < samples; ++s)
            decimetres.push_back((180 + 15 * i) * (s < samples / 2 ? s : samples - 1 - s) / (samples / 2));
        dives.push_back(SimulatedLeonardo::dive(2024, 7, 20 - i, 8, 40 + i, decimetres));
    }
    return dives;
}

class LeonardoComputer : public SimulatedComputer {
public:
    explicit LeonardoComputer(std::vector<ComputerDive> dives = leonardoDives())
        : m_line(SimulatedLeonardo::Config{std::move(dives)})
    {
    }
    SimulatedLine &line() override { return m_line; }
    std::shared_ptr<THImporter> importer() const override
    {
        return computerImporter<THImporter_Cressi>(QStringLiteral("THImporterLeonardo"), QStringLiteral("Cressi"),
                                                   QStringLiteral("Leonardo"));
    }
    ComputerDive stored(size_t i) const override { return m_line.storedDives().at(i); }
    size_t count() const override { return m_line.storedDives().size(); }
    // Its memory comes whole or not at all.
    bool cancels() const override { return false; }
    std::pair<const char *, const char *> listedAs() const override { return {"Cressi", "Leonardo"}; }
    double sampleTimeShift() const override { return 20; }

private:
    SimulatedLeonardo m_line;
};

struct ComputerCase {
    const char *name; // as the dives' computer is stored
    std::function<std::unique_ptr<SimulatedComputer>()> make;
    const char *channel = "serial port";
};

const ComputerCase kComputers[] = {
    {"Suunto D9", [] { return std::make_unique<SuuntoComputer>(); }},
    {"HW OSTC Mk2", [] { return std::make_unique<OstcComputer>(); }},
    {"Oceanic VT4", [] { return std::make_unique<OceanicComputer>(); }},
    {"Oceanic VT4", [] { return std::make_unique<OceanicOverCable>(); }, "FTDI cable"},
    {"Suunto Vyper", [] { return std::make_unique<VyperComputer>(); }},
    {"Zeagle N2iTiON 3", [] { return std::make_unique<ZeagleComputer>(); }},
    {"Reefnet Sensus Ultra", [] { return std::make_unique<SensusUltraComputer>(); }},
    {"Cressi Leonardo", [] { return std::make_unique<LeonardoComputer>(); }},
};

class ComputerDownloadTest : public DownloadStoreTest {
protected:
    void SetUp() override
    {
        if (!thdc::libdivecomputer_available())
            GTEST_SKIP() << "built without libdivecomputer";
        DownloadStoreTest::SetUp();
    }

    // Runs the importer against the computer's line and waits for its one end report.
    std::unique_ptr<RecordingHost> download(SimulatedComputer &computer, std::shared_ptr<THImporter> importer = nullptr)
    {
        THSettings::shared().setValue(QStringLiteral("serialPort"), computer.serialPortSetting());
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

    // Each stored dive as the program read it equals libdivecomputer's own reading of its bytes:
    // the start, the greatest depth and every depth sample.
    void expectReadAsLibdivecomputerReadsIt(const SimulatedComputer &computer)
    {
        THFetchRequest request(THDive::entityName());
        const auto [vendor, product] = computer.listedAs();
        for (THManagedObject *object : m_context->executeFetchRequest(request)) {
            auto *dive = static_cast<THDive *>(object);
            SCOPED_TRACE(dive->identifier().toStdString());
            const QByteArray raw = dive->valueForKey(QStringLiteral("rawData")).toByteArray();
            const LibdivecomputerReading::Dive own =
                LibdivecomputerReading::read(vendor, product, std::vector<std::uint8_t>(raw.begin(), raw.end()));
            ASSERT_TRUE(own.read) << own.error;
            if (own.dated && computer.datedByItsBytes()) {
                EXPECT_EQ(dive->date().date(), QDate(own.year, own.month, own.day));
                EXPECT_EQ(dive->date().time(), QTime(own.hour, own.minute, own.second));
            }
            EXPECT_NEAR(dive->valueForKey(QStringLiteral("maxDepth")).toDouble(), own.maxDepth, 0.01);
            const std::vector<THSample> samples = dive->actualSamples();
            int unmatched = 0;
            for (const auto &[time, depth] : own.depths) {
                const bool found = std::any_of(samples.begin(), samples.end(), [&](const THSample &sample) {
                    return std::abs(sample.time + computer.sampleTimeShift() - time) < 0.5
                           && std::abs(sample.depth - depth) < 0.01;
                });
                unmatched += found ? 0 : 1;
            }
            EXPECT_EQ(unmatched, 0) << "of " << own.depths.size() << " samples";
        }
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
// bytes kept and read as libdivecomputer reads them; a second download in the only-new mode finds
// the newest dive known and stops there.
TEST_F(ComputerDownloadTest, EveryDiveArrivesAndAnOnlyNewDownloadThenBringsNothing)
{
    for (const ComputerCase &family : kComputers) {
        SCOPED_TRACE(std::string(family.name) + " over its " + family.channel);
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
        if (LibdivecomputerReading::available() && computer->readAsLibdivecomputer())
            expectReadAsLibdivecomputerReadsIt(*computer);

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
        SCOPED_TRACE(std::string(family.name) + " over its " + family.channel);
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
                  QStringList{THLocalized(QStringLiteral("ImportCancelled")).arg(int(thdc::STATUS_CANCELLED))});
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
        SCOPED_TRACE(std::string(family.name) + " over its " + family.channel);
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
        EXPECT_TRUE(message.contains(THLocalized(QStringLiteral("FailedReadingMemory")).arg(int(thdc::STATUS_TIMEOUT))))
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
        SCOPED_TRACE(std::string(family.name) + " over its " + family.channel);
        TearDown();
        SetUp();
        std::unique_ptr<SimulatedComputer> computer = family.make();
        computer->line().goSilentAfter(0);
        THTest::LogCapture log;
        auto host = download(*computer);
        ASSERT_EQ(host->endCalls(), QStringList{QStringLiteral("error")});
        const QString message = host->callsOf(QStringLiteral("error")).value(0);
        EXPECT_TRUE(message.contains(QStringLiteral("The dive computer did not answer in time.")))
            << message.toStdString();
        EXPECT_FALSE(message.contains(QStringLiteral("Failed to open the port"))) << message.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("status -7"))) << "libdivecomputer's status is in the log";
        if (computer->programSpeaksFirst()) {
            EXPECT_FALSE(computer->line().written().empty()) << "the family's protocol asked the computer";
        }
        EXPECT_EQ(countOf(THDive::entityName()), 0);
    }
}

// A download that ends early (the line goes silent while the third-newest dive is read) keeps
// the newer dives; the next download in the only-new mode does not stop at them, since the older
// dives lie behind them, and brings exactly the ones the first run missed. The one after that,
// the run being whole again, stops at the newest known dive.
TEST_F(ComputerDownloadTest, AnOnlyNewDownloadAfterAnInterruptedOneBringsEveryMissedDive)
{
    for (const ComputerCase &family : kComputers) {
        std::unique_ptr<SimulatedComputer> computer = family.make();
        if (!computer->cancels())
            continue; // its memory comes whole or not at all
        SCOPED_TRACE(std::string(family.name) + " over its " + family.channel);
        TearDown();
        SetUp();
        THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
        SimulatedLine &line = computer->line();
        computer->trigger.arm(2, [&line] { line.goSilentAfter(line.bytesSent()); });
        auto host = download(*computer);
        ASSERT_EQ(host->endCalls(), QStringList{QStringLiteral("error")});
        const size_t kept = storedDives().size();
        ASSERT_GE(kept, 1u);
        ASSERT_LT(kept, computer->count());

        std::unique_ptr<SimulatedComputer> again = family.make();
        host = download(*again);
        EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:%1").arg(computer->count() - kept)});
        EXPECT_EQ(storedDives(), expected(*again, again->count()));

        host = download(*again);
        EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:0")});
        EXPECT_TRUE(THImporter::interruptedComputers().isEmpty());
    }
}

// A Vyper's protocol takes a silent line for the end of a dive: the line going silent right
// after a whole packet of a dive hands over the part read so far as a dive. It is not stored:
// the transfer fails right after it, and only the whole dives before it stay.
TEST_F(ComputerDownloadTest, AVyperDiveCutShortByASilentLineIsNotStored)
{
    VyperComputer computer;
    SimulatedLine &line = computer.line();
    // One whole packet of the third-newest dive (its length, 32 bytes and its check byte).
    computer.trigger.arm(2, [&line] { line.goSilentAfter(line.bytesSent() + 1 + 1 + 32 + 1); });
    THTest::LogCapture log;
    auto host = download(computer);
    ASSERT_EQ(host->endCalls(), QStringList{QStringLiteral("error")});
    EXPECT_EQ(storedDives(), expected(computer, 2));
    EXPECT_TRUE(log.contains(QStringLiteral("may be cut short"))) << "the cut dive was handed over and dropped";
}

namespace {

// Vyper dives as vyperDives(), the second-newest of 45 samples: 64 bytes, two whole packets and
// no short one, so that only the silence after them ends it.
std::vector<ComputerDive> vyperDivesOfWholePackets()
{
    std::vector<ComputerDive> dives = vyperDives();
    std::vector<int> feet;
    for (int s = 0; s < 45; ++s)
        feet.push_back(66 * (s < 22 ? s : 44 - s) / 22);
    dives[1] = SimulatedVyper::dive(2024, 7, 19, 9, 11, 20, feet);
    EXPECT_EQ(dives[1].size(), 64u);
    return dives;
}

// Vyper dives of 161, 128 and 161 bytes, newest first: answers of several whole packets. The
// newest has five samples at one depth where its last two packets begin, so that the part those
// packets carry has zeros at its bytes 9 to 13, where libdivecomputer compares the fingerprint;
// and where its last packet begins, samples whose depth changes stand where a start date stands
// (2005-03-04 10:30), so that the part that packet carries reads as a dive of its own.
std::vector<ComputerDive> vyperDivesOfLongAnswers()
{
    auto dive = [](int day, size_t size) {
        const size_t samples = size - 14 - 5;
        std::vector<int> feet;
        for (size_t s = 0; s < samples; ++s)
            feet.push_back(int(50 * (s < samples / 2 ? s : samples - 1 - s) / (samples / 2)));
        return SimulatedVyper::dive(2024, 7, day, 9, 10, 20, feet);
    };
    std::vector<ComputerDive> dives = {dive(20, 161), dive(19, 128), dive(18, 161)};
    ComputerDive &newest = dives[0];
    std::fill(newest.end() - 64 + 9, newest.end() - 64 + 14, 0);
    const std::uint8_t date[] = {5, 3, 4, 10, 30};
    std::copy(std::begin(date), std::end(date), newest.end() - 32 + 9);
    return dives;
}

// A computer that stops sending for a while in the answer that carries one of its dives.
struct LinePause {
    const char *what;
    std::function<std::unique_ptr<SimulatedComputer>()> make;
    size_t dive; // the dive whose answer pauses (0: the newest)
    long long offset; // the bytes of that answer sent before the pause
    SimulatedLine::Resume resume; // what ends the pause
    int milliseconds; // with Resume::Waited: how long the program waits in vain before it ends
    bool ridden; // the protocol waits the pause out and the run reads every dive
    // The run may go on with the dives older than the paused one (which of them come depends on
    // when the rest of the paused one comes, against the next request).
    bool olderMayCome = false;
};

std::unique_ptr<SimulatedComputer> makeVyper()
{
    return std::make_unique<VyperComputer>();
}
std::unique_ptr<SimulatedComputer> makeD9()
{
    return std::make_unique<SuuntoComputer>();
}
std::unique_ptr<SimulatedComputer> makeVyperOfLongAnswers()
{
    return std::make_unique<VyperComputer>(vyperDivesOfLongAnswers());
}

// The Vyper takes a second of silence for a dive's end, and after a whole packet the program
// waits two seconds more; the D9 waits three seconds for an answer and then asks again. A Vyper
// packet is its header (2 bytes), up to 32 bytes and a check byte. A pause that ends once the
// program has waited 1.5 s in vain outlasts the protocol's time-out and ends within the program's
// longer wait. A pause that ends only when the program asks again outlasts every wait of the
// answer: where the protocol gives up, the run fails; after a whole packet a Vyper's dive ends
// early, and its rest comes before the next request's purge (the pause ends at that request),
// into the next answer (it ends at that request's purge), or never (the next answer, held
// behind it, times out).
constexpr auto kWaited = SimulatedLine::Resume::Waited;
constexpr auto kAskedAgain = SimulatedLine::Resume::NextWrite;
constexpr auto kPurged = SimulatedLine::Resume::NextPurge;
const LinePause kLinePauses[] = {
    {"Vyper, before a dive's first packet, till asked again", makeVyper, 1, 0, kAskedAgain, 0, false},
    {"Vyper, after a dive's first whole packet, 1.5 s", makeVyper, 2, 35, kWaited, 1500, true},
    {"Vyper, inside a packet, till asked again", makeVyper, 2, 12, kAskedAgain, 0, false},
    {"Vyper, inside the header of a packet, till asked again", makeVyper, 3, 36, kAskedAgain, 0, false},
    {"Vyper, after a whole packet of the oldest dive, 1.5 s", makeVyper, 4, 35, kWaited, 1500, true},
    {"Vyper, inside a dive of whole packets only, 1.5 s",
     [] { return std::make_unique<VyperComputer>(vyperDivesOfWholePackets()); }, 1, 35, kWaited, 1500, true},
    {"Vyper, after the first packet of the newest dive, of 161 bytes, till asked again", makeVyperOfLongAnswers, 0, 35,
     kAskedAgain, 0, false, true},
    {"Vyper, after the first packet of a dive of 128 bytes, till the next purge", makeVyperOfLongAnswers, 1, 35,
     kPurged, 0, false, true},
    {"Vyper, after two whole packets of the newest dive, at a level stretch, for good", makeVyperOfLongAnswers, 0, 70,
     SimulatedLine::Resume::Never, 0, false, true},
    {"D9, between the echo and the answer, till asked again", makeD9, 1, 0, kAskedAgain, 0, false},
    {"D9, inside an answer, till asked again", makeD9, 3, 20, kAskedAgain, 0, false},
};

// Cancels the importer's run a while after it was made, unless it is let go first.
class CancelLater {
public:
    CancelLater(const std::shared_ptr<THImporter> &importer, int milliseconds)
        : m_thread([this, weak = std::weak_ptr<THImporter>(importer), milliseconds] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (m_done.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_stop; }))
                  return;
              if (auto running = weak.lock()) {
                  m_pressedAt = std::chrono::steady_clock::now();
                  running->setShouldCancel(true);
              }
          })
    {
    }
    // When the cancel was asked for, if it was.
    std::optional<std::chrono::steady_clock::time_point> pressedAt()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pressedAt;
    }
    ~CancelLater()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_stop = false;
    std::optional<std::chrono::steady_clock::time_point> m_pressedAt;
    std::thread m_thread;
};

}

// A computer that pauses midway through its dives: the run either waits the pause out and reads
// every dive, or ends with an error; it never says it completed with a dive missing, never
// stores a dive cut short, and keeps the computer marked as interrupted, so that the next
// only-new download brings exactly the dives it missed.
TEST_F(ComputerDownloadTest, ALinePausingMidwayNeverEndsCompleteWithADiveMissing)
{
    for (const LinePause &pause : kLinePauses) {
        SCOPED_TRACE(pause.what);
        TearDown();
        SetUp();
        THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
        std::unique_ptr<SimulatedComputer> computer = pause.make();
        SimulatedLine &line = computer->line();
        computer->trigger.arm(pause.dive, [&line, &pause] {
            line.pauseAfter(line.bytesSent() + pause.offset, pause.resume, pause.milliseconds);
        });
        auto host = download(*computer);
        EXPECT_EQ(line.pauses(), 1);
        const std::vector<ComputerDive> kept = storedDives();
        if (pause.ridden) {
            EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:%1").arg(computer->count())});
            EXPECT_EQ(kept, expected(*computer, computer->count()));
            EXPECT_TRUE(THImporter::interruptedComputers().isEmpty());
            continue;
        }
        ASSERT_EQ(host->endCalls(), QStringList{QStringLiteral("error")})
            << host->ends().join(QLatin1Char('\n')).toStdString();
        // Only whole dives, never the one the pause cut: no part of it, nor parts of two.
        const std::vector<ComputerDive> all = expected(*computer, computer->count());
        for (const ComputerDive &dive : kept)
            EXPECT_NE(std::find(all.begin(), all.end(), dive), all.end())
                << "a stored dive of " << dive.size() << " bytes is none of the computer's";
        EXPECT_EQ(std::find(kept.begin(), kept.end(), computer->stored(pause.dive)), kept.end());
        if (!pause.olderMayCome) {
            EXPECT_EQ(kept, expected(*computer, kept.size())) << "only the whole dives before the pause";
            EXPECT_LE(kept.size(), pause.dive);
        }
        EXPECT_EQ(THImporter::interruptedComputers().isEmpty(), kept.empty());

        std::unique_ptr<SimulatedComputer> again = pause.make();
        host = download(*again);
        EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:%1").arg(again->count() - kept.size())});
        EXPECT_EQ(storedDives(), expected(*again, again->count()));
        EXPECT_TRUE(THImporter::interruptedComputers().isEmpty());
        if (LibdivecomputerReading::available())
            expectReadAsLibdivecomputerReadsIt(*again);
    }
}

namespace {

// A family's computer with its own dives, the third-newest made unreadable by spoil or not.
template <typename Computer>
std::function<std::unique_ptr<SimulatedComputer>(bool)> withThirdDive(std::vector<ComputerDive> (*dives)(),
                                                                      void (*spoil)(ComputerDive &))
{
    return [dives, spoil](bool unreadable) -> std::unique_ptr<SimulatedComputer> {
        std::vector<ComputerDive> all = dives();
        if (unreadable)
            spoil(all[2]);
        return std::make_unique<Computer>(all);
    };
}

}

// A dive the family's decoder cannot read (its start is no date) is left out and the run says
// it is not complete, naming how many dives it left out and stored; the computer stays marked,
// and the next only-new download, the dive readable now, brings exactly that dive.
TEST_F(ComputerDownloadTest, ARunThatLeftOutADiveItCouldNotReadDoesNotComplete)
{
    // Each family's dive with its start's month set to 13.
    const struct {
        const char *name;
        std::function<std::unique_ptr<SimulatedComputer>(bool unreadable)> make;
    } families[] = {
        {"Suunto Vyper", withThirdDive<VyperComputer>(vyperDives, [](ComputerDive &dive) { dive[10] = 13; })},
        {"HW OSTC Mk2", withThirdDive<OstcComputer>(ostcDives, [](ComputerDive &dive) { dive[3] = 13; })},
        {"Suunto D9", withThirdDive<SuuntoComputer>(suuntoDives, [](ComputerDive &dive) { dive[0x16] = 13; })},
        {"Zeagle N2iTiON 3",
         withThirdDive<ZeagleComputer>(zeagleDives,
                                       [](ComputerDive &dive) { dive[5] = std::uint8_t(13 << 4 | (dive[5] & 0x0F)); })},
        {"Cressi Leonardo", withThirdDive<LeonardoComputer>(leonardoDives, [](ComputerDive &dive) { dive[9] = 13; })},
    };
    for (const auto &family : families) {
        SCOPED_TRACE(family.name);
        TearDown();
        SetUp();
        THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
        std::unique_ptr<SimulatedComputer> computer = family.make(true);
        auto host = download(*computer);
        ASSERT_EQ(host->endCalls(), QStringList{QStringLiteral("error")});
        const QString message = host->callsOf(QStringLiteral("error")).value(0);
        EXPECT_TRUE(message.contains(THImporter::incompleteReason(1, computer->count() - 1))) << message.toStdString();
        std::vector<ComputerDive> others = expected(*computer, computer->count());
        others.erase(others.begin() + 2);
        EXPECT_EQ(storedDives(), others);
        EXPECT_EQ(THImporter::interruptedComputers().size(), 1);

        std::unique_ptr<SimulatedComputer> mended = family.make(false);
        host = download(*mended);
        EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:1")});
        EXPECT_EQ(storedDives(), expected(*mended, mended->count()));
        EXPECT_TRUE(THImporter::interruptedComputers().isEmpty());
    }
}

// Download pressed before the computer is in transfer mode, then Cancel: the opening handshake
// (or the first request) stops at once, not when the protocol gives up, and the run ends as
// cancelled, not with an error.
TEST_F(ComputerDownloadTest, ACancelWhileTheComputerDoesNotAnswerEndsTheRunAsCancelled)
{
    const struct {
        const char *name;
        std::function<std::unique_ptr<SimulatedComputer>()> make;
        int cancelAfterMs;
    } cases[] = {
        {"Suunto D9", makeD9, 200},
        {"Suunto D9", makeD9, 500},
        {"Suunto D9", makeD9, 2000},
        {"Oceanic VT4", [] { return std::make_unique<OceanicComputer>(); }, 200},
        {"Oceanic VT4", [] { return std::make_unique<OceanicComputer>(); }, 500},
        {"Oceanic VT4", [] { return std::make_unique<OceanicComputer>(); }, 2000},
        // The Vyper's protocol asks first once the walk starts, and gives up after 1.8 s.
        {"Suunto Vyper", makeVyper, 200},
        {"Suunto Vyper", makeVyper, 500},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", cancelled after " + std::to_string(c.cancelAfterMs) + " ms");
        TearDown();
        SetUp();
        std::unique_ptr<SimulatedComputer> computer = c.make();
        computer->line().goSilentAfter(0);
        std::shared_ptr<THImporter> importer = computer->importer();
        std::unique_ptr<RecordingHost> host;
        std::optional<std::chrono::steady_clock::time_point> pressed;
        {
            CancelLater cancel(importer, c.cancelAfterMs);
            host = download(*computer, importer);
            pressed = cancel.pressedAt();
        }
        EXPECT_EQ(
            host->ends(),
            QStringList{QStringLiteral("notice:%1")
                            .arg(THLocalized(QStringLiteral("ImportCancelled")).arg(int(thdc::STATUS_CANCELLED)))});
        EXPECT_EQ(countOf(THDive::entityName()), 0);
        // From the press to the end report the window shows.
        ASSERT_TRUE(pressed.has_value());
        const auto acted = std::chrono::duration_cast<std::chrono::milliseconds>(host->endedAt - *pressed);
        EXPECT_LT(acted.count(), THTest::scaledTimeout(500));
    }
}

// Over an FTDI cable (found before any serial port), the family's protocol speaks through the
// cable: the Pelagic download sets the cable to the Atom 2 family's speed and asks for the
// version; a cable whose computer stays silent ends like a silent serial line.
namespace {

// A Scubapro G2 on USB-HID, written from what its protocol must say. A request is one 32-byte
// output report: its length (the command and its parameters), the command, the parameters. An
// answer comes as 64-byte input reports: the length of the payload, then up to 63 bytes. The two
// handshakes are answered 01; the model, the hardware and software versions, the serial number
// and the clock with their bytes; C6 with a time stamp asks how many bytes the dives newer than
// it hold, C4 for those bytes (first their count plus 4, then the bytes in reports of their
// own). The dives lie oldest first, each from the mark A5 A5 5A 5A, its length and its time stamp.
class SimulatedG2 : public thdc::usbhid_backend {
public:
    explicit SimulatedG2(std::vector<ComputerDive> newestFirst) : m_dives(std::move(newestFirst)) {}

    std::vector<thdc::usbhid_listing> list() override { return {{0x2E6C, 0x3201, "simulated:g2"}}; }
    std::unique_ptr<thdc::usbhid_port> open(const std::string &) override { return std::make_unique<Port>(*this); }

    // The data report at which a cancel or a silent line comes (-1: none).
    std::function<void()> atReport;
    int actionReport = -1;
    std::atomic<bool> silent{false};
    std::atomic<std::uint32_t> lastStamp{0};

    static std::uint32_t stampOf(const ComputerDive &dive)
    {
        return std::uint32_t(dive[8]) | std::uint32_t(dive[9]) << 8 | std::uint32_t(dive[10]) << 16
               | std::uint32_t(dive[11]) << 24;
    }

private:
    class Port : public thdc::usbhid_port {
    public:
        explicit Port(SimulatedG2 &g2) : m_g2(g2) {}
        int read(unsigned char *data, size_t size, int timeout) override
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_ready.wait_for(lock, std::chrono::milliseconds(timeout < 0 ? 60000 : timeout),
                                  [&] { return !m_reports.empty(); }))
                return 0;
            std::vector<unsigned char> report = std::move(m_reports.front());
            m_reports.pop_front();
            const size_t n = std::min(size, report.size());
            std::copy_n(report.begin(), n, data);
            return int(n);
        }
        int write(const unsigned char *data, size_t size) override
        {
            if (size < 3)
                return -1;
            const unsigned char command = data[2];
            const std::vector<unsigned char> params(data + 3, data + std::min(size, size_t(2 + data[1])));
            answer(command, params);
            return int(size);
        }

    private:
        void queue(const std::vector<unsigned char> &payload, bool data)
        {
            for (size_t at = 0; at < payload.size() || (at == 0 && payload.empty()); at += 63) {
                const size_t n = std::min<size_t>(63, payload.size() - at);
                if (data) {
                    if (m_g2.atReport && m_g2.actionReport == m_dataReports)
                        m_g2.atReport();
                    ++m_dataReports;
                }
                if (m_g2.silent)
                    return;
                std::vector<unsigned char> report(64, 0);
                report[0] = std::uint8_t(n);
                std::copy_n(payload.begin() + long(at), n, report.begin() + 1);
                std::lock_guard<std::mutex> lock(m_mutex);
                m_reports.push_back(std::move(report));
                m_ready.notify_one();
                if (payload.empty())
                    break;
            }
        }
        static std::vector<unsigned char> le32(std::uint32_t value)
        {
            return {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                    std::uint8_t(value >> 24)};
        }
        std::vector<unsigned char> newer(std::uint32_t stamp) const
        {
            std::vector<unsigned char> bytes;
            for (auto dive = m_g2.m_dives.rbegin(); dive != m_g2.m_dives.rend(); ++dive)
                if (stampOf(*dive) > stamp)
                    bytes.insert(bytes.end(), dive->begin(), dive->end());
            return bytes;
        }
        void answer(unsigned char command, const std::vector<unsigned char> &params)
        {
            if (m_g2.silent)
                return;
            const std::uint32_t stamp = params.size() >= 4
                                            ? std::uint32_t(params[0]) | std::uint32_t(params[1]) << 8
                                                  | std::uint32_t(params[2]) << 16 | std::uint32_t(params[3]) << 24
                                            : 0;
            switch (command) {
            case 0x1B:
            case 0x1C:
                queue({0x01}, false);
                break;
            case 0x10:
                queue({0x32}, false);
                break;
            case 0x11:
                queue({0x01}, false);
                break;
            case 0x13:
                queue({0x14}, false);
                break;
            case 0x14:
                queue(le32(4321), false);
                break;
            case 0x1A:
                queue(le32(0x20000000), false);
                break;
            case 0xC6:
                m_g2.lastStamp = stamp;
                queue(le32(std::uint32_t(newer(stamp).size())), false);
                break;
            case 0xC4: {
                const std::vector<unsigned char> bytes = newer(stamp);
                queue(le32(std::uint32_t(bytes.size() + 4)), false);
                if (!bytes.empty())
                    queue(bytes, true);
                break;
            }
            default:
                break;
            }
        }

        SimulatedG2 &m_g2;
        std::mutex m_mutex;
        std::condition_variable m_ready;
        std::deque<std::vector<unsigned char>> m_reports;
        int m_dataReports = 0;
    };

    const std::vector<ComputerDive> m_dives;
};

// G2 dives a day apart (newest first): the mark, the length, the time stamp, the short header,
// then depths every 4 s down to 20 m and back.
std::vector<ComputerDive> g2Dives()
{
    std::vector<ComputerDive> dives;
    for (int i = 0; i < 5; ++i) {
        G2Log::Writer writer;
        writer.stamp = 0x10000000u - std::uint32_t(i) * 172800u;
        writer.diveTimeMinutes = 20;
        const int samples = 40 + 4 * i;
        for (int k = 0; k < samples; ++k)
            writer.depth(unsigned(1000 * (k < samples / 2 ? k : samples - 1 - k) / (samples / 2)));
        QByteArray bytes = writer.bytes();
        BrandLog::putU32(bytes, 0, 0x5A5AA5A5);
        BrandLog::putU32(bytes, 4, unsigned(bytes.size()));
        dives.emplace_back(bytes.begin(), bytes.end());
    }
    return dives;
}

}

// A G2 on USB-HID: every dive arrives, read as libdivecomputer reads it; an only-new download
// asks the computer only for the dives newer than the newest one known and brings nothing; a
// cancel or a computer gone silent during the transfer (the G2 hands over its dives only once
// they have all come) leaves the logbook as it was and the next download brings them all.
TEST_F(ComputerDownloadTest, AG2OverUsbHidDownloadsItsDivesAndStopsOnCancel)
{
    auto run = [&](const std::shared_ptr<SimulatedG2> &g2, std::shared_ptr<THImporter> importer = nullptr) {
        thdc::usbhid_set_backend(g2);
        if (!importer)
            importer = computerImporter<THImporter_G2>(QStringLiteral("THImporterScubaproG2"),
                                                       QStringLiteral("Scubapro"), QStringLiteral("G2"));
        importer->setPsc(m_coordinator);
        auto host = std::make_unique<RecordingHost>(m_context.get());
        EXPECT_TRUE(runToEnd(importer, *host));
        thdc::usbhid_set_backend(nullptr);
        return host;
    };

    // Cancelled halfway through the transfer.
    auto g2 = std::make_shared<SimulatedG2>(g2Dives());
    auto importer = computerImporter<THImporter_G2>(QStringLiteral("THImporterScubaproG2"), QStringLiteral("Scubapro"),
                                                    QStringLiteral("G2"));
    std::weak_ptr<THImporter> weak = importer;
    g2->actionReport = 3;
    g2->atReport = [weak] {
        if (auto running = weak.lock())
            running->setShouldCancel(true);
    };
    auto host = run(g2, importer);
    importer.reset();
    EXPECT_EQ(host->endCalls(), QStringList{QStringLiteral("notice")});
    EXPECT_EQ(countOf(THDive::entityName()), 0);

    // Gone silent halfway through.
    g2 = std::make_shared<SimulatedG2>(g2Dives());
    g2->actionReport = 3;
    SimulatedG2 *silenced = g2.get();
    g2->atReport = [silenced] { silenced->silent = true; };
    host = run(g2);
    EXPECT_EQ(host->endCalls(), QStringList{QStringLiteral("error")});
    EXPECT_EQ(countOf(THDive::entityName()), 0);

    // Then whole.
    g2 = std::make_shared<SimulatedG2>(g2Dives());
    host = run(g2);
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:5")});
    EXPECT_EQ(storedDives(), g2Dives());
    if (LibdivecomputerReading::available()) {
        THFetchRequest request(THDive::entityName());
        for (THManagedObject *object : m_context->executeFetchRequest(request)) {
            auto *dive = static_cast<THDive *>(object);
            const QByteArray raw = dive->valueForKey(QStringLiteral("rawData")).toByteArray();
            const LibdivecomputerReading::Dive own =
                LibdivecomputerReading::read("Scubapro", "G2", std::vector<std::uint8_t>(raw.begin(), raw.end()));
            ASSERT_TRUE(own.read) << own.error;
            const std::vector<THSample> samples = dive->actualSamples();
            int unmatched = 0;
            for (const auto &[time, depth] : own.depths)
                unmatched +=
                    std::any_of(samples.begin(), samples.end(),
                                [&](const THSample &sample) {
                                    return std::abs(sample.time - time) < 0.5 && std::abs(sample.depth - depth) < 0.01;
                                })
                        ? 0
                        : 1;
            EXPECT_EQ(unmatched, 0) << "of " << own.depths.size() << " samples";
            // The G2 keeps the instant; both read it on this machine's clock.
            EXPECT_EQ(dive->date().date(), QDate(own.year, own.month, own.day));
            EXPECT_EQ(dive->date().time(), QTime(own.hour, own.minute, own.second));
        }
    }

    // Only new: the computer is asked for the dives after the newest known one.
    g2 = std::make_shared<SimulatedG2>(g2Dives());
    host = run(g2);
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:0")});
    EXPECT_EQ(g2->lastStamp.load(), SimulatedG2::stampOf(g2Dives().front()));
}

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

namespace {

// Darwin dives a day apart, 30 to 42 samples of 20 s, down to 18.0 to 24.0 m.
std::vector<ComputerDive> darwinDives(bool air)
{
    std::vector<ComputerDive> dives;
    for (int i = 0; i < 5; ++i) {
        std::vector<int> decimetres;
        const int samples = 30 + 3 * i;
        for (int s = 0; s < samples; ++s)
            decimetres.push_back((180 + 15 * i) * (s < samples / 2 ? s : samples - 1 - s) / (samples / 2));
        dives.push_back(SimulatedDarwin::dive(air, 2024, 7, 20 - i, 10, 15 + i, decimetres));
    }
    return dives;
}

// A computer of the Darwin family, as the window names it.
class DarwinComputer : public SimulatedComputer {
public:
    DarwinComputer(const char *product, bool air, long holdPacket = -1, unsigned int holdUntilRepeats = 0,
                   LineNoise noise = {})
        : m_product(product), m_dives(darwinDives(air))
    {
        SimulatedDarwin::Config config;
        config.air = air;
        config.dives = m_dives;
        config.holdPacket = holdPacket;
        config.holdUntilRepeats = holdUntilRepeats;
        config.strayByte = noise.byte;
        config.strayAtOpen = noise.atOpen;
        config.strayBeforePacket = noise.beforePacket;
        config.strayAfterPacket = noise.afterPacket;
        m_line = std::make_unique<SimulatedDarwin>(std::move(config));
    }
    SimulatedLine &line() override { return *m_line; }
    std::shared_ptr<THImporter> importer() const override
    {
        return computerImporter<THImporter_Dacor>(QStringLiteral("THImporterDarwinAir"), QStringLiteral("Mares"),
                                                  QString::fromLatin1(m_product));
    }
    ComputerDive stored(size_t i) const override { return m_dives.at(i); }
    size_t count() const override { return m_dives.size(); }
    bool cancels() const override { return false; }
    std::pair<const char *, const char *> listedAs() const override { return {"Mares", m_product}; }
    unsigned int held() const { return m_line->held(); }
    unsigned int strays() const { return m_line->strays(); }

private:
    const char *m_product;
    std::vector<ComputerDive> m_dives;
    std::unique_ptr<SimulatedDarwin> m_line;
};

// Puck dives a day apart, 30 to 42 samples of 20 s, down to 18.0 to 24.0 m.
std::vector<ComputerDive> puckDives()
{
    std::vector<ComputerDive> dives;
    for (int i = 0; i < 5; ++i) {
        std::vector<int> decimetres;
        const int samples = 30 + 3 * i;
        for (int s = 0; s < samples; ++s)
            decimetres.push_back((180 + 15 * i) * (s < samples / 2 ? s : samples - 1 - s) / (samples / 2));
        dives.push_back(SimulatedPuck::dive(2024, 7, 20 - i, 9, 40 + i, decimetres));
    }
    return dives;
}

class PuckComputer : public SimulatedComputer {
public:
    explicit PuckComputer(LineNoise noise = {}) : m_dives(puckDives())
    {
        SimulatedPuck::Config config;
        config.dives = m_dives;
        config.strayByte = noise.byte;
        config.strayAtOpen = noise.atOpen;
        config.strayBeforePacket = noise.beforePacket;
        config.strayAfterPacket = noise.afterPacket;
        m_line = std::make_unique<SimulatedPuck>(std::move(config));
    }
    SimulatedLine &line() override { return *m_line; }
    std::shared_ptr<THImporter> importer() const override
    {
        return computerImporter<THImporter_Mares>(QStringLiteral("THImporterPuck"), QStringLiteral("Mares"),
                                                  QStringLiteral("Puck"));
    }
    ComputerDive stored(size_t i) const override { return m_dives.at(i); }
    size_t count() const override { return m_dives.size(); }
    bool cancels() const override { return false; }
    std::pair<const char *, const char *> listedAs() const override { return {"Mares", "Puck"}; }
    unsigned int strays() const { return m_line->strays(); }

private:
    std::vector<ComputerDive> m_dives;
    std::unique_ptr<SimulatedPuck> m_line;
};

// While it lives, libdivecomputer's protocols wait a hundredth of each pause they ask for (the
// simulated computers answer at once). Their time-outs stay their own, or ten times as long for a
// transfer where no answer is held back, so that nothing times out there however a loaded machine
// stalls; a time-out then comes only where a computer holds an answer back.
class FastProtocolClock {
public:
    enum Timeouts { Own, Patient };
    explicit FastProtocolClock(Timeouts timeouts = Own) { set(timeouts); }
    void set(Timeouts timeouts) { thdc::protocol_clock_set(1, 100, timeouts == Patient ? 10 : 1); }
    ~FastProtocolClock() { thdc::protocol_clock_set(1, 1); }
    FastProtocolClock(const FastProtocolClock &) = delete;
    FastProtocolClock &operator=(const FastProtocolClock &) = delete;
};

}

// A Darwin that pauses longer than the protocol's time-out before it answers a read (the
// protocol then asks again, and the computer answers every asking): the answers that follow
// would each stand for the next address, and the memory read would be shifted by a packet for
// every repeat. The run ends in error and keeps no dive of the shifted memory; the next run
// reads every dive whole, as libdivecomputer reads it.
TEST_F(ComputerDownloadTest, ADarwinPausingBeforeAnAnswerStoresNothingShifted)
{
    // The protocol's own time-out, for the answer held back; the follow-up run holds nothing back
    // and waits patiently.
    FastProtocolClock clock;
    // The pause ends after the protocol's first, second or fourth repeat: at the real clock
    // (1 s time-out, 0.15 s before a repeat), a pause of 1.2, 3 or 5 s.
    struct Pause {
        const char *what;
        unsigned int repeats;
        long packet; // the packet whose answer pauses, on the Darwin's layout
        long airPacket; // on the Darwin Air's
    };
    const Pause inTheLogbook{"1.2 s, in the logbook", 1, 9, 9};
    const Pause inAProfile{"3 s, in the profile of the second-oldest dive", 2, 93, 106};
    const Pause atTheProfiles{"5 s, at the profiles' start", 4, 89, 102};
    const struct {
        const char *product;
        bool air;
        Pause pause;
    } cases[] = {
        {"Darwin", false, inTheLogbook},    {"Darwin", false, inAProfile},    {"Darwin", false, atTheProfiles},
        {"Darwin Air", true, inTheLogbook}, {"Darwin Air", true, inAProfile}, {"Darwin Air", true, atTheProfiles},
        {"M1", false, inAProfile},          {"M2", false, atTheProfiles},     {"Airlab", true, inAProfile},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.product) + ", a pause of " + c.pause.what);
        TearDown();
        SetUp();
        THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
        DarwinComputer computer(c.product, c.air, c.air ? c.pause.airPacket : c.pause.packet, c.pause.repeats);
        auto host = download(computer);
        EXPECT_EQ(computer.held(), c.pause.repeats + 1);
        ASSERT_EQ(host->endCalls(), QStringList{QStringLiteral("error")})
            << host->ends().join(QLatin1Char('\n')).toStdString();
        const std::vector<ComputerDive> all = expected(computer, computer.count());
        const std::vector<ComputerDive> kept = storedDives();
        for (const ComputerDive &dive : kept)
            EXPECT_NE(std::find(all.begin(), all.end(), dive), all.end())
                << "a stored dive of " << dive.size() << " bytes is none of the computer's";

        DarwinComputer again(c.product, c.air);
        clock.set(FastProtocolClock::Patient);
        host = download(again);
        clock.set(FastProtocolClock::Own);
        EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:%1").arg(again.count() - kept.size())});
        EXPECT_EQ(storedDives(), all);
        EXPECT_TRUE(THImporter::interruptedComputers().isEmpty());
        if (LibdivecomputerReading::available())
            expectReadAsLibdivecomputerReadsIt(again);
    }
}

// A byte of line noise from the interface of a Darwin, a Puck or an Atom 2 (a byte it sends as the
// line comes up, or one on the line before an answer or between two): no command was asked again,
// so no answer can come late, and the run reads every dive whole. Where the byte lands against the
// protocol's own steps (a byte sent as the port opens may come before or after the protocol clears
// the line) does not change that. On the real clock the Darwin writes its first command 150 ms
// after the port opens and the Puck at once, so a byte 50, 150 or 300 ms after the open meets
// these steps.
TEST_F(ComputerDownloadTest, AStrayByteOnADarwinPuckOrAtom2LineLosesNoDive)
{
    // Nothing here times out.
    FastProtocolClock clock(FastProtocolClock::Patient);
    const struct {
        const char *what;
        LineNoise noise;
    } strays[] = {
        {"as the port opens", {.atOpen = true}},
        {"before the first answer", {.beforePacket = 0}},
        {"between the first answers, waiting for the next command", {.afterPacket = 0}},
        {"before an answer midway", {.beforePacket = 12, .byte = 0x3C}},
        {"after an answer midway, waiting for the next command", {.afterPacket = 20, .byte = 0xFF}},
    };
    const struct {
        const char *what;
        std::function<std::unique_ptr<SimulatedComputer>(LineNoise)> make;
        std::function<unsigned int(SimulatedComputer &)> strays;
    } computers[] = {
        {"Darwin", [](LineNoise noise) { return std::make_unique<DarwinComputer>("Darwin", false, -1, 0, noise); },
         [](SimulatedComputer &c) { return static_cast<DarwinComputer &>(c).strays(); }},
        {"Darwin Air",
         [](LineNoise noise) { return std::make_unique<DarwinComputer>("Darwin Air", true, -1, 0, noise); },
         [](SimulatedComputer &c) { return static_cast<DarwinComputer &>(c).strays(); }},
        {"Puck", [](LineNoise noise) { return std::make_unique<PuckComputer>(noise); },
         [](SimulatedComputer &c) { return static_cast<PuckComputer &>(c).strays(); }},
        // The same stream carries the Atom 2 family's commands.
        {"VT4", [](LineNoise noise) { return std::make_unique<OceanicComputer>(Atom2Model{}, -1, 0, noise); },
         [](SimulatedComputer &c) { return static_cast<OceanicComputer &>(c).strays(); }},
    };
    for (const auto &computer : computers) {
        for (const auto &stray : strays) {
            SCOPED_TRACE(std::string(computer.what) + ", a stray byte " + stray.what);
            TearDown();
            SetUp();
            THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
            std::unique_ptr<SimulatedComputer> noisy = computer.make(stray.noise);
            auto host = download(*noisy);
            EXPECT_EQ(computer.strays(*noisy), 1u);
            EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:%1").arg(noisy->count())})
                << host->calls.join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(storedDives(), expected(*noisy, noisy->count()));
            EXPECT_TRUE(THImporter::interruptedComputers().isEmpty());
            if (LibdivecomputerReading::available() && noisy->readAsLibdivecomputer())
                expectReadAsLibdivecomputerReadsIt(*noisy);
        }
    }
}

// On a loaded machine a simulated computer's thread may not run for longer than its protocol
// waits for an answer (the OSTC waits longest, four seconds): midway through the third-newest
// dive's answer, or through the memory of a family that reads it whole. The computer has not
// fallen silent, it owes the rest: every family's run reads every dive whole, as at any pace.
TEST_F(ComputerDownloadTest, AComputerWhoseLineStallsPastTheTimeOutLosesNoDive)
{
    constexpr int kStallMs = 4500;
    std::vector<ComputerCase> families(std::begin(kComputers), std::end(kComputers));
    families.push_back({"Mares Darwin", [] { return std::make_unique<DarwinComputer>("Darwin", false); }});
    families.push_back({"Mares Puck", [] { return std::make_unique<PuckComputer>(); }});
    for (const ComputerCase &family : families) {
        SCOPED_TRACE(std::string(family.name) + " over its " + family.channel);
        TearDown();
        SetUp();
        THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
        std::unique_ptr<SimulatedComputer> computer = family.make();
        SimulatedLine &line = computer->line();
        if (computer->cancels())
            computer->trigger.arm(2, [&line] { line.stallAfter(line.bytesSent() + 7, kStallMs); });
        else
            line.stallAfter(600, kStallMs);
        auto host = download(*computer);
        EXPECT_EQ(line.stalls(), 1);
        EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:%1").arg(computer->count())})
            << host->calls.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(storedDives(), expected(*computer, computer->count()));
        EXPECT_TRUE(THImporter::interruptedComputers().isEmpty());
    }
}

// An Oceanic of the Atom 2 family on its serial line that pauses longer than the protocol's
// time-out before it answers a read of a page: the protocol asks again and the computer answers
// every asking, so the answers that follow would each stand for the next page. The run ends in
// error and keeps no dive of the shifted memory; the next run reads every dive whole.
TEST_F(ComputerDownloadTest, AnAtom2PausingBeforeAnAnswerStoresNothingShifted)
{
    // The protocol's own time-out, for the read held back; the follow-up run holds nothing back
    // and waits patiently.
    FastProtocolClock clock;
    const Atom2Model vt4;
    const Atom2Model vt41{"VT 4.1", "VT4.1", 0x4452, std::string("OCEAVT41 \x01\x02 1024", 16)};
    // The reads: the identity page and the pointers come first, then the logbook from its
    // newest entry, then the profiles from the newest.
    const struct {
        const char *what;
        Atom2Model model;
        long read;
        unsigned int repeats;
    } cases[] = {
        {"VT4, in the logbook, after one repeat", vt4, 3, 1},
        {"VT4, in a profile, after two repeats", vt4, 12, 2},
        {"VT 4.1, in a profile, after one repeat", vt41, 9, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
        OceanicComputer computer(c.model, c.read, c.repeats);
        auto host = download(computer);
        EXPECT_EQ(computer.held(), c.repeats + 1);
        ASSERT_EQ(host->endCalls(), QStringList{QStringLiteral("error")})
            << host->ends().join(QLatin1Char('\n')).toStdString();
        const std::vector<ComputerDive> all = expected(computer, computer.count());
        const std::vector<ComputerDive> kept = storedDives();
        for (const ComputerDive &dive : kept)
            EXPECT_NE(std::find(all.begin(), all.end(), dive), all.end())
                << "a stored dive of " << dive.size() << " bytes is none of the computer's";

        OceanicComputer again(c.model);
        clock.set(FastProtocolClock::Patient);
        host = download(again);
        clock.set(FastProtocolClock::Own);
        EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:%1").arg(again.count() - kept.size())});
        EXPECT_EQ(storedDives(), all);
        EXPECT_TRUE(THImporter::interruptedComputers().isEmpty());
    }
}

namespace {

// Vyper dives as vyperDivesFrom(newestDay), the one at `index` of six whole packets and a short
// one of `rest` bytes, started on the day at 9:minute: down 3 feet a sample for 20 samples,
// level, then up.
std::vector<ComputerDive> vyperDivesWithLongDive(int newestDay, size_t index, size_t rest, int month, int day,
                                                 int minute)
{
    std::vector<ComputerDive> dives = vyperDivesFrom(newestDay);
    const size_t samples = 6 * 32 + rest - 14 - 5;
    std::vector<int> feet;
    for (size_t s = 0; s < samples; ++s)
        feet.push_back(3 * int(std::min({s + 1, size_t(20), samples - s})));
    dives[index] = SimulatedVyper::dive(2024, month, day, 9, minute, 20, feet);
    EXPECT_EQ(dives[index].size(), 6 * 32 + rest);
    return dives;
}

}

// A brief loss of contact takes a Vyper dive's last packet (its first bytes): the part that came
// closes like a whole dive. It is not stored: the run leaves the dive out and says it is not
// complete, and the next only-new run brings the dive whole.
TEST_F(ComputerDownloadTest, AVyperDiveWhoseFirstBytesWereLostIsLeftOut)
{
    // The Vyper's protocol takes a silence as long as its time-out for a dive's end: a machine
    // that stalls a moment must not end one.
    FastProtocolClock clock;
    const struct {
        const char *what;
        size_t dive;
        std::vector<ComputerDive> dives;
        size_t rest; // the bytes of the lost packet
    } cases[] = {
        // What came reads as a dive of 2003-03-03 03:03 with a 20 s interval, but it starts
        // before the older dive.
        {"the newest dive, its part's header the family's", 0, vyperDivesWithLongDive(20, 0, 10, 7, 20, 20), 10},
        // What came reads as a dive of 2007-10-09 12:03 with no sample interval, before the
        // older dive.
        {"a middle dive", 2, vyperDivesWithLongDive(12, 2, 1, 7, 10, 12), 1},
        // What came reads as a dive of 2004-03-09 14:03, between no older dive and the newer one,
        // but with no sample interval.
        {"the oldest dive", 4, vyperDivesWithLongDive(20, 4, 1, 4, 3, 14), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
        VyperComputer computer(c.dives);
        SimulatedLine &line = computer.line();
        const long long lost = 2 + static_cast<long long>(c.rest) + 1;
        computer.trigger.arm(c.dive, [&line, lost] { line.loseAfter(line.bytesSent() + 6 * 35, lost); });
        auto host = download(computer);
        ASSERT_EQ(host->endCalls(), QStringList{QStringLiteral("error")})
            << host->ends().join(QLatin1Char('\n')).toStdString();
        const QString message = host->callsOf(QStringLiteral("error")).value(0);
        EXPECT_TRUE(message.contains(THImporter::incompleteReason(1, computer.count() - 1))) << message.toStdString();
        std::vector<ComputerDive> others = expected(computer, computer.count());
        others.erase(others.begin() + long(c.dive));
        EXPECT_EQ(storedDives(), others);
        EXPECT_EQ(THImporter::interruptedComputers().size(), 1);

        VyperComputer again(c.dives);
        host = download(again);
        EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:1")});
        EXPECT_EQ(storedDives(), expected(again, again.count()));
        EXPECT_TRUE(THImporter::interruptedComputers().isEmpty());
        if (LibdivecomputerReading::available())
            expectReadAsLibdivecomputerReadsIt(again);
    }
}
