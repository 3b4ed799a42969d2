// The device layer's Bluetooth LE channel and the importer side behind it: reads that wait for
// notified bytes, writes that empty the buffer and leave in order, the Bluetooth name request,
// and each member's pre-checks.

#include "BluetoothTestSupport.h"

#include "bluetooth/THImporter_Deepsix.h"
#include "bluetooth/THImporter_MaresBluelink.h"
#include "bluetooth/THImporter_PelagicBLE.h"
#include "bluetooth/THImporter_SuuntoEonBLE.h"
#include "platform/dc/THBluetoothTransportDelegate.h"
#include "platform/dc/THDcBle.h"
#include "platform/dc/THDcIostream.h"
#include "simulators/FakeLowEnergy.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <thread>

namespace {

// What the channel hands its delegate.
class RecordingDelegate : public THBluetoothTransportDelegate {
public:
    int writeCommand(const char *bytes, unsigned int size) override
    {
        writes.append(QByteArray(bytes, qsizetype(size)));
        return writeStatus;
    }
    int readBytes(unsigned int size, char *buffer, unsigned int *bytesRead) override
    {
        const qsizetype n = qMin<qsizetype>(size, toRead.size());
        std::memcpy(buffer, toRead.constData(), size_t(n));
        toRead.remove(0, n);
        *bytesRead = unsigned(n);
        return n > 0 ? 0 : -7;
    }
    QList<QByteArray> writes;
    QByteArray toRead;
    int writeStatus = 0;
};

TEST(BLEChannelTest, TheStreamHandsEverythingToItsImporter)
{
    RecordingDelegate delegate;
    thdc::iostream_t *stream = nullptr;
    ASSERT_EQ(thdc::ble_iostream_open(&stream, nullptr, &delegate), thdc::STATUS_SUCCESS);
    EXPECT_EQ(thdc::iostream_get_transport(stream), thdc::TRANSPORT_BLE);
    EXPECT_EQ(thdc::iostream_set_timeout(stream, 1000), thdc::STATUS_SUCCESS);
    EXPECT_EQ(thdc::iostream_purge(stream, thdc::DIRECTION_ALL), thdc::STATUS_SUCCESS);

    size_t actual = 0;
    delegate.writeStatus = -6;
    EXPECT_EQ(thdc::iostream_write(stream, "abc", 3, &actual), thdc::STATUS_IO);
    EXPECT_EQ(actual, 3u); // the whole size, whatever the answer
    delegate.toRead = "xyz";
    char buffer[8] = {};
    EXPECT_EQ(thdc::iostream_read(stream, buffer, 8, &actual), thdc::STATUS_SUCCESS);
    EXPECT_EQ(actual, 3u);
    EXPECT_EQ(thdc::iostream_ioctl(stream, thdc::IOCTL_BLE_GET_NAME, buffer, 8), thdc::STATUS_UNSUPPORTED);

    THTest::LogCapture log;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(thdc::iostream_sleep(stream, 500), thdc::STATUS_SUCCESS);
    EXPECT_LT(clock.elapsed(), 400);
    EXPECT_TRUE(log.contains(QStringLiteral("[BLE-T] Sleep=500")));
    EXPECT_EQ(thdc::iostream_close(stream), thdc::STATUS_SUCCESS);
}

// A member whose link thread is stood in for by the test; its read wait is short.
template <typename Member> class Probe : public Member {
public:
    explicit Probe(int readWaitMs) : m_member(Member::member()) { m_member.readWaitMs = readWaitMs; }
    const THBluetoothLEImporter::Member &member() const override { return m_member; }
    using THBluetoothLEImporter::linkLost;
    using THBluetoothLEImporter::linkReady;
    using THBluetoothLEImporter::received;
    using THBluetoothLEImporter::setPeripheralName;

    QByteArray read(unsigned int size, int *status, unsigned int *count)
    {
        QByteArray out(qsizetype(size), '\0');
        *status = this->readBytes(size, out.data(), count);
        out.truncate(qsizetype(*count));
        return out;
    }

private:
    THBluetoothLEImporter::Member m_member;
};

TEST(BLEChannelTest, ReadsTakeWhatIsBufferedOrWait)
{
    Probe<THImporter_PelagicBLE> pelagic(80);
    int status = 0;
    unsigned int count = 0;

    // Bytes notified before the read come at once; a read takes no more than asked.
    pelagic.received(QByteArray(20, 'a'));
    EXPECT_EQ(pelagic.read(100, &status, &count), QByteArray(20, 'a'));
    EXPECT_EQ(status, 0);
    pelagic.received(QByteArray(30, 'b'));
    EXPECT_EQ(pelagic.read(10, &status, &count).size(), 10);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(pelagic.read(100, &status, &count).size(), 20);
    EXPECT_LT(clock.elapsed(), 50);

    // A byte notified while the read waits ends the wait (a wait long enough for a loaded
    // machine to run the notifying thread).
    Probe<THImporter_PelagicBLE> patient(5000);
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        patient.received(QByteArray("z"));
    });
    clock.restart();
    EXPECT_EQ(patient.read(4, &status, &count), QByteArray("z"));
    EXPECT_LT(clock.elapsed(), 5000);
    later.join();

    // Nothing within the wait: a time-out with nothing read; the polling member leaves the count.
    count = 77;
    EXPECT_TRUE(pelagic.read(4, &status, &count).isEmpty());
    EXPECT_EQ(status, thdc::STATUS_TIMEOUT);
    EXPECT_EQ(count, 0u);
    Probe<THImporter_Deepsix> deepsix(150);
    count = 77;
    QByteArray out(4, '\0');
    clock.restart();
    EXPECT_EQ(deepsix.readBytes(4, out.data(), &count), thdc::STATUS_TIMEOUT);
    EXPECT_GE(clock.elapsed(), 150);
    EXPECT_EQ(count, 77u);

    // A write empties the buffer: an earlier answer nobody read is gone.
    pelagic.received(QByteArray("old"));
    EXPECT_EQ(pelagic.writeCommand("q", 1), 0);
    EXPECT_TRUE(pelagic.read(4, &status, &count).isEmpty());

    // A lost link fails reads at once.
    pelagic.linkReady();
    pelagic.linkLost();
    clock.restart();
    EXPECT_TRUE(pelagic.read(4, &status, &count).isEmpty());
    EXPECT_EQ(status, thdc::STATUS_NODEVICE);
    EXPECT_LT(clock.elapsed(), 60);
}

