// Every device row of the Download Dives window, started with a computer that does not answer:
// the row's importer reaches its family's transfer protocol over the row's transport (a serial
// line, a USB-HID device, a Bluetooth LE peripheral) and ends within the family's time-out with
// the family's error, nothing stored and the window responsive all along.

#include "app/THAppTestSupport.h"
#include "app/THImporterFactory.h"
#include "download/THImporter.h"
#include "app/THWindowController.h"
#include "download/THImporter_AV1.h"
#include "download/THImporter_Cobalt.h"
#include "download/THOwnProtocolFakes.h"
#include "model/THDive.h"
#include "platform/THLocalization.h"
#include "platform/dc/THLibdivecomputer.h"
#include "platform/dc/THDcDevice.h"
#include "simulators/device/SimulatedDevice.h"
#include "platform/dc/THDcUsbhidBackend.h"
#include "platform/store/THFetchRequest.h"
#include "simulators/FakeClassicBluetooth.h"
#include "simulators/FakeLowEnergy.h"
#include "simulators/computers/SimulatedLine.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>
#include <mutex>
#include <span>
#include <thread>

namespace {

using THAppTest::ScriptedInterfaceHost;
using THAppTest::SettingsGuard;
using THAppTest::TemporaryStore;
using Characteristic = THLowEnergyCentral::Characteristic;

// A serial line on which no computer answers.
class SilentLine : public SimulatedLine {
public:
    SilentLine() { start(); }
    ~SilentLine() override { stop(); }

protected:
    void receive(const std::uint8_t *, size_t) override {}
};

// A USB-HID device that takes every report and answers none: each read waits out its time-out.
class SilentHid : public thdc::usbhid_backend {
public:
    SilentHid(unsigned short vid, unsigned short pid) : m_vid(vid), m_pid(pid) {}
    std::vector<thdc::usbhid_listing> list() override { return {{m_vid, m_pid, "test:silent"}}; }
    std::unique_ptr<thdc::usbhid_port> open(const std::string &) override { return std::make_unique<Port>(*this); }
    std::vector<std::uint8_t> written() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_written;
    }

private:
    class Port : public thdc::usbhid_port {
    public:
        explicit Port(SilentHid &device) : m_device(device) {}
        int read(unsigned char *, size_t, int timeout) override
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout < 0 ? 60000 : timeout));
            return 0;
        }
        int write(const unsigned char *data, size_t size) override
        {
            std::lock_guard<std::mutex> lock(m_device.m_mutex);
            m_device.m_written.insert(m_device.m_written.end(), data, data + size);
            return int(size);
        }

    private:
        SilentHid &m_device;
    };

    const unsigned short m_vid, m_pid;
    mutable std::mutex m_mutex;
    std::vector<std::uint8_t> m_written;
};

enum class Transport {
    Serial, // a pseudo-terminal at the serial-port setting
    UsbHid, // a USB-HID device with the computer's ids
    Ble, // a Bluetooth LE peripheral with the computer's name and characteristics
    Absent, // nothing attached (the rows whose own protocols look for their computer themselves)
};

const QBluetoothUuid kService(QStringLiteral("{0000FFF0-0000-1000-8000-00805F9B34FB}"));
Characteristic characteristic(const char *uuid, int properties)
{
    return {kService, QBluetoothUuid(QString::fromLatin1(uuid)), properties};
}

// The silent computer's side: USB-HID ids, or a Bluetooth LE peripheral (its name, where
// commands are written, what notifies, and an answer to a first request before it falls silent).
struct Peer {
    unsigned short vid = 0, pid = 0;
    const char *name = nullptr;
    const char *write = nullptr;
    const char *notify = nullptr;
    QByteArray hello = {};
    QByteArray helloAnswer = {};
};

struct Row {
    const char *backend;
    Transport transport;
    // The libdivecomputer source file whose protocol the download must reach ("" for the rows
    // that use Thalvon's own protocols).
    const char *protocol;
    // A part of the error the download ends with; null for the rows that wait, as the family
    // does, until the computer (or the diver at it) starts the transfer or the diver cancels.
    const char *error;
    // The longest the download may take, in seconds.
    int seconds;
    Peer peer = {};
    // Whether the protocol speaks first on a serial line (the Sensus Ultra waits for its
    // computer's greeting, the Nemo for the diver to start the transfer).
    bool speaksFirst = true;
    // The speed the protocol sets the serial line to while it waits, where the row checks it
    // (0: not checked).
    unsigned int speed = 0;
};

