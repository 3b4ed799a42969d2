#pragma once

// The names of the stored attributes and relationships of every entity, one constant each, so
// that code which reads or writes an object by key names it through the compiler: a misspelt
// key does not compile. THEntityKeysTest checks every constant against the data model, both
// ways. The values are the stored names and never change.

#include <QString>

namespace THDiveKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString identifier = QStringLiteral("identifier"); // String
inline const QString gasModel = QStringLiteral("gasModel"); // String
inline const QString decoModel = QStringLiteral("decoModel"); // String
inline const QString personalMode = QStringLiteral("personalMode"); // String
inline const QString altitudeMode = QStringLiteral("altitudeMode"); // String
inline const QString computer = QStringLiteral("computer"); // String
inline const QString computerSerial = QStringLiteral("computerSerial"); // String
inline const QString dataSource = QStringLiteral("dataSource"); // String
inline const QString parserType = QStringLiteral("parserType"); // String
inline const QString notes = QStringLiteral("notes"); // String
inline const QString weight = QStringLiteral("weight"); // String
inline const QString visibility = QStringLiteral("visibility"); // String
inline const QString weather = QStringLiteral("weather"); // String
inline const QString current = QStringLiteral("current"); // String
inline const QString surfaceConditions = QStringLiteral("surfaceConditions"); // String
inline const QString entryType = QStringLiteral("entryType"); // String
inline const QString boatName = QStringLiteral("boatName"); // String
inline const QString boatCaptain = QStringLiteral("boatCaptain"); // String
inline const QString diveMaster = QStringLiteral("diveMaster"); // String
inline const QString diveOperator = QStringLiteral("diveOperator"); // String
inline const QString scrubberTimeBefore = QStringLiteral("scrubberTimeBefore"); // String
inline const QString scrubberTimeAfter = QStringLiteral("scrubberTimeAfter"); // String
inline const QString signature = QStringLiteral("signature"); // String
inline const QString divelogUuid = QStringLiteral("divelogUuid"); // String
inline const QString timezone = QStringLiteral("timezone"); // String
inline const QString rawDate = QStringLiteral("rawDate"); // Date
inline const QString dateAdded = QStringLiteral("dateAdded"); // Date
inline const QString modified = QStringLiteral("modified"); // Date
inline const QString diveNumber = QStringLiteral("diveNumber"); // Integer32
inline const QString repetitiveDiveNumber = QStringLiteral("repetitiveDiveNumber"); // Integer32
inline const QString totalDuration = QStringLiteral("totalDuration"); // Integer32
inline const QString dataType = QStringLiteral("dataType"); // Integer32
inline const QString parserVersion = QStringLiteral("parserVersion"); // Integer32
inline const QString rating = QStringLiteral("rating"); // Integer32
inline const QString surfaceInterval = QStringLiteral("surfaceInterval"); // Double
inline const QString maxDepth = QStringLiteral("maxDepth"); // Double
inline const QString averageDepth = QStringLiteral("averageDepth"); // Double
inline const QString airTemp = QStringLiteral("airTemp"); // Double
inline const QString tempHigh = QStringLiteral("tempHigh"); // Double
inline const QString tempLow = QStringLiteral("tempLow"); // Double
inline const QString sampleInterval = QStringLiteral("sampleInterval"); // Double
inline const QString cns = QStringLiteral("cns"); // Double
inline const QString rgbmPercent = QStringLiteral("rgbmPercent"); // Double
inline const QString setPointHigh = QStringLiteral("setPointHigh"); // Double
inline const QString setPointLow = QStringLiteral("setPointLow"); // Double
inline const QString hasAir = QStringLiteral("hasAir"); // Boolean
inline const QString hasNDT = QStringLiteral("hasNDT"); // Boolean
inline const QString hasPPO2 = QStringLiteral("hasPPO2"); // Boolean
inline const QString hasTemp = QStringLiteral("hasTemp"); // Boolean
inline const QString decompression = QStringLiteral("decompression"); // Boolean
inline const QString syncPhotos = QStringLiteral("syncPhotos"); // Boolean
inline const QString samples = QStringLiteral("samples"); // Binary
inline const QString rawData = QStringLiteral("rawData"); // Binary
inline const QString relationshipDiveSite = QStringLiteral("relationshipDiveSite"); // -> DiveSite
inline const QString relationshipDiver = QStringLiteral("relationshipDiver"); // -> Diver
inline const QString relationshipCertification = QStringLiteral("relationshipCertification"); // -> Certification
inline const QString relationshipBuddies = QStringLiteral("relationshipBuddies"); // -> Buddy
inline const QString relationshipDiveTypes = QStringLiteral("relationshipDiveTypes"); // -> DiveType
inline const QString relationshipTags = QStringLiteral("relationshipTags"); // -> Tag
inline const QString relationshipGearItems = QStringLiteral("relationshipGearItems"); // -> GearItem
inline const QString relationshipDiveToCritter = QStringLiteral("relationshipDiveToCritter"); // -> Critter
inline const QString relationshipTanksAndGases = QStringLiteral("relationshipTanksAndGases"); // -> TankAndGas
inline const QString relationshipDiveToEvents = QStringLiteral("relationshipDiveToEvents"); // -> Event
inline const QString relationshipDiveImages = QStringLiteral("relationshipDiveImages"); // -> DiveImage
}

