#pragma once

#include "bluetooth/DeviceConnection.h"
#include "bluetooth/THClassicBluetooth.h"

#include <QStringList>
#include <QTimer>
#include <memory>

// The classic Bluetooth link to a Shearwater computer (the Predator and older Petrels): it
// reconnects to the computer used last time ("previousBluetoothAddress") or finds one by an
// inquiry, pairs it when needed, opens RFCOMM channel 1 and then finds out which protocol the
// computer speaks: a DiveCAN read of the serial number answered within 2 seconds means DiveCAN,
// silence the older text protocol. Afterwards it passes bytes between the channel and the
// transport. It serves one connection and lives on the thread of the connector that waits for
// it; every failure reports its status and ends the link (stopped), so that wait ends.
class BluetoothConnectionIO : public DeviceConnection {
    Q_OBJECT
public:
    enum ConnectionState {
        StateIdle = 0,
        StateInquiry = 1,
        StateConnectingFound = 2,
        StateConnectingPrevious = 3,
        StateChannelOpen = 4,
        StateProbing = 5,
    };

    static inline const QString previousAddressKey = QStringLiteral("previousBluetoothAddress");
    // The names the inquiry accepts (exact match).
    static const QStringList &acceptedNames();
    // ReadDataByIdentifier 0x8010 from 0xFF to 0x80 in a DiveCAN frame, SLIP-framed.
    static QByteArray probe();
    static constexpr int probeMilliseconds = 2000;
    static constexpr int rfcommChannel = 1;

    explicit BluetoothConnectionIO(QObject *parent = nullptr);
    ~BluetoothConnectionIO() override;

    // From the idle state only; otherwise "180" and nothing else.
    void connect() override;
    // Back to idle, the channel and the device let go; stopped() tells the waiting connector.
    void disconnect() override;
    // Only while the channel is open and the protocol known; in chunks of the channel's size.
    void send(const QByteArray &bytes) override;
    int deviceTransportProtocol() const override { return m_deviceTransportProtocol; }
    QString peripheralName() const override { return m_selectedName; }
    void deviceConnected() override;
    void deviceDisconnected() override;
    void linkStatusInfo(const QString &status) override;
    void linkStatusError(const QString &status) override;

    int connectionState() const { return m_connectionState; }
    // How long the protocol probe waits for an answer (2 s; tests shorten it).
    void setProbeTimeout(int milliseconds) { m_checkProtocolTimer.setInterval(milliseconds); }
    // The longest a pairing or the opening of the channel may take.
    int stepTimeout() const { return m_stepTimeout; }
    void setStepTimeout(int milliseconds) { m_stepTimeout = milliseconds; }

    static void savePreviousBluetoothAddress(const QString &address);
    static QString loadPreviousBluetoothAddress();

Q_SIGNALS:
    // The link ended: whoever waits for it may stop.
    void stopped();

private:
    void startInquiry();
    void inquiryFinished(const QList<THClassicBluetooth::Device> &devices);
    void pairIfNeeded();
    void channelOpened(bool success);
    void channelData(const QByteArray &bytes);
    void channelClosed();
    void probeTimedOut();
    void fail(const QString &status);

    std::unique_ptr<THClassicBluetooth> m_radio;
    int m_connectionState = StateIdle;
    int m_deviceTransportProtocol = ProtocolUnknown;
    QString m_selectedAddress; // the computer
    QString m_selectedName;
    bool m_selectedByInquiry = false;
    QTimer m_checkProtocolTimer;
    QTimer m_stepTimer;
    int m_stepTimeout = 60000;
};
