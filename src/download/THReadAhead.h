#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Reads from a computer on a thread of its own while the import thread stores what was read, so
// a slow line and the store's work overlap. The producer makes items in order; it may run ahead
// of what the consumer has asked for by at most `lookahead` items (0: an item is read only once
// the consumer asks for it, as a plain loop would). The producer ends after an item it marks as
// the last (an end mark, a failure) or when the consumer stops it.
template <typename T> class THReadAhead {
public:
    enum class Produced { Item, LastItem, Nothing };
    using Producer = std::function<Produced(T &item)>;

    THReadAhead(Producer produce, int lookahead) : m_produce(std::move(produce)), m_lookahead(lookahead)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~THReadAhead()
    {
        stop();
        m_thread.join();
    }
    THReadAhead(const THReadAhead &) = delete;
    THReadAhead &operator=(const THReadAhead &) = delete;

    // The next item, waiting for it; false when the producer has ended without one.
    bool next(T &item)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_asked;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_items.empty() || m_ended; });
        if (m_items.empty())
            return false;
        item = std::move(m_items.front());
        m_items.pop_front();
        return true;
    }

    // Asks the producer to make nothing more; an item it is making is finished and dropped.
    void stop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_changed.notify_all();
    }

    // True once stop() was called (for the producer's cancel checks).
    bool stopping() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopping;
    }

private:
    void run()
    {
        for (long made = 0;; ++made) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stopping || made < m_asked + m_lookahead; });
                if (m_stopping)
                    break;
            }
            T item{};
            const Produced produced = m_produce(item);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (produced != Produced::Nothing)
                m_items.push_back(std::move(item));
            if (produced != Produced::Item)
                break;
            m_changed.notify_all();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }

    Producer m_produce;
    const long m_lookahead;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<T> m_items;
    long m_asked = 0;
    bool m_stopping = false;
    bool m_ended = false;
    std::thread m_thread;
};
