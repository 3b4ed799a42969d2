/*
 * Each request here is handed to a Qt Bluetooth object, and the outcome comes back later through
 * the base class's signals. An inquiry runs on a discovery agent, pairing on the local device
 * object, and the channel on one socket at a time. The flag m_channelOpen ties the socket's
 * signals together: it tells a failed opening from a lost channel and keeps a loss from being
 * reported twice. A channel closed from this side is torn down without a signal.
 */
#include "THClassicBluetoothQt.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothLocalDevice>
#include <QBluetoothSocket>

THClassicBluetoothQt::THClassicBluetoothQt(QObject *parent) : THClassicBluetooth(parent)
{
    // With no adapter on the host m_local stays null, which is why every use of it tests the
    // pointer first.
    if (!QBluetoothLocalDevice::allDevices().isEmpty())
        m_local = std::make_unique<QBluetoothLocalDevice>();
}

THClassicBluetoothQt::~THClassicBluetoothQt()
{
    closeChannel();
    if (m_agent)
        m_agent->stop();
}

bool THClassicBluetoothQt::adapterOn() const
{
    return m_local && m_local->isValid() && m_local->hostMode() != QBluetoothLocalDevice::HostPoweredOff;
}

bool THClassicBluetoothQt::startInquiry()
{
    if (!adapterOn())
        return false;
    // The old agent is deleted later, not at once, because a handler of inquiryFinished may start
    // the next inquiry while that agent's signal is still running.
    if (m_agent)
        m_agent->deleteLater();
    m_agent = new QBluetoothDeviceDiscoveryAgent(this);
    QBluetoothDeviceDiscoveryAgent *agent = m_agent;
    auto report = [this, agent] {
        QList<Device> devices;
        // The configurations are bit flags, so a device that offers both radios (3 & 2 = 2) is
        // kept and a low-energy-only one (1 & 2 = 0) is left out.
        for (const QBluetoothDeviceInfo &info : agent->discoveredDevices())
            if (info.coreConfigurations() & QBluetoothDeviceInfo::BaseRateCoreConfiguration)
                devices.append(Device{info.address().toString(), info.name()});
        Q_EMIT inquiryFinished(devices);
    };
    QObject::connect(agent, &QBluetoothDeviceDiscoveryAgent::finished, this, report);
    // An error also ends the inquiry with a report, holding the devices found up to then.
    QObject::connect(agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this, report);
    agent->start(QBluetoothDeviceDiscoveryAgent::ClassicMethod);
    return agent->error() == QBluetoothDeviceDiscoveryAgent::NoError;
}

bool THClassicBluetoothQt::openConnection(const QString &address)
{
    return adapterOn() && !QBluetoothAddress(address).isNull();
}

void THClassicBluetoothQt::closeConnection(const QString &)
{
    closeChannel();
}

bool THClassicBluetoothQt::isPaired(const QString &address) const
{
    return m_local && m_local->pairingStatus(QBluetoothAddress(address)) != QBluetoothLocalDevice::Unpaired;
}

bool THClassicBluetoothQt::canPair() const
{
    return adapterOn();
}

void THClassicBluetoothQt::requestPairing(const QString &address)
{
    // The failure is queued so that it arrives after this call has returned, as a real answer
    // would.
    if (!m_local) {
        QMetaObject::invokeMethod(
            this, [this, address] { Q_EMIT pairingFinished(address, false); }, Qt::QueuedConnection);
        return;
    }
    // Handlers of an earlier request go first. Otherwise one result would be reported twice, and
    // an error would also be reported for the old address.
    QObject::disconnect(m_local.get(), nullptr, this, nullptr);
    QObject::connect(m_local.get(), &QBluetoothLocalDevice::pairingFinished, this,
                     [this](const QBluetoothAddress &a, QBluetoothLocalDevice::Pairing pairing) {
                         Q_EMIT pairingFinished(a.toString(), pairing != QBluetoothLocalDevice::Unpaired);
                     });
    QObject::connect(m_local.get(), &QBluetoothLocalDevice::errorOccurred, this,
                     [this, address](QBluetoothLocalDevice::Error) { Q_EMIT pairingFinished(address, false); });
    m_local->requestPairing(QBluetoothAddress(address), QBluetoothLocalDevice::Paired);
}

void THClassicBluetoothQt::openChannel(const QString &address, int channel)
{
    closeChannel();
    m_socket = new QBluetoothSocket(QBluetoothServiceInfo::RfcommProtocol, this);
    QBluetoothSocket *socket = m_socket;
    QObject::connect(socket, &QBluetoothSocket::connected, this, [this] {
        m_channelOpen = true;
        Q_EMIT channelOpened(true);
    });
    QObject::connect(socket, &QBluetoothSocket::errorOccurred, this, [this](QBluetoothSocket::SocketError) {
        if (!m_channelOpen) {
            Q_EMIT channelOpened(false);
            return;
        }
        // Cleared before the signal, so that a disconnected signal following the error finds it
        // false and stays silent.
        m_channelOpen = false;
        Q_EMIT channelClosed();
    });
    QObject::connect(socket, &QBluetoothSocket::disconnected, this, [this] {
        if (!m_channelOpen)
            return;
        m_channelOpen = false;
        Q_EMIT channelClosed();
    });
    QObject::connect(socket, &QBluetoothSocket::readyRead, this, [this, socket] {
        const QByteArray bytes = socket->readAll();
        Q_EMIT dataReceived(bytes);
    });
    socket->connectToService(QBluetoothAddress(address), quint16(channel));
}

void THClassicBluetoothQt::closeChannel()
{
    m_channelOpen = false;
    if (!m_socket)
        return;
    // Disconnecting comes before abort, whose own signals would otherwise be taken for a lost
    // channel. The socket is deleted later since this can run inside one of its signals.
    QObject::disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

bool THClassicBluetoothQt::write(const QByteArray &bytes)
{
    // A partly accepted write counts as failed. True means that the socket took all the bytes, not
    // that they have arrived.
    return m_socket && m_channelOpen && m_socket->write(bytes) == bytes.size();
}
