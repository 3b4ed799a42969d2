#pragma once

#include "THManagedObjectModel.h"
#include "THStoreError.h"
#include "platform/THError.h"

#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QObject;

class THPersistentStoreCoordinator;
using THPersistentStoreCoordinatorPtr = std::shared_ptr<THPersistentStoreCoordinator>;
class THSQLiteStore;

// Options of addPersistentStore.
namespace THStoreOption {
// bool: open the file read-only; nothing is ever written to it (saves fail). Default false.
inline const QString ReadOnly = QStringLiteral("readOnly");
// QVariantMap of SQLite pragmas. Only "journal_mode" is honoured and only with the value
// "DELETE" (the store always runs with a rollback journal, never with WAL files).
inline const QString SQLitePragmas = QStringLiteral("sqlitePragmas");
// int milliseconds a busy file is waited for. Default 10000.
inline const QString BusyTimeout = QStringLiteral("busyTimeout");
// QString: the store identifier a NEW file gets (a migration keeps its source's identifier);
// ignored when the file exists. Default: a new UUID.
inline const QString StoreIdentifier = QStringLiteral("storeIdentifier");
}

// Keys of the store metadata.
namespace THStoreMetadataKey {
inline const QString VersionName = QStringLiteral("versionName"); // model version name
inline const QString VersionHash = QStringLiteral("versionHash"); // model version hash
inline const QString StoreIdentifier = QStringLiteral("storeIdentifier"); // stable UUID of the file
inline const QString StoreFormat = QStringLiteral("storeFormat"); // layout version (int)
}

// The connection between a model and one store file. Each coordinator has its own SQLite
// connection (rollback journal "DELETE", a busy timeout) and serialises the contexts of all
// threads that use it. Any number of coordinators may open the same file; primary keys are
// reserved in the file in blocks, so they never hand out the same key.
//
// Opening never damages a file that is not ours: an existing file is first checked read-only
// (SQLite header, our metadata table, the model's version hash) and only then opened for
// writing; a missing file is created with the schema and metadata.
class THPersistentStoreCoordinator {
public:
    explicit THPersistentStoreCoordinator(THManagedObjectModelPtr model);
    ~THPersistentStoreCoordinator();
    THPersistentStoreCoordinator(const THPersistentStoreCoordinator &) = delete;
    THPersistentStoreCoordinator &operator=(const THPersistentStoreCoordinator &) = delete;

    static THPersistentStoreCoordinatorPtr create(THManagedObjectModelPtr model)
    {
        return std::make_shared<THPersistentStoreCoordinator>(std::move(model));
    }

    const THManagedObjectModelPtr &managedObjectModel() const { return m_model; }

    // Opens (or creates) the store at path. One store per coordinator. Errors:
    // THStoreErrorInvalidModel, THStoreErrorOpenFailed, THStoreErrorNotADatabase,
    // THStoreErrorForeignDatabase, THStoreErrorIncompatibleModel (userInfo["metadata"] holds the
    // file's metadata so the migration can find the store's model).
    bool addPersistentStore(const QString &path, const QVariantMap &options = {}, THError *error = nullptr);
    bool hasStore() const;
    QString storePath() const;
    QString storeIdentifier() const;
    // Opened read-only, or found damaged since.
    bool isReadOnly() const;
    // A coordinator of its own on coordinator's file, read only, for a long read on a worker: the
    // connection of the coordinator it is given stays free for its own thread meanwhile (the
    // file's readers do not wait for one another, while a connection serves one thread at a
    // time). Where none can be had (a store without a file), coordinator itself.
    static THPersistentStoreCoordinatorPtr readerOnFile(const THPersistentStoreCoordinatorPtr &coordinator);

    // Damage met by any read or write of the store (see THSQLiteStore::isDamaged): from then on
    // nothing is written to the file through this coordinator, nor through any other of the
    // process opened on the file while it is open.
    bool isDamaged() const;
    THError damageError() const;
    // Tells the receiver's thread, once and through its event loop, that the store met damage
    // (at once, queued, when it already has), whichever thread's statement met it. The receiver
    // removes itself (removeDamageObserver) before it is destroyed. Returns the token.
    int addDamageObserver(QObject *receiver, std::function<void(const THError &)> handler);
    void removeDamageObserver(int token);

    // The open store's metadata, and extra entries of the caller's own (text values; the keys of
    // THStoreMetadataKey are reserved). Written at once in a short transaction.
    QVariantMap metadata() const;
    [[nodiscard]] bool setMetadataValue(const QString &key, const QString &value, THError *error = nullptr);

    // Reads the metadata of the store file at path without changing the file. Empty with an error
    // (THStoreErrorOpenFailed, THStoreErrorNotADatabase, THStoreErrorForeignDatabase) when it
    // cannot be read. (One exception, here and in addPersistentStore: a rollback journal left by
    // a writer that died mid-save is rolled back first, as any SQLite client would, restoring the
    // last committed state; without it the file could not be read at all.)
    static QVariantMap metadataForPersistentStoreAtPath(const QString &path, THError *error = nullptr);

    // The store's connection (used by contexts).
    THSQLiteStore *sqliteStore() const { return m_store.get(); }

private:
    void storeDamaged(const THError &error);

    THManagedObjectModelPtr m_model;
    std::unique_ptr<THSQLiteStore> m_store;
    struct DamageObserver {
        int token = 0;
        QObject *receiver = nullptr;
        std::function<void(const THError &)> handler;
    };
    mutable std::mutex m_damageMutex;
    std::vector<DamageObserver> m_damageObservers;
    int m_lastDamageToken = 0;
};
