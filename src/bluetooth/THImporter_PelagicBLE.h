#pragma once

#include "bluetooth/THBluetoothLEImporter.h"

// Pelagic-group computers (Aqualung, Oceanic, Sherwood) over Bluetooth LE ("atom2-ble"): names
// beginning with one of twelve two-letter model prefixes, the Atom2 family of the device layer,
// which asks the computer's Bluetooth name in its handshake, and the Atom2 parser.
class THImporter_PelagicBLE : public THBluetoothLEImporter {
public:
    static const QStringList &namePrefixes();
    // Brand and model of a device-information model number (the name prefix read as a 16-bit
    // big-endian number); "Unknown Manufacturer" and "Unknown Device" for others.
    static std::pair<QString, QString> brandAndModel(unsigned int modelNumber);

    // The link calls this member's functions: it stops while they are still there.
    ~THImporter_PelagicBLE() override { stopLink(); }

    const Member &member() const override;
    bool acceptsName(const QString &name) const override;
    void chooseCharacteristics(const QList<Characteristic> &found, std::optional<Characteristic> &write,
                               std::optional<Characteristic> &notify, QList<Characteristic> &enable) const override;
    thdc::event_callback_t devinfoCallback() const override;
    int diveReceived(const QByteArray &data, THUserData &record) override;
};
