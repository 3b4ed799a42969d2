// The Bluetooth LE link over a fake central: finding the computer by name, fragments out and
// back, reassembly with its bounds, and the ways the link ends.

#include "BluetoothTestSupport.h"

#include "bluetooth/BluetoothConnectionCB.h"
#include "bluetooth/BluetoothConnectionDelegate.h"
#include "simulators/FakeLowEnergy.h"

#include <gtest/gtest.h>

using namespace BluetoothTest;

namespace {

// This one address ties a test together: the peripheral is added under it, and notifications,
// drops and connection checks look it up by the same string.
const QString kCBComputer = QStringLiteral("00:13:43:00:00:01");

// What a link tells its connector, and the messages it hands on.
class LinkRecorder : public BluetoothConnectionDelegate, public DeviceTransport {
public:
    void deviceConnected() override { calls.append(QStringLiteral("connected")); }
    void deviceDisconnected() override { calls.append(QStringLiteral("disconnected")); }
    // The name is folded into the entry, so a comparison of the list checks both that the link
    // became ready and which computer it reported.
    void deviceActuallyConnected(const QString &name) override { calls.append(QStringLiteral("ready:") + name); }
    void connectionNotSupported() override { calls.append(QStringLiteral("not supported")); }

    void sendCommand(const QString &) override {}
    void dataReceived(const QByteArray &bytes) override { messages.append(bytes); }

    QStringList calls;
    QList<QByteArray> messages;
};

// The rig lists this value on the peripheral and also passes it to notify, so both sides describe
// the same characteristic.
THLowEnergyCentral::Characteristic dataCharacteristic()
{
    return {BluetoothConnectionCB::serviceUuid, BluetoothConnectionCB::characteristicUuid,
            THLowEnergyCentral::PropertyWriteWithoutResponse | THLowEnergyCentral::PropertyNotify};
}

// A link connected to a peripheral that keeps what is written to it.
struct LinkRig {
    // The order matters: the world is set up and installed before the link starts, and both
    // delegates are in place before connect(), so no callback can come too early to be recorded.
    // The default payload of 20 leaves 18 bytes for data after the two header bytes.
    explicit LinkRig(int payloadLimit = 20)
    {
        world.payloadLimit = payloadLimit;
        world.install();
        FakePeripheral &p = world.addPeripheral(kCBComputer, QStringLiteral("Perdix 2"));
        p.characteristics = {dataCharacteristic()};
        link.setDelegate(&recorder);
        link.setDataDelegate(&recorder);
        link.connect();
    }
    // Gives false if the link is not up before the wait runs out, so callers assert on it before
    // going further.
    bool ready()
    {
        return THTest::waitUntil([&] { return link.isDeviceConnected(); });
    }
    // Builds one incoming fragment: a byte for the total count, a byte for the zero-based index,
    // then size filler bytes. notify(2, 1, 5) sends 7 bytes. Two header bytes are always present,
    // so a shorter fragment has to be sent through the world directly.
    void notify(int count, int index, qsizetype size, char fill = 'x')
    {
        QByteArray fragment;
        fragment.append(char(count));
        fragment.append(char(index));
        fragment.append(QByteArray(size, fill));
        world.notify(kCBComputer, dataCharacteristic(), fragment);
    }
    // The condition is never true, so this runs for the whole timeout. It gives unwanted extra
    // writes, messages or callbacks time to show up before a test checks that there are none.
    void settle()
    {
        THTest::waitUntil([] { return false; }, 20);
    }