// A row in a test's name and messages.
void PrintTo(const Row &row, std::ostream *out)
{
    *out << row.backend;
}

const char *const kNoAnswer = "The dive computer did not answer in time";
const char *const kNoQuery = "Failed to query device.";

Peer usb(unsigned short vid, unsigned short pid)
{
    return {vid, pid};
}

Peer ble(const char *name, const char *write, const char *notify, QByteArray hello = {}, QByteArray answer = {})
{
    return {0, 0, name, write, notify, hello, answer};
}

// The rows in five groups, each its own test run (they spend their time waiting for silent
// computers, so the groups run side by side).
const Row kSuuntoAndOceanicRows[] = {
    {"d9", Transport::Serial, "suunto_d9.c", kNoAnswer, 30},
    {"d9tx", Transport::Serial, "suunto_d9.c", kNoAnswer, 30},
    {"vyper", Transport::Serial, "suunto_vyper.c", kNoAnswer, 15},
    {"vyper2", Transport::Serial, "suunto_vyper2.c", kNoAnswer, 30},
    {"spyder", Transport::Serial, "suunto_vyper.c", kNoAnswer, 15},
    {"atom2", Transport::Serial, "oceanic_atom2.c", kNoAnswer, 15},
    {"f10", Transport::Serial, "oceanic_atom2.c", kNoAnswer, 15},
    {"veo250", Transport::Serial, "oceanic_veo250.c", kNoAnswer, 30},
    {"vtpro", Transport::Serial, "oceanic_vtpro.c", kNoAnswer, 15},
};

const Row kMaresAndCressiRows[] = {
    {"goa", Transport::Serial, "cressi_goa.c", kNoAnswer, 15},
    {"leonardo", Transport::Serial, "cressi_leonardo.c", kNoAnswer, 15},
    {"darwinair", Transport::Serial, "mares_common.c", kNoAnswer, 15},
    {"nemo", Transport::Serial, "", nullptr, 5, {}, false, 9600},
    {"iconhd", Transport::Serial, "mares_iconhd.c", kNoAnswer, 30},
    {"iconhdnet", Transport::Serial, "mares_iconhd.c", kNoAnswer, 30},
    {"puck", Transport::Serial, "mares_common.c", kNoAnswer, 15},
    {"nemo_wide", Transport::Serial, "mares_common.c", kNoAnswer, 15},
};

const Row kOtherSerialRows[] = {
    {"dceu", Transport::Serial, "tecdiving_divecomputereu.c", kNoAnswer, 30},
    {"meridian", Transport::Serial, "uwatec_smart.c", kNoAnswer, 15},
    {"frog", Transport::Serial, "hw_frog.c", kNoAnswer, 15},
    {"nitekq", Transport::Serial, "diverite_nitekq.c", kNoAnswer, 15},
    {"idive", Transport::Serial, "divesystem_idive.c", kNoAnswer, 30},
    {"ix3m", Transport::Serial, "divesystem_idive.c", kNoAnswer, 30},
    {"sensusultra", Transport::Serial, "reefnet_sensusultra.c", kNoAnswer, 20, {}, false},
    {"ostc", Transport::Serial, "hw_ostc.c", kNoAnswer, 15},
    {"ostc3", Transport::Serial, "hw_ostc3.c", kNoAnswer, 15},
    {"n2ition3", Transport::Serial, "zeagle_n2ition3.c", kNoAnswer, 15},
    {"petrel", Transport::Serial, "shearwater_common.c", kNoAnswer, 15},
};

