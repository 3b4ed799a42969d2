#include "THImporter.h"

#include "download/THImportMode.h"
#include "model/THEntityKeys.h"
#include "model/THBuddy.h"
#include "model/THCertification.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiveType.h"
#include "model/THDiver.h"
#include "model/THGearItem.h"
#include "model/THTank.h"
#include "model/THUtilities+Factories.h"
#include "model/THUtilities+Fetch.h"
#include "parsers/THDecodedDive.h"
#include "parsers/THMachineZone.h"
#include "platform/THLocalization.h"
#include "platform/THCheckedNumbers.h"
#include "platform/THInputFile.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/THThreadHandOver.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPredicate.h"
#include "util/THUtilities.h"
#include "util/THConversionFunctions.h"
#include "util/THWallClock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <utility>

namespace {

const QString diveEntity = QStringLiteral("Dive");

// Stored text equal to the given one; an absent value or a null argument never matches.
bool sameText(const QVariant &stored, const QString &given)
{
    return stored.isValid() && !stored.isNull() && !given.isNull() && stored.toString() == given;
}

// A site is found by its country, location and name; one lacking any of them by none.
QList<QStringList> siteKeys(THManagedObject *site)
{
    QStringList key;
    for (const QString &field : {QStringLiteral("country"), QStringLiteral("location"), QStringLiteral("name")}) {
        const QVariant value = site->valueForKey(field);
        if (!value.isValid() || value.isNull())
            return {};
        key.append(value.toString());
    }
    return {key};
}

// A diver is found by its display name; one without a name (blank names count as none) also by
// the empty name, since such a diver shows a placeholder label.
QList<QStringList> diverKeys(THManagedObject *object)
{
    auto *diver = dynamic_cast<THDiver *>(object);
    if (!diver)
        return {};
    QList<QStringList> keys{{diver->displayName()}};
    if (diver->valueForKey(THDiverKeys::firstName).toString().trimmed().isEmpty()
        && diver->valueForKey(THDiverKeys::lastName).toString().trimmed().isEmpty())
        keys.append(QStringList());
    return keys;
}

}

THImporter::THImporter()
    : m_serialPorts{QStringLiteral("/dev/tty.usbserial-ST000001"), QStringLiteral("/dev/tty.usbserial-20030001"),
                    QStringLiteral("/dev/tty.usbserial-0000101D"), QStringLiteral("/dev/tty.SLAB_USBtoUART"),
                    QStringLiteral("/dev/tty.KeyUSA28Xport1"),     QStringLiteral("/dev/tty.KeyUSA28Xport2"),
                    QStringLiteral("/dev/ttyd.KeyUSA28Xport"),     QStringLiteral("/dev/tty.USA19H3d1P1.1"),
                    QStringLiteral("/dev/tty.usbserial"),          QStringLiteral("/dev/tty.usbserial-0000203A"),
                    QStringLiteral("/dev/tty.usbserial-0000201A")}
{
}

// The run's index of the context's sites and divers: each identifying key (a site's country,
// location and name; a diver's display name, or the empty list for a diver without a name) to
// the first object that has it. Read whole once; objects this context saves are added at the
// next lookup (their ids are noted by a did-save observer); an answer is always checked against
// the object, and a stale entry makes the table be read again.
struct THImporter::LookupIndex {
    struct Table {
        explicit Table(QString entityName) : entity(std::move(entityName)) {}
        QString entity;
        bool built = false;
        QHash<QStringList, THManagedObjectID> byKey;
        QList<THManagedObjectID> saved; // inserted or updated by a save since the last lookup
    };

    THManagedObjectContext *context = nullptr;
    int observer = 0;
    Table sites{THDiveSite::entityName()};
    Table divers{THDiver::entityName()};

    // The object's keys; none when it cannot be found by any.
    using Keys = std::function<QList<QStringList>(THManagedObject *)>;

    void add(Table &table, THManagedObject *object, const Keys &keys)
    {
        for (const QStringList &key : keys(object)) {
            if (!table.byKey.contains(key))
                table.byKey.insert(key, object->objectID());
        }
    }

    bool build(Table &table, const Keys &keys)
    {
        THError error;
        const QList<THManagedObject *> objects =
            THUtilities::objectsForEntityNamed(table.entity, nullptr, context, &error);
        if (!error.isNull()) {
            THLog(QStringLiteral("[Importer] Could not read the %1 objects: %2").arg(table.entity, error.message));
            table.built = false;
            return false;
        }
        table.byKey.clear();
        table.saved.clear();
        for (THManagedObject *object : objects)
            add(table, object, keys);
        table.built = true;
        return true;
    }