    // Members are destroyed in reverse order, so the link goes first, while the recorder it points
    // to and the world still exist. Keep the link last.
    FakeLowEnergyWorld world;
    LinkRecorder recorder;
    BluetoothConnectionCB link;
};

TEST(BluetoothConnectionCBTest, ScanTakesOnlyAcceptedNames)
{
    FakeLowEnergyWorld world;
    world.install();
    // Offers the same characteristic as the accepted computer, so only its name can rule it out.
    // It is also added first, ahead of the match.
    FakePeripheral &other = world.addPeripheral(QStringLiteral("00:00:00:00:00:02"), QStringLiteral("Petrel 2"));
    other.characteristics = {dataCharacteristic()};
    world.addPeripheral(QStringLiteral("00:00:00:00:00:03"), QString());
    FakePeripheral &petrel = world.addPeripheral(kCBComputer, QStringLiteral("Petrel"));
    petrel.characteristics = {dataCharacteristic()};

    LinkRecorder recorder;
    BluetoothConnectionCB link;
    link.setDelegate(&recorder);
    // Attached before connect() so that the scanning status, the first one expected, is caught.
    StatusRecorder statuses(&link);
    link.connect();
    ASSERT_TRUE(THTest::waitUntil([&] { return link.isDeviceConnected(); }));
    EXPECT_EQ(recorder.calls, QStringList{"ready:Petrel"});
    // A single connect shows that the other two peripherals were not even tried.
    EXPECT_EQ(world.connects, 1);
    EXPECT_EQ(world.notifySwitches, QStringList{"27B7570B-359E-45A3-91BB-CF7E70049BD2=on"});
    EXPECT_EQ(statuses.statuses,
              (QStringList{"Info:110,Scanning for dive computer...", "Info:115,Scan found dive computer.",
                           "Info:106,Dive CAN connection to dive computer."}));
    EXPECT_FALSE(world.centrals().first()->isScanning());
}

TEST(BluetoothConnectionCBTest, OutgoingFragmentsFitThePayload)
{
    // Each fragment carries at most 57 data bytes, or the payload less the two header bytes if
    // that is smaller. With 185 the cap of 57 rules, so 58 bytes go out as 57 and 1; with 20 the
    // room is 18, so 57 bytes become 18, 18, 18 and 3. An empty message writes nothing.
    const struct {
        int payloadLimit;
        qsizetype size;
        QList<qsizetype> fragments;
    } cases[] = {
        {185, 57, {57}}, {185, 58, {57, 1}},        {185, 114, {57, 57}},
        {185, 0, {}},    {20, 57, {18, 18, 18, 3}}, {20, 18, {18}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.payloadLimit) + " " + std::to_string(c.size));
        LinkRig rig(c.payloadLimit);
        ASSERT_TRUE(rig.ready());
        // Every byte holds its own position, at most 113 here, so lost, repeated or swapped data
        // makes the joined result differ.
        QByteArray message(c.size, '\0');
        for (qsizetype i = 0; i < c.size; ++i)
            message[i] = char(i);
        rig.link.send(message);
        rig.settle();
        QList<qsizetype> sizes;
        QByteArray joined;
        for (int i = 0; i < rig.world.writes.size(); ++i) {
            const QByteArray &w = rig.world.writes.at(i);
            // Each write must open with the total number of fragments, followed by its own index
            // counted from zero.
            EXPECT_EQ(quint8(w.at(0)), c.fragments.size());
            EXPECT_EQ(quint8(w.at(1)), i);
            sizes.append(w.size() - 2);
            joined.append(w.mid(2));
        }
        EXPECT_EQ(sizes, c.fragments);
        EXPECT_EQ(joined, message);
        EXPECT_EQ(rig.world.oversizeWrites, 0);
    }
}

