#include "THMigrationManager.h"

#include "THEntityMigrationPolicy.h"
#include "THFetchRequest.h"
#include "THManagedObject.h"
#include "THManagedObjectContext.h"
#include "THPersistentStoreCoordinator.h"
#include "THSQLiteStore.h"
#include "THSQLiteStoreInternal.h"
#include "THStoreError.h"
#include "THValue.h"
#include "platform/THLog.h"

#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <algorithm>
#include <limits>
#include <fcntl.h>
#include <unistd.h>
#include <optional>
#include <vector>

namespace {

THError migrationError(int code, const QString &message, const QString &detail = QString())
{
    QVariantMap info;
    if (!detail.isEmpty())
        info.insert(QStringLiteral("detail"), detail);
    return THError(THStoreErrorDomain, code, message, info);
}

bool isReservedMetadataKey(const QString &key)
{
    return key == THStoreMetadataKey::VersionName || key == THStoreMetadataKey::VersionHash
           || key == THStoreMetadataKey::StoreIdentifier || key == THStoreMetadataKey::StoreFormat;
}

void removeStoreFiles(const QString &path)
{
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-journal"));
}

// Flushes a written file to the disk.
bool syncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Source rows read, mapped and written at a time when a mapping is copied in batches.
constexpr qint64 kRowBatch = 4096;

// Statement steps between two progress pulses of work the store runs in one statement, and
// about how many steps an index build spends on a row and a save on an object.
constexpr int kPulseInstructions = 1000000;
constexpr qint64 kIndexInstructionsPerRow = 9;
constexpr qint64 kSaveInstructionsPerObject = 70;
// The longest time a moving progress goes unreported.
constexpr qint64 kQuietMs = 250;

// A copied row as a policy sees it: the source values come from the stored row (or from the
// source object when the step changed it in memory), the destination values are those the
// mapping filled.
class CopiedRow : public THCopiedRow {
public:
    CopiedRow(const THEntityDescription *source, const THEntityDescription *destination, std::vector<QVariant> *values)
        : m_source(source), m_destination(destination), m_values(values)
    {
    }
    void setSource(std::function<QVariant(int attribute)> read) { m_read = std::move(read); }

    QVariant sourceValue(const QString &key) const override
    {
        const int index = m_source->attributeIndex(key);
        return index < 0 ? QVariant() : m_read(index);
    }
    QVariant value(const QString &key) const override
    {
        const int index = m_destination->attributeIndex(key);
        return index < 0 ? QVariant() : (*m_values)[size_t(index)];
    }
    bool setValue(const QString &key, const QVariant &value) override
    {
        const int index = m_destination->attributeIndex(key);
        if (index < 0)
            return false;
        bool ok = true;
        const QVariant canonical = m_destination->attributes()[size_t(index)].canonicalValue(value, &ok);
        if (ok)
            (*m_values)[size_t(index)] = canonical;
        return ok;
    }

private:
    const THEntityDescription *m_source;
    const THEntityDescription *m_destination;
    std::vector<QVariant> *m_values;
    std::function<QVariant(int)> m_read;
};

}

// How the rows of one mapping copied in batches are filled: per destination attribute the
// source attribute it is read from, per destination to-one the source to-one (-1: none).
struct THMigrationManager::RowPlan {
    const THEntityDescription *source = nullptr;
    const THEntityDescription *destination = nullptr;
    std::vector<int> sourceAttribute;
    std::vector<int> sourceToOne;
    // Every row is the source row's stored values as they stand (same types, no policy change,
    // nothing missing that must be there): the store copies the rows by itself.
    bool direct = false;
    qint64 rows = 0; // source rows, as counted for the progress
    QStringList indexes; // the destination table's indexes: name, statement, name, ...
};

THMigrationManager::THMigrationManager(THManagedObjectModelPtr sourceModel, THManagedObjectModelPtr destinationModel)
    : m_sourceModel(std::move(sourceModel)), m_destinationModel(std::move(destinationModel))
{
}

THMigrationManager::~THMigrationManager()
{
    clearRun();
}

THManagedObjectModelPtr THMigrationManager::plainModel(const THManagedObjectModel &model, THError *error)
{
    auto plain = THManagedObjectModel::create(model.versionName());
    for (const THEntityDescription *entity : model.entities()) {
        THEntityDescription copy(entity->name());
        for (const THAttributeDescription &attribute : entity->attributes())
            copy.addAttribute(attribute);
        for (const THRelationshipDescription &r : entity->relationships()) {
            copy.addRelationship(THRelationshipDescription(r.name(), r.destinationEntityName(), r.inverseName())
                                     .setToMany(r.isToMany())
                                     .setDeleteRule(r.deleteRule()));
        }
        plain->addEntity(copy);
    }
    if (!plain->validate(error))
        return nullptr;
    return plain;
}