    // The object with the key, or null when the context has none; ok false when the context
    // could not be read (then nothing may be made, or a duplicate could be).
    THManagedObject *find(Table &table, const QStringList &key, const Keys &keys, bool &ok)
    {
        ok = true;
        if (!table.built && !build(table, keys)) {
            ok = false;
            return nullptr;
        }
        for (const THManagedObjectID &id : std::exchange(table.saved, {})) {
            if (THManagedObject *object = context->existingObjectWithID(id))
                add(table, object, keys);
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto entry = table.byKey.constFind(key);
            if (entry == table.byKey.constEnd())
                break;
            THManagedObject *object = context->existingObjectWithID(*entry);
            if (object && !object->isDeleted() && keys(object).contains(key))
                return object;
            // Renamed, deleted or rolled back since it was read: read the table again.
            if (attempt > 0 || !build(table, keys)) {
                ok = table.built;
                return nullptr;
            }
        }
        // Made in this context by other code and not saved yet.
        for (THManagedObject *object : context->insertedObjects()) {
            if (object->entity() && object->objectID().entityName() == table.entity && keys(object).contains(key)) {
                add(table, object, keys);
                return object;
            }
        }
        return nullptr;
    }

    void noteSaved(const THSaveChanges &changes)
    {
        for (const QList<THSaveChanges::Entry> *entries : {&changes.inserted, &changes.updated}) {
            for (const THSaveChanges::Entry &entry : *entries) {
                for (Table *table : {&sites, &divers}) {
                    if (table->built && entry.entityName == table->entity)
                        table->saved.append(entry.objectID);
                }
            }
        }
    }
};

THImporter::~THImporter()
{
    if (m_context && m_lookups && m_lookups->observer)
        m_context->removeDidSaveObserver(m_lookups->observer);
    if (m_context && m_didSaveObserver)
        m_context->removeDidSaveObserver(m_didSaveObserver);
}

THImporter::LookupIndex &THImporter::lookupIndex()
{
    THManagedObjectContext *context = managedObjectContext();
    if (!m_lookups || m_lookups->context != context) {
        m_lookups = std::make_unique<LookupIndex>();
        m_lookups->context = context;
        if (context) {
            LookupIndex *index = m_lookups.get();
            m_lookups->observer =
                context->addDidSaveObserver([index](const THSaveChanges &changes) { index->noteSaved(changes); });
        }
    }
    return *m_lookups;
}

QString THImporter::selectedComputer() const
{
    return QStringLiteral("%1 %2").arg(m_selectedManufacturer, m_model);
}

// ---- Running --------------------------------------------------------------------------------

THWorker THImporter::startImport(std::shared_ptr<THImporter> importer)
{
    if (!importer)
        return {};
    THImporter *running = importer.get();
    return THWorker::start(
        QStringLiteral("WorkImport"), [importer = std::move(importer)] { importer->run(); },
        [running] { running->setShouldCancel(true); });
}

QStringList THImporter::inputFiles() const
{
    QStringList paths = m_filenames + m_inputFiles;
    if (!m_filename.isEmpty())
        paths.prepend(m_filename);
    return paths;
}

namespace {

QMutex &inputsCheckedMutex()
{
    static QMutex mutex;
    return mutex;
}

std::function<void(const QStringList &)> &inputsCheckedObserverSlot()
{
    static std::function<void(const QStringList &)> observer;
    return observer;
}

std::function<void(const QStringList &)> inputsCheckedObserver()
{
    QMutexLocker lock(&inputsCheckedMutex());
    return inputsCheckedObserverSlot();
}

}

void THImporter::run()
{
    // Long work deep inside the run (reading one large file) sees the cancel too.
    const THWorker::StopCheck stop([this] { return shouldCancel(); });
    // A named pipe or a device in a file's place would make the reading wait for ever in its
    // opening: such a path ends the run before anything opens it.
    for (const QString &path : inputFiles()) {
        if (const QString why = THInputFile::refusal(path, true); !why.isEmpty()) {
            THLog(QStringLiteral("[Importer] %1 is not read: %2").arg(path, why));
            raiseError(THLocalized(QStringLiteral("InputFileRefused")).arg(QFileInfo(path).fileName(), why));
            endRun();
            return;
        }
    }
    if (const auto observer = inputsCheckedObserver())
        observer(inputFiles());
    import();
    endRun();
}

void THImporter::setInputsCheckedObserver(std::function<void(const QStringList &)> observer)
{
    QMutexLocker lock(&inputsCheckedMutex());
    inputsCheckedObserverSlot() = std::move(observer);
}

void THImporter::endRun()
{
    // The context belongs to this thread: let it go here, after the run's last report.
    if (m_context && m_lookups && m_lookups->observer)
        m_context->removeDidSaveObserver(m_lookups->observer);
    m_lookups.reset();
    if (m_context && m_didSaveObserver)
        m_context->removeDidSaveObserver(m_didSaveObserver);
    m_didSaveObserver = 0;
    m_context.reset();
}

