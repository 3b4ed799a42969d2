#pragma once

#include "bluetooth/BluetoothConnectionDelegate.h"
#include "bluetooth/DeviceTransportDelegate.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class DeviceConnection;
class DeviceTransport;
class ShearwaterConnectorMacCBDelegate;

// The top of the Shearwater Bluetooth LE stack, the only part the importer talks to: it owns a
// BluetoothConnectionCB link and a DiveCAN transport, wires them together, passes the importer's
// command lines to the transport and relays results and the statuses of both layers to its
// delegate. One connector per connection attempt; it lives on the run's thread.
class ShearwaterConnectorMacCB : public QObject, public BluetoothConnectionDelegate, public DeviceTransportDelegate {
    Q_OBJECT
public:
    // Starts connecting: to the peripheral of that identifier, or (empty) to the first computer
    // a scan finds by name.
    explicit ShearwaterConnectorMacCB(const QString &identifier = QString(), QObject *parent = nullptr);
    ~ShearwaterConnectorMacCB() override;

    void setDelegate(ShearwaterConnectorMacCBDelegate *delegate) { m_delegate = delegate; }
    ShearwaterConnectorMacCBDelegate *delegate() const { return m_delegate; }
    DeviceConnection *deviceConnection() const { return m_link; }
    DeviceTransport *deviceTransport() const { return m_transport; }

    // One command line for the transport, trimmed of blanks and line ends at both ends; dropped
    // without a transport.
    void sendCommandLine(const QByteArray &line);
    bool isConnected() const;
    // Ends the link and lets go of link and transport; nothing reaches the delegate after it.
    void disconnect();
    QString peripheralName() const;

    // The last status message any connector received (empty before the first).
    static QByteArray lastStatusMessage();

    // ---- From the link -------------------------------------------------------------------------
    void deviceConnected() override;
    void deviceActuallyConnected(const QString &name) override;
    void deviceDisconnected() override;
    void connectionNotSupported() override;

    // ---- From the transport ----------------------------------------------------------------------
    void diveReceived(const QByteArray &data) override;
    void manifestReceived(const QByteArray &data) override;
    void rawDataReceived(const QByteArray &data) override;
    void transferProgress(int direction, int complete, int total) override;

    // ---- Statuses of either --------------------------------------------------------------------
    void linkStatusInfo(const QString &status);
    void linkStatusError(const QString &status);

private:
    ShearwaterConnectorMacCBDelegate *m_delegate = nullptr;
    QPointer<DeviceConnection> m_link;
    QPointer<DeviceTransport> m_transport;
};
