#pragma once

#include <QBluetoothUuid>
#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

// A small Bluetooth LE central: what the Bluetooth LE links and importers need of the radio.
// It scans, connects, discovers services and characteristics, switches notifications, writes
// and reports values. Peripherals are named by an identifier (their Bluetooth address here).
// Every operation answers through a signal later, from the event loop of the thread the central
// lives on; a central is used on one thread.
//
// THLowEnergyCentralQt is the one over QtBluetooth; tests use fakes in front of simulated
// computers. THBluetoothAdapters makes the central a run uses.
class THLowEnergyCentral : public QObject {
    Q_OBJECT
public:
    // The radio's state, numbered as the platform numbers its central manager's states (the
    // number goes into log lines).
    enum State {
        StateUnknown = 0,
        StateResetting = 1,
        StateUnsupported = 2,
        StateUnauthorized = 3,
        StatePoweredOff = 4,
        StatePoweredOn = 5,
    };
    // Characteristic properties, as bits.
    enum Property {
        PropertyRead = 0x02,
        PropertyWriteWithoutResponse = 0x04,
        PropertyWrite = 0x08,
        PropertyNotify = 0x10,
        PropertyIndicate = 0x20,
    };
    struct Characteristic {
        QBluetoothUuid service;
        QBluetoothUuid uuid;
        int properties = 0;
        bool operator==(const Characteristic &other) const { return service == other.service && uuid == other.uuid; }
    };

    explicit THLowEnergyCentral(QObject *parent = nullptr) : QObject(parent) {}

    // Reports the state (stateChanged), now and whenever it changes.
    virtual void start() = 0;
    virtual int state() const = 0;

    // Every peripheral in range, each reported once (no service filter).
    virtual void scanForPeripherals() = 0;
    virtual void stopScan() = 0;
    // True when a peripheral of that identifier is known without a scan (it can be connected).
    virtual bool retrievePeripheral(const QString &identifier) = 0;
    virtual void connectPeripheral(const QString &identifier) = 0;
    virtual void cancelPeripheralConnection(const QString &identifier) = 0;
    virtual bool isConnected(const QString &identifier) const = 0;
    virtual QString peripheralName(const QString &identifier) const = 0;

    // Services (all of them when services is empty), then the characteristics of one.
    virtual void discoverServices(const QString &identifier, const QList<QBluetoothUuid> &services) = 0;
    virtual void discoverCharacteristics(const QString &identifier, const QBluetoothUuid &service) = 0;
    virtual void setNotifyValue(const QString &identifier, const Characteristic &characteristic, bool enabled) = 0;
    virtual void writeValue(const QString &identifier, const Characteristic &characteristic, const QByteArray &value,
                            bool withResponse) = 0;
    // The most bytes one write (or notification) may carry on the connection.
    virtual int maximumWriteValueLength(const QString &identifier) const = 0;

Q_SIGNALS:
    void stateChanged(int state);
    void peripheralDiscovered(const QString &identifier, const QString &name);
    void peripheralConnected(const QString &identifier);
    void peripheralConnectFailed(const QString &identifier, const QString &error);
    void peripheralDisconnected(const QString &identifier);
    // error is empty on success.
    void servicesDiscovered(const QString &identifier, const QList<QBluetoothUuid> &services, const QString &error);
    void characteristicsDiscovered(const QString &identifier, const QBluetoothUuid &service,
                                   const QList<THLowEnergyCentral::Characteristic> &characteristics,
                                   const QString &error);
    void notificationStateChanged(const QString &identifier, const THLowEnergyCentral::Characteristic &characteristic,
                                  bool notifying, const QString &error);
    void valueUpdated(const QString &identifier, const THLowEnergyCentral::Characteristic &characteristic,
                      const QByteArray &value, const QString &error);
    // A write with response that was confirmed (empty error) or refused.
    void valueWritten(const QString &identifier, const THLowEnergyCentral::Characteristic &characteristic,
                      const QString &error);
};

Q_DECLARE_METATYPE(THLowEnergyCentral::Characteristic)
