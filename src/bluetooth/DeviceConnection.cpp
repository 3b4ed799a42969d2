/*
 * Passes link events to the connector and received bytes to the transport; while the delegate
 * concerned is unset, the call does nothing.
 */
#include "DeviceConnection.h"

#include "bluetooth/BluetoothConnectionDelegate.h"
#include "bluetooth/DeviceTransport.h"

void DeviceConnection::deviceConnected()
{
    if (m_delegate)
        m_delegate->deviceConnected();
}

void DeviceConnection::deviceDisconnected()
{
    if (m_delegate)
        m_delegate->deviceDisconnected();
}

void DeviceConnection::deliver(const QByteArray &bytes)
{
    if (m_dataDelegate)
        m_dataDelegate->dataReceived(bytes);
}
