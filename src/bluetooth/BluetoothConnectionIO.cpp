#include "BluetoothConnectionIO.h"

#include "bluetooth/DiveCANLinkMessage.h"
#include "bluetooth/ReadDataByIdentifierMessage.h"
#include "bluetooth/SLIPUtil.h"
#include "bluetooth/ShearwaterStatusCodes.h"
#include "bluetooth/THBluetoothAdapters.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"

#include <QEventLoop>

const QStringList &BluetoothConnectionIO::acceptedNames()
{
    static const QStringList names{QStringLiteral("Predator"), QStringLiteral("Petrel")};
    return names;
}

QByteArray BluetoothConnectionIO::probe()
{
    return SLIPUtil::encode(
        DiveCANLinkMessage(DiveCANLinkMessage::hostAddress, 0x80, 0, ReadDataByIdentifierMessage(0x8010).dataGram())
            .dataGram());
}

BluetoothConnectionIO::BluetoothConnectionIO(QObject *parent) : DeviceConnection(parent)
{
    m_checkProtocolTimer.setSingleShot(true);
    m_checkProtocolTimer.setInterval(probeMilliseconds);
    QObject::connect(&m_checkProtocolTimer, &QTimer::timeout, this, &BluetoothConnectionIO::probeTimedOut);
    m_stepTimer.setSingleShot(true);
}

BluetoothConnectionIO::~BluetoothConnectionIO()
{
    if (m_radio) {
        QObject::disconnect(m_radio.get(), nullptr, this, nullptr);
        m_radio->closeChannel();
        m_radio.reset();
    }
}

void BluetoothConnectionIO::savePreviousBluetoothAddress(const QString &address)
{
    // The settings' own writer puts it in the file: the window never waits for the disk here.
    THSettings::shared().setValue(previousAddressKey, address);
}

QString BluetoothConnectionIO::loadPreviousBluetoothAddress()
{
    return THSettings::shared().stringValue(previousAddressKey);
}

void BluetoothConnectionIO::linkStatusInfo(const QString &status)
{
    THLog(QStringLiteral("[Predator] Link Status Info: %1").arg(status));
    DeviceConnection::linkStatusInfo(status);
}

void BluetoothConnectionIO::linkStatusError(const QString &status)
{
    THLog(QStringLiteral("[Predator] Link Status Error: %1").arg(status));
    DeviceConnection::linkStatusError(status);
}

void BluetoothConnectionIO::deviceConnected()
{
    THLog(QStringLiteral("[Predator] Device Connected"));
    DeviceConnection::deviceConnected();
}

void BluetoothConnectionIO::deviceDisconnected()
{
    THLog(QStringLiteral("[Predator] Device Disconnected"));
    DeviceConnection::deviceDisconnected();
}

void BluetoothConnectionIO::fail(const QString &status)
{
    linkStatusError(status);
    disconnect();
}

// ---- Connecting -------------------------------------------------------------------------------------

void BluetoothConnectionIO::connect()
{
    if (m_connectionState != StateIdle) {
        linkStatusError(ShearwaterStatusCodes::alreadyConnected);
        return;
    }
    if (!m_radio) {
        m_radio = THBluetoothAdapters::makeClassicBluetooth();
        THClassicBluetooth *radio = m_radio.get();
        QObject::connect(radio, &THClassicBluetooth::inquiryFinished, this, &BluetoothConnectionIO::inquiryFinished);
        QObject::connect(radio, &THClassicBluetooth::channelOpened, this, &BluetoothConnectionIO::channelOpened);
        QObject::connect(radio, &THClassicBluetooth::dataReceived, this, &BluetoothConnectionIO::channelData);
        QObject::connect(radio, &THClassicBluetooth::channelClosed, this, &BluetoothConnectionIO::channelClosed);
    }
    if (m_selectedByInquiry && !m_selectedAddress.isEmpty()) {
        m_connectionState = StateConnectingFound;
    } else {
        m_connectionState = StateConnectingPrevious;
        const QString previous = loadPreviousBluetoothAddress();
        THLog(QStringLiteral("[Predator] PDAS: %1").arg(previous));
        if (previous.isEmpty()) {
            startInquiry();
            return;
        }
        m_selectedAddress = previous;
        m_selectedName.clear();
    }
    linkStatusInfo(ShearwaterStatusCodes::connecting);
    THLog(QStringLiteral("[BluetoothConnection] Device Address: %1").arg(m_selectedAddress));
    if (!m_radio->openConnection(m_selectedAddress)) {
        // The remembered computer is not there: look for one.
        if (m_connectionState == StateConnectingPrevious)
            startInquiry();
        else
            fail(ShearwaterStatusCodes::connectFailed);
        return;
    }
    pairIfNeeded();
    if (m_connectionState != StateConnectingFound && m_connectionState != StateConnectingPrevious)
        return; // ended while pairing
    m_stepTimer.disconnect();
    QObject::connect(&m_stepTimer, &QTimer::timeout, this, [this] { channelOpened(false); });
    m_stepTimer.start(m_stepTimeout);
    m_radio->openChannel(m_selectedAddress, rfcommChannel);
}