void THMigrationManager::clearRun()
{
    m_currentMapping = nullptr;
    m_mapping = nullptr;
    m_destinationsOfSource.clear();
    m_sourcesOfDestination.clear();
    m_destinationsByMapping.clear();
    m_copiedEntities.clear();
    m_lookups.clear();
    // Destination objects go first: they may refer to nothing of the source, but both contexts
    // must be gone before their coordinators close the files.
    m_destinationContext.reset();
    m_sourceContext.reset();
}

bool THMigrationManager::migrateStoreFromURL(const QString &sourcePath, const QString &sourceType,
                                             const QVariantMap &sourceOptions, const THMappingModel &mapping,
                                             const QString &destinationPath, const QString &destinationType,
                                             const QVariantMap &destinationOptions, THError *error)
{
    clearRun();
    m_progress = 0.0;
    m_reported = 0.0;
    m_done = 0;
    m_total = 0;
    m_saveUnits = 0;
    m_shareLeft = 0;
    m_sinceReport.start();

    if (sourceType != THSQLiteStoreType || destinationType != THSQLiteStoreType) {
        THSetError(error, migrationError(THMigrationErrorUnknownStoreType, QStringLiteral("Unknown store type"),
                                         sourceType + QLatin1Char('/') + destinationType));
        return false;
    }
    if (QFileInfo::exists(destinationPath) || QFileInfo(destinationPath).isSymLink()) {
        THSetError(error, migrationError(THMigrationErrorDestinationExists,
                                         QStringLiteral("The migration destination already exists"), destinationPath));
        return false;
    }
    if (!m_sourceModel || !m_destinationModel) {
        THSetError(error, migrationError(THStoreErrorInvalidModel, QStringLiteral("A migration needs two models")));
        return false;
    }
    const THManagedObjectModelPtr sourceModel = plainModel(*m_sourceModel, error);
    const THManagedObjectModelPtr destinationModel = sourceModel ? plainModel(*m_destinationModel, error) : nullptr;
    if (!destinationModel)
        return false;

    auto source = THPersistentStoreCoordinator::create(sourceModel);
    QVariantMap readOptions = sourceOptions;
    readOptions.insert(THStoreOption::ReadOnly, true);
    if (!source->addPersistentStore(sourcePath, readOptions, error))
        return false;

    auto destination = THPersistentStoreCoordinator::create(destinationModel);
    QVariantMap writeOptions = destinationOptions;
    writeOptions.insert(THStoreOption::StoreIdentifier, source->storeIdentifier());
    bool ok = destination->addPersistentStore(destinationPath, writeOptions, error);
    if (ok) {
        const QVariantMap metadata = source->metadata();
        for (auto it = metadata.begin(); ok && it != metadata.end(); ++it) {
            if (!isReservedMetadataKey(it.key()))
                ok = destination->setMetadataValue(it.key(), it.value().toString(), error);
        }
    }
    // The new file is written without a rollback journal and without waiting for the disk at
    // each commit, and made durable once, whole, before it is handed back: a step that fails or
    // is cut short leaves only a partial file that is removed, never a store, so nothing is
    // ever rolled back inside it. (Opening it again brings back the store's own journal.)
    //
    // Both files keep their locks for the whole step (the source is not changed underneath it;
    // the new file is nobody else's), so the many small reads and writes of a step do not each
    // take and give back file locks and check the file again, and both keep a larger cache of
    // pages while the step runs.
    auto pragma = [error](THSQLiteStore *store, const char *statement) {
        return store->execute(QString::fromLatin1(statement), {}, error);
    };
    if (ok)
        ok = pragma(destination->sqliteStore(), "PRAGMA synchronous = OFF")
             && pragma(destination->sqliteStore(), "PRAGMA journal_mode = OFF")
             && pragma(destination->sqliteStore(), "PRAGMA locking_mode = EXCLUSIVE")
             && pragma(destination->sqliteStore(), "PRAGMA cache_size = -65536")
             && pragma(source->sqliteStore(), "PRAGMA locking_mode = EXCLUSIVE")
             && pragma(source->sqliteStore(), "PRAGMA cache_size = -32768");
    if (ok) {
        m_sourceContext = std::make_unique<THManagedObjectContext>(THConcurrencyType::PrivateQueue, source);
        m_destinationContext = std::make_unique<THManagedObjectContext>(THConcurrencyType::PrivateQueue, destination);
        ok = runMapping(mapping, error);
        THSQLiteStore *store = destination->sqliteStore();
        beginShare(store, m_saveUnits, kPulseInstructions / kSaveInstructionsPerObject);
        ok = ok && m_destinationContext->save(error);
        endShare(store);
    }
    clearRun();
    source.reset();
    destination.reset();
    if (ok && !syncFile(destinationPath)) {
        THSetError(error, migrationError(THStoreErrorSaveFailed,
                                         QStringLiteral("The migrated store could not be written"), destinationPath));
        ok = false;
    }
    if (!ok) {
        removeStoreFiles(destinationPath);
        return false;
    }
    m_progress = 1.0;
    if (m_progressCallback)
        m_progressCallback(1.0);
    return true;
}

