#pragma once

#include <QMetaObject>
#include <QObject>
#include <QRunnable>
#include <QThreadPool>

#include <functional>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define TH_THREAD_HAND_OVER_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TH_THREAD_HAND_OVER_CHECKED 1
#endif
#endif

#ifdef TH_THREAD_HAND_OVER_CHECKED
#include <sanitizer/tsan_interface.h>
#endif

// A callable built on one thread and then run and destroyed on another, passed through a queue
// that Qt locks inside its own library (the event queue behind a queued invokeMethod or a timer,
// the thread pool's queue). ThreadSanitizer cannot see those locks, so to it the other thread
// reads and frees the callable, and everything the callable points at, without any ordering.
//
// The wrapper tells it about the ordering the queue really gives: building or copying the wrapper
// ends with a release on its address, and running or destroying it starts with an acquire on the
// same address; running it ends with a release, so whichever thread drops the queue's last
// reference and destroys it sees the run. Qt builds its slot object around the wrapper in our own
// code (and start() below builds the pool's runnable itself), so the release is the last thing
// the sending thread does to the callable that the sanitizer sees before the queue, and the
// acquire the first after it. What Qt allocates for the queue itself is left to the suppression
// file of the sanitizer tests.
//
// Use it only where the hand-over really goes through such a queue: it states an ordering, and a
// wrapper passed between threads any other way would hide a real race. Outside a ThreadSanitizer
// build the release and acquire are empty and the wrapper is just the callable.
template <typename F> class THHandedOver {
public:
    explicit THHandedOver(F f) : m_f(std::move(f)) { published(); }
    THHandedOver(const THHandedOver &other) : m_f((other.received(), other.m_f)) { published(); }
    THHandedOver(THHandedOver &&other) noexcept(std::is_nothrow_move_constructible_v<F>)
        : m_f((other.received(), std::move(other.m_f)))
    {
        published();
    }
    THHandedOver &operator=(const THHandedOver &) = delete;
    THHandedOver &operator=(THHandedOver &&) = delete;
    ~THHandedOver() { received(); }

    template <typename... Args> auto operator()(Args &&...args) -> std::invoke_result_t<F &, Args...>
    {
        received();
        if constexpr (std::is_void_v<std::invoke_result_t<F &, Args...>>) {
            std::invoke(m_f, std::forward<Args>(args)...);
            published();
        } else {
            auto result = std::invoke(m_f, std::forward<Args>(args)...);
            published();
            return result;
        }
    }

private:
    void published() const
    {
#ifdef TH_THREAD_HAND_OVER_CHECKED
        __tsan_release(const_cast<THHandedOver *>(this));
#endif
    }
    void received() const
    {
#ifdef TH_THREAD_HAND_OVER_CHECKED
        __tsan_acquire(const_cast<THHandedOver *>(this));
#endif
    }

    F m_f;
};

namespace THThreadHandOver {

template <typename F> THHandedOver<std::decay_t<F>> wrap(F &&f)
{
    return THHandedOver<std::decay_t<F>>(std::forward<F>(f));
}

// Runs f on context's thread through its event queue (Qt::QueuedConnection, or
// Qt::BlockingQueuedConnection from another thread).
template <typename F> void invoke(QObject *context, F &&f, Qt::ConnectionType type = Qt::QueuedConnection)
{
    QMetaObject::invokeMethod(context, wrap(std::forward<F>(f)), type);
}

// The runnable the pool is given, built here rather than by QThreadPool::start(std::function),
// whose runnable Qt allocates after the callable is built and would so stay unordered. The
// wrapped callable is its last member, so its release ends the runnable's construction.
template <typename F> class THHandedOverRunnable : public QRunnable {
public:
    explicit THHandedOverRunnable(F f) : m_f(std::move(f)) {}
    void run() override { m_f(); }

private:
    THHandedOver<F> m_f;
};

// Runs f on one of pool's threads; the pool deletes the runnable after it ran.
template <typename F> void start(QThreadPool *pool, F &&f)
{
    pool->start(new THHandedOverRunnable<std::decay_t<F>>(std::forward<F>(f)));
}

} // namespace THThreadHandOver
