#pragma once

#include "bluetooth/ShearwaterStatusReporter.h"

#include <QByteArray>
#include <QString>

class BluetoothConnectionDelegate;
class DeviceTransport;

// A link of the Shearwater stack (Bluetooth LE or classic): it reaches the computer, moves whole
// messages or raw bytes, hands received bytes to its data delegate (the transport) and reports
// to its delegate (the connector) and as "Info" and "Error". Neither delegate is owned.
class DeviceConnection : public ShearwaterStatusReporter {
    Q_OBJECT
public:
    // Which protocol the computer speaks, as far as the link knows.
    enum TransportProtocol { ProtocolUnknown = 0, ProtocolShearwater = 1, ProtocolDiveCAN = 2 };

    explicit DeviceConnection(QObject *parent = nullptr) : ShearwaterStatusReporter(parent) {}

    using QObject::connect;
    using QObject::disconnect;

    // Starts reaching the computer.
    virtual void connect() = 0;
    // Ends the link.
    virtual void disconnect() = 0;
    virtual void send(const QByteArray &bytes) = 0;
    virtual bool isDeviceConnected() const { return false; }
    virtual int deviceTransportProtocol() const { return ProtocolUnknown; }
    // The computer's name as the link found it (empty while unknown).
    virtual QString peripheralName() const { return QString(); }

    void setDataDelegate(DeviceTransport *transport) { m_dataDelegate = transport; }
    DeviceTransport *dataDelegate() const { return m_dataDelegate; }
    void setDelegate(BluetoothConnectionDelegate *delegate) { m_delegate = delegate; }
    BluetoothConnectionDelegate *delegate() const { return m_delegate; }

    // Forwarded to the delegate.
    virtual void deviceConnected();
    virtual void deviceDisconnected();

protected:
    // Hands bytes to the data delegate, when there is one.
    void deliver(const QByteArray &bytes);

private:
    DeviceTransport *m_dataDelegate = nullptr;
    BluetoothConnectionDelegate *m_delegate = nullptr;
};
