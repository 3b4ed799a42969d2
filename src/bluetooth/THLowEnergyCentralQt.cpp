/*
 * Drives the radio through QtBluetooth and turns its callbacks into the base class's signals,
 * keyed by identifier. A scan or retrievePeripheral enters a peripheral in m_peripherals.
 * Connecting, service discovery, characteristic discovery and then notifications or writes follow
 * in that order, because each step needs what the one before stored in the entry. A request that
 * cannot be started is answered by the same signal as a failed one, with an error text.
 */
#include "THLowEnergyCentralQt.h"

#include "platform/THLog.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothLocalDevice>
#include <QLowEnergyController>
#include <QLowEnergyService>

namespace {

// The attribute protocol's header takes 3 bytes of every packet.
constexpr int kAttHeader = 3;
// The smallest LE packet size of 23 bytes less the 3-byte header, used while no size is known.
constexpr int kDefaultPayload = 20;

QString identifierOf(const QBluetoothDeviceInfo &info)
{
    // Some platforms, macOS among them, hide the address and give a device UUID instead, so that
    // serves as the identifier there.
    return info.address().isNull() ? info.deviceUuid().toString() : info.address().toString();
}

}

THLowEnergyCentralQt::THLowEnergyCentralQt(QObject *parent) : THLowEnergyCentral(parent)
{
    // Lets the type travel as an argument through queued signal connections.
    qRegisterMetaType<THLowEnergyCentral::Characteristic>();
}

THLowEnergyCentralQt::~THLowEnergyCentralQt()
{
    // The agent and the controllers are children of this object, so QObject deletes them after
    // this body. Here they are only told to stop.
    if (m_agent)
        m_agent->stop();
    for (Peripheral &p : m_peripherals)
        if (p.controller)
            p.controller->disconnectFromDevice();
}

// Posts the call to the event loop even on the same thread, so a caller gets its answer after its
// own call has returned. With this object as context, a call still waiting is dropped when the
// object is destroyed.
void THLowEnergyCentralQt::later(std::function<void()> call)
{
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void THLowEnergyCentralQt::start()
{
    if (QBluetoothLocalDevice::allDevices().isEmpty()) {
        later([this] { Q_EMIT stateChanged(state()); });
        return;
    }
    // A repeated start replaces the former device and its connection with it, so one change of
    // mode is not reported twice.
    m_local = std::make_unique<QBluetoothLocalDevice>();
    QObject::connect(m_local.get(), &QBluetoothLocalDevice::hostModeStateChanged, this,
                     [this](QBluetoothLocalDevice::HostMode) { Q_EMIT stateChanged(state()); });
    // The state is read when the posted call runs, not when it is posted.
    later([this] { Q_EMIT stateChanged(state()); });
}

int THLowEnergyCentralQt::state() const
{
    // Before start() there is no local device either, so the answer is the same as without an
    // adapter.
    if (!m_local || !m_local->isValid())
        return StateUnsupported;
    // Every mode other than powered off counts as on, whether or not the adapter is discoverable.
    return m_local->hostMode() == QBluetoothLocalDevice::HostPoweredOff ? StatePoweredOff : StatePoweredOn;
}

// ---- Finding peripherals --------------------------------------------------------------------------

void THLowEnergyCentralQt::scanForPeripherals()
{
    // The agent is made on the first scan and reused, which keeps its handlers connected just
    // once.
    if (!m_agent) {
        m_agent = new QBluetoothDeviceDiscoveryAgent(this);
        m_agent->setLowEnergyDiscoveryTimeout(0); // until stopped
        QObject::connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this,
                         [this](const QBluetoothDeviceInfo &info) {
                             if (!(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration))
                                 return;
                             const QString id = identifierOf(info);
                             if (m_reported.contains(id))
                                 return;
                             m_reported.insert(id);
                             // Only info is replaced: a peripheral already known keeps its
                             // controller and services when it is seen again.
                             m_peripherals[id].info = info;
                             Q_EMIT peripheralDiscovered(id, info.name());
                         });
        // The base class has no signal for a failed scan, so the error goes to the log only.
        QObject::connect(m_agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this,
                         [this](QBluetoothDeviceDiscoveryAgent::Error) {
                             THLog(QStringLiteral("[Bluetooth] Scan error: %1").arg(m_agent->errorString()));
                         });
    }
    // Each scan reports anew the devices an earlier one found, while their entries in
    // m_peripherals stay.
    m_reported.clear();
    m_agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
}

