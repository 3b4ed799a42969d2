/*
 * Turns a Diving Log SQLite logbook into stored dives, with their gear, dive types, certifications
 * and sites. The gear, types and cards are read first and the dives are then streamed one row at a
 * time, because each dive is linked to objects whose ids those earlier passes put in caches. A
 * dive passes from reader record to THDecodedDive to stored object, and an identifier built from
 * its uuid and wall-clock start decides whether it is new. The caches hold object ids instead of
 * pointers, so they stay usable when the context is emptied between batches. Failures of the
 * reader come back as values and are raised to the user here.
 */
#include "THImporter_SQL.h"

#include "foreign/THForeignNumbers.h"
#include "foreign/THKnownDives.h"
#include "foreign/divinglog/THDiveLog_Logbook.h"
#include "foreign/divinglog/THRtfText.h"
#include "model/THCertification.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiveType.h"
#include "model/THEntityKeys.h"
#include "model/THEvent.h"
#include "model/THGearItem.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Factories.h"
#include "model/THUtilities+Fetch.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "samples/THSampleTemperatures.h"
#include "samples/THUtilities+Samples.h"
#include "util/THUnitConstants.h"
#include "util/THUtilities.h"
#include "util/THConversionFunctions.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

#include <cmath>

namespace {

// The device type that import() accepts; a run started with another one ends with an error before
// the file is opened.
const QString importerType = QStringLiteral("THImporterSQL");

}

// Runs the base class's import, checks the device type and hands over to importDiveLogs. The
// result of importDiveLogs is not looked at: it has raised its own errors by then, and the unsaved
// pictures have to be discarded on either outcome.
void THImporter_SQL::import()
{
    THImporter::import();
    if (deviceType() != importerType) {
        THLog(QStringLiteral("Unsupported Device Type: %1").arg(deviceType()));
        raiseError(THLocalized(QStringLiteral("ForeignUnsupportedType")).arg(deviceType()));
        return;
    }
    importDiveLogs();
    // The card pictures of a run that ended without saving them go too.
    discardUnsavedFiles();
}

// Raises the "unreadable" error with the file's bare name, without its folder, followed by the
// given message.
void THImporter_SQL::fail(const QString &message)
{
    raiseError(THLocalized(QStringLiteral("ForeignFileUnreadable")).arg(QFileInfo(filename()).fileName(), message));
}

