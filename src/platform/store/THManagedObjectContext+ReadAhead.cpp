// Reading ahead, on a thread of the context's own, what a long command's next parts will read of
// the store, so that the context's thread finds it in memory instead of waiting for the disk.
#include "THManagedObjectContext.h"

#include "THManagedObjectContextPrivate.h"
#include "platform/THLog.h"
#include "platform/THThreadHandOver.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>

namespace {

std::mutex g_readHookMutex;
std::function<void()> g_readHook;

// What the read found of one object.
struct ReadObject {
    const THEntityDescription *entity = nullptr;
    qint64 pk = 0;
    THPackedRow::Ptr row; // null: the store holds no row of it
    std::vector<QVariant> lazy; // per lazy attribute (Storage::lazyAttributes)
    std::vector<std::vector<qint64>> toMany; // per relationship (to-one ones empty)
};

// What a worker hands back: the objects read, and its connection for the next read.
struct ReadResult {
    bool complete = false; // every object was read (not stopped, no read failed)
    std::vector<ReadObject> objects;
    THPersistentStoreCoordinatorPtr reader;
};

// Reads on the worker, through reader alone: each object's row, lazy values and to-many lists,
// then the same for the objects its cascade delete rules reach (a deletion reads all of them to
// keep them for its undo).
ReadResult readObjects(THPersistentStoreCoordinatorPtr reader,
                       const std::vector<std::pair<const THEntityDescription *, qint64>> &start,
                       const std::atomic_bool &cancel)
{
    ReadResult result;
    result.reader = std::move(reader);
    THSQLiteStore *store = result.reader ? result.reader->sqliteStore() : nullptr;
    if (!store)
        return result;
    std::deque<std::pair<const THEntityDescription *, qint64>> queue(start.begin(), start.end());
    std::set<std::pair<const THEntityDescription *, qint64>> seen(start.begin(), start.end());
    while (!queue.empty()) {
        if (cancel.load())
            return result;
        const auto [entity, pk] = queue.front();
        queue.pop_front();
        ReadObject read;
        read.entity = entity;
        read.pk = pk;
        THError error;
        if (!store->fetchRow(entity, pk, &read.row, &error))
            return result;
        if (read.row) {
            const auto &storage = entity->storage();
            read.lazy.reserve(storage.lazyAttributes.size());
            for (int attribute : storage.lazyAttributes) {
                read.lazy.push_back(store->fetchLazyAttribute(entity, attribute, pk, &error));
                if (!error.isNull())
                    return result;
            }
            const auto &relationships = entity->relationships();
            read.toMany.resize(relationships.size());
            for (size_t j = 0; j < relationships.size(); ++j) {
                const THRelationshipDescription &r = relationships[j];
                std::vector<qint64> keys;
                if (r.isToMany()) {
                    if (!store->fetchToMany(entity, int(j), pk, &read.toMany[j], &error))
                        return result;
                    keys = read.toMany[j];
                } else if (const THLinkKey key = read.row->toOne(entity, int(j))) {
                    keys.push_back(key.key());
                }
                if (r.deleteRule() != THDeleteRule::Cascade)
                    continue;
                for (qint64 key : keys)
                    if (seen.emplace(r.destinationEntity(), key).second)
                        queue.emplace_back(r.destinationEntity(), key);
            }
        }
        result.objects.push_back(std::move(read));
    }
    result.complete = true;
    return result;
}

}

// One read ahead, from its start on the context's thread to its hand-over there.
struct THReadAheadRequest {
    std::vector<std::pair<const THEntityDescription *, qint64>> objects;
    std::function<void(bool)> done;
    std::shared_ptr<std::atomic_bool> cancel = std::make_shared<std::atomic_bool>(false);
    // Set by the ticket: the hand-over is dropped and done is not called.
    bool dropped = false;
    // Objects changed, refreshed or taken out since the read began, and those whose changes
    // were pending (or being written) then: what the read found of them may be older than what
    // the file holds at the hand-over.
    QSet<THManagedObject *> touched;
    QSet<THManagedObject *> pendingUpdated, pendingDeleted;
    std::vector<THManagedObject *> beingWritten; // sorted
    // Counts the changes of the context's set-up (merge, refresh, rollback) the read saw begin.
    quint64 setUpChanges = 0;
    int attempts = 0;
};

struct THManagedObjectContextPrivate::ReadAhead {
    std::vector<std::shared_ptr<THReadAheadRequest>> requests; // under way
    std::vector<std::thread> threads; // of reads under way, and ended ones not yet joined
    std::vector<std::thread::id> endedThreads;
    quint64 setUpChanges = 0;
    // The read-only connection of an ended read, for the next one.
    THPersistentStoreCoordinatorPtr idleReader;

