// Whole downloads of the Bluetooth LE importer family: a fake peripheral per member answers the
// device layer's simulated computer through the Bluetooth LE channel (the handshake, the name
// request, each dive's bytes), into a store, in the three import modes, and every way a run ends.

#include "BluetoothTestSupport.h"

#include "bluetooth/THImporter_Deepsix.h"
#include "bluetooth/THImporter_MaresBluelink.h"
#include "bluetooth/THImporter_PelagicBLE.h"
#include "bluetooth/THImporter_SuuntoEonBLE.h"
#include "download/THImportMode.h"
#include "model/THDive.h"
#include "platform/THLocalization.h"
#include "simulators/device/SimulatedDevice.h"
#include "platform/store/THFetchRequest.h"
#include "parsers/support/Atom2DiveWriter.h"
#include "parsers/support/DeepSixLogWriter.h"
#include "parsers/support/MaresLogWriter.h"
#include "simulators/FakeLowEnergy.h"
#include "simulators/computers/LibdivecomputerReading.h"
#include "simulators/computers/SimulatedAtom2.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using THDownloadTest::RecordingHost;
using Characteristic = THLowEnergyCentral::Characteristic;

namespace {

const QBluetoothUuid kService(QStringLiteral("{0000FFF0-0000-1000-8000-00805F9B34FB}"));
const QString kComputer = QStringLiteral("00:11:22:33:44:55");

Characteristic characteristic(const char *uuid, int properties)
{
    return {kService, QBluetoothUuid(QString::fromLatin1(uuid)), properties};
}

const Characteristic kPelagicNotify = characteristic("{A60B8E5C-B267-44D7-9764-837CAF96489E}", 0x10);
const Characteristic kPelagicWrite = characteristic("{6606AB42-89D5-4A00-A8CE-4EB5E1414EE0}", 0x08);
const Characteristic kDeepsix = characteristic("{F000FFE1-AB12-45EC-84C8-46483F4626E9}", 0x18);
const Characteristic kMaresWrite = characteristic("{99A91EBD-B21F-1689-BB43-681F1F55E966}", 0x04);
const Characteristic kMaresControl = characteristic("{1D1AAE28-D2A8-91A1-1242-9D2973FBE571}", 0x10);
const Characteristic kEonWrite = characteristic("{98AE7120-E62E-11E3-BADD-0002A5D5C51B}", 0x04);
const Characteristic kEonNotify = characteristic("{C6339440-E62E-11E3-A5B3-0002A5D5C51B}", 0x10);

QByteArray atom2Dive(int day, const QString &model = QStringLiteral("i770r"))
{
    Atom2Fixture::DiveWriter writer(model);
    writer.date(2024, 4, day, 10, 0).intervalIndex(1);
    writer.regular({.depth = 60 * 16, .temperature = 70}).regular({.depth = 30 * 16, .temperature = 71});
    return writer.bytes();
}

QByteArray iconHDDive(int day)
{
    MaresLog::IconHD block(92, 8);
    block.u16(4, 255).date(6, 2021, 6, day, 9, 45).u16(70, 205).u16(72, 235);
    block.modeWord = 1200;
    block.record(100).record(200).record(150);
    return block.bytes();
}

QByteArray geniusDive(int day)
{
    MaresLog::Genius log;
    log.day = day;
    log.gases[0] = {21, 0, 12, 232};
    for (int i = 0; i < 4; ++i)
        log.record(100 + 10 * unsigned(i));
    return log.bytes();
}

QByteArray deepsixDive(int day)
{
    DeepSixLog::Writer log;
    log.day = day;
    log.depth(1013 + 502, 243).depth(2017, 230).depth(1000, 221);
    return log.bytes();
}

// The shared EON Steel log (a dive of 2 September 2018) moved to another day of that month;
// empty when the shared fixtures are not there.
QByteArray eonDive(int day)
{
    const QString path = THTest::sharedFixture(QStringLiteral("eonsteel/SuuntoEONSteelDump.bin"));
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray log = file.readAll().mid(12);
    log.replace(QByteArray("2018-09-02T"), QStringLiteral("2018-09-%1T").arg(day, 2, 10, QLatin1Char('0')).toLatin1());
    return log;
}

// A computer behind a fake peripheral: the answers to its handshake's requests, and each dive's
// bytes when the simulated device asks for dive i ("DIVE" and the index).
class Scripted {
public:
    explicit Scripted(FakeLowEnergyWorld &world) : m_world(world) {}

