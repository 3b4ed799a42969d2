#include "THImageSyncOperation.h"

#include "model/THUtilities+Store.h"
#include "platform/THLog.h"
#include "util/THUtilities.h"

QString THImageSyncEntityName(unsigned objectType)
{
    static const char *const names[] = {"Certification", "Critter",   "GearItem", "GearGroup", "Diver",
                                        "Metadata",      "DiveImage", "DiveSite", "DiveLog",   "Tag"};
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
    struct Row {
        unsigned type;
        const char *name;
        const char *alternate;
        const char *path;
        QString (*folder)(THError *);
        const char *remote;
    };
    static const Row rows[] = {
        {THImageSyncObjectTypeMetadata, "all", "", "allFullPath", &THUtilities::metaImageFolder, "meta"},
        {THImageSyncObjectTypeCritter, "image", "", "imageFullPath", &THUtilities::critterImageFolder, "critters"},
        {THImageSyncObjectTypeGearItem, "image", "", "imageFullPath", &THUtilities::gearImageFolder, "gear"},
        {THImageSyncObjectTypeGearGroup, "image", "", "imageFullPath", &THUtilities::groupImageFolder, "gear_groups"},
        {THImageSyncObjectTypeTag, "image", "", "imageFullPath", &THUtilities::tagImageFolder, "tags"},
        {THImageSyncObjectTypeDiveSite, "image", "", "imageFullPath", &THUtilities::siteImageFolder, "sites"},
        {THImageSyncObjectTypeDiver, "photo", "", "photoFullPath", &THUtilities::personalImageFolder, "divers"},
        {THImageSyncObjectTypeCertification, "cardFront", "cardBack", "cardFrontFullPath",
         &THUtilities::certificationImageFolder, "certFront"},
        {THImageSyncObjectTypeCertification, "cardBack", "cardFront", "cardBackFullPath",
         &THUtilities::certificationImageFolder, "certBack"},
        {THImageSyncObjectTypeDiveLog, "image", "", "imageFullPath", &THUtilities::diveLogImageFolder, "smart_logs"},
    };
    QList<THImageSyncOperation> operations;
    for (const Row &row : rows) {
        THImageSyncOperation operation;
        operation.objectType = row.type;
        operation.imageNameKeyPath = QString::fromLatin1(row.name);
        operation.alternateKeyPath = QString::fromLatin1(row.alternate);
        operation.imagePathKeyPath = QString::fromLatin1(row.path);
        operation.localBasePath = row.folder(nullptr);
        operation.remoteName = QString::fromLatin1(row.remote);
        operations.append(operation);
    }
    return operations;
}