void THImporter::import()
{
    THLog(QStringLiteral("[Importer] Preparing to import: %1")
              .arg(THSettings::shared().value(THImportModes::settingKey).toString()));
    THLog(QStringLiteral("[Importer] Selected: %1 %2").arg(m_selectedManufacturer, m_model));
    THManagedObjectContext *context = managedObjectContext();
    if (!context)
        return;
    if (!m_didSaveObserver) {
        m_didSaveObserver = context->addDidSaveObserver([this](const THSaveChanges &changes) {
            sendToHost([changes](THImportHost &host) { host.mergeChanges(changes); });
        });
    }
    THError error;
    const qint64 count = THUtilities::countOfObjectsForEntityNamed(diveEntity, nullptr, context, &error);
    m_totalDives = count < 0 ? 0 : count;
    m_divesMet.clear();
    m_resumesInterruptedRun = THImportModes::currentMode() == THImportMode::OnlyNewDives
                              && interruptedComputers().contains(interruptionKey());
    if (m_resumesInterruptedRun)
        THLog(QStringLiteral("[Importer] The last download from the %1 ended early: known dives are passed over, "
                             "not taken for the end of the new ones")
                  .arg(selectedComputer()));
}

// ---- Interrupted downloads ------------------------------------------------------------------

const QString THImporter::interruptedSettingKey = QStringLiteral("download.interruptedComputers");

QStringList THImporter::interruptedComputers()
{
    return THSettings::shared().value(interruptedSettingKey).toStringList();
}

QString THImporter::interruptionKey() const
{
    return m_selectedManufacturer.isEmpty() && m_model.isEmpty() ? QString() : selectedComputer();
}

bool THImporter::stopsAtKnownDives() const
{
    return THImportModes::currentMode() == THImportMode::OnlyNewDives && !m_resumesInterruptedRun;
}

void THImporter::markInterruption(bool interrupted)
{
    const QString key = interruptionKey();
    if (key.isEmpty())
        return;
    // The setting is changed on the main thread, queued before this run's end report, so the
    // next run (which the window starts after that report) reads it.
    auto change = [key, interrupted] {
        QStringList computers = interruptedComputers();
        computers.removeAll(key);
        if (interrupted)
            computers.append(key);
        if (computers.isEmpty())
            THSettings::shared().remove(interruptedSettingKey);
        else
            THSettings::shared().setValue(interruptedSettingKey, computers);
    };
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        change();
    else
        THThreadHandOver::invoke(app, std::move(change));
}

THManagedObjectContext *THImporter::managedObjectContext()
{
    if (!m_context) {
        if (!m_coordinator) {
            THLog(QStringLiteral("[Importer] No store coordinator was given; nothing can be imported."));
            return nullptr;
        }
        m_context = std::make_unique<THManagedObjectContext>(THConcurrencyType::PrivateQueue, m_coordinator);
    }
    return m_context.get();
}

void THImporter::setWindowController(THImportHost *host)
{
    m_controller = host;
    QObject *object = dynamic_cast<QObject *>(host);
    m_hostObject = object;
    m_hostIsObject = object != nullptr;
}

void THImporter::sendToHost(std::function<void(THImportHost &)> f, bool wait)
{
    THImportHost *host = m_controller;
    if (!host)
        return;
    // A host that is a QObject is looked at again on the main thread, where it is destroyed.
    auto call = [host, guard = m_hostObject, watched = m_hostIsObject, f = std::move(f)] {
        if (watched && !guard)
            return;
        f(*host);
    };
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        call();
        return;
    }
    if (!wait) {
        THThreadHandOver::invoke(app, std::move(call));
        return;
    }
    if (QThread::currentThread() == app->thread())
        call();
    else
        THThreadHandOver::invoke(app, std::move(call), Qt::BlockingQueuedConnection);
}

// ---- Duplicate check ------------------------------------------------------------------------

DiveExistsResult THImporter::diveExistsWithIdentifier(const QString &identifier)
{
    const THImportMode mode = THImportModes::currentMode();
    if (mode == THImportMode::AllDives)
        return DiveExistsNew;
    THError error;
    const qint64 count = THUtilities::countOfObjectsForEntityNamed(
        diveEntity, THPredicate::predicateWithFormat(QStringLiteral("(identifier == %@)"), {identifier}),
        managedObjectContext(), &error);
    if (count < 0)
        return checkFailed(identifier, error);
    if (count == 0)
        return DiveExistsNew;
    return stopsAtKnownDives() ? DiveExistsStop : DiveExistsSkip;
}

