#pragma once

#include "bluetooth/THBluetoothLEImporter.h"

// Mares computers over Bluetooth LE ("bluelink"): names containing "Mares", writes without
// response, an initialisation command (0x93 0x36) before the device opens, serial numbers of at
// least six digits and the Genius or Icon HD parser by model.
class THImporter_MaresBluelink : public THBluetoothLEImporter {
public:
    // The model of a device-information model number; null for one it does not know.
    static QString modelForNumber(unsigned int modelNumber);

    // The link calls this member's functions: it stops while they are still there.
    ~THImporter_MaresBluelink() override { stopLink(); }

    const Member &member() const override;
    bool acceptsName(const QString &name) const override;
    void chooseCharacteristics(const QList<Characteristic> &found, std::optional<Characteristic> &write,
                               std::optional<Characteristic> &notify, QList<Characteristic> &enable) const override;
    bool beforeDeviceOpen() override;
    thdc::event_callback_t devinfoCallback() const override;
    int diveReceived(const QByteArray &data, THUserData &record) override;
};
