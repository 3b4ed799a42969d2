/*
 * Turns an XML logbook into stored dives in one pass: a callback receives the elements picked by
 * the decoder and handles each by its name. Preferences set the unit flag given to the decoder, a
 * gear element finds or makes a gear item, and a dive element is decoded, checked against the
 * known dives, inserted and then linked to its types, site, buddy, diver and gear. THUserData
 * carries the maps that let later dives reuse those objects. Order in the file matters, because
 * preferences and gear elements take effect only for the dives that come after them.
 */
#include "THImporter_DiveLog.h"

#include "interchange/THXMLStreamReader.h"
#include "model/THBuddy.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THDiveType.h"
#include "model/THEntityKeys.h"
#include "model/THGearItem.h"
#include "model/THUtilities+Factories.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"

#include <QFileInfo>
#include <QTimeZone>

// The base class import runs first, and the logbook is read only if the device type check then
// accepts this importer.
void THImporter_DiveLog::import()
{
    THImporter::import();
    if (checkDeviceType(QStringLiteral("THImporterDiveLog")))
        importDiveLogs();
}

void THImporter_DiveLog::importDiveLogs()
{
    THUserData userData = userDataFor(QString(), QString(), QString(), QStringLiteral("DiveLog"));
    userData.gearCache = allGear();
    bool metric = false; // imperial until a "prefs" element says otherwise
    quint64 count = 0;
    // Counts the dive elements met, including the known ones passed over, whereas count rises only
    // for dives that were imported. The decoder puts the position into the identifier of an
    // undated dive, so it must not depend on what the store already holds.
    int position = 0;
    bool cancelled = false;
    THXMLStreamReader reader(filename());
    reader.setPartNames(QStringLiteral("dive"), QStringLiteral("samples"));
    const bool read = reader.read(&THOldXmlDecoder::logbookElementAction, [&](const THXMLNode &node) {
        if (node.isIgnoringCase("prefs")) {
            metric = THOldXmlDecoder::isMetric(node);
        } else if (node.isIgnoringCase("gear")) {
            const THOldXmlGear gear = THOldXmlDecoder::gearFromNode(node);
            if (THGearItem *item = gearItemFromArray(userData.gearCache, gear))
                userData.gearMap.insert(item->valueForKey(THGearItemKeys::name).toString(), item);
        } else {
            // Reached for dive elements only, because logbookElementAction collects nothing but
            // prefs, gear and dive. A cancel is noticed before the dive is decoded, so no dive is
            // left half imported.
            if (shouldCancel()) {
                cancelled = true;
                return false;
            }
            const THOldXmlDive dive = THOldXmlDecoder::diveFromNode(node, metric, ++position);
            if (importDive(dive, userData))
                ++count;
            // Checked after each dive whether or not it was imported, so that reading stops as
            // soon as a save has gone wrong.
            if (saveFailed())
                return false;
            updateProgressWithDives(count);
        }
        return true;
    });
    if (cancelled)
        THLog(QStringLiteral("[DiveLog] Import cancelled; %1 dives are kept.").arg(count));
    // A cancel and a failed save are ruled out first, so that only a file that could not be read
    // is reported as unreadable. The dives already read still get their post-processing here,
    // since this path returns without reaching finishImport; a cancelled run does go on to it.
    if (!read && !cancelled && !saveFailed()) {
        if (!userData.diveObjects.isEmpty())
            postProcessDives(userData.diveObjects);
        THLog(QStringLiteral("Thalvon :: error reading file"));
        raiseError(THLocalized(QStringLiteral("ForeignFileUnreadable"))
                       .arg(QFileInfo(filename()).fileName(), reader.errorMessage()));
        return;
    }
    finishImport(count, userData.diveObjects);
}

