/*
 * Supplies the strings by which entity objects are read, written and observed, grouped in one
 * namespace per entity. A constant travels from here into calls such as valueForKey or number, or
 * serves as an entry in a class's table of derived getters, as in THDiver::derivedValueForKey.
 * Stored keys come first in a namespace, with the attribute type or the target entity noted beside
 * them, and derived keys follow. The constants are all plain QStrings, so the compiler checks
 * neither that a key belongs to the object at hand nor that the value has the noted type. Being
 * inline, each is one object shared by the whole program.
 */
#pragma once

// The names of the stored attributes and relationships of every entity, and of the derived keys
// its class computes, one constant each, so that code which reads or writes an object by key
// names it through the compiler: a misspelt key does not compile. THEntityKeysTest checks every
// constant against the data model, both ways. The values are the names in the model and never
// change.

#include <QString>

namespace THDiveKeys {
// The same text heads each entity's namespace, so the identity can be read without knowing the
// entity; THEveryEntityKeys at the end serves code that handles objects of several kinds.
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
// A String on a dive, while the key of the same text on a gear item is a Double. Code shared by
// both must not assume one type; weightNumber below is a separate, derived key.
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
// Both scrubber times are Strings, unlike totalDuration and surfaceInterval, so they cannot be
// added up without parsing.
inline const QString scrubberTimeBefore = QStringLiteral("scrubberTimeBefore"); // String
inline const QString scrubberTimeAfter = QStringLiteral("scrubberTimeAfter"); // String
inline const QString signature = QStringLiteral("signature"); // String
inline const QString divelogUuid = QStringLiteral("divelogUuid"); // String
// The stored zone text. displayTimezone below is derived and has its own key.
inline const QString timezone = QStringLiteral("timezone"); // String
// The stored start time, which may be absent. THDiver::timeSinceLastDive sorts by rawDate() but
// builds its text from date(), whose key is among the derived ones.
inline const QString rawDate = QStringLiteral("rawDate"); // Date
inline const QString dateAdded = QStringLiteral("dateAdded"); // Date
inline const QString modified = QStringLiteral("modified"); // Date
// THDiver::highestDiveNumber reads this as a 64-bit integer and takes a missing number as 0. A
// high number also raises the diver's diveCount: five dives ending at number 105 count as 105.
inline const QString diveNumber = QStringLiteral("diveNumber"); // Integer32
inline const QString repetitiveDiveNumber = QStringLiteral("repetitiveDiveNumber"); // Integer32
// Whole seconds: THDiver adds it to previousDiveTime, which is in seconds too, so a dive of 45
// minutes is stored as 2700. This is also the value that decides the longest dive.
inline const QString totalDuration = QStringLiteral("totalDuration"); // Integer32
inline const QString dataType = QStringLiteral("dataType"); // Integer32
inline const QString parserVersion = QStringLiteral("parserVersion"); // Integer32
inline const QString rating = QStringLiteral("rating"); // Integer32
// A Double, where totalDuration is an Integer32; code that treats the two alike should read both
// as double.
inline const QString surfaceInterval = QStringLiteral("surfaceInterval"); // Double
// Stored in the unit that THConversionFunctions::convertedDistance takes, not in the unit shown,
// so a displayed figure must not be written back unconverted. On a dive site the key of the same
// text is derived.
inline const QString maxDepth = QStringLiteral("maxDepth"); // Double
// Stored on a dive, but derived on a dive site and on a critter.
inline const QString averageDepth = QStringLiteral("averageDepth"); // Double
inline const QString airTemp = QStringLiteral("airTemp"); // Double
inline const QString tempHigh = QStringLiteral("tempHigh"); // Double
inline const QString tempLow = QStringLiteral("tempLow"); // Double
inline const QString sampleInterval = QStringLiteral("sampleInterval"); // Double
inline const QString cns = QStringLiteral("cns"); // Double
inline const QString rgbmPercent = QStringLiteral("rgbmPercent"); // Double
inline const QString setPointHigh = QStringLiteral("setPointHigh"); // Double
inline const QString setPointLow = QStringLiteral("setPointLow"); // Double
// The four flags from here to hasTemp are stored, so they have to be kept in step with the dive's
// data by whoever writes it. hasBPM, hasAir2, hasDeco and hasTTS look alike but are derived.
inline const QString hasAir = QStringLiteral("hasAir"); // Boolean
inline const QString hasNDT = QStringLiteral("hasNDT"); // Boolean
inline const QString hasPPO2 = QStringLiteral("hasPPO2"); // Boolean
inline const QString hasTemp = QStringLiteral("hasTemp"); // Boolean
// The stored flag is a Boolean; its text form is the derived decompressionString.
inline const QString decompression = QStringLiteral("decompression"); // Boolean
inline const QString syncPhotos = QStringLiteral("syncPhotos"); // Boolean
// Binary data, read as bytes and not as a list of samples; the interval is held apart, in
// sampleInterval.
inline const QString samples = QStringLiteral("samples"); // Binary
inline const QString rawData = QStringLiteral("rawData"); // Binary
// The arrow names the target entity, not how many objects there can be. This one is read as a
// single object with objectForKey, and a dive without a site gives null, which
// THDiver::uniqueDiveSites skips.
inline const QString relationshipDiveSite = QStringLiteral("relationshipDiveSite"); // -> DiveSite
// The key that leads back from Diver is relationshipDives.
inline const QString relationshipDiver = QStringLiteral("relationshipDiver"); // -> Diver
inline const QString relationshipCertification = QStringLiteral("relationshipCertification"); // -> Certification
// The key on the Buddy side is the singular relationshipDive, so it cannot be guessed from this
// one.
inline const QString relationshipBuddies = QStringLiteral("relationshipBuddies"); // -> Buddy
inline const QString relationshipDiveTypes = QStringLiteral("relationshipDiveTypes"); // -> DiveType
inline const QString relationshipTags = QStringLiteral("relationshipTags"); // -> Tag
// The same text is used on Diver and GearGroup for their own gear. From the gear item, the dives
// are reached through relationshipGearToDives.
inline const QString relationshipGearItems = QStringLiteral("relationshipGearItems"); // -> GearItem
// Named after both ends, unlike most keys around it; Critter has relationshipCritterToDive for the
// way back.
inline const QString relationshipDiveToCritter = QStringLiteral("relationshipDiveToCritter"); // -> Critter
// Tanks and gases are not linked to a dive directly: each TankAndGas object leads on to one Tank
// key and one Gas key.
inline const QString relationshipTanksAndGases = QStringLiteral("relationshipTanksAndGases"); // -> TankAndGas
inline const QString relationshipDiveToEvents = QStringLiteral("relationshipDiveToEvents"); // -> Event
inline const QString relationshipDiveImages = QStringLiteral("relationshipDiveImages"); // -> DiveImage
// Derived keys: computed by the entity's class, not stored.
inline const QString date = QStringLiteral("date");
inline const QString year = QStringLiteral("year");
inline const QString displayTimezone = QStringLiteral("displayTimezone");
// Derived, so it cannot be relied on in a query that sees stored attributes alone; the stored
// profile data is under samples.
inline const QString hasProfile = QStringLiteral("hasProfile");
inline const QString sampleOptions = QStringLiteral("sampleOptions");
inline const QString hasBPM = QStringLiteral("hasBPM");
inline const QString hasAir2 = QStringLiteral("hasAir2");
inline const QString hasDeco = QStringLiteral("hasDeco");
inline const QString hasTTS = QStringLiteral("hasTTS");
// Not the same key as the stored relationshipTanksAndGases. The link itself is changed through the
// stored key.
inline const QString tanksAndGases = QStringLiteral("tanksAndGases");
inline const QString computerItem = QStringLiteral("computerItem");
inline const QString displayMaxDepth = QStringLiteral("displayMaxDepth");
// The forms with and without units are two keys. An observer or a table column has to name the
// exact one it shows.
inline const QString displayMaxDepthWithUnits = QStringLiteral("displayMaxDepthWithUnits");
inline const QString displayAverageDepth = QStringLiteral("displayAverageDepth");
inline const QString displayAverageDepthWithUnits = QStringLiteral("displayAverageDepthWithUnits");
// Derived here, because a dive has no stored air values of its own. The stored airStart and airEnd
// are Doubles on TankAndGas, one pair for each object.
inline const QString airStart = QStringLiteral("airStart");
inline const QString airEnd = QStringLiteral("airEnd");
inline const QString airUsed = QStringLiteral("airUsed");
inline const QString displayAirStart = QStringLiteral("displayAirStart");
// Breaks the pattern of its neighbours: the form with units of displayAirStart is not that name
// plus "WithUnits". The same holds for displayEndingAirWithUnits.
inline const QString displayStartingAirWithUnits = QStringLiteral("displayStartingAirWithUnits");
inline const QString displayAirEnd = QStringLiteral("displayAirEnd");
inline const QString displayEndingAirWithUnits = QStringLiteral("displayEndingAirWithUnits");
inline const QString displayAirUsed = QStringLiteral("displayAirUsed");
// Follows the stored airTemp; the high and low temperatures have the same pair of display keys.
inline const QString displayAirTemp = QStringLiteral("displayAirTemp");
inline const QString displayAirTempWithUnits = QStringLiteral("displayAirTempWithUnits");
inline const QString displayTempHigh = QStringLiteral("displayTempHigh");
inline const QString displayTempHighWithUnits = QStringLiteral("displayTempHighWithUnits");
inline const QString displayTempLow = QStringLiteral("displayTempLow");
inline const QString displayTempLowWithUnits = QStringLiteral("displayTempLowWithUnits");
inline const QString temperatureRangeString = QStringLiteral("temperatureRangeString");
// The key for code that wants a number, since the stored weight is a String.
inline const QString weightNumber = QStringLiteral("weightNumber");
// One of three derived forms of the dive's duration. THDiver uses none of them and sums the stored
// totalDuration in seconds.
inline const QString totalDurationMinutes = QStringLiteral("totalDurationMinutes");
inline const QString totalDurationDisplay = QStringLiteral("totalDurationDisplay");
// A different key from totalDurationDisplay, just as surfaceIntervalString differs from
// surfaceIntervalDisplay; the two endings are not interchangeable.
inline const QString totalDurationString = QStringLiteral("totalDurationString");
inline const QString surfaceIntervalDisplay = QStringLiteral("surfaceIntervalDisplay");
inline const QString surfaceIntervalString = QStringLiteral("surfaceIntervalString");
// The diver's totalBottomTime does not read this key: despite the name, it adds up totalDuration.
inline const QString bottomTime = QStringLiteral("bottomTime");
inline const QString bottomTimeStr = QStringLiteral("bottomTimeStr");
// No end time is stored: endDate and dateExit are both derived, and the stored start is rawDate.
inline const QString endDate = QStringLiteral("endDate");
inline const QString dateExit = QStringLiteral("dateExit");
inline const QString decompressionString = QStringLiteral("decompressionString");
inline const QString hasAirString = QStringLiteral("hasAirString");
// Some text forms end in "Str" and others in "String", as in averageRatingString on a dive site,
// so copy the name instead of composing it.
inline const QString ratingStr = QStringLiteral("ratingStr");
inline const QString displayRgbmPercent = QStringLiteral("displayRgbmPercent");
inline const QString hasNotes = QStringLiteral("hasNotes");
inline const QString notesSearchable = QStringLiteral("notesSearchable");
inline const QString displayLocation = QStringLiteral("displayLocation");
inline const QString hasImages = QStringLiteral("hasImages");
// The stored link is relationshipDiveImages. DiveSite, Critter and Tag have a derived key with
// this same text.
inline const QString images = QStringLiteral("images");
inline const QString imageCount = QStringLiteral("imageCount");
// The stored link behind a dive's critters is relationshipDiveToCritter, not a name formed from
// this one.
inline const QString critters = QStringLiteral("critters");
inline const QString crittersCount = QStringLiteral("crittersCount");
inline const QString buddies = QStringLiteral("buddies");
// The stored link to DiveType is relationshipDiveTypes.
inline const QString types = QStringLiteral("types");
inline const QString tags = QStringLiteral("tags");
// There is no stored link from Dive to Tank or Gas; the path runs through TankAndGas, by
// relationshipTank and relationshipGas.
inline const QString tanks = QStringLiteral("tanks");
inline const QString gasesUsed = QStringLiteral("gasesUsed");
// The stored link to the gear is relationshipGearItems.
inline const QString gearUsed = QStringLiteral("gearUsed");
// The stored percentages or fractions of a mix are not on the dive but on Gas, under oxygen and
// helium.
inline const QString oxygenContent = QStringLiteral("oxygenContent");
inline const QString hasHelium = QStringLiteral("hasHelium");
inline const QString nitroxEnrichment = QStringLiteral("nitroxEnrichment");
inline const QString nitroxEnrichmentStr = QStringLiteral("nitroxEnrichmentStr");
inline const QString displayNitroxEnrichment = QStringLiteral("displayNitroxEnrichment");
// Both rates are derived here and again, under the same text, on TankAndGas.
inline const QString rmvRate = QStringLiteral("rmvRate");
inline const QString sacRate = QStringLiteral("sacRate");
inline const QString displayRMVRateWithUnits = QStringLiteral("displayRMVRateWithUnits");
// Written with "SAC" in capitals here but "Sac" on TankAndGas. QString comparison is
// case-sensitive, so one spelling does not find the other.
inline const QString displaySACRateWithUnits = QStringLiteral("displaySACRateWithUnits");
}

