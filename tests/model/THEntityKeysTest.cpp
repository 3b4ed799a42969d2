// The entity key constants against the data model: every constant names a stored attribute,
// relationship or derived key of its entity, and every one of those has its constant.

#include "model/THDataModel.h"
#include "model/THEntityKeys.h"
#include "platform/store/THAttributeDescription.h"
#include "platform/store/THEntityDescription.h"
#include "platform/store/THManagedObjectModel.h"
#include "platform/store/THRelationshipDescription.h"

#include <gtest/gtest.h>

#include <QSet>

#include <vector>

// Compares a hand-written table with the model in both directions, entity by entity. Only
// attributes and relationships count as stored here; derived keys have their own table in the next
// test, so listing a constant under the wrong kind fails as well. C++ cannot enumerate the members
// of a key struct, which is why each constant is written out. Whoever adds, renames or removes an
// attribute or relationship has to change the model, the constant and this table together.
TEST(THEntityKeys, EveryConstantIsAStoredKeyAndEveryStoredKeyHasOne)
{
    // One row of the table: an entity name and the constants that should cover it. The type is
    // local to this test; the derived-key test declares its own of the same shape.
    struct Entity {
        const char *name;
        // Pointers rather than copies, so building the table only takes addresses; the text of a
        // constant is read later, when the loop dereferences it. A constant that was removed from
        // its key struct but is still listed stops the build instead of failing at run time.
        std::vector<const QString *> keys;
    };
    // The order of rows and of keys inside a row has no effect, since both end up in sets.
    // Relationship constants sit in the same list as attribute constants. For example, the
    // DiveType row has two attributes, uuid and name, and one relationship,
    // relationshipTypeToDives, so exactly three stored names are expected from the model.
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
    // Held in a local for the whole test, because the plain description pointers used below are
    // looked up through it.
    const THManagedObjectModelPtr model = THDataModel::currentModel();
    // Fatal on purpose: everything after this line dereferences the model.
    ASSERT_TRUE(model);
    // Gathers the entities the table has dealt with, for the coverage check after the loop.
    // Without it an entity that has no row would go unnoticed, because the loop only visits rows.
    QSet<QString> covered;
    for (const Entity &entity : entities) {
        // Adds the entity name to every failure raised in this round. The messages below print
        // only the key, and a key such as uuid or name occurs in many entities. The trace ends
        // with the loop body, so it does not leak into the next row.
        SCOPED_TRACE(entity.name);
        const THEntityDescription *description = model->entityForName(QString::fromLatin1(entity.name));
        // A row whose entity is not found ends the whole test, not just this round, because the
        // lines below dereference the description. Later rows and the coverage check are then not
        // reached, so put this failure right before reading anything into the rest.
        ASSERT_NE(description, nullptr);
        // Records the name the description reports, not the one typed in the row, so the final
        // comparison is between names that both come from the model.
        covered.insert(description->name());
        // Starts empty for each entity, so key names have to be unique only within one entity.
        // Constants of different entities may hold the same text.
        QSet<QString> constants;
        for (const QString *key : entity.keys)
            constants.insert(*key);
        // A set drops repeats, so it ends up smaller than the list when two constants hold the
        // same text, or when one constant is listed twice. With the three Metadata keys, two equal
        // texts would give 2 against 3. The cast turns the unsigned vector size into the signed
        // type that the set size is compared with. The check is not fatal, so the key comparison
        // still runs.
        EXPECT_EQ(constants.size(), qsizetype(entity.keys.size())) << "two constants share a name";
        // Attribute and relationship names go into one set because the constants are not split by
        // kind either. A constant is accepted whichever of the two it names.
        QSet<QString> stored;
        for (const THAttributeDescription &attribute : description->attributes())
            stored.insert(attribute.name());
        for (const THRelationshipDescription &relationship : description->relationships())
            stored.insert(relationship.name());
        // First direction: what the model stores and the table lacks. The difference is a new set,
        // which the range-based loop keeps alive while it runs. Each missing key adds its own
        // non-fatal failure, so one run shows the full list. If image were left out of the Tag
        // row, this set would hold just image.
        for (const QString &key : stored - constants)
            ADD_FAILURE() << "no constant for " << key.toStdString();
        // Second direction: what the table lists and the model does not store. A misspelt constant
        // shows up in both loops: if a constant read nmae instead of name, the loop above would
        // report name and this one nmae. A key that is only derived is reported here too, as
        // derived keys are never put into the stored set.
        for (const QString &key : constants - stored)
            ADD_FAILURE() << "a constant names no stored key: " << key.toStdString();
    }
    // The reverse of the loop over rows: each entity of the model must have been visited. A new
    // entity therefore fails here until it gets a row, even before its keys are looked at.
    for (const QString &name : model->entityNames())
        EXPECT_TRUE(covered.contains(name)) << "no constants for the entity " << name.toStdString();
}

