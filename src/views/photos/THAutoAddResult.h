#pragma once

#include "platform/store/THManagedObjectID.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <optional>

// The outcome of one file of an automatic adding of photos.
enum THAutoAddStatus : unsigned {
    THAutoAddStatusAdded = 0, // added to a dive
    THAutoAddStatusNotNewer = 1, // the dive has a photo of that file name and the file is not newer
    THAutoAddStatusReplaced = 2, // replaced the dive's photo of the same file name
    THAutoAddStatusNoDive = 3, // no matching dive (every result starts with it)
    THAutoAddStatusNoDate = 4, // the image has no capture date
    THAutoAddStatusCopyFailed = 5, // matched, but the file could not be copied: nothing was added
};

// The header group a status counts in: Added, Replaced or (every other) Skipped.
inline bool THAutoAddStatusIsSkipped(unsigned status)
{
    return status != THAutoAddStatusAdded && status != THAutoAddStatusReplaced;
}

// One row of the result list.
struct THAutoAddResult {
    QString filename; // the file's full path
    std::optional<QDateTime> dateTaken; // the capture time as read (the camera's wall clock)
    QImage thumbnail; // none for status 4 (and until it is made)
    THManagedObjectID dive; // the matched dive; none for statuses 3 and 4
    unsigned status = THAutoAddStatusNoDive;
    QList<THManagedObjectID> critters; // the critters linked to the new photo
    QString failure; // why the copy failed (status 5)
};