namespace THDiveSiteKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString name = QStringLiteral("name"); // String
inline const QString location = QStringLiteral("location"); // String
// THDiver::uniqueDiveSites compares this text exactly, so "Mexico" and "mexico" count as two
// countries. An empty text is left out of the count, though the site still counts.
inline const QString country = QStringLiteral("country"); // String
inline const QString bodyOfWater = QStringLiteral("bodyOfWater"); // String
inline const QString waterType = QStringLiteral("waterType"); // String
inline const QString difficulty = QStringLiteral("difficulty"); // String
inline const QString image = QStringLiteral("image"); // String
inline const QString lastDivelogImageHash = QStringLiteral("lastDivelogImageHash"); // String
inline const QString divelogUuid = QStringLiteral("divelogUuid"); // String
// A String, although the coordinates beside it are Doubles.
inline const QString zoom = QStringLiteral("zoom"); // String
inline const QString notes = QStringLiteral("notes"); // String
// Latitude and longitude are two separate attributes, so a change of position takes two writes;
// coordinate and hasGPS are derived.
inline const QString gpsLat = QStringLiteral("gpsLat"); // Double
inline const QString gpsLon = QStringLiteral("gpsLon"); // Double
inline const QString altitude = QStringLiteral("altitude"); // Double
inline const QString modified = QStringLiteral("modified"); // Date
// Diver, Certification and Tag use the same text for their dives. Other entities name the link
// differently, such as relationshipDive on Buddy.
inline const QString relationshipDives = QStringLiteral("relationshipDives"); // -> Dive
// Derived keys: computed by the entity's class, not stored.
inline const QString averageTemperature = QStringLiteral("averageTemperature");
// Derived on the site; the single ratings are stored on the dives.
inline const QString averageRating = QStringLiteral("averageRating");
inline const QString averageRatingString = QStringLiteral("averageRatingString");
// On a dive this text names a stored Double, but on a site it is derived and there is no stored
// attribute to write.
inline const QString maxDepth = QStringLiteral("maxDepth");
// The text is shared by several entities, but the meaning is set by each class: for a diver it is
// the larger of the number of dives and the highest dive number.
inline const QString diveCount = QStringLiteral("diveCount");
inline const QString hasDives = QStringLiteral("hasDives");
inline const QString coordinate = QStringLiteral("coordinate");
inline const QString displayGPS = QStringLiteral("displayGPS");
inline const QString hasGPS = QStringLiteral("hasGPS");
inline const QString displayLatitude = QStringLiteral("displayLatitude");
inline const QString displayLongitude = QStringLiteral("displayLongitude");
inline const QString displayAltitude = QStringLiteral("displayAltitude");
// A site has no displayName key, unlike Diver, Tank, Gas, Certification and Critter.
inline const QString formattedDisplayName = QStringLiteral("formattedDisplayName");
inline const QString formattedArea = QStringLiteral("formattedArea");
inline const QString hasImage = QStringLiteral("hasImage");
// Distinct from displayImageFullPath; Critter has the same pair, while GearItem has this one
// alone.
inline const QString imageFullPath = QStringLiteral("imageFullPath");
inline const QString displayImageFullPath = QStringLiteral("displayImageFullPath");
inline const QString averageDepth = QStringLiteral("averageDepth");
inline const QString displayAverageDepth = QStringLiteral("displayAverageDepth");
inline const QString displayMaxDepth = QStringLiteral("displayMaxDepth");
// Spelled out in full here, whereas Critter shortens it to displayAverageTemp.
inline const QString displayAverageTemperature = QStringLiteral("displayAverageTemperature");
inline const QString images = QStringLiteral("images");
inline const QString formattedDisplayNameReverse = QStringLiteral("formattedDisplayNameReverse");
inline const QString title = QStringLiteral("title");
inline const QString subtitle = QStringLiteral("subtitle");
}

