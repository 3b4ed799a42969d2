#include "THDiveSortKeys.h"

#include "model/THEntityKeys.h"
#include "model/THDive.h"
#include "platform/THLog.h"
#include "platform/store/THAttributeDescription.h"
#include "platform/store/THEntityDescription.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THRelationshipDescription.h"
#include "util/THConversionFunctions.h"

#include <QSet>
#include <algorithm>
#include <limits>

namespace {

const QString kTanks = QStringLiteral("relationshipTanksAndGases");

double numberOf(const THManagedObject *object, const QString &key)
{
    return object ? object->valueForKey(key).toDouble() : 0.0;
}

}

THDiveSortKeys::THDiveSortKeys(THManagedObjectContext *context)
    : m_context(context), m_units(THConversionFunctions::currentUnits())
{
}

bool THDiveSortKeys::isProfileKey(const QString &keyPath)
{
    return THDiveFigures::isFigureKey(keyPath);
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
    static const QSet<QString> perDive{
        QStringLiteral("date"),       QStringLiteral("airStart"), QStringLiteral("airEnd"),
        QStringLiteral("airUsed"),    QStringLiteral("tanks"),    QStringLiteral("oxygenContent"),
        QStringLiteral("buddies"),    QStringLiteral("tags"),     QStringLiteral("types"),
        QStringLiteral("imageCount"), QStringLiteral("sacRate"),  QStringLiteral("rmvRate"),
        QStringLiteral("bottomTime")};
    if (!perDive.contains(keyPath))
        return dive->valueForKey(keyPath);
    QHash<const THManagedObject *, QVariant> &values = m_perDive[keyPath];
    // The first key of a list: room for every listed dive at once.
    if (values.isEmpty())
        values.reserve(m_listed);
    const auto found = values.constFind(dive);
    if (found != values.constEnd())
        return *found;
    const QVariant value = computeKey(dive, keyPath);
    values.insert(dive, value);
    return value;
}

bool THDiveSortKeys::keys(const std::vector<THManagedObject *> &dives, const QString &keyPath,
                          std::vector<QVariant> *keys)
{
    // Dates and the profile's figures: the keys of a whole list at once, from what the store
    // holds for every dive (read once), without asking each dive for its values.
    const bool date = keyPath == QLatin1String("date");
    if (!date && !isProfileKey(keyPath)) {
        // A column of the dive itself: from the store's column for the dives unchanged since it
        // was read (reading each dive for it would read every dive not read yet).
        const StoredValues *stored = dives.empty() ? nullptr : storedValues(dives.front(), keyPath);
        if (!stored)
            return false;
        const THColumnsByKey::Column column = stored->column(keyPath);
        keys->clear();
        keys->reserve(dives.size());
        for (THManagedObject *dive : dives) {
            const qint64 pk = dive->primaryKey();
            keys->push_back(!m_datesChanged.contains(pk) && stored->contains(pk) ? column.value(pk)
                                                                                 : key(dive, keyPath));
        }
        return true;
    }
    QHash<const THManagedObject *, QVariant> &values = m_perDive[keyPath];
    keys->clear();
    keys->reserve(dives.size());
    // The figures' value for the key, picked once rather than by name for every dive.
    double (*figure)(const THDiveFigures &, int) = nullptr;
    if (keyPath == QLatin1String("sacRate"))
        figure = [](const THDiveFigures &f, int units) { return f.sacIn(units); };
    else if (keyPath == QLatin1String("rmvRate"))
        figure = [](const THDiveFigures &f, int units) { return f.rmvIn(units); };
    else if (!date)
        figure = [](const THDiveFigures &f, int) { return f.bottomTime; };
    for (THManagedObject *dive : dives) {
        if (date && m_context) {
            // The stored key holds for a dive read since, as long as it has not changed (then
            // it is not in the stored keys and is asked itself).
            if (std::optional<QVariant> stored = storedDateKey(dive)) {
                keys->push_back(std::move(*stored));
                continue;
            }
        } else if (figure) {
            // A dive changed since the figures were read works its value out itself.
            const qint64 pk = dive->primaryKey();
            const THDiveFigures *found = m_figures.find(pk);
            if (found && !m_changedSinceFigures.contains(pk)) {
                keys->push_back(figure(*found, m_units));
                continue;
            }
        }
        auto found = values.constFind(dive);
        if (found == values.constEnd())
            found = values.insert(dive, computeKey(dive, keyPath));
        keys->push_back(*found);
    }
    return true;
}

