#pragma once

#include "platform/store/THManagedObject.h"

#include <QList>

class THGearItem;

// A named set of gear items that are added to dives together (entity "GearGroup"), with a
// picture named by file name in the group image folder.
class THGearGroup : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("GearGroup"); }

    QList<THGearItem *> items() const;
    // "<n> Item" or "<n> Items" (not localised), and "<name> (<n> Items)".
    QString itemCount() const;
    QString nameWithItemCount() const;
    // "<total weight> • <total price>": the items' weights with the weight unit and their prices
    // in the currency format.
    QString displayContentsString() const;

    // The picture's file in the group image folder; empty without a picture or for a name that
    // would leave the folder.
    QString imageFullPath() const;

protected:
    QVariant derivedValueForKey(const QString &key) const override;
    void awakeFromInsert() override;
    // Removes the picture file once the deletion is saved and can no longer be undone; logs when
    // there is no file to remove.
    void prepareForDeletion() override;
};
