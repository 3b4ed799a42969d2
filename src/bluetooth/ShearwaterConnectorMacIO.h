#pragma once

#include "bluetooth/BluetoothConnectionDelegate.h"
#include "bluetooth/BluetoothConnectionIO.h"
#include "bluetooth/DeviceTransport.h"
#include "bluetooth/DeviceTransportDelegate.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>

// The classic Bluetooth connector of the Predator download: it runs a BluetoothConnectionIO link
// and, once the link knows the computer's protocol, the matching transport, which copies the
// computer's whole log memory (131,200 bytes) into "predator.bin" in a private folder of this
// run. connect blocks the calling thread, turning its events, until the link has dropped; the
// outcome is then in dumpFile, errorCode and errorMessage. Status texts go to the status line.
class ShearwaterConnectorMacIO : public QObject, public BluetoothConnectionDelegate, public DeviceTransportDelegate {
    Q_OBJECT
public:
    explicit ShearwaterConnectorMacIO(QObject *parent = nullptr);
    ~ShearwaterConnectorMacIO() override;

    // Where status texts go (the window's status line, reached without waiting).
    void setWindowController(std::function<void(const QString &)> statusLine) { m_statusLine = std::move(statusLine); }

    // Looked at while connect waits: true ends the link (a cancelled download).
    void setStopRequest(std::function<bool()> stopRequested) { m_stopRequested = std::move(stopRequested); }

    // Connects and waits until the link has dropped.
    void connect();

    // The file that receives the log memory, once the command went out; null before.
    const QString &dumpFile() const { return m_dumpFile; }
    // Code and message of the last error status; null when none came.
    const QString &errorCode() const { return m_errorCode; }
    const QString &errorMessage() const { return m_errorMessage; }

    BluetoothConnectionIO *link() const { return m_link; }
    DeviceTransport *transport() const { return m_transport; }

    // ---- From the link and the transport ---------------------------------------------------------
    void deviceConnected() override;
    void deviceDisconnected() override;
    void commandComplete() override;
    void transferProgress(int direction, int complete, int total) override;
    void linkStatusInfo(const QString &status);
    void linkStatusError(const QString &status);

    // Sends the command that copies the log memory into the dump file.
    void readCommandLine();

private:
    void stop();
    void showStatus(const QString &text);

    QPointer<BluetoothConnectionIO> m_link;
    QPointer<DeviceTransport> m_transport;
    std::function<void(const QString &)> m_statusLine;
    QTemporaryDir m_folder;
    QString m_dumpFile;
    QString m_errorCode;
    QString m_errorMessage;
    bool m_stopped = false;
    std::function<void()> m_quit;
    std::function<bool()> m_stopRequested;
};