DiveExistsResult THImporter::diveExistsWithIdentifier(const QString &identifier, const QDateTime &start)
{
    const THImportMode mode = THImportModes::currentMode();
    if (mode == THImportMode::AllDives)
        return DiveExistsNew;
    THError error;
    const QList<THManagedObject *> found = THUtilities::objectsForEntityNamed(
        diveEntity, THPredicate::predicateWithFormat(QStringLiteral("(identifier == %@)"), {identifier}),
        managedObjectContext(), &error);
    if (!error.isNull())
        return checkFailed(identifier, error);
    for (THManagedObject *object : found) {
        if (auto *dive = dynamic_cast<THDive *>(object); dive && dive->rawDate() == start)
            return returnCodeForExistingDiveWithIdentifier(identifier);
    }
    return DiveExistsNew;
}

namespace {

// Whether the Dive is the decoded dive: it starts where that one starts (the instant the writer
// would store, or the same wall-clock time at the site, should the Dive's zone have been changed
// since or another program's reading of the dive have stored the site's clock in another zone),
// or it holds the same bytes (its start changed in the logbook since). A Dive without a start
// cannot say otherwise.
bool isDecodedDive(const THDive &dive, const THDecodedDive &decoded)
{
    const THDecodedStart &start = decoded.start;
    const QDateTime stored = dive.rawDate();
    // A Dive without a start is known by its identifier alone.
    if (!stored.isValid())
        return true;
    const QTimeZone zone = start.zone.isValid() ? start.zone : THMachineZone::zone();
    QDate day;
    QTime time;
    switch (start.kind) {
    case THDecodedStart::Kind::None:
        return true;
    case THDecodedStart::Kind::WallClock:
        if (stored == THWallClock::instant(start.date, start.time, zone))
            return true;
        day = start.date;
        time = start.time;
        break;
    case THDecodedStart::Kind::Instant: {
        if (stored == start.instant)
            return true;
        const QDateTime shown = start.instant.toTimeZone(zone);
        day = shown.date();
        time = shown.time();
        break;
    }
    }
    // The same dive read by another program may give the site's clock in another zone.
    const QDateTime atSite = dive.date();
    if (atSite.isValid() && atSite.date() == day && atSite.time() == time)
        return true;
    if (decoded.rawData.isEmpty())
        return false;
    return dive.valueForKey(THDiveKeys::rawData).toByteArray() == decoded.rawData;
}

QString startKey(const THDecodedStart &start)
{
    switch (start.kind) {
    case THDecodedStart::Kind::None:
        return QString();
    case THDecodedStart::Kind::WallClock:
        return start.date.toString(Qt::ISODate) + QLatin1Char('T') + start.time.toString(Qt::ISODateWithMs);
    case THDecodedStart::Kind::Instant:
        return start.instant.toUTC().toString(Qt::ISODateWithMs);
    }
    return QString();
}

}

DiveExistsResult THImporter::diveExistsWithIdentifier(const QString &identifier, const THDecodedDive &decoded)
{
    if (decoded.start.kind == THDecodedStart::Kind::None)
        return diveExistsWithIdentifier(identifier);
    const THImportMode mode = THImportModes::currentMode();
    if (mode == THImportMode::AllDives)
        return DiveExistsNew;
    THError error;
    const QList<THManagedObject *> found = THUtilities::objectsForEntityNamed(
        diveEntity, THPredicate::predicateWithFormat(QStringLiteral("(identifier == %@)"), {identifier}),
        managedObjectContext(), &error);
    if (!error.isNull())
        return checkFailed(identifier, error);
    int alike = 0;
    for (THManagedObject *object : found) {
        if (auto *dive = dynamic_cast<THDive *>(object); dive && isDecodedDive(*dive, decoded))
            alike += 1;
    }
    const int met = ++m_divesMet[identifier + QLatin1Char('@') + startKey(decoded.start)];
    if (alike >= met)
        return returnCodeForExistingDiveWithIdentifier(identifier);
    return DiveExistsNew;
}

DiveExistsResult THImporter::checkFailed(const QString &identifier, const THError &error)
{
    // Every later dive would fail the same way: the run stops here, and its save reports it.
    THLog(QStringLiteral("[Importer] Could not check dive %1, stopping: %2").arg(identifier, error.message));
    if (m_checkError.isEmpty())
        m_checkError = error.message;
    return DiveExistsStop;
}

DiveExistsResult THImporter::returnCodeForExistingDiveWithIdentifier(const QString &)
{
    return stopsAtKnownDives() ? DiveExistsStop : DiveExistsSkip;
}

// ---- Finishing a new dive -------------------------------------------------------------------

bool THImporter::finaliseDive(THDive *dive, THUserData &userData)
{
    if (!dive)
        return false;
    addGearToDive(dive, userData);
    dive->setValueForKey(THDiveKeys::dataSource, userData.dataSource());
    THManagedObjectContext *context = managedObjectContext();
    if (!userData.skipSave && context) {
        THError error;
        if (!context->save(&error)) {
            THLog(
                QStringLiteral("[Importer] Failed to save the dive %1: %2").arg(dive->identifier(), error.toString()));
            // Nothing half-made stays behind to be written by a later save.
            if (userData.computerItem && userData.computerItem->isInserted())
                userData.computerItem = nullptr;
            context->rollback();
            userData.error = THLocalized(QStringLiteral("FailedSavingDive")).arg(error.message);
            if (!m_finaliseFailed)
                m_finaliseError = userData.error;
            m_finaliseFailed = true;
            return false;
        }
    }
    userData.diveObjects.append(dive->objectID());
    // Dives arrive newest first: until this run completes, the older ones it has not read yet
    // lie behind a dive now known, where the next only-new run would stop.
    if (!m_interruptionMarked) {
        m_interruptionMarked = true;
        markInterruption(true);
    }
    return true;
}