void THLowEnergyCentralQt::stopScan()
{
    if (m_agent && m_agent->isActive())
        m_agent->stop();
}

bool THLowEnergyCentralQt::retrievePeripheral(const QString &identifier)
{
    if (m_peripherals.contains(identifier))
        return true;
    // Only an address can be turned back into a device. An identifier made from a device UUID
    // gives a null address, so it is refused unless a scan has already entered it.
    const QBluetoothAddress address(identifier);
    if (address.isNull())
        return false;
    // The name is empty here, so peripheralName returns an empty string until a scan supplies the
    // real info.
    QBluetoothDeviceInfo info(address, QString(), 0);
    info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
    m_peripherals[identifier].info = info;
    return true;
}

// The pointer holds only until the hash next changes, since an insertion can move the entries. The
// signal handlers therefore capture the identifier and look the entry up again.
THLowEnergyCentralQt::Peripheral *THLowEnergyCentralQt::peripheral(const QString &identifier)
{
    const auto it = m_peripherals.find(identifier);
    return it == m_peripherals.end() ? nullptr : &it.value();
}

const THLowEnergyCentralQt::Peripheral *THLowEnergyCentralQt::peripheral(const QString &identifier) const
{
    const auto it = m_peripherals.constFind(identifier);
    return it == m_peripherals.constEnd() ? nullptr : &it.value();
}

// ---- Connections -------------------------------------------------------------------------------

void THLowEnergyCentralQt::connectPeripheral(const QString &identifier)
{
    Peripheral *p = peripheral(identifier);
    if (!p) {
        later([this, identifier] { Q_EMIT peripheralConnectFailed(identifier, QStringLiteral("Unknown device")); });
        return;
    }
    // Deletion is deferred because this call may come from a handler of one of the old
    // controller's own signals.
    if (p->controller)
        p->controller->deleteLater();
    QLowEnergyController *controller = QLowEnergyController::createCentral(p->info, this);
    p->controller = controller;
    p->connected = false;
    // The service objects are children of the old controller and go with it, so they must be
    // discovered again on the new connection.
    p->services.clear();
    QObject::connect(controller, &QLowEnergyController::connected, this, [this, identifier] {
        if (Peripheral *q = peripheral(identifier))
            q->connected = true;
        Q_EMIT peripheralConnected(identifier);
    });
    QObject::connect(controller, &QLowEnergyController::disconnected, this, [this, identifier] {
        Peripheral *q = peripheral(identifier);
        // Only a link that was up is reported as lost; an attempt that fails is answered by the
        // error handler below. The flag is cleared before the signal, so receivers already see
        // isConnected() false.
        if (q && q->connected) {
            q->connected = false;
            Q_EMIT peripheralDisconnected(identifier);
        }
    });
    // The entry's flags decide which request the error answers: a running service discovery comes
    // first, then a connection not yet made. On an established link outside discovery nothing is
    // emitted here.
    QObject::connect(controller, &QLowEnergyController::errorOccurred, this,
                     [this, identifier, controller](QLowEnergyController::Error) {
                         Peripheral *q = peripheral(identifier);
                         if (!q)
                             return;
                         if (q->discoveringServices) {
                             q->discoveringServices = false;
                             Q_EMIT servicesDiscovered(identifier, {}, controller->errorString());
                         } else if (!q->connected) {
                             Q_EMIT peripheralConnectFailed(identifier, controller->errorString());
                         }
                     });
    QObject::connect(controller, &QLowEnergyController::discoveryFinished, this, [this, identifier, controller] {
        Peripheral *q = peripheral(identifier);
        // If an error has already answered the request, the flag is down and the late finish is
        // ignored, so the request is not answered twice.
        if (!q || !q->discoveringServices)
            return;
        q->discoveringServices = false;
        QList<QBluetoothUuid> found;
        for (const QBluetoothUuid &uuid : controller->services())
            if (q->serviceFilter.isEmpty() || q->serviceFilter.contains(uuid))
                found.append(uuid);
        Q_EMIT servicesDiscovered(identifier, found, QString());
    });
    // Comes last, so that the handlers are in place before the first signal can arrive.
    controller->connectToDevice();
}

void THLowEnergyCentralQt::cancelPeripheralConnection(const QString &identifier)
{
    Peripheral *p = peripheral(identifier);
    // If the link was not up yet, no peripheralDisconnected follows, because the handler checks
    // the connected flag.
    if (p && p->controller)
        p->controller->disconnectFromDevice();
}

