#pragma once

#include "platform/store/THManagedObject.h"

// A diver's certification (entity "Certification"): agency, level, instructor and the pictures
// of the card's two sides, named by file name in the certification image folder.
class THCertification : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("Certification"); }

    // The card pictures' files in the certification image folder; empty without a picture or
    // for a name that would leave the folder.
    QString cardFrontFullPath() const;
    QString cardBackFullPath() const;

protected:
    // A new certification is attained now.
    void awakeFromInsert() override;
    void willSave() override;
    // Removes both card pictures once the deletion is saved; logs each one without a file.
    void prepareForDeletion() override;
};
