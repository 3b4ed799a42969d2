/*
 * Joins a model to at most one open THSQLiteStore and forwards calls to it, answering with empty
 * values, false or an error while there is none. A store is taken over only after it has opened,
 * either through addPersistentStore() or, for a second read-only coordinator on the same file,
 * through readerOnFile(). Damage news travels the other way: the store calls the handler it was
 * given before opening, and storeDamaged() posts it to the observers' event loops. m_damageMutex
 * guards the observer list and the token counter.
 */
#include "THPersistentStoreCoordinator.h"

#include "THSQLiteStore.h"
#include "THStoreError.h"
#include "platform/THLog.h"

#include <QMetaObject>
#include <QObject>

THPersistentStoreCoordinator::THPersistentStoreCoordinator(THManagedObjectModelPtr model) : m_model(std::move(model)) {}

// Defined here because destroying the unique_ptr needs the complete THSQLiteStore, which the
// header only declares.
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
    // An invalid model is turned down before the file is touched.
    if (!m_model->validate(error))
        return false;
    auto store = std::make_unique<THSQLiteStore>(m_model);
    // Set before open(), so that damage met while opening is reported too.
    store->setDamageHandler([this](const THError &damage) { storeDamaged(damage); });
    if (!store->open(path, options, error))
        return false;
    // Reached only after a successful open; a failed one leaves the coordinator without a store,
    // so the call can be repeated.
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

// Tries a connection beside the existing one, then a separate read-only open, and finally falls
// back to the coordinator passed in. The caller may therefore get back the same object, or null if
// it passed null.
THPersistentStoreCoordinatorPtr THPersistentStoreCoordinator::readerOnFile(
    const THPersistentStoreCoordinatorPtr &coordinator)
{
    if (!coordinator || coordinator->storePath().isEmpty())
        return coordinator;
    THPersistentStoreCoordinatorPtr own = create(coordinator->managedObjectModel());
    // Beside the coordinator's connection, which checked the file when it opened it: the file is
    // not checked again through a connection of its own (one that would give up on the locks the
    // process's own connections hold, see THSQLiteStore's turns).
    auto store = std::make_unique<THSQLiteStore>(own->m_model);
    // Captures a raw pointer because own will hold the store; a shared pointer here would form a
    // cycle that keeps both alive.
    store->setDamageHandler([raw = own.get()](const THError &damage) { raw->storeDamaged(damage); });
    if (coordinator->m_store && store->openBeside(*coordinator->m_store, nullptr, true)) {
        own->m_store = std::move(store);
        return own;
    }
    if (!own->addPersistentStore(coordinator->storePath(), {{THStoreOption::ReadOnly, true}}))
        return coordinator;
    return own;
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

bool THPersistentStoreCoordinator::isDamaged() const
{
    return m_store && m_store->isDamaged();
}

THError THPersistentStoreCoordinator::damageError() const
{
    return m_store ? m_store->damageError() : THError();
}

int THPersistentStoreCoordinator::addDamageObserver(QObject *receiver, std::function<void(const THError &)> handler)
{
    std::lock_guard lock(m_damageMutex);
    // Incremented before use, so the first token is 1.
    const int token = ++m_lastDamageToken;
    // With the damage already known, the handler is posted at once and not listed, so the returned
    // token has nothing to remove.
    if (m_store && m_store->isDamaged()) {
        const THError error = m_store->damageError();
        // The receiver is also the context of the call: Qt drops a queued call whose receiver is
        // destroyed before delivery.
        QMetaObject::invokeMethod(
            receiver, [handler = std::move(handler), error] { handler(error); }, Qt::QueuedConnection);
        return token;
    }
    m_damageObservers.push_back({token, receiver, std::move(handler)});
    return token;
}

// Drops a handler that is still waiting; a call already posted is still delivered while the
// receiver lives. An unknown token changes nothing.
void THPersistentStoreCoordinator::removeDamageObserver(int token)
{
    std::lock_guard lock(m_damageMutex);
    std::erase_if(m_damageObservers, [token](const DamageObserver &o) { return o.token == token; });
}

void THPersistentStoreCoordinator::storeDamaged(const THError &error)
{
    // Runs on the thread whose statement met the damage, the store locked: the observers hear of
    // it from their own threads' event loops. Posting under the lock keeps a receiver that
    // removes itself from being reached after it went.
    std::lock_guard lock(m_damageMutex);
    // The handlers are moved out, which leaves the entries hollow; clearing the list below is what
    // makes each handler run once.
    for (DamageObserver &observer : m_damageObservers)
        QMetaObject::invokeMethod(
            observer.receiver, [handler = std::move(observer.handler), error] { handler(error); },
            Qt::QueuedConnection);
    m_damageObservers.clear();
}
