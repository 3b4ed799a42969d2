/*
 * Writes the rows a user accepted in the phone sync's merge tree into the logbook, as one undoable
 * edit that is saved as a whole or taken back. Control runs in a fixed order: the diver first,
 * because new cards, gear and dives are given that diver, then certifications, then gear, and last
 * the dives, which look up the gear handled before them. Sites, gases and tanks are found or
 * created on demand and shared between the dives of one merge. Pictures wait in staged files until
 * the store has saved. A refused insert is either seen where it happens or remembered by the
 * context and checked at the end of each dive, and both ways lead to the same rollback.
 */
#include "sync/phone/THPhoneSyncMerge.h"

#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "model/THEntitySupport.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Factories.h"
#include "platform/THCheckedNumbers.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"
#include "samples/THSampleTemperatures.h"
#include "samples/THUtilities+Samples.h"
#include "util/THImageUtils.h"
#include "util/THUtilities.h"
#include "util/THUtilities+Edits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTemporaryFile>

#include <cstdio>
#include <optional>

namespace {

// The phone's temperatures are taken as every reader's are: what the water or the air cannot be
// (a sensor's or a file's fault) is no reading, and is stored as no value.
QVariant waterTemperature(double celsius)
{
    const std::optional<double> value = THSampleTemperatures::diveValue(celsius);
    return value ? QVariant(*value) : QVariant();
}

// Air readings go through a check of their own, separate from the one for water, so the two
// functions are not interchangeable even though they look alike.
QVariant airTemperature(double celsius)
{
    const std::optional<double> value = THSampleTemperatures::airValue(celsius);
    return value ? QVariant(*value) : QVariant();
}

// A row counts as taken unless its action is to keep the desktop's value, so an action added to
// the enum later would be applied by default.
bool applied(const THMergeItem::Ptr &row)
{
    return row->action != THMergeActionKeepThalvon;
}

// Links object to the phone's uuid under key (the object's divelogUuid) unless it has one.
void linkOnce(THManagedObject *object, const QString &key, const QString &uuid)
{
    // An existing link wins: an object that already carries "A" keeps it when the phone sends "B".
    // An empty phone uuid is not written, so records without one stay unlinked.
    if (!uuid.isEmpty() && object->valueForKey(key).toString().isEmpty())
        object->setValueForKey(key, uuid);
}

void setText(THManagedObject *object, const QString &key, const QString &value)
{
    object->setValueForKey(key, value);
}

}

// Pictures from the phone are written beside their final place first and moved there only once
// the store has saved the names that point to them; a failed save removes the staged files and
// leaves every picture as it was.
class THPhoneSyncMerge::Pictures {
public:
    Pictures() = default;
    // An instance owns the staged files it lists and deletes them in its destructor. A copy would
    // delete the same files a second time, possibly before the other instance had moved them into
    // place.
    Pictures(const Pictures &) = delete;
    Pictures &operator=(const Pictures &) = delete;
    // Covers every way out of the merge that did not commit. After commit() the list is empty and
    // this does nothing.
    ~Pictures() { discard(); }

    // Stages the phone's picture data as folder/<object's uuid><suffix>.jpg and names that file in
    // the object's attribute. Data the image reader refuses (not an image, or larger than the
    // reader takes) is skipped and logged; a row without data leaves the desktop's picture.
    void stage(THManagedObject *object, const QString &attribute, const QByteArray &data,
               QString (*folderOf)(THError *), const QString &suffix, const QString &what)
    {
        // Also reached with a null site or object, so callers need not check before staging.
        if (!object || data.isEmpty())
            return;
        THError error;
        // The decoded image is used as a test and then dropped; what gets written below is the
        // phone's bytes as they came, without re-encoding.
        if (THImageUtils::imageWithData(data, &error).isNull()) {
            THLog(QStringLiteral("[PhoneSync] The phone's %1 picture was skipped: %2").arg(what, error.message));
            return;
        }
        // The file name is built from the uuid, so an object without one has to receive it now and
        // keep it. With uuid "A1" and suffix "_front" the file becomes "A1_front.jpg".
        QString uuid = object->valueForKey(THEveryEntityKeys::uuid).toString();
        if (uuid.isEmpty()) {
            uuid = THUtilities::generateUniqueID();
            object->setValueForKey(THEveryEntityKeys::uuid, uuid);
        }
        const QString folder = folderOf(&error);
        const QString fileName = uuid + suffix + QStringLiteral(".jpg");
        // An empty target stands for both failures, no folder and a path that was refused. Either
        // way the attribute has not been touched yet, so the object keeps the picture it had.
        const QString target = folder.isEmpty() ? QString() : THUtilities::confinedPath(folder, fileName, &error);
        if (target.isEmpty()) {
            THLog(QStringLiteral("[PhoneSync] No place for the phone's %1 picture: %2").arg(what, error.message));
            return;
        }
        // The staged file lies in the target's own folder because commit() uses a plain rename,
        // which cannot cross file systems. Qt replaces the XXXXXX with a unique part, so staging
        // the same picture twice does not collide.
        QTemporaryFile staged(QDir(folder).filePath(QStringLiteral(".%1.phone-XXXXXX").arg(fileName)));
        // The QTemporaryFile object dies at the end of this method, but its file must live until
        // commit() or discard(). From here on the entry in m_staged is what keeps track of it.
        staged.setAutoRemove(false);
        // A short write counts as a failure, and the flush brings a full disk to light here rather
        // than after the attribute names the file. The object is changed only once the data has
        // been written out.
        if (!staged.open() || staged.write(data) != data.size() || !staged.flush()) {
            THLog(QStringLiteral("[PhoneSync] The phone's %1 picture could not be staged: %2")
                      .arg(what, staged.errorString()));
            staged.remove();
            return;
        }
        staged.close();
        // The file named so far goes once the save has gone through, unless it is the same file.
        const QString previous = object->valueForKey(attribute).toString();
        // When the name is unchanged, commit() replaces the file in place. Scheduling a removal in
        // that case would delete the picture that has just arrived.
        if (!previous.isEmpty() && previous != fileName) {
            // A stored name that yields no path inside the folder is left alone, so nothing
            // outside the picture folder is removed on its account.
            const QString previousPath = THUtilities::confinedPath(folder, previous);
            if (!previousPath.isEmpty())
                THEntitySupport::removePictureAfterSave(object, attribute, previousPath);
        }
        object->setValueForKey(attribute, fileName);
        // The list holds one staged file per target. If the same picture is staged again, the
        // earlier file must go first, since the insert below overwrites the last record of its
        // name and nothing could clean it up afterwards.
        if (const QString earlier = m_staged.value(target); !earlier.isEmpty())
            QFile::remove(earlier);
        m_staged.insert(target, staged.fileName());
    }

