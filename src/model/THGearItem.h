#pragma once

#include "platform/store/THManagedObject.h"

#include <QDateTime>
#include <QList>
#include <QStringList>

class THDive;
class THDiver;
class THServiceRecord;

// A piece of gear (entity "GearItem"), dive computers included (type "Computer"), with its
// purchase, price (in `currency`), weight in kilograms, service records and a picture named by
// file name in the gear image folder. The statistics walk the item's dives on every read;
// nothing is cached.
class THGearItem : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("GearItem"); }

    // The localisation keys of the gear types the gear catalogue offers, and their texts.
    static const QStringList &gearTypeKeys();
    static QStringList gearTypes();

    QString type() const;
    QString serial() const;
    QString name() const;
    THDiver *owner() const;
    QList<THDive *> dives() const;

    // "<manufacturer> <name>"; an absent part reads as the localised "UnknownManufacturer" or
    // "GearItemNoName" (an empty one stays empty).
    QString displayValue() const;
    // "<type> (#<serial>)", or the type alone without a serial.
    QString displayTypeAndSerial() const;
    // The type is the localised "Computer" in any letter case.
    bool isComputer() const;
    bool hasImage() const;
    // The picture's file in the gear image folder; empty without a picture or for a name that
    // would leave the folder.
    QString imageFullPath() const;
    // Stores its argument in `image` as it is (the image well stores the file name).
    void setImageFullPath(const QString &value);
    // `weight` in display units (kilograms or pounds), the setter from display units, and the
    // weight with its unit.
    double displayWeight() const;
    void setDisplayWeight(double value);
    QString displayWeightString() const;

    int diveCount() const;
    // The localised "GearCountNone", "GearCountOne", or "GearCount" with the number.
    QString diveCountString() const;
    // The deepest of the item's dives in the short depth form.
    QString maxDepthString() const;
    // The largest dive number of the item's dives; 0 without dives.
    qint64 highestDiveNumber() const;
    // The item's dive that started last; null without dives.
    THDive *latestDive() const;
    // The service records by date, oldest first, and the date of the last one (invalid without).
    QList<THServiceRecord *> serviceRecords() const;
    QDateTime lastService() const;
    // The item's dives' total time in words, and the same labelled "Total Bottom Time: ..."
    // following the short-times setting.
    QString totalBottomTimeString() const;
    QString formattedTotalBottomTimeString() const;
    // The symbol of the item's currency ("$" for "USD"); the code itself when no locale uses it.
    QString currencyCode() const;
    // "THGearItem=(<manufacturer> <name> [<serial>])".
    QString description() const;

protected:
    QVariant derivedValueForKey(const QString &key) const override;
    // A new item is purchased now, in the currency of the current locale.
    void awakeFromInsert() override;
    void willSave() override;
    // Removes the picture file once the deletion is saved and can no longer be undone; logs when
    // there is no file to remove.
    void prepareForDeletion() override;
};
