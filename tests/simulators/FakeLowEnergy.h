#pragma once

// A fake Bluetooth LE world for tests and benchmarks: the radio's state, peripherals that
// advertise a name and offer characteristics, and centrals (THLowEnergyCentral) that a link or
// an importer makes through THBluetoothAdapters. A peripheral's behaviour is a function that
// answers writes with notifications; addShearwaterPeripheral puts a simulated Shearwater
// computer behind one.
//
// Packets (writes and notifications) travel one connection interval at a time, at most
// packetsPerInterval in each direction per interval; with an interval of 0 they go on the next
// turn of the event loop. A write longer than the payload limit never arrives (it is counted).

#include "bluetooth/THLowEnergyCentral.h"
#include "simulators/SimulatedShearwater.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

class FakeLowEnergyCentral;

struct FakePeripheral {
    QString identifier;
    QString name;
    QList<THLowEnergyCentral::Characteristic> characteristics;
    int advertisements = 1; // how often a scan reports it (0: it does not advertise)
    bool refusesConnection = false;
    bool failsServiceDiscovery = false;
    bool failsCharacteristicDiscovery = false;
    // Characteristics whose notification switch is never confirmed.
    QList<QBluetoothUuid> neverNotifies;
    // What it does with a write (after it arrived).
    std::function<void(const THLowEnergyCentral::Characteristic &, const QByteArray &)> onWrite;
    // Called when a central connected.
    std::function<void()> onConnected;
};

class FakeLowEnergyWorld {
public:
    FakeLowEnergyWorld();
    ~FakeLowEnergyWorld();
    FakeLowEnergyWorld(const FakeLowEnergyWorld &) = delete;
    FakeLowEnergyWorld &operator=(const FakeLowEnergyWorld &) = delete;

    // Makes this world's centrals the ones THBluetoothAdapters hands out, until uninstalled or
    // destroyed.
    void install();
    void uninstall();

    // The radio: a new state reaches every central.
    int state = THLowEnergyCentral::StatePoweredOn;
    void setState(int newState);

    int payloadLimit = 20;
    int connectionIntervalMs = 0;
    int packetsPerInterval = 1000;

    FakePeripheral &addPeripheral(const QString &identifier, const QString &name);
    FakePeripheral *peripheral(const QString &identifier);

    // The peripheral sends a notification of the characteristic (when its central listens).
    void notify(const QString &identifier, const THLowEnergyCentral::Characteristic &characteristic,
                const QByteArray &value);
    // The peripheral drops its connection.
    void dropPeripheral(const QString &identifier);

    // What happened.
    int centralsMade = 0;
    int scans = 0;
    int connects = 0;
    int cancels = 0;
    int oversizeWrites = 0;
    QList<QByteArray> writes; // every write that arrived, in order
    QStringList notifySwitches; // "<characteristic uuid>=on|off"
    // Notifications sent after each number of arrived writes: key = writes.size() then.
    QMap<int, int> notificationsAfterWrites;
    QList<QPointer<FakeLowEnergyCentral>> centrals;

private:
    friend class FakeLowEnergyCentral;
    std::deque<FakePeripheral> m_peripherals;
    bool m_installed = false;
};

class FakeLowEnergyCentral : public THLowEnergyCentral {
    Q_OBJECT
public:
    explicit FakeLowEnergyCentral(FakeLowEnergyWorld &world);
    ~FakeLowEnergyCentral() override;

    void start() override;
    int state() const override { return m_world.state; }
    void scanForPeripherals() override;
    void stopScan() override { m_scanning = false; }
    bool retrievePeripheral(const QString &identifier) override;
    void connectPeripheral(const QString &identifier) override;
    void cancelPeripheralConnection(const QString &identifier) override;
    bool isConnected(const QString &identifier) const override { return m_connected.contains(identifier); }
    QString peripheralName(const QString &identifier) const override;
    void discoverServices(const QString &identifier, const QList<QBluetoothUuid> &services) override;
    void discoverCharacteristics(const QString &identifier, const QBluetoothUuid &service) override;
    void setNotifyValue(const QString &identifier, const Characteristic &characteristic, bool enabled) override;
    void writeValue(const QString &identifier, const Characteristic &characteristic, const QByteArray &value,
                    bool withResponse) override;
    int maximumWriteValueLength(const QString &) const override { return m_world.payloadLimit; }

    bool isScanning() const { return m_scanning; }
    bool listensTo(const QString &identifier, const QBluetoothUuid &characteristic) const;
    void stateReported() { Q_EMIT stateChanged(m_world.state); }
    void queueNotification(const QString &identifier, const Characteristic &characteristic, const QByteArray &value);
    void dropped(const QString &identifier);

private:
    struct Packet {
        bool fromHost = true;
        QString identifier;
        Characteristic characteristic;
        QByteArray value;
        bool withResponse = false;
    };
    void later(std::function<void()> call);
    void tick();

    FakeLowEnergyWorld &m_world;
    bool m_scanning = false;
    QSet<QString> m_connected;
    QSet<QString> m_listening; // "<identifier>|<characteristic>"
    std::deque<Packet> m_toPeripheral;
    std::deque<Packet> m_toHost;
    QTimer m_interval;
};

// A simulated Shearwater computer behind a fake peripheral named name: fragments written to
// its data characteristic are put together and handed to the computer; its replies go back as
// fragments of (payload limit - 2) bytes. Returns the peripheral.
FakePeripheral &addShearwaterPeripheral(FakeLowEnergyWorld &world, ShearwaterSim::SimulatedShearwater &computer,
                                        const QString &name = QStringLiteral("Petrel"),
                                        const QString &identifier = QStringLiteral("00:13:43:00:00:01"));