namespace THDiverKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
// Either name may be empty. THDiver::displayName joins both with a space, uses the one that is
// present, or falls back to a localised text.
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
// Holds a file name, not a path or image data; photoFullPath turns it into a path. The name must
// still be set when the diver is deleted, because the file to remove is found from it.
inline const QString photo = QStringLiteral("photo"); // String
inline const QString photoHash = QStringLiteral("photoHash"); // String
inline const QString divelogUuid = QStringLiteral("divelogUuid"); // String
inline const QString birthdate = QStringLiteral("birthdate"); // Date
// THDiver::willSave hands this key to stampNow, so a date set by other code does not survive as
// the last word on a save.
inline const QString modified = QStringLiteral("modified"); // Date
// Whole seconds, in 64 bits. Entering "1:00:00" stores 86400 and "90" stores 5400. It is added in
// totalBottomTimeIncludingPrevious and left out of totalBottomTime.
inline const QString previousDiveTime = QStringLiteral("previousDiveTime"); // Integer64
// The source of the diver's dive statistics, which read it anew each time.
inline const QString relationshipDives = QStringLiteral("relationshipDives"); // -> Dive
// The counterpart on the gear item is relationshipOwner, not relationshipDiver.
inline const QString relationshipGearItems = QStringLiteral("relationshipGearItems"); // -> GearItem
inline const QString relationshipCertifications = QStringLiteral("relationshipCertifications"); // -> Certification
// Derived keys: computed by the entity's class, not stored.
inline const QString deepestDive = QStringLiteral("deepestDive");
// Each derived key here has an entry in the table of THDiver::derivedValueForKey. A new constant
// without an entry falls through to the base class and never reaches a getter.
inline const QString deepestDiveDisplay = QStringLiteral("deepestDiveDisplay");
// Reads as a dive object, while longestDiveDisplay reads as text and gives "None" if no dive is
// longer than 0.
inline const QString longestDive = QStringLiteral("longestDive");
inline const QString longestDiveDisplay = QStringLiteral("longestDiveDisplay");
// Text with two decimals and the unit, not a number, so it is no use for sorting or further sums.
inline const QString cumulativeDepth = QStringLiteral("cumulativeDepth");
// Its observers are told of a change by THDiver::refreshTotalDiveCount, which sends the notice
// without storing anything.
inline const QString diveCount = QStringLiteral("diveCount");
inline const QString highestDiveNumber = QStringLiteral("highestDiveNumber");
inline const QString timeSinceLastDive = QStringLiteral("timeSinceLastDive");
inline const QString uniqueDiveSites = QStringLiteral("uniqueDiveSites");
inline const QString totalBottomTime = QStringLiteral("totalBottomTime");
inline const QString totalBottomTimeIncludingPrevious = QStringLiteral("totalBottomTimeIncludingPrevious");
inline const QString certifications = QStringLiteral("certifications");
// The first certification flagged isDefault. Nothing in THDiver picks a substitute when none is
// flagged.
inline const QString defaultCertification = QStringLiteral("defaultCertification");
inline const QString displayName = QStringLiteral("displayName");
inline const QString hasImage = QStringLiteral("hasImage");
// Reads as an absent value, not an empty string, when there is no usable path.
inline const QString photoFullPath = QStringLiteral("photoFullPath");
inline const QString piecesOfGearDisplay = QStringLiteral("piecesOfGearDisplay");
// Differs from piecesOfGearDisplay in leaving out items flagged disabled, from the count and from
// the worth.
inline const QString piecesOfGearDisplayActive = QStringLiteral("piecesOfGearDisplayActive");
// Read through the table, but written through THDiver::setPreviousDiveTimeDisplay, which parses
// the text and stores previousDiveTime.
inline const QString previousDiveTimeDisplay = QStringLiteral("previousDiveTimeDisplay");
}

