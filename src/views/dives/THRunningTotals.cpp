/*
 * Adds up dive time per diver name and records, for each wanted dive, the total reached with it.
 * The work has three stages: build one entry per listed dive, fill each entry from the store's
 * rows or else from the dive object, then sort the entries and sum them. Entries refer to divers
 * by index into a list shared by both ways of filling, so a diver object met through either one is
 * read once. Starting from primary keys only adds a step that turns the keys into objects of the
 * context.
 */
#include "THRunningTotals.h"

#include "model/THDive.h"
#include "model/THDiveLocalDate.h"
#include "model/THDiver.h"
#include "model/THEntityKeys.h"
#include "platform/THLog.h"
#include "platform/store/THColumnsByKey.h"
#include "platform/store/THEntityDescription.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"

#include <QUrl>
#include <algorithm>
#include <limits>
#include <vector>

namespace {

// The path of an object id's URI, as QUrl reads it ("/Dive/p12"), made without parsing the URI:
// entity names and keys hold nothing a URL's path would change.
QString pathOf(const THManagedObjectID &id)
{
    if (id.isNull())
        return QUrl(id.URIRepresentation()).path();
    return QLatin1Char('/') + id.entityName() + QLatin1String("/p") + QString::number(id.primaryKey());
}

// What the sum needs to know of one dive. The date is in milliseconds and counts only when dated
// is set; undated entries keep 0, so they compare equal among themselves.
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

}

QHash<QString, QVariantMap> THRunningTotals::forDives(THManagedObjectContext *context,
                                                      const QList<THManagedObject *> &listed,
                                                      const QSet<const THManagedObject *> *wanted)
{
    std::vector<Diver> divers;
    QHash<const THManagedObject *, int> diverSlots;
    // Gives the index of a diver in divers, adding it at the first meeting, and -1 for null or for
    // an object that is not a THDiver. An index stays valid when the vector grows, which a pointer
    // into it would not.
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
    for (THManagedObject *object : listed) {
        auto *dive = dynamic_cast<THDive *>(object);
        if (!dive)
            continue;
        entries.push_back(Entry{0, false, -1, 0, dive});
        const qint64 pk = dive->primaryKey();
        // The rows can stand in only for a saved dive without pending edits. A changed dive's row
        // holds the old values, so it has to be asked itself; without a context, every dive is.
        if (context && pk > 0 && (dive->isFault() || !dive->hasChanges()))
            stored.push_back(entries.size() - 1);
    }
    // One read of the store's rows of every dive, when any listed dive can be counted from them.
    std::vector<char> fromRow(entries.size(), 0);
    if (!stored.empty()) {
        THError error;
        const THColumnsByKey rows = THColumnsByKey::read(
            context, THDive::entityName(),
            {THDiveKeys::rawDate, THDiveKeys::timezone, THDiveKeys::totalDuration, THDiveKeys::relationshipDiver},
            &error);
        // A failed read is only logged. The dives that rows does not contain stay unmarked in
        // fromRow, and the loop further down fills them from their objects.
        if (!rows.isValid() && !error.isNull())
            THLog(QStringLiteral("[Core] Could not read the dives' durations: %1").arg(error.toString()));
        const THColumnsByKey::Column start = rows.column(THDiveKeys::rawDate);
        const THColumnsByKey::Column zone = rows.column(THDiveKeys::timezone);
        const THColumnsByKey::Column duration = rows.column(THDiveKeys::totalDuration);
        const THColumnsByKey::Column diver = rows.column(THDiveKeys::relationshipDiver);
        THDiveLocalDate dates;
        QHash<qint64, int> slotByKey; // a logbook has few divers: each is looked up once
        for (const size_t i : stored) {
            Entry &e = entries[i];
            const qint64 pk = e.dive->primaryKey();
            if (!rows.contains(pk))
                continue; // no row (yet): asked itself
            e.duration = duration.integer(pk);
            // A missing start, or one that gives no local date, leaves the entry undated; its
            // duration still counts.
            if (!start.isNull(pk))
                if (const std::optional<qint64> date = dates.localMSecs(start.integer(pk), zone.text(pk))) {
                    e.date = *date;
                    e.dated = true;
                }
            // The slot is remembered by the diver's key even when it is -1, so a key that leads to
            // no diver is not looked up again for each dive.
            if (!diver.isNull(pk)) {
                auto found = slotByKey.constFind(diver.integer(pk));
                if (found == slotByKey.constEnd())
                    found = slotByKey.insert(diver.integer(pk),
                                             slotOf(context->objectWithID(diver.value(pk).value<THManagedObjectID>())));
                e.diver = *found;
            }
            fromRow[i] = 1;
        }
    }
    // Second way of filling: the changed dives, those without a usable key, and those whose row
    // was not found.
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

    // When just one of the two is dated, the undated one goes first. The sort must be stable,
    // because dives with equal dates keep their list order and so decide which total each one
    // shows.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.dated != b.dated ? b.dated : a.date < b.date; });
    QHash<QString, QVariantMap> result;
    // Totals are kept by name and not by diver, so two diver objects with the same name share one
    // sum, started from the earlier time of whichever comes first in date order. With 3600 before
    // and dives of 1800 and 2400, the entries read 5400 and 7800.
    QHash<QString, qint64> totals;
    for (const Entry &e : entries) {
        if (e.diver < 0)
            continue;
        const Diver &diver = divers[size_t(e.diver)];
        auto total = totals.find(diver.name);
        if (total == totals.end())
            total = totals.insert(diver.name, diver.before);
        *total += e.duration;
        // The total has already been raised here, so a dive outside wanted still counts for the
        // later ones. A name with no wanted dive gets no entry in the result.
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
    // Null and empty differ: null asks for the entries of every dive, while an empty set asks for
    // none. The set holds the same pointers as the list, which is what the lookup in forDives
    // compares.
    return forDives(context, dives, wanted ? &wantedDives : nullptr);
}