bool THMigrationManager::runMapping(const THMappingModel &mapping, THError *error)
{
    m_mapping = &mapping;
    const QList<THEntityMapping> &entityMappings = mapping.entityMappings();
    const THManagedObjectModel *sourceModel = m_sourceContext->persistentStoreCoordinator()->managedObjectModel().get();
    const THManagedObjectModel *destinationModel =
        m_destinationContext->persistentStoreCoordinator()->managedObjectModel().get();

    auto fail = [&](const THEntityMapping &entityMapping, const THError &cause, const QString &detail) {
        THError e = cause;
        if (e.isNull())
            e = migrationError(THMigrationErrorMappingFailed,
                               QStringLiteral("Migration mapping %1 failed").arg(entityMapping.name()), detail);
        THLog(QStringLiteral("[Store] Migration %1 -> %2 failed in %3: %4")
                  .arg(mapping.sourceVersionName(), mapping.destinationVersionName(), entityMapping.name(),
                       e.toString()));
        THSetError(error, e);
        return false;
    };

    for (const THEntityMapping &entityMapping : entityMappings) {
        if ((!entityMapping.sourceEntityName().isEmpty()
             && !sourceModel->entityForName(entityMapping.sourceEntityName()))
            || (!entityMapping.destinationEntityName().isEmpty()
                && !destinationModel->entityForName(entityMapping.destinationEntityName())))
            return fail(entityMapping, THError(), QStringLiteral("unknown entity"));
    }

    // Every source object is visited twice (create and relationship stage).
    std::vector<qint64> counts(size_t(entityMappings.size()), 0);
    for (qsizetype i = 0; i < entityMappings.size(); ++i) {
        const THEntityMapping &entityMapping = entityMappings[i];
        if (entityMapping.sourceEntityName().isEmpty())
            continue;
        THError countError;
        const qint64 count =
            m_sourceContext->countForFetchRequest(THFetchRequest(entityMapping.sourceEntityName()), &countError);
        if (count < 0)
            return fail(entityMapping, countError, QStringLiteral("count failed"));
        counts[size_t(i)] = count;
        m_total += 2 * count;
    }

    std::vector<std::unique_ptr<THEntityMigrationPolicy>> policies;
    std::vector<std::optional<RowPlan>> rowPlans(size_t(entityMappings.size()));
    for (qsizetype i = 0; i < entityMappings.size(); ++i) {
        policies.push_back(entityMappings[i].newPolicy());
        RowPlan plan;
        if (planRows(entityMappings[i], *policies.back(), &plan)) {
            THError indexError;
            if (!tableIndexes(plan.destination, &plan.indexes, &indexError))
                return fail(entityMappings[i], indexError, QStringLiteral("indexes unreadable"));
            plan.rows = counts[size_t(i)];
            // Each index rebuilt after the rows counts as much as one pass over them.
            m_total += plan.rows * (plan.indexes.size() / 2);
            m_copiedEntities.insert(entityMappings[i].destinationEntityName());
            rowPlans[size_t(i)] = std::move(plan);
        }
    }
    // The final save writes about one object per source object of the other mappings.
    for (size_t i = 0; i < rowPlans.size(); ++i)
        if (!rowPlans[i])
            m_saveUnits += counts[i];
    m_total += m_saveUnits;

    for (qsizetype i = 0; i < entityMappings.size(); ++i) {
        const THEntityMapping &entityMapping = entityMappings[i];
        m_currentMapping = &entityMapping;
        if (entityMapping.sourceEntityName().isEmpty() || rowPlans[size_t(i)])
            continue;
        THError fetchError;
        const QList<THManagedObject *> sources =
            m_sourceContext->executeFetchRequest(THFetchRequest(entityMapping.sourceEntityName()), &fetchError);
        if (!fetchError.isNull())
            return fail(entityMapping, fetchError, QStringLiteral("fetch failed"));
        for (THManagedObject *source : sources) {
            THError stageError;
            if (!policies[size_t(i)]->createDestinationInstancesForSourceInstance(source, entityMapping, *this,
                                                                                  &stageError))
                return fail(entityMapping, stageError, QStringLiteral("create stage failed"));
            advance(1);
        }
    }

    for (qsizetype i = 0; i < entityMappings.size(); ++i) {
        const THEntityMapping &entityMapping = entityMappings[i];
        m_currentMapping = &entityMapping;
        const QList<THManagedObject *> destinations = m_destinationsByMapping.value(entityMapping.name());
        for (THManagedObject *destination : destinations) {
            THError stageError;
            if (!policies[size_t(i)]->createRelationshipsForDestinationInstance(destination, entityMapping, *this,
                                                                                &stageError))
                return fail(entityMapping, stageError, QStringLiteral("relationship stage failed"));
            advance(1);
        }
    }

    // Rows copied in batches last: every object their links name exists by now.
    for (qsizetype i = 0; i < entityMappings.size(); ++i) {
        if (!rowPlans[size_t(i)])
            continue;
        const THEntityMapping &entityMapping = entityMappings[i];
        m_currentMapping = &entityMapping;
        THError copyError;
        if (!copyRows(entityMapping, *policies[size_t(i)], *rowPlans[size_t(i)], &copyError))
            return fail(entityMapping, copyError, QStringLiteral("copy of rows failed"));
    }
    m_currentMapping = nullptr;
    return true;
}

