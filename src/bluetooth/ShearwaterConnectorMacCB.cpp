/*
 * Joins a Bluetooth LE link and a command transport below to one delegate above. Construction
 * creates the link, starts connecting and attaches a first transport; deviceConnected later puts
 * in the transport that fits the protocol the link reports. Command lines go down through that
 * transport, while data, progress and statuses come back through the callbacks and are passed on
 * if a delegate is set. The last status text is one static shared by all connectors behind a
 * mutex, and disconnect cuts the callbacks before it closes the link.
 */
#include "ShearwaterConnectorMacCB.h"

#include "bluetooth/BluetoothConnectionCB.h"
#include "bluetooth/DiveCANTransportCB.h"
#include "bluetooth/ShearwaterConnectorMacCBDelegate.h"
#include "bluetooth/ShearwaterStatusCodes.h"
#include "bluetooth/ShearwaterTransport2.h"
#include "platform/THLog.h"

#include <QMutex>

namespace {

// The last status message of any connector: shared by all of them, read with the progress.
QMutex &lastStatusMutex()
{
    static QMutex mutex;
    return mutex;
}

QByteArray &lastStatus()
{
    static QByteArray message;
    return message;
}

// Lets an object of the stack go once the current call into it has returned (or with the
// connector, whichever comes first).
void release(QObject *object)
{
    // Deferred because the object may be the very caller, further up the stack; deleting it at
    // once would return into a destroyed object.
    if (object)
        object->deleteLater();
}

}

ShearwaterConnectorMacCB::ShearwaterConnectorMacCB(const QString &identifier, QObject *parent) : QObject(parent)
{
    auto *link = new BluetoothConnectionCB(identifier, this);
    m_link = link;
    // Observer and delegate are in place before connect, so that whatever the link reports while
    // connecting is not lost.
    ShearwaterStatusReporter::observe(link, this, &ShearwaterConnectorMacCB::linkStatusInfo,
                                      &ShearwaterConnectorMacCB::linkStatusError);
    link->setDelegate(this);
    link->connect();
    m_transport = new DiveCANTransportCB(this);
    // The link hands this straight back: the transport is wired to the link from the start.
    link->deviceConnected();
}

ShearwaterConnectorMacCB::~ShearwaterConnectorMacCB()
{
    disconnect();
}

QByteArray ShearwaterConnectorMacCB::lastStatusMessage()
{
    // The copy to return is made while the lock is still held, so a status arriving on another
    // thread cannot change it halfway.
    QMutexLocker lock(&lastStatusMutex());
    return lastStatus();
}

void ShearwaterConnectorMacCB::sendCommandLine(const QByteArray &line)
{
    if (!m_transport)
        return;
    m_transport->sendCommand(QString::fromUtf8(line).trimmed());
}

bool ShearwaterConnectorMacCB::isConnected() const
{
    return m_link && m_link->isDeviceConnected();
}

QString ShearwaterConnectorMacCB::peripheralName() const
{
    return m_link ? m_link->peripheralName() : QString();
}

void ShearwaterConnectorMacCB::disconnect()
{
    // The link is silenced first, so nothing it reports while closing comes back here. A second
    // call, such as the destructor's after an explicit one, finds null pointers and does nothing.
    if (m_link) {
        QObject::disconnect(m_link, nullptr, this, nullptr);
        m_link->setDelegate(nullptr);
        m_link->setDataDelegate(nullptr);
        m_link->disconnect();
    }
    if (m_transport) {
        QObject::disconnect(m_transport, nullptr, this, nullptr);
        m_transport->setDelegate(nullptr);
        m_transport->setDeviceConnection(nullptr);
    }
    release(m_transport);
    release(m_link);
    m_transport = nullptr;
    m_link = nullptr;
}

// ---- From the link ----------------------------------------------------------------------------------