    FakePeripheral &add(const QString &name, const QList<Characteristic> &characteristics, const Characteristic &notify)
    {
        m_notify = notify;
        FakePeripheral &p = m_world.addPeripheral(kComputer, name);
        p.characteristics = characteristics;
        p.onWrite = [this](const Characteristic &, const QByteArray &value) { written(value); };
        return p;
    }
    std::shared_ptr<thdc::simulation> install(thdc::family_t family, thdc::event_devinfo_t devinfo,
                                              std::vector<thdc::simulation_config::exchange_step> exchange = {})
    {
        thdc::simulation_config config;
        config.devinfo = devinfo;
        config.pacedReads = true;
        config.pacedRequest = {'D', 'I', 'V', 'E'};
        config.openExchange = std::move(exchange);
        int n = 0;
        for (const QByteArray &dive : dives)
            config.dives.push_back({std::vector<unsigned char>(dive.begin(), dive.end()), {quint8(++n)}});
        config.beforeDive = beforeDive;
        config.leftOut = leftOut;
        simulation = std::make_shared<thdc::simulation>(config);
        thdc::simulation_install(family, simulation);
        return simulation;
    }

    QMap<QByteArray, QByteArray> answers;
    std::vector<QByteArray> dives; // newest first
    std::function<void(unsigned int)> beforeDive;
    std::vector<unsigned int> leftOut; // dives the walk reads but leaves out (see simulation_config)
    std::function<void(int index)> onDiveRequest; // before the dive's bytes go out
    std::shared_ptr<thdc::simulation> simulation;

private:
    void send(const QByteArray &bytes)
    {
        for (qsizetype at = 0; at < bytes.size(); at += m_world.payloadLimit)
            m_world.notify(kComputer, m_notify, bytes.mid(at, m_world.payloadLimit));
    }
    void written(const QByteArray &value)
    {
        if (answers.contains(value)) {
            send(answers.value(value));
            return;
        }
        if (value.size() == 5 && value.startsWith("DIVE")) {
            const int index = quint8(value.at(4));
            if (onDiveRequest)
                onDiveRequest(index);
            if (index < int(dives.size()))
                send(dives[size_t(index)]);
        }
    }

    FakeLowEnergyWorld &m_world;
    Characteristic m_notify;
};

class BLEImportersTest : public THDownloadTest::DownloadStoreTest {
public:
    void SetUp() override
    {
        DownloadStoreTest::SetUp();
        m_world = std::make_unique<FakeLowEnergyWorld>();
        m_world->install();
        m_scripted = std::make_unique<Scripted>(*m_world);
        m_host = std::make_unique<RecordingHost>(nullptr);
    }
    void TearDown() override
    {
        // The world first: it waits for a run still ending, whose peripheral answers through
        // the script.
        m_world.reset();
        m_scripted.reset();
        m_host.reset();
        DownloadStoreTest::TearDown();
    }
    void fresh()
    {
        TearDown();
        SetUp();
    }
    // A new Bluetooth world and host over the same logbook.
    void freshWorld()
    {
        m_world.reset();
        m_scripted.reset();
        m_world = std::make_unique<FakeLowEnergyWorld>();
        m_world->install();
        m_scripted = std::make_unique<Scripted>(*m_world);
        m_host = std::make_unique<RecordingHost>(nullptr);
    }

    FakeLowEnergyWorld &world() { return *m_world; }
    Scripted &computer() { return *m_scripted; }
    RecordingHost &host() { return *m_host; }

    template <typename Importer> std::shared_ptr<Importer> make(const QString &brand, const QString &model)
    {
        auto importer = std::make_shared<Importer>();
        importer->setPsc(m_coordinator);
        importer->setSelectedManufacturer(brand);
        importer->setModel(model);
        importer->setStepTimeout(3000);
        return importer;
    }
    void run(const std::shared_ptr<THImporter> &importer)
    {
        ASSERT_TRUE(runToEnd(importer, host()));
        ASSERT_TRUE(world().settle());
        EXPECT_EQ(host().endCount, 1) << host().calls.join(QStringLiteral(" | ")).toStdString();
    }
    QStringList computers()
    {
        QStringList out;
        for (THManagedObject *d : context().executeFetchRequest(THFetchRequest(THDive::entityName())))
            out.append(d->valueForKey(QStringLiteral("computer")).toString());
        out.sort();
        return out;
    }

