#pragma once

#include "bluetooth/THBluetoothLEImporter.h"

// Deep Six computers and their kin (Crest, Genesis, Tusa) over Bluetooth LE ("excursion"): one
// characteristic that takes commands and notifies answers, reads that look for bytes every 0.1 s
// for up to 10 s, the brand from the advertised name and serial numbers "<letter>BK<number>".
class THImporter_Deepsix : public THBluetoothLEImporter {
public:
    // The brand of an advertised name.
    static QString brandForName(const QString &name);
    // Model and serial letter of a brand.
    static std::pair<QString, QString> modelAndLetter(const QString &brand);

    // The link calls this member's functions: it stops while they are still there.
    ~THImporter_Deepsix() override { stopLink(); }

    const Member &member() const override;
    bool acceptsName(const QString &name) const override;
    void chooseCharacteristics(const QList<Characteristic> &found, std::optional<Characteristic> &write,
                               std::optional<Characteristic> &notify, QList<Characteristic> &enable) const override;
    void prepareRecord(THUserData &record, const QString &peripheralName) override;
    thdc::event_callback_t devinfoCallback() const override;
    int diveReceived(const QByteArray &data, THUserData &record) override;
};