void THImporter::addGearToDive(THDive *dive, THUserData &userData)
{
    THDiver *diver = nullptr;
    if (!userData.justModel.isEmpty()) {
        THGearItem *item = userData.computerItem;
        if (!item) {
            THLog(QStringLiteral("Looking Up %1 %2").arg(userData.brand, userData.justModel));
            item = computerWithName(userData.justModel, userData.brand, userData.serial, userData.owner);
        }
        if (item) {
            dive->addObjectForKey(THDiveKeys::relationshipGearItems, item);
            userData.computerItem = item;
            diver = dynamic_cast<THDiver *>(item->objectForKey(THGearItemKeys::relationshipOwner));
        }
    }
    // An owner name that is empty is still a name; only a record without one has no diver.
    if (!diver && !userData.owner.isNull())
        diver = diverWithName(userData.owner);
    if (diver) {
        dive->setObjectForKey(THDiveKeys::relationshipDiver, diver);
        if (THCertification *card = diver->defaultCertification())
            dive->setObjectForKey(THDiveKeys::relationshipCertification, card);
    }
    THError error;
    if (!THUtilities::addAutomaticGearToDive(dive, diver, &error))
        THLog(QStringLiteral("[Importer] Automatic gear was not added: %1").arg(error.message));
}

// ---- Reports to the host --------------------------------------------------------------------

void THImporter::updateProgressWithString(const QString &text)
{
    sendToHost([text](THImportHost &host) { host.updateStatusBarLabelWithString(text); });
}

void THImporter::updateProgressWithDives(quint64 count)
{
    if (count == 0)
        return;
    updateProgressWithString(count == 1 ? THLocalized(QStringLiteral("ImportedOne"))
                                        : THLocalized(QStringLiteral("Imported")).arg(count));
}

void THImporter::raiseError(const QString &message)
{
    THLog(QStringLiteral("[Importer] Raising error: %1").arg(message));
    sendToHost([message](THImportHost &host) { host.raiseImportError(message); });
}

QString THImporter::withDeviceReason(const QString &reason) const
{
    if (m_lastDeviceError.isEmpty() || reason.contains(m_lastDeviceError))
        return reason;
    // The detail ends the sentence itself.
    QString device = m_lastDeviceError;
    if (device.endsWith(QLatin1Char('.')))
        device.chop(1);
    return THLocalized(QStringLiteral("FailedDownloadDetail")).arg(reason, device);
}

void THImporter::raiseDownloadError(const QString &reason)
{
    raiseError(THLocalized(QStringLiteral("FailedDownload")).arg(selectedComputer(), withDeviceReason(reason)));
}

void THImporter::raiseNotice(const QString &message)
{
    sendToHost([message](THImportHost &host) { host.raiseImportNotice(message); });
}

bool THImporter::importCompletedWithNewDives(quint64 newDives)
{
    if (!saveImport())
        return false;
    // The run read every dive it had to: the next only-new run may stop at the newest again.
    if (m_interruptionMarked || m_resumesInterruptedRun)
        markInterruption(false);
    sendToHost([newDives](THImportHost &host) { host.importComplete(newDives); });
    return true;
}

void THImporter::importIncompleteWithNewDives(quint64 newDives, quint64 missedDives)
{
    THLog(QStringLiteral("[Importer] %1 dives could not be read whole; %2 new dives were stored")
              .arg(missedDives)
              .arg(newDives));
    if (!saveImport())
        return;
    // The mark (made with the first stored dive) stays: the missed dives lie behind known ones.
    raiseDownloadError(incompleteReason(missedDives, newDives));
}

QString THImporter::incompleteReason(quint64 missedDives, quint64 newDives)
{
    const QString missed = missedDives == 1 ? THLocalized(QStringLiteral("DownloadIncompleteLeftOutOne"))
                                            : THLocalized(QStringLiteral("DownloadIncompleteLeftOut")).arg(missedDives);
    const QString stored = newDives == 1 ? THLocalized(QStringLiteral("DownloadIncompleteStoredOne"))
                                         : THLocalized(QStringLiteral("DownloadIncompleteStored")).arg(newDives);
    return THLocalized(QStringLiteral("DownloadIncomplete")).arg(missed, stored);
}