bool THLowEnergyCentralQt::isConnected(const QString &identifier) const
{
    const Peripheral *p = peripheral(identifier);
    return p && p->connected;
}

QString THLowEnergyCentralQt::peripheralName(const QString &identifier) const
{
    const Peripheral *p = peripheral(identifier);
    return p ? p->info.name() : QString();
}

int THLowEnergyCentralQt::maximumWriteValueLength(const QString &identifier) const
{
    const Peripheral *p = peripheral(identifier);
    const int mtu = p && p->controller ? p->controller->mtu() : -1;
    // An MTU of 185 leaves 182 bytes. Without a controller, or with an MTU still unknown (-1), the
    // answer is 20.
    return mtu > kAttHeader ? mtu - kAttHeader : kDefaultPayload;
}

// ---- Services and characteristics ------------------------------------------------------------------

void THLowEnergyCentralQt::discoverServices(const QString &identifier, const QList<QBluetoothUuid> &services)
{
    Peripheral *p = peripheral(identifier);
    if (!p || !p->controller) {
        later([this, identifier] { Q_EMIT servicesDiscovered(identifier, {}, QStringLiteral("Not connected")); });
        return;
    }
    p->serviceFilter = services;
    // Set before the call, so that an error raised during it is already taken as the answer to
    // this discovery.
    p->discoveringServices = true;
    p->controller->discoverServices();
}

QLowEnergyService *THLowEnergyCentralQt::service(const QString &identifier, const QBluetoothUuid &uuid)
{
    Peripheral *p = peripheral(identifier);
    // Null for a service not yet passed to discoverCharacteristics, and also once the object has
    // been deleted with its controller.
    return p ? p->services.value(uuid).data() : nullptr;
}

void THLowEnergyCentralQt::discoverCharacteristics(const QString &identifier, const QBluetoothUuid &serviceUuid)
{
    Peripheral *p = peripheral(identifier);
    QLowEnergyService *s =
        p && p->controller ? p->controller->createServiceObject(serviceUuid, p->controller) : nullptr;
    if (!s) {
        later([this, identifier, serviceUuid] {
            Q_EMIT characteristicsDiscovered(identifier, serviceUuid, {}, QStringLiteral("No such service"));
        });
        return;
    }
    p->services.insert(serviceUuid, s);
    // The handlers are attached before the details are requested, since the result arrives through
    // stateChanged.
    watchService(identifier, s);
    s->discoverDetails();
}