// Does the whole run in order: known dives, opening, summary, sites, gear, types and cards, then
// the dives, a last save and the post-processing. False means that the run ended with an error; a
// cancel noticed while the summary, the tables or the dives are read is instead an ordinary
// completion with the dives read so far.
bool THImporter_SQL::importDiveLogs()
{
    THManagedObjectContext *context = managedObjectContext();
    if (!context) {
        fail(QStringLiteral("no logbook"));
        return false;
    }
    // A logbook whose dives cannot be read cannot tell new dives from known ones: nothing is
    // read from the file.
    if (!known().load() && stopForUnreadableLogbook()) {
        // Both conditions are needed to end here: load() failed and stopForUnreadableLogbook()
        // answered that the run stops. If it answers otherwise, the import goes on.
        finishImport(0, {});
        return false;
    }
    THDiveLog_Logbook logbook;
    // A cancel request also stops a statement that is still working.
    logbook.setCancelRequest([this] { return shouldCancel(); });
    THError error;
    // Tells a statement stopped by the user from a real failure, since the reader reports both as
    // errors and only the second should reach the user as one.
    auto cancelledBy = [](const THError &e) { return e.code == THForeignSQLiteErrors::Cancelled; };
    if (!logbook.readFile(filename(), &error)) {
        fail(error.message);
        return false;
    }
    // An absent summary is a failed query, while an empty map is a file without a DBInfo row. The
    // second case goes on with an empty program name.
    const std::optional<QVariantMap> summary = logbook.summary(&error);
    if (!summary) {
        if (cancelledBy(error))
            return importCompletedWithNewDives(0);
        fail(error.message);
        return false;
    }
    const QString program = summary->value(QStringLiteral("program")).toString();

    // The logbook's sites by country, location and name; of equal ones the first.
    m_sites.clear();
    // The key is the exact triple of texts, so a difference in case or spacing makes another site.
    // siteForRecord builds its key in the same order; the two must change together.
    for (THManagedObject *object : objectsForEntityNamed(THDiveSite::entityName())) {
        const QStringList key{object->valueForKey(THDiveSiteKeys::country).toString(),
                              object->valueForKey(THDiveSiteKeys::location).toString(),
                              object->valueForKey(THDiveSiteKeys::name).toString()};
        if (!m_sites.contains(key))
            m_sites.insert(key, object->objectID());
    }
    // These must run before the dives, which look up gear and types by the ids cached here. The
    // chain stops at the first failure, so lastError() still belongs to the table that failed.
    if (!readEquipmentFromLogbook(logbook) || !readTypesFromLogbook(logbook)
        || !readCertificationsFromLogbook(logbook)) {
        if (cancelledBy(logbook.lastError()))
            return importCompletedWithNewDives(0);
        fail(logbook.lastError().message);
        return false;
    }
    // A logbook that cannot take the gear, types or cards takes none of the dives either.
    if (const THError refusal = context->insertRefusal(); !refusal.isNull()) {
        raiseError(THLocalized(QStringLiteral("FailedSavingImport")).arg(refusal.message));
        return false;
    }

    // Carried through all dives of the run: importDive and finalise share it, and the text of a
    // failed save comes back in its error.
    THUserData userData;
    userData.managedObjectContext = context;
    userData.importer = this;
    userData.windowController = controller();
    userData.customDataSource = QStringLiteral("%1 - SQL").arg(program);
    quint64 count = 0;
    bool saveFailed = false;
    bool cancelled = false;
    // The visitor answers false for three different reasons: a cancel, a failed save, or the first
    // known dive when only new ones are wanted. An early stop is no query failure, so the flags
    // outside the lambda record which one it was.
    bool read = logbook.enumerateDives(
        [&](THDiveLog_Dive &&record) {
            if (shouldCancel()) {
                cancelled = true;
                return false;
            }
            bool stop = false;
            if (!importDive(std::move(record), userData, program, count, stop)) {
                saveFailed = true;
                return false;
            }
            return !stop;
        },
        &error);
    // Checked before the reader's own result, because a save that failed inside the visitor leaves
    // its message in userData.error and not in error.
    if (saveFailed) {
        raiseError(userData.error);
        return false;
    }
    // A cancel that interrupts SQLite itself surfaces as a failed query. It is turned into a
    // normal end here, so that the dives already read are saved and counted just as when the
    // visitor notices the cancel.
    if (!read && cancelledBy(error)) {
        read = true;
        cancelled = true;
    }
    if (cancelled)
        THLog(QStringLiteral("[Importer] Import cancelled after %1 dives; they are kept.").arg(count));

    // finalise saves by batch, so the dives since the last full batch are still unsaved at this
    // point.
    THError saveError;
    if (!context->save(&saveError)) {
        raiseError(THLocalized(QStringLiteral("FailedSavingImport")).arg(saveError.message));
        return false;
    }
    // Comes before the check for a failed read, so that dives kept from a broken file are
    // post-processed too.
    if (!userData.diveObjects.isEmpty())
        postProcessDives(userData.diveObjects);
    if (!read) {
        // The dives read before the failure are kept; the run still ends with the error.
        fail(error.message);
        return false;
    }
    importCompletedWithNewDives(count);
    userData.divesProcessed = count;
    return true;
}