bool THImporter::saveImport()
{
    if (THManagedObjectContext *context = managedObjectContext()) {
        // A run whose duplicate check could not read the logbook's dives cannot tell new dives
        // from known ones: it keeps none and says why, rather than completing with none.
        if (!m_checkError.isEmpty()) {
            context->rollback();
            raiseError(THLocalized(QStringLiteral("ImportLogbookUnreadable")).arg(m_checkError));
            return false;
        }
        // A run that met an insert the logbook refused keeps none of its unsaved dives.
        if (const THError refusal = context->insertRefusal(); !refusal.isNull()) {
            THLog(QStringLiteral("[Importer] The logbook refused a new object: %1").arg(refusal.toString()));
            context->rollback();
            raiseError(THLocalized(QStringLiteral("FailedSavingImport")).arg(refusal.message));
            return false;
        }
        THError error;
        if (!context->save(&error)) {
            THLog(QStringLiteral("Internal CoreData Error: %1").arg(error.toString()));
            raiseError(THLocalized(QStringLiteral("FailedSavingImport")).arg(error.message));
            return false;
        }
    }
    return true;
}

void THImporter::updateImportProgress(quint64 count)
{
    sendToHost([count](THImportHost &host) { host.updateImportProgress(count); });
}

void THImporter::postProcessDives(const QList<THManagedObjectID> &dives)
{
    // The window reads the dives from the logbook: importers that save in batches may still
    // hold the last ones, which the window would find missing.
    if (THManagedObjectContext *context = managedObjectContext(); context && context->hasChanges()) {
        THError error;
        if (!context->save(&error))
            THLog(QStringLiteral("[Importer] Saving the dives before numbering them failed: %1").arg(error.message));
    }
    sendToHost([dives](THImportHost &host) { host.postProcessDives(dives); }, true);
}

void THImporter::importCancelled()
{
    sendToHost([](THImportHost &host) { host.importCancelled(); });
}

void THImporter::showError(const QString &message)
{
    sendToHost([message](THImportHost &host) { host.showError(message); });
}

// ---- Find-or-create -------------------------------------------------------------------------

QList<THManagedObject *> THImporter::objectsForEntityNamed(const QString &entityName)
{
    return THUtilities::objectsForEntityNamed(entityName, nullptr, managedObjectContext());
}

QList<THGearItem *> THImporter::allGear()
{
    QList<THGearItem *> gear;
    for (THManagedObject *object : objectsForEntityNamed(THGearItem::entityName())) {
        if (auto *item = dynamic_cast<THGearItem *>(object))
            gear.append(item);
    }
    return gear;
}

namespace {

// Every object of the entity; false when the fetch failed (then nothing may be inserted, or a
// duplicate could be made).
bool fetchAll(THManagedObjectContext *context, const QString &entity, QList<THManagedObject *> &objects)
{
    if (!context)
        return false;
    THError error;
    objects = THUtilities::objectsForEntityNamed(entity, nullptr, context, &error);
    if (!error.isNull()) {
        THLog(QStringLiteral("[Importer] Could not read the %1 objects: %2").arg(entity, error.message));
        return false;
    }
    return true;
}

// The first object of the entity whose `name` equals name, through a predicate; ok false when
// the fetch failed.
THManagedObject *firstNamed(THManagedObjectContext *context, const QString &entity, const QString &name, bool &ok)
{
    ok = false;
    if (!context)
        return nullptr;
    THError error;
    const auto found = THUtilities::objectsForEntityNamed(
        entity, THPredicate::predicateWithFormat(QStringLiteral("%K == %@"), {QStringLiteral("name"), name}), context,
        &error);
    if (!error.isNull()) {
        THLog(QStringLiteral("[Importer] Could not read the %1 objects: %2").arg(entity, error.message));
        return nullptr;
    }
    ok = true;
    return found.isEmpty() ? nullptr : found.first();
}

// The first gear item with that manufacturer and serial; ok false when the fetch failed.
THGearItem *findComputer(THManagedObjectContext *context, const QString &manufacturer, const QString &serial, bool &ok)
{
    QList<THManagedObject *> items;
    ok = fetchAll(context, THGearItem::entityName(), items);
    for (THManagedObject *item : items) {
        if (sameText(item->valueForKey(THGearItemKeys::manufacturer), manufacturer)
            && sameText(item->valueForKey(THGearItemKeys::serial), serial))
            return dynamic_cast<THGearItem *>(item);
    }
    return nullptr;
}

}