bool THMigrationManager::planRows(const THEntityMapping &mapping, const THEntityMigrationPolicy &policy,
                                  RowPlan *plan) const
{
    if (mapping.sourceEntityName().isEmpty() || mapping.destinationEntityName().isEmpty())
        return false;
    if (mapping.hasPolicy() && !policy.adjustsCopiedRowsOnly(mapping))
        return false;
    int makers = 0;
    for (const THEntityMapping &other : m_mapping->entityMappings())
        if (other.destinationEntityName() == mapping.destinationEntityName())
            ++makers;
    if (makers != 1)
        return false;
    const THEntityDescription *source =
        m_sourceContext->persistentStoreCoordinator()->managedObjectModel()->entityForName(mapping.sourceEntityName());
    const THEntityDescription *destination =
        m_destinationContext->persistentStoreCoordinator()->managedObjectModel()->entityForName(
            mapping.destinationEntityName());
    if (!source || !destination)
        return false;
    // Only the to-one side of one-to-many relationships: the rows hold every link themselves.
    for (const THRelationshipDescription &r : destination->relationships()) {
        const THRelationshipDescription *inverse = r.inverseRelationship();
        if (r.isToMany() || !inverse || !inverse->isToMany())
            return false;
    }
    for (const THAttributeDescription &attribute : destination->attributes())
        if (attribute.isLazy())
            return false; // large values stay with the objects that load them one at a time
    plan->source = source;
    plan->destination = destination;
    plan->sourceAttribute.assign(destination->attributes().size(), -1);
    plan->sourceToOne.assign(destination->relationships().size(), -1);
    for (const THPropertyMapping &property : mapping.attributeMappings()) {
        if (!property.valueExpression && property.sourceKey.isEmpty())
            continue;
        const int to = destination->attributeIndex(property.name);
        const int from = source->attributeIndex(property.sourceKey);
        if (property.valueExpression || to < 0 || from < 0)
            return false; // the object path computes it, or reports what is wrong
        plan->sourceAttribute[size_t(to)] = from;
    }
    for (const THPropertyMapping &property : mapping.relationshipMappings()) {
        if (!property.valueExpression && property.sourceKey.isEmpty())
            continue;
        const int to = destination->relationshipIndex(property.name);
        const int from = source->relationshipIndex(property.sourceKey);
        if (property.valueExpression || to < 0 || from < 0 || source->relationships()[size_t(from)].isToMany())
            return false;
        plan->sourceToOne[size_t(to)] = from;
    }
    plan->direct = !mapping.hasPolicy() || policy.leavesCopiedRowsUnchanged(mapping);
    for (size_t k = 0; plan->direct && k < plan->sourceAttribute.size(); ++k) {
        const THAttributeDescription &to = destination->attributes()[k];
        const int from = plan->sourceAttribute[k];
        if (from < 0) {
            bool ok = true;
            plan->direct = to.isOptional() || !THValue::isNull(to.canonicalValue(to.defaultValue(), &ok));
            continue;
        }
        // A stored value of the same type is the value the row would get; blobs and lazy values
        // (read on their own) and a missing value that must be there take the row by row path.
        const THAttributeDescription &sourceAttribute = source->attributes()[size_t(from)];
        plan->direct = sourceAttribute.attributeType() == to.attributeType()
                       && to.attributeType() != THAttributeType::Binary && source->storage().lazyIndex[size_t(from)] < 0
                       && (to.isOptional() || !sourceAttribute.isOptional());
    }
    return true;
}

bool THMigrationManager::tableIndexes(const THEntityDescription *destination, QStringList *indexes,
                                      THError *error) const
{
    indexes->clear();
    return m_destinationContext->persistentStoreCoordinator()->sqliteStore()->query(
        QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL"),
        {THSQLValue::fromText(destination->storage().table)},
        [indexes](const QVariantList &row) {
            indexes->append(row.value(0).toString());
            indexes->append(row.value(1).toString());
            return true;
        },
        error);
}

