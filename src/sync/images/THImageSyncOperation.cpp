/*
 * Holds the fixed tables of photo sync: the entity behind each image type, and the name attribute,
 * local folder and remote folder that go together for each catalogue picture. The recipes are
 * built afresh from a constant table on each call and returned by value, so a caller can change
 * its list freely. Entity name and remote path are worked out from a recipe's fields when asked
 * for, so they follow later changes to those fields.
 */
#include "THImageSyncOperation.h"

#include "model/THEntityKeys.h"
#include "model/THUtilities+Store.h"
#include "platform/THLog.h"
#include "util/THUtilities.h"

QString THImageSyncEntityName(unsigned objectType)
{
    // Indexed by the enum's value, so the order must match THImageSyncObjectType: 2 gives
    // "GearItem", 9 gives "Tag".
    static const char *const names[] = {"Certification", "Critter",   "GearItem", "GearGroup", "Diver",
                                        "Metadata",      "DiveImage", "DiveSite", "DiveLog",   "Tag"};
    // The type is unsigned, so one comparison covers every bad value; with ten names, 10 is the
    // first to be refused.
    if (objectType >= std::size(names)) {
        THLog(QStringLiteral("SyncManager: Unknown image object type: %1").arg(objectType));
        return QString();
    }
    return QString::fromLatin1(names[objectType]);
}

QString THImageSyncOperation::entityName() const
{
    return THImageSyncEntityName(objectType);
}

QString THImageSyncOperation::remotePath() const
{
    return QStringLiteral("/%1/%2").arg(THUtilities::ensembleImageIdentifier(), remoteName);
}

QList<THImageSyncOperation> THImageSyncFixedOperations()
{
    // The folder is kept as a function, not as a path, so that the table itself asks for no
    // folder.
    struct Row {
        unsigned type;
        QString name;
        QString alternate;
        QString path;
        QString (*folder)(THError *);
        const char *remote;
    };
    // Certification has two rows because a card has two sides: both use one local folder, each
    // names the other's attribute as its alternate, and their files go to separate remote folders.
    static const Row rows[] = {
        {THImageSyncObjectTypeMetadata,
         THMetadataKeys::all,
         {},
         THMetadataKeys::allFullPath,
         &THUtilities::metaImageFolder,
         "meta"},
        {THImageSyncObjectTypeCritter,
         THCritterKeys::image,
         {},
         THCritterKeys::imageFullPath,
         &THUtilities::critterImageFolder,
         "critters"},
        {THImageSyncObjectTypeGearItem,
         THGearItemKeys::image,
         {},
         THGearItemKeys::imageFullPath,
         &THUtilities::gearImageFolder,
         "gear"},
        {THImageSyncObjectTypeGearGroup,
         THGearGroupKeys::image,
         {},
         THGearGroupKeys::imageFullPath,
         &THUtilities::groupImageFolder,
         "gear_groups"},
        {THImageSyncObjectTypeTag,
         THTagKeys::image,
         {},
         THTagKeys::imageFullPath,
         &THUtilities::tagImageFolder,
         "tags"},
        {THImageSyncObjectTypeDiveSite,
         THDiveSiteKeys::image,
         {},
         THDiveSiteKeys::imageFullPath,
         &THUtilities::siteImageFolder,
         "sites"},
        {THImageSyncObjectTypeDiver,
         THDiverKeys::photo,
         {},
         THDiverKeys::photoFullPath,
         &THUtilities::personalImageFolder,
         "divers"},
        {THImageSyncObjectTypeCertification, THCertificationKeys::cardFront, THCertificationKeys::cardBack,
         THCertificationKeys::cardFrontFullPath, &THUtilities::certificationImageFolder, "certFront"},
        {THImageSyncObjectTypeCertification, THCertificationKeys::cardBack, THCertificationKeys::cardFront,
         THCertificationKeys::cardBackFullPath, &THUtilities::certificationImageFolder, "certBack"},
        {THImageSyncObjectTypeDiveLog,
         THDiveLogKeys::image,
         {},
         THDiveLogKeys::imageFullPath,
         &THUtilities::diveLogImageFolder,
         "smart_logs"},
    };
    QList<THImageSyncOperation> operations;
    for (const Row &row : rows) {
        // The predicate and the dive keep their defaults, so each recipe covers all objects of its
        // entity.
        THImageSyncOperation operation;
        operation.objectType = row.type;
        operation.imageNameKeyPath = row.name;
        operation.alternateKeyPath = row.alternate;
        operation.imagePathKeyPath = row.path;
        // Asked for again on each call. The error is not collected, so an empty path is the only
        // sign of failure here.
        operation.localBasePath = row.folder(nullptr);
        operation.remoteName = QString::fromLatin1(row.remote);
        operations.append(operation);
    }
    return operations;
}