// Translates a reader record into the decoded form that writeDecodedDive takes, without touching
// the store. Gear, types, site, notes and the other texts are not part of it; importDive sets
// those on the stored dive.
THDecodedDive THImporter_SQL::decodedDive(const THDiveLog_Dive &record)
{
    THDecodedDive decoded;
    // Must be the same text that importDive checks against the known dives, hence the shared
    // helper.
    decoded.identifier = identifierForDive(record);
    // Without a valid day the start stays unset; the identifier then has zeros in place of the
    // date and time.
    if (record.startDay.isValid())
        decoded.start = THDecodedStart::wallClock(record.startDay, record.startTime);
    decoded.maxDepth = record.maxDepth;
    decoded.averageDepth = record.averageDepth;
    decoded.altitudeMode = record.altitudeMode;
    decoded.decompression = record.decompression != 0;
    decoded.repetitiveDiveNumber = record.repetitiveDiveNumber;
    decoded.sampleInterval = double(record.sampleInterval);
    // The file's 64-bit number is limited to the int range first, since a plain conversion of a
    // larger value would give an unrelated duration.
    decoded.totalDuration = int(std::clamp<qint64>(record.totalDuration, INT_MIN, INT_MAX));
    decoded.airTemp = record.airTemp;
    decoded.cns = double(record.cns);
    decoded.tempHigh.setOptional(record.waterTempHigh);
    decoded.tempLow.setOptional(record.waterTempLow);
    if (record.nitroxEnrichment == 21)
        decoded.gasModel = THLocalized(QStringLiteral("Air"));

    decoded.profileBlob = THProfileBlob::Version1;
    decoded.samples.reserve(record.profile.size());
    bool hasAir = false;
    // Copies the profile point by point and gathers its alarms as events on the way. A point with
    // alarm type 0 adds no event.
    for (const THDiveLog_DivePoint &point : record.profile) {
        THSample sample;
        sample.time = float(point.time);
        sample.depth = float(point.depth);
        // A missing temperature gets the no-reading marker instead of 0, which would pass for a
        // measured value.
        sample.temp = point.hasTemp ? float(point.temp) : THSampleTemperatures::kNoReading;
        sample.air = float(point.pressure);
        // One sample above zero is enough to mark the dive as having pressure data; a profile of
        // zeros only leaves it unmarked.
        hasAir = hasAir || sample.air > 0;
        decoded.samples.push_back(sample);
        if (point.alarmType != 0)
            decoded.addEvent(int(point.alarmType), point.time);
    }
    decoded.hasAir = hasAir;
    decoded.hasTemp = true; // the samples say which hold a reading

    // Every cylinder of the logbook's Tank table, else the Logbook row's one tank.
    const QList<THDiveLog_Tank> cylinders = record.tanks.isEmpty() ? QList<THDiveLog_Tank>{record.tank} : record.tanks;
    for (const THDiveLog_Tank &cylinder : cylinders) {
        THDecodedTank tank;
        tank.oxygen = double(THForeignNumbers::truncatedInt(cylinder.oxygen));
        tank.helium = double(THForeignNumbers::truncatedInt(cylinder.helium));
        // No pressure reading is no value (the file writes 0 for none).
        if (cylinder.airStart > 0)
            tank.airStart = cylinder.airStart;
        // The same rule holds for the end pressure, so a cylinder recorded as breathed down to 0
        // has no end value.
        if (cylinder.airEnd > 0)
            tank.airEnd = cylinder.airEnd;
        // Each cylinder gets the full length of the dive: with two cylinders on a 3000 second
        // dive, both say 3000.
        tank.duration = double(record.totalDuration);
        // A cylinder of no known size is the logbook's default tank, as with every other reader.
        if (cylinder.size > 0 && std::isfinite(cylinder.size))
            tank.tank = THDecodedTankSize{cylinder.size, cylinder.workingPressure};
        decoded.tanks.push_back(tank);
    }
    return decoded;
}

