#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

// A small classic Bluetooth radio: what the classic link needs. An inquiry for devices in
// range, the connection to a device, its pairing, one RFCOMM channel with reads and writes.
// Answers come through signals from the event loop of the thread it lives on; used on one
// thread.
//
// THClassicBluetoothQt is the one over QtBluetooth; tests use a fake in front of a simulated
// computer. THBluetoothAdapters makes the one a run uses.
class THClassicBluetooth : public QObject {
    Q_OBJECT
public:
    struct Device {
        QString address;
        QString name;
    };

    explicit THClassicBluetooth(QObject *parent = nullptr) : QObject(parent) {}

    // Starts an inquiry; false when it cannot start. inquiryFinished reports what it found.
    virtual bool startInquiry() = 0;
    // Opens the connection to the device (synchronous): true when connected.
    virtual bool openConnection(const QString &address) = 0;
    virtual void closeConnection(const QString &address) = 0;
    virtual bool isPaired(const QString &address) const = 0;
    // True when this computer can pair devices.
    virtual bool canPair() const = 0;
    // Pairs the device; pairingFinished tells how it went (the desktop's own agent asks the user
    // for a code when the device wants one).
    virtual void requestPairing(const QString &address) = 0;
    // Opens an RFCOMM channel to the device; channelOpened tells how it went.
    virtual void openChannel(const QString &address, int channel) = 0;
    virtual void closeChannel() = 0;
    // The most bytes one write carries.
    virtual int mtu() const = 0;
    // Writes on the open channel; false when the write failed.
    virtual bool write(const QByteArray &bytes) = 0;

Q_SIGNALS:
    void inquiryFinished(const QList<THClassicBluetooth::Device> &devices);
    void pairingFinished(const QString &address, bool paired);
    void channelOpened(bool success);
    void dataReceived(const QByteArray &bytes);
    // The open channel was closed by the device or the radio.
    void channelClosed();
};
