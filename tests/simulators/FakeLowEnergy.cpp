/*
 * Simulates Bluetooth LE for tests: a world of peripherals shared by the centrals that its
 * installed maker creates. A central answers requests from a queue run on the next turn of its
 * event loop, while writes and notifications wait in two packet queues that a timer empties, a
 * limited number per connection interval. The world's lock covers its records and its list of
 * centrals, and is released before callbacks run or signals go out, since these may enter the
 * world again. The last function puts a simulated Shearwater computer behind a peripheral,
 * splitting and joining its messages.
 */
#include "FakeLowEnergy.h"

#include "bluetooth/BluetoothConnectionCB.h"
#include "bluetooth/THBluetoothAdapters.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace {

// Starting the key with the identifier and a separator lets dropped() find the entries of one
// peripheral by prefix.
QString listenKey(const QString &identifier, const QBluetoothUuid &characteristic)
{
    return identifier + QLatin1Char('|') + characteristic.toString();
}

}

// ---- The world ------------------------------------------------------------------------------------

FakeLowEnergyWorld::FakeLowEnergyWorld()
{
    // Queued signal connections can carry only types the meta-object system knows.
    qRegisterMetaType<THLowEnergyCentral::Characteristic>();
}

FakeLowEnergyWorld::~FakeLowEnergyWorld()
{
    uninstall();
    if (settle())
        return;
    // A central still there belongs to a run still going, which uses the world to its last step:
    // the world waits for it however long it takes (said, since the test should have ended the
    // run first).
    qWarning("A fake Bluetooth LE world is being destroyed while one of its centrals is still there; it waits.");
    while (!settle()) {}
}

void FakeLowEnergyWorld::install()
{
    m_installed = true;
    THBluetoothAdapters::setLowEnergyMaker([this] {
        // Built before the count is taken: the central's constructor enters the lock itself to
        // register, and a std::mutex cannot be locked twice by one thread.
        auto central = std::make_unique<FakeLowEnergyCentral>(*this);
        locked([this] { ++centralsMade; });
        return std::unique_ptr<THLowEnergyCentral>(std::move(central));
    });
}

void FakeLowEnergyWorld::uninstall()
{
    if (m_installed)
        THBluetoothAdapters::setLowEnergyMaker(nullptr);
    m_installed = false;
}

void FakeLowEnergyWorld::setState(int newState)
{
    // Under the lock, so no central is destroyed while its report is posted to it.
    std::lock_guard<std::mutex> lock(m_mutex);
    state = newState;
    // Queued, so each central reports in its own thread and not in the caller's.
    for (FakeLowEnergyCentral *central : std::as_const(m_centrals))
        QMetaObject::invokeMethod(central, &FakeLowEnergyCentral::stateReported, Qt::QueuedConnection);
}

int FakeLowEnergyWorld::currentState() const
{
    return locked([this] { return state; });
}