void THLowEnergyCentralQt::watchService(const QString &identifier, QLowEnergyService *s)
{
    const QBluetoothUuid serviceUuid = s->serviceUuid();
    // Copied by value into the handlers, which outlive this function. Qt's property bits have the
    // same values as the base class's Property, so a cast is enough.
    auto characteristicOf = [serviceUuid](const QLowEnergyCharacteristic &c) {
        return Characteristic{serviceUuid, c.uuid(), int(c.properties())};
    };
    QObject::connect(s, &QLowEnergyService::stateChanged, this,
                     [this, identifier, s, serviceUuid, characteristicOf](QLowEnergyService::ServiceState state) {
                         // The states passed on the way are skipped; the characteristics are
                         // complete only in this one.
                         if (state != QLowEnergyService::RemoteServiceDiscovered)
                             return;
                         QList<Characteristic> found;
                         for (const QLowEnergyCharacteristic &c : s->characteristics())
                             found.append(characteristicOf(c));
                         Q_EMIT characteristicsDiscovered(identifier, serviceUuid, found, QString());
                     });
    QObject::connect(s, &QLowEnergyService::characteristicChanged, this,
                     [this, identifier, characteristicOf](const QLowEnergyCharacteristic &c, const QByteArray &value) {
                         Q_EMIT valueUpdated(identifier, characteristicOf(c), value, QString());
                     });
    // Qt emits this only for writes with response, so a successful write without response produces
    // no valueWritten.
    QObject::connect(s, &QLowEnergyService::characteristicWritten, this,
                     [this, identifier, characteristicOf](const QLowEnergyCharacteristic &c, const QByteArray &) {
                         Q_EMIT valueWritten(identifier, characteristicOf(c), QString());
                     });
    QObject::connect(s, &QLowEnergyService::descriptorWritten, this,
                     [this, identifier](const QLowEnergyDescriptor &d, const QByteArray &value) {
                         Peripheral *p = peripheral(identifier);
                         if (!p)
                             return;
                         for (qsizetype i = 0; i < p->pendingNotify.size(); ++i) {
                             if (p->pendingNotify.at(i).descriptor == d) {
                                 // Taken out of the list before the signal, because a receiver may
                                 // call setNotifyValue at once and change the list.
                                 const PendingNotify done = p->pendingNotify.takeAt(i);
                                 // The value written tells the new state: 0x0000 means off, while
                                 // the values for notification and indication both mean on.
                                 Q_EMIT notificationStateChanged(identifier, done.characteristic,
                                                                 value != QLowEnergyCharacteristic::CCCDDisable,
                                                                 QString());
                                 return;
                             }
                         }
                     });
    QObject::connect(s, &QLowEnergyService::errorOccurred, this,
                     [this, identifier, s, serviceUuid](QLowEnergyService::ServiceError error) {
                         Peripheral *p = peripheral(identifier);
                         const QString text = QStringLiteral("Service error %1").arg(int(error));
                         // The error does not name the descriptor, so the oldest waiting request
                         // is taken as the one that failed.
                         if (error == QLowEnergyService::DescriptorWriteError && p && !p->pendingNotify.isEmpty()) {
                             const PendingNotify failed = p->pendingNotify.takeFirst();
                             Q_EMIT notificationStateChanged(identifier, failed.characteristic, false, text);
                         } else if (error == QLowEnergyService::CharacteristicWriteError) {
                             // Qt does not say which characteristic failed, so the UUID is left
                             // null and a receiver can go only by the service.
                             Q_EMIT valueWritten(identifier, Characteristic{serviceUuid, {}, 0}, text);
                         } else if (s->state() != QLowEnergyService::RemoteServiceDiscovered) {
                             Q_EMIT characteristicsDiscovered(identifier, serviceUuid, {}, text);
                         } else {
                             THLog(QStringLiteral("[Bluetooth] %1").arg(text));
                         }
                     });
}

void THLowEnergyCentralQt::setNotifyValue(const QString &identifier, const Characteristic &characteristic, bool enabled)
{
    QLowEnergyService *s = service(identifier, characteristic.service);
    // A missing service or characteristic yields an invalid object rather than a crash, so the one
    // check on the descriptor below covers all three cases.
    const QLowEnergyCharacteristic c = s ? s->characteristic(characteristic.uuid) : QLowEnergyCharacteristic();
    const QLowEnergyDescriptor cccd =
        c.isValid() ? c.descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration)
                    : QLowEnergyDescriptor();
    if (!cccd.isValid()) {
        later([this, identifier, characteristic] {
            Q_EMIT notificationStateChanged(identifier, characteristic, false,
                                            QStringLiteral("No client characteristic configuration"));
        });
        return;
    }
    // Queued before the write, so that the confirmation or error finds its request. The entry
    // exists, since the service was found through it.
    peripheral(identifier)->pendingNotify.append(PendingNotify{cccd, characteristic, enabled});
    // Indications are chosen only when the characteristic cannot notify; one that offers both gets
    // notifications.
    const bool indicate =
        !(c.properties() & QLowEnergyCharacteristic::Notify) && (c.properties() & QLowEnergyCharacteristic::Indicate);
    s->writeDescriptor(cccd, !enabled   ? QLowEnergyCharacteristic::CCCDDisable
                             : indicate ? QLowEnergyCharacteristic::CCCDEnableIndication
                                        : QLowEnergyCharacteristic::CCCDEnableNotification);
}

void THLowEnergyCentralQt::writeValue(const QString &identifier, const Characteristic &characteristic,
                                      const QByteArray &value, bool withResponse)
{
    QLowEnergyService *s = service(identifier, characteristic.service);
    const QLowEnergyCharacteristic c = s ? s->characteristic(characteristic.uuid) : QLowEnergyCharacteristic();
    if (!c.isValid()) {
        // This error is also sent for a write without response, which gets no answer when it
        // succeeds.
        later([this, identifier, characteristic] {
            Q_EMIT valueWritten(identifier, characteristic, QStringLiteral("No such characteristic"));
        });
        return;
    }
    // The value is passed on whole: callers must keep it within maximumWriteValueLength or split
    // it themselves.
    s->writeCharacteristic(
        c, value, withResponse ? QLowEnergyService::WriteWithResponse : QLowEnergyService::WriteWithoutResponse);
}
