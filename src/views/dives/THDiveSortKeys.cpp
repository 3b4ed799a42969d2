#include "THDiveSortKeys.h"

#include "model/THDive.h"
#include "platform/store/THEntityDescription.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THRelationshipDescription.h"

#include <algorithm>

namespace {

const QString kTanks = QStringLiteral("relationshipTanksAndGases");

double numberOf(const THManagedObject *object, const QString &key)
{
    return object ? object->valueForKey(key).toDouble() : 0.0;
}

}

THDiveSortKeys::THDiveSortKeys(THManagedObjectContext *context) : m_context(context) {}

bool THDiveSortKeys::isProfileKey(const QString &keyPath)
{
    return keyPath == QLatin1String("sacRate") || keyPath == QLatin1String("rmvRate") ||
           keyPath == QLatin1String("bottomTime");
}

QVariant THDiveSortKeys::key(THManagedObject *dive, const QString &keyPath)
{
    if (!dive)
        return QVariant();
    if (keyPath == QLatin1String("date")) {
        const QVariant raw = dive->valueForKey(QStringLiteral("rawDate"));
        return raw.isValid() ? QVariant(siteTimeKey(dive)) : QVariant();
    }
    if (keyPath == QLatin1String("airStart") || keyPath == QLatin1String("airEnd") ||
        keyPath == QLatin1String("airUsed") || keyPath == QLatin1String("tanks") ||
        keyPath == QLatin1String("oxygenContent"))
        return tankKey(keyPath, dive);
    if (keyPath == QLatin1String("buddies"))
        return namesKey(QStringLiteral("relationshipBuddies"), dive);
    if (keyPath == QLatin1String("tags"))
        return namesKey(QStringLiteral("relationshipTags"), dive);
    if (keyPath == QLatin1String("types"))
        return namesKey(QStringLiteral("relationshipDiveTypes"), dive);
    if (keyPath == QLatin1String("imageCount"))
        return qint64(relatedRows(QStringLiteral("relationshipDiveImages"), dive).size());
    if (isProfileKey(keyPath)) {
        const auto values = m_profile.constFind(keyPath);
        if (values != m_profile.constEnd()) {
            const auto value = values->constFind(dive->objectID());
            if (value != values->constEnd())
                return *value;
        }
    }
    return dive->valueForKeyPath(keyPath);
}

qint64 THDiveSortKeys::siteTimeKey(THManagedObject *dive)
{
    const QDateTime raw = dive->valueForKey(QStringLiteral("rawDate")).toDateTime();
    const QString id = dive->valueForKey(QStringLiteral("timezone")).toString();
    auto zone = m_zones.find(id);
    if (zone == m_zones.end()) {
        QTimeZone made = id.isEmpty() ? QTimeZone::systemTimeZone() : QTimeZone(id.toUtf8());
        if (!made.isValid())
            made = QTimeZone::systemTimeZone();
        zone = m_zones.insert(id, made);
    }
    return raw.toMSecsSinceEpoch() + qint64(zone->offsetFromUtc(raw)) * 1000;
}

const QList<THManagedObject *> &THDiveSortKeys::relatedRows(const QString &relationship, THManagedObject *dive)
{
    static const QList<THManagedObject *> none;
    Related &related = m_related[relationship];
    if (!related.loaded && m_context) {
        related.loaded = true;
        const THRelationshipDescription *description =
            dive->entity() ? dive->entity()->relationshipNamed(relationship) : nullptr;
        const THRelationshipDescription *inverse = description ? description->inverseRelationship() : nullptr;
        if (description && inverse) {
            // One fetch of every row; each names its dive (or its few dives) itself.
            const QList<THManagedObject *> rows =
                m_context->executeFetchRequest(THFetchRequest(description->destinationEntityName()));
            for (THManagedObject *row : rows) {
                if (row->isDeleted())
                    continue;
                if (inverse->isToMany()) {
                    for (THManagedObject *owner : row->objectsForKey(inverse->name()))
                        related.rows[owner].append(row);
                } else if (THManagedObject *owner = row->objectForKey(inverse->name())) {
                    related.rows[owner].append(row);
                }
            }
        }
    }
    const auto found = related.rows.constFind(dive);
    return found == related.rows.constEnd() ? none : *found;
}