    // A Pelagic computer named "FQ123456", a Pelagic-looking "FZ" that is not one, the handshake
    // asking the name.
    void pelagic(unsigned int model = 0x4651, int advertisements = 2)
    {
        world().addPeripheral(QStringLiteral("00:00:00:00:00:01"), QStringLiteral("FZ000001")).characteristics = {
            kPelagicNotify, kPelagicWrite};
        computer().dives = {atom2Dive(12), atom2Dive(11), atom2Dive(10)};
        computer().answers.insert(QByteArray("HELLO"), QByteArray("OK"));
        FakePeripheral &p = computer().add(
            QStringLiteral("FQ123456"),
            {characteristic("{00002A19-0000-1000-8000-00805F9B34FB}", 0x12), kPelagicNotify, kPelagicWrite},
            kPelagicNotify);
        p.advertisements = advertisements;
        thdc::simulation_config::exchange_step hello;
        hello.askName = true;
        hello.request = {'H', 'E', 'L', 'L', 'O'};
        hello.answerSize = 2;
        computer().install(thdc::FAMILY_OCEANIC_ATOM2, {model, 1, 12345}, {hello});
    }

private:
    std::unique_ptr<FakeLowEnergyWorld> m_world;
    std::unique_ptr<Scripted> m_scripted;
    std::unique_ptr<RecordingHost> m_host;
};

namespace {

// An Atom 2 family computer's Bluetooth LE side in front of a simulated computer on a serial line:
// each command comes in packets of at most 16 bytes (CD, a status byte with the packet's number
// and whether more follow, the command's sequence number, the length), goes to the computer as it
// would over its cable, and the answer goes back in packets of the same kind, marked as replies.
// The handshake with the pass phrase from the Bluetooth name (E5) is the Bluetooth side's own and
// is acknowledged there.
class PelagicBluetoothSide {
public:
    PelagicBluetoothSide(FakeLowEnergyWorld &world, const std::string &terminal) : m_world(world)
    {
        m_fd = ::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        struct termios settings {};
        tcgetattr(m_fd, &settings);
        cfmakeraw(&settings);
        cfsetspeed(&settings, B38400);
        tcsetattr(m_fd, TCSANOW, &settings);
    }
    ~PelagicBluetoothSide()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PelagicBluetoothSide(const PelagicBluetoothSide &) = delete;
    PelagicBluetoothSide &operator=(const PelagicBluetoothSide &) = delete;

    FakePeripheral &add(const QString &name)
    {
        FakePeripheral &p = m_world.addPeripheral(kComputer, name);
        p.characteristics = {kPelagicNotify, kPelagicWrite};
        p.onWrite = [this](const Characteristic &, const QByteArray &value) { written(value); };
        return p;
    }
    // Goes silent: nothing more reaches the computer or comes back.
    std::atomic<bool> silent{false};

private:
    void written(const QByteArray &packet)
    {
        if (silent || packet.size() < 4 || quint8(packet[0]) != 0xCD)
            return;
        m_command += packet.mid(4, quint8(packet[3]));
        if (quint8(packet[1]) & 0x20)
            return; // more packets of the command follow
        const QByteArray command = m_command;
        m_command.clear();
        const quint8 sequence = quint8(packet[2]);
        QByteArray answer;
        if (!command.isEmpty() && quint8(command.at(0)) == 0xE5) {
            answer = QByteArray(1, char(0x5A));
        } else {
            if (::write(m_fd, command.constData(), size_t(command.size())) != command.size())
                return;
            answer = readAnswer();
        }
        if (answer.isEmpty() || silent)
            return;
        for (qsizetype at = 0, n = 0; at < answer.size(); at += 16, ++n) {
            const qsizetype length = qMin<qsizetype>(16, answer.size() - at);
            QByteArray reply;
            reply.append(char(0xCD));
            reply.append(char(0xC0 | (n & 0x1F) | (at + length < answer.size() ? 0x20 : 0)));
            reply.append(char(sequence));
            reply.append(char(length));
            reply.append(answer.mid(at, length));
            m_world.notify(kComputer, kPelagicNotify, reply);
        }
    }
    // What the computer answers: its bytes until the line has been quiet a moment.
    QByteArray readAnswer()
    {
        QByteArray answer;
        int wait = 1000;
        for (;;) {
            struct pollfd fd {
                m_fd, POLLIN, 0
            };
            if (::poll(&fd, 1, wait) <= 0)
                return answer;
            char buffer[256];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0)
                answer.append(buffer, n);
            wait = 30;
        }
    }