QVariant THDiveSortKeys::computeKey(THManagedObject *dive, const QString &keyPath)
{
    if (keyPath == QLatin1String("date")) {
        if (m_context)
            if (std::optional<QVariant> stored = storedDateKey(dive))
                return *stored;
        const QVariant raw = dive->valueForKey(THDiveKeys::rawDate);
        return raw.isValid() ? QVariant(m_dates.siteClockMSecs(raw.toDateTime().toMSecsSinceEpoch(),
                                                               dive->valueForKey(THDiveKeys::timezone).toString()))
                             : QVariant();
    }
    if (keyPath == QLatin1String("buddies"))
        return namesKey(QStringLiteral("relationshipBuddies"), dive);
    if (keyPath == QLatin1String("tags"))
        return namesKey(QStringLiteral("relationshipTags"), dive);
    if (keyPath == QLatin1String("types"))
        return namesKey(QStringLiteral("relationshipDiveTypes"), dive);
    if (keyPath == QLatin1String("imageCount"))
        return qint64(relatedRows(QStringLiteral("relationshipDiveImages"), dive).size());
    if (isProfileKey(keyPath)) {
        const qint64 key = dive->objectID().primaryKey();
        const THDiveFigures *figures = m_figures.find(key);
        if (figures && !m_changedSinceFigures.contains(key))
            return figures->valueForKey(keyPath, m_units);
        // A dive changed since the figures were read works its value out itself.
        return dive->valueForKey(keyPath);
    }
    return tankKey(keyPath, dive);
}

std::shared_ptr<THDiveSortKeys::StoredDates> THDiveSortKeys::readDates(THManagedObjectContext *context,
                                                                       const QString &entity, THDiveLocalDate &dates,
                                                                       const std::atomic_bool *cancel)
{
    THError error;
    const THColumnsByKey rows =
        THColumnsByKey::read(context, entity, {THDiveKeys::rawDate, THDiveKeys::timezone}, &error, cancel);
    if (!rows.isValid()) {
        if (!error.isNull())
            THLog(QStringLiteral("[Core] Could not read the dives' dates: %1").arg(error.toString()));
        return nullptr;
    }
    const THColumnsByKey::Column start = rows.column(THDiveKeys::rawDate);
    const THColumnsByKey::Column zone = rows.column(THDiveKeys::timezone);
    std::vector<std::pair<qint64, std::optional<qint64>>> keys;
    keys.reserve(size_t(rows.count()));
    for (const qint64 pk : rows.keys())
        keys.emplace_back(pk, start.isNull(pk)
                                  ? std::nullopt
                                  : std::optional<qint64>(dates.siteClockMSecs(start.integer(pk), zone.text(pk))));
    return std::make_shared<StoredDates>(std::move(keys));
}

std::shared_ptr<THDiveSortKeys::StoredDates> THDiveSortKeys::readStoredDates(
    const THPersistentStoreCoordinatorPtr &coordinator, const std::atomic_bool *cancel)
{
    if (!coordinator)
        return nullptr;
    // A connection of its own to the file, so that the window's stays free meanwhile; a reader
    // of zones of its own (the list's is the window's thread's).
    THManagedObjectContext context(THConcurrencyType::PrivateQueue,
                                   THPersistentStoreCoordinator::readerOnFile(coordinator));
    THDiveLocalDate dates;
    std::shared_ptr<StoredDates> read = readDates(&context, THDive::entityName(), dates, cancel);
    return cancel && cancel->load() ? nullptr : read;
}

void THDiveSortKeys::addStoredDates(std::shared_ptr<StoredDates> dates, quint64 generation)
{
    if (!dates || generation != m_storedGeneration || m_storedDatesRead)
        return;
    m_storedDates = std::move(*dates);
    m_storedDatesRead = true;
}

