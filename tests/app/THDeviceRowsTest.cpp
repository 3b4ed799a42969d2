// Every device row of the Download Dives window, started with a computer that does not answer:
// the row's importer reaches its family's transfer protocol over the row's transport (a serial
// line, a USB-HID device, a Bluetooth LE peripheral) and ends within the family's time-out with
// the family's error, nothing stored and the window responsive all along.

#include "app/THAppTestSupport.h"
#include "app/THWindowController.h"
#include "model/THDive.h"
#include "platform/THLocalization.h"
#include "platform/dc/dc_device.h"
#include "platform/dc/dc_usbhid_backend.h"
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
class SilentHid : public dc_usbhid_backend {
public:
    SilentHid(unsigned short vid, unsigned short pid) : m_vid(vid), m_pid(pid) {}
    std::vector<dc_usbhid_listing> list() override { return {{m_vid, m_pid, "test:silent"}}; }
    std::unique_ptr<dc_usbhid_port> open(const std::string &) override { return std::make_unique<Port>(*this); }
    std::vector<std::uint8_t> written() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_written;
    }

private:
    class Port : public dc_usbhid_port {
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


// The brand and model of the shipped model list that the row serves (the first one listed);
// for the two Bluetooth rows no model of the list names, a computer of the row's family.
std::pair<QString, QString> computerOfRow(const QString &backend)
{
    if (backend == QLatin1String("atom2-ble"))
        return {QStringLiteral("Aqualung"), QStringLiteral("i770R (Bluetooth)")};
    if (backend == QLatin1String("bluelink"))
        return {QStringLiteral("Mares"), QStringLiteral("Quad Air (Bluetooth)")};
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

class DeviceRows : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        if (!dc_libdivecomputer_available())
            GTEST_SKIP() << "built without libdivecomputer";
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
        wc.reset();
        dc_usbhid_set_backend(nullptr);
    }

    int storedDives()
    {
        return int(wc->managedObjectContext()->executeFetchRequest(THFetchRequest(THDive::entityName())).size());
    }

    SettingsGuard settings{{QStringLiteral("serialPort"), QStringLiteral("THFirstLaunch"),
                            QStringLiteral("import.brand"), QStringLiteral("import.model"),
                            QStringLiteral("import.mode"), QStringLiteral("recentDownloads"),
                            QStringLiteral("warnBeforeDownloadingCobalt"),
                            QStringLiteral("performMergeCheckAfterImport")}};
    ScriptedInterfaceHost host;
    FakeLowEnergyWorld m_world;
    FakeClassicWorld m_classic;
    TemporaryStore store;
    std::unique_ptr<THWindowController> wc;
};

}

TEST_P(DeviceRows, ADownloadWithNothingAnsweringReachesTheFamilysProtocolAndEndsWithItsError)
{
    const Row &row = GetParam();
    const auto [brand, model] = computerOfRow(QString::fromLatin1(row.backend));
    ASSERT_FALSE(brand.isEmpty()) << "the model list has a computer of the row";

    SilentLine line;
    std::shared_ptr<SilentHid> hid;
    QList<QByteArray> bleWrites;
    switch (row.transport) {
    case Transport::Serial:
        THSettings::shared().setValue(QStringLiteral("serialPort"), QString::fromStdString(line.path()));
        break;
    case Transport::UsbHid:
        hid = std::make_shared<SilentHid>(row.peer.vid, row.peer.pid);
        dc_usbhid_set_backend(hid);
        break;
    case Transport::Ble: {
        const QString address = QStringLiteral("00:11:22:33:44:55");
        const Characteristic write = characteristic(row.peer.write, 0x0C);
        const Characteristic notify = characteristic(row.peer.notify, 0x10);
        FakePeripheral &peripheral = m_world.addPeripheral(address, QString::fromLatin1(row.peer.name));
        peripheral.characteristics = {write, notify};
        peripheral.onWrite = [this, &bleWrites, row, address, notify](const Characteristic &, const QByteArray &value) {
            bleWrites.append(value);
            if (!row.peer.hello.isEmpty() && value == row.peer.hello)
                m_world.notify(address, notify, row.peer.helloAnswer);
        };
        break;
    }
    case Transport::Absent:
        break;
    }

    THTest::LogCapture log;
    // The window's own timer keeps ticking while the download runs: nothing waits on it.
    int ticks = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&ticks] { ++ticks; });
    heartbeat.start(50);
    int ended = 0;
    auto connection = QObject::connect(wc.get(), &THWindowController::importEnded, [&ended] { ++ended; });

    QElapsedTimer clock;
    clock.start();
    wc->performImportWithBackend(QString::fromLatin1(row.backend), brand, model);
    const bool endedInTime = THTest::waitUntil([&] { return ended > 0; }, row.seconds * 1000);
    if (!row.error) {
        // The family waits for its computer: it is still looking when the diver cancels, and
        // then the download ends at once.
        EXPECT_FALSE(endedInTime) << row.backend;
        EXPECT_TRUE(wc->isImporting());
        if (row.speed) {
            EXPECT_EQ(line.baudrate(), row.speed) << row.backend << ": the protocol set the line to its speed";
        }
        wc->cancelImport();
        EXPECT_TRUE(THTest::waitUntil([&] { return ended > 0; }, 5000)) << row.backend << " did not stop";
    } else {
        EXPECT_TRUE(endedInTime) << row.backend << " still running after " << row.seconds << " s";
    }
    const qint64 elapsed = clock.elapsed();
    THTest::waitUntil([] { return false; }, 200);
    QObject::disconnect(connection);
    heartbeat.stop();

    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(wc->isImporting());
    EXPECT_EQ(storedDives(), 0);
    EXPECT_GE(ticks, int(elapsed / 50 / 4)) << "the window went on with its events";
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
    switch (row.transport) {
    case Transport::Serial:
        if (row.speaksFirst) {
            EXPECT_FALSE(line.written().empty()) << row.backend << ": nothing was said on the serial line";
        }
        break;
    case Transport::UsbHid:
        EXPECT_FALSE(hid->written().empty()) << row.backend << ": no report was sent";
        break;
    case Transport::Ble:
        EXPECT_TRUE(m_world.settle());
        EXPECT_FALSE(bleWrites.isEmpty()) << row.backend << ": nothing was written to the peripheral";
        break;
    case Transport::Absent:
        break;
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