const Row kUsbAndBluetoothRows[] = {
    {"g2", Transport::UsbHid, "uwatec_smart.c", kNoAnswer, 15, usb(0x2E6C, 0x3201)},
    {"eonsteel", Transport::UsbHid, "suunto_eonsteel.c", kNoAnswer, 15, usb(0x1493, 0x0030)},
    {"excursion", Transport::Ble, "deepsix_excursion.c", kNoAnswer, 30,
     ble("CENTAURI 123", "{F000FFE1-AB12-45EC-84C8-46483F4626E9}", "{F000FFE1-AB12-45EC-84C8-46483F4626E9}")},
    {"eonsteel-ble", Transport::Ble, "suunto_eonsteel.c", kNoQuery, 30,
     ble("EON Steel 123", "{98AE7120-E62E-11E3-BADD-0002A5D5C51B}", "{C6339440-E62E-11E3-A5B3-0002A5D5C51B}")},
    {"atom2-ble", Transport::Ble, "oceanic_atom2.c", kNoQuery, 30,
     ble("FQ123456", "{6606AB42-89D5-4A00-A8CE-4EB5E1414EE0}", "{A60B8E5C-B267-44D7-9764-837CAF96489E}")},
    {"bluelink", Transport::Ble, "mares_iconhd.c", kNoQuery, 40,
     ble("Mares Bluelink", "{99A91EBD-B21F-1689-BB43-681F1F55E966}", "{1D1AAE28-D2A8-91A1-1242-9D2973FBE571}",
         QByteArray::fromHex("9336"), QByteArray::fromHex("aaea"))},
};

// Thalvon's own protocols look for their computer (over USB, HID or Bluetooth) until the diver
// cancels; the Predator's classic Bluetooth search ends by itself.
const Row kOwnProtocolRows[] = {
    {"cobalt", Transport::Absent, "", nullptr, 5},
    {"av1", Transport::Absent, "", nullptr, 5},
    {"g2-ble", Transport::Absent, "", nullptr, 5},
    {"petrel-ble", Transport::Absent, "", nullptr, 5},
    {"predator", Transport::Absent, "", "Scan found no dive computers", 15},
};

