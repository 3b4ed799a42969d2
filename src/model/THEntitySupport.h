#pragma once

#include "platform/THError.h"

#include <QString>

class THManagedObject;

// What the entity classes do the same way: their identity, their date stamps and the removal
// of the picture files they own.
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
        NoPicture,  // the picture attribute is absent or empty
        Scheduled,  // the file goes once the deletion is saved
        InUse,      // another object of the entity names the same file: it stays
        Failed,     // no file that may be removed (see reason)
    };
    Kind kind = NoPicture;
    QString reason;
};

// Called from prepareForDeletion of an entity that owns a picture file named by key: asks the
// context to remove the file at fullPath after the deletion is saved (so that undoing the
// deletion before it is saved keeps the file). The file stays when another live object of the
// same entity names the same file (copies share their picture names). Only a regular file (or a
// link, which is removed itself) is removed.
PictureRemoval removePictureAfterSave(THManagedObject *object, const QString &key, const QString &fullPath);

// Schedules the removal of a file at path for the deletion being prepared when it is a regular
// file or a link; otherwise answers Failed with the reason.
PictureRemoval removeFileAfterSave(THManagedObject *object, const QString &path);

}
