#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QTimeZone>

#include <optional>
#include <vector>

// A dive's date as the logbook shows it: the wall-clock time at the dive's site (its stored
// start, an instant, in the site's zone; an empty or unknown zone is this machine's), read as a
// time of this machine's local clock. So a dive made at 09:00 in Malta shows 09:00 wherever the
// logbook is opened. Local times this machine's clocks skip are placed by the wall-clock rule
// (THWallClock).
//
// One function for one dive (THDive::date uses it) and a reader for many: asking the zones for
// every dive of a long list costs more than the rest of a sort, so the reader learns each zone's
// offsets span by span (between two of its transitions) and looks the dives up in those.
class THDiveLocalDate {
public:
    // The zone of a stored zone id.
    static QTimeZone siteZone(const QString &zoneId);
    // The dive's date; invalid for an invalid start.
    static QDateTime of(const QDateTime &start, const QString &zoneId);

    // The same for many dives, from the start in milliseconds since 1970 (UTC).
    // The wall-clock time at the site as milliseconds (the start plus the site's offset then):
    // dives in this order are in the order of their dates.
    qint64 siteClockMSecs(qint64 startMSecs, const QString &zoneId);
    // The instant of(start, zone) stands for, in milliseconds since 1970; none when that date is
    // invalid.
    std::optional<qint64> localMSecs(qint64 startMSecs, const QString &zoneId);
    // This machine's zone changed: what was learnt of it goes.
    void clear();

    // A zone's offsets, learnt span by span: an offset holds from a span's start up to its end
    // (instants in milliseconds), between two of the zone's transitions.
    struct ZoneOffsets {
        struct Span {
            qint64 start, end;
            int offset;
        };
        QTimeZone zone;
        std::vector<Span> spans; // by start
        // The zone's offset from UTC at the instant, in seconds.
        int offsetAt(qint64 msecs);
        // The learnt span that holds the instant (after offsetAt of it), if any.
        const Span *spanAt(qint64 msecs) const;
    };

private:
    ZoneOffsets &offsetsOf(const QString &zoneId);

    QHash<QString, ZoneOffsets> m_zones;
    std::optional<ZoneOffsets> m_local; // this machine's zone, made when first needed
};