// The brand and model of the shipped model list that the row serves (the first one listed).
std::pair<QString, QString> computerOfRow(const QString &backend)
{
    QFile file(QStringLiteral(":/models.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QVariantMap models = QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
    for (auto it = models.begin(); it != models.end(); ++it) {
        for (const QVariant &entry : it.value().toList()) {
            const QVariantMap map = entry.toMap();
            if (map.value(QStringLiteral("backend")).toString() == backend)
                return {it.key(), map.value(QStringLiteral("model")).toString()};
        }
    }
    return {};
}

// The real window over a store of its own, with the application's importer classes and the fake
// Bluetooth worlds; a row's silent computer attached on request, and a download started from the
// window and watched, the window's own timer ticking all along.
class WindowRows : public ::testing::Test {
protected:
    void SetUp() override
    {
        THAppTest::prepareApplication();
        ThalvonAppDelegate::registerImporterClasses();
        THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
        THSettings::shared().setValue(QStringLiteral("warnBeforeDownloadingCobalt"), false);
        THSettings::shared().remove(QStringLiteral("serialPort"));
        m_world.install();
        m_classic.install();
        wc = std::make_unique<THWindowController>(nullptr, store.coordinator);
        wc->awakeFromNib();
    }
    void TearDown() override
    {
        QObject::disconnect(m_endWatch);
        m_heartbeat.stop();
        wc.reset();
        thdc::usbhid_set_backend(nullptr);
    }

    int storedDives()
    {
        return int(wc->managedObjectContext()->executeFetchRequest(THFetchRequest(THDive::entityName())).size());
    }

    // A computer of the row's transport that takes what is written and answers nothing (but a
    // Bluetooth peripheral's answer to its first request, where the row has one).
    void attachSilentComputer(const Row &row)
    {
        switch (row.transport) {
        case Transport::Serial:
            THSettings::shared().setValue(QStringLiteral("serialPort"), QString::fromStdString(m_line.path()));
            break;
        case Transport::UsbHid:
            m_hid = std::make_shared<SilentHid>(row.peer.vid, row.peer.pid);
            thdc::usbhid_set_backend(m_hid);
            break;
        case Transport::Ble: {
            const QString address = QStringLiteral("00:11:22:33:44:55");
            const Characteristic write = characteristic(row.peer.write, 0x0C);
            const Characteristic notify = characteristic(row.peer.notify, 0x10);
            FakePeripheral &peripheral = m_world.addPeripheral(address, QString::fromLatin1(row.peer.name));
            peripheral.characteristics = {write, notify};
            peripheral.onWrite = [this, row, address, notify](const Characteristic &, const QByteArray &value) {
                m_bleWrites.append(value);
                if (!row.peer.hello.isEmpty() && value == row.peer.hello)
                    m_world.notify(address, notify, row.peer.helloAnswer);
            };
            break;
        }
        case Transport::Absent:
            break;
        }
    }

    // Whether anything was said to the row's computer.
    bool computerWasAddressed(const Row &row)
    {
        switch (row.transport) {
        case Transport::Serial:
            return !m_line.written().empty();
        case Transport::UsbHid:
            return !m_hid->written().empty();
        case Transport::Ble:
            EXPECT_TRUE(m_world.settle());
            return !m_bleWrites.isEmpty();
        case Transport::Absent:
            break;
        }
        return false;
    }

    // Starts the row's download as the window's Download button does.
    void startDownload(const Row &row)
    {
        const auto [brand, model] = computerOfRow(QString::fromLatin1(row.backend));
        ASSERT_FALSE(brand.isEmpty()) << "the model list has a computer of the row";
        m_ticks = 0;
        m_ended = 0;
        QObject::disconnect(m_heartbeatTick);
        m_heartbeatTick = QObject::connect(&m_heartbeat, &QTimer::timeout, [this] { ++m_ticks; });
        m_heartbeat.start(50);
        m_endWatch = QObject::connect(wc.get(), &THWindowController::importEnded, [this] { ++m_ended; });
        m_clock.start();
        wc->performImportWithBackend(QString::fromLatin1(row.backend), brand, model);
    }

    bool waitForEnd(int milliseconds)
    {
        return THTest::waitUntil([&] { return m_ended > 0; }, milliseconds);
    }

    // Ends the watch a moment after the download ended (a second end report would arrive in
    // it): the download ended once, nothing is stored and the window went on with its events.
    void expectEndedOnceWithTheWindowResponsive(const Row &row)
    {
        const qint64 elapsed = m_clock.elapsed();
        THTest::waitUntil([] { return false; }, 200);
        QObject::disconnect(m_endWatch);
        m_heartbeat.stop();
        EXPECT_EQ(m_ended, 1) << row.backend;
        EXPECT_FALSE(wc->isImporting());
        EXPECT_EQ(storedDives(), 0);
        // A window held by the download misses every beat of the 50 ms heartbeat while it is held; a
        // machine busy with other work only thins the beats out (one in eight or nine at a load of 38
        // on eight processors). At least one beat in each second of the run tells the two apart.
        EXPECT_GE(m_ticks, int(elapsed / 1000)) << "the window went on with its events";
    }

    SettingsGuard settings{{QStringLiteral("serialPort"), QStringLiteral("THFirstLaunch"),
                            QStringLiteral("import.brand"), QStringLiteral("import.model"),
                            QStringLiteral("import.mode"), QStringLiteral("recentDownloads"),
                            QStringLiteral("warnBeforeDownloadingCobalt"),
                            QStringLiteral("performMergeCheckAfterImport"), THImporter::interruptedSettingKey}};
    ScriptedInterfaceHost host;
    FakeLowEnergyWorld m_world;
    FakeClassicWorld m_classic;
    TemporaryStore store;
    std::unique_ptr<THWindowController> wc;
    SilentLine m_line;
    std::shared_ptr<SilentHid> m_hid;
    QList<QByteArray> m_bleWrites;

protected:
    QTimer m_heartbeat;
    QMetaObject::Connection m_heartbeatTick, m_endWatch;
    QElapsedTimer m_clock;
    int m_ticks = 0;
    int m_ended = 0;
};

class DeviceRows : public WindowRows, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override
    {
        if (!thdc::libdivecomputer_available())
            GTEST_SKIP() << "built without libdivecomputer";
        WindowRows::SetUp();
    }
};

}

