/*
 * Matches image files to dives by capture time and stores the matches as photos. run reads the
 * dives into a plain list, then takes the files one by one: it finds the first dive whose time
 * span holds the photo, copies the file, inserts the records, links the critters and reports the
 * row. Record changes gather in one private context until a single save at the end, while copies
 * reach the disk at once, so a list of them is kept for removal if that save fails. Thumbnails are
 * made on a pool that is drained before the save, and finished is the last callback.
 */
#include "THAutoAddScanner.h"

#include "model/THEntityKeys.h"
#include "THDivePhotoFiles.h"

#include "model/THCritter.h"
#include "model/THDive.h"
#include "model/THDiveImage.h"
#include "model/THSampleUtils+Dive.h"
#include "platform/THLog.h"
#include "platform/THThreadHandOver.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPredicate.h"
#include "util/THExifCache.h"
#include "util/THImageUtils.h"
#include "util/THUtilities.h"
#include "util/THWallClock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>

namespace {

// In device-independent pixels: thumbnailFor scales it, so a ratio of 2 gives a radius of 20
// pixels.
constexpr int cornerRadius = 10;

// Appends files depth first. A path that is neither a folder nor a regular file, such as a missing
// one, adds nothing. The link test is made on a folder's entries, so a linked folder given as a
// starting path is itself entered.
void walkInto(const QString &path, QStringList &files)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        // Without NoDotAndDotDot the walk would recurse into the folder itself and its parent.
        const QFileInfoList entries =
            QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        for (const QFileInfo &entry : entries) {
            // A linked folder may lead back up the tree: it is not entered. Linked files are read.
            if (entry.isDir() && entry.isSymLink())
                continue;
            walkInto(entry.filePath(), files);
        }
    } else if (info.isFile()) {
        files.append(path);
    }
}

// The dives as the scan compares them: start in whole seconds since the epoch, duration, zone.
struct DiveTimes {
    THDive *dive = nullptr;
    qint64 start = 0;
    qint64 duration = 0;
    // An index into the zones list in run, so that dives of one zone can share a converted capture
    // time.
    int zone = 0;
};

// A new photo of the dive from the file, its marker at the first sample at or after offset.
THDiveImage *addImage(const QString &path, THDive *dive, qint64 offset, QStringList &copies, QString *failure)
{
    // The same uuid names the copy on disk and identifies the record.
    const QString uuid = THUtilities::generateUniqueID();
    const QString name = THDivePhotoFiles::copyName(uuid, path);
    THError folderError;
    const QString folder = THUtilities::diveImageFolderForDive(dive, &folderError);
    QString reason = folderError.message;
    QString copy;
    if (name.isEmpty())
        reason = QStringLiteral("unsafe file name");
    else if (!folder.isEmpty())
        copy = THDivePhotoFiles::copyIntoFolder(path, folder, name, &reason);
    // The copy is made before any record is inserted, so a failure here leaves the context
    // untouched.
    if (copy.isEmpty()) {
        THLog(QStringLiteral("Error copying %1 > %2: %3").arg(path, QDir(folder).filePath(name), reason));
        *failure = reason;
        return nullptr;
    }
    THDiveImage *image = THDivePhotoFiles::insertDiveImage(dive, uuid, name, path);
    if (!image) {
        // The logbook took no new photo: its copy goes at once, with the store's reason.
        const THError refusal = dive->managedObjectContext()->insertRefusal();
        *failure = refusal.isNull() ? QStringLiteral("the photo could not be added") : refusal.message;
        THLog(QStringLiteral("[AutoAdd] %1 was not added: %2").arg(path, *failure));
        QFile::remove(copy);
        return nullptr;
    }
    // Listed once the record exists; the failure branch above has already removed its own copy.
    // run deletes the listed files if nothing is saved.
    copies.append(copy);
    // With samples at 0, 10 and 20 seconds, an offset of 12 puts the marker at 20. An offset of 25
    // finds no sample, and the photo stays without a marker.
    if (const std::optional<double> time =
            THDivePhotoFiles::firstSampleTimeAtOrAfter(THSampleUtils::samplesForDive(dive), double(offset)))
        THDivePhotoFiles::insertMarker(dive, image, *time);
    return image;
}

}

QStringList THAutoAddScanner::walk(const QStringList &paths)
{
    QStringList files;
    // Duplicates are kept: a file reached through two of the paths is listed twice.
    for (const QString &path : paths)
        walkInto(path, files);
    return files;
}

