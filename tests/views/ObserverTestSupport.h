#pragma once

// A test's own observer of the notification center, removed when it goes out of scope: a test
// that ends early (a failed ASSERT, a wait that timed out) leaves nothing behind that a later
// test's notifications reach. The center is one for the whole program and matches an observer's
// sender by address only, so an observer left behind with a sender that is gone answers for any
// later object built at that address, and runs on what its test kept on its stack.

#include "platform/THNotificationCenter.h"

#include <utility>

namespace THTest {

class ScopedObserver {
public:
    ScopedObserver() = default;
    ScopedObserver(const QString &name, THNotificationCenter::Handler handler, const void *sender = nullptr)
        : m_id(THNotificationCenter::defaultCenter().addObserver(name, std::move(handler), sender))
    {
    }
    ScopedObserver(ScopedObserver &&other) noexcept : m_id(std::exchange(other.m_id, 0)) {}
    ScopedObserver &operator=(ScopedObserver &&other) noexcept
    {
        if (this != &other) {
            remove();
            m_id = std::exchange(other.m_id, 0);
        }
        return *this;
    }
    ScopedObserver(const ScopedObserver &) = delete;
    ScopedObserver &operator=(const ScopedObserver &) = delete;
    ~ScopedObserver() { remove(); }

    // Stops observing now (what the handler counted is no longer changed).
    void remove()
    {
        if (m_id)
            THNotificationCenter::defaultCenter().removeObserver(std::exchange(m_id, 0));
    }

private:
    int m_id = 0;
};

}
