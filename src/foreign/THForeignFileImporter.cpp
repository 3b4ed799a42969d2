/*
 * Runs an import of other programs' files: importEachFile loads the known dives, passes one path
 * at a time to the importer's function and ends in finishImport. The helpers here let that
 * function read the file, insert decoded dives and finalise them, with finalise saving in batches
 * and then emptying the context. Reasons that end the run are kept in m_saveError and m_readError,
 * which the loop tests between files, while m_refused only gathers files that were passed over.
 * m_dives and m_saved together tell how much of the run's list survives a rollback.
 */
#include "THForeignFileImporter.h"

#include "foreign/THForeignImages.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "model/THGearItem.h"
#include "parsers/THDiveWriter.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <utility>

bool THForeignFileImporter::checkDeviceType(const QString &type)
{
    if (deviceType() == type)
        return true;
    THLog(QStringLiteral("Unsupported Device Type: %1").arg(deviceType()));
    raiseError(THLocalized(QStringLiteral("ForeignUnsupportedType")).arg(deviceType()));
    return false;
}

bool THForeignFileImporter::openWithin(THInputFile::File &file, const QString &path, qsizetype limit)
{
    QString why;
    // Both failing cases answer false, but they differ for the run: NotAFile sets the read error
    // and so stops the loop, while Failed only adds the file to the refused ones and lets the next
    // file be tried.
    switch (THInputFile::openFile(file, path, &why)) {
    case THInputFile::Opened::Yes:
        break;
    case THInputFile::Opened::NotAFile:
        failReading(path, why, false);
        return false;
    case THInputFile::Opened::Failed:
        refuse(path, why);
        return false;
    }
    if (file.size() > limit) {
        refuse(path, THLocalized(QStringLiteral("ForeignFileTooLarge")).arg(limit));
        return false;
    }
    return true;
}

std::optional<QByteArray> THForeignFileImporter::readWholeFile(const QString &path, qsizetype limit)
{
    THInputFile::File file;
    if (!openWithin(file, path, limit))
        return std::nullopt;
    QByteArray bytes = file.readToEnd(limit);
    if (file.readFailed()) {
        failReading(path, file.readFailure(), true);
        return std::nullopt;
    }
    // openWithin compared the size before any reading. The bytes are measured again because a file
    // can grow in between; exactly limit bytes are still accepted.
    if (bytes.size() > limit) {
        refuse(path, THLocalized(QStringLiteral("ForeignFileTooLarge")).arg(limit));
        return std::nullopt;
    }
    return bytes;
}

void THForeignFileImporter::failReading(const QString &path, const QString &why, bool partWay)
{
    THLog(QStringLiteral("[Importer] %1 could not be read: %2; the run ends").arg(path, why));
    // Only the first failure is kept, so a later one cannot replace the message the run ends with.
    if (m_readError.isEmpty())
        m_readError = THLocalized(QString::fromLatin1(partWay ? "ForeignFileReadFailed" : "InputFileRefused"))
                          .arg(QFileInfo(path).fileName(), why);
}

void THForeignFileImporter::refuse(const QString &path, const QString &why)
{
    THLog(QStringLiteral("[Importer] %1 could not be read: %2").arg(path, why));
    // Each file is named with its reason, for the diver to see.
    m_refused.append(THLocalized(QStringLiteral("FileRefusedBecause")).arg(QFileInfo(path).fileName(), why));
}

THKnownDives &THForeignFileImporter::known()
{
    // Created on first use. Until then m_known is null, which stopForUnreadableLogbook takes as no
    // load error.
    if (!m_known)
        m_known = std::make_unique<THKnownDives>(*this);
    return *m_known;
}

QString THForeignFileImporter::writeImage(const QByteArray &data, const QString &folder, const QString &extension)
{
    const QString name = THForeignImages::writeImage(data, folder, extension);
    if (name.isEmpty())
        return name;
    THManagedObjectContext *context = managedObjectContext();
    // One observer serves the whole run, 0 meaning that none is registered. When a save happens
    // the list is cleared but the files stay on disk, so discardUnsavedFiles no longer touches
    // them. Without a context nothing clears the list.
    if (context && !m_filesObserver)
        m_filesObserver = context->addDidSaveObserver([this](const THSaveChanges &) { m_unsavedFiles.clear(); });
    m_unsavedFiles.append(QDir(folder).filePath(name));
    return name;
}