TEST_P(DeviceRows, ADownloadWithNothingAnsweringReachesTheFamilysProtocolAndEndsWithItsError)
{
    const Row &row = GetParam();
    attachSilentComputer(row);
    THTest::LogCapture log;
    startDownload(row);
    const bool endedInTime = waitForEnd(row.seconds * 1000);
    if (!row.error) {
        // The family waits for its computer: it is still looking when the diver cancels, and
        // then the download ends at once. Meanwhile a computer on a serial line that waits for
        // the diver has the status line ask for the transfer to be started on it.
        EXPECT_FALSE(endedInTime) << row.backend;
        EXPECT_TRUE(wc->isImporting());
        if (row.transport == Transport::Serial) {
            EXPECT_EQ(wc->statusText(), THLocalized(QStringLiteral("DeviceWaiting"))) << row.backend;
        }
        if (row.speed) {
            EXPECT_EQ(m_line.baudrate(), row.speed) << row.backend << ": the protocol set the line to its speed";
        }
        wc->cancelImport();
        EXPECT_TRUE(waitForEnd(5000)) << row.backend << " did not stop";
    } else {
        EXPECT_TRUE(endedInTime) << row.backend << " still running after " << row.seconds << " s";
    }
    expectEndedOnceWithTheWindowResponsive(row);
    if (row.error) {
        // The family's error, shown to the diver.
        ASSERT_EQ(host.alerts.size(), 1) << row.backend << ": " << wc->statusText().toStdString();
        const QString shown = host.alerts[0].informativeText;
        EXPECT_TRUE(shown.contains(QString::fromLatin1(row.error))) << row.backend << ": " << shown.toStdString();
    } else {
        EXPECT_TRUE(host.alerts.isEmpty()) << "a cancel is no error";
    }
    if (*row.protocol) {
        EXPECT_TRUE(log.contains(QStringLiteral("[in %1:").arg(QString::fromLatin1(row.protocol))))
            << row.backend << ": libdivecomputer's " << row.protocol << " did not speak";
    }
    if (row.transport != Transport::Absent && (row.transport != Transport::Serial || row.speaksFirst)) {
        EXPECT_TRUE(computerWasAddressed(row)) << row.backend << ": nothing was said to the computer";
    }
}

