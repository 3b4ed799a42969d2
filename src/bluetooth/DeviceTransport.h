#pragma once

#include "bluetooth/DeviceConnection.h"
#include "bluetooth/ShearwaterStatusReporter.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

class DeviceTransportDelegate;

// A transport of the Shearwater stack: it turns command lines into exchanges with the computer
// over its link, and reports results to its delegate and statuses as "Info" and "Error". A
// transport lives on one thread (the run's) with its link and connector.
class DeviceTransport : public ShearwaterStatusReporter {
    Q_OBJECT
public:
    explicit DeviceTransport(QObject *parent = nullptr) : ShearwaterStatusReporter(parent) {}
    ~DeviceTransport() override;

    // Not owned.
    void setDelegate(DeviceTransportDelegate *delegate) { m_delegate = delegate; }
    DeviceTransportDelegate *delegate() const { return m_delegate; }
    // Stops being the data delegate of the link held so far; a link given becomes this
    // transport's link and this transport its data delegate. The link is not owned.
    void setDeviceConnection(DeviceConnection *connection);
    DeviceConnection *deviceConnection() const { return m_connection; }
    // Runs one command line; returns at once, the rest happens as replies arrive.
    virtual void sendCommand(const QString &line) = 0;
    // Bytes from the link.
    virtual void dataReceived(const QByteArray &bytes) = 0;

protected:
    DeviceTransportDelegate *m_delegate = nullptr;
    QPointer<DeviceConnection> m_connection;
};