namespace THDiveSiteKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString name = QStringLiteral("name"); // String
inline const QString location = QStringLiteral("location"); // String
inline const QString country = QStringLiteral("country"); // String
inline const QString bodyOfWater = QStringLiteral("bodyOfWater"); // String
inline const QString waterType = QStringLiteral("waterType"); // String
inline const QString difficulty = QStringLiteral("difficulty"); // String
inline const QString image = QStringLiteral("image"); // String
inline const QString lastDivelogImageHash = QStringLiteral("lastDivelogImageHash"); // String
inline const QString divelogUuid = QStringLiteral("divelogUuid"); // String
inline const QString zoom = QStringLiteral("zoom"); // String
inline const QString notes = QStringLiteral("notes"); // String
inline const QString gpsLat = QStringLiteral("gpsLat"); // Double
inline const QString gpsLon = QStringLiteral("gpsLon"); // Double
inline const QString altitude = QStringLiteral("altitude"); // Double
inline const QString modified = QStringLiteral("modified"); // Date
inline const QString relationshipDives = QStringLiteral("relationshipDives"); // -> Dive
}

namespace THDiverKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString firstName = QStringLiteral("firstName"); // String
inline const QString lastName = QStringLiteral("lastName"); // String
inline const QString addressStreet = QStringLiteral("addressStreet"); // String
inline const QString addressCity = QStringLiteral("addressCity"); // String
inline const QString addressState = QStringLiteral("addressState"); // String
inline const QString addressPostcode = QStringLiteral("addressPostcode"); // String
inline const QString addressCountry = QStringLiteral("addressCountry"); // String
inline const QString emailAddress = QStringLiteral("emailAddress"); // String
inline const QString phone = QStringLiteral("phone"); // String
inline const QString mobile = QStringLiteral("mobile"); // String
inline const QString url = QStringLiteral("url"); // String
inline const QString bloodType = QStringLiteral("bloodType"); // String
inline const QString emergencyContact = QStringLiteral("emergencyContact"); // String
inline const QString photo = QStringLiteral("photo"); // String
inline const QString photoHash = QStringLiteral("photoHash"); // String
inline const QString divelogUuid = QStringLiteral("divelogUuid"); // String
inline const QString birthdate = QStringLiteral("birthdate"); // Date
inline const QString modified = QStringLiteral("modified"); // Date
inline const QString previousDiveTime = QStringLiteral("previousDiveTime"); // Integer64
inline const QString relationshipDives = QStringLiteral("relationshipDives"); // -> Dive
inline const QString relationshipGearItems = QStringLiteral("relationshipGearItems"); // -> GearItem
inline const QString relationshipCertifications = QStringLiteral("relationshipCertifications"); // -> Certification
}

