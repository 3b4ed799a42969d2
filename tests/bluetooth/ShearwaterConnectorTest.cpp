// The two Shearwater connectors: the Bluetooth LE one over a fake central in front of the
// simulated computer (link, transport and relays to the importer), and the classic one over a
// fake radio (remembered computer, inquiry, protocol probe, the memory copied into its file).

#include "BluetoothTestSupport.h"

#include "bluetooth/BluetoothConnectionIO.h"
#include "bluetooth/DiveCANTransport.h"
#include "bluetooth/ShearwaterConnectorMacCB.h"
#include "bluetooth/ShearwaterConnectorMacCBDelegate.h"
#include "bluetooth/ShearwaterConnectorMacIO.h"
#include "bluetooth/ShearwaterTransport2.h"
#include "platform/THSettings.h"
#include "simulators/FakeClassicBluetooth.h"
#include "simulators/FakeLowEnergy.h"

#include <gtest/gtest.h>

#include <QFile>
#include <cmath>

using namespace BluetoothTest;

namespace {

// Every call a connector makes on its importer, in order.
class ImporterRecorder : public ShearwaterConnectorMacCBDelegate {
public:
    // Each call becomes one string with its kind in front, so a test can compare whole sequences,
    // and ConnectorRig::run can wait for a call by its prefix.
    void deviceConnected(const QString &name) override { calls.append(QStringLiteral("connected:") + name); }
    void deviceDidUploadDive(const QByteArray &data) override
    {
        calls.append(QStringLiteral("dive:%1").arg(data.size()));
    }
    void deviceDidUploadManifest(const QByteArray &data) override
    {
        manifest = data;
        calls.append(QStringLiteral("manifest:%1").arg(data.size()));
    }
    void deviceDidUploadRawData(const QByteArray &data) override
    {
        calls.append(QStringLiteral("raw:") + QString::fromLatin1(data.toHex()));
    }
    void deviceDisconnected() override { calls.append(QStringLiteral("disconnected")); }
    void connectionNotSupported() override { calls.append(QStringLiteral("not supported")); }
    void deviceDidMakeProgress(double fraction) override
    {
        // The fraction is kept in its own list and the string carries no number, so sequences can
        // be compared without depending on floating-point text.
        progress.append(fraction);
        calls.append(QStringLiteral("progress"));
    }
    void deviceStatusDidChange(int code, const QString &message) override
    {
        calls.append(QStringLiteral("change:%1:%2").arg(code).arg(message));
    }
    void deviceStatusDidError(int code, const QString &message) override
    {
        calls.append(QStringLiteral("error:%1:%2").arg(code).arg(message));
    }
    // Notices are only counted. They accompany progress reports, and listing them would put extra
    // entries between the calls the tests compare.
    void ReceiveDataNotice(const QByteArray &) override { ++notices; }

    QStringList calls;
    QList<double> progress;
    QByteArray manifest;
    int notices = 0;
};

// A connector joined to the simulated computer through the fake world. Members are destroyed in
// reverse order, so the connector goes first, while its importer, the world and the computer still
// exist; keep it declared last.
struct ConnectorRig {
    ConnectorRig()
    {
        // The world must be installed and hold the computer before the connector is built: nothing
        // passes the world to the connector afterwards.
        world.install();
        computer.dives = smallDives(3);
        addShearwaterPeripheral(world, computer, QStringLiteral("Petrel"));
        connector = std::make_unique<ShearwaterConnectorMacCB>();
        connector->setDelegate(&importer);
    }
    bool connected()
    {
        // The peripheral is added as "Petrel", but the importer is told "Petrel 2".
        return THTest::waitUntil([&] { return importer.calls.contains(QStringLiteral("connected:Petrel 2")); });
    }
    // Sends a line and waits until the importer got a call that starts with ending.
    bool run(const QByteArray &line, const QString &ending)
    {
        // Only the calls are cleared. Progress, manifest and notices keep adding up over the life
        // of the rig. The wait ends at the first matching call, so ending should be the start of
        // the last call a test wants to see.
        importer.calls.clear();
        connector->sendCommandLine(line);
        return THTest::waitUntil([&] {
            return std::any_of(importer.calls.begin(), importer.calls.end(),
                               [&](const QString &c) { return c.startsWith(ending); });
        });
    }

