#include "THDiveSortKeys.h"

#include "model/THDive.h"
#include "platform/store/THEntityDescription.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THRelationshipDescription.h"

#include <QSet>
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
    const qsizetype dot = keyPath.indexOf(QLatin1Char('.'));
    if (dot > 0) {
        // Through a to-one relationship: one value per related object.
        THManagedObject *related = dive->objectForKey(keyPath.left(dot));
        if (!related)
            return QVariant();
        QHash<const THManagedObject *, QVariant> &values = m_throughRelationship[keyPath];
        const auto found = values.constFind(related);
        if (found != values.constEnd())
            return *found;
        const QVariant value = related->valueForKeyPath(keyPath.mid(dot + 1));
        values.insert(related, value);
        return value;
    }
    static const QSet<QString> perDive{QStringLiteral("date"),    QStringLiteral("airStart"),  QStringLiteral("airEnd"),
                                       QStringLiteral("airUsed"), QStringLiteral("tanks"),     QStringLiteral("oxygenContent"),
                                       QStringLiteral("buddies"), QStringLiteral("tags"),      QStringLiteral("types"),
                                       QStringLiteral("imageCount"), QStringLiteral("sacRate"),  QStringLiteral("rmvRate"),
                                       QStringLiteral("bottomTime")};
    if (!perDive.contains(keyPath))
        return dive->valueForKey(keyPath);
    QHash<const THManagedObject *, QVariant> &values = m_perDive[keyPath];
    const auto found = values.constFind(dive);
    if (found != values.constEnd())
        return *found;
    const QVariant value = computeKey(dive, keyPath);
    values.insert(dive, value);
    return value;
}

QVariant THDiveSortKeys::computeKey(THManagedObject *dive, const QString &keyPath)
{
    if (keyPath == QLatin1String("date")) {
        const QVariant raw = dive->valueForKey(QStringLiteral("rawDate"));
        return raw.isValid() ? QVariant(siteTimeKey(dive)) : QVariant();
    }
    if (keyPath == QLatin1String("buddies"))
        return namesKey(QStringLiteral("relationshipBuddies"), dive);
    if (keyPath == QLatin1String("tags"))
        return namesKey(QStringLiteral("relationshipTags"), dive);
    if (keyPath == QLatin1String("types"))
        return namesKey(QStringLiteral("relationshipDiveTypes"), dive);
    if (keyPath == QLatin1String("imageCount"))
        return qint64(relatedRows(QStringLiteral("relationshipDiveImages"), dive).size());
    // A profile value missing from the values worked out for every dive (a dive changed since).
    if (isProfileKey(keyPath))
        return dive->valueForKey(keyPath);
    return tankKey(keyPath, dive);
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
    const auto values = m_perDive.constFind(keyPath);
    if (values == m_perDive.constEnd())
        return dives.isEmpty();
    for (const THManagedObject *dive : dives)
        if (!values->contains(dive))
            return false;
    return true;
}

void THDiveSortKeys::addProfileKeys(const QString &keyPath, const QHash<THManagedObjectID, double> &values)
{
    if (!m_context)
        return;
    QHash<const THManagedObject *, QVariant> &known = m_perDive[keyPath];
    for (auto it = values.begin(); it != values.end(); ++it)
        if (THManagedObject *dive = m_context->objectWithID(it.key()))
            known.insert(dive, it.value());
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
    // Dates and profile values stay: they belong to the dives themselves.
    for (auto it = m_perDive.begin(); it != m_perDive.end(); ++it)
        if (it.key() != QLatin1String("date") && !isProfileKey(it.key()))
            it->clear();
}

void THDiveSortKeys::diveChanged(const THManagedObjectID &dive)
{
    if (THManagedObject *object = m_context ? m_context->objectWithID(dive) : nullptr)
        for (auto it = m_perDive.begin(); it != m_perDive.end(); ++it)
            it->remove(object);
}