namespace THBuddyKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString name = QStringLiteral("name"); // String
// Singular, though the dive's end of the link is the plural relationshipBuddies.
inline const QString relationshipDive = QStringLiteral("relationshipDive"); // -> Dive
// Derived keys: computed by the entity's class, not stored.
inline const QString diveCount = QStringLiteral("diveCount");
}

namespace THGearItemKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
// A String here and on Tank, but an Integer32 on Event.
inline const QString type = QStringLiteral("type"); // String
inline const QString manufacturer = QStringLiteral("manufacturer"); // String
inline const QString name = QStringLiteral("name"); // String
inline const QString serial = QStringLiteral("serial"); // String
inline const QString purchasedFrom = QStringLiteral("purchasedFrom"); // String
// The stored currency text; currencyCode below is derived.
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
// Summed over a diver's items by THDiver::displayStringForGear. Items priced 100 and 250 give a
// worth of 350, less any item skipped as disabled.
inline const QString price = QStringLiteral("price"); // Double
inline const QString weight = QStringLiteral("weight"); // Double
// A true value drops the item from the active gear summary but leaves it in the full one.
inline const QString disabled = QStringLiteral("disabled"); // Boolean
// GearGroup stores a flag with the same text, so the setting exists both for a single item and for
// a group.
inline const QString automaticallyAddsToAllDives = QStringLiteral("automaticallyAddsToAllDives"); // Boolean
inline const QString startingDiveNumber = QStringLiteral("startingDiveNumber"); // Integer32
// The counterpart on the dive is relationshipGearItems.
inline const QString relationshipGearToDives = QStringLiteral("relationshipGearToDives"); // -> Dive
// Leads to the Diver, whose key for the way back is relationshipGearItems; the derived owner is a
// separate key.
inline const QString relationshipOwner = QStringLiteral("relationshipOwner"); // -> Diver
inline const QString relationshipServiceRecords = QStringLiteral("relationshipServiceRecords"); // -> ServiceRecord
// GearGroup leads back with relationshipGearItems, and ServiceRecord with the singular
// relationshipGearItem.
inline const QString relationshipGearGroups = QStringLiteral("relationshipGearGroups"); // -> GearGroup
// Derived keys: computed by the entity's class, not stored.
inline const QString currencyCode = QStringLiteral("currencyCode");
inline const QString hasImage = QStringLiteral("hasImage");
inline const QString imageFullPath = QStringLiteral("imageFullPath");
inline const QString isComputer = QStringLiteral("isComputer");
inline const QString shouldHideComputerFields = QStringLiteral("shouldHideComputerFields");
inline const QString displayValue = QStringLiteral("displayValue");
inline const QString displayTypeAndSerial = QStringLiteral("displayTypeAndSerial");
inline const QString diveCount = QStringLiteral("diveCount");
// Begins with "dive" in the singular, while Tank and Gas use divesCountString.
inline const QString diveCountString = QStringLiteral("diveCountString");
inline const QString maxDepthString = QStringLiteral("maxDepthString");
inline const QString totalBottomTimeString = QStringLiteral("totalBottomTimeString");
// A separate key from totalBottomTimeString, so a view must name the one it wants.
inline const QString formattedTotalBottomTimeString = QStringLiteral("formattedTotalBottomTimeString");
inline const QString hasDives = QStringLiteral("hasDives");
inline const QString displayWeight = QStringLiteral("displayWeight");
inline const QString displayWeightString = QStringLiteral("displayWeightString");
inline const QString owner = QStringLiteral("owner");
inline const QString serviceRecords = QStringLiteral("serviceRecords");
inline const QString lastService = QStringLiteral("lastService");
// The same text as the diver's key, but computed by the gear item's own class.
inline const QString highestDiveNumber = QStringLiteral("highestDiveNumber");
inline const QString latestDive = QStringLiteral("latestDive");
}

