#include "BluetoothConnectionCB.h"

#include "bluetooth/BluetoothConnectionDelegate.h"
#include "bluetooth/ShearwaterStatusCodes.h"
#include "bluetooth/THBluetoothAdapters.h"
#include "platform/THLog.h"

const QStringList &BluetoothConnectionCB::acceptedNames()
{
    static const QStringList names{QStringLiteral("NERD 2"),   QStringLiteral("Peregrine"), QStringLiteral("Petrel"),
                                   QStringLiteral("Petrel 3"), QStringLiteral("Perdix"),    QStringLiteral("Perdix 2"),
                                   QStringLiteral("Teric"),    QStringLiteral("Tern")};
    return names;
}

BluetoothConnectionCB::BluetoothConnectionCB(const QString &identifier, QObject *parent)
    : DeviceConnection(parent), m_identifier(identifier)
{
}

BluetoothConnectionCB::~BluetoothConnectionCB()
{
    cleanup();
    // The central goes first, so that nothing it reports while closing reaches a half-gone link.
    if (m_central) {
        QObject::disconnect(m_central.get(), nullptr, this, nullptr);
        m_central.reset();
    }
}

QString BluetoothConnectionCB::peripheralName() const
{
    return m_central && !m_peripheral.isEmpty() ? m_central->peripheralName(m_peripheral) : QString();
}

qsizetype BluetoothConnectionCB::fragmentSize() const
{
    const int payload = m_central && !m_peripheral.isEmpty() ? m_central->maximumWriteValueLength(m_peripheral) : 20;
    return qMin<qsizetype>(fragmentPayload, payload - 2);
}

void BluetoothConnectionCB::connect()
{
    if (m_central)
        return;
    m_central = THBluetoothAdapters::makeLowEnergyCentral();
    THLowEnergyCentral *central = m_central.get();
    QObject::connect(central, &THLowEnergyCentral::stateChanged, this, &BluetoothConnectionCB::centralStateChanged);
    QObject::connect(central, &THLowEnergyCentral::peripheralDiscovered, this, &BluetoothConnectionCB::discovered);
    QObject::connect(central, &THLowEnergyCentral::peripheralConnected, this, &BluetoothConnectionCB::connected);
    QObject::connect(central, &THLowEnergyCentral::peripheralConnectFailed, this,
                     [this](const QString &, const QString &error) {
                         THLog(QStringLiteral("[ShearwaterBLE] Connection failed: %1").arg(error));
                         cleanup();
                     });
    QObject::connect(central, &THLowEnergyCentral::servicesDiscovered, this,
                     &BluetoothConnectionCB::servicesDiscovered);
    QObject::connect(central, &THLowEnergyCentral::characteristicsDiscovered, this,
                     &BluetoothConnectionCB::characteristicsDiscovered);
    QObject::connect(central, &THLowEnergyCentral::notificationStateChanged, this,
                     &BluetoothConnectionCB::notificationStateChanged);
    QObject::connect(central, &THLowEnergyCentral::valueUpdated, this, &BluetoothConnectionCB::valueUpdated);
    QObject::connect(central, &THLowEnergyCentral::peripheralDisconnected, this,
                     &BluetoothConnectionCB::peripheralDisconnected);
    central->start();
}

// ---- Finding and connecting ----------------------------------------------------------------------

void BluetoothConnectionCB::centralStateChanged(int state)
{
    THLog(QStringLiteral("[ShearwaterBLE] CBState %1").arg(state));
    if (state == THLowEnergyCentral::StateUnsupported) {
        THLog(QStringLiteral("[ShearwaterBLE] BluetoothLE Unsupported."));
        if (BluetoothConnectionDelegate *d = delegate())
            d->connectionNotSupported();
        return;
    }
    if (state != THLowEnergyCentral::StatePoweredOn || !m_peripheral.isEmpty())
        return;
    if (!m_identifier.isEmpty()) {
        // A known computer is connected directly; an unknown one leaves the link waiting.
        if (m_central->retrievePeripheral(m_identifier)) {
            m_peripheral = m_identifier;
            m_central->connectPeripheral(m_peripheral);
        }
        return;
    }
    m_central->scanForPeripherals();
    linkStatusInfo(ShearwaterStatusCodes::scanning);
}

void BluetoothConnectionCB::discovered(const QString &identifier, const QString &name)
{
    THLog(QStringLiteral("[ShearwaterBLE] Discovered '%1'").arg(name));
    if (identifier == m_peripheral || !acceptedNames().contains(name))
        return;
    m_peripheral = identifier;
    m_central->connectPeripheral(identifier);
}

void BluetoothConnectionCB::connected(const QString &identifier)
{
    if (identifier != m_peripheral)
        return;
    m_central->stopScan();
    linkStatusInfo(ShearwaterStatusCodes::scanFound);
    m_central->discoverServices(identifier, {serviceUuid});
}

