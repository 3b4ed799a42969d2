#pragma once

#include "THAutoAddResult.h"

#include "platform/store/THPersistentStoreCoordinator.h"
#include "platform/store/THSaveChanges.h"

#include <QDate>
#include <QSize>
#include <QStringList>
#include <QTime>
#include <atomic>
#include <functional>
#include <optional>

class THDive;
class THDiveImage;
class THExifCache;
class THManagedObjectContext;

// The work of an automatic adding of photos, run on one worker thread with a private context
// of its own: the chosen files and folders are walked, each image file's capture time is
// matched against the dives' times, matching photos are copied into their dive's folder with a
// marker on the profile and the critters their keywords name, and the context is saved once at
// the end. Every file's result, its thumbnail (made on a small pool of threads), the progress
// and the end are reported through callbacks, on the worker or pool threads.
class THAutoAddScanner {
public:
    struct Input {
        THPersistentStoreCoordinatorPtr coordinator;
        QStringList paths; // files and folders
        qint64 offset = 0; // seconds added to every capture time
        QString diverUuid; // only this diver's dives when not empty
        QSize thumbnailSize{60, 60}; // in pixels
        qreal devicePixelRatio = 1;
    };
    struct Callbacks {
        std::function<void(int row, const THAutoAddResult &result)> result;
        std::function<void(int row, const QImage &thumbnail)> thumbnail;
        std::function<void(int done, int found)> progress;
        // The saved changes, for the main context to merge.
        std::function<void(const THSaveChanges &changes)> saved;
        // The end: error empty when the run was saved (or had nothing to save); else the
        // store's reason, and nothing of the run is kept (its copies removed).
        std::function<void(const QString &error)> finished;
    };
    using Saver = std::function<bool(THManagedObjectContext &context, THError *error)>;

    // Runs the whole scan on the calling thread. cancel stops it after the file in hand; what was
    // done is saved. saver stands in for the context's save (tests make it fail). Dives that
    // cannot be read end the run before any photo is looked at; a new item the logbook refuses
    // ends it after the file in hand, with nothing saved.
    static void run(const Input &input, const Callbacks &callbacks, const std::atomic<bool> &cancel,
                    const Saver &saver = {});

    // The files below the paths, in order: folders are walked in name order, folders reached
    // through a symbolic link are not entered, unreadable folders give nothing.
    static QStringList walk(const QStringList &paths);
    // True when the image reader takes the file by its content.
    static bool isImageFile(const QString &path);
    // The photo's DateTimeOriginal as wall-clock date and time; none when absent, blank or not a
    // real day and time.
    static std::optional<std::pair<QDate, QTime>> wallClockTaken(const THExifCache &exif);
    // The (name, species) pairs that the keywords and the caption name: "Name (Species)" or the
    // whole term as both.
    static QList<std::pair<QString, QString>> critterTerms(const QStringList &keywords, const QString &caption);
    // Links the critters that the photo's keywords and caption name (none is created); their ids.
    static QList<THManagedObjectID> tagImage(THDiveImage *image, const THExifCache &exif);
    // A file's creation time (its modification time where the file system keeps none).
    static QDateTime creationTime(const QString &path);
    // The thumbnail of a result: the image cropped to size with rounded corners, or the bundled
    // "no_image_available" drawing.
    static QImage thumbnailFor(const QString &path, const QSize &size, qreal devicePixelRatio);
};
