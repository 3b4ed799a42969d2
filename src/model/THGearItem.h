#pragma once

#include "platform/store/THManagedObject.h"

// A piece of gear (entity "GearItem"), dive computers included (type "Computer"), with its
// purchase, service records and a picture named by file name in the gear image folder.
class THGearItem : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("GearItem"); }

    QString type() const;
    QString serial() const;
    QString name() const;

    // The picture's file in the gear image folder; empty without a picture or for a name that
    // would leave the folder.
    QString imageFullPath() const;

protected:
    // A new item is purchased now, in the currency of the current locale.
    void awakeFromInsert() override;
    void willSave() override;
    // Removes the picture file once the deletion is saved; logs when there is no file to remove.
    void prepareForDeletion() override;
};