namespace THGearGroupKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString name = QStringLiteral("name"); // String
inline const QString image = QStringLiteral("image"); // String
inline const QString automaticallyAddsToAllDives = QStringLiteral("automaticallyAddsToAllDives"); // Boolean
// The link that holds the group's members; itemCount and nameWithItemCount are derived and cannot
// be stored.
inline const QString relationshipGearItems = QStringLiteral("relationshipGearItems"); // -> GearItem
// Derived keys: computed by the entity's class, not stored.
inline const QString imageFullPath = QStringLiteral("imageFullPath");
inline const QString itemCount = QStringLiteral("itemCount");
inline const QString displayContentsString = QStringLiteral("displayContentsString");
inline const QString nameWithItemCount = QStringLiteral("nameWithItemCount");
}

namespace THServiceRecordKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
// The date of one service, on its own record. The date of the next one is stored on the gear item,
// as dateNextService.
inline const QString serviceDate = QStringLiteral("serviceDate"); // Date
inline const QString relationshipGearItem = QStringLiteral("relationshipGearItem"); // -> GearItem
}

namespace THTankKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString name = QStringLiteral("name"); // String
inline const QString type = QStringLiteral("type"); // String
// The stored size; TankAndGas has a derived tankSize instead of an attribute of its own.
inline const QString size = QStringLiteral("size"); // Double
inline const QString workingPressure = QStringLiteral("workingPressure"); // Double
// A plain flag: nothing in the key stops two objects from carrying it. Certification has the same
// flag, and there the first one found wins.
inline const QString isDefault = QStringLiteral("isDefault"); // Boolean
// Tank and Gas use the same text for their link to TankAndGas, the object that ties a tank and a
// gas to a dive.
inline const QString relationshipTankAndGas = QStringLiteral("relationshipTankAndGas"); // -> TankAndGas
// Derived keys: computed by the entity's class, not stored.
inline const QString displayImage = QStringLiteral("displayImage");
inline const QString displayName = QStringLiteral("displayName");
inline const QString displaySize = QStringLiteral("displaySize");
inline const QString divesCountString = QStringLiteral("divesCountString");
}

