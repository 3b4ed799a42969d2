#include "THPersistentStoreCoordinator.h"

#include "THSQLiteStore.h"
#include "THStoreError.h"
#include "platform/THLog.h"

THPersistentStoreCoordinator::THPersistentStoreCoordinator(THManagedObjectModelPtr model) : m_model(std::move(model)) {}

THPersistentStoreCoordinator::~THPersistentStoreCoordinator() = default;

bool THPersistentStoreCoordinator::addPersistentStore(const QString &path, const QVariantMap &options, THError *error)
{
    if (!m_model) {
        THSetError(error, THMakeStoreError(THStoreErrorInvalidModel, QStringLiteral("no model")));
        return false;
    }
    if (m_store) {
        THSetError(error,
                   THMakeStoreError(THStoreErrorOpenFailed, QStringLiteral("the coordinator already has a store")));
        return false;
    }
    if (!m_model->validate(error))
        return false;
    auto store = std::make_unique<THSQLiteStore>(m_model);
    if (!store->open(path, options, error))
        return false;
    m_store = std::move(store);
    return true;
}

bool THPersistentStoreCoordinator::hasStore() const
{
    return m_store != nullptr;
}

QString THPersistentStoreCoordinator::storePath() const
{
    return m_store ? m_store->path() : QString();
}

QString THPersistentStoreCoordinator::storeIdentifier() const
{
    return m_store ? m_store->storeIdentifier() : QString();
}

bool THPersistentStoreCoordinator::isReadOnly() const
{
    return m_store && m_store->isReadOnly();
}

QVariantMap THPersistentStoreCoordinator::metadata() const
{
    return m_store ? m_store->metadata() : QVariantMap();
}

bool THPersistentStoreCoordinator::setMetadataValue(const QString &key, const QString &value, THError *error)
{
    if (!m_store) {
        THSetError(error, THMakeStoreError(THStoreErrorNoStore));
        return false;
    }
    return m_store->setMetadataValue(key, value, error);
}

QVariantMap THPersistentStoreCoordinator::metadataForPersistentStoreAtPath(const QString &path, THError *error)
{
    return THSQLiteStore::readMetadata(path, error);
}