std::string rowName(const ::testing::TestParamInfo<Row> &row)
{
    std::string name = row.param.backend;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(SuuntoAndOceanicRows, DeviceRows, ::testing::ValuesIn(kSuuntoAndOceanicRows), rowName);
INSTANTIATE_TEST_SUITE_P(MaresAndCressiRows, DeviceRows, ::testing::ValuesIn(kMaresAndCressiRows), rowName);
INSTANTIATE_TEST_SUITE_P(OtherSerialRows, DeviceRows, ::testing::ValuesIn(kOtherSerialRows), rowName);
INSTANTIATE_TEST_SUITE_P(UsbAndBluetoothRows, DeviceRows, ::testing::ValuesIn(kUsbAndBluetoothRows), rowName);
INSTANTIATE_TEST_SUITE_P(OwnProtocolRows, DeviceRows, ::testing::ValuesIn(kOwnProtocolRows), rowName);

// The rows of the test are the window's device rows, each once.
TEST(DeviceRowsTable, CoversEveryDeviceRowOfTheWindow)
{
    QStringList device, tested;
    for (const THWindowController::Backend &row : THWindowController::backendTable()) {
        if (row.fileOperation.isEmpty())
            device.append(row.key);
    }
    for (const auto &group : {std::span<const Row>(kSuuntoAndOceanicRows), std::span<const Row>(kMaresAndCressiRows),
                              std::span<const Row>(kOtherSerialRows), std::span<const Row>(kUsbAndBluetoothRows),
                              std::span<const Row>(kOwnProtocolRows)})
        for (const Row &row : group)
            tested.append(QString::fromLatin1(row.backend));
    device.sort();
    tested.sort();
    EXPECT_EQ(tested.size(), QSet<QString>(tested.begin(), tested.end()).size());
    EXPECT_EQ(device.size(), 39);
    EXPECT_EQ(tested, device);
}

// ---- Every model of the list -------------------------------------------------------------------

namespace {

// The window's rows whose computers speak Thalvon's own protocols, not libdivecomputer's.
const QStringList kOwnProtocols = {QStringLiteral("cobalt"), QStringLiteral("av1"), QStringLiteral("g2-ble"),
                                   QStringLiteral("petrel-ble"), QStringLiteral("predator")};
// Computers of the list that libdivecomputer does not know: their downloads try the family's
// protocol and say in the log that the library stands in another computer for them.
const QStringList kUnknownToLibdivecomputer = {QStringLiteral("Hollis DG01")};

const Row *rowOfBackend(const QString &backend)
{
    for (const auto &group : {std::span<const Row>(kSuuntoAndOceanicRows), std::span<const Row>(kMaresAndCressiRows),
                              std::span<const Row>(kOtherSerialRows), std::span<const Row>(kUsbAndBluetoothRows)})
        for (const Row &row : group)
            if (backend == QLatin1String(row.backend))
                return &row;
    return nullptr;
}

QString withoutBluetooth(QString model)
{
    return model.remove(QStringLiteral(" (Bluetooth)"));
}

bool sameName(const std::string &listed, const QString &wanted)
{
    return QString::fromStdString(listed).trimmed().compare(wanted.trimmed(), Qt::CaseInsensitive) == 0;
}

struct ModelRow {
    QString brand, model, backend;
};

std::vector<ModelRow> deviceModelRows()
{
    std::vector<ModelRow> rows;
    QFile file(QStringLiteral(":/models.json"));
    if (!file.open(QIODevice::ReadOnly))
        return rows;
    QSet<QString> devices;
    for (const THWindowController::Backend &backend : THWindowController::backendTable())
        if (backend.fileOperation.isEmpty())
            devices.insert(backend.key);
    const QJsonObject models = QJsonDocument::fromJson(file.readAll()).object();
    for (auto brand = models.begin(); brand != models.end(); ++brand) {
        for (const QJsonValue &entry : brand.value().toArray()) {
            const QString backend = entry[QStringLiteral("backend")].toString();
            if (devices.contains(backend))
                rows.push_back({brand.key(), entry[QStringLiteral("model")].toString(), backend});
        }
    }
    return rows;
}

class ModelRows : public WindowRows {
protected:
    void SetUp() override
    {
        if (!thdc::libdivecomputer_available())
            GTEST_SKIP() << "built without libdivecomputer";
        WindowRows::SetUp();
        THSettings::shared().setValue(QStringLiteral("serialPort"), QString::fromStdString(m_line.path()));
        // One Bluetooth LE computer of each family that libdivecomputer reads over it.
        int address = 0;
        for (const auto &group : {std::span<const Row>(kUsbAndBluetoothRows)})
            for (const Row &row : group) {
                if (row.transport != Transport::Ble)
                    continue;
                const QString id = QStringLiteral("00:11:22:33:44:%1").arg(++address, 2, 10, QLatin1Char('0'));
                const Characteristic write = characteristic(row.peer.write, 0x0C);
                const Characteristic notify = characteristic(row.peer.notify, 0x10);
                FakePeripheral &peripheral = m_world.addPeripheral(id, QString::fromLatin1(row.peer.name));
                peripheral.characteristics = {write, notify};
                const QByteArray hello = row.peer.hello, answer = row.peer.helloAnswer;
                peripheral.onWrite = [this, id, notify, hello, answer](const Characteristic &,
                                                                       const QByteArray &value) {
                    if (!hello.isEmpty() && value == hello)
                        m_world.notify(id, notify, answer);
                };
            }
    }
    void TearDown() override
    {
        thdc::simulation_uninstall_all();
        WindowRows::TearDown();
    }
};

}

// Every model of the list whose computer libdivecomputer reads reaches the library as the
// computer the library lists under the model's brand and name: the family, model number and
// transport that the download opens equal the library's own descriptor of that computer (read
// from the installed library), and the device layer found it by name, not by falling back to
// another computer of the family.
TEST_F(ModelRows, EveryModelReachesLibdivecomputersOwnDescriptorOfItsComputer)
{
    const std::vector<THLibdivecomputer::Listed> library = THLibdivecomputer::listed();
    ASSERT_FALSE(library.empty());
    const std::vector<ModelRow> rows = deviceModelRows();
    ASSERT_GT(rows.size(), 150u);
    int checked = 0;
    for (const ModelRow &row : rows) {
        const QString name = row.brand + QLatin1Char(' ') + row.model;
        SCOPED_TRACE(name.toStdString() + " (" + row.backend.toStdString() + ")");
        if (kOwnProtocols.contains(row.backend))
            continue;
        ASSERT_TRUE(rowOfBackend(row.backend)) << "a row of the window's table";
        // A computer that answers the open at once and holds no dives.
        thdc::simulation_config config;
        config.sendDevinfo = false;
        config.usbhidAttached = true;
        auto simulation = std::make_shared<thdc::simulation>(config);
        thdc::simulation_install(thdc::FAMILY_NULL, simulation);
        THTest::LogCapture log;
        m_ended = 0;
        m_endWatch = QObject::connect(wc.get(), &THWindowController::importEnded, [this] { ++m_ended; });
        wc->performImportWithBackend(row.backend, row.brand, row.model);
        ASSERT_TRUE(THTest::waitUntil([&] { return m_ended > 0; }, 30000)) << "the download did not end";
        QObject::disconnect(m_endWatch);
        ASSERT_TRUE(m_world.settle());
        const thdc::simulation_observations seen = simulation->observations();
        ASSERT_NE(seen.family, thdc::FAMILY_NULL) << "no computer was opened: " << wc->statusText().toStdString();

        if (kUnknownToLibdivecomputer.contains(name)) {
            EXPECT_TRUE(log.contains(QStringLiteral("is listed as"))) << "the miss is not in the log";
            EXPECT_TRUE(std::none_of(library.begin(), library.end(), [&](const THLibdivecomputer::Listed &listed) {
                return sameName(listed.vendor, row.brand) && sameName(listed.product, row.model);
            })) << "libdivecomputer lists it now";
            continue;
        }
        // The device layer's descriptor is the model's own, not the family's stand-in.
        const auto [vendor, product] = THImporter::listedNameOf(row.brand, withoutBluetooth(row.model));
        EXPECT_TRUE(sameName(seen.vendor, vendor) && sameName(seen.product, product))
            << "opened as " << seen.vendor << " " << seen.product;
        EXPECT_FALSE(log.contains(QStringLiteral("is listed as"))) << "the look-up missed";

        // libdivecomputer's own descriptor of that computer.
        std::vector<THLibdivecomputer::Listed> own;
        for (const THLibdivecomputer::Listed &listed : library)
            if (sameName(listed.vendor, vendor) && sameName(listed.product, product))
                own.push_back(listed);
        ASSERT_FALSE(own.empty()) << "libdivecomputer lists no " << vendor.toStdString() << " "
                                  << product.toStdString();
        THLibdivecomputer::Listed chosen;
        const THLibdivecomputer::Match how =
            THLibdivecomputer::find({unsigned(seen.family), seen.model, seen.vendor, seen.product}, &chosen);
        EXPECT_TRUE(how == THLibdivecomputer::Match::Name || how == THLibdivecomputer::Match::Model)
            << "libdivecomputer would stand another computer in";
        const bool isOwn = std::any_of(own.begin(), own.end(), [&](const THLibdivecomputer::Listed &listed) {
            return listed.vendor == chosen.vendor && listed.product == chosen.product && listed.model == chosen.model;
        });
        EXPECT_TRUE(isOwn) << "libdivecomputer opens " << chosen.vendor << " " << chosen.product;
        EXPECT_EQ(seen.family, thdc::family_t(own.front().family)) << "the family libdivecomputer lists it in";
        EXPECT_EQ(seen.model, chosen.model);
        EXPECT_NE(unsigned(seen.transport) & chosen.transports, 0u)
            << "transport 0x" << std::hex << unsigned(seen.transport) << " is not one of 0x" << chosen.transports;
        ++checked;
    }
    EXPECT_GT(checked, 150);
}

// ---- Without libdivecomputer --------------------------------------------------------------------

namespace {

// The window as it is where libdivecomputer is missing (the library taken out of use; in a build
// without it, that is how it is anyway).
class WithoutLibdivecomputer : public WindowRows {
protected:
    void SetUp() override
    {
        WindowRows::SetUp();
        thdc::libdivecomputer_set_in_use(false);
    }
    void TearDown() override
    {
        WindowRows::TearDown();
        thdc::libdivecomputer_set_in_use(true);
        // The application's own importer classes again, for tests that follow.
        ThalvonAppDelegate::registerImporterClasses();
    }
};

class LibdivecomputerRowsWithoutIt : public WithoutLibdivecomputer, public ::testing::WithParamInterface<Row> {};

std::vector<Row> libdivecomputerRows()
{
    std::vector<Row> rows;
    for (const auto &group : {std::span<const Row>(kSuuntoAndOceanicRows), std::span<const Row>(kMaresAndCressiRows),
                              std::span<const Row>(kOtherSerialRows), std::span<const Row>(kUsbAndBluetoothRows)})
        rows.insert(rows.end(), group.begin(), group.end());
    return rows;
}

const QString kMissing = QStringLiteral("built without libdivecomputer");

}

// Every row of a family that libdivecomputer reads (those that wait for the diver too) ends at
// once with the message that the library is missing and how to install it: nothing is said to
// the computer, nothing stored, and the window goes on with its events.
TEST_P(LibdivecomputerRowsWithoutIt, ADownloadEndsSayingTheLibraryIsMissingAndHowToInstallIt)
{
    const Row &row = GetParam();
    attachSilentComputer(row);
    THTest::LogCapture log;
    startDownload(row);
    EXPECT_TRUE(waitForEnd(10000)) << row.backend << " did not end";
    expectEndedOnceWithTheWindowResponsive(row);
    ASSERT_EQ(host.alerts.size(), 1) << row.backend << ": " << wc->statusText().toStdString();
    const QString shown = host.alerts[0].informativeText;
    EXPECT_TRUE(shown.contains(kMissing)) << row.backend << ": " << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("\"bash scripts/deps.sh\""))) << shown.toStdString();
    EXPECT_TRUE(wc->statusText().contains(kMissing)) << wc->statusText().toStdString();
    // libdivecomputer's lines name its C sources; this layer's own name C++ ones.
    const QRegularExpression librarySource(QStringLiteral("\\[in [A-Za-z0-9_]+\\.c:"));
    for (const QString &line : log.lines())
        EXPECT_FALSE(librarySource.match(line).hasMatch())
            << row.backend << ": libdivecomputer spoke: " << line.toStdString();
    if (row.peer.hello.isEmpty()) {
        EXPECT_FALSE(computerWasAddressed(row)) << row.backend;
    } else {
        // The importer's own wake-up, sent before the library is asked, is all the computer heard.
        EXPECT_TRUE(m_world.settle());
        EXPECT_EQ(m_bleWrites, QList<QByteArray>{row.peer.hello}) << row.backend;
    }
}