    FakeLowEnergyWorld &m_world;
    int m_fd = -1;
    QByteArray m_command;
};

// i550C dives a day apart (newest first): the logbook entry and whole 16-byte profile pages.
std::vector<std::vector<std::uint8_t>> i550cDives()
{
    std::vector<std::vector<std::uint8_t>> dives;
    for (int i = 0; i < 4; ++i) {
        // As many samples, from 24 on, as fill whole pages.
        for (int samples = 24;; ++samples) {
            Atom2Fixture::DiveWriter writer(QStringLiteral("i550C"));
            writer.date(2024, 7, 20 - i, 11, 30 + i).intervalIndex(1);
            for (int k = 0; k < samples; ++k)
                writer.regular({.depth = 16 * (k < 12 ? 10 + 5 * k : std::max(10, 130 - 5 * k)), .temperature = 70});
            const QByteArray bytes = writer.bytes();
            if ((bytes.size() - 8) % 16 == 0) {
                dives.emplace_back(bytes.begin(), bytes.end());
                break;
            }
        }
    }
    return dives;
}

}

// An Aqualung i550C over Bluetooth LE, through libdivecomputer's own Atom 2 protocol (the
// Bluetooth framing, the handshake with the pass phrase from its name, page reads) to a simulated
// computer: every dive reaches the logbook as libdivecomputer reads it; a cancel while the third
// dive is read keeps the newer ones, and the next only-new download brings exactly the rest.
TEST_F(BLEImportersTest, PelagicOverBluetoothThroughLibdivecomputer)
{
    if (!thdc::libdivecomputer_available())
        GTEST_SKIP() << "built without libdivecomputer";
    auto computerWith = [&](std::function<void(size_t)> reading) {
        SimulatedAtom2::Config config;
        config.model = 0x4652; // i550C, whose name begins "FR"
        config.dives = i550cDives();
        config.readingDive = std::move(reading);
        return std::make_unique<SimulatedAtom2>(std::move(config));
    };

    // Cancelled while the third-newest dive is read.
    std::shared_ptr<THImporter_PelagicBLE> importer =
        make<THImporter_PelagicBLE>(QStringLiteral("Aqualung"), QStringLiteral("i550C (Bluetooth)"));
    std::weak_ptr<THImporter_PelagicBLE> weak = importer;
    auto line = computerWith([weak](size_t dive) {
        if (auto running = weak.lock(); running && dive == 2)
            running->setShouldCancel(true);
    });
    auto side = std::make_unique<PelagicBluetoothSide>(world(), line->path());
    side->add(QStringLiteral("FR123456"));
    run(importer);
    importer.reset();
    EXPECT_EQ(host().endCalls(), QStringList{QStringLiteral("notice")})
        << host().calls.join(QStringLiteral(" | ")).toStdString();
    const int kept = countOf(THDive::entityName());
    EXPECT_GE(kept, 1);
    EXPECT_LE(kept, 2);

    // The next only-new download brings the rest, each read as libdivecomputer reads it.
    side.reset();
    line.reset();
    freshWorld();
    line = computerWith(nullptr);
    side = std::make_unique<PelagicBluetoothSide>(world(), line->path());
    side->add(QStringLiteral("FR123456"));
    run(make<THImporter_PelagicBLE>(QStringLiteral("Aqualung"), QStringLiteral("i550C (Bluetooth)")));
    EXPECT_EQ(host().ends(), QStringList{QStringLiteral("complete:%1").arg(4 - kept)})
        << host().calls.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(countOf(THDive::entityName()), 4);
    if (LibdivecomputerReading::available()) {
        for (THManagedObject *object : context().executeFetchRequest(THFetchRequest(THDive::entityName()))) {
            auto *dive = static_cast<THDive *>(object);
            SCOPED_TRACE(dive->identifier().toStdString());
            const QByteArray raw = dive->valueForKey(QStringLiteral("rawData")).toByteArray();
            const LibdivecomputerReading::Dive own =
                LibdivecomputerReading::read("Aqualung", "i550C", std::vector<std::uint8_t>(raw.begin(), raw.end()));
            ASSERT_TRUE(own.read) << own.error;
            EXPECT_EQ(dive->date().date(), QDate(own.year, own.month, own.day));
            EXPECT_EQ(dive->date().time(), QTime(own.hour, own.minute, own.second));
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
        }
    }
    side.reset();
    line.reset();
}

TEST_F(BLEImportersTest, PelagicThroughTheChannel)
{
    pelagic();
    run(make<THImporter_PelagicBLE>(QStringLiteral("Aqualung"), QStringLiteral("i770R (Bluetooth)")));
    EXPECT_EQ(host().ends(), QStringList{"complete:3"});
    EXPECT_EQ(host().callsOf(QStringLiteral("postProcess")), QStringList{"3"});
    EXPECT_EQ(computers(), QStringList(3, QStringLiteral("Aqualung i770r")));
    EXPECT_EQ(computer().simulation->observations().bluetoothName, "FQ123456");
    EXPECT_EQ(computer().simulation->observations().answers.front(), std::vector<unsigned char>({'O', 'K'}));
    EXPECT_EQ(computer().simulation->observations().transport, thdc::TRANSPORT_BLE);
    // The second advertisement and the "FZ" computer start nothing.
    EXPECT_EQ(world().connects, 1);
    const QStringList statuses = host().callsOf(QStringLiteral("status"));
    for (const char *text : {"Looking for a device...", "Connected!", "Querying device...", "Downloading dives..."})
        EXPECT_TRUE(statuses.contains(QString::fromLatin1(text))) << text;
    // Cleaned up once: notifications off, the connection cancelled.
    EXPECT_EQ(world().notifySwitches.filter(QStringLiteral("=off")).size(), 1);
    EXPECT_EQ(world().cancels, 1);
}