    ShearwaterSim::SimulatedShearwater computer;
    FakeLowEnergyWorld world;
    ImporterRecorder importer;
    std::unique_ptr<ShearwaterConnectorMacCB> connector;
};

TEST(ShearwaterConnectorMacCBTest, CommandsRunThroughFragmentsOverTheLowEnergyLink)
{
    ConnectorRig rig;
    ASSERT_TRUE(rig.connected());
    EXPECT_TRUE(rig.connector->isConnected());
    EXPECT_EQ(rig.world.notifySwitches, QStringList{"27B7570B-359E-45A3-91BB-CF7E70049BD2=on"});

    // Trimmed of blanks and the line end.
    ASSERT_TRUE(rig.run("  rdbi 1 8010 \n", QStringLiteral("change:521")));
    EXPECT_EQ(rig.importer.calls, (QStringList{"change:520:RDBI message sent.", "raw:6280103041314232433344",
                                               "change:521:30 41 31 42 32 43 33 44"}));

    // The manifest page comes in 18-byte fragments; progress starts at 0, not at nothing of nothing.
    ASSERT_TRUE(rig.run("upload 1 E0000000 600 ", QStringLiteral("manifest")));
    // The page is filled up with zeros after the records, so only the part the records cover is
    // compared.
    EXPECT_EQ(rig.importer.manifest.left(rig.computer.manifest().size()), rig.computer.manifest());
    ASSERT_FALSE(rig.importer.progress.isEmpty());
    EXPECT_EQ(rig.importer.progress.first(), 0.0);
    EXPECT_EQ(rig.importer.progress.last(), 1.0);
    // A report of 0 of 0 divided as it stands would give NaN, which would pass unnoticed through
    // most comparisons.
    for (double f : rig.importer.progress)
        EXPECT_FALSE(std::isnan(f));
    EXPECT_EQ(rig.importer.notices, rig.importer.progress.size());
    EXPECT_EQ(rig.world.oversizeWrites, 0);
    // 20 bytes is what one write can carry over Bluetooth LE with the default packet size, so
    // longer frames must be split before writing.
    for (const QByteArray &w : rig.world.writes)
        EXPECT_LE(w.size(), 20);

    // A listing status keeps its commas.
    ASSERT_TRUE(rig.run("devicelist 1", QStringLiteral("change:410")));
    EXPECT_TRUE(rig.importer.calls.contains(
        QStringLiteral("change:405:1, 0A1B2C3D, 1 Petrel, V92, DF=1 90000000 40000, UL=1 80000000 800000")));
    // The last status is kept for the class and not for one connector. It is the text without its
    // code, as bytes.
    EXPECT_EQ(ShearwaterConnectorMacCB::lastStatusMessage(), QByteArray("1 device(s) found."));
}

// A failed command reaches the importer twice, first as an ordinary status change and then as an
// error with the same code and text. Waiting for the error makes sure that both have been
// recorded.
TEST(ShearwaterConnectorMacCBTest, ErrorsAreRelayedAsAChangeThenAnError)
{
    ConnectorRig rig;
    rig.computer.faults = {ShearwaterSim::Fault{ShearwaterSim::FaultKind::Negative, 0x22, 1}};
    ASSERT_TRUE(rig.connected());
    ASSERT_TRUE(rig.run("rdbi 1 8010", QStringLiteral("error:")));
    EXPECT_EQ(rig.importer.calls, (QStringList{"change:520:RDBI message sent.", "change:525:RDBI message error.",
                                               "error:525:RDBI message error."}));

    // Straight relays: a code that is not a number, a transfer to the computer.
    rig.importer.calls.clear();
    // The text is split at its first comma only, so later commas stay in the message, and a code
    // that cannot be read as a number becomes 0.
    rig.connector->linkStatusInfo(QStringLiteral("x5,A message, with commas"));
    // Direction 1 raises a notice but no progress call: the importer's progress is about data
    // coming from the computer.
    rig.connector->transferProgress(1, 10, 20);
    EXPECT_EQ(rig.importer.calls, QStringList{"change:0:A message, with commas"});
    EXPECT_EQ(rig.importer.notices, 1);
}

TEST(ShearwaterConnectorMacCBTest, DisconnectionsAndAbsentRadio)
{
    // The computer drops the link: the importer hears it once.
    ConnectorRig dropped;
    ASSERT_TRUE(dropped.connected());
    dropped.world.dropPeripheral(QStringLiteral("00:13:43:00:00:01"));
    ASSERT_TRUE(THTest::waitUntil([&] { return dropped.importer.calls.contains(QStringLiteral("disconnected")); }));
    // The condition is false throughout, so this just runs events for 20 ms, time in which a
    // second disconnection would show up.
    THTest::waitUntil([] { return false; }, 20);
    EXPECT_EQ(dropped.importer.calls.count(QStringLiteral("disconnected")), 1);
    EXPECT_FALSE(dropped.connector->isConnected());

    // Our own disconnect: the link goes and nothing more reaches the importer.
    ConnectorRig own;
    ASSERT_TRUE(own.connected());
    own.importer.calls.clear();
    own.connector->disconnect();
    EXPECT_EQ(own.connector->deviceConnection(), nullptr);
    // With the connection gone, a command line is dropped without an error; the empty call list
    // below confirms it.
    own.connector->sendCommandLine("rdbi 1 8010");
    ASSERT_TRUE(THTest::waitUntil([&] { return own.world.cancels >= 1; }));
    THTest::waitUntil([] { return false; }, 20);
    EXPECT_TRUE(own.importer.calls.isEmpty());

    FakeLowEnergyWorld none;
    none.state = THLowEnergyCentral::StateUnsupported;
    none.install();
    ImporterRecorder importer;
    ShearwaterConnectorMacCB connector;
    connector.setDelegate(&importer);
    // The importer is attached only after the connector exists and still hears of the missing
    // radio, so the report comes later, from the event loop.
    ASSERT_TRUE(THTest::waitUntil([&] { return !importer.calls.isEmpty(); }));
    EXPECT_EQ(importer.calls, QStringList{"not supported"});
}

// ---- The classic connector ----------------------------------------------------------------------------

const QString kPredator = QStringLiteral("00:13:43:11:22:33");

// The size is that of the whole memory, 131200 bytes. The values repeat after 253 bytes, which is
// no multiple of a usual block size, so a neighbouring block in the wrong place would spoil the
// comparison.
QByteArray connectorMemoryImage()
{
    QByteArray bytes(0x20080, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7) % 253);
    return bytes;
}