namespace THGasKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString name = QStringLiteral("name"); // String
// Oxygen and helium are stored and nitrogen is derived, so a mix is changed through these two.
inline const QString oxygen = QStringLiteral("oxygen"); // Double
inline const QString helium = QStringLiteral("helium"); // Double
// Note the lower-case "pp"; the flag on a dive is written hasPPO2.
inline const QString maxppO2 = QStringLiteral("maxppO2"); // Double
inline const QString minppO2 = QStringLiteral("minppO2"); // Double
inline const QString relationshipTankAndGas = QStringLiteral("relationshipTankAndGas"); // -> TankAndGas
// Derived keys: computed by the entity's class, not stored.
inline const QString nitrogen = QStringLiteral("nitrogen");
inline const QString displayImage = QStringLiteral("displayImage");
inline const QString divesCountString = QStringLiteral("divesCountString");
inline const QString displayGasContent = QStringLiteral("displayGasContent");
inline const QString displayName = QStringLiteral("displayName");
inline const QString gasType = QStringLiteral("gasType");
}

namespace THTankAndGasKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString supplyType = QStringLiteral("supplyType"); // String
// An explicit position, stored as a number.
inline const QString order = QStringLiteral("order"); // Integer32
// The stored start and end values of one tank and gas. On a dive the same two texts name derived
// keys.
inline const QString airStart = QStringLiteral("airStart"); // Double
inline const QString airEnd = QStringLiteral("airEnd"); // Double
// A Double, whereas a dive's totalDuration is an Integer32.
inline const QString duration = QStringLiteral("duration"); // Double
inline const QString isDouble = QStringLiteral("isDouble"); // Boolean
// The three links make this entity the join between a dive, a tank and a gas.
inline const QString relationshipDive = QStringLiteral("relationshipDive"); // -> Dive
inline const QString relationshipTank = QStringLiteral("relationshipTank"); // -> Tank
inline const QString relationshipGas = QStringLiteral("relationshipGas"); // -> Gas
// Derived keys: computed by the entity's class, not stored.
inline const QString displayGasImage = QStringLiteral("displayGasImage");
// Derived here, but a stored String on a dive, so a write that works on the dive has no stored
// attribute to go to here.
inline const QString gasModel = QStringLiteral("gasModel");
inline const QString gasDisplayName = QStringLiteral("gasDisplayName");
inline const QString tankDisplayName = QStringLiteral("tankDisplayName");
inline const QString displayDuration = QStringLiteral("displayDuration");
inline const QString displayAirStart = QStringLiteral("displayAirStart");
inline const QString displayAirEnd = QStringLiteral("displayAirEnd");
inline const QString airUsed = QStringLiteral("airUsed");
inline const QString displayAirUsed = QStringLiteral("displayAirUsed");
inline const QString tankSize = QStringLiteral("tankSize");
inline const QString sacRate = QStringLiteral("sacRate");
inline const QString rmvRate = QStringLiteral("rmvRate");
inline const QString displayAverageDepth = QStringLiteral("displayAverageDepth");
inline const QString displayAverageDepthWithUnits = QStringLiteral("displayAverageDepthWithUnits");
// Written "Sac" here, while the RMV key keeps its capitals and the dive's key has "SAC".
inline const QString displaySacRateWithUnits = QStringLiteral("displaySacRateWithUnits");
inline const QString displayProfileStart = QStringLiteral("displayProfileStart");
inline const QString displayRMVRateWithUnits = QStringLiteral("displayRMVRateWithUnits");
}

