#pragma once

#include "platform/THError.h"
#include "util/THLocationCoordinate.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

class THKeyValueCoding;

// Timed position fixes kept in "locations.plist" beside the store, and the two questions they
// answer: where was the diver during a span of time, and which dive site lies at a position.
// The operations that need the store (a Dive's span, the sites of a context) are in
// model/THLocationManager+Store.h.
//
// The fix file is an XML property list holding one array of fixes, oldest first. A fix is a
// dictionary: "timestamp" (local wall-clock text "yyyy-MM-dd HH:mm:ss"), "latitude" and
// "longitude" (degrees, north and east positive) and "accuracy" (as the writer knows it). The
// file is read and written on the caller's thread; each write replaces it atomically, so a
// reader sees the old or the new list, never a partial one, and writers in this process take
// turns so that no fix is lost between two of them.
namespace THLocationManager {

inline const QString errorDomain = QStringLiteral("THLocationManager");
enum ErrorCode {
    InvalidFixError = 1, // the fix has no timestamp or its position is not on the Earth
    WriteFailedError = 2, // the file could not be written (the list on disk is unchanged)
    RemoveFailedError = 3, // the file could not be removed
    NoFolderError = 4, // there is no application folder to keep the file in
};

// Turns fix times into their "yyyy-MM-dd HH:mm:ss" text in the system time zone and back.
// Immutable; safe to share between threads.
class TimestampFormatter {
public:
    QString stringFromDate(const QDateTime &date) const;
    // An invalid QDateTime when the text is not such a timestamp of a real day and time.
    QDateTime dateFromString(const QString &text) const;
};

// The shared formatter that writers of fixes use for "timestamp".
const TimestampFormatter &timestampFormatter();

// The path of "locations.plist" in the application folder (empty when the platform names no
// data location).
QString storedLocationsPlist();

// The stored fixes in file order, or none when the file does not exist or cannot be read as a
// property list whose top level is an array.
std::optional<QVariantList> savedLocations();

// A fix dictionary for a position taken at a time.
QVariantMap locationFix(const QDateTime &timestamp, const THLocationCoordinate2D &position, double accuracy);

// Appends the fix to the stored list and rewrites the file atomically. A fix whose "timestamp"
// text is already stored is not stored again (true is returned: the list holds it). A fix
// without a timestamp text or whose "latitude"/"longitude" are not numbers of a valid position
// is refused with InvalidFixError; a failed write leaves the old file in place and gives
// WriteFailedError. Failures are logged.
[[nodiscard]] bool storeNewLocation(const QVariantMap &fix, THError *error = nullptr);

// Deletes the file. A file that is not there counts as deleted. When deleting fails, logs
// "Failed to remove locations: <error>" and returns false.
[[nodiscard]] bool clearSavedLocations(THError *error = nullptr);

// Where the diver was between start and end, from the stored fixes (see locationFromFixes).
// The time zone takes no part: fix times are wall-clock times of the system time zone.
THLocationCoordinate2D locationForStartDate(const QDateTime &start, const QDateTime &end,
                                            const QTimeZone &timezone = {});

// The position from a list of fixes for the span start..end:
//  - the first fix taken in the hour from the start (0 <= fix - start < 3600 s), and
//  - the last fix taken in the hour before the end (0 < end - fix < 3600 s);
// on equal distance the fix earlier in the list wins. Both give their midpoint (plain means of
// the latitudes and of the longitudes), one gives its own position, none the invalid
// coordinate. Entries that are not dictionaries, whose timestamp does not parse, or whose
// position is not a valid one are skipped.
THLocationCoordinate2D locationFromFixes(const QVariantList &fixes, const QDateTime &start, const QDateTime &end);

// The site nearest to location among sites within 100 m of it, or null. Only sites with a
// position count: "gpsLat" and "gpsLon" both present, not 0, and on the Earth.
THKeyValueCoding *existingSiteForLocation(const QList<THKeyValueCoding *> &sites,
                                          const THLocationCoordinate2D &location);

// The largest distance at which a site still counts as being at a position, in metres.
inline constexpr double siteMatchDistance = 100.0;

}
