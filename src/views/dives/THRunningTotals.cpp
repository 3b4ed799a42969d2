#include "THRunningTotals.h"

#include "THDiveSortKeys.h"
#include "model/THDive.h"
#include "model/THDiver.h"
#include "model/THEntityKeys.h"
#include "platform/THLog.h"
#include "platform/store/THEntityDescription.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "util/THWallClock.h"

#include <QUrl>
#include <algorithm>
#include <limits>
#include <vector>

namespace {

using ZoneOffsets = THDiveSortKeys::ZoneOffsets;

// A dive's date as THDive::date() makes it (the wall-clock fields at the site, read as this
// machine's local time), as the instant in milliseconds, worked out from its stored start and
// zone. Asking the zones for every dive costs more than the rest: each zone's offsets are
// learnt span by span, and only wall-clock times near a change of this machine's clocks are
// made as the dive makes them.
class DateKeys {
public:
    DateKeys() : m_local{QTimeZone::systemTimeZone(), {}} {}

    // Invalid dates give nothing.
    std::optional<qint64> key(qint64 rawMSecs, const QString &zoneId)
    {
        auto zone = m_zones.find(zoneId);
        if (zone == m_zones.end()) {
            QTimeZone made = zoneId.isEmpty() ? QTimeZone::systemTimeZone() : QTimeZone(zoneId.toUtf8());
            if (!made.isValid())
                made = QTimeZone::systemTimeZone();
            zone = m_zones.insert(zoneId, ZoneOffsets{made, {}});
        }
        const qint64 wall = rawMSecs + qint64(zone->offsetAt(rawMSecs)) * 1000;
        // Well inside a span of steady local offset the fields stand for one instant only: the
        // widest difference between two offsets a zone has taken is a day.
        constexpr qint64 margin = 2 * 24 * 3600 * 1000LL;
        const int guess = m_local.offsetAt(wall);
        const qint64 instant = wall - qint64(guess) * 1000;
        if (m_local.offsetAt(instant) == guess)
            if (const ZoneOffsets::Span *span = m_local.spanAt(instant);
                span && span->start <= instant - margin && instant + margin < span->end)
                return instant;
        const QDateTime atSite = QDateTime::fromMSecsSinceEpoch(wall, Qt::UTC);
        QDateTime local(atSite.date(), atSite.time(), Qt::LocalTime);
        if (!local.isValid())
            local = THWallClock::localDateTime(atSite.date(), atSite.time());
        return local.isValid() ? std::optional<qint64>(local.toMSecsSinceEpoch()) : std::nullopt;
    }

private:
    QHash<QString, ZoneOffsets> m_zones;
    ZoneOffsets m_local;
};

// The path of an object id's URI, as QUrl reads it ("/Dive/p12"), made without parsing the URI:
// entity names and keys hold nothing a URL's path would change.
QString pathOf(const THManagedObjectID &id)
{
    if (id.isNull())
        return QUrl(id.URIRepresentation()).path();
    return QLatin1Char('/') + id.entityName() + QLatin1String("/p") + QString::number(id.primaryKey());
}

struct Entry {
    qint64 date = 0;
    bool dated = false;
    int diver = -1; // into the divers met, none when -1
    qint64 duration = 0;
    THManagedObject *dive = nullptr;
};

struct Diver {
    QString name;
    qint64 before = 0;
};

// What the store holds of the dives counted from their rows, by primary key from the smallest.
struct StoredDives {
    qint64 first = 0;
    std::vector<qint64> date;
    std::vector<qint64> duration;
    std::vector<int> diver;
    std::vector<char> state; // 0: no row, 1: undated, 2: dated

    bool read(THManagedObjectContext *context, qint64 low, qint64 high, DateKeys &keys,
              const std::function<int(const THManagedObjectID &)> &diverSlot)
    {
        first = low;
        const size_t size = size_t(high - low + 1);
        date.assign(size, 0);
        duration.assign(size, 0);
        diver.assign(size, -1);
        state.assign(size, 0);
        QByteArray lastZone;
        QString zone;
        THError error;
        bool read = context->storedColumns(
            THDive::entityName(), {THDiveKeys::rawDate, THDiveKeys::timezone, THDiveKeys::totalDuration},
            [&](qint64 pk, const THStoredColumns &row) {
                if (pk < low || pk > high)
                    return;
                const size_t at = size_t(pk - low);
                duration[at] = row.isNull(2) ? 0 : row.integer(2);
                state[at] = 1;
                if (row.isNull(0))
                    return;
                const QByteArrayView text = row.text(1);
                if (text != lastZone) {
                    lastZone = text.toByteArray();
                    zone = QString::fromUtf8(lastZone);
                }
                if (const std::optional<qint64> key = keys.key(row.integer(0), zone)) {
                    date[at] = *key;
                    state[at] = 2;
                }
            },
            &error);
        read = read
               && context->valuesForKeyPathInStore(
                   THDive::entityName(), THDiveKeys::relationshipDiver,
                   [&](qint64 pk, const QVariant &value) {
                       if (pk >= low && pk <= high)
                           diver[size_t(pk - low)] = diverSlot(value.value<THManagedObjectID>());
                   },
                   &error);
        if (!read && !error.isNull())
            THLog(QStringLiteral("[Core] Could not read the dives' durations: %1").arg(error.toString()));
        return read;
    }
};

}