namespace THCertificationKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString agency = QStringLiteral("agency"); // String
inline const QString name = QStringLiteral("name"); // String
// A String, so letters and leading zeros in the number are kept.
inline const QString diverNumber = QStringLiteral("diverNumber"); // String
inline const QString instructorName = QStringLiteral("instructorName"); // String
inline const QString instructorNumber = QStringLiteral("instructorNumber"); // String
inline const QString instructorShop = QStringLiteral("instructorShop"); // String
// Front and back are two independent Strings, each with its own hash and its own derived full
// path; code that replaces one side must use the matching set.
inline const QString cardFront = QStringLiteral("cardFront"); // String
inline const QString cardBack = QStringLiteral("cardBack"); // String
inline const QString cardFrontHash = QStringLiteral("cardFrontHash"); // String
inline const QString cardBackHash = QStringLiteral("cardBackHash"); // String
inline const QString divelogUuid = QStringLiteral("divelogUuid"); // String
inline const QString attained = QStringLiteral("attained"); // Date
inline const QString modified = QStringLiteral("modified"); // Date
// THDiver::defaultCertification returns the first one marked, so marking a new default without
// clearing the old one may leave the old one in effect.
inline const QString isDefault = QStringLiteral("isDefault"); // Boolean
// The diver's end is relationshipCertifications. A dive also leads here, through
// relationshipCertification.
inline const QString relationshipDiver = QStringLiteral("relationshipDiver"); // -> Diver
inline const QString relationshipDives = QStringLiteral("relationshipDives"); // -> Dive
// Derived keys: computed by the entity's class, not stored.
inline const QString cardFrontFullPath = QStringLiteral("cardFrontFullPath");
inline const QString cardBackFullPath = QStringLiteral("cardBackFullPath");
inline const QString displayName = QStringLiteral("displayName");
inline const QString diveCount = QStringLiteral("diveCount");
inline const QString hasDives = QStringLiteral("hasDives");
}

namespace THCritterKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString name = QStringLiteral("name"); // String
inline const QString species = QStringLiteral("species"); // String
inline const QString image = QStringLiteral("image"); // String
inline const QString size = QStringLiteral("size"); // Double
// Links from Critter are named after both ends; DiveImage leads back with
// relationshipDiveImageToCritter.
inline const QString relationshipCritterToDiveImage = QStringLiteral("relationshipCritterToDiveImage"); // -> DiveImage
inline const QString relationshipCritterToDive = QStringLiteral("relationshipCritterToDive"); // -> Dive
inline const QString relationshipCritterToCritterCategory =
    QStringLiteral("relationshipCritterToCritterCategory"); // -> CritterCategory
