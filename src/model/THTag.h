#pragma once

#include "platform/store/THManagedObject.h"

#include <QList>

class THDive;
class THDiveImage;

// A tag on dives (entity "Tag"), found and reused by exact name, with a picture named by file
// name in the tag image folder.
class THTag : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("Tag"); }

    QString name() const;
    QList<THDive *> dives() const;
    // The number of tagged dives.
    int diveCount() const;
    // The number of photos of the tagged dives.
    int photoCount() const;
    // The photos of the tagged dives, dive after dive.
    QList<THDiveImage *> images() const;
    // The picture's file in the tag image folder; empty without a picture or for a name that
    // would leave the folder.
    QString imageFullPath() const;

protected:
    QVariant derivedValueForKey(const QString &key) const override;
    void awakeFromInsert() override;
    // Removes the picture file once the deletion is saved and can no longer be undone; logs why
    // when there is no file to remove.
    void prepareForDeletion() override;
};