void BluetoothConnectionCB::servicesDiscovered(const QString &identifier, const QList<QBluetoothUuid> &services,
                                               const QString &error)
{
    if (identifier != m_peripheral)
        return;
    if (!error.isEmpty()) {
        THLog(QStringLiteral("[ShearwaterBLE] Service discovery failed: %1").arg(error));
        cleanup();
        return;
    }
    for (const QBluetoothUuid &service : services)
        m_central->discoverCharacteristics(identifier, service);
}

void BluetoothConnectionCB::characteristicsDiscovered(const QString &identifier, const QBluetoothUuid &,
                                                      const QList<THLowEnergyCentral::Characteristic> &characteristics,
                                                      const QString &error)
{
    if (identifier != m_peripheral)
        return;
    if (!error.isEmpty()) {
        THLog(QStringLiteral("[ShearwaterBLE] Characteristic discovery failed: %1").arg(error));
        cleanup();
        return;
    }
    for (const THLowEnergyCentral::Characteristic &c : characteristics) {
        if (c.uuid != characteristicUuid)
            continue;
        m_central->setNotifyValue(identifier, c, true);
        m_transferCharacteristic = c;
        linkStatusInfo(ShearwaterStatusCodes::diveCANConnection);
    }
}

void BluetoothConnectionCB::notificationStateChanged(const QString &identifier,
                                                     const THLowEnergyCentral::Characteristic &c, bool notifying,
                                                     const QString &)
{
    if (identifier != m_peripheral || c.uuid != characteristicUuid)
        return;
    m_notifying = notifying;
    if (notifying) {
        m_connectionState = Connected;
        if (BluetoothConnectionDelegate *d = delegate())
            d->deviceActuallyConnected(peripheralName());
    } else {
        m_central->cancelPeripheralConnection(identifier);
    }
}

// ---- Messages ---------------------------------------------------------------------------------------

void BluetoothConnectionCB::send(const QByteArray &bytes)
{
    if (!m_central || m_peripheral.isEmpty() || !m_transferCharacteristic || bytes.isEmpty())
        return;
    const qsizetype size = fragmentSize();
    const qsizetype count = size > 0 ? (bytes.size() + size - 1) / size : 0;
    if (size <= 0 || count > 255) {
        THLog(QStringLiteral("[ShearwaterBLE] A message of %1 bytes does not fit this connection.").arg(bytes.size()));
        return;
    }
    for (qsizetype index = 0; index < count; ++index) {
        QByteArray fragment;
        fragment.append(char(count));
        fragment.append(char(index));
        fragment.append(bytes.mid(index * size, size));
        m_central->writeValue(m_peripheral, *m_transferCharacteristic, fragment, false);
    }
}

void BluetoothConnectionCB::dropMessage(const char *why)
{
    if (m_building)
        THLog(QStringLiteral("[ShearwaterBLE] Dropped a message being received: %1.").arg(QLatin1String(why)));
    m_building = false;
    m_receiveBuffer.clear();
}

void BluetoothConnectionCB::valueUpdated(const QString &identifier, const THLowEnergyCentral::Characteristic &c,
                                         const QByteArray &value, const QString &error)
{
    if (identifier != m_peripheral || c.uuid != characteristicUuid)
        return;
    if (!error.isEmpty()) {
        THLog(QStringLiteral("Error"));
        return;
    }
    if (value.size() < 2)
        return;
    const int count = quint8(value.at(0));
    const int index = quint8(value.at(1));
    if (index == 0) {
        m_building = true;
        m_fragmentCount = count;
        m_receiveBuffer = value.mid(2);
    } else if (!m_building) {
        return;
    } else if (count != m_fragmentCount || index != m_nextIndex) {
        dropMessage("fragment out of order");
        return;
    } else {
        m_receiveBuffer.append(value.mid(2));
    }
    if (m_receiveBuffer.size() > maxMessage) {
        dropMessage("message too long");
        return;
    }
    m_nextIndex = index + 1;
    if (m_nextIndex == m_fragmentCount) {
        const QByteArray message = m_receiveBuffer;
        m_building = false;
        m_receiveBuffer.clear();
        deliver(message);
    }
}

// ---- Ending -----------------------------------------------------------------------------------------

void BluetoothConnectionCB::disconnect()
{
    cleanup();
}

void BluetoothConnectionCB::cleanup()
{
    setDelegate(nullptr);
    setDataDelegate(nullptr);
    if (!m_central || m_peripheral.isEmpty())
        return;
    m_central->stopScan();
    if (m_transferCharacteristic && m_notifying) {
        // The connection is cancelled once the notifications are off.
        m_central->setNotifyValue(m_peripheral, *m_transferCharacteristic, false);
        return;
    }
    m_central->cancelPeripheralConnection(m_peripheral);
    m_connectionState = NotConnected;
}

void BluetoothConnectionCB::peripheralDisconnected(const QString &identifier)
{
    if (identifier != m_peripheral)
        return;
    THLog(QStringLiteral("[ShearwaterBLE] peripheral disconnected"));
    BluetoothConnectionDelegate *remembered = delegate();
    m_notifying = false;
    cleanup();
    m_peripheral.clear();
    m_transferCharacteristic.reset();
    m_connectionState = NotConnected;
    dropMessage("link lost");
    if (remembered)
        remembered->deviceDisconnected();
}
