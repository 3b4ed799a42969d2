#pragma once

#include "platform/store/THManagedObject.h"

// A dive site (entity "DiveSite"): name, place, position in decimal degrees and its picture,
// named by file name in the site image folder.
class THDiveSite : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("DiveSite"); }

    // The picture's file in the site image folder; empty without a picture or for a name that
    // would leave the folder.
    QString imageFullPath() const;

protected:
    void awakeFromInsert() override;
    void willSave() override;
    // Removes the site's picture file once the deletion is saved, as the other entities that
    // own a picture do; a missing file is not reported.
    void prepareForDeletion() override;
};