bool FakeLowEnergyWorld::settle(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    const bool turnsEvents =
        QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    for (;;) {
        // The lock is what orders the centrals' threads before the caller: each one's last step
        // leaves the world under it.
        if (locked([this] { return m_centrals.isEmpty(); }))
            return true;
        // Checked after the list, so even a timeout of zero looks once.
        if (deadline.hasExpired())
            return false;
        // A run may wait for the main thread before it lets its central go.
        if (turnsEvents)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

QList<FakeLowEnergyCentral *> FakeLowEnergyWorld::centrals() const
{
    // The copy is made under the lock, but the pointers in it are good only while the caller knows
    // the centrals are alive.
    return locked([this] { return m_centrals; });
}

qsizetype FakeLowEnergyWorld::writeCount() const
{
    return locked([this] { return writes.size(); });
}

FakePeripheral &FakeLowEnergyWorld::addPeripheral(const QString &identifier, const QString &name)
{
    FakePeripheral p;
    p.identifier = identifier;
    p.name = name;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_peripherals.push_back(std::move(p));
    // The reference outlives the lock, so fill the peripheral in before a run uses it.
    return m_peripherals.back();
}

FakePeripheral *FakeLowEnergyWorld::peripheral(const QString &identifier)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (FakePeripheral &p : m_peripherals)
        if (p.identifier == identifier)
            return &p;
    return nullptr;
}

void FakeLowEnergyWorld::notify(const QString &identifier, const THLowEnergyCentral::Characteristic &characteristic,
                                const QByteArray &value)
{
    // Counted under the number of writes delivered so far, connected central or not: three
    // notifications sent after the second write add 3 to entry 2.
    locked([&] { notificationsAfterWrites[int(writes.size())] += 1; });
    // Calls into the centrals' queues and timers directly, so it has to run in their thread.
    for (FakeLowEnergyCentral *central : centrals())
        if (central->isConnected(identifier))
            central->queueNotification(identifier, characteristic, value);
}

void FakeLowEnergyWorld::dropPeripheral(const QString &identifier)
{
    for (FakeLowEnergyCentral *central : centrals())
        if (central->isConnected(identifier))
            central->dropped(identifier);
}

// ---- A central ------------------------------------------------------------------------------------

FakeLowEnergyCentral::Registration::Registration(FakeLowEnergyWorld &world, FakeLowEnergyCentral *central)
    : m_world(world), m_central(central)
{
    // Only the pointer is stored, as the central is still being built. Its QObject base is
    // complete by now, so setState() can already post to it.
    m_world.locked([this] { m_world.m_centrals.append(m_central); });
}

FakeLowEnergyCentral::Registration::~Registration()
{
    m_world.locked([this] { m_world.m_centrals.removeOne(m_central); });
}

FakeLowEnergyCentral::FakeLowEnergyCentral(FakeLowEnergyWorld &world) : m_registration(world, this), m_world(world)
{
    // Read once: a later change of connectionIntervalMs does not reach this central, whereas
    // packetsPerInterval and payloadLimit are read at each use.
    m_interval.setInterval(m_world.connectionIntervalMs);
    QObject::connect(&m_interval, &QTimer::timeout, this, &FakeLowEnergyCentral::tick);
    m_laterTimer.setSingleShot(true);
    m_laterTimer.setInterval(0);
    QObject::connect(&m_laterTimer, &QTimer::timeout, this, &FakeLowEnergyCentral::runLater);
}

FakeLowEnergyCentral::~FakeLowEnergyCentral() = default;

void FakeLowEnergyCentral::later(std::function<void()> call)
{
    // Calls run in the order they were queued, so a cancel asked right after a connect takes
    // effect after it.
    m_later.push_back(std::move(call));
    if (!m_laterTimer.isActive())
        m_laterTimer.start();
}

void FakeLowEnergyCentral::runLater()
{
    // The calls queued until now; what they queue waits for the next turn.
    std::deque<std::function<void()>> due;
    // The single-shot timer is inactive by now, so a call that uses later() starts it again for
    // the next turn.
    due.swap(m_later);
    QPointer<FakeLowEnergyCentral> self(this);
    while (!due.empty()) {
        const std::function<void()> call = std::move(due.front());
        due.pop_front();
        call();
        // A slot may have destroyed the central; the calls left in due hold its pointer and must
        // not run.
        if (!self)
            return;
    }
}

void FakeLowEnergyCentral::start()
{
    // The state is read when the call runs, so a change made since start() is the one reported.
    later([this] { Q_EMIT stateChanged(m_world.currentState()); });
}

void FakeLowEnergyCentral::scanForPeripherals()
{
    m_scanning = true;
    QList<std::pair<QString, QString>> advertised;
    // Collected under the lock and queued after it. A peripheral with 3 advertisements is reported
    // three times, one with 0 not at all.
    m_world.locked([&] {
        ++m_world.scans;
        for (const FakePeripheral &p : m_world.m_peripherals)
            for (int i = 0; i < p.advertisements; ++i)
                advertised.append({p.identifier, p.name});
    });
    for (const auto &[identifier, name] : std::as_const(advertised)) {
        later([this, id = identifier, name = name] {
            // Checked for each report, so those still queued are swallowed once scanning has ended
            // or the state is no longer powered on.
            if (m_scanning && m_world.currentState() == StatePoweredOn)
                Q_EMIT peripheralDiscovered(id, name);
        });
    }
}

bool FakeLowEnergyCentral::retrievePeripheral(const QString &identifier)
{
    // Any peripheral in the world counts, even one that does not advertise.
    return m_world.peripheral(identifier) != nullptr;
}

QString FakeLowEnergyCentral::peripheralName(const QString &identifier) const
{
    const FakePeripheral *p = m_world.peripheral(identifier);
    return p ? p->name : QString();
}

void FakeLowEnergyCentral::connectPeripheral(const QString &identifier)
{
    m_world.locked([this] { ++m_world.connects; });
    later([this, identifier] {
        FakePeripheral *p = m_world.peripheral(identifier);
        if (!p || p->refusesConnection) {
            Q_EMIT peripheralConnectFailed(identifier, QStringLiteral("The device refused the connection."));
            return;
        }
        // The order matters: onConnected finds the central connected already, and its hooks are in
        // place before the host hears of the connection and can write.
        m_connected.insert(identifier);
        if (p->onConnected)
            p->onConnected();
        Q_EMIT peripheralConnected(identifier);
    });
}

void FakeLowEnergyCentral::cancelPeripheralConnection(const QString &identifier)
{
    m_world.locked([this] { ++m_world.cancels; });
    later([this, identifier] { dropped(identifier); });
}

void FakeLowEnergyCentral::dropped(const QString &identifier)
{
    // Cancelling a connection that was never made, or dropping one twice, emits nothing.
    if (!m_connected.remove(identifier))
        return;
    // The separator keeps identifiers apart: dropping "A" leaves the entries of "AB" alone. After
    // a new connection the host has to switch notifications on again. Packets still queued stay
    // there, and tick() discards them if the peripheral is not connected.
    for (auto it = m_listening.begin(); it != m_listening.end();)
        it = it->startsWith(identifier + QLatin1Char('|')) ? m_listening.erase(it) : std::next(it);
    Q_EMIT peripheralDisconnected(identifier);
}

void FakeLowEnergyCentral::discoverServices(const QString &identifier, const QList<QBluetoothUuid> &services)
{
    later([this, identifier, services] {
        FakePeripheral *p = m_world.peripheral(identifier);
        if (!p || !m_connected.contains(identifier) || p->failsServiceDiscovery) {
            Q_EMIT servicesDiscovered(identifier, {}, QStringLiteral("Service discovery failed."));
            return;
        }
        QList<QBluetoothUuid> found;
        // An empty request means every service. A service with several characteristics is listed
        // once, in the order of the peripheral's characteristics and not of the request.
        for (const Characteristic &c : p->characteristics)
            if (!found.contains(c.service) && (services.isEmpty() || services.contains(c.service)))
                found.append(c.service);
        Q_EMIT servicesDiscovered(identifier, found, QString());
    });
}

void FakeLowEnergyCentral::discoverCharacteristics(const QString &identifier, const QBluetoothUuid &service)
{
    later([this, identifier, service] {
        FakePeripheral *p = m_world.peripheral(identifier);
        if (!p || !m_connected.contains(identifier) || p->failsCharacteristicDiscovery) {
            Q_EMIT characteristicsDiscovered(identifier, service, {}, QStringLiteral("Discovery failed."));
            return;
        }
        // A service the peripheral lacks gives an empty list without an error.
        QList<Characteristic> found;
        for (const Characteristic &c : p->characteristics)
            if (c.service == service)
                found.append(c);
        Q_EMIT characteristicsDiscovered(identifier, service, found, QString());
    });
}

void FakeLowEnergyCentral::setNotifyValue(const QString &identifier, const Characteristic &characteristic, bool enabled)
{
    const QString change = characteristic.uuid.toString(QUuid::WithoutBraces).toUpper()
                           + (enabled ? QStringLiteral("=on") : QStringLiteral("=off"));
    // Recorded when asked, so switches that fail or are never confirmed are in the list too.
    m_world.locked([&] { m_world.notifySwitches.append(change); });
    later([this, identifier, characteristic, enabled] {
        FakePeripheral *p = m_world.peripheral(identifier);
        // No signal goes out in these cases, not even an error, so the host sees a switch that is
        // never confirmed.
        if (!p || !m_connected.contains(identifier) || p->neverNotifies.contains(characteristic.uuid))
            return;
        // Changed before the signal, so a slot that asks listensTo() gets the new state.
        if (enabled)
            m_listening.insert(listenKey(identifier, characteristic.uuid));
        else
            m_listening.remove(listenKey(identifier, characteristic.uuid));
        Q_EMIT notificationStateChanged(identifier, characteristic, enabled, QString());
    });
}

bool FakeLowEnergyCentral::listensTo(const QString &identifier, const QBluetoothUuid &characteristic) const
{
    return m_listening.contains(listenKey(identifier, characteristic));
}

void FakeLowEnergyCentral::writeValue(const QString &identifier, const Characteristic &characteristic,
                                      const QByteArray &value, bool withResponse)
{
    // A value of exactly payloadLimit bytes still passes. A longer one is counted but never
    // reaches the peripheral or the list of writes, and the host hears of it only if it asked for
    // a response.
    if (value.size() > m_world.payloadLimit) {
        m_world.locked([this] { ++m_world.oversizeWrites; });
        if (withResponse)
            later([this, identifier, characteristic] {
                Q_EMIT valueWritten(identifier, characteristic, QStringLiteral("The value is too long."));
            });
        return;
    }
    // Nothing is sent here. On an idle link the timer starts now, so the packet waits a full
    // interval.
    m_toPeripheral.push_back(Packet{true, identifier, characteristic, value, withResponse});
    if (!m_interval.isActive())
        m_interval.start();
}

void FakeLowEnergyCentral::queueNotification(const QString &identifier, const Characteristic &characteristic,
                                             const QByteArray &value)
{
    // Whether the host listens is decided when the packet leaves, not here.
    m_toHost.push_back(Packet{false, identifier, characteristic, value, false});
    if (!m_interval.isActive())
        m_interval.start();
}

void FakeLowEnergyCentral::tick()
{
    QPointer<FakeLowEnergyCentral> self(this);
    // What the peripheral answers in this interval leaves in the next one.
    const size_t toHost = qMin<size_t>(m_toHost.size(), size_t(m_world.packetsPerInterval));
    for (int i = 0; i < m_world.packetsPerInterval && !m_toPeripheral.empty(); ++i) {
        const Packet packet = m_toPeripheral.front();
        m_toPeripheral.pop_front();
        FakePeripheral *p = m_world.peripheral(packet.identifier);
        // A packet for a peripheral no longer connected uses up one of the interval's places and
        // gets no response.
        if (!p || !m_connected.contains(packet.identifier))
            continue;
        // Recorded before onWrite runs, so notifications sent from there are counted as coming
        // after this write. The lock is free again by then, as notify() takes it.
        m_world.locked([&] { m_world.writes.append(packet.value); });
        if (p->onWrite)
            p->onWrite(packet.characteristic, packet.value);
        if (!self)
            return;
        if (packet.withResponse)
            Q_EMIT valueWritten(packet.identifier, packet.characteristic, QString());
    }
    for (size_t i = 0; i < toHost && !m_toHost.empty(); ++i) {
        const Packet packet = m_toHost.front();
        m_toHost.pop_front();
        // A notification nobody listens to is lost, not kept for later.
        if (m_connected.contains(packet.identifier) && listensTo(packet.identifier, packet.characteristic.uuid))
            Q_EMIT valueUpdated(packet.identifier, packet.characteristic, packet.value, QString());
        if (!self)
            return;
    }
    // An idle link stops its timer; the next packet in either direction starts it again.
    if (m_toPeripheral.empty() && m_toHost.empty())
        m_interval.stop();
}

// ---- A Shearwater computer ------------------------------------------------------------------------

FakePeripheral &addShearwaterPeripheral(FakeLowEnergyWorld &world, ShearwaterSim::SimulatedShearwater &computer,
                                        const QString &name, const QString &identifier)
{
    // The callbacks below keep references to the world and the computer, so both must live as long
    // as the peripheral is in use.
    FakePeripheral &p = world.addPeripheral(identifier, name);
    const THLowEnergyCentral::Characteristic data{
        BluetoothConnectionCB::serviceUuid, BluetoothConnectionCB::characteristicUuid,
        THLowEnergyCentral::PropertyWriteWithoutResponse | THLowEnergyCentral::PropertyNotify};
    p.characteristics = {data};
    // Shared, so copies of the onWrite function go on filling the same buffer.
    auto assembly = std::make_shared<QByteArray>();
    p.onWrite = [&computer, assembly](const THLowEnergyCentral::Characteristic &, const QByteArray &value) {
        if (value.size() < 2)
            return;
        // Each fragment starts with the number of fragments and its own index, from 0. Going
        // through quint8 keeps values above 127 from turning negative where char is signed.
        const int count = quint8(value.at(0));
        const int index = quint8(value.at(1));
        // A first fragment discards whatever an unfinished message left behind.
        if (index == 0)
            assembly->clear();
        assembly->append(value.mid(2));
        // With a count of 3, the fragment with index 2 completes the message. The pieces are
        // joined as they arrive, so they have to come in order.
        if (index + 1 == count) {
            const QByteArray message = *assembly;
            assembly->clear();
            computer.receive(message);
        }
    };
    p.onConnected = [&world, &computer, identifier, data] {
        // Runs at each connection, so a host that connects again meets a fresh session.
        computer.resetSession();
        computer.onSend = [&world, identifier, data](const QByteArray &message) {
            // Two bytes of each payload go to the count and index, so payloadLimit must be above
            // 2. With a limit of 20, size is 18, and a 40-byte message makes (40 + 17) / 18 = 3
            // fragments carrying 18, 18 and 4 bytes. The count has to fit in one byte, so a
            // message may take at most 255 fragments.
            const qsizetype size = qMin<qsizetype>(57, world.payloadLimit - 2);
            const qsizetype count = (message.size() + size - 1) / size;
            for (qsizetype i = 0; i < count; ++i) {
                QByteArray fragment;
                fragment.append(char(count));
                fragment.append(char(i));
                fragment.append(message.mid(i * size, size));
                world.notify(identifier, data, fragment);
            }
        };
        // Takes effect at once, unlike the answers, so notifications still waiting for an interval
        // do not reach the host.
        computer.onDrop = [&world, identifier] { world.dropPeripheral(identifier); };
    };
    return p;
}