TEST_F(BLEImportersTest, PelagicImportModesAndAnUnknownModel)
{
    const struct {
        THImportMode mode;
        QString end;
        int stored;
    } modes[] = {
        {THImportMode::OnlyNewDives, "complete:1", 2}, // stops at the known dive of day 11
        {THImportMode::CheckAll, "complete:2", 3},
        {THImportMode::AllDives, "complete:3", 4},
    };
    for (const auto &c : modes) {
        SCOPED_TRACE(THImportModes::keyForMode(c.mode).toStdString());
        fresh();
        insertDive(QStringLiteral("12345-20240411100000"));
        THImportModes::setCurrentMode(c.mode);
        pelagic();
        run(make<THImporter_PelagicBLE>(QStringLiteral("Aqualung"), QStringLiteral("i770R")));
        EXPECT_EQ(host().ends(), QStringList{c.end});
        EXPECT_EQ(countOf(THDive::entityName()), c.stored);
    }

    fresh();
    pelagic(0x4650);
    // The dives of a model the table does not know are read by the parser's default layout.
    computer().dives = {atom2Dive(12, QStringLiteral("Unknown Device")),
                        atom2Dive(11, QStringLiteral("Unknown Device")),
                        atom2Dive(10, QStringLiteral("Unknown Device"))};
    computer().install(thdc::FAMILY_OCEANIC_ATOM2, {0x4650, 1, 12345});
    THTest::LogCapture log;
    run(make<THImporter_PelagicBLE>(QStringLiteral("Aqualung"), QStringLiteral("i770R")));
    EXPECT_EQ(host().ends(), QStringList{"complete:3"});
    EXPECT_EQ(computers(), QStringList(3, QStringLiteral("Unknown Manufacturer Unknown Device")));
    EXPECT_TRUE(log.contains(QStringLiteral("[PelagicBLE] Unknown Device: 0x4650 (18000)")));
}

TEST_F(BLEImportersTest, PelagicFailures)
{
    // A dive that does not parse, the third of the walk: the first two stay, nothing is numbered.
    pelagic();
    computer().dives[2] = QByteArray(12, '\x01');
    computer().install(thdc::FAMILY_OCEANIC_ATOM2, {0x4651, 1, 12345});
    run(make<THImporter_PelagicBLE>(QStringLiteral("Aqualung"), QStringLiteral("i770R")));
    ASSERT_EQ(host().ends().size(), 1);
    EXPECT_TRUE(host().ends().first().startsWith(QStringLiteral("error:")));
    EXPECT_TRUE(host().callsOf(QStringLiteral("postProcess")).isEmpty());
    EXPECT_EQ(countOf(THDive::entityName()), 2);

    // Cancelled during the walk: said to be cancelled, not a failed read.
    fresh();
    pelagic();
    std::shared_ptr<THImporter_PelagicBLE> importer =
        make<THImporter_PelagicBLE>(QStringLiteral("Aqualung"), QStringLiteral("i770R"));
    computer().beforeDive = [importer](unsigned int index) {
        if (index == 1)
            importer->setShouldCancel(true);
    };
    computer().install(thdc::FAMILY_OCEANIC_ATOM2, {0x4651, 1, 12345});
    run(importer);
    EXPECT_EQ(host().ends(),
              QStringList{QStringLiteral("notice:") + THLocalized(QStringLiteral("ImportCancelled")).arg(-10)});

    // The computer goes away in the middle of the walk.
    fresh();
    pelagic();
    computer().onDiveRequest = [this](int index) {
        if (index == 1)
            world().dropPeripheral(kComputer);
    };
    run(make<THImporter_PelagicBLE>(QStringLiteral("Aqualung"), QStringLiteral("i770R")));
    ASSERT_EQ(host().ends().size(), 1);
    EXPECT_TRUE(host().ends().first().contains(THLocalized(QStringLiteral("FailedReadingMemory")).arg(-4)));
}

