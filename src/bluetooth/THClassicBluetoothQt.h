#pragma once

#include "bluetooth/THClassicBluetooth.h"

#include <QPointer>
#include <memory>

class QBluetoothDeviceDiscoveryAgent;
class QBluetoothLocalDevice;
class QBluetoothSocket;

// The classic Bluetooth radio over QtBluetooth: a classic device discovery as the inquiry,
// QBluetoothLocalDevice for the pairing state and requestPairing (a code the device asks for is
// answered through the desktop's own agent; this program has no code of its own), and an RFCOMM
// QBluetoothSocket as the channel. The platform has no separate baseband connection: opening
// one succeeds while the local adapter is on, and the channel's own connection does the rest.
//
// It needs a Bluetooth adapter to do anything; the build machine has none, so it is compiled
// and kept thin, and the protocols above it are tested against a fake.
class THClassicBluetoothQt : public THClassicBluetooth {
    Q_OBJECT
public:
    explicit THClassicBluetoothQt(QObject *parent = nullptr);
    ~THClassicBluetoothQt() override;

    bool startInquiry() override;
    bool openConnection(const QString &address) override;
    void closeConnection(const QString &address) override;
    bool isPaired(const QString &address) const override;
    bool canPair() const override;
    void requestPairing(const QString &address) override;
    void openChannel(const QString &address, int channel) override;
    void closeChannel() override;
    int mtu() const override { return 990; }
    bool write(const QByteArray &bytes) override;

private:
    bool adapterOn() const;

    std::unique_ptr<QBluetoothLocalDevice> m_local;
    QPointer<QBluetoothDeviceDiscoveryAgent> m_agent;
    QPointer<QBluetoothSocket> m_socket;
    bool m_channelOpen = false;
};
