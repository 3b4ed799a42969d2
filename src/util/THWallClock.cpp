#include "THWallClock.h"

#include <algorithm>
#include <optional>

namespace THWallClock {

QDateTime instant(const QDate &date, const QTime &time, const QTimeZone &zone)
{
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    const QTimeZone z = zone.isValid() ? zone : QTimeZone::systemTimeZone();
    // The wall-clock fields counted as if they were UTC, in milliseconds.
    const qint64 fields = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    auto offsetAt = [&z](qint64 msecs) {
        return qint64(z.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC))) * 1000;
    };
    // The zone's offsets a day either side cover any one change of its clocks.
    constexpr qint64 kDay = 86400000;
    const qint64 before = offsetAt(fields - kDay);
    const qint64 after = offsetAt(fields + kDay);
    std::optional<qint64> found;
    for (const qint64 offset : {before, after}) {
        const qint64 candidate = fields - offset;
        // A candidate counts when the zone shows these fields at it; of two (the repeated
        // stretch) the earlier is taken.
        if (offsetAt(candidate) == offset)
            found = found ? std::min(*found, candidate) : candidate;
    }
    // In the skipped stretch neither does: read with the offset from before the change, the
    // time lands the stretch's length later.
    if (!found)
        found = fields - std::min(before, after);
    return QDateTime::fromMSecsSinceEpoch(*found, Qt::UTC);
}

QDateTime localDateTime(const QDate &date, const QTime &time)
{
    const QDateTime utc = instant(date, time, QTimeZone::systemTimeZone());
    return utc.isValid() ? utc.toLocalTime() : QDateTime();
}

}
