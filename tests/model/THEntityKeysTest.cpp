// The entity key constants against the data model: every constant names a stored attribute or
// relationship of its entity, and every stored attribute and relationship has its constant.

#include "model/THDataModel.h"
#include "model/THEntityKeys.h"
#include "platform/store/THAttributeDescription.h"
#include "platform/store/THEntityDescription.h"
#include "platform/store/THManagedObjectModel.h"
#include "platform/store/THRelationshipDescription.h"

#include <gtest/gtest.h>

#include <QSet>

#include <vector>

TEST(THEntityKeys, EveryConstantIsAStoredKeyAndEveryStoredKeyHasOne)
{
    struct Entity {
        const char *name;
        std::vector<const QString *> keys;
    };
    const Entity entities[] = {
        {"Dive",
         {&THDiveKeys::uuid,
          &THDiveKeys::identifier,
          &THDiveKeys::gasModel,
          &THDiveKeys::decoModel,
          &THDiveKeys::personalMode,
          &THDiveKeys::altitudeMode,
          &THDiveKeys::computer,
          &THDiveKeys::computerSerial,
          &THDiveKeys::dataSource,
          &THDiveKeys::parserType,
          &THDiveKeys::notes,
          &THDiveKeys::weight,
          &THDiveKeys::visibility,
          &THDiveKeys::weather,
          &THDiveKeys::current,
          &THDiveKeys::surfaceConditions,
          &THDiveKeys::entryType,
          &THDiveKeys::boatName,
          &THDiveKeys::boatCaptain,
          &THDiveKeys::diveMaster,
          &THDiveKeys::diveOperator,
          &THDiveKeys::scrubberTimeBefore,
          &THDiveKeys::scrubberTimeAfter,
          &THDiveKeys::signature,
          &THDiveKeys::divelogUuid,
          &THDiveKeys::timezone,
          &THDiveKeys::rawDate,
          &THDiveKeys::dateAdded,
          &THDiveKeys::modified,
          &THDiveKeys::diveNumber,
          &THDiveKeys::repetitiveDiveNumber,
          &THDiveKeys::totalDuration,
          &THDiveKeys::dataType,
          &THDiveKeys::parserVersion,
          &THDiveKeys::rating,
          &THDiveKeys::surfaceInterval,
          &THDiveKeys::maxDepth,
          &THDiveKeys::averageDepth,
          &THDiveKeys::airTemp,
          &THDiveKeys::tempHigh,
          &THDiveKeys::tempLow,
          &THDiveKeys::sampleInterval,
          &THDiveKeys::cns,
          &THDiveKeys::rgbmPercent,
          &THDiveKeys::setPointHigh,
          &THDiveKeys::setPointLow,
          &THDiveKeys::hasAir,
          &THDiveKeys::hasNDT,
          &THDiveKeys::hasPPO2,
          &THDiveKeys::hasTemp,
          &THDiveKeys::decompression,
          &THDiveKeys::syncPhotos,
          &THDiveKeys::samples,
          &THDiveKeys::rawData,
          &THDiveKeys::relationshipDiveSite,
          &THDiveKeys::relationshipDiver,
          &THDiveKeys::relationshipCertification,
          &THDiveKeys::relationshipBuddies,
          &THDiveKeys::relationshipDiveTypes,
          &THDiveKeys::relationshipTags,
          &THDiveKeys::relationshipGearItems,
          &THDiveKeys::relationshipDiveToCritter,
          &THDiveKeys::relationshipTanksAndGases,
          &THDiveKeys::relationshipDiveToEvents,
          &THDiveKeys::relationshipDiveImages}},
        {"DiveSite",
         {&THDiveSiteKeys::uuid, &THDiveSiteKeys::name, &THDiveSiteKeys::location, &THDiveSiteKeys::country,
          &THDiveSiteKeys::bodyOfWater, &THDiveSiteKeys::waterType, &THDiveSiteKeys::difficulty, &THDiveSiteKeys::image,
          &THDiveSiteKeys::lastDivelogImageHash, &THDiveSiteKeys::divelogUuid, &THDiveSiteKeys::zoom,
          &THDiveSiteKeys::notes, &THDiveSiteKeys::gpsLat, &THDiveSiteKeys::gpsLon, &THDiveSiteKeys::altitude,
          &THDiveSiteKeys::modified, &THDiveSiteKeys::relationshipDives}},
        {"Diver",
         {&THDiverKeys::uuid,
          &THDiverKeys::firstName,
          &THDiverKeys::lastName,
          &THDiverKeys::addressStreet,
          &THDiverKeys::addressCity,
          &THDiverKeys::addressState,
          &THDiverKeys::addressPostcode,
          &THDiverKeys::addressCountry,
          &THDiverKeys::emailAddress,
          &THDiverKeys::phone,
          &THDiverKeys::mobile,
          &THDiverKeys::url,
          &THDiverKeys::bloodType,
          &THDiverKeys::emergencyContact,
          &THDiverKeys::photo,
          &THDiverKeys::photoHash,
          &THDiverKeys::divelogUuid,
          &THDiverKeys::birthdate,
          &THDiverKeys::modified,
          &THDiverKeys::previousDiveTime,
          &THDiverKeys::relationshipDives,
          &THDiverKeys::relationshipGearItems,
          &THDiverKeys::relationshipCertifications}},
        {"Buddy", {&THBuddyKeys::uuid, &THBuddyKeys::name, &THBuddyKeys::relationshipDive}},
        {"GearItem",
         {&THGearItemKeys::uuid,
          &THGearItemKeys::type,
          &THGearItemKeys::manufacturer,
          &THGearItemKeys::name,
          &THGearItemKeys::serial,
          &THGearItemKeys::purchasedFrom,
          &THGearItemKeys::currency,
          &THGearItemKeys::warranty,
          &THGearItemKeys::url,
          &THGearItemKeys::image,
          &THGearItemKeys::lastDivelogImageHash,
          &THGearItemKeys::divelogUuid,
          &THGearItemKeys::notes,
          &THGearItemKeys::datePurchase,
          &THGearItemKeys::dateNextService,
          &THGearItemKeys::modified,
          &THGearItemKeys::price,
          &THGearItemKeys::weight,
          &THGearItemKeys::disabled,
          &THGearItemKeys::automaticallyAddsToAllDives,
          &THGearItemKeys::startingDiveNumber,
          &THGearItemKeys::relationshipGearToDives,
          &THGearItemKeys::relationshipOwner,
          &THGearItemKeys::relationshipServiceRecords,
          &THGearItemKeys::relationshipGearGroups}},
        {"GearGroup",
         {&THGearGroupKeys::uuid, &THGearGroupKeys::name, &THGearGroupKeys::image,
          &THGearGroupKeys::automaticallyAddsToAllDives, &THGearGroupKeys::relationshipGearItems}},
        {"ServiceRecord",
         {&THServiceRecordKeys::uuid, &THServiceRecordKeys::serviceDate, &THServiceRecordKeys::relationshipGearItem}},
        {"Tank",
         {&THTankKeys::uuid, &THTankKeys::name, &THTankKeys::type, &THTankKeys::size, &THTankKeys::workingPressure,
          &THTankKeys::isDefault, &THTankKeys::relationshipTankAndGas}},
        {"Gas",
         {&THGasKeys::uuid, &THGasKeys::name, &THGasKeys::oxygen, &THGasKeys::helium, &THGasKeys::maxppO2,
          &THGasKeys::minppO2, &THGasKeys::relationshipTankAndGas}},
        {"TankAndGas",
         {&THTankAndGasKeys::uuid, &THTankAndGasKeys::supplyType, &THTankAndGasKeys::order, &THTankAndGasKeys::airStart,
          &THTankAndGasKeys::airEnd, &THTankAndGasKeys::duration, &THTankAndGasKeys::isDouble,
          &THTankAndGasKeys::relationshipDive, &THTankAndGasKeys::relationshipTank,
          &THTankAndGasKeys::relationshipGas}},
        {"Certification",
         {&THCertificationKeys::uuid, &THCertificationKeys::agency, &THCertificationKeys::name,
          &THCertificationKeys::diverNumber, &THCertificationKeys::instructorName,
          &THCertificationKeys::instructorNumber, &THCertificationKeys::instructorShop, &THCertificationKeys::cardFront,
          &THCertificationKeys::cardBack, &THCertificationKeys::cardFrontHash, &THCertificationKeys::cardBackHash,
          &THCertificationKeys::divelogUuid, &THCertificationKeys::attained, &THCertificationKeys::modified,
          &THCertificationKeys::isDefault, &THCertificationKeys::relationshipDiver,
          &THCertificationKeys::relationshipDives}},
        {"Critter",
         {&THCritterKeys::uuid, &THCritterKeys::name, &THCritterKeys::species, &THCritterKeys::image,
          &THCritterKeys::size, &THCritterKeys::relationshipCritterToDiveImage,
          &THCritterKeys::relationshipCritterToDive, &THCritterKeys::relationshipCritterToCritterCategory}},
        {"CritterCategory",
         {&THCritterCategoryKeys::uuid, &THCritterCategoryKeys::name, &THCritterCategoryKeys::relationshipCritters}},
        {"Tag", {&THTagKeys::uuid, &THTagKeys::name, &THTagKeys::image, &THTagKeys::relationshipDives}},
        {"DiveType", {&THDiveTypeKeys::uuid, &THDiveTypeKeys::name, &THDiveTypeKeys::relationshipTypeToDives}},
        {"Event",
         {&THEventKeys::uuid, &THEventKeys::detail, &THEventKeys::type, &THEventKeys::time,
          &THEventKeys::relationshipEventToDive, &THEventKeys::relationshipEventToDiveImage}},
        {"DiveImage",
         {&THDiveImageKeys::uuid, &THDiveImageKeys::path, &THDiveImageKeys::originalPath, &THDiveImageKeys::position,
          &THDiveImageKeys::relationshipDive, &THDiveImageKeys::relationshipDiveImageToCritter,
          &THDiveImageKeys::relationshipDiveImageToEvent}},
        {"DiveLog",
         {&THDiveLogKeys::uuid, &THDiveLogKeys::name, &THDiveLogKeys::predicate, &THDiveLogKeys::image,
          &THDiveLogKeys::sortOrder}},
        {"Metadata", {&THMetadataKeys::uuid, &THMetadataKeys::identifier, &THMetadataKeys::all}},
    };
    const THManagedObjectModelPtr model = THDataModel::currentModel();
    ASSERT_TRUE(model);
    QSet<QString> covered;
    for (const Entity &entity : entities) {
        SCOPED_TRACE(entity.name);
        const THEntityDescription *description = model->entityForName(QString::fromLatin1(entity.name));
        ASSERT_NE(description, nullptr);
        covered.insert(description->name());
        QSet<QString> constants;
        for (const QString *key : entity.keys)
            constants.insert(*key);
        EXPECT_EQ(constants.size(), qsizetype(entity.keys.size())) << "two constants share a name";
        QSet<QString> stored;
        for (const THAttributeDescription &attribute : description->attributes())
            stored.insert(attribute.name());
        for (const THRelationshipDescription &relationship : description->relationships())
            stored.insert(relationship.name());
        for (const QString &key : stored - constants)
            ADD_FAILURE() << "no constant for " << key.toStdString();
        for (const QString &key : constants - stored)
            ADD_FAILURE() << "a constant names no stored key: " << key.toStdString();
    }
    for (const QString &name : model->entityNames())
        EXPECT_TRUE(covered.contains(name)) << "no constants for the entity " << name.toStdString();
}