THDiveSite *THImporter::siteWithCountry(const QString &country, const QString &location, const QString &name)
{
    const QString c = country.isNull() ? THLocalized(QStringLiteral("UnknownCountry")) : country;
    const QString l = location.isNull() ? THLocalized(QStringLiteral("UnknownLocation")) : location;
    const QString n = name.isNull() ? THLocalized(QStringLiteral("UnknownSite")) : name;
    THManagedObjectContext *context = managedObjectContext();
    if (!context)
        return nullptr;
    LookupIndex &index = lookupIndex();
    const QStringList key{c, l, n};
    bool ok = false;
    if (THManagedObject *found = index.find(index.sites, key, siteKeys, ok))
        return dynamic_cast<THDiveSite *>(found);
    if (!ok)
        return nullptr;
    auto *site = context->insertNewObject<THDiveSite>(THDiveSite::entityName());
    if (!site)
        return nullptr;
    site->setValueForKey(THDiveSiteKeys::country, c);
    site->setValueForKey(THDiveSiteKeys::location, l);
    site->setValueForKey(THDiveSiteKeys::name, n);
    context->processPendingChanges();
    index.add(index.sites, site, siteKeys);
    return site;
}

THGearItem *THImporter::existingComputerWithNameManufacturerSerialOwner(const QString &, const QString &manufacturer,
                                                                        const QString &serial, const QString &)
{
    bool ok = false;
    return findComputer(managedObjectContext(), manufacturer, serial, ok);
}

THGearItem *THImporter::existingComputerWithNameManufacturerSerial(const QString &name, const QString &manufacturer,
                                                                   const QString &serial)
{
    QList<THManagedObject *> items;
    if (!fetchAll(managedObjectContext(), THGearItem::entityName(), items))
        return nullptr;
    for (THManagedObject *item : items) {
        if (sameText(item->valueForKey(THGearItemKeys::manufacturer), manufacturer)
            && sameText(item->valueForKey(THGearItemKeys::name), name)
            && sameText(item->valueForKey(THGearItemKeys::serial), serial))
            return dynamic_cast<THGearItem *>(item);
    }
    return nullptr;
}

THGearItem *THImporter::existingComputerWithNameAndManufacturer(const QString &name, const QString &manufacturer)
{
    QList<THManagedObject *> items;
    if (!fetchAll(managedObjectContext(), THGearItem::entityName(), items))
        return nullptr;
    for (THManagedObject *item : items) {
        if (sameText(item->valueForKey(THGearItemKeys::manufacturer), manufacturer)
            && sameText(item->valueForKey(THGearItemKeys::name), name))
            return dynamic_cast<THGearItem *>(item);
    }
    return nullptr;
}

THGearItem *THImporter::computerWithName(const QString &name, const QString &manufacturer, const QString &serial,
                                         const QString &owner)
{
    THManagedObjectContext *context = managedObjectContext();
    bool ok = false;
    if (THGearItem *existing = findComputer(context, manufacturer, serial, ok))
        return existing;
    if (!ok)
        return nullptr;
    auto *item = context->insertNewObject<THGearItem>(THGearItem::entityName());
    if (!item)
        return nullptr;
    item->setValueForKey(THGearItemKeys::manufacturer, manufacturer);
    item->setValueForKey(THGearItemKeys::name, name);
    item->setValueForKey(THGearItemKeys::serial, serial);
    item->setValueForKey(THGearItemKeys::type, THUtilities::computerGearType);
    // A new item is stamped with today as its purchase; an imported computer's is not known.
    item->setValueForKey(THGearItemKeys::datePurchase, QVariant());
    const QString ownerName = owner.isNull() ? QStringLiteral("%1 Diver").arg(manufacturer) : owner;
    if (THDiver *diver = diverWithName(ownerName))
        item->setObjectForKey(THGearItemKeys::relationshipOwner, diver);
    context->processPendingChanges();
    return item;
}

THDiver *THImporter::diverWithName(const QString &name)
{
    const QString wanted = name.trimmed();
    THManagedObjectContext *context = managedObjectContext();
    if (!context)
        return nullptr;
    LookupIndex &index = lookupIndex();
    // A diver without a name shows a placeholder label, so an empty name finds the diver that has
    // none (else every dive of such a run would make another one).
    const QStringList key = wanted.isEmpty() ? QStringList() : QStringList{wanted};
    bool ok = false;
    if (THManagedObject *found = index.find(index.divers, key, diverKeys, ok))
        return dynamic_cast<THDiver *>(found);
    if (!ok)
        return nullptr;
    auto *diver = context->insertNewObject<THDiver>(THDiver::entityName());
    if (!diver)
        return nullptr;
    const QVariantMap parts = THUtilities::diverNameFromString(wanted);
    diver->setValueForKey(THDiverKeys::firstName, parts.value(QStringLiteral("firstName")));
    if (parts.contains(QStringLiteral("lastName")))
        diver->setValueForKey(THDiverKeys::lastName, parts.value(QStringLiteral("lastName")));
    context->processPendingChanges();
    index.add(index.divers, diver, diverKeys);
    return diver;
}

