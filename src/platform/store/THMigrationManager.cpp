#include "THMigrationManager.h"

#include "THEntityMigrationPolicy.h"
#include "THFetchRequest.h"
#include "THManagedObject.h"
#include "THManagedObjectContext.h"
#include "THPersistentStoreCoordinator.h"
#include "THStoreError.h"
#include "platform/THLog.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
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

}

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
    if (ok) {
        m_sourceContext = std::make_unique<THManagedObjectContext>(THConcurrencyType::PrivateQueue, source);
        m_destinationContext = std::make_unique<THManagedObjectContext>(THConcurrencyType::PrivateQueue, destination);
        ok = runMapping(mapping, error) && m_destinationContext->save(error);
    }
    clearRun();
    source.reset();
    destination.reset();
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
    for (const THEntityMapping &entityMapping : entityMappings) {
        if (entityMapping.sourceEntityName().isEmpty())
            continue;
        THError countError;
        const qint64 count =
            m_sourceContext->countForFetchRequest(THFetchRequest(entityMapping.sourceEntityName()), &countError);
        if (count < 0)
            return fail(entityMapping, countError, QStringLiteral("count failed"));
        m_total += 2 * count;
    }

    std::vector<std::unique_ptr<THEntityMigrationPolicy>> policies;
    for (const THEntityMapping &entityMapping : entityMappings)
        policies.push_back(entityMapping.newPolicy());

    for (qsizetype i = 0; i < entityMappings.size(); ++i) {
        const THEntityMapping &entityMapping = entityMappings[i];
        m_currentMapping = &entityMapping;
        if (entityMapping.sourceEntityName().isEmpty())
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
    m_currentMapping = nullptr;
    return true;
}

void THMigrationManager::advance(qint64 steps)
{
    m_done += steps;
    const double fraction = m_total > 0 ? double(m_done) / double(m_total) : 0.0;
    const double progress = std::min(0.99, fraction);
    m_progress = progress;
    if (m_progressCallback && progress - m_reported >= 0.01) {
        m_reported = progress;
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
