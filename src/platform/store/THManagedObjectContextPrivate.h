#pragma once

// Internal state and operations of a THManagedObjectContext, used by THManagedObject.cpp and
// THManagedObjectContext.cpp. Not part of the store's public interface.

#include "THManagedObjectContext.h"
#include "THManagedObjectPrivate.h"
#include "THSQLiteStore.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <memory>
#include <vector>

struct THManagedObjectContextPrivate {
    THManagedObjectContext *q = nullptr;
    THConcurrencyType type = THConcurrencyType::PrivateQueue;
    QThread *thread = nullptr;
    std::unique_ptr<QObject> eventObject; // lives on the context's thread; target of queued calls
    THPersistentStoreCoordinatorPtr coordinator;
    THSQLiteStore *store = nullptr;
    const THManagedObjectModel *model = nullptr;
    std::shared_ptr<THUndoManager> undoManager;

    std::vector<std::unique_ptr<THManagedObject>> owned; // every object made, until reset
    std::vector<QHash<qint64, THManagedObject *>> registry; // per entity index
    QSet<THManagedObject *> inserted, updated, deleted;
    // Changes since the last processPendingChanges, for the objects-did-change notification.
    QSet<THManagedObjectID> changedInserted, changedUpdated, changedDeleted;
    bool processScheduled = false;

    struct ScheduledFile {
        QString path;
        THManagedObject *owner;
    };
    std::vector<ScheduledFile> scheduledFiles;
    THManagedObject *deleting = nullptr;
    QList<std::pair<int, std::function<void(const THSaveChanges &)>>> didSaveObservers;
    int nextDidSaveObserver = 1;
    int observerCount = 0; // observers registered on objects of this context
    int merging = 0; // inside a merge: no undo, no change scheduling
    QSet<THManagedObject *> touched; // objects changed by a merge or undo, to settle afterwards

    // Threads.
    bool checkThread(const char *operation) const;

    // Objects.
    THManagedObject *createObject(const THEntityDescription *entity, qint64 pk);
    THManagedObject *registered(const THEntityDescription *entity, qint64 pk) const;
    // The registered object or a new fault for it.
    THManagedObject *objectFor(const THEntityDescription *entity, qint64 pk);
    void registerObject(THManagedObject *object);
    void unregisterObject(THManagedObject *object);
    void applyRow(THManagedObject *object, THStoreRow &&row);
    void fireFault(THManagedObject *object);
    void turnIntoFault(THManagedObject *object);
    void loadLazy(THManagedObject *object, int attribute);
    void ensureToManyLoaded(THManagedObject *object, int relationship);
    std::vector<qint64> storeToMany(THManagedObject *object, int relationship);
    THManagedObjectID idOf(const THManagedObject *object) const;

    // Raw changes of one side: recorded for undo, flagged, observed.
    void ensureSnapshot(THManagedObject *object);
    void setAttributeRaw(THManagedObject *object, int attribute, const QVariant &value);
    void setToOneRaw(THManagedObject *object, int relationship, qint64 key);
    void addMemberRaw(THManagedObject *object, int relationship, qint64 key);
    void removeMemberRaw(THManagedObject *object, int relationship, qint64 key);
    void setPresent(THManagedObject *object, bool present);
    void markChanged(THManagedObject *object, int property);
    void scheduleProcessing();
    void registerUndo(std::function<void()> action);

    // Relationship changes with their inverse.
    void setToOne(THManagedObject *object, int relationship, THManagedObject *target);
    void addToMany(THManagedObject *object, int relationship, THManagedObject *target);
    void removeToMany(THManagedObject *object, int relationship, THManagedObject *target);
    void setToManyKeys(THManagedObject *object, int relationship, const std::vector<qint64> &keys);

    // Deletion.
    void deleteObject(THManagedObject *object);

    // Observation.
    void notify(THManagedObject *object, const QString &key, int depth = 0);
    void notifyProperty(THManagedObject *object, int property);

    // Pending state.
    void settle(THManagedObject *object);
    void settleTouched();
    void postObjectsDidChange();

    // Fetching.
    QList<THManagedObject *> matchingObjects(const THFetchRequest &request, bool sortAndLimit, THError *error);
};

// Helpers shared by the object and the context.
bool THSameValue(const QVariant &a, const QVariant &b);