THBuddy *THImporter::buddyWithName(const QString &name)
{
    if (name.isEmpty())
        return nullptr;
    THManagedObjectContext *context = managedObjectContext();
    bool ok = false;
    if (THManagedObject *found = firstNamed(context, THBuddy::entityName(), name, ok))
        return dynamic_cast<THBuddy *>(found);
    if (!ok)
        return nullptr;
    auto *buddy = context->insertNewObject<THBuddy>(THBuddy::entityName());
    if (!buddy)
        return nullptr;
    buddy->setValueForKey(THBuddyKeys::name, name);
    THError error;
    if (!context->save(&error))
        THLog(QStringLiteral("[Importer] Saving the buddy %1 failed: %2").arg(name, error.message));
    return buddy;
}

THCertification *THImporter::certificationWithName(const QString &name)
{
    bool ok = false;
    return dynamic_cast<THCertification *>(firstNamed(managedObjectContext(), THCertification::entityName(), name, ok));
}

THDiveType *THImporter::diveTypeWithName(const QString &name)
{
    if (name.isEmpty())
        return nullptr;
    THManagedObjectContext *context = managedObjectContext();
    bool ok = false;
    if (THManagedObject *found = firstNamed(context, THDiveType::entityName(), name, ok))
        return dynamic_cast<THDiveType *>(found);
    if (!ok)
        return nullptr;
    auto *type = context->insertNewObject<THDiveType>(THDiveType::entityName());
    if (!type)
        return nullptr;
    type->setValueForKey(THDiveTypeKeys::name, name);
    THError error;
    if (!context->save(&error))
        THLog(QStringLiteral("[Importer] Saving the dive type %1 failed: %2").arg(name, error.message));
    return type;
}

THTank *THImporter::tankWithSize(double size, double workingPressure, const QString &name)
{
    THManagedObjectContext *context = managedObjectContext();
    QList<THManagedObject *> tanks;
    if (!fetchAll(context, THTank::entityName(), tanks))
        return nullptr;
    for (THManagedObject *tank : tanks) {
        const QVariant storedSize = tank->valueForKey(THTankKeys::size);
        if (!storedSize.isValid() || storedSize.toDouble() != size)
            continue;
        if (workingPressure > 0) {
            const QVariant storedPressure = tank->valueForKey(THTankKeys::workingPressure);
            if (!storedPressure.isValid() || storedPressure.toDouble() != workingPressure)
                continue;
        }
        if (!name.isNull() && !sameText(tank->valueForKey(THTankKeys::name), name))
            continue;
        return dynamic_cast<THTank *>(tank);
    }
    auto *tank = context->insertNewObject<THTank>(THTank::entityName());
    if (!tank)
        return nullptr;
    QString tankName = name;
    if (tankName.isNull()) {
        const bool metric = THConversionFunctions::currentUnits() == 0;
        // A size no whole number can show (1e308, not a number) names no size.
        const std::optional<qint64> whole = THCheckedNumbers::truncated<qint64>(size);
        tankName =
            whole
                ? THLocalized(QStringLiteral("TankNewSize"))
                      .arg(*whole)
                      .arg(THLocalized(metric ? QStringLiteral("TankSizeMetric") : QStringLiteral("TankSizeImperial")))
                : THLocalized(QStringLiteral("TankNew"));
    }
    tank->setValueForKey(THTankKeys::name, tankName);
    tank->setValueForKey(THTankKeys::size, size);
    tank->setValueForKey(THTankKeys::type, THLocalized(QStringLiteral("TankAluminium")));
    tank->setValueForKey(THTankKeys::workingPressure, workingPressure);
    return tank;
}

THGearItem *THImporter::gearItemWithManufacturer(const QString &manufacturer, const QString &name,
                                                 const QString &serial, const QString &type)
{
    THManagedObjectContext *context = managedObjectContext();
    QList<THManagedObject *> items;
    if (!fetchAll(context, THGearItem::entityName(), items))
        return nullptr;
    auto fits = [](const THManagedObject *item, const QString &key, const QString &wanted) {
        return wanted.isEmpty() || sameText(item->valueForKey(key), wanted);
    };
    for (THManagedObject *item : items) {
        if (fits(item, THGearItemKeys::name, name) && fits(item, THGearItemKeys::manufacturer, manufacturer)
            && fits(item, THGearItemKeys::serial, serial) && fits(item, THGearItemKeys::type, type))
            return dynamic_cast<THGearItem *>(item);
    }
    auto *item = context->insertNewObject<THGearItem>(THGearItem::entityName());
    if (!item)
        return nullptr;
    item->setValueForKey(THGearItemKeys::name, name);
    item->setValueForKey(THGearItemKeys::serial, serial);
    item->setValueForKey(THGearItemKeys::type, type);
    item->setValueForKey(THGearItemKeys::datePurchase, QVariant());
    if (manufacturer != QLatin1String("0"))
        item->setValueForKey(THGearItemKeys::manufacturer, manufacturer);
    context->processPendingChanges();
    return item;
}
