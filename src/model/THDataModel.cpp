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

THEntityDescription dive()
{
    THEntityDescription e(THDive::entityName());
    addAttributes(e, Type::String,
                  {"uuid", "identifier", "gasModel", "decoModel", "personalMode", "altitudeMode", "computer",
                   "computerSerial", "dataSource", "parserType", "notes", "weight", "visibility", "weather",
                   "current", "surfaceConditions", "entryType", "boatName", "boatCaptain", "diveMaster",
                   "diveOperator", "scrubberTimeBefore", "scrubberTimeAfter", "signature", "divelogUuid",
                   // The IANA id of the zone in which the dive took place; absent: the system zone.
                   "timezone"});
    addAttributes(e, Type::Date, {"rawDate", "dateAdded", "modified"});
    // Seconds (totalDuration), counts and enumerations.
    addAttributes(e, Type::Integer32,
                  {"diveNumber", "repetitiveDiveNumber", "totalDuration", "dataType", "parserVersion", "rating"});
    // Metres, degrees Celsius, bar, percent; surfaceInterval in minutes and sampleInterval in
    // seconds, both fractional from some sources.
    addAttributes(e, Type::Double,
                  {"surfaceInterval", "maxDepth", "averageDepth", "airTemp", "tempHigh", "tempLow",
                   "sampleInterval", "cns", "rgbmPercent", "setPointHigh", "setPointLow"});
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
    e.setInstanceClass<THDiveSite>();
    return e;
}

THEntityDescription diver()
{
    THEntityDescription e(THDiver::entityName());
    addAttributes(e, Type::String,
                  {"uuid", "firstName", "lastName", "addressStreet", "addressCity", "addressState",
                   "addressPostcode", "addressCountry", "emailAddress", "phone", "mobile", "url", "bloodType",
                   "emergencyContact", "photo", "photoHash", "divelogUuid"});
    addAttributes(e, Type::Date, {"birthdate", "modified"});
    addAttributes(e, Type::Integer64, {"previousDiveTime"});  // seconds
    e.addRelationship(toMany("relationshipDives", "Dive", "relationshipDiver"))
        .addRelationship(toMany("relationshipGearItems", "GearItem", "relationshipOwner"))
        .addRelationship(toMany("relationshipCertifications", "Certification", "relationshipDiver"));
    e.setInstanceClass<THDiver>();
    return e;
}

THEntityDescription buddy()
{
    THEntityDescription e(THBuddy::entityName());
    addAttributes(e, Type::String, {"uuid", "name"});
    e.addRelationship(toMany("relationshipDive", "Dive", "relationshipBuddies"));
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
    addAttributes(e, Type::Double, {"price", "weight"});  // weight in kilograms
    addAttributes(e, Type::Boolean, {"disabled", "automaticallyAddsToAllDives"});
    addAttributes(e, Type::Integer32, {"startingDiveNumber"});
    e.addRelationship(toMany("relationshipGearToDives", "Dive", "relationshipGearItems"))
        .addRelationship(toOne("relationshipOwner", "Diver", "relationshipGearItems"))
        // Service records exist only for their item.
        .addRelationship(toMany("relationshipServiceRecords", "ServiceRecord", "relationshipGearItem",
                                THDeleteRule::Cascade))
        .addRelationship(toMany("relationshipGearGroups", "GearGroup", "relationshipGearItems"));
    e.setInstanceClass<THGearItem>();
    return e;
}

THEntityDescription gearGroup()
{
    THEntityDescription e(THGearGroup::entityName());
    addAttributes(e, Type::String, {"uuid", "name", "image"});
    addAttributes(e, Type::Boolean, {"automaticallyAddsToAllDives"});
    e.addRelationship(toMany("relationshipGearItems", "GearItem", "relationshipGearGroups"));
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
    e.setInstanceClass<THGas>();
    return e;
}

THEntityDescription tankAndGas()
{
    THEntityDescription e(THTankAndGas::entityName());
    addAttributes(e, Type::String, {"uuid", "supplyType"});
    addAttributes(e, Type::Integer32, {"order"});  // 1-based among the dive's rows
    // Pressures in psi, duration in seconds.
    addAttributes(e, Type::Double, {"airStart", "airEnd", "duration"});
    addAttributes(e, Type::Boolean, {"isDouble"});
    e.addRelationship(toOne("relationshipDive", "Dive", "relationshipTanksAndGases"))
        .addRelationship(toOne("relationshipTank", "Tank", "relationshipTankAndGas"))
        .addRelationship(toOne("relationshipGas", "Gas", "relationshipTankAndGas"));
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
    e.setInstanceClass<THTag>();
    return e;
}

THEntityDescription diveType()
{
    THEntityDescription e(THDiveType::entityName());
    addAttributes(e, Type::String, {"uuid", "name"});
    e.addRelationship(toMany("relationshipTypeToDives", "Dive", "relationshipDiveTypes"));
    e.setInstanceClass<THDiveType>();
    return e;
}

THEntityDescription event()
{
    THEntityDescription e(THEvent::entityName());
    addAttributes(e, Type::String, {"uuid", "detail"});
    addAttributes(e, Type::Integer32, {"type"});
    addAttributes(e, Type::Double, {"time"});  // seconds from the start of the dive
    e.addRelationship(toOne("relationshipEventToDive", "Dive", "relationshipDiveToEvents"))
        // Deleting a photo leaves its image event in place, without photo, and the reverse.
        .addRelationship(toOne("relationshipEventToDiveImage", "DiveImage", "relationshipDiveImageToEvent"));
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
    e.setInstanceClass<THDiveImage>();
    return e;
}

THEntityDescription diveLog()
{
    THEntityDescription e(THDiveLog::entityName());
    // predicate: the format string of the smart logbook's search over dives.
    addAttributes(e, Type::String, {"uuid", "name", "predicate", "image"});
    addAttributes(e, Type::Integer32, {"sortOrder"});
    e.setInstanceClass<THDiveLog>();
    return e;
}

THEntityDescription metadata()
{
    THEntityDescription e(THMetadata::entityName());
    // Every store's one Metadata object carries the same identity, so that the stores of one
    // user match: it starts with it instead of getting a new one on insert.
    e.addAttribute(THAttributeDescription(QStringLiteral("uuid"), Type::String)
                       .setDefaultValue(THMetadata::constantUUID()));
    addAttributes(e, Type::String, {"identifier", "all"});
    e.setInstanceClass<THMetadata>();
    return e;
}

}

THManagedObjectModelPtr THDataModel::newModel()
{
    auto model = THManagedObjectModel::create(currentVersionName);
    for (const THEntityDescription &entity :
         {dive(), diveSite(), diver(), buddy(), gearItem(), gearGroup(), serviceRecord(), tank(), gas(),
          tankAndGas(), certification(), critter(), critterCategory(), tag(), diveType(), event(), diveImage(),
          diveLog(), metadata()}) {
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
