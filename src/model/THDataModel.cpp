#include "THDataModel.h"

#include "THBuddy.h"
#include "THCertification.h"
#include "THCritter.h"
#include "THCritterCategory.h"
#include "THDive.h"
#include "THDiveImage.h"
#include "THDiveLog.h"
#include "THDiveSite.h"
#include "THDiveType.h"
#include "THDiver.h"
#include "THEvent.h"
#include "THGas.h"
#include "THGearGroup.h"
#include "THGearItem.h"
#include "THMetadata.h"
#include "THServiceRecord.h"
#include "THTag.h"
#include "THTank.h"
#include "THTankAndGas.h"

#include "model/THModelVersions.h"
#include "platform/THLog.h"

#include <initializer_list>

namespace {

using Type = THAttributeType;

// Adds texts, numbers of one type, ... in one call each.
void addAttributes(THEntityDescription &entity, Type type, std::initializer_list<const char *> names)
{
    for (const char *name : names)
        entity.addAttribute(THAttributeDescription(QString::fromLatin1(name), type));
}

THRelationshipDescription toOne(const char *name, const char *destination, const char *inverse,
                                THDeleteRule rule = THDeleteRule::Nullify)
{
    return THRelationshipDescription(QString::fromLatin1(name), QString::fromLatin1(destination),
                                     QString::fromLatin1(inverse))
        .setDeleteRule(rule);
}

THRelationshipDescription toMany(const char *name, const char *destination, const char *inverse,
                                 THDeleteRule rule = THDeleteRule::Nullify)
{
    return toOne(name, destination, inverse, rule).setToMany(true);
}

// Declares derived keys that share the same dependencies.
void addDerivedKeys(THEntityDescription &entity, std::initializer_list<const char *> keys,
                    std::initializer_list<const char *> affecting)
{
    QStringList paths;
    for (const char *path : affecting)
        paths.append(QString::fromLatin1(path));
    for (const char *key : keys)
        entity.addDerivedKey(QString::fromLatin1(key), paths);
}

THEntityDescription dive()
{
    THEntityDescription e(THDive::entityName());
    addAttributes(e, Type::String,
                  {"uuid", "identifier", "gasModel", "decoModel", "personalMode", "altitudeMode", "computer",
                   "computerSerial", "dataSource", "parserType", "notes", "weight", "visibility", "weather", "current",
                   "surfaceConditions", "entryType", "boatName", "boatCaptain", "diveMaster", "diveOperator",
                   "scrubberTimeBefore", "scrubberTimeAfter", "signature", "divelogUuid",
                   // The IANA id of the zone in which the dive took place; absent: the system zone.
                   "timezone"});
    addAttributes(e, Type::Date, {"rawDate", "dateAdded", "modified"});
    // Seconds (totalDuration), counts and enumerations.
    addAttributes(e, Type::Integer32,
                  {"diveNumber", "repetitiveDiveNumber", "totalDuration", "dataType", "parserVersion", "rating"});
    // Metres, degrees Celsius, bar, percent; surfaceInterval in minutes and sampleInterval in
    // seconds, both fractional from some sources.
    addAttributes(e, Type::Double,
                  {"surfaceInterval", "maxDepth", "averageDepth", "airTemp", "tempHigh", "tempLow", "sampleInterval",
                   "cns", "rgbmPercent", "setPointHigh", "setPointLow"});
    addAttributes(e, Type::Boolean, {"hasAir", "hasNDT", "hasPPO2", "hasTemp", "decompression", "syncPhotos"});
    // The profile blob and the computer's raw bytes are large: read on first access only.
    e.addAttribute(THAttributeDescription(QStringLiteral("samples"), Type::Binary).setLazy(true));
    e.addAttribute(THAttributeDescription(QStringLiteral("rawData"), Type::Binary).setLazy(true));

    e.addRelationship(toOne("relationshipDiveSite", "DiveSite", "relationshipDives"))
        .addRelationship(toOne("relationshipDiver", "Diver", "relationshipDives"))
        .addRelationship(toOne("relationshipCertification", "Certification", "relationshipDives"))
        .addRelationship(toMany("relationshipBuddies", "Buddy", "relationshipDive"))
        .addRelationship(toMany("relationshipDiveTypes", "DiveType", "relationshipTypeToDives"))
        .addRelationship(toMany("relationshipTags", "Tag", "relationshipDives"))
        .addRelationship(toMany("relationshipGearItems", "GearItem", "relationshipGearToDives"))
        .addRelationship(toMany("relationshipDiveToCritter", "Critter", "relationshipCritterToDive"))
        .addRelationship(toMany("relationshipTanksAndGases", "TankAndGas", "relationshipDive", THDeleteRule::Cascade))
        .addRelationship(toMany("relationshipDiveToEvents", "Event", "relationshipEventToDive", THDeleteRule::Cascade))
        .addRelationship(toMany("relationshipDiveImages", "DiveImage", "relationshipDive", THDeleteRule::Cascade));

    e.setInstanceClass<THDive>();
    THDive::declareDerivedKeys(e);
    return e;
}

THEntityDescription diveSite()
{
    THEntityDescription e(THDiveSite::entityName());
    addAttributes(e, Type::String,
                  {"uuid", "name", "location", "country", "bodyOfWater", "waterType", "difficulty", "image",
                   "lastDivelogImageHash", "divelogUuid", "zoom", "notes"});
    // Decimal degrees (north and east positive) and metres.
    addAttributes(e, Type::Double, {"gpsLat", "gpsLon", "altitude"});
    addAttributes(e, Type::Date, {"modified"});
    e.addRelationship(toMany("relationshipDives", "Dive", "relationshipDiveSite"));
    // Statistics follow the set of dives; a change of one dive's values is not announced here.
    addDerivedKeys(e, {"averageTemperature", "averageRating", "averageRatingString", "maxDepth", "diveCount"},
                   {"relationshipDives"});
    addDerivedKeys(e, {"hasDives"}, {"diveCount"});
    addDerivedKeys(e, {"coordinate", "displayGPS", "hasGPS"}, {"gpsLat", "gpsLon"});
    addDerivedKeys(e, {"displayLatitude"}, {"gpsLat"});
    addDerivedKeys(e, {"displayLongitude"}, {"gpsLon"});
    addDerivedKeys(e, {"displayAltitude"}, {"altitude"});
    addDerivedKeys(e, {"formattedDisplayName"}, {"country", "location", "name"});
    addDerivedKeys(e, {"formattedArea"}, {"country", "location"});
    addDerivedKeys(e, {"hasImage", "imageFullPath"}, {"image"});
    addDerivedKeys(e, {"displayImageFullPath"}, {"image", "relationshipDives"});
    addDerivedKeys(e,
                   {"averageDepth", "displayAverageDepth", "displayMaxDepth", "displayAverageTemperature", "images",
                    "formattedDisplayNameReverse", "title", "subtitle"},
                   {});
    e.setInstanceClass<THDiveSite>();
    return e;
}

THEntityDescription diver()
{
    THEntityDescription e(THDiver::entityName());
    addAttributes(e, Type::String,
                  {"uuid", "firstName", "lastName", "addressStreet", "addressCity", "addressState", "addressPostcode",
                   "addressCountry", "emailAddress", "phone", "mobile", "url", "bloodType", "emergencyContact", "photo",
                   "photoHash", "divelogUuid"});
    addAttributes(e, Type::Date, {"birthdate", "modified"});
    addAttributes(e, Type::Integer64, {"previousDiveTime"}); // seconds
    e.addRelationship(toMany("relationshipDives", "Dive", "relationshipDiver"))
        .addRelationship(toMany("relationshipGearItems", "GearItem", "relationshipOwner"))
        .addRelationship(toMany("relationshipCertifications", "Certification", "relationshipDiver"));
    addDerivedKeys(e,
                   {"deepestDive", "deepestDiveDisplay", "longestDive", "longestDiveDisplay", "cumulativeDepth",
                    "diveCount", "highestDiveNumber", "timeSinceLastDive", "uniqueDiveSites"},
                   {"relationshipDives"});
    addDerivedKeys(e, {"totalBottomTime", "totalBottomTimeIncludingPrevious"},
                   {"relationshipDives", "previousDiveTime"});
    addDerivedKeys(e, {"certifications", "defaultCertification"}, {"relationshipCertifications"});
    addDerivedKeys(e, {"displayName"}, {"firstName", "lastName"});
    addDerivedKeys(e, {"hasImage", "photoFullPath"}, {"photo"});
    addDerivedKeys(e, {"piecesOfGearDisplay", "piecesOfGearDisplayActive"}, {"relationshipGearItems"});
    addDerivedKeys(e, {"previousDiveTimeDisplay"}, {"previousDiveTime"});
    e.setInstanceClass<THDiver>();
    return e;
}

THEntityDescription buddy()
{
    THEntityDescription e(THBuddy::entityName());
    addAttributes(e, Type::String, {"uuid", "name"});
    e.addRelationship(toMany("relationshipDive", "Dive", "relationshipBuddies"));
    addDerivedKeys(e, {"diveCount"}, {"relationshipDive"});
    e.setInstanceClass<THBuddy>();
    return e;
}

THEntityDescription gearItem()
{
    THEntityDescription e(THGearItem::entityName());
    addAttributes(e, Type::String,
                  {"uuid", "type", "manufacturer", "name", "serial", "purchasedFrom", "currency", "warranty", "url",
                   "image", "lastDivelogImageHash", "divelogUuid", "notes"});
    addAttributes(e, Type::Date, {"datePurchase", "dateNextService", "modified"});
    addAttributes(e, Type::Double, {"price", "weight"}); // weight in kilograms
    addAttributes(e, Type::Boolean, {"disabled", "automaticallyAddsToAllDives"});
    addAttributes(e, Type::Integer32, {"startingDiveNumber"});
    e.addRelationship(toMany("relationshipGearToDives", "Dive", "relationshipGearItems"))
        .addRelationship(toOne("relationshipOwner", "Diver", "relationshipGearItems"))
        // Service records exist only for their item.
        .addRelationship(
            toMany("relationshipServiceRecords", "ServiceRecord", "relationshipGearItem", THDeleteRule::Cascade))
        .addRelationship(toMany("relationshipGearGroups", "GearGroup", "relationshipGearItems"));
    addDerivedKeys(e, {"currencyCode"}, {"currency"});
    addDerivedKeys(e, {"hasImage", "imageFullPath"}, {"image"});
    addDerivedKeys(e, {"isComputer", "shouldHideComputerFields"}, {"type"});
    addDerivedKeys(e, {"displayValue"}, {"manufacturer", "name"});
    addDerivedKeys(e, {"displayTypeAndSerial"}, {"serial", "type"});
    addDerivedKeys(
        e,
        {"diveCount", "diveCountString", "maxDepthString", "totalBottomTimeString", "formattedTotalBottomTimeString"},
        {"relationshipGearToDives"});
    addDerivedKeys(e, {"hasDives"}, {"diveCount"});
    addDerivedKeys(e, {"displayWeight", "displayWeightString"}, {"weight"});
    addDerivedKeys(e, {"owner"}, {"relationshipOwner"});
    // The service dates order the list and give the last service.
    addDerivedKeys(e, {"serviceRecords", "lastService"},
                   {"relationshipServiceRecords", "relationshipServiceRecords.serviceDate"});
    addDerivedKeys(e, {"highestDiveNumber", "latestDive"}, {"relationshipGearToDives"});
    e.setInstanceClass<THGearItem>();
    return e;
}

THEntityDescription gearGroup()
{
    THEntityDescription e(THGearGroup::entityName());
    addAttributes(e, Type::String, {"uuid", "name", "image"});
    addAttributes(e, Type::Boolean, {"automaticallyAddsToAllDives"});
    e.addRelationship(toMany("relationshipGearItems", "GearItem", "relationshipGearGroups"));
    addDerivedKeys(e, {"imageFullPath"}, {"image"});
    addDerivedKeys(e, {"itemCount", "displayContentsString"}, {"relationshipGearItems"});
    addDerivedKeys(e, {"nameWithItemCount"}, {"name", "relationshipGearItems"});
    e.setInstanceClass<THGearGroup>();
    return e;
}

THEntityDescription serviceRecord()
{
    THEntityDescription e(THServiceRecord::entityName());
    addAttributes(e, Type::String, {"uuid"});
    addAttributes(e, Type::Date, {"serviceDate"});
    e.addRelationship(toOne("relationshipGearItem", "GearItem", "relationshipServiceRecords"));
    e.setInstanceClass<THServiceRecord>();
    return e;
}

THEntityDescription tank()
{
    THEntityDescription e(THTank::entityName());
    addAttributes(e, Type::String, {"uuid", "name", "type"});
    // size: litres or cubic feet as the unit setting reads it; workingPressure: psi.
    addAttributes(e, Type::Double, {"size", "workingPressure"});
    addAttributes(e, Type::Boolean, {"isDefault"});
    e.addRelationship(toMany("relationshipTankAndGas", "TankAndGas", "relationshipTank"));
    addDerivedKeys(e, {"displayImage"}, {"isDefault"});
    addDerivedKeys(e, {"displayName"}, {"name"});
    addDerivedKeys(e, {"displaySize"}, {"size"});
    addDerivedKeys(e, {"divesCountString"}, {"relationshipTankAndGas", "relationshipTankAndGas.relationshipDive"});
    e.setInstanceClass<THTank>();
    return e;
}

THEntityDescription gas()
{
    THEntityDescription e(THGas::entityName());
    addAttributes(e, Type::String, {"uuid", "name"});
    // Percentages and bar.
    addAttributes(e, Type::Double, {"oxygen", "helium", "maxppO2", "minppO2"});
    e.addRelationship(toMany("relationshipTankAndGas", "TankAndGas", "relationshipGas"));
    addDerivedKeys(e, {"nitrogen"}, {"helium", "oxygen"});
    addDerivedKeys(e, {"displayImage"}, {"oxygen", "helium", "name"});
    addDerivedKeys(e, {"divesCountString"}, {"relationshipTankAndGas", "relationshipTankAndGas.relationshipDive"});
    addDerivedKeys(e, {"displayGasContent"}, {"nitrogen", "oxygen", "helium"});
    addDerivedKeys(e, {"displayName", "gasType"}, {"helium", "name", "nitrogen", "oxygen"});
    e.setInstanceClass<THGas>();
    return e;
}

THEntityDescription tankAndGas()
{
    THEntityDescription e(THTankAndGas::entityName());
    addAttributes(e, Type::String, {"uuid", "supplyType"});
    addAttributes(e, Type::Integer32, {"order"}); // 1-based among the dive's rows
    // Pressures in psi, duration in seconds.
    addAttributes(e, Type::Double, {"airStart", "airEnd", "duration"});
    addAttributes(e, Type::Boolean, {"isDouble"});
    e.addRelationship(toOne("relationshipDive", "Dive", "relationshipTanksAndGases"))
        .addRelationship(toOne("relationshipTank", "Tank", "relationshipTankAndGas"))
        .addRelationship(toOne("relationshipGas", "Gas", "relationshipTankAndGas"));
    addDerivedKeys(e, {"displayGasImage"}, {"relationshipGas", "relationshipGas.oxygen", "relationshipGas.helium"});
    addDerivedKeys(e, {"gasModel"}, {"relationshipGas", "relationshipGas.oxygen", "relationshipGas.helium"});
    addDerivedKeys(e, {"gasDisplayName"}, {"relationshipGas", "relationshipGas.displayName", "supplyType"});
    addDerivedKeys(e, {"tankDisplayName"}, {"order", "relationshipTank", "relationshipTank.name"});
    addDerivedKeys(e, {"displayDuration"}, {"duration"});
    addDerivedKeys(e, {"displayAirStart"}, {"airStart"});
    addDerivedKeys(e, {"displayAirEnd"}, {"airEnd"});
    addDerivedKeys(e, {"airUsed", "displayAirUsed"}, {"airStart", "airEnd"});
    addDerivedKeys(e, {"tankSize"}, {"relationshipTank", "relationshipTank.size", "isDouble"});
    // Everything the rates are computed from that a change can be announced for: the row's own
    // values, its tank, its place among the dive's rows and the dive's profile and mean depth.
    // (A change of another row's duration reaches them through the duration entry, which tells
    // every row; the rates themselves are recomputed whenever an input differs.)
    addDerivedKeys(e, {"sacRate"},
                   {"duration", "airStart", "airEnd", "order", "relationshipTank", "relationshipDive",
                    "relationshipDive.samples", "relationshipDive.averageDepth",
                    "relationshipDive.relationshipTanksAndGases"});
    addDerivedKeys(e, {"rmvRate"},
                   {"isDouble", "duration", "airStart", "airEnd", "order", "relationshipTank", "relationshipTank.size",
                    "relationshipTank.workingPressure", "relationshipDive", "relationshipDive.samples",
                    "relationshipDive.averageDepth", "relationshipDive.relationshipTanksAndGases"});
    addDerivedKeys(e, {"displayAverageDepth", "displayAverageDepthWithUnits", "displaySacRateWithUnits"}, {"sacRate"});
    addDerivedKeys(e, {"displayProfileStart"}, {"sacRate", "duration"});
    addDerivedKeys(e, {"displayRMVRateWithUnits"}, {"rmvRate"});
    e.setInstanceClass<THTankAndGas>();
    return e;
}

THEntityDescription certification()
{
    THEntityDescription e(THCertification::entityName());
    addAttributes(e, Type::String,
                  {"uuid", "agency", "name", "diverNumber", "instructorName", "instructorNumber", "instructorShop",
                   "cardFront", "cardBack", "cardFrontHash", "cardBackHash", "divelogUuid"});
    addAttributes(e, Type::Date, {"attained", "modified"});
    addAttributes(e, Type::Boolean, {"isDefault"});
    e.addRelationship(toOne("relationshipDiver", "Diver", "relationshipCertifications"))
        .addRelationship(toMany("relationshipDives", "Dive", "relationshipCertification"));
    addDerivedKeys(e, {"cardFrontFullPath"}, {"cardFront"});
    addDerivedKeys(e, {"cardBackFullPath"}, {"cardBack"});
    addDerivedKeys(e, {"displayName"}, {"agency", "name"});
    addDerivedKeys(e, {"diveCount"}, {"relationshipDives"});
    addDerivedKeys(e, {"hasDives"}, {"diveCount"});
    e.setInstanceClass<THCertification>();
    return e;
}

THEntityDescription critter()
{
    THEntityDescription e(THCritter::entityName());
    addAttributes(e, Type::String, {"uuid", "name", "species", "image"});
    addAttributes(e, Type::Double, {"size"});
    e.addRelationship(toMany("relationshipCritterToDiveImage", "DiveImage", "relationshipDiveImageToCritter"))
        .addRelationship(toMany("relationshipCritterToDive", "Dive", "relationshipDiveToCritter"))
        .addRelationship(toOne("relationshipCritterToCritterCategory", "CritterCategory", "relationshipCritters"));
    addDerivedKeys(e, {"averageDepth", "displayAverageDepth", "displayAverageTemp", "images"},
                   {"relationshipCritterToDiveImage"});
    addDerivedKeys(e, {"dives", "diveCount", "locations"},
                   {"relationshipCritterToDive", "relationshipCritterToDiveImage"});
    addDerivedKeys(e, {"imageFullPath"}, {"image"});
    addDerivedKeys(e, {"displayImageFullPath"}, {"image", "relationshipCritterToDiveImage"});
    addDerivedKeys(e, {"displayName"}, {"name", "species"});
    addDerivedKeys(e, {"displaySpecies"}, {"species"});
    e.setInstanceClass<THCritter>();
    return e;
}

THEntityDescription critterCategory()
{
    THEntityDescription e(THCritterCategory::entityName());
    addAttributes(e, Type::String, {"uuid", "name"});
    e.addRelationship(toMany("relationshipCritters", "Critter", "relationshipCritterToCritterCategory"));
    e.setInstanceClass<THCritterCategory>();
    return e;
}

THEntityDescription tag()
{
    THEntityDescription e(THTag::entityName());
    addAttributes(e, Type::String, {"uuid", "name", "image"});
    e.addRelationship(toMany("relationshipDives", "Dive", "relationshipTags"));
    addDerivedKeys(e, {"diveCount"}, {"relationshipDives"});
    addDerivedKeys(e, {"photoCount", "images"}, {"relationshipDives", "relationshipDives.relationshipDiveImages"});
    addDerivedKeys(e, {"imageFullPath"}, {"image"});
    e.setInstanceClass<THTag>();
    return e;
}

THEntityDescription diveType()
{
    THEntityDescription e(THDiveType::entityName());
    addAttributes(e, Type::String, {"uuid", "name"});
    e.addRelationship(toMany("relationshipTypeToDives", "Dive", "relationshipDiveTypes"));
    addDerivedKeys(e, {"diveCount"}, {"relationshipTypeToDives"});
    e.setInstanceClass<THDiveType>();
    return e;
}

THEntityDescription event()
{
    THEntityDescription e(THEvent::entityName());
    addAttributes(e, Type::String, {"uuid", "detail"});
    addAttributes(e, Type::Integer32, {"type"});
    addAttributes(e, Type::Double, {"time"}); // seconds from the start of the dive
    e.addRelationship(toOne("relationshipEventToDive", "Dive", "relationshipDiveToEvents"))
        // Deleting a photo leaves its image event in place, without photo, and the reverse.
        .addRelationship(toOne("relationshipEventToDiveImage", "DiveImage", "relationshipDiveImageToEvent"));
    addDerivedKeys(e, {"displayType"}, {"type", "detail"});
    e.setInstanceClass<THEvent>();
    return e;
}

THEntityDescription diveImage()
{
    THEntityDescription e(THDiveImage::entityName());
    addAttributes(e, Type::String, {"uuid", "path", "originalPath"});
    addAttributes(e, Type::Integer32, {"position"});
    e.addRelationship(toOne("relationshipDive", "Dive", "relationshipDiveImages"))
        .addRelationship(toMany("relationshipDiveImageToCritter", "Critter", "relationshipCritterToDiveImage"))
        .addRelationship(toOne("relationshipDiveImageToEvent", "Event", "relationshipEventToDiveImage"));
    addDerivedKeys(e, {"fullPath", "imageRepresentation", "previewItemURL"},
                   {"path", "relationshipDive", "relationshipDive.uuid"});
    addDerivedKeys(e, {"imageUID"}, {"path"});
    addDerivedKeys(e, {"imageRepresentationType"}, {});
    addDerivedKeys(e, {"imageTitle", "previewItemTitle"},
                   {"relationshipDiveImageToCritter", "relationshipDiveImageToCritter.displayName"});
    e.setInstanceClass<THDiveImage>();
    return e;
}

THEntityDescription diveLog()
{
    THEntityDescription e(THDiveLog::entityName());
    // predicate: the format string of the smart logbook's search over dives.
    addAttributes(e, Type::String, {"uuid", "name", "predicate", "image"});
    addAttributes(e, Type::Integer32, {"sortOrder"});
    addDerivedKeys(e, {"imageFullPath"}, {"image"});
    e.setInstanceClass<THDiveLog>();
    return e;
}

THEntityDescription metadata()
{
    THEntityDescription e(THMetadata::entityName());
    // Every store's one Metadata object carries the same identity, so that the stores of one
    // user match: it starts with it instead of getting a new one on insert.
    e.addAttribute(
        THAttributeDescription(QStringLiteral("uuid"), Type::String).setDefaultValue(THMetadata::constantUUID()));
    addAttributes(e, Type::String, {"identifier", "all"});
    addDerivedKeys(e, {"installationId"}, {"identifier"});
    addDerivedKeys(e, {"allFullPath"}, {"all"});
    e.setInstanceClass<THMetadata>();
    return e;
}

}

THManagedObjectModelPtr THDataModel::newModel()
{
    auto model = THManagedObjectModel::create(currentVersionName);
    for (const THEntityDescription &entity :
         {dive(), diveSite(), diver(), buddy(), gearItem(), gearGroup(), serviceRecord(), tank(), gas(), tankAndGas(),
          certification(), critter(), critterCategory(), tag(), diveType(), event(), diveImage(), diveLog(),
          metadata()}) {
        model->addEntity(entity);
    }
    THError error;
    if (!model->validate(&error)) {
        THLog(QStringLiteral("[Core] The logbook model is invalid: %1").arg(error.toString()));
        return {};
    }
    return model;
}

const THManagedObjectModelPtr &THDataModel::currentModel()
{
    static const THManagedObjectModelPtr model = newModel();
    return model;
}

THModelVersion THDataModel::currentVersion()
{
    THModelVersion version;
    version.name = currentVersionName;
    version.number = 22;
    version.makeModel = &THDataModel::newModel;
    return version;
}