TEST(BLEChannelTest, WritesNamesAndPreChecks)
{
    Probe<THImporter_PelagicBLE> pelagic(50);
    Probe<THImporter_Deepsix> deepsix(50);
    Probe<THImporter_MaresBluelink> mares(50);
    Probe<THImporter_SuuntoEonBLE> eon(50);
    THTest::LogCapture log;
    EXPECT_EQ(pelagic.writeCommand("", 0), 0);
    EXPECT_EQ(deepsix.writeCommand("", 0), 0);
    EXPECT_EQ(mares.writeCommand("", 0), thdc::STATUS_PROTOCOL);
    EXPECT_TRUE(log.contains(QStringLiteral("[Bluelink] invalid zero length command.")));
    EXPECT_EQ(eon.writeCommand("", 0), thdc::STATUS_INVALIDARGS);
    EXPECT_EQ(eon.writeCommand("x", 1), thdc::STATUS_NODEVICE);
    EXPECT_TRUE(log.contains(QStringLiteral("[EON] error: device is not connected")));

    const struct {
        QString name;
        unsigned int size;
        QByteArray expected;
    } names[] = {
        {"FQ123456", 9, "FQ123456"}, {"FQ1234567890", 9, "FQ123456"}, {"GC0001", 9, "GC0001"}, {"FQ123456", 4, "FQ12"}};
    for (const auto &c : names) {
        pelagic.setPeripheralName(c.name);
        QByteArray buffer(9, '\0');
        EXPECT_EQ(pelagic.ioctl(thdc::IOCTL_BLE_GET_NAME, buffer.data(), c.size), 0);
        EXPECT_EQ(buffer, c.expected + QByteArray(9 - c.expected.size(), '\0')) << c.name.toStdString();
    }
    QByteArray buffer(9, '\0');
    EXPECT_EQ(pelagic.ioctl(0x40006201, buffer.data(), 9), -1);
    deepsix.setPeripheralName(QStringLiteral("CENTAURI"));
    EXPECT_EQ(deepsix.ioctl(thdc::IOCTL_BLE_GET_NAME, buffer.data(), 9), 0);
    EXPECT_EQ(mares.ioctl(thdc::IOCTL_BLE_GET_NAME, buffer.data(), 9), -1);
    EXPECT_EQ(eon.ioctl(thdc::IOCTL_BLE_GET_NAME, buffer.data(), 9), -1);
}

// A member whose link runs for real, against a fake peripheral that keeps what is written.
template <typename Member> class Linked : public Member {
public:
    using THBluetoothLEImporter::startLink;
    using THBluetoothLEImporter::stopLink;
    using THBluetoothLEImporter::waitForLink;
};
using LinkedPelagic = Linked<THImporter_PelagicBLE>;