QHash<QString, QVariantMap> THRunningTotals::forDives(THManagedObjectContext *context,
                                                      const QList<THManagedObject *> &listed,
                                                      const QSet<const THManagedObject *> *wanted)
{
    std::vector<Diver> divers;
    QHash<const THManagedObject *, int> diverSlots;
    const auto slotOf = [&](THManagedObject *object) {
        auto *diver = dynamic_cast<THDiver *>(object);
        if (!diver)
            return -1;
        auto found = diverSlots.constFind(diver);
        if (found == diverSlots.constEnd()) {
            divers.push_back(
                Diver{diver->displayName(), diver->valueForKey(THDiverKeys::previousDiveTime).toLongLong()});
            found = diverSlots.insert(diver, int(divers.size()) - 1);
        }
        return *found;
    };

    // Dives the store holds as they are (not read yet, or read and unchanged since) are counted
    // from the store's rows.
    std::vector<Entry> entries;
    entries.reserve(size_t(listed.size()));
    std::vector<size_t> stored;
    qint64 low = std::numeric_limits<qint64>::max(), high = std::numeric_limits<qint64>::min();
    for (THManagedObject *object : listed) {
        auto *dive = dynamic_cast<THDive *>(object);
        if (!dive)
            continue;
        entries.push_back(Entry{0, false, -1, 0, dive});
        const qint64 pk = dive->primaryKey();
        if (context && pk > 0 && (dive->isFault() || !dive->hasChanges())) {
            stored.push_back(entries.size() - 1);
            low = std::min(low, pk);
            high = std::max(high, pk);
        }
    }
    StoredDives rows;
    DateKeys keys;
    QHash<qint64, int> slotByKey; // a logbook has few divers: each is looked up once
    // Keys are dense in a logbook: a place per key from the smallest on, unless spread too far.
    const bool fromStore = !stored.empty() && high - low < qint64(stored.size()) * 4 + 1024
                           && rows.read(context, low, high, keys, [&](const THManagedObjectID &id) {
                                  if (id.isNull())
                                      return -1;
                                  auto found = slotByKey.constFind(id.primaryKey());
                                  if (found == slotByKey.constEnd())
                                      found = slotByKey.insert(id.primaryKey(), slotOf(context->objectWithID(id)));
                                  return *found;
                              });
    std::vector<char> fromRow(entries.size(), 0);
    if (fromStore) {
        for (const size_t i : stored) {
            Entry &e = entries[i];
            const size_t at = size_t(e.dive->primaryKey() - rows.first);
            if (!rows.state[at])
                continue; // no row (yet): asked itself
            e.dated = rows.state[at] == 2;
            e.date = rows.date[at];
            e.duration = rows.duration[at];
            e.diver = rows.diver[at];
            fromRow[i] = 1;
        }
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        if (fromRow[i])
            continue;
        Entry &e = entries[i];
        const QDateTime date = static_cast<THDive *>(e.dive)->date();
        e.dated = date.isValid();
        e.date = e.dated ? date.toMSecsSinceEpoch() : 0;
        e.duration = e.dive->valueForKey(THDiveKeys::totalDuration).toLongLong();
        e.diver = slotOf(e.dive->objectForKey(THDiveKeys::relationshipDiver));
    }

    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.dated != b.dated ? b.dated : a.date < b.date; });
    QHash<QString, QVariantMap> result;
    QHash<QString, qint64> totals;
    for (const Entry &e : entries) {
        if (e.diver < 0)
            continue;
        const Diver &diver = divers[size_t(e.diver)];
        auto total = totals.find(diver.name);
        if (total == totals.end())
            total = totals.insert(diver.name, diver.before);
        *total += e.duration;
        if (!wanted || wanted->contains(e.dive))
            result[diver.name].insert(pathOf(e.dive->objectID()), *total);
    }
    return result;
}

QHash<QString, QVariantMap> THRunningTotals::forKeys(THManagedObjectContext *context, const std::vector<qint64> &listed,
                                                     const QSet<qint64> *wanted)
{
    if (!context || !context->persistentStoreCoordinator())
        return {};
    // Each dive as an unread object of the context: those the store holds count from its rows.
    const QString store = context->persistentStoreCoordinator()->storeIdentifier();
    QList<THManagedObject *> dives;
    dives.reserve(qsizetype(listed.size()));
    QSet<const THManagedObject *> wantedDives;
    for (const qint64 key : listed) {
        THManagedObject *dive = context->objectWithID(THManagedObjectID(store, THDive::entityName(), key));
        if (!dive)
            continue;
        dives.append(dive);
        if (wanted && wanted->contains(key))
            wantedDives.insert(dive);
    }
    return forDives(context, dives, wanted ? &wantedDives : nullptr);
}