std::optional<QVariant> THDiveSortKeys::storedDateKey(const THManagedObject *dive)
{
    if (!m_storedDatesRead) {
        const QString entity = dive->entity() ? dive->entity()->name() : THDive::entityName();
        std::shared_ptr<StoredDates> read = readDates(m_context, entity, m_dates, nullptr);
        if (!read)
            return std::nullopt;
        m_storedDates = std::move(*read);
        m_storedDatesRead = true;
    }
    // A dive changed, or saved, since the rows were read is not in them as it is now: it is read
    // itself (an imported dive would otherwise have no date, and no place in the order).
    const qint64 pk = dive->primaryKey();
    if (m_datesChanged.contains(pk))
        return std::nullopt;
    if (const std::optional<qint64> *found = m_storedDates.find(pk))
        return *found ? QVariant(**found) : QVariant();
    return std::nullopt;
}

const THDiveSortKeys::StoredValues *THDiveSortKeys::storedValues(const THManagedObject *dive, const QString &keyPath)
{
    if (const auto found = m_storedValues.constFind(keyPath); found != m_storedValues.constEnd())
        return found->get();
    std::shared_ptr<StoredValues> values = m_context && dive->entity() && dive->entity()->name() == THDive::entityName()
                                               ? readColumn(m_context, keyPath, nullptr)
                                               : nullptr;
    m_storedValues.insert(keyPath, values);
    return values.get();
}

QStringList THDiveSortKeys::storedValuesToRead(const QStringList &keyPaths) const
{
    QStringList unread;
    if (!m_context)
        return unread;
    // Dates and figures have reads of their own; keys through relationships and of related rows
    // are no column of the dive.
    static const QSet<QString> notColumns{
        QStringLiteral("date"),  QStringLiteral("airStart"),      QStringLiteral("airEnd"),  QStringLiteral("airUsed"),
        QStringLiteral("tanks"), QStringLiteral("oxygenContent"), QStringLiteral("buddies"), QStringLiteral("tags"),
        QStringLiteral("types"), QStringLiteral("imageCount")};
    const THEntityDescription *entity =
        m_context->persistentStoreCoordinator()
            ? m_context->persistentStoreCoordinator()->managedObjectModel()->entityForName(THDive::entityName())
            : nullptr;
    for (const QString &keyPath : keyPaths) {
        if (notColumns.contains(keyPath) || isProfileKey(keyPath) || keyPath.contains(QLatin1Char('.'))
            || m_storedValues.contains(keyPath) || unread.contains(keyPath))
            continue;
        const THAttributeDescription *attribute = entity ? entity->attributeNamed(keyPath) : nullptr;
        if (attribute && !attribute->isLazy() && attribute->attributeType() != THAttributeType::Binary)
            unread.append(keyPath);
    }
    return unread;
}

std::shared_ptr<THDiveSortKeys::StoredValues> THDiveSortKeys::readStoredValues(
    const THPersistentStoreCoordinatorPtr &coordinator, const QString &keyPath, const std::atomic_bool *cancel)
{
    if (!coordinator)
        return nullptr;
    // A connection of its own to the file, so that the window's stays free meanwhile.
    THManagedObjectContext context(THConcurrencyType::PrivateQueue,
                                   THPersistentStoreCoordinator::readerOnFile(coordinator));
    return readColumn(&context, keyPath, cancel);
}

void THDiveSortKeys::addStoredValues(const QString &keyPath, std::shared_ptr<StoredValues> values, quint64 generation)
{
    // Values read before the kept ones were forgotten (the machine's zone changed) may be of
    // dives changed since that are no longer known as changed.
    if (generation != m_storedGeneration || m_storedValues.contains(keyPath))
        return;
    m_storedValues.insert(keyPath, std::move(values));
}