QVariant THDiveSortKeys::tankKey(const QString &keyPath, THManagedObject *dive)
{
    QList<THManagedObject *> rows = relatedRows(kTanks, dive);
    std::stable_sort(rows.begin(), rows.end(), [](const THManagedObject *a, const THManagedObject *b) {
        return numberOf(a, QStringLiteral("order")) < numberOf(b, QStringLiteral("order"));
    });
    const double start = rows.isEmpty() ? 0.0 : numberOf(rows.first(), QStringLiteral("airStart"));
    const double end = rows.isEmpty() ? 0.0 : numberOf(rows.last(), QStringLiteral("airEnd"));
    if (keyPath == QLatin1String("airStart"))
        return start;
    if (keyPath == QLatin1String("airEnd"))
        return end;
    if (keyPath == QLatin1String("airUsed"))
        return start - end;
    if (keyPath == QLatin1String("tanks")) {
        QStringList names;
        for (const THManagedObject *row : std::as_const(rows))
            if (const THManagedObject *tank = row->objectForKey(QStringLiteral("relationshipTank")))
                names.append(tank->valueForKey(QStringLiteral("displayName")).toString());
        return names.join(QStringLiteral(", "));
    }
    // Oxygen: the one value all rows share; several values after every single one; none first.
    QVariant oxygen;
    for (const THManagedObject *row : std::as_const(rows)) {
        const THManagedObject *gas = row->objectForKey(QStringLiteral("relationshipGas"));
        const QVariant value = gas ? gas->valueForKey(QStringLiteral("oxygen")) : QVariant();
        if (!value.isValid())
            continue;
        if (!oxygen.isValid())
            oxygen = value.toDouble();
        else if (oxygen.toDouble() != value.toDouble())
            return 1000.0;
    }
    return oxygen.isValid() ? oxygen : QVariant(-1.0);
}

QVariant THDiveSortKeys::namesKey(const QString &relationship, THManagedObject *dive)
{
    QStringList names;
    for (const THManagedObject *row : relatedRows(relationship, dive))
        names.append(row->valueForKey(QStringLiteral("name")).toString());
    names.sort();
    return names.join(QStringLiteral(", "));
}

bool THDiveSortKeys::hasProfileKeys(const QString &keyPath, const QList<THManagedObject *> &dives) const
{
    const auto values = m_profile.constFind(keyPath);
    if (values == m_profile.constEnd())
        return dives.isEmpty();
    for (const THManagedObject *dive : dives)
        if (!values->contains(dive->objectID()))
            return false;
    return true;
}

void THDiveSortKeys::addProfileKeys(const QString &keyPath, const QHash<THManagedObjectID, double> &values)
{
    QHash<THManagedObjectID, double> &known = m_profile[keyPath];
    for (auto it = values.begin(); it != values.end(); ++it)
        known.insert(it.key(), it.value());
}

QHash<THManagedObjectID, double> THDiveSortKeys::computeProfileKeys(const THPersistentStoreCoordinatorPtr &coordinator,
                                                                    const QString &keyPath)
{
    QHash<THManagedObjectID, double> values;
    if (!coordinator)
        return values;
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
    const QList<THManagedObject *> dives = context.executeFetchRequest(THFetchRequest(THDive::entityName()));
    for (THManagedObject *object : dives) {
        const auto *dive = dynamic_cast<const THDive *>(object);
        if (!dive)
            continue;
        const double value = keyPath == QLatin1String("sacRate")   ? dive->sacRate()
                             : keyPath == QLatin1String("rmvRate") ? dive->rmvRate()
                                                                   : dive->bottomTime();
        values.insert(object->objectID(), value);
    }
    return values;
}

void THDiveSortKeys::relatedRowsChanged()
{
    m_related.clear();
}

void THDiveSortKeys::diveChanged(const THManagedObjectID &dive)
{
    for (auto it = m_profile.begin(); it != m_profile.end(); ++it)
        it->remove(dive);
}
