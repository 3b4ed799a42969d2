#include "FakeLowEnergy.h"

#include "bluetooth/BluetoothConnectionCB.h"
#include "bluetooth/THBluetoothAdapters.h"

namespace {

QString listenKey(const QString &identifier, const QBluetoothUuid &characteristic)
{
    return identifier + QLatin1Char('|') + characteristic.toString();
}

}

// ---- The world ------------------------------------------------------------------------------------

FakeLowEnergyWorld::FakeLowEnergyWorld()
{
    qRegisterMetaType<THLowEnergyCentral::Characteristic>();
}

FakeLowEnergyWorld::~FakeLowEnergyWorld()
{
    uninstall();
}

void FakeLowEnergyWorld::install()
{
    m_installed = true;
    THBluetoothAdapters::setLowEnergyMaker([this] {
        auto central = std::make_unique<FakeLowEnergyCentral>(*this);
        centrals.append(central.get());
        ++centralsMade;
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
    state = newState;
    for (const auto &central : centrals)
        if (central)
            QMetaObject::invokeMethod(central.data(), &FakeLowEnergyCentral::stateReported, Qt::QueuedConnection);
}

FakePeripheral &FakeLowEnergyWorld::addPeripheral(const QString &identifier, const QString &name)
{
    FakePeripheral p;
    p.identifier = identifier;
    p.name = name;
    m_peripherals.push_back(std::move(p));
    return m_peripherals.back();
}

FakePeripheral *FakeLowEnergyWorld::peripheral(const QString &identifier)
{
    for (FakePeripheral &p : m_peripherals)
        if (p.identifier == identifier)
            return &p;
    return nullptr;
}

void FakeLowEnergyWorld::notify(const QString &identifier, const THLowEnergyCentral::Characteristic &characteristic,
                                const QByteArray &value)
{
    notificationsAfterWrites[int(writes.size())] += 1;
    for (const auto &central : centrals)
        if (central && central->isConnected(identifier))
            central->queueNotification(identifier, characteristic, value);
}

void FakeLowEnergyWorld::dropPeripheral(const QString &identifier)
{
    for (const auto &central : centrals)
        if (central && central->isConnected(identifier))
            central->dropped(identifier);
}

// ---- A central ------------------------------------------------------------------------------------

FakeLowEnergyCentral::FakeLowEnergyCentral(FakeLowEnergyWorld &world) : m_world(world)
{
    m_interval.setInterval(m_world.connectionIntervalMs);
    QObject::connect(&m_interval, &QTimer::timeout, this, &FakeLowEnergyCentral::tick);
}

FakeLowEnergyCentral::~FakeLowEnergyCentral() = default;

void FakeLowEnergyCentral::later(std::function<void()> call)
{
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void FakeLowEnergyCentral::start()
{
    later([this] { Q_EMIT stateChanged(m_world.state); });
}

void FakeLowEnergyCentral::scanForPeripherals()
{
    m_scanning = true;
    ++m_world.scans;
    for (const FakePeripheral &p : m_world.m_peripherals) {
        for (int i = 0; i < p.advertisements; ++i) {
            later([this, id = p.identifier, name = p.name] {
                if (m_scanning && m_world.state == StatePoweredOn)
                    Q_EMIT peripheralDiscovered(id, name);
            });
        }
    }
}

bool FakeLowEnergyCentral::retrievePeripheral(const QString &identifier)
{
    return m_world.peripheral(identifier) != nullptr;
}

QString FakeLowEnergyCentral::peripheralName(const QString &identifier) const
{
    const FakePeripheral *p = m_world.peripheral(identifier);
    return p ? p->name : QString();
}

void FakeLowEnergyCentral::connectPeripheral(const QString &identifier)
{
    ++m_world.connects;
    later([this, identifier] {
        FakePeripheral *p = m_world.peripheral(identifier);
        if (!p || p->refusesConnection) {
            Q_EMIT peripheralConnectFailed(identifier, QStringLiteral("The device refused the connection."));
            return;
        }
        m_connected.insert(identifier);
        if (p->onConnected)
            p->onConnected();
        Q_EMIT peripheralConnected(identifier);
    });
}

void FakeLowEnergyCentral::cancelPeripheralConnection(const QString &identifier)
{
    ++m_world.cancels;
    later([this, identifier] { dropped(identifier); });
}

void FakeLowEnergyCentral::dropped(const QString &identifier)
{
    if (!m_connected.remove(identifier))
        return;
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
        QList<Characteristic> found;
        for (const Characteristic &c : p->characteristics)
            if (c.service == service)
                found.append(c);
        Q_EMIT characteristicsDiscovered(identifier, service, found, QString());
    });
}

void FakeLowEnergyCentral::setNotifyValue(const QString &identifier, const Characteristic &characteristic, bool enabled)
{
    m_world.notifySwitches.append(characteristic.uuid.toString(QUuid::WithoutBraces).toUpper()
                                  + (enabled ? QStringLiteral("=on") : QStringLiteral("=off")));
    later([this, identifier, characteristic, enabled] {
        FakePeripheral *p = m_world.peripheral(identifier);
        if (!p || !m_connected.contains(identifier) || p->neverNotifies.contains(characteristic.uuid))
            return;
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
    if (value.size() > m_world.payloadLimit) {
        ++m_world.oversizeWrites;
        if (withResponse)
            later([this, identifier, characteristic] {
                Q_EMIT valueWritten(identifier, characteristic, QStringLiteral("The value is too long."));
            });
        return;
    }
    m_toPeripheral.push_back(Packet{true, identifier, characteristic, value, withResponse});
    if (!m_interval.isActive())
        m_interval.start();
}

void FakeLowEnergyCentral::queueNotification(const QString &identifier, const Characteristic &characteristic,
                                             const QByteArray &value)
{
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
        if (!p || !m_connected.contains(packet.identifier))
            continue;
        m_world.writes.append(packet.value);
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
        if (m_connected.contains(packet.identifier) && listensTo(packet.identifier, packet.characteristic.uuid))
            Q_EMIT valueUpdated(packet.identifier, packet.characteristic, packet.value, QString());
        if (!self)
            return;
    }
    if (m_toPeripheral.empty() && m_toHost.empty())
        m_interval.stop();
}

// ---- A Shearwater computer ------------------------------------------------------------------------

FakePeripheral &addShearwaterPeripheral(FakeLowEnergyWorld &world, ShearwaterSim::SimulatedShearwater &computer,
                                        const QString &name, const QString &identifier)
{
    FakePeripheral &p = world.addPeripheral(identifier, name);
    const THLowEnergyCentral::Characteristic data{
        BluetoothConnectionCB::serviceUuid, BluetoothConnectionCB::characteristicUuid,
        THLowEnergyCentral::PropertyWriteWithoutResponse | THLowEnergyCentral::PropertyNotify};
    p.characteristics = {data};
    auto assembly = std::make_shared<QByteArray>();
    p.onWrite = [&computer, assembly](const THLowEnergyCentral::Characteristic &, const QByteArray &value) {
        if (value.size() < 2)
            return;
        const int count = quint8(value.at(0));
        const int index = quint8(value.at(1));
        if (index == 0)
            assembly->clear();
        assembly->append(value.mid(2));
        if (index + 1 == count) {
            const QByteArray message = *assembly;
            assembly->clear();
            computer.receive(message);
        }
    };
    p.onConnected = [&world, &computer, identifier, data] {
        computer.resetSession();
        computer.onSend = [&world, identifier, data](const QByteArray &message) {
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
        computer.onDrop = [&world, identifier] { world.dropPeripheral(identifier); };
    };
    return p;
}