bool THImporter_SQL::importDive(THDiveLog_Dive &&record, THUserData &userData, const QString &program, quint64 &count,
                                bool &stop)
{
    // The check comes before any decoding or inserting, so a dive already in the logbook costs
    // only the reading of its row.
    const QString identifier = identifierForDive(record);
    const DiveExistsResult exists = known().check(identifier);
    if (exists == DiveExistsSkip)
        return true;
    if (exists == DiveExistsStop) {
        stop = true; // only new dives: the first known one ends the reading
        return true;
    }
    THManagedObjectContext *context = managedObjectContext();
    THDive *dive = THForeignFileImporter::writeDecodedDive(context, decodedDive(record), record.computer, QString());
    if (!dive) {
        // The context is asked why it refused the insert; "no dive" stands in when it names no
        // reason.
        const THError refusal = context->insertRefusal();
        userData.error = THLocalized(QStringLiteral("FailedSavingDive"))
                             .arg(refusal.isNull() ? QStringLiteral("no dive") : refusal.message);
        return false;
    }
    // Noted at once, so that a later row of the same file with the same identifier is compared
    // with this dive as well.
    known().add(identifier);
    // Pairs each store key with the record's field by address, which avoids copying the texts. The
    // record outlives the loop, so the pointers stay valid.
    const std::pair<const QString *, const QString *> texts[] = {
        {&THDiveKeys::boatName, &record.boatName},     {&THDiveKeys::current, &record.current},
        {&THDiveKeys::diveMaster, &record.diveMaster}, {&THDiveKeys::diveOperator, &record.diveOperator},
        {&THDiveKeys::entryType, &record.entryType},   {&THDiveKeys::surfaceConditions, &record.surfaceConditions},
        {&THDiveKeys::visibility, &record.visibility}, {&THDiveKeys::weather, &record.weather}};
    for (const auto &[key, value] : texts)
        dive->setValueForKey(*key, *value);
    dive->setValueForKey(THDiveKeys::diveNumber, record.diveNumber);
    dive->setValueForKey(THDiveKeys::rating, record.rating);

    // The gear and types are kept by id: the context is emptied after each saved batch.
    for (const THDiveLog_Gear &item : record.gear) {
        // A dive can name gear that has no cache entry, for instance when no item could be made
        // for it. Such a link is left out and the dive is still imported.
        const auto id = m_gearCache.constFind(item.gearId);
        if (id == m_gearCache.constEnd())
            continue;
        if (THManagedObject *gear = context->existingObjectWithID(*id))
            dive->addObjectForKey(THDiveKeys::relationshipGearItems, gear);
    }
    for (const THDiveLog_DiveType &type : record.typesSet) {
        // Same rule as for the gear: a type without a cached or still existing object is passed
        // over.
        const auto id = m_typeCache.constFind(type.typeId);
        if (id == m_typeCache.constEnd())
            continue;
        if (THManagedObject *stored = context->existingObjectWithID(*id))
            dive->addObjectForKey(THDiveKeys::relationshipDiveTypes, stored);
    }

    // Diving Log keeps its notes as rich text; other programs writing the schema keep plain text.
    QString notes = record.notes;
    if (program == QLatin1String("Diving Log")) {
        // When plainText gives no result, the notes are stored exactly as the file has them.
        if (const std::optional<QString> plain = THRtfText::plainText(record.notes))
            notes = *plain;
    }
    dive->setValueForKey(THDiveKeys::notes, notes);

    // The record's weight is in kilograms, but the store keeps a finished text in the units chosen
    // at import time: 10 becomes "22.05 lbs" or "10.00 kgs". A later change of units does not
    // alter it through this code.
    if (THConversionFunctions::currentUnits() != 0)
        dive->setValueForKey(THDiveKeys::weight,
                             QString::asprintf("%.2f lbs", record.weight * THUnitConstants::kPoundsPerKilogram));
    else
        dive->setValueForKey(THDiveKeys::weight, QString::asprintf("%.2f kgs", record.weight));

    if (!record.buddy.isEmpty()) {
        // "Ann, Ben" gives two buddies, the space after the comma trimmed away. "None" is the
        // reader's text for an empty list (see concatArray) and must not become a person.
        for (const QString &part : record.buddy.split(QLatin1Char(','))) {
            const QString name = part.trimmed();
            if (name != QLatin1String("None"))
                dive->addBuddy(name);
        }
    }
    // A site that cannot be made does not fail the dive, which is then stored without one.
    if (THDiveSite *site = siteForRecord(record))
        dive->setObjectForKey(THDiveKeys::relationshipDiveSite, site);
    if (!record.signature.isEmpty())
        dive->setValueForKey(THDiveKeys::signature, record.signature);

    // Saved once per batch; the dive and everything the batch read then leave memory.
    if (!finalise(dive, userData))
        return false;
    // Counted only after finalise succeeded, so skipped dives and the one that failed are not in
    // the total shown to the user.
    ++count;
    updateProgressWithDives(count);
    return true;
}

