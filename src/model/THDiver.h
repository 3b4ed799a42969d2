#pragma once

#include "platform/store/THManagedObject.h"

// A diver (entity "Diver"): names, address, contacts and a photo, named by file name in the
// diver image folder.
class THDiver : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("Diver"); }

    // The photo's file in the diver image folder; empty without a photo or for a name that
    // would leave the folder.
    QString photoFullPath() const;

protected:
    void awakeFromInsert() override;
    void willSave() override;
    // Removes the photo file once the deletion is saved; logs when there is no file to remove.
    void prepareForDeletion() override;
};
