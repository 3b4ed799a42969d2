#pragma once

#include "bluetooth/THBluetoothLEImporter.h"

// Suunto EON computers over Bluetooth LE ("eonsteel-ble"): names containing "EON" or "Suunto",
// characteristics chosen by their properties, short read waits, writes without response after a
// short pause and only while connected; the EON parser, whose serial number and model name the
// record takes after every dive; a dive without a header is passed over.
class THImporter_SuuntoEonBLE : public THBluetoothLEImporter {
public:
    // The link calls this member's functions: it stops while they are still there.
    ~THImporter_SuuntoEonBLE() override { stopLink(); }

    const Member &member() const override;
    bool acceptsName(const QString &name) const override;
    void chooseCharacteristics(const QList<Characteristic> &found, std::optional<Characteristic> &write,
                               std::optional<Characteristic> &notify, QList<Characteristic> &enable) const override;
    void prepareRecord(THUserData &record, const QString &peripheralName) override;
    int diveReceived(const QByteArray &data, THUserData &record) override;
};
