#pragma once

#include "platform/THError.h"
#include "platform/store/THManagedObject.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

class THManagedObjectContext;

// What the entity classes do the same way: their identity, their date stamps, the removal of
// the picture files they own, and the small readers and printers their derived keys share.
namespace THEntitySupport {

// Gives a newly inserted object its identity, a new unique id in `uuid`.
void assignNewUUID(THManagedObject *object);

// Writes the current time into a date attribute without change tracking (insert and save
// stamps: the object is saved anyway, and a stamp must neither dirty it nor reach undo).
void stampNow(THManagedObject *object, const QString &key);

// The full path of a picture that an entity names by file name in one of the image folders
// (folder is one of THUtilities' image-folder functions). Empty when the name is absent, when
// the folder cannot be had, or when the name would reach outside the folder (a separator,
// "." or ".."): a stored or imported name never points anywhere but into its own folder.
QString pictureFullPath(QString (*folder)(THError *), const QString &fileName);

// The outcome of scheduling a picture's removal for a deletion.
struct PictureRemoval {
    enum Kind {
        NoPicture, // the picture attribute is absent or empty
        Scheduled, // the file goes once the deletion is saved and can no longer be undone
        InUse, // another object of the entity names the same file: it stays
        Failed, // no file that may be removed (see reason)
    };
    Kind kind = NoPicture;
    QString reason;
};

// Called from prepareForDeletion of an entity that owns a picture file named by key (or when a
// change gives the picture up): asks the context to remove the file at fullPath once the change
// is saved and can no longer be undone (see THManagedObjectContext::removeFileAfterSave), so
// that undoing the deletion, before or after a save, keeps the file. The file stays when another
// live object of the same entity names the same file (copies share their picture names), now or
// when the removal is decided. Only a regular file (or a link, which is removed itself) is
// removed.
PictureRemoval removePictureAfterSave(THManagedObject *object, const QString &key, const QString &fullPath);

// Schedules the removal of a file at path for the change being made when it is a regular file or
// a link; otherwise answers Failed with the reason. stillNamed, when given, is asked when the
// removal is decided after the change is saved: true keeps the file.
PictureRemoval removeFileAfterSave(THManagedObject *object, const QString &path, std::function<bool()> stillNamed = {});

// True when an object of entity in context that is not deleted (and is not except) names
// fileName under key; also true when it cannot be told (the fetch fails), so that a file is kept
// in doubt.
bool liveObjectNamesFile(THManagedObjectContext *context, const QString &entity, const QString &key,
                         const QString &fileName, const THManagedObject *except);

// ---- Reading and printing values shared by the derived keys ---------------------------------

// The objects of a to-many relationship that are of class T (in the relationship's order).
template <typename T> QList<T *> related(const THManagedObject *object, const QString &key);

// An attribute as a number, absent (or not a number) reading as 0.
double number(const THManagedObject *object, const QString &key);
// An attribute as text, absent reading as the empty text.
QString text(const THManagedObject *object, const QString &key);

// The integer at the start of text, the way a typed number is read: leading white space is
// skipped, an optional sign and then decimal digits; no digits read as 0. The value is held to
// plus or minus one billion, so that sums and products of typed values cannot overflow.
qint64 leadingInteger(QStringView text);

// True when the setting "units" is 0 (metric).
bool metricUnits();
// The localised label of metricKey when the setting "units" is 0, else of imperialKey.
QString unitLabel(const char *metricKey, const char *imperialKey);

// A duration in seconds as text, following the setting "THPreferencePreferShortTimes": hours
// and minutes in words when it is on, else the largest fitting units in words.
QString timeTextFollowingPreference(double seconds);

// "%lu Dive%@": a count of dives with "s" unless it is exactly 1 (not localised).
QString divesCountText(qsizetype count);

// Wraps an object (or null: absent) and a list of objects for key-value access.
QVariant objectValue(THManagedObject *object);
template <typename T> QVariant objectsValue(const QList<T *> &objects);

}

// ---- Template definitions ---------------------------------------------------------------------

template <typename T> QList<T *> THEntitySupport::related(const THManagedObject *object, const QString &key)
{
    QList<T *> result;
    if (!object)
        return result;
    for (THManagedObject *member : object->objectsForKey(key))
        if (auto *typed = dynamic_cast<T *>(member))
            result.append(typed);
    return result;
}

template <typename T> QVariant THEntitySupport::objectsValue(const QList<T *> &objects)
{
    THObjectList list;
    list.reserve(objects.size());
    for (T *object : objects)
        list.append(object);
    return THKVC::fromObjects(list);
}