TEST(BluetoothConnectionCBTest, IncomingFragmentsAreReassembledWithinBounds)
{
    struct Fragment {
        int count;
        int index;
        qsizetype size;
    };
    // Each fragment is in order and of an allowed size, so only the total, 20 times 57 or 1140
    // bytes, can make the link refuse the message.
    std::vector<Fragment> tooLong;
    for (int i = 0; i < 20; ++i)
        tooLong.push_back({20, i, 57});
    // Fragments are given as count, index and size, followed by the sizes of the messages expected
    // out. Once a sequence breaks, later fragments do not revive it: after 0 then 2 of three, the
    // late 1 yields nothing. Index 0 starts afresh, so the replaced message comes out as 4 plus 4,
    // without the earlier 10.
    const struct {
        const char *name;
        std::vector<Fragment> fragments;
        QList<qsizetype> messages;
    } cases[] = {
        {"two parts", {{2, 0, 30}, {2, 1, 5}}, {35}},
        {"one part", {{1, 0, 12}}, {12}},
        {"a stray index alone", {{2, 1, 5}}, {}},
        {"a stray index drops the message", {{3, 0, 10}, {3, 2, 10}, {3, 1, 10}}, {}},
        {"a replayed index drops it", {{3, 0, 10}, {3, 1, 10}, {3, 1, 10}, {3, 2, 10}}, {}},
        {"a count change drops it", {{3, 0, 10}, {2, 1, 10}}, {}},
        {"a new start replaces it", {{3, 0, 10}, {2, 0, 4}, {2, 1, 4}}, {8}},
        {"shorter than a header", {{1, 0, -1}}, {}},
        // 20 fragments of 57 bytes are more than the receive limit.
        {"over the bound", tooLong, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LinkRig rig;
        ASSERT_TRUE(rig.ready());
        THTest::LogCapture log;
        for (const Fragment &f : c.fragments) {
            // A negative size is a marker for a lone count byte with no index, which notify()
            // cannot produce.
            if (f.size < 0)
                rig.world.notify(kCBComputer, dataCharacteristic(), QByteArray(1, '\x01'));
            else
                rig.notify(f.count, f.index, f.size);
        }
        rig.settle();
        QList<qsizetype> sizes;
        for (const QByteArray &m : rig.recorder.messages)
            sizes.append(m.size());
        EXPECT_EQ(sizes, c.messages);
    }
}

TEST(BluetoothConnectionCBTest, DisconnectionsReachTheDelegateOnce)
{
    // The computer drops the link.
    LinkRig dropped;
    ASSERT_TRUE(dropped.ready());
    dropped.world.dropPeripheral(kCBComputer);
    ASSERT_TRUE(THTest::waitUntil([&] { return dropped.recorder.calls.contains(QStringLiteral("disconnected")); }));
    // The first report has already arrived; this further wait would let a second one show up in
    // the exact comparison below.
    dropped.settle();
    EXPECT_EQ(dropped.recorder.calls, (QStringList{"ready:Perdix 2", "disconnected"}));
    EXPECT_FALSE(dropped.link.isDeviceConnected());

    // Our own disconnect: notifications off, then the connection cancelled; nobody is told.
    LinkRig own;
    ASSERT_TRUE(own.ready());
    own.link.disconnect();
    ASSERT_TRUE(THTest::waitUntil([&] { return own.world.cancels >= 1; }));
    // Leaves time for a late disconnect callback, which would add an entry to the recorded calls.
    own.settle();
    EXPECT_EQ(own.world.notifySwitches.last(), QStringLiteral("27B7570B-359E-45A3-91BB-CF7E70049BD2=off"));
    EXPECT_EQ(own.recorder.calls, QStringList{"ready:Perdix 2"});
    EXPECT_FALSE(own.world.centrals().first()->isConnected(kCBComputer));
}

TEST(BluetoothConnectionCBTest, RadioStates)
{
    // No Bluetooth LE at all.
    FakeLowEnergyWorld none;
    // Set before install() and connect(), so the link meets an unsupported radio from the start.
    none.state = THLowEnergyCentral::StateUnsupported;
    none.install();
    LinkRecorder recorder;
    BluetoothConnectionCB link;
    link.setDelegate(&recorder);
    link.connect();
    ASSERT_TRUE(THTest::waitUntil([&] { return !recorder.calls.isEmpty(); }));
    EXPECT_EQ(recorder.calls, QStringList{"not supported"});

    // Switched off: the link waits, and scans once the radio is on.
    LinkRecorder waiting;
    FakeLowEnergyWorld world;
    world.state = THLowEnergyCentral::StatePoweredOff;
    world.install();
    world.addPeripheral(kCBComputer, QStringLiteral("Teric")).characteristics = {dataCharacteristic()};
    BluetoothConnectionCB later;
    later.setDelegate(&waiting);
    later.connect();
    // A fixed pause with the radio off; the computer is already present, so a link that ignored
    // the state would have had the chance to scan.
    THTest::waitUntil([] { return false; }, 30);
    EXPECT_EQ(world.scans, 0);
    // connect() is not called again: the earlier request has to carry on from the state change
    // alone.
    world.setState(THLowEnergyCentral::StatePoweredOn);
    ASSERT_TRUE(THTest::waitUntil([&] { return later.isDeviceConnected(); }));
    // The exact list also shows that a radio switched off is not reported as unsupported.
    EXPECT_EQ(waiting.calls, QStringList{"ready:Teric"});
}

}