    ~ReadAhead()
    {
        // The context's end: every read stops, and its thread is waited for (a read hands over
        // through the event loop and never waits for the context's thread).
        for (const auto &request : requests)
            request->cancel->store(true);
        for (std::thread &thread : threads)
            if (thread.joinable())
                thread.join();
    }
    // Starts the request's read (again, when what the context holds moved under the first).
    static void startRead(THManagedObjectContextPrivate *d, const std::shared_ptr<THReadAheadRequest> &request);
    // On the context's thread: takes in what the worker read, where it is still what the file
    // holds as far as the context knows, into what the context has not read yet.
    static void handOver(THManagedObjectContextPrivate *d, const std::shared_ptr<THReadAheadRequest> &request,
                         ReadResult result);
    // Joins the threads whose reads were handed over (they have ended, or are about to).
    void joinEnded()
    {
        for (auto it = threads.begin(); it != threads.end();) {
            if (std::find(endedThreads.begin(), endedThreads.end(), it->get_id()) != endedThreads.end()) {
                it->join();
                it = threads.erase(it);
            } else {
                ++it;
            }
        }
        endedThreads.clear();
    }
};

THReadAheadTicket &THReadAheadTicket::operator=(THReadAheadTicket &&other) noexcept
{
    if (this != &other) {
        cancel();
        m_request = std::move(other.m_request);
    }
    return *this;
}

void THReadAheadTicket::cancel()
{
    if (const std::shared_ptr<THReadAheadRequest> request = m_request.lock()) {
        request->dropped = true;
        request->done = nullptr;
        request->cancel->store(true);
    }
    m_request.reset();
}

bool THReadAheadTicket::isPending() const
{
    const std::shared_ptr<THReadAheadRequest> request = m_request.lock();
    return request && !request->dropped;
}

void THManagedObjectContextPrivate::readAheadTouched(THManagedObject *object)
{
    for (const auto &request : readAhead->requests)
        request->touched.insert(object);
}

void THManagedObjectContextPrivate::readAheadSetUpChanged()
{
    ++readAhead->setUpChanges;
}

void THManagedObjectContext::setReadAheadReadHook(std::function<void()> hook)
{
    const std::lock_guard lock(g_readHookMutex);
    g_readHook = std::move(hook);
}

quint64 THManagedObjectContext::valuesReadFromStore() const
{
    return d->valuesRead;
}

void THManagedObjectContextPrivate::ReadAhead::handOver(THManagedObjectContextPrivate *d,
                                                        const std::shared_ptr<THReadAheadRequest> &request,
                                                        ReadResult result)
{
    ReadAhead &state = *d->readAhead;
    if (result.reader && !state.idleReader)
        state.idleReader = std::move(result.reader);
    if (request->dropped)
        return;
    if (!result.complete) {
        // A failed read, or one a quit stopped: the command reads for itself.
        if (request->done)
            request->done(false);
        return;
    }
    if (request->setUpChanges != state.setUpChanges) {
        // A merge, a refresh or a rollback since the read began may have made any of it older
        // than what the context now takes as the file's: read again (a command waiting for it
        // runs no parts meanwhile, so a second read meets no changes of its own).
        if (++request->attempts < 3) {
            startRead(d, request);
            return;
        }
        if (request->done)
            request->done(false);
        return;
    }
    std::vector<THManagedObject *> awoken;
    for (ReadObject &read : result.objects) {
        if (!read.row)
            continue; // gone from the file: the context finds that out itself
        THManagedObject *object = d->objectFor(read.entity, read.pk);
        if (!object)
            continue;
        THManagedObjectPrivate *p = object->d.get();
        if (p->state != THObjectState::Persistent || !p->hasRow || p->inUpdated || request->touched.contains(object)
            || request->pendingUpdated.contains(object) || request->pendingDeleted.contains(object)
            || std::binary_search(request->beingWritten.begin(), request->beingWritten.end(), object))
            continue;
        if (p->fault) {
            d->setRow(object, std::move(read.row));
            p->fault = false;
            p->missing = false;
            awoken.push_back(object);
        } else if (!p->row || p->row->version() != read.row->version()) {
            continue; // the context read the row at another version: its values are that one's
        }
        const auto &storage = read.entity->storage();
        for (size_t k = 0; k < storage.lazyAttributes.size() && k < read.lazy.size(); ++k) {
            THLazyValue &slot = d->lazySlot(object, storage.lazyAttributes[k]);
            if (slot.loaded)
                continue;
            slot.loaded = true;
            slot.value = std::move(read.lazy[k]);
        }
        const auto &relationships = read.entity->relationships();
        for (size_t j = 0; j < relationships.size() && j < read.toMany.size(); ++j)
            if (relationships[j].isToMany() && !d->toManySlot(object, int(j)).loaded)
                d->ensureToManyLoaded(object, int(j), &read.toMany[j]);
    }
    for (THManagedObject *object : awoken)
        object->awakeFromFetch();
    std::function<void(bool)> done = std::move(request->done);
    request->done = nullptr;
    if (done)
        done(true);
}