std::shared_ptr<THDiveSortKeys::StoredValues> THDiveSortKeys::readColumn(THManagedObjectContext *context,
                                                                         const QString &keyPath,
                                                                         const std::atomic_bool *cancel)
{
    const THEntityDescription *entity =
        context->persistentStoreCoordinator()
            ? context->persistentStoreCoordinator()->managedObjectModel()->entityForName(THDive::entityName())
            : nullptr;
    const THAttributeDescription *attribute = entity ? entity->attributeNamed(keyPath) : nullptr;
    // Numbers, flags, texts and dates as the dive's own read of its row makes them; blobs are
    // asked of each dive.
    if (!attribute || attribute->isLazy() || attribute->attributeType() == THAttributeType::Binary)
        return nullptr;
    THError error;
    auto values =
        std::make_shared<StoredValues>(THColumnsByKey::read(context, THDive::entityName(), {keyPath}, &error, cancel));
    if (!values->isValid()) {
        if (!error.isNull())
            THLog(QStringLiteral("[Core] Could not read the dives' %1: %2").arg(keyPath, error.toString()));
        return nullptr;
    }
    return values->count() > 0 ? values : nullptr;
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
            if (const THManagedObject *tank = row->objectForKey(THTankAndGasKeys::relationshipTank))
                names.append(tank->valueForKey(THTankKeys::displayName).toString());
        return names.join(QStringLiteral(", "));
    }
    // Oxygen: the one value all rows share; several values after every single one; none first.
    QVariant oxygen;
    for (const THManagedObject *row : std::as_const(rows)) {
        const THManagedObject *gas = row->objectForKey(THTankAndGasKeys::relationshipGas);
        const QVariant value = gas ? gas->valueForKey(THGasKeys::oxygen) : QVariant();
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
        names.append(row->valueForKey(THBuddyKeys::name).toString()); // buddies, types and tags alike
    names.sort();
    return names.join(QStringLiteral(", "));
}

bool THDiveSortKeys::hasProfileKeys(const QList<THManagedObject *> &dives) const
{
    return missingFigures(dives) == 0;
}

qsizetype THDiveSortKeys::missingFigures(const QList<THManagedObject *> &dives) const
{
    qsizetype missing = 0;
    for (const THManagedObject *dive : dives)
        if (const qint64 key = dive->objectID().primaryKey();
            !m_figures.contains(key) && !m_changedSinceFigures.contains(key))
            ++missing;
    return missing;
}

void THDiveSortKeys::addFigures(FiguresByKey &&figures)
{
    // The first figures are taken whole: a copy per dive would cost the window's thread as much
    // as a sort of a long list.
    if (m_figures.isEmpty())
        m_figures = std::move(figures);
    else
        figures.forEach([this](qint64 pk, const THDiveFigures &f) { m_figures.insert(pk, f); });
    figures = {};
    // A dive changed while they were read keeps asking itself.
    for (const qint64 key : std::as_const(m_changedSinceFigures))
        m_figures.remove(key);
    for (auto it = m_perDive.begin(); it != m_perDive.end(); ++it)
        if (isProfileKey(it.key()))
            it->clear();
}

THDiveSortKeys::FiguresByKey THDiveSortKeys::readFigures(const THPersistentStoreCoordinatorPtr &coordinator,
                                                         const THDiveFigures::Progress &progress,
                                                         const std::atomic_bool *cancel)
{
    QHash<qint64, THDiveFigures> figures;
    THError error;
    if (coordinator && !THDiveFigures::figuresOfAllDives(coordinator, &figures, progress, cancel, &error)
        && !(cancel && cancel->load()))
        THLog(QStringLiteral("[Store] Could not read the dives' figures: %1").arg(error.toString()));
    std::vector<std::pair<qint64, THDiveFigures>> byKey;
    byKey.reserve(size_t(figures.size()));
    for (auto it = figures.cbegin(); it != figures.cend(); ++it)
        byKey.emplace_back(it.key(), it.value());
    return FiguresByKey(std::move(byKey));
}

void THDiveSortKeys::unitsChanged()
{
    m_units = THConversionFunctions::currentUnits();
    for (auto it = m_perDive.begin(); it != m_perDive.end(); ++it)
        if (isProfileKey(it.key()))
            it->clear();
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
    m_datesChanged.insert(dive.primaryKey());
    if (THManagedObject *object = m_context ? m_context->objectWithID(dive) : nullptr)
        for (auto it = m_perDive.begin(); it != m_perDive.end(); ++it)
            it->remove(object);
    m_figures.remove(dive.primaryKey());
    m_changedSinceFigures.insert(dive.primaryKey());
}

void THDiveSortKeys::diveInsertedOrDeleted(const THManagedObjectID &dive)
{
    m_datesChanged.insert(dive.primaryKey());
    if (THManagedObject *object = m_context ? m_context->objectWithID(dive) : nullptr)
        for (auto it = m_perDive.begin(); it != m_perDive.end(); ++it)
            it->remove(object);
    // A dive brought back (by Undo) is the dive it was: the figures kept for it still hold. A new
    // one has none and is asked itself.
    if (!m_figures.contains(dive.primaryKey()))
        m_changedSinceFigures.insert(dive.primaryKey());
}