void THForeignFileImporter::discardUnsavedFiles()
{
    // The exchange empties the list before the loop, so a second call finds nothing to remove.
    for (const QString &path : std::exchange(m_unsavedFiles, {})) {
        THLog(QStringLiteral("[Importer] %1 was not stored with the logbook; it is removed").arg(path));
        QFile::remove(path);
    }
    // The observer's lambda captures this, so it has to be removed before the importer is
    // destroyed. Setting the number back to 0 lets a later writeImage register again.
    if (m_filesObserver) {
        if (THManagedObjectContext *context = managedObjectContext())
            context->removeDidSaveObserver(m_filesObserver);
        m_filesObserver = 0;
    }
}

THDive *THForeignFileImporter::writeDecodedDive(THManagedObjectContext *context, const THDecodedDive &decoded,
                                                const QString &computer, const QString &serial)
{
    THDiveWriter writer(context);
    THDive *dive = writer.insertDive(decoded.identifier, computer, serial, QByteArray());
    if (!dive)
        return nullptr;
    // A file import keeps no raw bytes: the attribute stays absent.
    dive->setValueForKey(THDiveKeys::rawData, QVariant());
    // A dive written only in part is still returned and kept; null is reserved for a refused
    // insert.
    if (!writer.write(decoded))
        THLog(QStringLiteral("[Importer] Part of the dive %1 was not stored: %2")
                  .arg(decoded.identifier, writer.storeFailure()));
    return dive;
}

THDive *THForeignFileImporter::insertDecodedDive(const THDecodedDive &decoded, const QString &computer,
                                                 const QString &serial)
{
    THDive *dive = writeDecodedDive(managedObjectContext(), decoded, computer, serial);
    // The identifier is noted at once, before any save, so that the same dive met again later in
    // the run can be recognised as known.
    if (dive)
        known().add(decoded.identifier);
    return dive;
}

THUserData THForeignFileImporter::userDataFor(const QString &brand, const QString &model, const QString &serial,
                                              const QString &dataSource)
{
    THUserData userData;
    userData.managedObjectContext = managedObjectContext();
    userData.importer = this;
    userData.windowController = controller();
    userData.brand = brand;
    userData.justModel = model;
    userData.serial = serial;
    userData.customDataSource = dataSource;
    return userData;
}

bool THForeignFileImporter::finalise(THDive *dive, THUserData &userData)
{
    if (!dive)
        return false;
    // The id is taken before finaliseDive, so that nothing after that call needs the dive pointer.
    const THManagedObjectID id = dive->objectID();
    // Every batchSize()-th dive saves. With 50, the 49th call gives 49 % 50 = 49 and skips the
    // save; the 50th gives 0 and saves. batchSize() is a divisor here and must not be 0.
    userData.skipSave = (m_finalised + 1) % batchSize() != 0;
    if (!finaliseDive(dive, userData)) {
        m_saveError = userData.error;
        dropUnsavedDives(&userData);
        return false;
    }
    ++m_finalised;
    m_dives.append(id);
    if (!userData.skipSave) {
        // Everything listed so far is now stored. This has to be set only after a successful save,
        // since dropUnsavedDives cuts the list back to this length.
        m_saved = m_dives.size();
        emptyContext(userData);
    }
    return true;
}

void THForeignFileImporter::emptyContext(THUserData &userData)
{
    THManagedObjectContext *context = managedObjectContext();
    // Only a context whose batch was written: an unsaved change would be lost.
    if (!context || context->hasChanges())
        return;
    using Ids = QHash<QString, THManagedObjectID>;
    // Ids are collected before the reset because the object pointers in userData do not survive
    // it. Null entries are left out.
    auto idsOf = [](const QHash<QString, THManagedObject *> &objects) {
        Ids ids;
        for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
            if (it.value())
                ids.insert(it.key(), it.value()->objectID());
        }
        return ids;
    };
    const Ids buddies = idsOf(userData.buddyMap), gearByName = idsOf(userData.gearMap), types = idsOf(userData.typeMap);
    QList<THManagedObjectID> gear;
    for (THGearItem *item : std::as_const(userData.gearCache))
        gear.append(item->objectID());
    const THManagedObjectID computer = userData.computerItem ? userData.computerItem->objectID() : THManagedObjectID();

    // Every dive of the batch, with its profile, tank rows and events, and whatever the batch
    // read (a site's or a buddy's list of dives) leaves memory here.
    context->reset();

    auto objectsOf = [context](const Ids &ids) {
        QHash<QString, THManagedObject *> objects;
        for (auto it = ids.cbegin(); it != ids.cend(); ++it) {
            // An object the context no longer finds is left out of the map, so the rebuilt caches
            // never hold a null pointer.
            if (THManagedObject *object = context->existingObjectWithID(it.value()))
                objects.insert(it.key(), object);
        }
        return objects;
    };
    userData.buddyMap = objectsOf(buddies);
    userData.gearMap = objectsOf(gearByName);
    userData.typeMap = objectsOf(types);
    userData.gearCache.clear();
    for (const THManagedObjectID &id : std::as_const(gear)) {
        if (auto *item = dynamic_cast<THGearItem *>(context->existingObjectWithID(id)))
            userData.gearCache.append(item);
    }
    userData.computerItem =
        computer.isNull() ? nullptr : dynamic_cast<THGearItem *>(context->existingObjectWithID(computer));
}

