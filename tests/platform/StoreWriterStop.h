#pragma once

// Stops a background save's writer at a named moment of its write (THStoreFaultPoint) until the
// test lets it go. Should the window's thread wait for the writer, ten seconds let it go anyway,
// so that the wait shows as a failure rather than a hang. One at a time.
#include "platform/store/THStoreFaultPoint.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

struct StoreWriterStop {
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline const char *point = nullptr;
    static inline bool stopped = false;
    static inline bool released = false;
    static inline bool timedOut = false;

    static void reached(const char *at)
    {
        std::unique_lock lock(mutex);
        if (!point || std::strcmp(at, point) != 0)
            return;
        point = nullptr;
        stopped = true;
        changed.notify_all();
        timedOut = !changed.wait_for(lock, std::chrono::seconds(10), [] { return released; });
        stopped = false;
        changed.notify_all();
    }
    explicit StoreWriterStop(const char *at)
    {
        std::lock_guard lock(mutex);
        point = at;
        stopped = released = timedOut = false;
        THStoreFaultPoint::setHandler(reached);
    }
    // Lets the writer go and waits until it has left the point.
    ~StoreWriterStop()
    {
        release();
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [] { return !stopped; });
        lock.unlock();
        THStoreFaultPoint::setHandler(nullptr);
    }
    StoreWriterStop(const StoreWriterStop &) = delete;
    StoreWriterStop &operator=(const StoreWriterStop &) = delete;

    bool waitUntilStopped()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [] { return stopped; });
    }
    bool isStopped()
    {
        std::lock_guard lock(mutex);
        return stopped;
    }
    // The writer still waits where it stopped (it was never let go by the time limit).
    bool stillStopped()
    {
        std::lock_guard lock(mutex);
        return stopped && !timedOut;
    }
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};