namespace THBuddyKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString name = QStringLiteral("name"); // String
inline const QString relationshipDive = QStringLiteral("relationshipDive"); // -> Dive
}

namespace THGearItemKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString type = QStringLiteral("type"); // String
inline const QString manufacturer = QStringLiteral("manufacturer"); // String
inline const QString name = QStringLiteral("name"); // String
inline const QString serial = QStringLiteral("serial"); // String
inline const QString purchasedFrom = QStringLiteral("purchasedFrom"); // String
inline const QString currency = QStringLiteral("currency"); // String
inline const QString warranty = QStringLiteral("warranty"); // String
inline const QString url = QStringLiteral("url"); // String
inline const QString image = QStringLiteral("image"); // String
inline const QString lastDivelogImageHash = QStringLiteral("lastDivelogImageHash"); // String
inline const QString divelogUuid = QStringLiteral("divelogUuid"); // String
inline const QString notes = QStringLiteral("notes"); // String
inline const QString datePurchase = QStringLiteral("datePurchase"); // Date
inline const QString dateNextService = QStringLiteral("dateNextService"); // Date
inline const QString modified = QStringLiteral("modified"); // Date
inline const QString price = QStringLiteral("price"); // Double
inline const QString weight = QStringLiteral("weight"); // Double
inline const QString disabled = QStringLiteral("disabled"); // Boolean
inline const QString automaticallyAddsToAllDives = QStringLiteral("automaticallyAddsToAllDives"); // Boolean
inline const QString startingDiveNumber = QStringLiteral("startingDiveNumber"); // Integer32
inline const QString relationshipGearToDives = QStringLiteral("relationshipGearToDives"); // -> Dive
inline const QString relationshipOwner = QStringLiteral("relationshipOwner"); // -> Diver
inline const QString relationshipServiceRecords = QStringLiteral("relationshipServiceRecords"); // -> ServiceRecord
inline const QString relationshipGearGroups = QStringLiteral("relationshipGearGroups"); // -> GearGroup
}

namespace THGearGroupKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString name = QStringLiteral("name"); // String
inline const QString image = QStringLiteral("image"); // String
inline const QString automaticallyAddsToAllDives = QStringLiteral("automaticallyAddsToAllDives"); // Boolean
inline const QString relationshipGearItems = QStringLiteral("relationshipGearItems"); // -> GearItem
}

namespace THServiceRecordKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString serviceDate = QStringLiteral("serviceDate"); // Date
inline const QString relationshipGearItem = QStringLiteral("relationshipGearItem"); // -> GearItem
}

namespace THTankKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString name = QStringLiteral("name"); // String
inline const QString type = QStringLiteral("type"); // String
inline const QString size = QStringLiteral("size"); // Double
inline const QString workingPressure = QStringLiteral("workingPressure"); // Double
inline const QString isDefault = QStringLiteral("isDefault"); // Boolean
inline const QString relationshipTankAndGas = QStringLiteral("relationshipTankAndGas"); // -> TankAndGas
}

namespace THGasKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString name = QStringLiteral("name"); // String
inline const QString oxygen = QStringLiteral("oxygen"); // Double
inline const QString helium = QStringLiteral("helium"); // Double
inline const QString maxppO2 = QStringLiteral("maxppO2"); // Double
inline const QString minppO2 = QStringLiteral("minppO2"); // Double
inline const QString relationshipTankAndGas = QStringLiteral("relationshipTankAndGas"); // -> TankAndGas
}

namespace THTankAndGasKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString supplyType = QStringLiteral("supplyType"); // String
inline const QString order = QStringLiteral("order"); // Integer32
inline const QString airStart = QStringLiteral("airStart"); // Double
inline const QString airEnd = QStringLiteral("airEnd"); // Double
inline const QString duration = QStringLiteral("duration"); // Double
inline const QString isDouble = QStringLiteral("isDouble"); // Boolean
inline const QString relationshipDive = QStringLiteral("relationshipDive"); // -> Dive
inline const QString relationshipTank = QStringLiteral("relationshipTank"); // -> Tank
inline const QString relationshipGas = QStringLiteral("relationshipGas"); // -> Gas
}