    // After the save: every staged file replaces its target in one step.
    void commit()
    {
        for (auto it = m_staged.cbegin(); it != m_staged.cend(); ++it) {
            // The POSIX rename replaces an existing target, which QFile::rename refuses to do. By
            // now the store has saved, so a failed move is logged and its staged file removed
            // while the loop goes on with the remaining pictures.
            if (std::rename(QFile::encodeName(it.value()).constData(), QFile::encodeName(it.key()).constData()) != 0) {
                THLog(QStringLiteral("[PhoneSync] The phone's picture could not be moved to %1").arg(it.key()));
                QFile::remove(it.value());
            }
        }
        // Empties the list so that the destructor's discard() finds nothing left to remove.
        m_staged.clear();
    }

    void discard()
    {
        for (const QString &staged : std::as_const(m_staged))
            QFile::remove(staged);
        m_staged.clear();
    }

private:
    QHash<QString, QString> m_staged; // target path -> staged file
};

// Returns true once the store has saved. On false the error is set, the merge's changes are taken
// back and its staged pictures are gone. The changes object must be the one whose tree the user
// has just decided on, as the groups hold direct pointers to desktop objects of this context.
bool THPhoneSyncMerge::performMerge(THPhoneSyncChanges &changes, THError *error)
{
    // The context may have no undo manager, hence the checks here and at the end. The group has to
    // open before the first insert, so that one undo step covers the complete merge and a rollback
    // can find where it began.
    THUndoManager *undo = m_context->undoManager();
    if (undo) {
        undo->beginUndoGrouping();
        undo->setActionName(THLocalized(QStringLiteral("SyncUndoMerge")));
    }
    Pictures pictures;
    // A logbook that cannot take an object of the merge takes none of it: the merge's changes
    // are taken back, its staged pictures dropped, and the store's refusal is the answer.
    auto refused = [&]() -> bool {
        // Copied before anything else, because the refusal is cleared from the context further
        // down and would otherwise be lost to both the log and the caller.
        const THError refusal = m_context->insertRefusal();
        THLog(QStringLiteral("[PhoneSync] Sync Error: the merge stopped: %1").arg(refusal.toString()));
        // The merge's own group goes, recording nothing; what else is unsaved (a long command's
        // parts, the diver's edits) stays. Without an undo manager, every unsaved change goes.
        THUtilities::takeBackEdit(m_context, true);
        // The refusal is the answer: the work it stopped is gone, and the next save may go on.
        m_context->clearInsertRefusal();
        pictures.discard();
        // If the context reports no refusal although an insert returned null, a store error stands
        // in, so a false result does not come with an empty error.
        THSetError(error, refusal.isNull() ? THMakeStoreError(THStoreErrorNoKeyLeft) : refusal);
        return false;
    };

    // The diver.
    THManagedObject *diver = nullptr;
    if (const THMergeItem::Ptr group = changes.mergeItemDiver; group && group->divelogDiver) {
        // For a matched pair this is the desktop diver found by the comparison. Diver groups mark
        // a new record with "newDiver", whereas the other kinds of group use "new".
        diver = group->thalvonDiver;
        if (group->type == QLatin1String("newDiver")) {
            diver = m_context->insertNewObjectForEntityForName(QStringLiteral("Diver"));
            if (!diver)
                return refused();
        }
        const THDiveLog_Diver &phone = *group->divelogDiver;
        // Maps a row's field key to the phone's text, so plain text fields need no branch of their
        // own. The birth date and photo are missing here because they need a validity check and
        // staging.
        const QHash<QString, QString> texts = {{THDiverKeys::firstName, phone.firstName},
                                               {THDiverKeys::lastName, phone.lastName},
                                               {THDiverKeys::addressStreet, phone.addressStreet},
                                               {THDiverKeys::addressPostcode, phone.addressPostcode},
                                               {THDiverKeys::addressCity, phone.addressCity},
                                               {THDiverKeys::addressState, phone.addressState},
                                               {THDiverKeys::addressCountry, phone.addressCountry},
                                               {THDiverKeys::phone, phone.phone},
                                               {THDiverKeys::mobile, phone.mobile},
                                               {THDiverKeys::emailAddress, phone.emailAddress},
                                               {THDiverKeys::url, phone.url},
                                               {THDiverKeys::emergencyContact, phone.emergencyContact},
                                               {THDiverKeys::bloodType, phone.bloodType}};
        for (const auto &row : group->children) {
            if (!applied(row))
                continue;
            // The birth date is written only if it is valid; a taken row with an invalid date
            // leaves the desktop's date as it is.
            if (texts.contains(row->field))
                setText(diver, row->field, texts.value(row->field));
            else if (row->field == THDiverKeys::birthdate && phone.birthdate.isValid())
                diver->setValueForKey(row->field, phone.birthdate);
            else if (row->field == THDiverKeys::photo)
                pictures.stage(diver, THDiverKeys::photo, phone.photo, &THUtilities::personalImageFolder, QString(),
                               QStringLiteral("diver"));
        }
        // Stands outside the row loop, so a matched diver is linked to the phone's record even
        // when the user kept the desktop's value in every row.
        linkOnce(diver, THDiverKeys::divelogUuid, phone.uuid);
    }
    // With no diver group to go by, new records belong to the first diver the store returns. The
    // request names no sort order, and in a logbook without divers this stays null.
    if (!diver) {
        const QList<THManagedObject *> divers = m_context->executeFetchRequest(THFetchRequest(QStringLiteral("Diver")));
        diver = divers.isEmpty() ? nullptr : divers.first();
    }

    // Certifications.
    for (const THMergeItem::Ptr &group : std::as_const(changes.syncArrayCertifications)) {
        if (!group->divelogCertification)
            continue;
        const THDiveLog_Certification &phone = *group->divelogCertification;
        THManagedObject *card = group->thalvonCertification;
        if (group->type == QLatin1String("new")) {
            card = m_context->insertNewObjectForEntityForName(QStringLiteral("Certification"));
            if (!card)
                return refused();
            // Set for new cards alone; a matched card keeps the diver it already belongs to.
            card->setObjectForKey(THCertificationKeys::relationshipDiver, diver);
        }
        const QHash<QString, QString> texts = {{THCertificationKeys::agency, phone.agency},
                                               {THCertificationKeys::name, phone.name},
                                               {THCertificationKeys::diverNumber, phone.diverNumber},
                                               {THCertificationKeys::instructorName, phone.instructorName},
                                               {THCertificationKeys::instructorNumber, phone.instructorNumber}};
        for (const auto &row : group->children) {
            // A row for which the phone shows no value is skipped even if it was taken, so an
            // empty phone field does not wipe the desktop's text.
            if (!applied(row) || row->dlValue.isEmpty())
                continue;
            // The front and back pictures belong to one card and so share its uuid. The suffixes
            // keep their files apart: "A1_front.jpg" and "A1_back.jpg".
            if (texts.contains(row->field))
                setText(card, row->field, texts.value(row->field));
            else if (row->field == THCertificationKeys::attained && phone.attained.isValid())
                card->setValueForKey(row->field, phone.attained);
            else if (row->field == THCertificationKeys::cardFront)
                pictures.stage(card, row->field, phone.cardFront, &THUtilities::certificationImageFolder,
                               QStringLiteral("_front"), QStringLiteral("card front"));
            else if (row->field == THCertificationKeys::cardBack)
                pictures.stage(card, row->field, phone.cardBack, &THUtilities::certificationImageFolder,
                               QStringLiteral("_back"), QStringLiteral("card back"));
        }
        linkOnce(card, THCertificationKeys::divelogUuid, phone.uuid);
    }

    // Gear.
    QHash<QString, THManagedObject *> gearByUuid;
    // Has to run before the dives, whose gear rows may name an item that is inserted here.
    for (const THMergeItem::Ptr &group : std::as_const(changes.syncArrayEquipment)) {
        if (!group->divelogGear)
            continue;
        const THDiveLog_Gear &phone = *group->divelogGear;
        THManagedObject *item = group->thalvonGear;
        if (group->type == QLatin1String("new")) {
            item = m_context->insertNewObjectForEntityForName(QStringLiteral("GearItem"));
            if (!item)
                return refused();
            item->setObjectForKey(THGearItemKeys::relationshipOwner, diver);
            // The phone's purchase date, where it has one, is applied below; a new item's own
            // (today) would be a day the diver never bought it.
            item->setValueForKey(THGearItemKeys::datePurchase, QVariant());
        }
        for (const auto &row : group->children) {
            if (!applied(row) || row->dlValue.isEmpty())
                continue;
            // The row key and the stored attribute differ in two cases below: "photo" goes to the
            // item's image attribute, and "dateLastService" becomes a service record. The three
            // dates are applied only when valid.
            const QString &f = row->field;
            if (f == THGearItemKeys::name)
                setText(item, f, phone.name);
            else if (f == THGearItemKeys::manufacturer)
                setText(item, f, phone.manufacturer);
            else if (f == THGearItemKeys::serial)
                setText(item, f, phone.serial);
            else if (f == THGearItemKeys::warranty)
                setText(item, f, phone.warranty);
            else if (f == THGearItemKeys::purchasedFrom)
                setText(item, f, phone.purchasedFrom);
            else if (f == THGearItemKeys::price)
                item->setValueForKey(f, phone.price);
            else if (f == THGearItemKeys::weight)
                item->setValueForKey(f, phone.weight);
            else if (f == THGearItemKeys::disabled)
                item->setValueForKey(f, phone.disabled != 0);
            else if (f == THGearItemKeys::datePurchase && phone.datePurchase.isValid())
                item->setValueForKey(f, phone.datePurchase);
            else if (f == THGearItemKeys::dateNextService && phone.dateNextService.isValid())
                item->setValueForKey(f, phone.dateNextService);
            else if (f == QLatin1String("photo"))
                pictures.stage(item, THGearItemKeys::image, phone.photo, &THUtilities::gearImageFolder, QString(),
                               QStringLiteral("gear"));
            else if (f == QLatin1String("dateLastService") && phone.dateLastService.isValid()) {
                // The last service is not a field of the item, so a taken row adds a record to the
                // item's service history and leaves the records already there unchanged.
                THManagedObject *record = m_context->insertNewObjectForEntityForName(QStringLiteral("ServiceRecord"));
                if (!record)
                    return refused();
                record->setValueForKey(THServiceRecordKeys::serviceDate, phone.dateLastService);
                item->addObjectForKey(THGearItemKeys::relationshipServiceRecords, record);
            }
        }
        linkOnce(item, THGearItemKeys::divelogUuid, phone.uuid);
        // Matched items are registered as well as new ones, and whether or not a row was taken.
        // Items without a uuid stay out, since they would all share the empty key.
        if (!phone.uuid.isEmpty())
            gearByUuid.insert(phone.uuid, item);
    }
    // Gear from this merge is found by uuid first, which is how an item inserted a moment ago
    // reaches its dives. Otherwise the comparison's own match decides, and that may be null.
    auto gearFor = [&](const THDiveLog_Gear &phone) -> THManagedObject * {
        if (THManagedObject *item = gearByUuid.value(phone.uuid))
            return item;
        return changes.gearMatchingDiveLogGear(phone);
    };

    // Dives.
    QHash<QString, THManagedObject *> sites;
    // One hash serves two kinds of key: a linked site is entered under its uuid and again under
    // its joined names, such as "Egypt_Dahab_Blue Hole". Where two sites share the same three
    // names, the one read later takes the name entry.
    for (THManagedObject *site : m_context->executeFetchRequest(THFetchRequest(QStringLiteral("DiveSite")))) {
        const QString uuid = site->valueForKey(THDiveSiteKeys::divelogUuid).toString();
        if (!uuid.isEmpty())
            sites.insert(uuid, site);
        sites.insert(QStringLiteral("%1_%2_%3")
                         .arg(site->valueForKey(THDiveSiteKeys::country).toString(),
                              site->valueForKey(THDiveSiteKeys::location).toString(),
                              site->valueForKey(THDiveSiteKeys::name).toString()),
                     site);
    }
    // The desktop site of a phone site: by the phone's uuid, else by its three names, else a new
    // one named "Unknown ..." where the phone gives no name. None for a site without any name.
    const QString unknownCountry = THLocalized(QStringLiteral("UnknownCountry"));
    const QString unknownLocation = THLocalized(QStringLiteral("UnknownLocation"));
    const QString unknownSite = THLocalized(QStringLiteral("UnknownSite"));
    auto siteFor = [&](const THDiveLog_Site &phone) -> THManagedObject * {
        if (phone.country.isEmpty() && phone.location.isEmpty() && phone.name.isEmpty())
            return nullptr;
        // The reader's stand-in for a dive the phone holds without a place is no site.
        if (phone.uuid.isEmpty() && phone.country == unknownCountry && phone.location == unknownLocation
            && phone.name == unknownSite)
            return nullptr;
        // The uuid is tried before the names, so a site that was renamed on one side after it was
        // linked is still recognised. A uuid not known here falls through to the names.
        if (THManagedObject *site = phone.uuid.isEmpty() ? nullptr : sites.value(phone.uuid))
            return site;
        const QString key = QStringLiteral("%1_%2_%3").arg(phone.country, phone.location, phone.name);
        if (THManagedObject *site = sites.value(key))
            return site;
        // Null has two meanings for the callers: a phone site without names, which is harmless,
        // and a refused insert. They are told apart by the context's insertRefusal(), checked at
        // the end of the dive.
        THManagedObject *site = m_context->insertNewObjectForEntityForName(QStringLiteral("DiveSite"));
        if (!site)
            return nullptr; // refused: the dive's loop stops the merge
        auto orUnknown = [](const QString &text, const char *unknown) {
            return text.isEmpty() ? THLocalized(QString::fromLatin1(unknown)) : text;
        };
        // Only the blank parts are filled in. A phone site with the country "Egypt" and nothing
        // else keeps "Egypt" and gets the localized unknown texts for its location and name.
        site->setValueForKey(THDiveSiteKeys::country, orUnknown(phone.country, "UnknownCountry"));
        site->setValueForKey(THDiveSiteKeys::location, orUnknown(phone.location, "UnknownLocation"));
        site->setValueForKey(THDiveSiteKeys::name, orUnknown(phone.name, "UnknownSite"));
        // A position is written when both coordinates are there; half of one would combine with
        // whatever the other attribute holds.
        if (phone.lat && phone.lon) {
            site->setValueForKey(THDiveSiteKeys::gpsLat, *phone.lat);
            site->setValueForKey(THDiveSiteKeys::gpsLon, *phone.lon);
        }
        linkOnce(site, THDiveSiteKeys::divelogUuid, phone.uuid);
        // Registered under the phone's raw names, blanks included, and not under the "Unknown"
        // texts just stored. The next dive at the same place builds the same key, for example
        // "Egypt__", and finds this site instead of creating another.
        sites.insert(key, site);
        if (!phone.uuid.isEmpty())
            sites.insert(phone.uuid, site);
        return site;
    };
    // A gas of that oxygen and no helium, and a tank of that size, working pressure and type: the
    // store's first that matches (sizes and pressures as whole numbers), else a new one.
    const QList<THManagedObject *> storedGases = m_context->executeFetchRequest(THFetchRequest(QStringLiteral("Gas")));
    // The stored gases are fetched once, before the dives. Gases created on the way are collected
    // here, so ten dives on the same new mix share one gas.
    QList<THManagedObject *> newGases;
    // Numbers compared as whole numbers; one that no int holds (from a hostile file) matches none.
    auto whole = [](const QVariant &value) { return THCheckedNumbers::truncated<int>(value.toDouble()); };
    // The match is by whole numbers, so 32.0 and 32.4 percent are the same gas. The value given to
    // a new gas keeps its fraction.
    auto gasWithOxygen = [&](double oxygen) {
        if (!whole(oxygen))
            oxygen = 0; // no value, as the writer's 0 is
        auto matches = [&](THManagedObject *gas) {
            const std::optional<int> mine = whole(gas->valueForKey(THGasKeys::oxygen));
            const std::optional<int> helium = whole(gas->valueForKey(THGasKeys::helium));
            // The test of mine comes first because two empty optionals compare as equal. A gas
            // without a helium value reads as 0 and therefore counts as helium-free.
            return mine && mine == whole(oxygen) && helium && *helium < 1;
        };
        for (THManagedObject *gas : storedGases + newGases)
            if (matches(gas))
                return gas;
        THManagedObject *gas = m_context->insertNewObjectForEntityForName(QStringLiteral("Gas"));
        if (!gas)
            return gas; // refused: the dive's loop stops the merge
        gas->setValueForKey(THGasKeys::oxygen, oxygen);
        newGases.append(gas);
        return gas;
    };
    const QList<THManagedObject *> storedTanks = m_context->executeFetchRequest(THFetchRequest(QStringLiteral("Tank")));
    QList<THManagedObject *> newTanks;
    // All three properties must agree, the type as exact text. An 11 litre tank at 200 bar does
    // not match an 11 litre tank at 232 bar, so the dive gets a tank of its own.
    auto tankWithSize = [&](double size, const QString &type, double workingPressure) {
        for (THManagedObject *tank : storedTanks + newTanks)
            if (const std::optional<int> mine = whole(tank->valueForKey(THTankKeys::size));
                mine && mine == whole(size)
                && whole(tank->valueForKey(THTankKeys::workingPressure)) == whole(workingPressure)
                && tank->valueForKey(THTankKeys::type).toString() == type)
                return tank;
        // A new tank is returned blank, with its size, pressure and type still to be set by the
        // caller. It is already in newTanks, so the caller has to fill it before the next search
        // for it to be found again.
        THManagedObject *tank = m_context->insertNewObjectForEntityForName(QStringLiteral("Tank"));
        if (tank)
            newTanks.append(tank);
        return tank;
    };
    // The phone describes one tank per dive, and it is merged into the dive's first row. A dive
    // without rows gets one with order 1, lasting as long as the dive's total duration stands at
    // that moment.
    auto tankAndGasForDive = [&](THDive *dive) {
        const QList<THTankAndGas *> rows = dive->tanksAndGases();
        if (!rows.isEmpty())
            return rows.first();
        auto *row = m_context->insertNewObject<THTankAndGas>(QStringLiteral("TankAndGas"));
        if (!row)
            return row; // refused: the caller stops the merge
        row->setValueForKey(THTankAndGasKeys::order, 1);
        row->setValueForKey(THTankAndGasKeys::duration, dive->valueForKey(THDiveKeys::totalDuration));
        dive->addTankAndGas(row);
        return row;
    };
    // Zero means kilograms and anything else pounds. Read once, so all dives of a merge use the
    // same unit.
    const int units = THSettings::shared().intValue(QStringLiteral("units"));
    for (const THMergeItem::Ptr &group : std::as_const(changes.syncArray)) {
        if (!group->divelogDive)
            continue;
        const THDiveLog_Dive &phone = *group->divelogDive;
        THDive *dive = group->thalvonDive;
        // What is set in this block does not depend on the rows: the date, identifier, computer,
        // profile, link and diver of a new dive. The remaining fields arrive through the row loop,
        // as for a matched dive.
        if (group->type == QLatin1String("new")) {
            dive = m_context->insertNewObject<THDive>(THDive::entityName());
            if (!dive)
                return refused();
            dive->setDate(phone.date);
            // Built from the start time in UTC, so it does not depend on the time zone of the
            // desktop. A dive begun at 10:30 two hours ahead of UTC ends in "08:30:00 +0000".
            dive->setValueForKey(THDiveKeys::identifier,
                                 QStringLiteral("divelog-%1")
                                     .arg(phone.date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss '+0000'"))));
            dive->setValueForKey(THDiveKeys::computer, phone.computer);
            if (!phone.profile.empty()) {
                std::vector<THSample> samples;
                samples.reserve(phone.profile.size());
                for (const THDiveLog_DivePoint &point : phone.profile) {
                    THSample sample;
                    sample.depth = float(point.depth);
                    sample.air = float(point.pressure);
                    sample.temp = THSampleTemperatures::sampleValue(point.temp);
                    sample.time = float(point.time);
                    samples.push_back(sample);
                }
                // Works on the samples in place and on the complete list, so it has to come after
                // the last point and before the samples are encoded below.
                THSampleTemperatures::settle(samples);
                dive->setValueForKey(THDiveKeys::sampleInterval, double(phone.sampleInterval));
                dive->setValueForKey(THDiveKeys::hasAir, phone.hasAir != 0);
                // The phone gives a single water temperature, which serves as both the low and the
                // high of a new dive.
                dive->setValueForKey(THDiveKeys::tempLow, waterTemperature(phone.waterTemp));
                dive->setValueForKey(THDiveKeys::tempHigh, waterTemperature(phone.waterTemp));
                THError tankError;
                // No row means the dive goes on without a tank here. Should the context have
                // refused the insert, the check at the end of this dive stops the merge.
                if (THTankAndGas *row = THUtilities::tankWithO2(phone.nitroxEnrichment, 0, phone.airStart, phone.airEnd,
                                                                double(phone.totalDuration), m_context, &tankError))
                    dive->addTankAndGas(row);
                // Air holds 21 percent oxygen, so a dive with exactly that enrichment is labelled
                // as air; for other mixes the gas model is left as it was.
                if (phone.nitroxEnrichment == 21)
                    dive->setValueForKey(THDiveKeys::gasModel, THLocalized(QStringLiteral("Air")));
                dive->setSamples(THUtilities::sampleDataForArrayOfSamples(samples));
            }
            dive->setValueForKey(THDiveKeys::divelogUuid, phone.uuid);
            dive->setObjectForKey(THDiveKeys::relationshipDiver, diver);
        }
        // Meant for matched dives. A new dive has received its uuid just above, and linkOnce
        // leaves it alone.
        linkOnce(dive, THDiveKeys::divelogUuid, phone.uuid);
        QSet<QString> noted; // site and tank rows, applied after the others
        // An optional, so that a taken row with an empty text differs from no row at all. The
        // water type is stored with the site, which is not settled until the rows are done.
        std::optional<QString> waterType;
        for (const auto &row : group->children) {
            if (!applied(row))
                continue;
            const QString &f = row->field;
            if (f == QLatin1String("gear")) {
                // A row with the phone's gear adds that item to the dive. A row with desktop gear
                // alone means the phone's dive lacks it, and taking the row detaches the item from
                // this dive without deleting it from the logbook.
                if (row->divelogGear) {
                    if (THManagedObject *item = gearFor(*row->divelogGear))
                        dive->addObjectForKey(THDiveKeys::relationshipGearItems, item);
                } else if (row->thalvonGear) {
                    dive->removeObjectForKey(THDiveKeys::relationshipGearItems, row->thalvonGear);
                }
            } else if (f == QLatin1String("site") || f == QLatin1String("gps") || f == QLatin1String("siteDifficulty")
                       || f == QLatin1String("siteNotes") || f == QLatin1String("siteImage")
                       || f == QLatin1String("tank_oxygen") || f == QLatin1String("tank_size")
                       || f == QLatin1String("tank_type") || f == QLatin1String("tank_working_pressure")) {
                // These rows cannot be applied one by one. Size, type and pressure together pick
                // one tank, and what the site rows act on depends on whether "site" itself was
                // taken.
                noted.insert(f);
            } else if (f == QLatin1String("waterType")) {
                waterType = row->dlValue;
            } else if (f == QLatin1String("type") || f == QLatin1String("buddy")) {
                // The row's value is a joined list, so "Night, Wreck" adds two types. Names are
                // added and not removed, which leaves the desktop's other types and buddies in
                // place.
                for (const QString &name : row->dlValue.split(QStringLiteral(", "), Qt::SkipEmptyParts)) {
                    if (f == QLatin1String("type"))
                        dive->addType(name);
                    else
                        dive->addBuddy(name);
                }
            } else if (f == QLatin1String("waterTemp")) {
                // Changes the low temperature alone; the high one of a matched dive stays as the
                // desktop has it.
                dive->setValueForKey(THDiveKeys::tempLow, waterTemperature(phone.waterTemp));
            } else if (f == THDiveKeys::weight) {
                // The weight is stored as text with its unit. The phone's figure is in kilograms:
                // 10 becomes "10.00 kgs", or "22.05 lbs" when pounds are set.
                dive->setValueForKey(f, units != 0 ? QString::asprintf("%.2f lbs", phone.weight * 2.20462262)
                                                   : QString::asprintf("%.2f kgs", phone.weight));
            } else if (f == QLatin1String("tank_double") || f == QLatin1String("tank_air_start")
                       || f == QLatin1String("tank_air_end")) {
                THTankAndGas *first = tankAndGasForDive(dive);
                if (!first)
                    return refused();
                if (f == QLatin1String("tank_double"))
                    first->setValueForKey(THTankAndGasKeys::isDouble, phone.tank.doubleTank != 0);
                else if (f == QLatin1String("tank_air_start"))
                    first->setValueForKey(THTankAndGasKeys::airStart, phone.tank.airStart);
                else if (f == QLatin1String("tank_air_end"))
                    first->setValueForKey(THTankAndGasKeys::airEnd, phone.tank.airEnd);
            } else {
                // The remaining fields are copied one to one, with the phone's numeric flags
                // turned into booleans. A total duration that does not fit an int is stored as 0.
                const QHash<QString, QVariant> values = {
                    {THDiveKeys::airTemp, airTemperature(phone.airTemp)},
                    {THDiveKeys::averageDepth, phone.averageDepth},
                    {THDiveKeys::maxDepth, phone.maxDepth},
                    {THDiveKeys::decompression, phone.decompression != 0},
                    {THDiveKeys::diveNumber, phone.diveNumber},
                    {THDiveKeys::notes, phone.notes},
                    {THDiveKeys::rating, phone.rating},
                    {THDiveKeys::repetitiveDiveNumber, phone.repetitiveDiveNumber},
                    {THDiveKeys::sampleInterval, double(phone.sampleInterval)},
                    {THDiveKeys::surfaceInterval, double(phone.surfaceInterval)},
                    {THDiveKeys::totalDuration, THCheckedNumbers::narrowed<int>(phone.totalDuration).value_or(0)},
                    {THDiveKeys::cns, double(phone.cns)},
                    {THDiveKeys::altitudeMode, phone.altitudeMode},
                    {THDiveKeys::boatName, phone.boatName},
                    {THDiveKeys::current, phone.current},
                    {THDiveKeys::diveMaster, phone.diveMaster},
                    {THDiveKeys::entryType, phone.entryType},
                    {THDiveKeys::signature, phone.signature},
                    {THDiveKeys::surfaceConditions, phone.surfaceConditions},
                    {THDiveKeys::visibility, phone.visibility},
                    {THDiveKeys::weather, phone.weather}};
                // A row whose field is not in the table is passed over without effect, so a field
                // newly added to the comparison also needs an entry here or a branch above.
                if (values.contains(f))
                    dive->setValueForKey(f, values.value(f));
            }
        }
        // The tank, after the rows.
        if (noted.contains(QStringLiteral("tank_oxygen"))) {
            // Comes before the tank block, which looks at whether the row already has a gas and
            // must see the one chosen here.
            THTankAndGas *first = tankAndGasForDive(dive);
            if (!first)
                return refused();
            first->setObjectForKey(THTankAndGasKeys::relationshipGas, gasWithOxygen(phone.tank.oxygen));
        }
        if (noted.contains(QStringLiteral("tank_size")) || noted.contains(QStringLiteral("tank_type"))
            || noted.contains(QStringLiteral("tank_working_pressure"))) {
            THTankAndGas *first = tankAndGasForDive(dive);
            if (!first)
                return refused();
            // A row that is given a tank should not be without a gas. If there is none, it is
            // taken from the dive's oxygen percentage, while a gas already set is kept.
            if (!first->objectForKey(THTankAndGasKeys::relationshipGas))
                first->setObjectForKey(THTankAndGasKeys::relationshipGas, gasWithOxygen(phone.nitroxEnrichment));
            // A size or pressure that no whole number holds is no value, as the writer's 0 is.
            const double size = whole(phone.tank.size) ? phone.tank.size : 0.0;
            const QString type = phone.tank.typeDisplay();
            const double workingPressure = whole(phone.tank.workingPressure) ? phone.tank.workingPressure : 0.0;
            THManagedObject *tank = tankWithSize(size, type, workingPressure);
            if (!tank)
                return refused();
            tank->setValueForKey(THTankKeys::size, size);
            tank->setValueForKey(THTankKeys::workingPressure, workingPressure);
            tank->setValueForKey(THTankKeys::type, type);
            first->setObjectForKey(THTankAndGasKeys::relationshipTank, tank);
            // The row may have been created before the new dive had its total duration, so the
            // phone's figure is written directly.
            if (group->type == QLatin1String("new"))
                first->setValueForKey(THTankAndGasKeys::duration, double(phone.totalDuration));
        }

        // The site, after the rows: only a taken "site" row moves the dive to the phone's site;
        // the other site rows change the site the phone names.
        const THDiveLog_Site &phoneSite = phone.site;
        THManagedObject *site = nullptr;
        if (noted.contains(QStringLiteral("site"))) {
            // Null for a phone site without names; the dive then keeps the site it has.
            site = siteFor(phoneSite);
            if (site) {
                const QList<std::pair<QString, QString>> names = {{THDiveSiteKeys::country, phoneSite.country},
                                                                  {THDiveSiteKeys::location, phoneSite.location},
                                                                  {THDiveSiteKeys::name, phoneSite.name}};
                // Blank names are skipped, so they erase neither a matched site's names nor the
                // "Unknown" texts of a site just created.
                for (const auto &[key, text] : names)
                    if (!text.isEmpty())
                        site->setValueForKey(key, text);
                // Taking the site brings its difficulty and notes along; the separate rows for
                // these two are looked at only in the other branch.
                site->setValueForKey(THDiveSiteKeys::difficulty, phoneSite.difficulty);
                site->setValueForKey(THDiveSiteKeys::notes, phoneSite.notes);
                linkOnce(site, THDiveSiteKeys::divelogUuid, phoneSite.uuid);
                if (phoneSite.lat && phoneSite.lon) {
                    site->setValueForKey(THDiveSiteKeys::gpsLat, *phoneSite.lat);
                    site->setValueForKey(THDiveSiteKeys::gpsLon, *phoneSite.lon);
                }
                dive->setObjectForKey(THDiveKeys::relationshipDiveSite, site);
            }
        } else {
            // The site is assigned inside the condition, so it remains available to the rows below
            // even if the phone has no complete position.
            if (noted.contains(QStringLiteral("gps")) && (site = siteFor(phoneSite)) && phoneSite.lat
                && phoneSite.lon) {
                site->setValueForKey(THDiveSiteKeys::gpsLat, *phoneSite.lat);
                site->setValueForKey(THDiveSiteKeys::gpsLon, *phoneSite.lon);
            }
            // The site is resolved by the first row that needs it and reused by the next, so a
            // dive without taken site rows neither looks one up nor creates one.
            if (noted.contains(QStringLiteral("siteDifficulty")) && (site || (site = siteFor(phoneSite))))
                site->setValueForKey(THDiveSiteKeys::difficulty, phoneSite.difficulty);
            if (noted.contains(QStringLiteral("siteNotes")) && (site || (site = siteFor(phoneSite))))
                site->setValueForKey(THDiveSiteKeys::notes, phoneSite.notes);
        }
        // Stands after both branches because the picture can come with a taken site or on its own.
        // The data is checked first, so a missing picture does not cause a site to be created.
        if (noted.contains(QStringLiteral("siteImage")) && !phoneSite.photo.isEmpty()
            && (site || (site = siteFor(phoneSite))))
            pictures.stage(site, THDiveSiteKeys::image, phoneSite.photo, &THUtilities::siteImageFolder, QString(),
                           QStringLiteral("site"));
        // Goes to the phone's site if a row above resolved it, otherwise to the dive's current
        // site. No site is created for it: with neither at hand, the water type is dropped.
        if (waterType && (site || (site = dive->objectForKey(THDiveKeys::relationshipDiveSite))))
            site->setValueForKey(THDiveSiteKeys::waterType, *waterType);
        // A refusal met in a helper (a site, a gas, a tank, a type or buddy by name).
        if (!m_context->insertRefusal().isNull())
            return refused();
    }
    // The check inside the loop runs only for groups that carry a phone dive. This one also covers
    // a merge without such groups, before anything is saved.
    if (!m_context->insertRefusal().isNull())
        return refused();

    m_context->processPendingChanges();
    // The merge's group stays open through its save: a save that fails takes back the merge
    // alone, recording nothing, and leaves what else is unsaved for the next save.
    THError saveError;
    // The staged pictures must still be waiting at this point: if the save fails, the names
    // pointing to them are taken back and the old files have to be untouched.
    if (!m_context->save(&saveError)) {
        THLog(QStringLiteral("[PhoneSync] Sync Error: the merge could not be saved: %1").arg(saveError.message));
        THUtilities::takeBackEdit(m_context, true);
        pictures.discard();
        THSetError(error, saveError);
        return false;
    }
    // Reached on success alone. On both failing paths takeBackEdit has already dealt with the open
    // group, so it must not be closed a second time there.
    if (undo)
        undo->endUndoGrouping();
    pictures.commit();
    return true;
}