void THForeignFileImporter::dropUnsavedDives(THUserData *userData)
{
    // Dives past m_saved belong to the open batch. With 73 finalised and 50 saved, the last 23
    // leave the list; with none past it, a repeated call does nothing.
    if (m_dives.size() <= m_saved)
        return;
    const QList<THManagedObjectID> dropped = m_dives.mid(m_saved);
    m_dives.resize(m_saved);
    // The callers that stop the whole run have no record at hand and pass null; the run's own list
    // is cut all the same.
    if (!userData)
        return;
    const QSet<THManagedObjectID> gone(dropped.cbegin(), dropped.cend());
    userData->diveObjects.removeIf([&](const THManagedObjectID &id) { return gone.contains(id); });
}

void THForeignFileImporter::importEachFile(const std::function<bool(const QString &path)> &importFile)
{
    quint64 count = 0;
    // The logbook's dives are read before any file, so that a logbook that cannot be read ends
    // the run at once.
    if (!known().load())
        stopForUnreadableLogbook();
    for (const QString &path : documents()) {
        // Tested before each file, the first included, so that a failed load above or a failed
        // save or reading in the previous file keeps the next one from being opened.
        if (saveFailed() || readingFailed())
            break;
        if (shouldCancel()) {
            THLog(QStringLiteral("[Importer] Import cancelled; %1 dives are kept.").arg(count));
            break;
        }
        if (importFile(path))
            ++count;
        // Checked right after the file, because importFile answers false both for a file without
        // new dives and for a refused insert.
        if (stopForRefusedInsert() || stopForUnreadableLogbook())
            break;
        updateProgressWithDives(count);
    }
    // Each way out of the loop arrives here, a cancel included, so the dives kept so far are still
    // post-processed.
    finishImport(count, m_dives);
}

bool THForeignFileImporter::stopForRefusedInsert()
{
    THManagedObjectContext *context = managedObjectContext();
    const THError refusal = context ? context->insertRefusal() : THError();
    if (refusal.isNull())
        return false;
    THLog(QStringLiteral("[Importer] The logbook refused a new object; the unsaved dives are dropped: %1")
              .arg(refusal.toString()));
    // The rollback discards the context's unsaved objects, and the list is then cut to match. An
    // error already recorded stays the one reported.
    context->rollback();
    dropUnsavedDives(nullptr);
    if (m_saveError.isEmpty())
        m_saveError = THLocalized(QStringLiteral("FailedSavingImport")).arg(refusal.message);
    return true;
}

bool THForeignFileImporter::stopForUnreadableLogbook()
{
    // The error stays in m_known, so this may answer true again in finishImport; by then the list
    // is already cut and the message set.
    if (!m_known || m_known->loadError().isNull())
        return false;
    THLog(QStringLiteral("[Importer] The logbook's dives cannot be read; the unsaved dives are dropped: %1")
              .arg(m_known->loadError().toString()));
    if (THManagedObjectContext *context = managedObjectContext())
        context->rollback();
    dropUnsavedDives(nullptr);
    if (m_saveError.isEmpty())
        m_saveError = THLocalized(QStringLiteral("ImportLogbookUnreadable")).arg(m_known->loadError().message);
    return true;
}

void THForeignFileImporter::finishImport(quint64 count, const QList<THManagedObjectID> &dives)
{
    // Both checks come before post-processing, since they may drop dives. importEachFile passes
    // m_dives itself by reference, so dives dropped here also leave the list used below.
    stopForRefusedInsert();
    stopForUnreadableLogbook();
    if (!dives.isEmpty())
        postProcessDives(dives);
    // A save error outranks a read error, and either one returns before the refused files are
    // shown and completion is reported.
    if (!m_saveError.isEmpty()) {
        raiseError(m_saveError);
        return;
    }
    if (!m_readError.isEmpty()) {
        raiseError(m_readError);
        return;
    }
    // The files that could not be read are named in the window with their reasons, whether or
    // not other files gave dives.
    if (!m_refused.isEmpty())
        showError(THLocalized(QStringLiteral("ForeignFilesRefused")).arg(m_refused.join(QLatin1Char('\n'))));
    importCompletedWithNewDives(count);
}
