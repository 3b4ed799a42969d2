#pragma once

#include "samples/THSampleCache.h"

#include <QString>
#include <optional>

class THDive;
class THDiveImage;
class THEvent;

// What adding a photo to a dive does with its file and its records, shared by the dive list's
// photo commands and the automatic adding of photos by time. The file operations touch no store
// object and may run on any thread; the record operations run on the thread of the dive's
// context.
namespace THDivePhotoFiles {

// The name of a photo's copy in its dive's folder: the photo's uuid, a point and the extension
// of the source file (the uuid alone when the source has none). Empty when the result is not a
// safe single path component (an extension holding a backslash or a NUL character).
QString copyName(const QString &uuid, const QString &source);

// Copies source into folder under name and returns the copy's full path. The file is written
// under a hidden temporary name and renamed at the end, so a failed or interrupted copy leaves
// nothing behind and an existing file of that name is never half overwritten. Empty with
// *error (a readable reason) on failure.
QString copyIntoFolder(const QString &source, const QString &folder, const QString &name, QString *error = nullptr);

// A new DiveImage of the dive's context with the given uuid, `path` (the copy's name) and
// `originalPath`, added to the dive's photos.
THDiveImage *insertDiveImage(THDive *dive, const QString &uuid, const QString &name, const QString &originalPath);

// The photo's marker on the dive's profile: an Event of type 14 at time seconds.
THEvent *insertMarker(THDive *dive, THDiveImage *image, double time);

// The time of the first sample at or after offset seconds; none without such a sample.
std::optional<double> firstSampleTimeAtOrAfter(const THSampleList &samples, double offset);

}