// Finds the dive's site by country, location and name, or makes it. A site that is found is
// returned unchanged, so the position, notes and picture in the file fill in new sites only. Null
// when the context refuses the insert.
THDiveSite *THImporter_SQL::siteForRecord(const THDiveLog_Dive &record)
{
    const THDiveLog_Site &s = record.site;
    const QStringList key{s.country, s.location, s.name};
    THManagedObjectContext *context = managedObjectContext();
    if (const auto found = m_sites.constFind(key); found != m_sites.constEnd()) {
        // The id may no longer lead to a site; in that case a new one is made below and its id
        // replaces the stale entry.
        if (auto *site = dynamic_cast<THDiveSite *>(context->existingObjectWithID(*found)))
            return site;
    }
    auto *site = context->insertNewObject<THDiveSite>(THDiveSite::entityName());
    if (!site)
        return nullptr;
    site->setValueForKey(THDiveSiteKeys::country, s.country);
    site->setValueForKey(THDiveSiteKeys::location, s.location);
    site->setValueForKey(THDiveSiteKeys::name, s.name);
    // A position is written only when both halves are known, as one coordinate alone places
    // nothing.
    if (s.lat && s.lon) {
        site->setValueForKey(THDiveSiteKeys::gpsLat, *s.lat);
        site->setValueForKey(THDiveSiteKeys::gpsLon, *s.lon);
    }
    site->setValueForKey(THDiveSiteKeys::bodyOfWater, s.bodyOfWater);
    site->setValueForKey(THDiveSiteKeys::difficulty, s.difficulty);
    site->setValueForKey(THDiveSiteKeys::notes, s.notes);
    // Water type belongs to the dive in the file and to the site in the store, so the dive that
    // first creates the site decides it.
    site->setValueForKey(THDiveSiteKeys::waterType, record.waterType);
    // A picture is optional: with no folder or a failed write the site is kept without its image.
    if (!s.photo.isEmpty()) {
        THError error;
        const QString folder = THUtilities::siteImageFolder(&error);
        const QString name = folder.isEmpty() ? QString() : filenameBySavingImage(s.photo, folder);
        if (!name.isEmpty())
            site->setValueForKey(THDiveSiteKeys::image, name);
    }
    // Later dives with the same three names now share this site instead of each inserting their
    // own.
    m_sites.insert(key, site->objectID());
    return site;
}

// Fills the gear cache, from the file's gear id to the stored object's id. False only when the
// table cannot be read; an item that cannot be made is skipped, and importDiveLogs asks the
// context for a refusal afterwards.
bool THImporter_SQL::readEquipmentFromLogbook(THDiveLog_Logbook &logbook)
{
    m_gearCache.clear();
    const std::optional<QList<THDiveLog_Gear>> equipment = logbook.equipment();
    if (!equipment)
        return false;
    THError error;
    const QString folder = THUtilities::gearImageFolder(&error);
    for (const THDiveLog_Gear &record : *equipment) {
        THGearItem *item = gearItemWithManufacturer(record.manufacturer, record.name, record.serial, QString());
        if (!item)
            continue;
        // An invalid date is written as an empty value, which also replaces a date the item may
        // have held before.
        item->setValueForKey(THGearItemKeys::datePurchase,
                             record.datePurchase.isValid() ? QVariant(record.datePurchase) : QVariant());
        if (!record.photo.isEmpty() && !folder.isEmpty()) {
            const QString name = filenameBySavingImage(record.photo, folder);
            if (!name.isEmpty())
                item->setValueForKey(THGearItemKeys::image, name);
        }
        m_gearCache.insert(record.gearId, item->objectID());
    }
    return true;
}

// Fills the type cache in the same way as the gear cache, from the file's type id to the stored
// object's id. A type without an object gets no entry, and importDive then leaves out that link.
bool THImporter_SQL::readTypesFromLogbook(THDiveLog_Logbook &logbook)
{
    m_typeCache.clear();
    const std::optional<QList<THDiveLog_DiveType>> types = logbook.types();
    if (!types)
        return false;
    for (const THDiveLog_DiveType &record : *types) {
        if (THDiveType *type = diveTypeWithName(record.name))
            m_typeCache.insert(record.typeId, type->objectID());
    }
    return true;
}

