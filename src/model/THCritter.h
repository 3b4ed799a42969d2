#pragma once

#include "platform/store/THManagedObject.h"

// A kind of marine life (entity "Critter"): common and species name, its category, the dives and
// photos it was seen on, and a picture named by file name in the critter image folder.
class THCritter : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("Critter"); }

    // The picture's file in the critter image folder; empty without a picture or for a name that
    // would leave the folder.
    QString imageFullPath() const;

protected:
    void awakeFromInsert() override;
    // Removes the picture file once the deletion is saved; a missing file is not reported.
    void prepareForDeletion() override;
};
