/*
 * Runs one clean-up pass over a logbook in a fixed order: buddies and tags, dive types, photo
 * records, a single save, then the photo folder. Record edits gather in a private context local to
 * run(), so returning before the save leaves the store as it was. The photo record loop also
 * collects the file names that removeUnlinkedFiles later compares with the folder's contents. The
 * loops check for a stop request at each item and add to running counts, which report() passes on
 * at a limited rate.
 */
#include "app/preferences/THDatabaseOptimiser.h"

#include "model/THUtilities+Fetch.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THUtilities.h"
#include "model/THEntityKeys.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace {

// Hidden and system entries are listed too, so a folder holding just a dot file does not pass for
// an empty one.
const QDir::Filters everyEntry = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;

// The name of a buddy or a tag (both keep it under the same key).
QString nameOf(const THManagedObject *object)
{
    return object->valueForKey(THBuddyKeys::name).toString();
}

}

THDatabaseOptimiser::THDatabaseOptimiser(THPersistentStoreCoordinatorPtr coordinator, QString photoFolder)
    : m_coordinator(std::move(coordinator)), m_photoFolder(std::move(photoFolder))
{
}

// The first call starts the clock and reports at once, since m_lastReport is still -1. After a
// report at 0 ms, a call at 40 ms is dropped and one at 100 ms goes through. The counts are
// running totals, so a dropped call loses nothing; force skips the time limit for the closing
// report.
void THDatabaseOptimiser::report(bool force)
{
    if (!m_progress)
        return;
    if (!m_clock.isValid())
        m_clock.start();
    const qint64 now = m_clock.elapsed();
    if (!force && m_lastReport >= 0 && now - m_lastReport < 100)
        return;
    m_lastReport = now;
    m_progress(m_counts);
}

// Counts, clock and stop flag belong to the object and are not reset here: a second run on the
// same object goes on counting, and an earlier stop request ends it too.
THDatabaseOptimiser::Outcome THDatabaseOptimiser::run()
{
    Outcome outcome;
    THLog(QStringLiteral("[Optimise] Beginning.."));
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, m_coordinator);

    // Catalogue entries that no dive uses.
    struct Catalogue {
        const char *entity;
        const QString *dives;
        const char *checking;
        const char *deleting;
    };
    // Both catalogues go through the same loop; the table supplies the entity, the key of its
    // dives relationship and the log texts, in which %1 is the count or the name.
    for (const Catalogue &c : {Catalogue{"Buddy", &THBuddyKeys::relationshipDive, "[Optimise] Checking %1 Buddies",
                                         "[Optimise] Deleting Unused Buddy: %1"},
                               Catalogue{"Tag", &THTagKeys::relationshipDives, "[Optimise] Checking %1 Tags",
                                         "[Optimise] Deleting Unused Tag: %1"}}) {
        const QList<THManagedObject *> objects = THUtilities::objectsForEntity(QString::fromLatin1(c.entity), &context);
        THLog(QString::fromLatin1(c.checking).arg(objects.size()));
        for (THManagedObject *object : objects) {
            if (stopRequested()) {
                outcome.stopped = true;
                return outcome;
            }
            if (object->countForKey(*c.dives) < 1) {
                THLog(QString::fromLatin1(c.deleting).arg(nameOf(object)));
                context.deleteObject(object);
                ++outcome.deletedRecords;
            }
            ++m_counts.records;
            report(false);
        }
    }

    // Dive types: unused ones go; of types that share a name the first one met keeps the dives.
    // A type without a name is nobody's duplicate.
    const QString &typeDives = THDiveTypeKeys::relationshipTypeToDives;
    const QString &diveTypes = THDiveKeys::relationshipDiveTypes;
    const QList<THManagedObject *> types = THUtilities::objectsForEntity(QStringLiteral("DiveType"), &context);
    THLog(QStringLiteral("[Optimise] Checking %1 Types").arg(types.size()));
    QHash<QString, THManagedObject *> firstOfName;
    for (THManagedObject *type : types) {
        if (stopRequested()) {
            outcome.stopped = true;
            return outcome;
        }
        ++m_counts.records;
        report(false);
        const QVariant name = type->valueForKey(THDiveTypeKeys::name);
        // Tested before the name, so an unused type never becomes the keeper of a name. If an
        // unused "Night" is met before a used one, the first is deleted and the second keeps the
        // name.
        if (type->countForKey(typeDives) < 1) {
            THLog(QStringLiteral("[Optimise] Deleting Unused dive type: %1").arg(name.toString()));
            context.deleteObject(type);
            ++outcome.deletedRecords;
            continue;
        }
        if (name.isNull() || name.toString().isEmpty())
            continue;
        THManagedObject *first = firstOfName.value(name.toString());
        if (!first) {
            firstOfName.insert(name.toString(), type);
            continue;
        }
        THLog(QStringLiteral("[Optimise] Compressing duplicate dive type: %1").arg(name.toString()));
        // Moves each dive from the duplicate to the keeper. With dives 1 and 2 on the first "Reef"
        // and 2 and 3 on the second, dive 2 just loses the second type, while dive 3 loses it and
        // gains the first. The check keeps a dive from being linked twice to the keeper.
        for (THManagedObject *dive : type->objectsForKey(typeDives)) {
            dive->removeObjectForKey(diveTypes, type);
            if (!dive->containsObjectForKey(diveTypes, first))
                dive->addObjectForKey(diveTypes, first);
        }
        context.deleteObject(type);
        // A merged type counts as a deleted record as well, so mergedTypes is a part of
        // deletedRecords and not an addition to it.
        ++outcome.deletedRecords;
        ++outcome.mergedTypes;
    }

    // Photo records: a name that is no image is reported; a record of no dive and no event goes.
    const QList<THManagedObject *> images = THUtilities::objectsForEntity(QStringLiteral("DiveImage"), &context);
    THLog(QStringLiteral("[Optimise] Checking %1 Images").arg(images.size()));
    QSet<QString> names;
    qint64 orphans = 0;
    for (THManagedObject *image : images) {
        if (stopRequested()) {
            outcome.stopped = true;
            return outcome;
        }
        ++m_counts.records;
        report(false);
        names.insert(image->valueForKey(THDiveImageKeys::path).toString());
        const QString fullPath = image->valueForKey(THDiveImageKeys::fullPath).toString();
        THManagedObject *dive = image->objectForKey(THDiveImageKeys::relationshipDive);
        // An invalid image is logged and nothing more; whether its record stays depends on the
        // links tested below.
        if (!THUtilities::isImage(fullPath))
            THLog(QStringLiteral("[Optimise] Detected Invalid Image On Dive %1: %2")
                      .arg(dive ? dive->valueForKey(THDiveKeys::date).toDateTime().toString(Qt::ISODate)
                                : QStringLiteral("(null)"),
                           fullPath));
        // Either link, to a dive or to an event, is enough to keep the record.
        if (!dive && !image->objectForKey(THDiveImageKeys::relationshipDiveImageToEvent)) {
            context.deleteObject(image);
            ++orphans;
        }
    }
    outcome.deletedRecords += orphans;
    if (orphans != 0)
        THLog(QStringLiteral("[Optimise] Removed %1 orphaned images").arg(orphans));

    // Every record change in one save; the files follow only a successful one.
    if (stopRequested()) {
        outcome.stopped = true;
        return outcome;
    }
    THLog(QStringLiteral("[Optimise] Saving changes"));
    // The observer writes into the local outcome by reference, so it is removed right after the
    // save, whether that succeeded or not.
    const int observer =
        context.addDidSaveObserver([&outcome](const THSaveChanges &changes) { outcome.changes = changes; });
    outcome.saved = context.save(&outcome.error);
    context.removeDidSaveObserver(observer);
    if (!outcome.saved) {
        THLog(QStringLiteral("[Optimise] Save failed, no file removed: %1").arg(outcome.error.toString()));
        report(true);
        return outcome;
    }
    if (m_afterSave)
        m_afterSave();
    // A stop found here returns with both saved and stopped set: the record changes are in the
    // store and the photo folder has not been touched.
    if (stopRequested()) {
        outcome.stopped = true;
        report(true);
        return outcome;
    }

    // Asked after the save, so the answer is as fresh as possible when the files are about to go.
    // With no check set, photo sync counts as not running.
    if (m_photoSyncRunning && m_photoSyncRunning()) {
        THLog(QStringLiteral("[Optimise] Photo sync is running: the photo folder is left as it is"));
    } else {
        // Set before the step starts, so it is also true when the photo folder does not exist.
        outcome.filesChecked = true;
        removeUnlinkedFiles(names, outcome);
    }
    report(true);
    THLog(QStringLiteral("[Optimise] Complete!"));
    return outcome;
}

