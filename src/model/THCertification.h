#pragma once

#include "platform/store/THManagedObject.h"

class THDiver;

// A diver's certification (entity "Certification"): agency, level, instructor and the pictures
// of the card's two sides, named by file name in the certification image folder. Each diver
// has at most one default certification, which downloaded dives receive.
class THCertification : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("Certification"); }

    THDiver *diver() const;
    bool isDefault() const;
    // Marks or unmarks this certification as its diver's default; marking it clears the mark of
    // the diver's other certifications, so that a diver has at most one.
    void setDefault(bool isDefault);

    // The non-empty ones of agency and name joined by a blank; "Unknown Certification" when
    // both are empty.
    QString displayName() const;
    int diveCount() const;
    bool hasDives() const;

    // The card pictures' files in the certification image folder; empty without a picture or
    // for a name that would leave the folder.
    QString cardFrontFullPath() const;
    QString cardBackFullPath() const;
    // Store their argument in `cardFront` (`cardBack`) as it is (card wells store file names).
    void setCardFrontFullPath(const QString &value);
    void setCardBackFullPath(const QString &value);

protected:
    QVariant derivedValueForKey(const QString &key) const override;
    // A new certification is attained now.
    void awakeFromInsert() override;
    void willSave() override;
    // Removes both card pictures once the deletion is saved and can no longer be undone; logs
    // each one without a file.
    void prepareForDeletion() override;
};