// Derived keys: computed by the entity's class, not stored.
inline const QString averageDepth = QStringLiteral("averageDepth");
inline const QString displayAverageDepth = QStringLiteral("displayAverageDepth");
inline const QString displayAverageTemp = QStringLiteral("displayAverageTemp");
inline const QString images = QStringLiteral("images");
// Derived; the stored link to the dives is relationshipCritterToDive.
inline const QString dives = QStringLiteral("dives");
inline const QString diveCount = QStringLiteral("diveCount");
inline const QString locations = QStringLiteral("locations");
inline const QString imageFullPath = QStringLiteral("imageFullPath");
inline const QString displayImageFullPath = QStringLiteral("displayImageFullPath");
inline const QString displayName = QStringLiteral("displayName");
inline const QString displaySpecies = QStringLiteral("displaySpecies");
}

namespace THCritterCategoryKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString name = QStringLiteral("name"); // String
// The critter's end is relationshipCritterToCritterCategory.
inline const QString relationshipCritters = QStringLiteral("relationshipCritters"); // -> Critter
}

namespace THTagKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString name = QStringLiteral("name"); // String
inline const QString image = QStringLiteral("image"); // String
inline const QString relationshipDives = QStringLiteral("relationshipDives"); // -> Dive
// Derived keys: computed by the entity's class, not stored.
inline const QString diveCount = QStringLiteral("diveCount");
// Called photoCount on a tag but imageCount on a dive.
inline const QString photoCount = QStringLiteral("photoCount");
inline const QString images = QStringLiteral("images");
inline const QString imageFullPath = QStringLiteral("imageFullPath");
}

namespace THDiveTypeKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString name = QStringLiteral("name"); // String
// The dive's end is relationshipDiveTypes, with the words the other way round.
inline const QString relationshipTypeToDives = QStringLiteral("relationshipTypeToDives"); // -> Dive
// Derived keys: computed by the entity's class, not stored.
inline const QString diveCount = QStringLiteral("diveCount");
}

namespace THEventKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString detail = QStringLiteral("detail"); // String
// A number, not a text as on GearItem and Tank; displayType is the derived key beside it.
inline const QString type = QStringLiteral("type"); // Integer32
inline const QString time = QStringLiteral("time"); // Double
// An event can lead to a dive and to an image; the ways back are relationshipDiveToEvents and
// relationshipDiveImageToEvent.
inline const QString relationshipEventToDive = QStringLiteral("relationshipEventToDive"); // -> Dive
inline const QString relationshipEventToDiveImage = QStringLiteral("relationshipEventToDiveImage"); // -> DiveImage
// Derived keys: computed by the entity's class, not stored.
inline const QString displayType = QStringLiteral("displayType");
}

namespace THDiveImageKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
// path and originalPath are separate stored Strings, so changing one leaves the other as it was;
// fullPath is derived.
inline const QString path = QStringLiteral("path"); // String
inline const QString originalPath = QStringLiteral("originalPath"); // String
// A stored Integer32, like sortOrder on DiveLog and order on TankAndGas, but each entity has its
// own name for it.
inline const QString position = QStringLiteral("position"); // Integer32
inline const QString relationshipDive = QStringLiteral("relationshipDive"); // -> Dive
inline const QString relationshipDiveImageToCritter = QStringLiteral("relationshipDiveImageToCritter"); // -> Critter
inline const QString relationshipDiveImageToEvent = QStringLiteral("relationshipDiveImageToEvent"); // -> Event
// Derived keys: computed by the entity's class, not stored.
inline const QString fullPath = QStringLiteral("fullPath");
inline const QString imageRepresentation = QStringLiteral("imageRepresentation");
inline const QString previewItemURL = QStringLiteral("previewItemURL");
inline const QString imageUID = QStringLiteral("imageUID");
inline const QString imageRepresentationType = QStringLiteral("imageRepresentationType");
inline const QString imageTitle = QStringLiteral("imageTitle");
inline const QString previewItemTitle = QStringLiteral("previewItemTitle");
}

namespace THDiveLogKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString name = QStringLiteral("name"); // String
// Kept as a String, so its syntax is not checked by the compiler or by the attribute's type.
inline const QString predicate = QStringLiteral("predicate"); // String
inline const QString image = QStringLiteral("image"); // String
inline const QString sortOrder = QStringLiteral("sortOrder"); // Integer32
// Derived keys: computed by the entity's class, not stored.
inline const QString imageFullPath = QStringLiteral("imageFullPath");
}

namespace THMetadataKeys {
inline const QString uuid = QStringLiteral("uuid"); // String
inline const QString identifier = QStringLiteral("identifier"); // String
// Stored as a String; allFullPath is a derived key of its own.
inline const QString all = QStringLiteral("all"); // String
// Derived keys: computed by the entity's class, not stored.
inline const QString installationId = QStringLiteral("installationId");
inline const QString allFullPath = QStringLiteral("allFullPath");
}

// The key every entity has: the object's identity, a String.
namespace THEveryEntityKeys {
// Equal in text to the uuid constant of each entity above, so either finds the same attribute.
inline const QString uuid = QStringLiteral("uuid");
}