TEST(BLEChannelTest, WritesLeaveInTheOrderWritten)
{
    FakeLowEnergyWorld world;
    world.install();
    FakePeripheral &p = world.addPeripheral(QStringLiteral("00:00:00:00:00:09"), QStringLiteral("FQ123456"));
    p.characteristics = {
        {QBluetoothUuid(QStringLiteral("{00000001-0000-1000-8000-00805F9B34FB})")),
         QBluetoothUuid(QBluetoothUuid::CharacteristicType::BatteryLevel), THLowEnergyCentral::PropertyNotify},
        {QBluetoothUuid(QStringLiteral("{00000001-0000-1000-8000-00805F9B34FB})")),
         QBluetoothUuid(QStringLiteral("{A60B8E5C-B267-44D7-9764-837CAF96489E}")), THLowEnergyCentral::PropertyNotify},
        {QBluetoothUuid(QStringLiteral("{00000001-0000-1000-8000-00805F9B34FB})")),
         QBluetoothUuid(QStringLiteral("{6606AB42-89D5-4A00-A8CE-4EB5E1414EE0}")), THLowEnergyCentral::PropertyWrite}};
    THDownloadTest::RecordingHost host(nullptr);
    LinkedPelagic importer;
    importer.setWindowController(&host);
    importer.startLink();
    ASSERT_TRUE(importer.waitForLink());
    QList<QByteArray> burst;
    for (int i = 0; i < 100; ++i) {
        burst.append(QByteArray::number(i));
        EXPECT_EQ(importer.writeCommand(burst.last().constData(), unsigned(burst.last().size())), 0);
    }
    ASSERT_TRUE(THTest::waitUntil([&] { return world.writeCount() >= 100; }));
    EXPECT_EQ(world.writes, burst);
    importer.stopLink();
    ASSERT_TRUE(world.settle());
    // Notifications off, then the connection cancelled, once.
    EXPECT_EQ(world.notifySwitches.filter(QStringLiteral("=off")).size(), 1);
    EXPECT_EQ(world.cancels, 1);
}

// The member's link is ready and busy: the computer answers the write with a stream of
// notifications, each of which the link hands to the member. Then the importer is let go.
template <typename Member>
void letGoWhileLinked(const QString &name, const QList<THLowEnergyCentral::Characteristic> &characteristics,
                      const THLowEnergyCentral::Characteristic &notify)
{
    const QString identifier = QStringLiteral("00:00:00:00:00:0A");
    FakeLowEnergyWorld world;
    world.install();
    FakePeripheral &p = world.addPeripheral(identifier, name);
    p.characteristics = characteristics;
    p.onWrite = [&world, identifier, notify](const THLowEnergyCentral::Characteristic &, const QByteArray &) {
        for (int i = 0; i < 50; ++i)
            world.notify(identifier, notify, QByteArray("answer"));
    };
    THDownloadTest::RecordingHost host(nullptr);
    {
        Linked<Member> importer;
        importer.setWindowController(&host);
        importer.startLink();
        ASSERT_TRUE(importer.waitForLink());
        EXPECT_EQ(importer.writeCommand("x", 1), 0);
        ASSERT_TRUE(THTest::waitUntil([&] { return world.writeCount() >= 1; }));
    }
    // The link was stopped and waited for before the importer went: its central is gone.
    EXPECT_TRUE(world.centrals().isEmpty());
    EXPECT_EQ(world.cancels, 1);
}

// An importer let go while its link runs (its owner gave up waiting) stops the link while the
// member is whole, for every member: the link calls the member's own functions until it stopped.
TEST(BLEChannelTest, AnImporterLetGoWhileItsLinkRunsStopsTheLinkFirst)
{
    const QBluetoothUuid service(QStringLiteral("{0000FFF0-0000-1000-8000-00805F9B34FB}"));
    const auto characteristic = [&](const char *uuid, int properties) {
        return THLowEnergyCentral::Characteristic{service, QBluetoothUuid(QString::fromLatin1(uuid)), properties};
    };
    const auto pelagicNotify = characteristic("{A60B8E5C-B267-44D7-9764-837CAF96489E}", 0x10);
    const auto pelagicWrite = characteristic("{6606AB42-89D5-4A00-A8CE-4EB5E1414EE0}", 0x08);
    const auto deepsix = characteristic("{F000FFE1-AB12-45EC-84C8-46483F4626E9}", 0x18);
    const auto maresWrite = characteristic("{99A91EBD-B21F-1689-BB43-681F1F55E966}", 0x04);
    const auto maresControl = characteristic("{1D1AAE28-D2A8-91A1-1242-9D2973FBE571}", 0x10);
    const auto eonWrite = characteristic("{98AE7120-E62E-11E3-BADD-0002A5D5C51B}", 0x04);
    const auto eonNotify = characteristic("{C6339440-E62E-11E3-A5B3-0002A5D5C51B}", 0x10);
    {
        SCOPED_TRACE("Pelagic");
        letGoWhileLinked<THImporter_PelagicBLE>(QStringLiteral("FQ123456"), {pelagicNotify, pelagicWrite},
                                                pelagicNotify);
    }
    {
        SCOPED_TRACE("Deep Six");
        letGoWhileLinked<THImporter_Deepsix>(QStringLiteral("CENTAURI 123"), {deepsix}, deepsix);
    }
    {
        SCOPED_TRACE("Mares");
        letGoWhileLinked<THImporter_MaresBluelink>(QStringLiteral("Mares Bluelink"), {maresWrite, maresControl},
                                                   maresControl);
    }
    {
        SCOPED_TRACE("EON");
        letGoWhileLinked<THImporter_SuuntoEonBLE>(QStringLiteral("EON Steel 123"), {eonWrite, eonNotify}, eonNotify);
    }
}

}