bool THMigrationManager::copyRows(const THEntityMapping &mapping, THEntityMigrationPolicy &policy, const RowPlan &plan,
                                  THError *error)
{
    THSQLiteStore *sourceStore = m_sourceContext->persistentStoreCoordinator()->sqliteStore();
    THSQLiteStore *destinationStore = m_destinationContext->persistentStoreCoordinator()->sqliteStore();
    const THEntityDescription *source = plan.source;
    const THEntityDescription *destination = plan.destination;
    auto mappingFailed = [&](const QString &detail) {
        THSetError(error, migrationError(THMigrationErrorMappingFailed,
                                         QStringLiteral("Migration mapping %1 failed: %2").arg(mapping.name(), detail),
                                         detail));
        return false;
    };

    // Source objects the step changed in memory (a policy of another mapping may adjust them
    // first) are read as objects, as a fetch would see them.
    QHash<qint64, THManagedObject *> changed;
    for (THManagedObject *object : m_sourceContext->updatedObjects())
        if (object->entity()->name() == source->name())
            changed.insert(object->objectID().primaryKey(), object);

    // Per to-one: the destination key of each source key, from the objects the step made.
    std::vector<QHash<qint64, qint64>> keys(destination->relationships().size());
    for (size_t j = 0; j < keys.size(); ++j) {
        if (plan.sourceToOne[j] < 0)
            continue;
        const QString &from = source->relationships()[size_t(plan.sourceToOne[j])].destinationEntityName();
        const QString &to = destination->relationships()[j].destinationEntityName();
        for (auto it = m_destinationsOfSource.cbegin(); it != m_destinationsOfSource.cend(); ++it) {
            if (it.key()->entity()->name() != from)
                continue;
            for (const Association &a : it.value())
                if (a.object->entity()->name() == to) {
                    keys[j].insert(it.key()->objectID().primaryKey(), a.object->objectID().primaryKey());
                    break;
                }
        }
    }

    std::vector<QVariant> defaults(destination->attributes().size());
    for (size_t k = 0; k < defaults.size(); ++k) {
        bool ok = true;
        defaults[k] = destination->attributes()[k].canonicalValue(destination->attributes()[k].defaultValue(), &ok);
    }
    std::vector<QVariant> values;
    CopiedRow copied(source, destination, &values);
    const bool adjusts = mapping.hasPolicy();

    // One statement for every row: the key, each attribute, each to-one, the row's version.
    QStringList columns{QStringLiteral("Z_PK")};
    for (const QString &column : destination->storage().attributeColumns)
        columns.append(THSQLiteStoreSQL::quoted(column));
    for (const QString &column : destination->storage().relationshipColumns)
        columns.append(THSQLiteStoreSQL::quoted(column));
    columns.append(QStringLiteral("Z_OPT"));
    const QString insert =
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
            .arg(THSQLiteStoreSQL::quoted(destination->storage().table), columns.join(QStringLiteral(", ")),
                 QStringList(columns.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
    std::vector<THSQLValue> bound;

    // The table's indexes are taken down while its rows pour in and built again, from their own
    // definitions, once they are all there: one sorted build instead of a random insertion into
    // every index for every row. Each index built is a step of the progress.
    const QStringList &indexes = plan.indexes;
    for (qsizetype i = 0; i < indexes.size(); i += 2)
        if (!destinationStore->execute(QStringLiteral("DROP INDEX %1").arg(THSQLiteStoreSQL::quoted(indexes[i])), {},
                                       error))
            return false;
    auto rebuildIndexes = [&] {
        for (qsizetype i = 1; i < indexes.size(); i += 2) {
            beginShare(destinationStore, plan.rows, kPulseInstructions / kIndexInstructionsPerRow);
            const bool built = destinationStore->execute(indexes[i], {}, error);
            endShare(destinationStore);
            if (!built)
                return false;
        }
        return true;
    };
    // One row, read from its stored values or from the source object the step changed, written
    // under the given key.
    auto writeRow = [&](qint64 pk, const THPackedRow *row, THManagedObject *object, qint64 newKey) -> bool {
        THError readError;
        auto read = [&](int attribute) -> QVariant {
            if (object)
                return object->valueForKey(source->attributes()[size_t(attribute)].name());
            if (source->storage().lazyIndex[size_t(attribute)] >= 0)
                return sourceStore->fetchLazyAttribute(source, attribute, pk, &readError);
            return row->attribute(source, attribute);
        };
        values = defaults;
        for (size_t k = 0; k < values.size(); ++k) {
            if (plan.sourceAttribute[k] < 0)
                continue;
            bool ok = true;
            values[k] = destination->attributes()[k].canonicalValue(read(plan.sourceAttribute[k]), &ok);
            if (!readError.isNull()) {
                THSetError(error, readError);
                return false;
            }
            if (!ok)
                return mappingFailed(
                    QStringLiteral("value of %1 does not fit").arg(destination->attributes()[k].name()));
        }
        if (adjusts) {
            copied.setSource(read);
            if (!policy.adjustCopiedRow(copied, mapping, error))
                return false;
            if (!readError.isNull()) {
                THSetError(error, readError);
                return false;
            }
        }

        bound.clear();
        bound.push_back(THSQLValue::fromInteger(newKey));
        for (size_t k = 0; k < values.size(); ++k) {
            const THAttributeDescription &attribute = destination->attributes()[k];
            if (THValue::isNull(values[k]) && !attribute.isOptional()) {
                THSetError(error, THMakeStoreError(THStoreErrorMissingValue,
                                                   destination->name() + QLatin1Char('.') + attribute.name()));
                return false;
            }
            bound.push_back(THSQLValue::fromAttributeValue(values[k], attribute.attributeType()));
        }
        for (size_t j = 0; j < keys.size(); ++j) {
            const int from = plan.sourceToOne[j];
            THLinkKey key;
            if (from >= 0) {
                if (object) {
                    const THManagedObject *target = object->objectForKey(source->relationships()[size_t(from)].name());
                    key = target ? THLinkKey(target->objectID().primaryKey()) : THLinkKey();
                } else {
                    key = row->toOne(source, from);
                }
            }
            const auto mapped = key ? keys[j].constFind(key.key()) : keys[j].cend();
            bound.push_back(mapped != keys[j].cend() ? THSQLValue::fromInteger(*mapped) : THSQLValue::null());
        }
        bound.push_back(THSQLValue::fromInteger(1));
        return destinationStore->execute(insert, bound, error);
    };

    if (plan.direct) {
        // The store copies every row the step left alone; the rows of source objects changed in
        // memory are written here, one by one, under the keys the copy keeps for them.
        QList<qint64> changedKeys = changed.keys();
        std::sort(changedKeys.begin(), changedKeys.end());
        qint64 offset = 0;
        if (!copyRowsInStore(plan, keys, changedKeys, &offset, error))
            return false;
        if (!changedKeys.isEmpty()) {
            THSQLiteStore::WriteTransaction transaction(destinationStore);
            if (!transaction.begin(error))
                return false;
            for (qint64 pk : changedKeys)
                if (!writeRow(pk, nullptr, changed.value(pk), pk + offset))
                    return false;
            if (!transaction.commit(error))
                return false;
            advance(2 * qint64(changedKeys.size()));
        }
        return rebuildIndexes();
    }

    qint64 after = 0;
    for (;;) {
        THStoreQuery query;
        query.entity = source;
        query.where = QStringLiteral("t.Z_PK > ?");
        query.bindings.push_back(THSQLValue::fromInteger(after));
        query.limit = kRowBatch;
        std::vector<std::pair<qint64, THPackedRow::Ptr>> rows;
        rows.reserve(size_t(kRowBatch));
        if (!sourceStore->fetchRows(
                query,
                [&rows](qint64 pk, qint64, const std::function<THPackedRow::Ptr()> &read) {
                    rows.emplace_back(pk, read());
                },
                error))
            return false;
        if (rows.empty())
            return rebuildIndexes();
        after = rows.back().first;

        THSQLiteStore::WriteTransaction transaction(destinationStore);
        std::vector<qint64> keysOfRows(rows.size());
        for (qint64 &k : keysOfRows) {
            k = destinationStore->allocatePrimaryKey(destination);
            if (k <= 0) {
                THSetError(error, THMakeStoreError(THStoreErrorSaveFailed,
                                                   QStringLiteral("no keys left for %1").arg(destination->name())));
                return false;
            }
        }
        if (!transaction.begin(error))
            return false;
        for (size_t r = 0; r < rows.size(); ++r)
            if (!writeRow(rows[r].first, rows[r].second.get(), changed.value(rows[r].first), keysOfRows[r]))
                return false;
        if (!transaction.commit(error))
            return false;
        advance(2 * qint64(rows.size()));
    }
}

bool THMigrationManager::copyRowsInStore(const RowPlan &plan, const std::vector<QHash<qint64, qint64>> &keys,
                                         const QList<qint64> &skipped, qint64 *offset, THError *error)
{
    using THSQLiteStoreSQL::quoted;
    THSQLiteStore *store = m_destinationContext->persistentStoreCoordinator()->sqliteStore();
    const THEntityDescription *source = plan.source;
    const THEntityDescription *destination = plan.destination;
    const QString sourceTable = QStringLiteral("th_source.") + quoted(source->storage().table);

    // The rows keep their order and spacing: destination key = source key + offset, in a range
    // of keys reserved in the new file at once.
    qint64 low = 0;
    qint64 high = 0;
    qint64 count = 0;
    if (!m_sourceContext->persistentStoreCoordinator()->sqliteStore()->query(
            QStringLiteral("SELECT min(Z_PK), max(Z_PK), count(*) FROM %1").arg(quoted(source->storage().table)), {},
            [&](const QVariantList &row) {
                low = row.value(0).toLongLong();
                high = row.value(1).toLongLong();
                count = row.value(2).toLongLong();
                return false;
            },
            error))
        return false;
    if (count == 0)
        return true;
    // Keys of another file are not trusted: a range that does not fit the key space is refused
    // rather than wrapped round.
    qint64 span = 0;
    qint64 first = 0;
    if (high < low || __builtin_sub_overflow(high, low, &span) || span == std::numeric_limits<qint64>::max()
        || !store->reservePrimaryKeys(destination, span + 1, &first)) {
        THSetError(error,
                   THMakeStoreError(THStoreErrorSaveFailed,
                                    QStringLiteral("keys for %1 could not be reserved").arg(destination->name())));
        return false;
    }
    *offset = first - low;

    // The source file is read on the new file's connection; it is only ever read there.
    if (!store->execute(QStringLiteral("ATTACH DATABASE ? AS th_source"),
                        {THSQLValue::fromText(m_sourceContext->persistentStoreCoordinator()->sqliteStore()->path())},
                        error))
        return false;

    auto copy = [&]() -> bool {
        // Per to-one link: the destination key of each source key, in a table of the connection;
        // and the keys of the rows left to the caller.
        std::vector<QString> links(keys.size());
        if (!store->execute(QStringLiteral("BEGIN"), {}, error))
            return false;
        bool made =
            store->execute(QStringLiteral("DROP TABLE IF EXISTS temp.th_skipped"), {}, error)
            && store->execute(QStringLiteral("CREATE TEMP TABLE th_skipped (s INTEGER PRIMARY KEY)"), {}, error);
        for (qsizetype i = 0; made && i < skipped.size(); ++i)
            made = store->execute(QStringLiteral("INSERT INTO temp.th_skipped (s) VALUES (?)"),
                                  {THSQLValue::fromInteger(skipped[i])}, error);
        if (!made) {
            (void)store->execute(QStringLiteral("ROLLBACK"), {}, nullptr);
            return false;
        }
        for (size_t j = 0; j < keys.size(); ++j) {
            if (plan.sourceToOne[j] < 0)
                continue;
            links[j] = quoted(QStringLiteral("th_keys_%1").arg(j));
            bool ok =
                store->execute(QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(links[j]), {}, error)
                && store->execute(
                    QStringLiteral("CREATE TEMP TABLE %1 (s INTEGER PRIMARY KEY, d INTEGER NOT NULL)").arg(links[j]),
                    {}, error);
            const QString insert = QStringLiteral("INSERT INTO temp.%1 (s, d) VALUES (?, ?)").arg(links[j]);
            for (auto it = keys[j].cbegin(); ok && it != keys[j].cend(); ++it)
                ok = store->execute(insert, {THSQLValue::fromInteger(it.key()), THSQLValue::fromInteger(it.value())},
                                    error);
            if (!ok) {
                (void)store->execute(QStringLiteral("ROLLBACK"), {}, nullptr);
                return false;
            }
        }
        if (!store->execute(QStringLiteral("COMMIT"), {}, error))
            return false;

        // One statement copies a run of rows: the key, each attribute (a stored value of the
        // source row or the default), each to-one through its table of keys, the row's version.
        QStringList columns{QStringLiteral("Z_PK")};
        QStringList values{QStringLiteral("r.Z_PK + ?")};
        std::vector<THSQLValue> bound{THSQLValue::fromInteger(*offset)};
        for (size_t k = 0; k < plan.sourceAttribute.size(); ++k) {
            const THAttributeDescription &attribute = destination->attributes()[k];
            columns.append(quoted(destination->storage().attributeColumns[k]));
            const int from = plan.sourceAttribute[k];
            if (from >= 0) {
                values.append(QStringLiteral("r.") + quoted(source->storage().attributeColumns[from]));
            } else {
                bool ok = true;
                values.append(QStringLiteral("?"));
                bound.push_back(THSQLValue::fromAttributeValue(attribute.canonicalValue(attribute.defaultValue(), &ok),
                                                               attribute.attributeType()));
            }
        }
        for (size_t j = 0; j < keys.size(); ++j) {
            columns.append(quoted(destination->storage().relationshipColumns[j]));
            const int from = plan.sourceToOne[j];
            values.append(from < 0 ? QStringLiteral("NULL")
                                   : QStringLiteral("(SELECT k.d FROM temp.%1 k WHERE k.s = r.%2)")
                                         .arg(links[j], quoted(source->storage().relationshipColumns[from])));
        }
        columns.append(QStringLiteral("Z_OPT"));
        values.append(QStringLiteral("1"));
        const QString insert = QStringLiteral("INSERT INTO main.%1 (%2) SELECT %3 FROM %4 r WHERE r.Z_PK > ? AND "
                                              "r.Z_PK <= ? AND r.Z_PK NOT IN temp.th_skipped")
                                   .arg(quoted(destination->storage().table), columns.join(QStringLiteral(", ")),
                                        values.join(QStringLiteral(", ")), sourceTable);
        const QString nextEnd = QStringLiteral("SELECT Z_PK FROM %1 WHERE Z_PK > ? ORDER BY Z_PK LIMIT 1 OFFSET %2")
                                    .arg(sourceTable)
                                    .arg(kRowBatch * 16 - 1);

        // Runs of rows by key, each written in one statement, the progress moving after each.
        for (qint64 after = low - 1; after < high;) {
            qint64 end = high;
            if (!store->query(
                    nextEnd, {THSQLValue::fromInteger(after)},
                    [&end](const QVariantList &row) {
                        end = row.value(0).toLongLong();
                        return false;
                    },
                    error))
                return false;
            std::vector<THSQLValue> run = bound;
            run.push_back(THSQLValue::fromInteger(after));
            run.push_back(THSQLValue::fromInteger(end));
            if (!store->execute(insert, run, error))
                return false;
            qint64 written = 0;
            if (!store->query(
                    QStringLiteral("SELECT changes()"), {},
                    [&written](const QVariantList &row) {
                        written = row.value(0).toLongLong();
                        return false;
                    },
                    error))
                return false;
            advance(2 * written);
            after = end;
        }
        for (const QString &link : links)
            if (!link.isEmpty() && !store->execute(QStringLiteral("DROP TABLE temp.%1").arg(link), {}, error))
                return false;
        return store->execute(QStringLiteral("DROP TABLE temp.th_skipped"), {}, error);
    };
    const bool ok = copy();
    THError detachError;
    if (!store->execute(QStringLiteral("DETACH DATABASE th_source"), {}, &detachError) && ok) {
        THSetError(error, detachError);
        return false;
    }
    return ok;
}

void THMigrationManager::beginShare(THSQLiteStore *store, qint64 units, qint64 unitsPerPulse)
{
    m_shareLeft = units;
    m_sharePulse = std::max<qint64>(unitsPerPulse, 1);
    store->setProgressHandler(kPulseInstructions, [this] { pulse(); });
}

void THMigrationManager::pulse()
{
    // As estimated while the share lasts; past the estimate ever smaller steps, never past the
    // share.
    const qint64 step = std::min(m_sharePulse, std::max<qint64>(m_shareLeft / 16, 1));
    if (step > m_shareLeft)
        return;
    m_shareLeft -= step;
    advance(step);
}

void THMigrationManager::endShare(THSQLiteStore *store)
{
    store->setProgressHandler(0, {});
    advance(m_shareLeft);
    m_shareLeft = 0;
}

void THMigrationManager::advance(qint64 steps)
{
    m_done += steps;
    const double fraction = m_total > 0 ? double(m_done) / double(m_total) : 0.0;
    const double progress = std::min(0.99, fraction);
    m_progress = progress;
    // A percent more, or any move once a while has passed without a report: a step's slow
    // parts (objects made one by one, an index built) move few units in a long time.
    if (m_progressCallback && progress > m_reported
        && (progress - m_reported >= 0.01 || m_sinceReport.elapsed() >= kQuietMs)) {
        m_reported = progress;
        m_sinceReport.start();
        m_progressCallback(progress);
    }
}

void THMigrationManager::associateSourceInstance(THManagedObject *source, THManagedObject *destination,
                                                 const THEntityMapping &mapping)
{
    if (!source || !destination)
        return;
    m_destinationsOfSource[source].append({mapping.name(), destination});
    m_sourcesOfDestination[destination].append({mapping.name(), source});
    m_destinationsByMapping[mapping.name()].append(destination);
}

QList<THManagedObject *> THMigrationManager::destinationInstancesForEntityMappingNamed(
    const QString &mappingName, const QList<THManagedObject *> &sources) const
{
    QList<THManagedObject *> result;
    for (THManagedObject *source : sources) {
        for (const Association &a : m_destinationsOfSource.value(source))
            if (mappingName.isEmpty() || a.mapping == mappingName)
                result.append(a.object);
    }
    return result;
}

QList<THManagedObject *> THMigrationManager::sourceInstancesForEntityMappingNamed(
    const QString &mappingName, const QList<THManagedObject *> &destinations) const
{
    QList<THManagedObject *> result;
    for (THManagedObject *destination : destinations) {
        for (const Association &a : m_sourcesOfDestination.value(destination))
            if (mappingName.isEmpty() || a.mapping == mappingName)
                result.append(a.object);
    }
    return result;
}