void THManagedObjectContextPrivate::ReadAhead::startRead(THManagedObjectContextPrivate *d,
                                                         const std::shared_ptr<THReadAheadRequest> &request)
{
    ReadAhead &state = *d->readAhead;
    state.joinEnded();
    request->touched.clear();
    request->setUpChanges = state.setUpChanges;
    // What may reach the file while the read runs without the context knowing it as changed
    // from then on: the pending changes, and a save being written.
    request->pendingUpdated = d->updated;
    request->pendingDeleted = d->deleted;
    request->beingWritten.clear();
    if (d->pendingWrite) {
        const THManagedObjectContextPrivate::Gathered &g = d->pendingWrite->gathered;
        for (const auto *list : {&g.inserted, &g.updated, &g.deleted})
            request->beingWritten.insert(request->beingWritten.end(), list->begin(), list->end());
        std::sort(request->beingWritten.begin(), request->beingWritten.end());
    }
    if (std::find(state.requests.begin(), state.requests.end(), request) == state.requests.end())
        state.requests.push_back(request);

    THPersistentStoreCoordinatorPtr coordinator = d->coordinator;
    THPersistentStoreCoordinatorPtr reader = std::move(state.idleReader);
    std::weak_ptr<ReadAhead> alive = d->readAhead;
    QObject *receiver = d->eventObject.get();
    // The thread holds none of the request (the context's thread alone uses it): its objects,
    // its stop flag, and the request's address to find it by at the hand-over.
    const THReadAheadRequest *key = request.get();
    std::thread thread([d, alive, receiver, key, coordinator, reader = std::move(reader), objects = request->objects,
                        cancel = request->cancel]() mutable {
        // The read keeps the window's priority: SQLite serialises the locking of one file among
        // all of the process's connections to it, so the window's reads would wait for a lowered
        // reader that other programs keep from a processor while it locks or unlocks the file.
        if (!reader) {
            reader = THPersistentStoreCoordinator::readerOnFile(coordinator);
            // Without a file of its own to read, the read would share the context's connection.
            if (reader == coordinator || reader->managedObjectModel() != coordinator->managedObjectModel())
                reader.reset();
        }
        coordinator.reset();
        auto result = std::make_shared<ReadResult>(readObjects(std::move(reader), objects, *cancel));
        std::function<void()> hook;
        {
            const std::lock_guard lock(g_readHookMutex);
            hook = g_readHook;
        }
        if (hook)
            hook();
        const std::thread::id ended = std::this_thread::get_id();
        // The context's thread takes it in through its event loop; a context gone meanwhile
        // (its end waits for this thread) drops it.
        THThreadHandOver::invoke(receiver, [d, alive, key, ended, result] {
            const std::shared_ptr<ReadAhead> held = alive.lock();
            if (!held)
                return;
            held->endedThreads.push_back(ended);
            const auto at = std::find_if(held->requests.begin(), held->requests.end(),
                                         [key](const auto &under) { return under.get() == key; });
            if (at == held->requests.end())
                return;
            const std::shared_ptr<THReadAheadRequest> read = *at;
            held->requests.erase(at);
            handOver(d, read, std::move(*result));
        });
    });
    state.threads.push_back(std::move(thread));
}

THReadAheadTicket THManagedObjectContext::readAhead(const QList<THManagedObjectID> &ids, std::function<void(bool)> done)
{
    if (!d->checkThread("readAhead") || !d->store() || !d->eventObject || d->coordinator->storePath().isEmpty())
        return {};
    auto request = std::make_shared<THReadAheadRequest>();
    for (const THManagedObjectID &id : ids) {
        if (id.isNull() || id.storeIdentifier() != d->coordinator->storeIdentifier())
            continue;
        if (const THEntityDescription *entity = d->model->entityForName(id.entityName()))
            request->objects.emplace_back(entity, id.primaryKey());
    }
    if (request->objects.empty())
        return {};
    request->done = std::move(done);
    if (!d->readAhead)
        d->readAhead = std::make_shared<THManagedObjectContextPrivate::ReadAhead>();
    THManagedObjectContextPrivate::ReadAhead::startRead(d.get(), request);
    return THReadAheadTicket(request);
}
