/*
 * Keeps the identifiers and start times of known dives in memory and answers from them whether a
 * dive is already there. load fills the index from the store, insert adds each further dive, and
 * the check overloads turn the finding into an answer for the current import mode. Until load has
 * succeeded, isKnown takes every dive for known. Starts are compared by their date and time fields
 * alone, so they have to be in site time before they are passed in.
 */
#include "THDiveIdentifierIndex.h"

#include "download/THImportMode.h"
#include "model/THDive.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THStoreError.h"

#include <QTimeZone>
#include <optional>

namespace {

// The wall-clock fields of a start as one number (milliseconds, counted as if they were UTC);
// none for a start without valid fields.
std::optional<qint64> wallClockKey(const QDateTime &start)
{
    // UTC has no clock changes, so equal fields give equal numbers and different fields different
    // ones, whatever zone the start carries: 2 January 1970, 01:00 gives 90000000.
    const QDate day = start.date();
    const QTime time = start.time();
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(day, time, Qt::UTC).toMSecsSinceEpoch();
}

// The wall-clock time of an instant in the zone named by id (the system zone when it names none).
QDateTime atSite(const QDateTime &instant, const QString &zoneId, QHash<QString, QTimeZone> &zones)
{
    // Each zone id is resolved once per load and then reused, the fallback to the system zone
    // included. An instant of 08:00 UTC in a zone two hours ahead comes out as 10:00.
    auto it = zones.constFind(zoneId);
    if (it == zones.constEnd()) {
        QTimeZone zone(zoneId.toUtf8());
        it = zones.insert(zoneId, zone.isValid() ? zone : QTimeZone::systemTimeZone());
    }
    return instant.toTimeZone(*it);
}

}

QDateTime THDiveIdentifierIndex::wallClockStart(const THDive &dive)
{
    const QDateTime raw = dive.rawDate();
    if (!raw.isValid())
        return {};
    const QTimeZone zone = dive.timezone();
    return raw.toTimeZone(zone.isValid() ? zone : QTimeZone::systemTimeZone());
}

bool THDiveIdentifierIndex::load(THManagedObjectContext *context, THError *error)
{
    // The old contents go first and m_loaded turns true only at the end, so a failed load does not
    // leave answers from an earlier one behind.
    m_identifiers.clear();
    m_starts.clear();
    m_nullStarts.clear();
    m_hasNull = false;
    m_loaded = false;
    if (!context) {
        THSetError(error, THMakeStoreError(THStoreErrorNoStore));
        return false;
    }
    THFetchRequest request(QStringLiteral("Dive"));
    request.setPropertiesToFetch({QStringLiteral("identifier"), QStringLiteral("rawDate"), QStringLiteral("timezone")});
    THError failure;
    const QList<QVariantMap> rows = context->executeFetchRequestForDictionaries(request, &failure);
    if (!failure.isNull()) {
        THLog(QStringLiteral("[Importer] Could not read the logbook's dive identifiers: %1").arg(failure.toString()));
        THSetError(error, failure);
        return false;
    }
    QHash<QString, QTimeZone> zones;
    for (const QVariantMap &row : rows) {
        const QDateTime raw = row.value(QStringLiteral("rawDate")).toDateTime();
        insert(row.value(QStringLiteral("identifier")).toString(),
               raw.isValid() ? atSite(raw, row.value(QStringLiteral("timezone")).toString(), zones) : QDateTime());
    }
    m_loaded = true;
    return true;
}

void THDiveIdentifierIndex::insert(const QString &identifier, const QDateTime &start)
{
    // A dive with an identifier but no valid start is recorded in m_identifiers alone, so a lookup
    // with a valid start does not find it.
    const std::optional<qint64> key = wallClockKey(start);
    if (identifier.isNull()) {
        m_hasNull = true;
        if (key)
            m_nullStarts.append(*key);
        return;
    }
    m_identifiers.insert(identifier);
    if (key)
        m_starts[identifier].append(*key);
}

DiveExistsResult THDiveIdentifierIndex::check(const QString &identifier, const QDateTime &start) const
{
    if (THImportModes::currentMode() == THImportMode::AllDives)
        return DiveExistsNew;
    if (!m_loaded)
        return DiveExistsSkip;
    return answer(isKnown(identifier, start));
}

bool THDiveIdentifierIndex::isKnown(const QString &identifier, const QDateTime &start) const
{
    if (!m_loaded)
        return true;
    // With "A7" recorded at 10:00, a lookup of "A7" at 10:00 finds it, one at 14:00 does not, and
    // one without a valid start finds it by the identifier.
    const std::optional<qint64> key = wallClockKey(start);
    if (identifier.isNull())
        return key ? m_nullStarts.contains(*key) : m_hasNull;
    if (!key)
        return m_identifiers.contains(identifier);
    const auto it = m_starts.constFind(identifier);
    return it != m_starts.constEnd() && it->contains(*key);
}

DiveExistsResult THDiveIdentifierIndex::answer(bool known) const
{
    if (!known)
        return DiveExistsNew;
    return THImportModes::currentMode() == THImportMode::OnlyNewDives ? DiveExistsStop : DiveExistsSkip;
}

DiveExistsResult THDiveIdentifierIndex::check(const QString &identifier) const
{
    const THImportMode mode = THImportModes::currentMode();
    if (mode == THImportMode::AllDives)
        return DiveExistsNew;
    if (!m_loaded)
        return DiveExistsSkip;
    // One recorded dive without identifier is enough to make every other such dive count as known
    // here, as there is no start to tell them apart.
    return answer(identifier.isNull() ? m_hasNull : m_identifiers.contains(identifier));
}