bool THAutoAddScanner::isImageFile(const QString &path)
{
    QImageReader reader(path);
    // The file name's extension then plays no part: a JPEG named "reef.txt" is taken, a text file
    // named "reef.jpg" is not.
    reader.setDecideFormatFromContent(true);
    return reader.canRead();
}

std::optional<std::pair<QDate, QTime>> THAutoAddScanner::wallClockTaken(const THExifCache &exif)
{
    // Anchored at the start only, so a fraction or zone after the seconds is ignored: "2021:07:04
    // 09:15:30.25" gives 4 July 2021, 09:15:30.
    static const QRegularExpression form(
        QStringLiteral("^\\s*(\\d{1,4}):(\\d{1,2}):(\\d{1,2})[ T](\\d{1,2}):(\\d{1,2}):(\\d{1,2})"));
    const QVariant value =
        exif.properties().value(QStringLiteral("{Exif}")).toMap().value(QStringLiteral("DateTimeOriginal"));
    const QRegularExpressionMatch match = form.match(value.toString());
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    // The pattern checks digits, not ranges: month 13 or an all-zero date gets through it and is
    // turned away here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return std::make_pair(date, time);
}

QList<std::pair<QString, QString>> THAutoAddScanner::critterTerms(const QStringList &keywords, const QString &caption)
{
    // The first group is greedy, so the split falls at the last opening parenthesis: "Ray (young)
    // (Mobula)" gives the name "Ray (young)" and the species "Mobula".
    static const QRegularExpression form(QStringLiteral("^\\s*(.+)\\s*\\((.+)\\)\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    QStringList terms = keywords;
    if (!caption.isEmpty())
        terms.append(caption);
    QList<std::pair<QString, QString>> pairs;
    for (const QString &term : std::as_const(terms)) {
        const QRegularExpressionMatch match = form.match(term);
        if (match.hasMatch())
            pairs.append({match.captured(1).trimmed(), match.captured(2).trimmed()});
        else
            pairs.append({term, term});
    }
    return pairs;
}

QList<THManagedObjectID> THAutoAddScanner::tagImage(THDiveImage *image, const THExifCache &exif)
{
    THManagedObjectContext *context = image ? image->managedObjectContext() : nullptr;
    if (!context)
        return {};
    // linked keeps the order in which critters were found; seen stops a critter matched by two
    // terms from being listed twice.
    QList<THManagedObjectID> linked;
    QSet<THManagedObjectID> seen;
    for (const auto &[name, species] :
         critterTerms(exif.keywords().value_or(QStringList()), exif.caption().value_or(QString()))) {
        // The comparison ignores case and diacritics, and either field may match. Each critter
        // found is linked, so one term can link several.
        THFetchRequest request(THCritter::entityName());
        // The terms come from the file: they are bound as values, never read as a format.
        request.setPredicate(
            THPredicate::predicateWithFormat(QStringLiteral("%K ==[cd] %@ OR %K ==[cd] %@"),
                                             {QStringLiteral("species"), species, QStringLiteral("name"), name}));
        for (THManagedObject *critter : context->executeFetchRequest(request)) {
            image->addObjectForKey(THDiveImageKeys::relationshipDiveImageToCritter, critter);
            if (!seen.contains(critter->objectID())) {
                seen.insert(critter->objectID());
                linked.append(critter->objectID());
            }
        }
    }
    return linked;
}

QDateTime THAutoAddScanner::creationTime(const QString &path)
{
    const QFileInfo info(path);
    const QDateTime born = info.birthTime();
    return born.isValid() ? born : info.lastModified();
}

QImage THAutoAddScanner::thumbnailFor(const QString &path, const QSize &size, qreal devicePixelRatio)
{
    // The size is already in pixels, so the radius has to be scaled to the same unit.
    const int radius = qRound(cornerRadius * devicePixelRatio);
    QImage thumbnail = THImageUtils::thumbnailForFile(path, size, radius);
    if (thumbnail.isNull()) {
        // QImage can be used outside the GUI thread, unlike QPixmap; run calls this function on
        // pool threads.
        const QImage missing(QStringLiteral(":/icons/no_image_available.svg"));
        thumbnail = THImageUtils::roundCornersImage(THImageUtils::imageCroppedToFitSize(missing, size), radius, size);
    }
    // Changes how large the image is drawn, not its pixels: 120 x 120 at a ratio of 2 is shown as
    // 60 x 60.
    thumbnail.setDevicePixelRatio(devicePixelRatio);
    return thumbnail;
}

void THAutoAddScanner::run(const Input &input, const Callbacks &callbacks, const std::atomic<bool> &cancel,
                           const Saver &saver)
{
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, input.coordinator);
    // Registered before the save so that its changes reach callbacks.saved. The lambda holds
    // callbacks by reference, and both ways out of run remove the observer.
    const int observer = context.addDidSaveObserver([&callbacks](const THSaveChanges &changes) {
        if (callbacks.saved)
            callbacks.saved(changes);
    });

    // The dives, once, in the store's order; their times as the comparison needs them.
    THFetchRequest request(THDive::entityName());
    if (!input.diverUuid.isEmpty())
        request.setPredicate(
            THPredicate::predicateWithFormat(QStringLiteral("relationshipDiver.uuid == %@"), {input.diverUuid}));
    QList<DiveTimes> dives;
    QList<QTimeZone> zones;
    THError readError;
    const QList<THManagedObject *> fetched = context.executeFetchRequest(request, &readError);
    if (!readError.isNull()) {
        // No photo can be matched to a dive: the run ends before any is copied.
        THLog(QStringLiteral("[AutoAdd] The dives could not be read: %1").arg(readError.toString()));
        context.removeDidSaveObserver(observer);
        if (callbacks.finished)
            callbacks.finished(readError.message.isEmpty() ? readError.toString() : readError.message);
        return;
    }
    for (THManagedObject *object : fetched) {
        auto *dive = dynamic_cast<THDive *>(object);
        const QVariant duration = object->valueForKey(THDiveKeys::totalDuration);
        const QDateTime start = dive ? dive->rawDate() : QDateTime();
        // Without a start or a duration there is no span to compare, so such a dive can never be
        // matched.
        if (!dive || !duration.isValid() || !start.isValid())
            continue;
        const QTimeZone zone = dive->timezone();
        // Each distinct zone is stored once: 300 dives in two zones give two entries, and later
        // two conversions per photo at most.
        qsizetype index = zones.indexOf(zone);
        if (index < 0) {
            zones.append(zone);
            index = zones.size() - 1;
        }
        dives.append({dive, start.toSecsSinceEpoch(), duration.toLongLong(), int(index)});
    }

    // The photos of a dive by the file name they came from, read once per dive and run and kept
    // up to date as photos are added or replaced (looking through a dive's photos for every file
    // made a run quadratic in the photos of one dive). The first photo of a name is the one
    // compared.
    QHash<const THDive *, QHash<QString, THDiveImage *>> photosOfDives;
    // The returned reference points into photosOfDives and may become invalid when another dive is
    // inserted, so it must not be kept across a further call.
    auto photosByName = [&photosOfDives](THDive *dive) -> QHash<QString, THDiveImage *> & {
        auto found = photosOfDives.find(dive);
        if (found != photosOfDives.end())
            return *found;
        QHash<QString, THDiveImage *> named;
        for (THManagedObject *photo : dive->objectsForKey(THDiveKeys::relationshipDiveImages)) {
            // Taken from originalPath because the copy itself is named by uuid:
            // "/card/a/IMG_1.JPG" is filed under "IMG_1.JPG", the form fileName() gives for the
            // incoming file.
            const QString name =
                photo->valueForKey(THDiveImageKeys::originalPath).toString().section(QLatin1Char('/'), -1);
            if (!named.contains(name))
                named.insert(name, dynamic_cast<THDiveImage *>(photo));
        }
        return *photosOfDives.insert(dive, std::move(named));
    };

    QThreadPool thumbnails;
    // One to three threads, leaving a core for the scan where possible: 8 cores give 3, 2 cores
    // give 1, and a single core still gives 1.
    thumbnails.setMaxThreadCount(qBound(1, QThread::idealThreadCount() - 1, 3));
    QStringList copies;
    const QStringList files = walk(input.paths);
    const int found = int(files.size());
    // Counts image files only. Other files move the progress on but take no row, so row and i
    // drift apart.
    int row = 0;
    for (int i = 0; i < found; ++i) {
        // A logbook that refused a new item refuses the rest too: the run ends there.
        if (cancel || !context.insertRefusal().isNull())
            break;
        const QString &file = files.at(i);
        if (isImageFile(file)) {
            const THExifCache exif(file);
            THAutoAddResult result;
            result.filename = file;
            result.dateTaken = exif.dateTaken();
            const std::optional<std::pair<QDate, QTime>> taken = wallClockTaken(exif);
            if (!taken) {
                result.status = THAutoAddStatusNoDate;
                result.dateTaken.reset();
            } else {
                // The capture time is the wall clock at the site: an instant in each dive's own
                // zone, worked out once per zone.
                QHash<int, qint64> instants;
                for (const DiveTimes &times : std::as_const(dives)) {
                    auto instant = instants.constFind(times.zone);
                    if (instant == instants.cend())
                        instant = instants.insert(
                            times.zone,
                            THWallClock::instant(taken->first, taken->second, zones.at(times.zone)).toSecsSinceEpoch());
                    // Seconds from the dive's start to the photo, both ends included. For a dive
                    // of 2400 seconds starting at 10:00:00, a photo at 10:12:00 gives 720 and
                    // matches; with an offset of -900 it gives -180 and does not.
                    const qint64 d = *instant + input.offset - times.start;
                    if (d < 0 || d > times.duration)
                        continue;
                    THDive *dive = times.dive;
                    result.dive = dive->objectID();
                    const QString name = QFileInfo(file).fileName();
                    QHash<QString, THDiveImage *> &named = photosByName(dive);
                    THDiveImage *existing = named.value(name);
                    THDiveImage *added = nullptr;
                    if (existing) {
                        result.status = THAutoAddStatusNotNewer;
                        // Strictly newer: a file of the same age leaves the existing photo in
                        // place.
                        if (creationTime(file) > creationTime(existing->fullPath())) {
                            added = addImage(file, dive, d, copies, &result.failure);
                            if (added) {
                                // The critter links are carried over while the old photo still
                                // exists; it is deleted just below.
                                for (THCritter *critter : existing->critters())
                                    added->addObjectForKey(THDiveImageKeys::relationshipDiveImageToCritter, critter);
                                context.deleteObject(existing);
                                // Later files of this name must be compared with the new photo,
                                // not with the deleted object.
                                named.insert(name, added);
                                result.status = THAutoAddStatusReplaced;
                            }
                        }
                    } else {
                        added = addImage(file, dive, d, copies, &result.failure);
                        if (added)
                            named.insert(name, added);
                        result.status = added ? THAutoAddStatusAdded : THAutoAddStatusNoDive;
                    }
                    // Overrides the status set above, also NotNewer after a failed replacement,
                    // where the old photo stays.
                    if (!result.failure.isEmpty())
                        result.status = THAutoAddStatusCopyFailed;
                    // Lists the critters named by the file itself; those carried over from a
                    // replaced photo are not among them.
                    if (added)
                        result.critters = tagImage(added, exif);
                    // The first matching dive ends the search even when the copy failed, so a
                    // photo never goes to two overlapping dives.
                    break;
                }
            }
            // The result callback returns before the thumbnail is queued, so a receiver has heard
            // of the row when its picture arrives.
            const int index = row++;
            if (callbacks.result)
                callbacks.result(index, result);
            if (result.status != THAutoAddStatusNoDate && callbacks.thumbnail)
                THThreadHandOver::start(
                    &thumbnails, [&callbacks, index, file, size = input.thumbnailSize, ratio = input.devicePixelRatio] {
                        // index and file are captured by value because the loop moves on;
                        // callbacks is a reference, kept valid by the wait after the loop.
                        callbacks.thumbnail(index, thumbnailFor(file, size, ratio));
                    });
        }
        if (callbacks.progress)
            callbacks.progress(i + 1, found);
    }
    // The queued tasks still use callbacks, and no thumbnail may arrive after finished. A
    // cancelled run waits here too.
    thumbnails.waitForDone();

    QString failure;
    // Tested before the save, so one refusal also discards the photos that were added successfully
    // earlier in the run.
    if (const THError refusal = context.insertRefusal(); !refusal.isNull()) {
        // The photo in hand was left half made: nothing of the run is kept, its copies included.
        failure = refusal.message;
        THLog(QStringLiteral("[AutoAdd] The logbook refused a new item; nothing is saved: %1").arg(refusal.toString()));
        context.rollback();
        for (const QString &copy : std::as_const(copies))
            QFile::remove(copy);
    } else if (context.hasChanges()) {
        THError error;
        const bool saved = saver ? saver(context, &error) : context.save(&error);
        if (!saved) {
            failure = error.message.isEmpty() ? error.toString() : error.message;
            THLog(QStringLiteral("[AutoAdd] The photos could not be saved: %1").arg(error.toString()));
            // Nothing was written: the copies of this run go too.
            for (const QString &copy : std::as_const(copies))
                QFile::remove(copy);
        }
    }
    // The observer goes before finished is called, so no save notice can follow the end.
    context.removeDidSaveObserver(observer);
    if (callbacks.finished)
        callbacks.finished(failure);
}