bool THImporter_DiveLog::importDive(const THOldXmlDive &decoded, THUserData &userData)
{
    // These fields describe the computer of the current dive and are overwritten for each one. The
    // computer item is cleared so that a logbook with dives from several computers does not carry
    // one dive's item over to the next.
    userData.brand = decoded.brand;
    userData.justModel = decoded.model;
    userData.serial = decoded.serial;
    userData.computerItem = nullptr;
    // Known dives are passed over in every mode.
    if (known().check(decoded.identifier) != DiveExistsNew)
        return false;

    THDecodedDive dive;
    dive.identifier = decoded.identifier;
    // An undated dive leaves the start at its default; its identifier was built from its number
    // and position instead.
    if (decoded.date.isValid())
        dive.start = THDecodedStart::wallClock(decoded.date.date(), decoded.date.time());
    dive.totalDuration = decoded.duration;
    dive.surfaceInterval = double(decoded.surfaceInterval);
    dive.repetitiveDiveNumber = decoded.numberInSeries;
    dive.maxDepth = decoded.maxDepth;
    dive.averageDepth = decoded.averageDepth;
    dive.airTemp.setOptional(decoded.airTemp);
    dive.tempHigh.setOptional(decoded.tempHigh);
    dive.tempLow.setOptional(decoded.tempLow);
    dive.sampleInterval = double(decoded.sampleInterval);
    // Codes other than 1 and 2, including the 0 of a dive whose gas was not given as a number,
    // fall through to Air.
    dive.gasModel = THLocalized(decoded.gasModel == 1   ? QStringLiteral("Nitrox")
                                : decoded.gasModel == 2 ? QStringLiteral("Gauge")
                                                        : QStringLiteral("Air"));
    dive.altitudeMode = decoded.altitudeMode;
    dive.personalMode = decoded.personalMode;
    dive.hasAir = decoded.hasAir;
    dive.hasTemp = decoded.hasTemp;
    dive.samples = decoded.samples;
    dive.profileBlob = THProfileBlob::Version1;
    // The logbook describes one gas and one pair of pressures per dive, so a single tank stands
    // for the whole duration. Its pressures are in psi, as the decoder delivers them.
    dive.tanks.push_back(THDecodedTank{double(decoded.nitroxEnrichment), 0.0, decoded.startPressure,
                                       decoded.endPressure, double(decoded.duration), std::nullopt});
    for (const THOldXmlDive::Event &event : decoded.events)
        dive.addEvent(event.type, event.time);

    THDive *stored = insertDecodedDive(dive, QStringLiteral("%1 %2").arg(decoded.brand, decoded.model), decoded.serial);
    if (!stored)
        return false;
    // A type met for the first time goes through addTypeCached and is remembered by name; later
    // dives with the same type take the first branch and only add the link.
    for (const QString &name : decoded.diveTypes) {
        THManagedObject *type = userData.typeMap.value(name);
        if (type) {
            stored->addObjectForKey(THDiveKeys::relationshipDiveTypes, type);
        } else if (THDiveType *made = stored->addTypeCached(name)) {
            userData.typeMap.insert(name, made);
        }
    }
    if (THDiveSite *site = siteWithCountry(decoded.country, decoded.location, decoded.site))
        stored->setObjectForKey(THDiveKeys::relationshipDiveSite, site);
    if (!decoded.buddy.isEmpty()) {
        // The map spares a lookup in the store for each further dive with the same buddy. A null
        // result is not remembered, so the next dive with that name tries again.
        THManagedObject *buddy = userData.buddyMap.value(decoded.buddy);
        if (!buddy) {
            buddy = buddyForString(decoded.buddy);
            if (buddy)
                userData.buddyMap.insert(decoded.buddy, buddy);
        }
        if (buddy)
            stored->addObjectForKey(THDiveKeys::relationshipBuddies, buddy);
    }
    // A dive without a diver is filed under the localised placeholder name, so the owner is not
    // left over from the dive before.
    const QString diver = decoded.diver.isEmpty() ? THLocalized(QStringLiteral("UnknownDiver")) : decoded.diver;
    userData.owner = diver;
    if (THDiver *owner = diverWithName(diver))
        stored->setObjectForKey(THDiveKeys::relationshipDiver, owner);
    stored->setValueForKey(THDiveKeys::diveNumber, decoded.number);
    const std::pair<const QString *, const QString *> texts[] = {
        {&THDiveKeys::weather, &decoded.weather},       {&THDiveKeys::visibility, &decoded.visibility},
        {&THDiveKeys::diveMaster, &decoded.diveMaster}, {&THDiveKeys::diveOperator, &decoded.diveOperator},
        {&THDiveKeys::weight, &decoded.weight},         {&THDiveKeys::boatName, &decoded.boat}};
    for (const auto &[key, value] : texts) {
        // Tests for null rather than empty: a missing attribute leaves the field untouched, while
        // one that is present but empty is stored as an empty text.
        if (!value->isNull())
            stored->setValueForKey(*key, *value);
    }
    // A dive names its gear by name alone. Items from this file's own gear elements come first,
    // then the first item of that exact name among those held before the import; a name found in
    // neither is passed over without making an item.
    for (const QString &name : decoded.gear) {
        THManagedObject *item = userData.gearMap.value(name);
        if (!item) {
            for (THGearItem *known : std::as_const(userData.gearCache)) {
                if (known->valueForKey(THGearItemKeys::name).toString() == name) {
                    item = known;
                    break;
                }
            }
        }
        if (item)
            stored->addObjectForKey(THDiveKeys::relationshipGearItems, item);
    }
    if (!decoded.notes.isEmpty())
        stored->setValueForKey(THDiveKeys::notes, decoded.notes);
    return finalise(stored, userData);
}

