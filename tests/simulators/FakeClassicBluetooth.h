#pragma once

// A fake classic Bluetooth world for tests: devices in range (each maybe a simulated Shearwater
// computer behind an RFCOMM channel), their pairing, and the radios (THClassicBluetooth) a link
// makes through THBluetoothAdapters. Bytes the computer sends reach the link from the event loop
// in parts of at most partSize bytes.
//
// A radio lives on the thread that made it (a run's); the world's destructor waits until every
// radio is gone, so a run still ending never uses a dead world. What happened is read once the
// run is over.

#include "bluetooth/THClassicBluetooth.h"
#include "simulators/SimulatedShearwater.h"

#include <QList>
#include <QPointer>
#include <deque>
#include <mutex>

struct FakeClassicDevice {
    QString address;
    QString name;
    ShearwaterSim::SimulatedShearwater *computer = nullptr; // null: nothing answers on its channel
    bool inRange = true; // false: its connection fails and an inquiry does not find it
    bool paired = true;
    bool pairingSucceeds = true;
    bool channelOpens = true;
};

class FakeClassicWorld {
public:
    FakeClassicWorld() = default;
    ~FakeClassicWorld();
    FakeClassicWorld(const FakeClassicWorld &) = delete;
    FakeClassicWorld &operator=(const FakeClassicWorld &) = delete;

    void install();
    void uninstall();

    FakeClassicDevice &addDevice(const QString &address, const QString &name,
                                 ShearwaterSim::SimulatedShearwater *computer = nullptr);
    FakeClassicDevice *device(const QString &address);

    bool inquiryStarts = true;
    bool canPair = true;
    int mtu = 127;
    int partSize = 1000; // bytes per delivery from the computer

    // What happened.
    int inquiries = 0;
    QStringList connections; // addresses whose connection was opened
    QStringList pairings;
    QStringList channels; // addresses whose channel was opened
    QList<QByteArray> written; // every write, in order
    int closes = 0;

private:
    friend class FakeClassicBluetooth;
    bool radiosGone() const;

    std::deque<FakeClassicDevice> m_devices;
    bool m_installed = false;
    mutable std::mutex m_mutex;
    int m_radios = 0; // radios there now (under the lock)
};

class FakeClassicBluetooth : public THClassicBluetooth {
    Q_OBJECT
public:
    explicit FakeClassicBluetooth(FakeClassicWorld &world);
    ~FakeClassicBluetooth() override;

    bool startInquiry() override;
    bool openConnection(const QString &address) override;
    void closeConnection(const QString &address) override;
    bool isPaired(const QString &address) const override;
    bool canPair() const override { return m_world.canPair; }
    void requestPairing(const QString &address) override;
    void openChannel(const QString &address, int channel) override;
    void closeChannel() override;
    int mtu() const override { return m_world.mtu; }
    bool write(const QByteArray &bytes) override;

private:
    void later(std::function<void()> call);
    void fromComputer(const QByteArray &bytes);

    FakeClassicWorld &m_world;
    FakeClassicDevice *m_open = nullptr; // the device whose channel is open
};
