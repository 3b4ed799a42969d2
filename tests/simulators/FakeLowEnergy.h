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
//
// Threads: a central lives on the thread that made it (an importer's link or import thread),
// while the test reads the world from its own. The world's state that centrals change (the
// counters, the record of writes and switches, the radio's state, the list of centrals) is kept
// under one lock. The peripherals and the settings (payload limit, interval, packets) are set
// up before any central exists and only read after. A test reads what a run left only after
// settle(), which also orders what the computers behind the peripherals did on the central's
// thread; the world's destructor waits until every central is gone, so a run still ending never
// uses a dead world.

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
#include <mutex>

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

    // The radio: set state before a central exists; setState reaches every central.
    int state = THLowEnergyCentral::StatePoweredOn;
    void setState(int newState);
    int currentState() const;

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

    // Waits until every central of this world is gone (its thread let it go), turning the
    // calling thread's events meanwhile. What the centrals' threads did before is then ordered
    // before what the caller does next. False when some central is still there after the time.
    bool settle(int timeoutMs = 10000);

    // The centrals there now.
    QList<FakeLowEnergyCentral *> centrals() const;
    // How many writes arrived so far; for a test that waits while a link runs.
    qsizetype writeCount() const;

    // What happened (read after settle()).
    int centralsMade = 0;
    int scans = 0;
    int connects = 0;
    int cancels = 0;
    int oversizeWrites = 0;
    QList<QByteArray> writes; // every write that arrived, in order
    QStringList notifySwitches; // "<characteristic uuid>=on|off"
    // Notifications sent after each number of arrived writes: key = writes.size() then.
    QMap<int, int> notificationsAfterWrites;

private:
    friend class FakeLowEnergyCentral;
    // Runs f under the world's lock.
    template <typename F> auto locked(F f) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f();
    }

    mutable std::mutex m_mutex;
    QList<FakeLowEnergyCentral *> m_centrals;
    std::deque<FakePeripheral> m_peripherals;
    bool m_installed = false;
};

class FakeLowEnergyCentral : public THLowEnergyCentral {
    Q_OBJECT
public:
    explicit FakeLowEnergyCentral(FakeLowEnergyWorld &world);
    ~FakeLowEnergyCentral() override;

    void start() override;
    int state() const override { return m_world.currentState(); }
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
    void stateReported() { Q_EMIT stateChanged(m_world.currentState()); }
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
    // The central's place in its world, from its construction to the very end of its
    // destruction (the first member, so the last one destroyed).
    class Registration {
    public:
        Registration(FakeLowEnergyWorld &world, FakeLowEnergyCentral *central);
        ~Registration();
        Registration(const Registration &) = delete;
        Registration &operator=(const Registration &) = delete;

    private:
        FakeLowEnergyWorld &m_world;
        FakeLowEnergyCentral *m_central;
    };

    // Runs call on a later turn of this central's event loop, in the order asked. The calls
    // wait in the central's own queue behind a timer rather than in Qt's posted events, so the
    // central's thread never adds to the event list that the thread starting it filled first
    // (Qt guards that list with a lock the thread sanitizer does not see).
    void later(std::function<void()> call);
    void runLater();
    void tick();

    Registration m_registration;
    FakeLowEnergyWorld &m_world;
    bool m_scanning = false;
    QSet<QString> m_connected;
    QSet<QString> m_listening; // "<identifier>|<characteristic>"
    std::deque<Packet> m_toPeripheral;
    std::deque<Packet> m_toHost;
    QTimer m_interval;
    std::deque<std::function<void()>> m_later;
    QTimer m_laterTimer;
};

// A simulated Shearwater computer behind a fake peripheral named name: fragments written to
// its data characteristic are put together and handed to the computer; its replies go back as
// fragments of (payload limit - 2) bytes. Returns the peripheral.
FakePeripheral &addShearwaterPeripheral(FakeLowEnergyWorld &world, ShearwaterSim::SimulatedShearwater &computer,
                                        const QString &name = QStringLiteral("Petrel"),
                                        const QString &identifier = QStringLiteral("00:13:43:00:00:01"));
