#include "THDiveLocalDate.h"

#include "util/THWallClock.h"

#include <algorithm>
#include <limits>

QTimeZone THDiveLocalDate::siteZone(const QString &zoneId)
{
    if (zoneId.isEmpty())
        return QTimeZone::systemTimeZone();
    const QTimeZone zone(zoneId.toUtf8());
    return zone.isValid() ? zone : QTimeZone::systemTimeZone();
}

QDateTime THDiveLocalDate::of(const QDateTime &start, const QString &zoneId)
{
    if (!start.isValid())
        return QDateTime();
    // The wall-clock fields at the site, read again as fields of this machine's local time.
    const QDateTime atSite = start.toTimeZone(siteZone(zoneId));
    const QDateTime local(atSite.date(), atSite.time(), Qt::LocalTime);
    return local.isValid() ? local : THWallClock::localDateTime(atSite.date(), atSite.time());
}

THDiveLocalDate::ZoneOffsets &THDiveLocalDate::offsetsOf(const QString &zoneId)
{
    auto zone = m_zones.find(zoneId);
    if (zone == m_zones.end())
        zone = m_zones.insert(zoneId, ZoneOffsets{siteZone(zoneId), {}});
    return *zone;
}

qint64 THDiveLocalDate::siteClockMSecs(qint64 startMSecs, const QString &zoneId)
{
    return startMSecs + qint64(offsetsOf(zoneId).offsetAt(startMSecs)) * 1000;
}

std::optional<qint64> THDiveLocalDate::localMSecs(qint64 startMSecs, const QString &zoneId)
{
    const qint64 wall = siteClockMSecs(startMSecs, zoneId);
    if (!m_local)
        m_local = ZoneOffsets{QTimeZone::systemTimeZone(), {}};
    // Well inside a span of steady local offset the fields stand for one instant only: the
    // widest difference between two offsets a zone has taken is a day. Only times near a change
    // of this machine's clocks are made as the dive makes them.
    constexpr qint64 margin = 2 * 24 * 3600 * 1000LL;
    const int guess = m_local->offsetAt(wall);
    const qint64 instant = wall - qint64(guess) * 1000;
    if (m_local->offsetAt(instant) == guess)
        if (const ZoneOffsets::Span *span = m_local->spanAt(instant);
            span && span->start <= instant - margin && instant + margin < span->end)
            return instant;
    const QDateTime atSite = QDateTime::fromMSecsSinceEpoch(wall, Qt::UTC);
    QDateTime local(atSite.date(), atSite.time(), Qt::LocalTime);
    if (!local.isValid())
        local = THWallClock::localDateTime(atSite.date(), atSite.time());
    return local.isValid() ? std::optional<qint64>(local.toMSecsSinceEpoch()) : std::nullopt;
}

void THDiveLocalDate::clear()
{
    m_zones.clear();
    m_local.reset();
}

int THDiveLocalDate::ZoneOffsets::offsetAt(qint64 msecs)
{
    // The offset between two transitions is learnt once and looked up for the dives in that
    // span.
    auto after = std::upper_bound(spans.begin(), spans.end(), msecs,
                                  [](qint64 at, const Span &span) { return at < span.start; });
    if (after != spans.begin() && msecs < std::prev(after)->end)
        return std::prev(after)->offset;
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    const int offset = zone.offsetFromUtc(at);
    const QTimeZone::OffsetData previous = zone.previousTransition(at.addMSecs(1));
    QTimeZone::OffsetData next = zone.nextTransition(at);
    // Asked at the very instant of the last change its table lists, a zone answers none after
    // it, although its rules go on: asked from just after (changes fall on whole seconds).
    if (!next.atUtc.isValid())
        next = zone.nextTransition(at.addMSecs(1));
    const qint64 start =
        previous.atUtc.isValid() ? previous.atUtc.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    const qint64 end = next.atUtc.isValid() ? next.atUtc.toMSecsSinceEpoch() : std::numeric_limits<qint64>::max();
    // Only a span the zone answers alike at both ends (and that holds the instant) is kept.
    const auto sameAt = [&](qint64 instant) {
        return zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(instant, Qt::UTC)) == offset;
    };
    if (start <= msecs && msecs < end && (start == std::numeric_limits<qint64>::min() || sameAt(start))
        && (end == std::numeric_limits<qint64>::max() || sameAt(end - 1))) {
        const Span span{start, end, offset};
        // Spans never overlap (each lies between neighbouring transitions); drop any that would.
        after = std::upper_bound(spans.begin(), spans.end(), start,
                                 [](qint64 value, const Span &s) { return value < s.start; });
        const bool clear =
            (after == spans.begin() || std::prev(after)->end <= start) && (after == spans.end() || end <= after->start);
        if (clear)
            spans.insert(after, span);
    }
    return offset;
}

const THDiveLocalDate::ZoneOffsets::Span *THDiveLocalDate::ZoneOffsets::spanAt(qint64 msecs) const
{
    const auto after = std::upper_bound(spans.begin(), spans.end(), msecs,
                                        [](qint64 at, const Span &span) { return at < span.start; });
    return after != spans.begin() && msecs < std::prev(after)->end ? &*std::prev(after) : nullptr;
}