void ShearwaterConnectorMacCB::deviceConnected()
{
    if (!m_link)
        return;
    const int protocol = m_link->deviceTransportProtocol();
    // A known protocol always gets a fresh transport, even if the current one is of the same kind,
    // so no state of an earlier command carries over. With any other protocol the transport
    // already there stays in use.
    if (protocol == DeviceConnection::ProtocolDiveCAN || protocol == DeviceConnection::ProtocolShearwater) {
        if (m_transport) {
            QObject::disconnect(m_transport, nullptr, this, nullptr);
            m_transport->setDelegate(nullptr);
            m_transport->setDeviceConnection(nullptr);
            release(m_transport);
        }
        if (protocol == DeviceConnection::ProtocolDiveCAN)
            m_transport = new DiveCANTransportCB(this);
        else
            m_transport = new ShearwaterTransport2(this);
    }
    if (!m_transport) {
        THLog(QStringLiteral("[Error] Connection transport protocol could not be detected."));
        m_link->disconnect();
        return;
    }
    // This can run more than once for the same transport; dropping the old connections first keeps
    // each status from arriving twice.
    QObject::disconnect(m_transport, nullptr, this, nullptr);
    ShearwaterStatusReporter::observe(m_transport, this, &ShearwaterConnectorMacCB::linkStatusInfo,
                                      &ShearwaterConnectorMacCB::linkStatusError);
    // The delegate is set before the link is attached, so that anything the attaching sets off
    // already has a receiver.
    m_transport->setDelegate(this);
    m_transport->setDeviceConnection(m_link);
}

void ShearwaterConnectorMacCB::deviceActuallyConnected(const QString &name)
{
    if (m_delegate)
        m_delegate->deviceConnected(name == QLatin1String("Petrel") ? QStringLiteral("Petrel 2") : name);
}

void ShearwaterConnectorMacCB::deviceDisconnected()
{
    THLog(QStringLiteral("[ShearwaterBLE] Device disconnected."));
    if (m_delegate)
        m_delegate->deviceDisconnected();
}

void ShearwaterConnectorMacCB::connectionNotSupported()
{
    if (m_delegate)
        m_delegate->connectionNotSupported();
}

// ---- From the transport ---------------------------------------------------------------------------

void ShearwaterConnectorMacCB::diveReceived(const QByteArray &data)
{
    if (m_delegate)
        m_delegate->deviceDidUploadDive(data);
}

void ShearwaterConnectorMacCB::manifestReceived(const QByteArray &data)
{
    if (m_delegate)
        m_delegate->deviceDidUploadManifest(data);
}

void ShearwaterConnectorMacCB::rawDataReceived(const QByteArray &data)
{
    if (m_delegate)
        m_delegate->deviceDidUploadRawData(data);
}

void ShearwaterConnectorMacCB::transferProgress(int direction, int complete, int total)
{
    // Nothing of nothing is no progress yet, not a fraction that is not a number.
    if (direction == 0 && m_delegate)
        m_delegate->deviceDidMakeProgress(total > 0 ? double(complete) / double(total) : 0.0);
    if (m_delegate)
        m_delegate->ReceiveDataNotice(lastStatusMessage());
}

// ---- Statuses -------------------------------------------------------------------------------------

void ShearwaterConnectorMacCB::linkStatusInfo(const QString &status)
{
    const ShearwaterStatusCodes::Status s = ShearwaterStatusCodes::split(status);
    {
        QMutexLocker lock(&lastStatusMutex());
        lastStatus() = s.message.toUtf8();
    }
    if (m_delegate)
        m_delegate->deviceStatusDidChange(s.code, s.message);
}

void ShearwaterConnectorMacCB::linkStatusError(const QString &status)
{
    // Stores the text and reports the change first, so that the delegate's error callback already
    // finds this error as the last status.
    linkStatusInfo(status);
    const ShearwaterStatusCodes::Status s = ShearwaterStatusCodes::split(status);
    if (m_delegate)
        m_delegate->deviceStatusDidError(s.code, s.message);
}