// Works on two levels, the entries of the photo folder and the contents of its direct subfolders.
// Anything deeper is left alone.
void THDatabaseOptimiser::removeUnlinkedFiles(const QSet<QString> &names, Outcome &outcome)
{
    // QDir takes an empty path as the current working directory, so an empty folder name has to
    // end the step here.
    if (m_photoFolder.isEmpty() || !QFileInfo(m_photoFolder).isDir())
        return;
    const QDir root(m_photoFolder);
    for (const QFileInfo &entry : root.entryInfoList(everyEntry, QDir::Name)) {
        if (stopRequested())
            return;
        ++m_counts.files;
        report(false);
        // A link may lead anywhere: neither it nor what it leads to is touched.
        if (entry.isSymLink()) {
            THLog(QStringLiteral("[Optimise] Leaving link alone: %1").arg(entry.fileName()));
            continue;
        }
        // isFile() and isDir() look through links, which is why the link test comes first. A
        // regular file directly in the photo folder is removed without consulting names.
        if (entry.isFile()) {
            THLog(QStringLiteral("[Optimise] Removing empty path: %1").arg(entry.fileName()));
            if (QFile::remove(entry.filePath()))
                ++outcome.removedFiles;
            continue;
        }
        if (!entry.isDir())
            continue;
        // Emptiness is judged before any file is removed, so a folder that loses its last file in
        // this pass stays until the next run.
        const QFileInfoList contents = QDir(entry.filePath()).entryInfoList(everyEntry, QDir::Name);
        if (contents.isEmpty()) {
            THLog(QStringLiteral("[Optimise] Removing empty path: %1").arg(entry.fileName()));
            // rmdir removes an empty folder only, so one that has received a file since the
            // listing stays.
            root.rmdir(entry.fileName());
            continue;
        }
        for (const QFileInfo &file : contents) {
            if (stopRequested())
                return;
            ++m_counts.files;
            report(false);
            // Compares the bare file name, not the subfolder: a record naming "a.jpg" keeps a file
            // of that name in every subfolder. Links and nested folders are kept whatever their
            // name.
            if (names.contains(file.fileName()) || file.isSymLink() || !file.isFile())
                continue;
            THLog(QStringLiteral("[Optimise] Remove unlinked image: %1").arg(file.filePath()));
            // A file that cannot be removed is not counted, and the loop goes on with the next
            // one.
            if (QFile::remove(file.filePath()))
                ++outcome.removedFiles;
        }
    }
}
