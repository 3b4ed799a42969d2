#pragma once

#include "bluetooth/THLowEnergyCentral.h"

#include <QBluetoothDeviceInfo>
#include <QHash>
#include <QLowEnergyDescriptor>
#include <QPointer>
#include <QSet>
#include <memory>

class QBluetoothDeviceDiscoveryAgent;
class QBluetoothLocalDevice;
class QLowEnergyController;
class QLowEnergyService;

// The Bluetooth LE central over QtBluetooth: the local adapter's state (no adapter is
// "unsupported", an adapter switched off is "powered off" until it reports itself on), a
// low-energy device discovery that reports each device once, one QLowEnergyController per
// peripheral, service objects for discovery, notifications switched through the client
// characteristic configuration descriptor, writes with or without response. A peripheral's
// identifier is its Bluetooth address.
//
// It needs a Bluetooth adapter to do anything; the build machine has none, so it is compiled
// and kept thin, and the protocols above it are tested against fakes.
class THLowEnergyCentralQt : public THLowEnergyCentral {
    Q_OBJECT
public:
    explicit THLowEnergyCentralQt(QObject *parent = nullptr);
    ~THLowEnergyCentralQt() override;

    void start() override;
    int state() const override;
    void scanForPeripherals() override;
    void stopScan() override;
    bool retrievePeripheral(const QString &identifier) override;
    void connectPeripheral(const QString &identifier) override;
    void cancelPeripheralConnection(const QString &identifier) override;
    bool isConnected(const QString &identifier) const override;
    QString peripheralName(const QString &identifier) const override;
    void discoverServices(const QString &identifier, const QList<QBluetoothUuid> &services) override;
    void discoverCharacteristics(const QString &identifier, const QBluetoothUuid &service) override;
    void setNotifyValue(const QString &identifier, const Characteristic &characteristic, bool enabled) override;
    void writeValue(const QString &identifier, const Characteristic &characteristic, const QByteArray &value,
                    bool withResponse) override;
    int maximumWriteValueLength(const QString &identifier) const override;

private:
    struct PendingNotify {
        QLowEnergyDescriptor descriptor;
        Characteristic characteristic;
        bool enabled = false;
    };
    struct Peripheral {
        QBluetoothDeviceInfo info;
        QPointer<QLowEnergyController> controller;
        QHash<QBluetoothUuid, QPointer<QLowEnergyService>> services;
        QList<QBluetoothUuid> serviceFilter;
        QList<PendingNotify> pendingNotify;
        bool connected = false;
        bool discoveringServices = false;
    };

    Peripheral *peripheral(const QString &identifier);
    const Peripheral *peripheral(const QString &identifier) const;
    QLowEnergyService *service(const QString &identifier, const QBluetoothUuid &uuid);
    void watchService(const QString &identifier, QLowEnergyService *service);
    void later(std::function<void()> call);

    std::unique_ptr<QBluetoothLocalDevice> m_local;
    QBluetoothDeviceDiscoveryAgent *m_agent = nullptr;
    QSet<QString> m_reported;
    QHash<QString, Peripheral> m_peripherals;
};
