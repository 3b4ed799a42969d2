#pragma once

#include "bluetooth/DeviceConnection.h"
#include "bluetooth/THLowEnergyCentral.h"

#include <QBluetoothUuid>
#include <QStringList>
#include <memory>
#include <optional>

// The Bluetooth LE link to a Shearwater computer: it finds the computer (by its identifier, or
// by a scan for the accepted names), connects, finds the serial-data service and its one
// characteristic, switches notifications on and then moves whole messages over it. Outgoing
// messages are cut into numbered fragments [count, index, payload] that fit the connection's
// payload, written without response; incoming fragments are put back together into whole
// messages for the transport. A link serves one connection.
//
// Reassembly is bounded: a message over the receive limit, a fragment whose count differs from
// its message's or whose index is not the next one drops the message being built.
class BluetoothConnectionCB : public DeviceConnection {
    Q_OBJECT
public:
    static inline const QBluetoothUuid serviceUuid{QStringLiteral("{FE25C237-0ECE-443C-B0AA-E02033E7029D}")};
    static inline const QBluetoothUuid characteristicUuid{QStringLiteral("{27B7570B-359E-45A3-91BB-CF7E70049BD2}")};
    // The advertised names the scan connects to (exact match).
    static const QStringList &acceptedNames();
    // The most message bytes in one fragment.
    static constexpr qsizetype fragmentPayload = 57;
    // The largest message put back together (the transport's receive limit).
    static constexpr qsizetype maxMessage = 1024;

    enum ConnectionState { NotConnected = 0, Connected = 4 };

    // With an identifier, the link connects to that peripheral only; without, it scans.
    explicit BluetoothConnectionCB(const QString &identifier = QString(), QObject *parent = nullptr);
    ~BluetoothConnectionCB() override;

    // Makes the central (THBluetoothAdapters) and waits for it to report its state.
    void connect() override;
    // The clean-up: notifications off (the connection is then cancelled), or the connection
    // cancelled; the delegates are let go first, so nothing reports after it.
    void disconnect() override;
    void send(const QByteArray &bytes) override;
    bool isDeviceConnected() const override { return m_connectionState == Connected; }
    int deviceTransportProtocol() const override { return ProtocolUnknown; }
    QString peripheralName() const override;

    int connectionState() const { return m_connectionState; }
    // The message bytes one fragment carries on this connection: at most 57, and 2 less than the
    // connection's payload (the count and index take 2 bytes).
    qsizetype fragmentSize() const;

private:
    void centralStateChanged(int state);
    void discovered(const QString &identifier, const QString &name);
    void connected(const QString &identifier);
    void servicesDiscovered(const QString &identifier, const QList<QBluetoothUuid> &services, const QString &error);
    void characteristicsDiscovered(const QString &identifier, const QBluetoothUuid &service,
                                   const QList<THLowEnergyCentral::Characteristic> &characteristics,
                                   const QString &error);
    void notificationStateChanged(const QString &identifier, const THLowEnergyCentral::Characteristic &c,
                                  bool notifying, const QString &error);
    void valueUpdated(const QString &identifier, const THLowEnergyCentral::Characteristic &c, const QByteArray &value,
                      const QString &error);
    void peripheralDisconnected(const QString &identifier);
    void cleanup();
    void dropMessage(const char *why);

    QString m_identifier; // the peripheral to reconnect to; empty: scan
    std::unique_ptr<THLowEnergyCentral> m_central;
    QString m_peripheral; // the computer, once chosen
    std::optional<THLowEnergyCentral::Characteristic> m_transferCharacteristic;
    bool m_notifying = false;
    int m_connectionState = NotConnected;

    // The message being put back together.
    QByteArray m_receiveBuffer;
    bool m_building = false;
    int m_fragmentCount = 0;
    int m_nextIndex = 0;
};
