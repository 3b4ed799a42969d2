#pragma once

#include <QString>

// The kind of object an image belongs to; each kind is fetched from one entity.
enum THImageSyncObjectType : unsigned {
    THImageSyncObjectTypeCertification = 0,
    THImageSyncObjectTypeCritter = 1,
    THImageSyncObjectTypeGearItem = 2,
    THImageSyncObjectTypeGearGroup = 3,
    THImageSyncObjectTypeDiver = 4,
    THImageSyncObjectTypeMetadata = 5,
    THImageSyncObjectTypeDiveImage = 6,
    THImageSyncObjectTypeDiveSite = 7,
    THImageSyncObjectTypeDiveLog = 8,
    THImageSyncObjectTypeTag = 9,
};

// The entity of a kind; empty (and logged) for a value outside the table.
QString THImageSyncEntityName(unsigned objectType);
