#pragma once

// Holds a save's writer inside its commit: a file layer under SQLite's own (made the default for
// as long as it lives) that stops the first sync of a store file made by another thread than the
// test's once armed, until the test lets it go. SQLite syncs a store file while it holds the
// file's exclusive lock, with the page writes of the commit under way: stopped there, the writer
// keeps every other connection out of the file, as a commit waiting for a busy disk does. Ten
// seconds let it go anyway, so that a wait for it shows as a failure rather than a hang.
// It also counts the pages of store files the test's thread reads from the disk (past the file's
// header, which every transaction's start looks at): what the window's thread would wait for
// with the file out of the cache.

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace StoreCommitHold {

class Hold {
public:
    Hold()
    {
        std::lock_guard lock(state().mutex);
        state().test = std::this_thread::get_id();
        state().under = sqlite3_vfs_find(nullptr);
        m_vfs = *state().under;
        m_vfs.zName = "th-commit-hold";
        m_vfs.szOsFile = int(sizeof(File)) + state().under->szOsFile;
        m_vfs.xOpen = open;
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~Hold()
    {
        release();
        sqlite3_vfs_register(state().under, 1);
        sqlite3_vfs_unregister(&m_vfs);
    }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

    // The next sync of a store file by another thread stops.
    void arm()
    {
        std::lock_guard lock(state().mutex);
        state().armed = true;
        state().held = state().released = state().timedOut = false;
    }
    bool waitUntilHeld()
    {
        std::unique_lock lock(state().mutex);
        return state().changed.wait_for(lock, std::chrono::seconds(10), [] { return state().held; });
    }
    // The writer still waits inside its commit (it was never let go by the time limit).
    bool stillHeld()
    {
        std::lock_guard lock(state().mutex);
        return state().held && !state().timedOut;
    }
    void release()
    {
        std::lock_guard lock(state().mutex);
        state().released = true;
        state().changed.notify_all();
    }
    // Counts from zero the pages the test's thread reads from now on.
    void countReads()
    {
        state().reads = 0;
        state().counting = true;
    }
    int readsCounted()
    {
        state().counting = false;
        return state().reads;
    }
    // Waits until the held writer has gone on.
    bool waitUntilGone()
    {
        std::unique_lock lock(state().mutex);
        return state().changed.wait_for(lock, std::chrono::seconds(10), [] { return !state().held; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::thread::id test;
        sqlite3_vfs *under = nullptr;
        bool armed = false, held = false, released = false, timedOut = false;
        std::atomic_bool counting{false};
        std::atomic_int reads{0};
    };
    static State &state()
    {
        static State s;
        return s;
    }
    // Our file: its methods, then the layer below's file.
    struct File {
        sqlite3_file base;
        bool store;
        sqlite3_file *below() { return reinterpret_cast<sqlite3_file *>(this + 1); }
    };
    static File *of(sqlite3_file *f) { return reinterpret_cast<File *>(f); }

    static int sync(sqlite3_file *f, int flags)
    {
        if (of(f)->store && std::this_thread::get_id() != state().test) {
            std::unique_lock lock(state().mutex);
            if (state().armed) {
                state().armed = false;
                state().held = true;
                state().changed.notify_all();
                state().timedOut =
                    !state().changed.wait_for(lock, std::chrono::seconds(10), [] { return state().released; });
                state().held = false;
                state().changed.notify_all();
            }
        }
        return of(f)->below()->pMethods->xSync(of(f)->below(), flags);
    }

    static const sqlite3_io_methods *methods(const sqlite3_io_methods *below)
    {
        // One table per table below (SQLite's unix layer uses a few).
        static std::mutex mutex;
        static std::vector<std::pair<const sqlite3_io_methods *, std::unique_ptr<sqlite3_io_methods>>> tables;
        std::lock_guard lock(mutex);
        for (const auto &[from, table] : tables)
            if (from == below)
                return table.get();
        auto table = std::make_unique<sqlite3_io_methods>(*below);
        table->xClose = [](sqlite3_file *f) { return of(f)->below()->pMethods->xClose(of(f)->below()); };
        table->xRead = [](sqlite3_file *f, void *b, int n, sqlite3_int64 o) {
            if (of(f)->store && o >= 100 && state().counting && std::this_thread::get_id() == state().test)
                ++state().reads;
            return of(f)->below()->pMethods->xRead(of(f)->below(), b, n, o);
        };
        table->xWrite = [](sqlite3_file *f, const void *b, int n, sqlite3_int64 o) {
            return of(f)->below()->pMethods->xWrite(of(f)->below(), b, n, o);
        };
        table->xTruncate = [](sqlite3_file *f, sqlite3_int64 n) {
            return of(f)->below()->pMethods->xTruncate(of(f)->below(), n);
        };
        table->xSync = sync;
        table->xFileSize = [](sqlite3_file *f, sqlite3_int64 *n) {
            return of(f)->below()->pMethods->xFileSize(of(f)->below(), n);
        };
        table->xLock = [](sqlite3_file *f, int l) { return of(f)->below()->pMethods->xLock(of(f)->below(), l); };
        table->xUnlock = [](sqlite3_file *f, int l) { return of(f)->below()->pMethods->xUnlock(of(f)->below(), l); };
        table->xCheckReservedLock = [](sqlite3_file *f, int *r) {
            return of(f)->below()->pMethods->xCheckReservedLock(of(f)->below(), r);
        };
        table->xFileControl = [](sqlite3_file *f, int op, void *a) {
            return of(f)->below()->pMethods->xFileControl(of(f)->below(), op, a);
        };
        table->xSectorSize = [](sqlite3_file *f) { return of(f)->below()->pMethods->xSectorSize(of(f)->below()); };
        table->xDeviceCharacteristics = [](sqlite3_file *f) {
            return of(f)->below()->pMethods->xDeviceCharacteristics(of(f)->below());
        };
        if (below->iVersion >= 2) {
            table->xShmMap = [](sqlite3_file *f, int a, int b, int c, void volatile **p) {
                return of(f)->below()->pMethods->xShmMap(of(f)->below(), a, b, c, p);
            };
            table->xShmLock = [](sqlite3_file *f, int a, int b, int c) {
                return of(f)->below()->pMethods->xShmLock(of(f)->below(), a, b, c);
            };
            table->xShmBarrier = [](sqlite3_file *f) { of(f)->below()->pMethods->xShmBarrier(of(f)->below()); };
            table->xShmUnmap = [](sqlite3_file *f, int d) {
                return of(f)->below()->pMethods->xShmUnmap(of(f)->below(), d);
            };
        }
        if (below->iVersion >= 3) {
            table->xFetch = [](sqlite3_file *f, sqlite3_int64 o, int n, void **p) {
                return of(f)->below()->pMethods->xFetch(of(f)->below(), o, n, p);
            };
            table->xUnfetch = [](sqlite3_file *f, sqlite3_int64 o, void *p) {
                return of(f)->below()->pMethods->xUnfetch(of(f)->below(), o, p);
            };
        }
        tables.emplace_back(below, std::move(table));
        return tables.back().second.get();
    }

    static int open(sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *f, int flags, int *outFlags)
    {
        (void)vfs;
        File *file = of(f);
        file->base.pMethods = nullptr;
        file->store = (flags & SQLITE_OPEN_MAIN_DB) != 0;
        const int rc = state().under->xOpen(state().under, name, file->below(), flags, outFlags);
        if (file->below()->pMethods)
            file->base.pMethods = methods(file->below()->pMethods);
        return rc;
    }

    sqlite3_vfs m_vfs{};
};

}