// Adds the cards whose names are not in the logbook yet. No cache is kept, because dives do not
// refer to certifications.
bool THImporter_SQL::readCertificationsFromLogbook(THDiveLog_Logbook &logbook)
{
    const std::optional<QList<THDiveLog_Certification>> cards = logbook.certifications();
    if (!cards)
        return false;
    THError error;
    const QString folder = THUtilities::certificationImageFolder(&error);
    for (const THDiveLog_Certification &record : *cards) {
        // The name alone decides: a stored card of that name keeps its own agency, numbers and
        // pictures, whatever the file says.
        if (certificationWithName(record.name))
            continue;
        auto *card = managedObjectContext()->insertNewObject<THCertification>(THCertification::entityName());
        if (!card)
            continue;
        card->setValueForKey(THCertificationKeys::name, record.name);
        card->setValueForKey(THCertificationKeys::agency, record.agency);
        if (record.attained.isValid())
            card->setValueForKey(THCertificationKeys::attained, record.attained);
        card->setValueForKey(THCertificationKeys::diverNumber, record.diverNumber);
        card->setValueForKey(THCertificationKeys::instructorName, record.instructorName);
        card->setValueForKey(THCertificationKeys::instructorNumber, record.instructorNumber);
        // Front and back are saved independently, so one missing or unwritable picture does not
        // cost the other.
        if (!folder.isEmpty()) {
            if (!record.cardFront.isEmpty()) {
                const QString name = filenameBySavingImage(record.cardFront, folder);
                if (!name.isEmpty())
                    card->setValueForKey(THCertificationKeys::cardFront, name);
            }
            if (!record.cardBack.isEmpty()) {
                const QString name = filenameBySavingImage(record.cardBack, folder);
                if (!name.isEmpty())
                    card->setValueForKey(THCertificationKeys::cardBack, name);
            }
        }
    }
    return true;
}

// Picks the extension from the bytes themselves: PNG data gets "png" and everything else "jpg". An
// empty result means no picture was saved, which the callers check before setting a name.
QString THImporter_SQL::filenameBySavingImage(const QByteArray &data, const QString &folder)
{
    return writeImage(data, folder,
                      THUtilities::imageForDataIsPNG(data) ? QStringLiteral("png") : QStringLiteral("jpg"));
}

// Numbers days from 1 for the first day of year 1, with 0 for an invalid date. For 2001-02-03 the
// Julian day is 2451944, which gives 730521.
qint64 THImporter_SQL::dayOfCommonEra(const QDate &date)
{
    // Julian day 1721424 is 1 January of year 1 in the Julian calendar; the day number counts on
    // without a break across the change of calendar in October 1582.
    return date.isValid() ? date.toJulianDay() - 1721423 : 0;
}

// Builds the key by which a dive is recognised on later imports. Its format must stay as it is, or
// dives imported earlier would no longer match and would be added again.
QString THImporter_SQL::identifierForDive(const THDiveLog_Dive &dive)
{
    qint64 year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The wall clock as the file writes it: the same identifier on every machine, whatever its
    // zone, also for a time that its clocks skip.
    if (dive.startDay.isValid()) {
        year = dive.startDay.year();
        month = dive.startDay.month();
        // This is the running day count and not the day of the month, so the field is usually six
        // digits long; the width of 2 in the format is only a minimum.
        day = dayOfCommonEra(dive.startDay);
        hour = dive.startTime.hour();
        minute = dive.startTime.minute();
        second = dive.startTime.second();
    }
    // A start of 2001-02-03 08:30:00 gives the uuid, a hyphen and "200102730521083000"; without a
    // valid day, fourteen zeros follow the hyphen. Both texts go into one arg call, so a percent
    // sign in the uuid is not taken for a placeholder.
    return QStringLiteral("%1-%2").arg(
        dive.uuid, QString::asprintf("%04lld%02lld%02lld%02lld%02lld%02lld", year, month, day, hour, minute, second));
}