void BluetoothConnectionIO::pairIfNeeded()
{
    if (m_radio->isPaired(m_selectedAddress) || !m_radio->canPair())
        return;
    // The connector's thread waits here, still turning its events, until the pairing is over (the
    // desktop's own agent asks the user for a code when the computer wants one).
    QEventLoop loop;
    const QString address = m_selectedAddress;
    QObject::connect(m_radio.get(), &THClassicBluetooth::pairingFinished, &loop,
                     [&loop, address](const QString &paired, bool) {
                         if (paired == address)
                             loop.quit();
                     });
    QObject::connect(this, &BluetoothConnectionIO::stopped, &loop, &QEventLoop::quit);
    QTimer::singleShot(m_stepTimeout, &loop, &QEventLoop::quit);
    m_radio->requestPairing(address);
    loop.exec();
}

void BluetoothConnectionIO::channelOpened(bool success)
{
    if (m_connectionState != StateConnectingFound && m_connectionState != StateConnectingPrevious)
        return;
    m_stepTimer.stop();
    m_stepTimer.disconnect();
    if (!success) {
        m_radio->closeChannel();
        if (m_connectionState == StateConnectingPrevious)
            startInquiry();
        else
            fail(ShearwaterStatusCodes::connectTimedOut);
        return;
    }
    m_connectionState = StateChannelOpen;
    savePreviousBluetoothAddress(m_selectedAddress);
    m_connectionState = StateProbing;
    m_checkProtocolTimer.start();
    m_radio->write(probe());
}

// ---- Finding a computer ---------------------------------------------------------------------------

void BluetoothConnectionIO::startInquiry()
{
    THLog(QStringLiteral("[Predator] Discovering device.."));
    m_selectedAddress.clear();
    m_selectedName.clear();
    m_selectedByInquiry = false;
    if (!m_radio->startInquiry()) {
        fail(ShearwaterStatusCodes::scanFailed);
        return;
    }
    m_connectionState = StateInquiry;
    linkStatusInfo(ShearwaterStatusCodes::scanning);
}

void BluetoothConnectionIO::inquiryFinished(const QList<THClassicBluetooth::Device> &devices)
{
    if (m_connectionState != StateInquiry)
        return;
    m_connectionState = StateIdle;
    for (const THClassicBluetooth::Device &device : devices) {
        THLog(QStringLiteral("[Predator] Found Device: %1 Name: %2\n").arg(device.address, device.name));
        if (m_selectedAddress.isEmpty() && acceptedNames().contains(device.name)) {
            m_selectedAddress = device.address;
            m_selectedName = device.name;
        }
    }
    if (m_selectedAddress.isEmpty()) {
        fail(ShearwaterStatusCodes::scanFoundNone);
        return;
    }
    m_selectedByInquiry = true;
    linkStatusInfo(ShearwaterStatusCodes::scanFound);
    connect();
}

// ---- The open channel -------------------------------------------------------------------------------

void BluetoothConnectionIO::probeTimedOut()
{
    if (m_connectionState != StateProbing)
        return;
    m_connectionState = StateChannelOpen;
    m_deviceTransportProtocol = ProtocolShearwater;
    THLog(QStringLiteral("[BluetoothConnection] Did not receive Dive CAN RDBI Serial Number Response message. "
                         "Setting Transport Protocol to Shearwater."));
    linkStatusInfo(ShearwaterStatusCodes::shearwaterConnection);
    deviceConnected();
}

void BluetoothConnectionIO::channelData(const QByteArray &bytes)
{
    if (bytes.isEmpty()) {
        THLog(QStringLiteral("[BluetoothConnection] Received empty packet."));
        return;
    }
    if (m_connectionState == StateProbing) {
        // Any answer to the probe means DiveCAN; the answer itself goes nowhere.
        m_checkProtocolTimer.stop();
        m_connectionState = StateChannelOpen;
        m_deviceTransportProtocol = ProtocolDiveCAN;
        THLog(QStringLiteral("[BluetoothConnection] Received Dive CAN RDBI Serial Number Response message. Setting "
                             "Transport Protocol to Dive CAN."));
        linkStatusInfo(ShearwaterStatusCodes::diveCANConnection);
        deviceConnected();
        return;
    }
    if (m_connectionState == StateChannelOpen)
        deliver(bytes);
}

void BluetoothConnectionIO::channelClosed()
{
    if (m_connectionState != StateChannelOpen && m_connectionState != StateProbing)
        return;
    // The computer went away: the run ends as after a disconnect.
    m_checkProtocolTimer.stop();
    m_connectionState = StateIdle;
    deviceDisconnected();
    disconnect();
}

void BluetoothConnectionIO::send(const QByteArray &bytes)
{
    if (m_connectionState != StateChannelOpen || m_deviceTransportProtocol == ProtocolUnknown || !m_radio)
        return;
    const int mtu = qMax(1, m_radio->mtu());
    bool ok = true;
    for (qsizetype at = 0; at < bytes.size(); at += mtu)
        ok = m_radio->write(bytes.mid(at, mtu));
    if (!ok)
        THLog(QStringLiteral("[BluetoothConnection] Send error."));
}

void BluetoothConnectionIO::disconnect()
{
    m_connectionState = StateIdle;
    m_checkProtocolTimer.stop();
    m_stepTimer.stop();
    if (m_radio) {
        m_radio->closeChannel();
        if (!m_selectedAddress.isEmpty())
            m_radio->closeConnection(m_selectedAddress);
    }
    m_selectedAddress.clear();
    m_selectedByInquiry = false;
    THLog(QStringLiteral("[BluetoothConnection] Bluetooth connection disconnected."));
    Q_EMIT stopped();
}
