#pragma once

#include "THImageSyncObjectType.h"

#include "platform/store/THManagedObjectID.h"
#include "platform/store/THPredicate.h"

#include <QList>
#include <QString>

// The recipe for one remote image folder: which objects name its files, where those files lie
// on this computer and which folder under the cloud's image root holds them.
class THImageSyncOperation {
public:
    QString imageNameKeyPath; // the attribute holding the file name
    QString alternateKeyPath; // a second file-name attribute sharing the local folder, or empty
    QString imagePathKeyPath; // the derived attribute giving the file's full local path
    QString localBasePath; // the local folder of these images
    unsigned objectType = THImageSyncObjectTypeCertification;
    THPredicatePtr predicate; // null: every object of the entity
    QString remoteName; // the folder under the image root ("gear", "photos/<dive uuid>")
    // For the photos of one dive: that dive, so the photos of all dives are fetched once.
    THManagedObjectID dive;

    // The entity of objectType; empty for an unknown type.
    QString entityName() const;
    // "/images/<remoteName>": where transfers address this folder's files.
    QString remotePath() const;
};

// The ten operations of the catalogue pictures, in the order they are processed. A local folder
// that cannot be made leaves its operation's localBasePath empty.
QList<THImageSyncOperation> THImageSyncFixedOperations();
