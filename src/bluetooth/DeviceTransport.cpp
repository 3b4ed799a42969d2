/*
 * Keeps the link and its transport pointing at each other, letting the old link go before taking a
 * new one.
 */
#include "DeviceTransport.h"

DeviceTransport::~DeviceTransport()
{
    // Another transport may have taken over the link since; its registration must survive this
    // destructor.
    if (m_connection && m_connection->dataDelegate() == this)
        m_connection->setDataDelegate(nullptr);
}

void DeviceTransport::setDeviceConnection(DeviceConnection *connection)
{
    if (m_connection && m_connection->dataDelegate() == this)
        m_connection->setDataDelegate(nullptr);
    m_connection = connection;
    if (m_connection)
        m_connection->setDataDelegate(this);
}