INSTANTIATE_TEST_SUITE_P(WithoutLibdivecomputer, LibdivecomputerRowsWithoutIt,
                         ::testing::ValuesIn(libdivecomputerRows()), rowName);

// The rows that Thalvon's own protocols serve do not need the library: each still reaches its
// computer's protocol (a Cobalt and an AV1 behind fake USB and HID connections are asked for
// their version and memory; the Bluetooth ones look for their computer), and nothing says the
// library is missing.
TEST_F(WithoutLibdivecomputer, TheRowsOfThalvonsOwnProtocolsStillReachTheirProtocols)
{
    auto cobalt = std::make_shared<THDownloadTest::FakeCobalt>(THDownloadTest::FakeCobaltScript{});
    auto av1 = std::make_shared<THDownloadTest::FakeAV1>(THDownloadTest::FakeAV1Script{});
    const struct {
        const char *backend;
        // True once the row's protocol has shown itself.
        std::function<bool(const THTest::LogCapture &)> spoke;
        // Whether the download ends by itself (else the diver cancels).
        bool endsByItself;
    } rows[] = {
        {"cobalt",
         [&](const THTest::LogCapture &) {
             return cobalt->events().join(QLatin1Char(',')).contains(QStringLiteral("request "));
         },
         false},
        {"av1", [&](const THTest::LogCapture &) { return av1->requests() > 0; }, false},
        {"g2-ble", [](const THTest::LogCapture &log) { return log.contains(QStringLiteral("[G2BLE] Scanning")); },
         false},
        {"petrel-ble",
         [](const THTest::LogCapture &log) { return log.contains(QStringLiteral("Scanning for dive computer")); },
         false},
        {"predator",
         [](const THTest::LogCapture &log) { return log.contains(QStringLiteral("[Predator] Discovering")); }, true},
    };
    for (const auto &own : rows) {
        SCOPED_TRACE(own.backend);
        TearDown();
        SetUp();
        THImporterFactory::registerClass(QStringLiteral("THImporter_Cobalt"), [cobalt] {
            auto importer = std::make_shared<THImporter_Cobalt>();
            importer->setTransport(cobalt);
            return importer;
        });
        THImporterFactory::registerClass(QStringLiteral("THImporter_AV1"), [av1] {
            auto importer = std::make_shared<THImporter_AV1>();
            importer->setTransport(av1);
            return importer;
        });
        const Row row{own.backend, Transport::Absent, "", nullptr, 5};
        THTest::LogCapture log;
        startDownload(row);
        EXPECT_TRUE(THTest::waitUntil([&] { return own.spoke(log); }, 10000)) << "the protocol did not speak";
        if (own.endsByItself) {
            EXPECT_TRUE(waitForEnd(15000));
        } else if (wc->isImporting()) {
            wc->cancelImport();
            EXPECT_TRUE(waitForEnd(5000)) << "did not stop";
        }
        expectEndedOnceWithTheWindowResponsive(row);
        EXPECT_FALSE(log.contains(kMissing));
        for (const auto &alert : host.alerts)
            EXPECT_FALSE(alert.informativeText.contains(kMissing)) << alert.informativeText.toStdString();
    }
}