TEST_F(BLEImportersTest, StepsBeforeTheDownload)
{
    // A step that waits for what never comes ends at its time-out, kept short; the other steps
    // end on what the link reports, and keep a time-out no pace of the machine reaches.
    constexpr int kWaitsInVain = 150;
    constexpr int kEndsOnAReport = 10000;
    struct Case {
        const char *name;
        std::function<void(BLEImportersTest &)> setUp;
        QString end;
        int stepTimeout;
    };
    const Case cases[] = {
        {"no Bluetooth LE", [](BLEImportersTest &t) { t.world().state = THLowEnergyCentral::StateUnsupported; },
         "error:" + THLocalized(QStringLiteral("NoBluetoothLE")), kEndsOnAReport},
        {"no computer of the member in range",
         [](BLEImportersTest &t) {
             t.world().addPeripheral(QStringLiteral("00:00:00:00:00:01"), QStringLiteral("FZ000001"));
         },
         "error:" + THLocalized(QStringLiteral("BluetoothScanTimedOut")), kWaitsInVain},
        {"a characteristic that never notifies",
         [](BLEImportersTest &t) {
             t.pelagic();
             t.world().peripheral(kComputer)->neverNotifies = {kPelagicNotify.uuid};
         },
         "error:" + THLocalized(QStringLiteral("BluetoothNotifyTimedOut")), kWaitsInVain},
        {"no characteristic that answers",
         [](BLEImportersTest &t) { t.computer().add(QStringLiteral("FQ000002"), {kPelagicWrite}, kPelagicNotify); },
         "error:" + THLocalized(QStringLiteral("BluetoothDiscoveryFailed")), kEndsOnAReport},
        {"a failed connection",
         [](BLEImportersTest &t) {
             t.pelagic();
             t.world().peripheral(kComputer)->refusesConnection = true;
         },
         "error:The device refused the connection.", kEndsOnAReport},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        c.setUp(*this);
        auto importer = make<THImporter_PelagicBLE>(QStringLiteral("Aqualung"), QStringLiteral("i770R"));
        importer->setStepTimeout(c.stepTimeout);
        run(importer);
        EXPECT_EQ(host().ends(), QStringList{c.end});
    }
}

TEST_F(BLEImportersTest, BluetoothOffThenOnAndCancelBeforeTheDownload)
{
    pelagic();
    world().state = THLowEnergyCentral::StatePoweredOff;
    auto importer = make<THImporter_PelagicBLE>(QStringLiteral("Aqualung"), QStringLiteral("i770R"));
    importer->setWindowController(&host());
    // The run stops its link after its end report; the fake world must outlive that, so each
    // part waits for the run's thread to let the importer go before the world is torn down.
    const long owners = importer.use_count();
    const auto released = [owners](const auto &running) {
        return THTest::waitUntil([&] { return running.use_count() == owners; }, 5000);
    };
    THWorker importerRun = THImporter::startImport(importer);
    THTest::waitUntil([] { return false; }, 100);
    EXPECT_EQ(world().scans, 0);
    world().setState(THLowEnergyCentral::StatePoweredOn);
    ASSERT_TRUE(THTest::waitUntil([&] { return host().ended; }, 10000));
    EXPECT_EQ(host().ends(), QStringList{"complete:3"});
    ASSERT_TRUE(released(importer));

    // Switched off, and the window's cancel.
    fresh();
    pelagic();
    world().state = THLowEnergyCentral::StatePoweredOff;
    auto waiting = make<THImporter_PelagicBLE>(QStringLiteral("Aqualung"), QStringLiteral("i770R"));
    waiting->setWindowController(&host());
    THWorker waitingRun = THImporter::startImport(waiting);
    THTest::waitUntil([] { return false; }, 100);
    waiting->setShouldCancel(true);
    ASSERT_TRUE(THTest::waitUntil([&] { return host().ended; }));
    EXPECT_EQ(host().ends(), QStringList{"cancelled:"});
    ASSERT_TRUE(released(waiting));
}