// Sets up a computer and a radio and leaves the connector to connect(), so a test can first add
// devices, save an address or make the radio fail.
struct ClassicRig {
    ClassicRig()
    {
        // The remembered address lives in settings shared by the whole process. One left by
        // another test would be tried first and change the number of inquiries, so it is removed
        // here and again in the destructor.
        THSettings::shared().remove(BluetoothConnectionIO::previousAddressKey);
        world.install();
        // Both protocols read the same image, one from this address and the older one through its
        // own command, so the tests can expect one dump whichever is found.
        computer.memory.insert(0xDD000000, connectorMemoryImage());
        computer.logImage = connectorMemoryImage();
    }
    ~ClassicRig() { THSettings::shared().remove(BluetoothConnectionIO::previousAddressKey); }

    // Runs a whole connection; the probe waits 50 ms.
    void connect()
    {
        connector = std::make_unique<ShearwaterConnectorMacIO>();
        connector->setWindowController([this](const QString &text) { statusLine.append(text); });
        connector->link()->setProbeTimeout(50);
        // The recorder needs the link and so comes after the connector, but before connect(), to
        // catch the first status. It is gone when this function returns; later statuses are not
        // recorded.
        StatusRecorder statuses(connector->link(), &linkStatuses);
        connector->connect();
    }
    QByteArray dump() const
    {
        // A failed connection has no dump file, and the result is then empty.
        QFile file(connector->dumpFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    ShearwaterSim::SimulatedShearwater computer;
    FakeClassicWorld world;
    std::unique_ptr<ShearwaterConnectorMacIO> connector;
    QStringList statusLine;
    QStringList linkStatuses;
};

TEST(ShearwaterConnectorMacIOTest, InquiryProbeAndUploadOfTheMemory)
{
    ClassicRig rig;
    // Found by the same inquiry but not accepted by its name: the pairing list below must hold the
    // Predator alone.
    rig.world.addDevice(QStringLiteral("00:11:22:33:44:55"), QStringLiteral("Perdix"));
    FakeClassicDevice &predator = rig.world.addDevice(kPredator, QStringLiteral("Predator"), &rig.computer);
    predator.paired = false;
    rig.connect();

    EXPECT_EQ(rig.world.inquiries, 1);
    EXPECT_EQ(rig.world.pairings, QStringList{kPredator});
    EXPECT_TRUE(rig.connector->errorCode().isNull());
    EXPECT_EQ(rig.dump(), connectorMemoryImage());
    EXPECT_EQ(QFileInfo(rig.connector->dumpFile()).fileName(), QStringLiteral("predator.bin"));
    EXPECT_EQ(
        rig.linkStatuses,
        (QStringList{"Info:110,Scanning for dive computer...", "Info:115,Scan found dive computer.",
                     "Info:100,Connecting to dive computer...", "Info:106,Dive CAN connection to dive computer."}));
    EXPECT_EQ(rig.connector->link()->deviceTransportProtocol(), 2);
    EXPECT_EQ(rig.world.written.first(), BluetoothConnectionIO::probe());
    // The probe is itself a frame: source ff, target 80, length 04 for three message bytes and the
    // 00 before them, the question 22 80 10 and the closing c0. The blank in the literal is taken
    // out before comparing.
    EXPECT_EQ(QString::fromLatin1(BluetoothConnectionIO::probe().toHex()),
              QStringLiteral("ff8004002280 10c0").remove(' '));
    // The address is remembered during the connection, so the next one can try this computer
    // without an inquiry.
    EXPECT_EQ(BluetoothConnectionIO::loadPreviousBluetoothAddress(), kPredator);
    EXPECT_TRUE(rig.statusLine.contains(QStringLiteral("Downloading, 100% Complete...")));
    EXPECT_TRUE(rig.statusLine.contains(QStringLiteral("Download from dive computer complete.")));
    // Writes are cut to the channel's size.
    for (const QByteArray &w : rig.world.written)
        EXPECT_LE(w.size(), rig.world.mtu);

    // The dump's folder belongs to the connector and goes with it.
    const QString folder = QFileInfo(rig.connector->dumpFile()).absolutePath();
    rig.connector.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(ShearwaterConnectorMacIOTest, RememberedComputer)
{
    // Present: no inquiry.
    ClassicRig present;
    present.world.addDevice(kPredator, QStringLiteral("Predator"), &present.computer);
    BluetoothConnectionIO::savePreviousBluetoothAddress(kPredator);
    present.connect();
    EXPECT_EQ(present.world.inquiries, 0);
    EXPECT_EQ(present.dump(), connectorMemoryImage());

    // Switched off: the inquiry finds the one that is on, without an error.
    ClassicRig off;
    // The failed attempt on the remembered computer must leave no error behind, since the inquiry
    // then finds another that works.
    off.world.addDevice(QStringLiteral("00:13:43:00:00:99"), QStringLiteral("Petrel")).inRange = false;
    off.world.addDevice(kPredator, QStringLiteral("Predator"), &off.computer);
    BluetoothConnectionIO::savePreviousBluetoothAddress(QStringLiteral("00:13:43:00:00:99"));
    off.connect();
    EXPECT_EQ(off.world.inquiries, 1);
    EXPECT_TRUE(off.connector->errorCode().isNull());
    EXPECT_EQ(off.dump(), connectorMemoryImage());

    // Present, but its channel does not open: the inquiry follows.
    ClassicRig closed;
    // The same computer is tried twice, first from memory and then from the inquiry. Only the
    // second failure is final and gives error 170.
    closed.world.addDevice(kPredator, QStringLiteral("Predator"), &closed.computer).channelOpens = false;
    BluetoothConnectionIO::savePreviousBluetoothAddress(kPredator);
    closed.connect();
    EXPECT_EQ(closed.world.inquiries, 1);
    EXPECT_EQ(closed.connector->errorCode(), QStringLiteral("170"));
}

TEST(ShearwaterConnectorMacIOTest, FailuresEndTheWait)
{
    // The code and the message are the two halves of the link's error status. Each case has to
    // leave exactly one such status and no dump file, and connect() must return in all of them.
    const struct {
        const char *name;
        std::function<void(ClassicRig &)> setUp;
        QString code;
        QString message;
    } cases[] = {
        {"only a Perdix", [](ClassicRig &r) { r.world.addDevice(QStringLiteral("00:01"), QStringLiteral("Perdix")); },
         "175", "Scan found no dive computers."},
        {"inquiry cannot start", [](ClassicRig &r) { r.world.inquiryStarts = false; }, "190",
         "Scan for dive computer failed."},
        {"found but unreachable",
         [](ClassicRig &r) {
             FakeClassicDevice &d = r.world.addDevice(kPredator, QStringLiteral("Predator"));
             d.channelOpens = false;
         },
         "170", "Connect to dive computer timed out."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ClassicRig rig;
        c.setUp(rig);
        rig.connect();
        EXPECT_EQ(rig.connector->errorCode(), c.code);
        EXPECT_EQ(rig.connector->errorMessage(), c.message);
        EXPECT_TRUE(rig.connector->dumpFile().isNull());
        EXPECT_EQ(rig.linkStatuses.filter(QStringLiteral("Error:")).size(), 1);
    }
}

// This computer leaves the probe unanswered. When the 50 ms have passed, the link settles on
// protocol 1, and the connector picks the other transport and reads the whole memory with the
// single command DL1.
TEST(ShearwaterConnectorMacIOTest, OlderComputerIsReadWithItsOwnCommand)
{
    ClassicRig rig;
    rig.computer.protocol = ShearwaterSim::Protocol::Older;
    rig.world.addDevice(kPredator, QStringLiteral("Petrel"), &rig.computer);
    rig.connect();
    EXPECT_TRUE(rig.linkStatuses.contains(QStringLiteral("Info:105,Shearwater connection to dive computer.")));
    EXPECT_EQ(rig.connector->link()->deviceTransportProtocol(), 1);
    EXPECT_NE(qobject_cast<ShearwaterTransport2 *>(rig.connector->transport()), nullptr);
    EXPECT_EQ(rig.computer.textCommands, QList<QByteArray>{"DL1"});
    EXPECT_TRUE(rig.connector->errorCode().isNull());
    EXPECT_EQ(rig.dump(), connectorMemoryImage());
}

TEST(ShearwaterConnectorMacIOTest, LinkStatesAndRelays)
{
    FakeClassicWorld world;
    world.install();
    ShearwaterSim::SimulatedShearwater computer;
    computer.protocol = ShearwaterSim::Protocol::Older;
    world.addDevice(kPredator, QStringLiteral("Predator"), &computer);
    THSettings::shared().remove(BluetoothConnectionIO::previousAddressKey);

    BluetoothConnectionIO link;
    // The older computer does not answer the probe, so a long wait holds the link in the probing
    // state while the test looks at it.
    link.setProbeTimeout(10000);
    QStringList statuses;
    StatusRecorder recorder(&link, &statuses);
    link.connect();
    // Unlike the connector's connect(), the link's returns at once, with the inquiry still
    // running.
    EXPECT_EQ(link.connectionState(), BluetoothConnectionIO::StateInquiry);
    // A second connect() is refused with an error and leaves the inquiry under way untouched.
    link.connect();
    EXPECT_EQ(statuses.last(), QStringLiteral("Error:180,Dive computer already connected."));
    EXPECT_EQ(link.connectionState(), BluetoothConnectionIO::StateInquiry);
    ASSERT_TRUE(THTest::waitUntil([&] { return link.connectionState() == BluetoothConnectionIO::StateProbing; }));
    // While the protocol is unknown nothing is written but the probe.
    link.send(QByteArray("DL1"));
    EXPECT_EQ(world.written, QList<QByteArray>{BluetoothConnectionIO::probe()});
    link.disconnect();
    THSettings::shared().remove(BluetoothConnectionIO::previousAddressKey);

    // An error stays even when the run later ends well; the progress of nothing is 0 %.
    ShearwaterConnectorMacIO connector;
    QStringList line;
    connector.setWindowController([&line](const QString &text) { line.append(text); });
    // The error is kept for errorCode() but does not appear in the status line, whose first entry
    // is the later information.
    connector.linkStatusError(QStringLiteral("160,Connect to dive computer failed."));
    connector.linkStatusInfo(QStringLiteral("205,Download from dive computer complete."));
    connector.transferProgress(0, 0, 0);
    // 65600 of 131200 bytes is 50 %. The call before it has a total of 0 and must show 0 % without
    // dividing by it.
    connector.transferProgress(0, 65600, 131200);
    EXPECT_EQ(connector.errorCode(), QStringLiteral("160"));
    EXPECT_EQ(line, (QStringList{"Download from dive computer complete.", "Downloading, 0% Complete...",
                                 "Downloading, 50% Complete..."}));
}

}