THBuddy *THImporter_DiveLog::buddyForString(const QString &name)
{
    THError error;
    return THUtilities::buddyWithName(name, managedObjectContext(), &error);
}

THGearItem *THImporter_DiveLog::gearItemFromArray(const QList<THGearItem *> &items, const THOldXmlGear &gear)
{
    // An empty attribute acts as a wildcard and a missing one as a mismatch. A gear element with
    // name "Fins" and empty manufacturer and serial takes the first item called "Fins" whoever
    // made it, but without any serial attribute it matches no item and a new one is made.
    auto matches = [](const QString &given, const QVariant &stored) {
        if (given.isNull())
            return false; // a missing attribute matches nothing
        return given.isEmpty() || stored.toString() == given;
    };
    for (THGearItem *item : items) {
        if (matches(gear.name, item->valueForKey(THGearItemKeys::name))
            && matches(gear.manufacturer, item->valueForKey(THGearItemKeys::manufacturer))
            && matches(gear.serial, item->valueForKey(THGearItemKeys::serial)))
            return item;
    }
    THManagedObjectContext *context = managedObjectContext();
    auto *item = context->insertNewObject<THGearItem>(THGearItem::entityName());
    if (!item)
        return nullptr;
    // A manufacturer of "0" is left unset, in the same way as the decoder drops a model or diver
    // written as "0".
    if (gear.manufacturer != QLatin1String("0"))
        item->setValueForKey(THGearItemKeys::manufacturer, gear.manufacturer);
    item->setValueForKey(THGearItemKeys::name, gear.name);
    item->setValueForKey(THGearItemKeys::serial, gear.serial);
    item->setValueForKey(THGearItemKeys::purchasedFrom, gear.wherePurchased);
    // The file writes these days with a midnight clock; they are calendar days, kept at noon UTC
    // so that they read as that day in every zone.
    // A day the file lacks (or that cannot be read) stays empty: a new item's own purchase date,
    // today, would be a day the diver never bought it.
    auto calendarDay = [](const QString &text) {
        // Only the day of the decoded local time is used, and its clock is discarded: "05/14/19
        // 00:00" is stored as 14 May 2019, 12:00 UTC.
        const QDateTime read = text.isEmpty() ? QDateTime() : THOldXmlDecoder::dateFromString(text);
        return read.isValid() ? QVariant(QDateTime(read.date(), QTime(12, 0), QTimeZone::utc())) : QVariant();
    };
    item->setValueForKey(THGearItemKeys::datePurchase, calendarDay(gear.datePurchased));
    // Unlike the purchase date, which is written even when empty to replace the new item's
    // default, a missing service date leaves the field alone.
    if (!gear.maintenanceDue.isEmpty())
        item->setValueForKey(THGearItemKeys::dateNextService, calendarDay(gear.maintenanceDue));
    if (!gear.icon.isNull()) {
        // Puts each word in title case, so "DIVE COMPUTER" becomes "Dive Computer". Repeated
        // spaces give empty words, which are skipped here but kept by the join.
        QStringList words = gear.icon.split(QLatin1Char(' '));
        for (QString &word : words) {
            if (!word.isEmpty())
                word = word.left(1).toUpper() + word.mid(1).toLower();
        }
        item->setValueForKey(THGearItemKeys::type, words.join(QLatin1Char(' ')));
    }
    if (!gear.notes.isEmpty())
        item->setValueForKey(THGearItemKeys::notes, gear.notes);
    if (!gear.purchasePrice.isNull())
        item->setValueForKey(THGearItemKeys::price, gear.purchasePrice.toDouble());
    context->processPendingChanges();
    return item;
}