TEST_F(BLEImportersTest, DeepSixBrandsAndSerials)
{
    computer().dives = {deepsixDive(21), deepsixDive(20)};
    computer().add(QStringLiteral("CENTAURI 123"), {kDeepsix}, kDeepsix);
    thdc::simulation_config::exchange_step name;
    name.askName = true;
    computer().install(thdc::FAMILY_DEEPSIX_EXCURSION, {0, 1, 4321}, {name});
    run(make<THImporter_Deepsix>(QStringLiteral("Genesis"), QStringLiteral("Centauri")));
    EXPECT_EQ(host().ends(), QStringList{"complete:2"});
    EXPECT_EQ(computers(), QStringList(2, QStringLiteral("Genesis Centauri")));
    for (THManagedObject *d : context().executeFetchRequest(THFetchRequest(THDive::entityName())))
        EXPECT_EQ(static_cast<THDive *>(d)->computerSerial(), QStringLiteral("GBK4321"));
    EXPECT_EQ(computer().simulation->observations().bluetoothName, "CENTAURI");
    // The one characteristic is switched on twice; the download starts once.
    EXPECT_EQ(world().notifySwitches.filter(QStringLiteral("=on")).size(), 2);

    const struct {
        const char *name;
        const char *brand;
    } names[] = {{"Crest-CR4 1", "Crest"}, {"CENTAURI", "Genesis"}, {"TC1 9", "Tusa"}, {"EXCURSION 3", "Deepsix"}};
    for (const auto &n : names)
        EXPECT_EQ(THImporter_Deepsix::brandForName(QString::fromLatin1(n.name)), QString::fromLatin1(n.brand));
}