// The same two-way comparison for keys that are computed instead of stored. Keeping the tables
// apart also pins down the kind of each key: THDiveKeys::weight belongs to the stored table and
// THDiveKeys::weightNumber to this one. Turning an attribute into a derived key, or the other way
// round, means moving its constant from one table to the other.
TEST(THEntityKeys, EveryDerivedConstantIsADerivedKeyAndEveryDerivedKeyHasOne)
{
    struct Entity {
        const char *name;
        // May be empty here, unlike in the stored table where each row lists at least uuid.
        std::vector<const QString *> keys;
    };
    // An entity without derived keys still needs its row, as ServiceRecord and CritterCategory
    // show with their empty lists. The row satisfies the coverage check at the end, and it states
    // that there are none: as soon as the model gains a derived key for such an entity, the
    // comparison reports it.
    const Entity entities[] = {
        {"Dive",
         {&THDiveKeys::date,
          &THDiveKeys::year,
          &THDiveKeys::displayTimezone,
          &THDiveKeys::hasProfile,
          &THDiveKeys::sampleOptions,
          &THDiveKeys::hasBPM,
          &THDiveKeys::hasAir2,
          &THDiveKeys::hasDeco,
          &THDiveKeys::hasTTS,
          &THDiveKeys::tanksAndGases,
          &THDiveKeys::computerItem,
          &THDiveKeys::displayMaxDepth,
          &THDiveKeys::displayMaxDepthWithUnits,
          &THDiveKeys::displayAverageDepth,
          &THDiveKeys::displayAverageDepthWithUnits,
          &THDiveKeys::airStart,
          &THDiveKeys::airEnd,
          &THDiveKeys::airUsed,
          &THDiveKeys::displayAirStart,
          &THDiveKeys::displayStartingAirWithUnits,
          &THDiveKeys::displayAirEnd,
          &THDiveKeys::displayEndingAirWithUnits,
          &THDiveKeys::displayAirUsed,
          &THDiveKeys::displayAirTemp,
          &THDiveKeys::displayAirTempWithUnits,
          &THDiveKeys::displayTempHigh,
          &THDiveKeys::displayTempHighWithUnits,
          &THDiveKeys::displayTempLow,
          &THDiveKeys::displayTempLowWithUnits,
          &THDiveKeys::temperatureRangeString,
          &THDiveKeys::weightNumber,
          &THDiveKeys::totalDurationMinutes,
          &THDiveKeys::totalDurationDisplay,
          &THDiveKeys::totalDurationString,
          &THDiveKeys::surfaceIntervalDisplay,
          &THDiveKeys::surfaceIntervalString,
          &THDiveKeys::bottomTime,
          &THDiveKeys::bottomTimeStr,
          &THDiveKeys::endDate,
          &THDiveKeys::dateExit,
          &THDiveKeys::decompressionString,
          &THDiveKeys::hasAirString,
          &THDiveKeys::ratingStr,
          &THDiveKeys::displayRgbmPercent,
          &THDiveKeys::hasNotes,
          &THDiveKeys::notesSearchable,
          &THDiveKeys::displayLocation,
          &THDiveKeys::hasImages,
          &THDiveKeys::images,
          &THDiveKeys::imageCount,
          &THDiveKeys::critters,
          &THDiveKeys::crittersCount,
          &THDiveKeys::buddies,
          &THDiveKeys::types,
          &THDiveKeys::tags,
          &THDiveKeys::tanks,
          &THDiveKeys::gasesUsed,
          &THDiveKeys::gearUsed,
          &THDiveKeys::oxygenContent,
          &THDiveKeys::hasHelium,
          &THDiveKeys::nitroxEnrichment,
          &THDiveKeys::nitroxEnrichmentStr,
          &THDiveKeys::displayNitroxEnrichment,
          &THDiveKeys::rmvRate,
          &THDiveKeys::sacRate,
          &THDiveKeys::displayRMVRateWithUnits,
          &THDiveKeys::displaySACRateWithUnits}},
        {"DiveSite",
         {&THDiveSiteKeys::averageTemperature,
          &THDiveSiteKeys::averageRating,
          &THDiveSiteKeys::averageRatingString,
          &THDiveSiteKeys::maxDepth,
          &THDiveSiteKeys::diveCount,
          &THDiveSiteKeys::hasDives,
          &THDiveSiteKeys::coordinate,
          &THDiveSiteKeys::displayGPS,
          &THDiveSiteKeys::hasGPS,
          &THDiveSiteKeys::displayLatitude,
          &THDiveSiteKeys::displayLongitude,
          &THDiveSiteKeys::displayAltitude,
          &THDiveSiteKeys::formattedDisplayName,
          &THDiveSiteKeys::formattedArea,
          &THDiveSiteKeys::hasImage,
          &THDiveSiteKeys::imageFullPath,
          &THDiveSiteKeys::displayImageFullPath,
          &THDiveSiteKeys::averageDepth,
          &THDiveSiteKeys::displayAverageDepth,
          &THDiveSiteKeys::displayMaxDepth,
          &THDiveSiteKeys::displayAverageTemperature,
          &THDiveSiteKeys::images,
          &THDiveSiteKeys::formattedDisplayNameReverse,
          &THDiveSiteKeys::title,
          &THDiveSiteKeys::subtitle}},
        {"Diver",
         {&THDiverKeys::deepestDive, &THDiverKeys::deepestDiveDisplay, &THDiverKeys::longestDive,
          &THDiverKeys::longestDiveDisplay, &THDiverKeys::cumulativeDepth, &THDiverKeys::diveCount,
          &THDiverKeys::highestDiveNumber, &THDiverKeys::timeSinceLastDive, &THDiverKeys::uniqueDiveSites,
          &THDiverKeys::totalBottomTime, &THDiverKeys::totalBottomTimeIncludingPrevious, &THDiverKeys::certifications,
          &THDiverKeys::defaultCertification, &THDiverKeys::displayName, &THDiverKeys::hasImage,
          &THDiverKeys::photoFullPath, &THDiverKeys::piecesOfGearDisplay, &THDiverKeys::piecesOfGearDisplayActive,
          &THDiverKeys::previousDiveTimeDisplay}},
        {"Buddy", {&THBuddyKeys::diveCount}},
        {"GearItem",
         {&THGearItemKeys::currencyCode,
          &THGearItemKeys::hasImage,
          &THGearItemKeys::imageFullPath,
          &THGearItemKeys::isComputer,
          &THGearItemKeys::shouldHideComputerFields,
          &THGearItemKeys::displayValue,
          &THGearItemKeys::displayTypeAndSerial,
          &THGearItemKeys::diveCount,
          &THGearItemKeys::diveCountString,
          &THGearItemKeys::maxDepthString,
          &THGearItemKeys::totalBottomTimeString,
          &THGearItemKeys::formattedTotalBottomTimeString,
          &THGearItemKeys::hasDives,
          &THGearItemKeys::displayWeight,
          &THGearItemKeys::displayWeightString,
          &THGearItemKeys::owner,
          &THGearItemKeys::serviceRecords,
          &THGearItemKeys::lastService,
          &THGearItemKeys::highestDiveNumber,
          &THGearItemKeys::latestDive}},
        {"GearGroup",
         {&THGearGroupKeys::imageFullPath, &THGearGroupKeys::itemCount, &THGearGroupKeys::displayContentsString,
          &THGearGroupKeys::nameWithItemCount}},
        {"ServiceRecord", {}},
        {"Tank",
         {&THTankKeys::displayImage, &THTankKeys::displayName, &THTankKeys::displaySize,
          &THTankKeys::divesCountString}},
        {"Gas",
         {&THGasKeys::nitrogen, &THGasKeys::displayImage, &THGasKeys::divesCountString, &THGasKeys::displayGasContent,
          &THGasKeys::displayName, &THGasKeys::gasType}},
        {"TankAndGas",
         {&THTankAndGasKeys::displayGasImage, &THTankAndGasKeys::gasModel, &THTankAndGasKeys::gasDisplayName,
          &THTankAndGasKeys::tankDisplayName, &THTankAndGasKeys::displayDuration, &THTankAndGasKeys::displayAirStart,
          &THTankAndGasKeys::displayAirEnd, &THTankAndGasKeys::airUsed, &THTankAndGasKeys::displayAirUsed,
          &THTankAndGasKeys::tankSize, &THTankAndGasKeys::sacRate, &THTankAndGasKeys::rmvRate,
          &THTankAndGasKeys::displayAverageDepth, &THTankAndGasKeys::displayAverageDepthWithUnits,
          &THTankAndGasKeys::displaySacRateWithUnits, &THTankAndGasKeys::displayProfileStart,
          &THTankAndGasKeys::displayRMVRateWithUnits}},
        {"Certification",
         {&THCertificationKeys::cardFrontFullPath, &THCertificationKeys::cardBackFullPath,
          &THCertificationKeys::displayName, &THCertificationKeys::diveCount, &THCertificationKeys::hasDives}},
        {"Critter",
         {&THCritterKeys::averageDepth, &THCritterKeys::displayAverageDepth, &THCritterKeys::displayAverageTemp,
          &THCritterKeys::images, &THCritterKeys::dives, &THCritterKeys::diveCount, &THCritterKeys::locations,
          &THCritterKeys::imageFullPath, &THCritterKeys::displayImageFullPath, &THCritterKeys::displayName,
          &THCritterKeys::displaySpecies}},
        {"CritterCategory", {}},
        {"Tag", {&THTagKeys::diveCount, &THTagKeys::photoCount, &THTagKeys::images, &THTagKeys::imageFullPath}},
        {"DiveType", {&THDiveTypeKeys::diveCount}},
        {"Event", {&THEventKeys::displayType}},
        {"DiveImage",
         {&THDiveImageKeys::fullPath, &THDiveImageKeys::imageRepresentation, &THDiveImageKeys::previewItemURL,
          &THDiveImageKeys::imageUID, &THDiveImageKeys::imageRepresentationType, &THDiveImageKeys::imageTitle,
          &THDiveImageKeys::previewItemTitle}},
        {"DiveLog", {&THDiveLogKeys::imageFullPath}},
        {"Metadata", {&THMetadataKeys::installationId, &THMetadataKeys::allFullPath}},
    };
    const THManagedObjectModelPtr model = THDataModel::currentModel();
    ASSERT_TRUE(model);
    // Filled and used as in the stored test, but independently of it: a row in the other table
    // does not count for this one.
    QSet<QString> covered;
    for (const Entity &entity : entities) {
        SCOPED_TRACE(entity.name);
        const THEntityDescription *description = model->entityForName(QString::fromLatin1(entity.name));
        // Fatal because the derived keys are read through this pointer; the remaining rows are
        // skipped when it fails.
        ASSERT_NE(description, nullptr);
        covered.insert(description->name());
        QSet<QString> constants;
        for (const QString *key : entity.keys)
            constants.insert(*key);
        // For an empty row both sides are 0 and the check passes. Otherwise a smaller set means
        // that two pointers in the row lead to the same text.
        EXPECT_EQ(constants.size(), qsizetype(entity.keys.size())) << "two constants share a name";
        // Holds only the names of the derived keys. What the model keeps with each name plays no
        // part in this test.
        QSet<QString> derived;
        // Explicit iterators are used because the name is the key of the container, and a
        // range-based loop over a Qt map or hash would give the values. The accessor is called
        // anew for the start and in each end comparison, so the loop relies on it handing out the
        // same container every time.
        for (auto it = description->derivedKeys().cbegin(); it != description->derivedKeys().cend(); ++it)
            derived.insert(it.key());
        // Catches a derived key added to the model without a constant, or with one that was not
        // listed above. DiveType has a single entry, diveCount; a second derived key there would
        // make this difference hold one name.
        for (const QString &key : derived - constants)
            ADD_FAILURE() << "no constant for the derived key " << key.toStdString();
        // Catches a constant left behind after its derived key was renamed or dropped, and also an
        // attribute or relationship constant that was put into this table by mistake.
        for (const QString &key : constants - derived)
            ADD_FAILURE() << "a constant names no derived key: " << key.toStdString();
    }
    // Makes an explicit row compulsory for each entity, so having no derived keys is a stated fact
    // and not an oversight.
    for (const QString &name : model->entityNames())
        EXPECT_TRUE(covered.contains(name)) << "no derived keys listed for the entity " << name.toStdString();
}

// Checks the constant that is shared by all entities, which neither table above mentions; those
// list the uuid constant of each entity's own struct. Code that handles objects of any entity can
// rely on this key being there.
TEST(THEntityKeys, EveryEntityHasTheCommonKeys)
{
    const THManagedObjectModelPtr model = THDataModel::currentModel();
    ASSERT_TRUE(model);
    // Walks the names the model itself gives, not a table, so a new entity is covered without a
    // change to this test.
    for (const QString &name : model->entityNames()) {
        const THEntityDescription *description = model->entityForName(name);
        // Stops before the dereference below. The name was just taken from the model, so a null
        // here would mean that its list of names and its lookup disagree.
        ASSERT_NE(description, nullptr);
        // The search covers attributes only, so a uuid that was merely derived would not do. The
        // check is not fatal and prints the entity name itself, as no trace is set in this loop;
        // one run thus names each entity that lacks the key.
        EXPECT_NE(description->attributeNamed(THEveryEntityKeys::uuid), nullptr) << name.toStdString();
    }
}
