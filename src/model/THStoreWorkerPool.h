#pragma once

#include "platform/THThreadHandOver.h"

#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// Threads of the program's own for long work on the store: filling in and reading the dives'
// figures, reading the statistics' rows. Kept apart from Qt's global pool on purpose: Qt's own
// painting and image work hands pieces to the global pool's threads and waits for them on the
// window's thread, so a long task there (or one waiting for another, as a reader waits for the
// figures' fill) would hold the window still. Tasks of one pool run in the order they were
// started on as many threads as it is given (one: each waits for the one before, so a reader
// started after a fill simply runs after it).
//
// The owner's destruction cancels (sets the flag the tasks are handed, which they check between
// batches and while waiting) and waits for every task; a task never waits for the owner's
// thread (it hands results back with a queued call).
class THStoreWorkerPool {
public:
    explicit THStoreWorkerPool(int threads = 1);
    ~THStoreWorkerPool();
    THStoreWorkerPool(const THStoreWorkerPool &) = delete;
    THStoreWorkerPool &operator=(const THStoreWorkerPool &) = delete;

    // Runs f on one of the pool's threads (after the tasks started before it). The task and
    // what it holds are destroyed on that thread before it counts as ended.
    template <typename F> void start(F &&f)
    {
        THThreadHandOver::start(&m_pool, Task<std::decay_t<F>>{Pending(), std::forward<F>(f)});
    }
    // Calls idle once no task of any pool is waiting or running: at once when none is, else as
    // the last one ends (on its thread; a task that asks counts).
    static void whenIdle(std::function<void()> idle);
    // Hands the memory the allocator holds freed back to the system when idle (whenIdle).
    // Large reads beside and on the workers (a window's start) leave their peaks freed but held
    // by the allocator; asked for at their end, the process settles at what it keeps. released,
    // when given, is called after it on the same thread.
    static void releaseFreedMemoryWhenIdle(std::function<void()> released = {});
    // The flag set when the owner goes (hand it to the tasks by value: it outlives the pool).
    std::shared_ptr<const std::atomic_bool> cancelFlag() const { return m_cancel; }
    const std::atomic_bool *cancelled() const { return m_cancel.get(); }
    // Sets the flag and drops the tasks not yet begun without waiting for the one in hand: for
    // an owner whose running task may wait on something the owner still has to let go.
    void cancel();
    // Sets the flag and waits for every task started (the destructor does both).
    void cancelAndWait();
    // Waits for every task started; true when none is left within msecs (-1: no limit).
    bool waitForDone(int msecs = -1) { return m_pool.waitForDone(msecs); }
    // The pool itself, for code that starts its runnables there.
    QThreadPool *pool() { return &m_pool; }
    // Lowers the calling thread's share of the processors (nice 10) for long work that must
    // yield to the window's thread and to the store's shorter readers, which wait for no more
    // than their turn then. The thread keeps it: call it from a pool's task only where every
    // later task of that pool may run as background work too.
    static void yieldToOtherThreads();

private:
    // Counts a task of any pool from its start until it and what it holds are gone (run, or
    // dropped unrun by cancelAndWait); the last one to go calls those waiting for the pools to
    // be idle.
    class Pending {
    public:
        Pending();
        Pending(Pending &&other) noexcept : m_counted(std::exchange(other.m_counted, false)) {}
        Pending(const Pending &) = delete;
        Pending &operator=(const Pending &) = delete;
        Pending &operator=(Pending &&) = delete;
        ~Pending();

    private:
        bool m_counted = true;
    };
    // The pool's runnable: the task first destroyed, then its count.
    template <typename F> struct Task {
        Pending pending;
        std::optional<F> task;
        void operator()()
        {
            (*task)();
            task.reset();
        }
    };
    QThreadPool m_pool;
    std::shared_ptr<std::atomic_bool> m_cancel = std::make_shared<std::atomic_bool>(false);
};