TEST_F(BLEImportersTest, MaresModelsAndParsers)
{
    const struct {
        unsigned int model;
        QString computerName;
        bool genius;
        bool gearItem;
    } cases[] = {
        {41, "Mares Quad", false, true},
        {28, "Mares Genius", true, true},
        // No model: read as the model chosen, without a computer gear item.
        {99, "Mares Quad", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        fresh();
        computer().dives = c.genius ? std::vector<QByteArray>{geniusDive(4), geniusDive(3)}
                                    : std::vector<QByteArray>{iconHDDive(13), iconHDDive(12)};
        computer().answers.insert(QByteArray("\x93\x36", 2), QByteArray("\xAA\x55", 2));
        computer().add(QStringLiteral("Mares Bluelink"), {kMaresWrite, kMaresControl}, kMaresControl);
        computer().install(thdc::FAMILY_MARES_ICONHD, {c.model, 1, 1234});
        THTest::LogCapture log;
        run(make<THImporter_MaresBluelink>(QStringLiteral("Mares"), QStringLiteral("Quad")));
        // The initialisation command went first.
        ASSERT_FALSE(world().writes.isEmpty());
        EXPECT_EQ(world().writes.first(), QByteArray("\x93\x36", 2));
        EXPECT_TRUE(log.contains(c.genius ? QStringLiteral("[Importer] Creating Genius parser.")
                                          : QStringLiteral("[Importer] Creating IconHD parser.")));
        EXPECT_EQ(host().ends(), QStringList{"complete:2"});
        EXPECT_EQ(computers(), QStringList(2, c.computerName));
        for (THManagedObject *d : context().executeFetchRequest(THFetchRequest(THDive::entityName())))
            EXPECT_EQ(static_cast<THDive *>(d)->computerItem() != nullptr, c.gearItem);
    }
    EXPECT_EQ(THImporter_MaresBluelink::modelForNumber(0x10010), QStringLiteral("Smart Apnea"));
    EXPECT_TRUE(THImporter_MaresBluelink::modelForNumber(99).isNull());
}

TEST_F(BLEImportersTest, SuuntoEonSkipsAnIncompleteDive)
{
    QByteArray real;
    const QString fixture = THTest::sharedFixture(QStringLiteral("eonsteel/SuuntoEONSteelDump.bin"));
    if (!fixture.isEmpty()) {
        QFile file(fixture);
        if (file.open(QIODevice::ReadOnly))
            real = file.readAll().mid(12);
    }
    computer().dives = {QByteArray(12, '\0')};
    if (!real.isEmpty())
        computer().dives.push_back(real);
    computer().add(QStringLiteral("EON Steel 123"), {kEonWrite, kEonNotify}, kEonNotify);
    computer().install(thdc::FAMILY_SUUNTO_EONSTEEL, {0, 0, 0});
    THTest::LogCapture log;
    run(make<THImporter_SuuntoEonBLE>(QStringLiteral("Suunto"), QStringLiteral("EON Steel")));
    EXPECT_EQ(host().ends(), QStringList{QStringLiteral("complete:%1").arg(real.isEmpty() ? 0 : 1)});
    EXPECT_TRUE(log.contains(QStringLiteral("[Importer] Skipping incomplete dive.")));
    // The EON parser names the computer itself.
    if (!real.isEmpty()) {
        EXPECT_EQ(computers().size(), 1);
        EXPECT_TRUE(computers().first().startsWith(QStringLiteral("Suunto ")));
    }
}

// A dive the walk read but left out (the link did not carry it whole) leaves the run of every
// member incomplete, naming the dives it left out and stored; the computer stays marked, and the
// next only-new download, the link whole now, brings exactly that dive.
TEST_F(BLEImportersTest, ADiveTheWalkLeftOutLeavesTheRunIncomplete)
{
    using Make = std::function<std::shared_ptr<THImporter>(BLEImportersTest &)>;
    thdc::simulation_config::exchange_step name;
    name.askName = true;
    thdc::simulation_config::exchange_step hello = name;
    hello.request = {'H', 'E', 'L', 'L', 'O'};
    hello.answerSize = 2;
    const struct {
        const char *name;
        thdc::family_t family;
        thdc::event_devinfo_t devinfo;
        std::vector<thdc::simulation_config::exchange_step> exchange;
        std::vector<QByteArray> dives; // newest first
        std::function<void(BLEImportersTest &)> peripheral;
        Make make;
    } members[] = {
        {"Pelagic",
         thdc::FAMILY_OCEANIC_ATOM2,
         {0x4651, 1, 12345},
         {hello},
         {atom2Dive(12), atom2Dive(11), atom2Dive(10)},
         [](BLEImportersTest &t) {
             t.computer().answers.insert(QByteArray("HELLO"), QByteArray("OK"));
             t.computer().add(QStringLiteral("FQ123456"), {kPelagicNotify, kPelagicWrite}, kPelagicNotify);
         },
         [](BLEImportersTest &t) -> std::shared_ptr<THImporter> {
             return t.make<THImporter_PelagicBLE>(QStringLiteral("Aqualung"), QStringLiteral("i770R"));
         }},
        {"Deep Six",
         thdc::FAMILY_DEEPSIX_EXCURSION,
         {0, 1, 4321},
         {name},
         {deepsixDive(22), deepsixDive(21), deepsixDive(20)},
         [](BLEImportersTest &t) { t.computer().add(QStringLiteral("EXCURSION 7"), {kDeepsix}, kDeepsix); },
         [](BLEImportersTest &t) -> std::shared_ptr<THImporter> {
             return t.make<THImporter_Deepsix>(QStringLiteral("Deepsix"), QStringLiteral("Excursion"));
         }},
        {"Mares Bluelink",
         thdc::FAMILY_MARES_ICONHD,
         {41, 1, 1234},
         {},
         {iconHDDive(14), iconHDDive(13), iconHDDive(12)},
         [](BLEImportersTest &t) {
             t.computer().answers.insert(QByteArray("\x93\x36", 2), QByteArray("\xAA\x55", 2));
             t.computer().add(QStringLiteral("Mares Bluelink"), {kMaresWrite, kMaresControl}, kMaresControl);
         },
         [](BLEImportersTest &t) -> std::shared_ptr<THImporter> {
             return t.make<THImporter_MaresBluelink>(QStringLiteral("Mares"), QStringLiteral("Quad"));
         }},
        {"Suunto EON",
         thdc::FAMILY_SUUNTO_EONSTEEL,
         {0, 0, 0},
         {},
         {eonDive(9), eonDive(5), eonDive(2)},
         [](BLEImportersTest &t) {
             t.computer().add(QStringLiteral("EON Steel 123"), {kEonWrite, kEonNotify}, kEonNotify);
         },
         [](BLEImportersTest &t) -> std::shared_ptr<THImporter> {
             return t.make<THImporter_SuuntoEonBLE>(QStringLiteral("Suunto"), QStringLiteral("EON Steel"));
         }},
    };
    for (const auto &m : members) {
        SCOPED_TRACE(m.name);
        if (m.dives.front().isEmpty())
            continue; // without the shared fixtures there is no EON Steel log

        fresh();
        THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
        auto download = [&](std::vector<unsigned int> leftOut) {
            m.peripheral(*this);
            computer().dives = m.dives;
            computer().leftOut = std::move(leftOut);
            computer().install(m.family, m.devinfo, m.exchange);
            run(m.make(*this));
        };
        download({1});
        EXPECT_EQ(host().endCalls(), QStringList{QStringLiteral("error")})
            << host().calls.join(QStringLiteral(" | ")).toStdString();
        const QString message = host().callsOf(QStringLiteral("error")).value(0);
        EXPECT_TRUE(message.contains(THImporter::incompleteReason(1, 2))) << message.toStdString();
        EXPECT_EQ(countOf(THDive::entityName()), 2);
        EXPECT_EQ(THImporter::interruptedComputers().size(), 1);

        freshWorld();
        download({});
        EXPECT_EQ(host().ends(), QStringList{QStringLiteral("complete:1")})
            << host().calls.join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(countOf(THDive::entityName()), 3);
        EXPECT_TRUE(THImporter::interruptedComputers().isEmpty());
    }
}

}