namespace THCertificationKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString agency = QStringLiteral("agency"); // String
inline const QString name = QStringLiteral("name"); // String
inline const QString diverNumber = QStringLiteral("diverNumber"); // String
inline const QString instructorName = QStringLiteral("instructorName"); // String
inline const QString instructorNumber = QStringLiteral("instructorNumber"); // String
inline const QString instructorShop = QStringLiteral("instructorShop"); // String
inline const QString cardFront = QStringLiteral("cardFront"); // String
inline const QString cardBack = QStringLiteral("cardBack"); // String
inline const QString cardFrontHash = QStringLiteral("cardFrontHash"); // String
inline const QString cardBackHash = QStringLiteral("cardBackHash"); // String
inline const QString divelogUuid = QStringLiteral("divelogUuid"); // String
inline const QString attained = QStringLiteral("attained"); // Date
inline const QString modified = QStringLiteral("modified"); // Date
inline const QString isDefault = QStringLiteral("isDefault"); // Boolean
inline const QString relationshipDiver = QStringLiteral("relationshipDiver"); // -> Diver
inline const QString relationshipDives = QStringLiteral("relationshipDives"); // -> Dive
}

namespace THCritterKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString name = QStringLiteral("name"); // String
inline const QString species = QStringLiteral("species"); // String
inline const QString image = QStringLiteral("image"); // String
inline const QString size = QStringLiteral("size"); // Double
inline const QString relationshipCritterToDiveImage = QStringLiteral("relationshipCritterToDiveImage"); // -> DiveImage
inline const QString relationshipCritterToDive = QStringLiteral("relationshipCritterToDive"); // -> Dive
inline const QString relationshipCritterToCritterCategory =
    QStringLiteral("relationshipCritterToCritterCategory"); // -> CritterCategory
}

namespace THCritterCategoryKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString name = QStringLiteral("name"); // String
inline const QString relationshipCritters = QStringLiteral("relationshipCritters"); // -> Critter
}

namespace THTagKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString name = QStringLiteral("name"); // String
inline const QString image = QStringLiteral("image"); // String
inline const QString relationshipDives = QStringLiteral("relationshipDives"); // -> Dive
}

namespace THDiveTypeKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString name = QStringLiteral("name"); // String
inline const QString relationshipTypeToDives = QStringLiteral("relationshipTypeToDives"); // -> Dive
}

namespace THEventKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString detail = QStringLiteral("detail"); // String
inline const QString type = QStringLiteral("type"); // Integer32
inline const QString time = QStringLiteral("time"); // Double
inline const QString relationshipEventToDive = QStringLiteral("relationshipEventToDive"); // -> Dive
inline const QString relationshipEventToDiveImage = QStringLiteral("relationshipEventToDiveImage"); // -> DiveImage
}

namespace THDiveImageKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString path = QStringLiteral("path"); // String
inline const QString originalPath = QStringLiteral("originalPath"); // String
inline const QString position = QStringLiteral("position"); // Integer32
inline const QString relationshipDive = QStringLiteral("relationshipDive"); // -> Dive
inline const QString relationshipDiveImageToCritter = QStringLiteral("relationshipDiveImageToCritter"); // -> Critter
inline const QString relationshipDiveImageToEvent = QStringLiteral("relationshipDiveImageToEvent"); // -> Event
}

namespace THDiveLogKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString name = QStringLiteral("name"); // String
inline const QString predicate = QStringLiteral("predicate"); // String
inline const QString image = QStringLiteral("image"); // String
inline const QString sortOrder = QStringLiteral("sortOrder"); // Integer32
}

namespace THMetadataKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString identifier = QStringLiteral("identifier"); // String
inline const QString all = QStringLiteral("all"); // String
}
