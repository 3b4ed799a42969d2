#include "THWorker.h"

#include "platform/THLog.h"
#include "platform/THThreadHandOver.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

struct THWorker::State {
    QString name;
    std::function<void()> cancel;
    std::mutex mutex;
    std::condition_variable endedSignal;
    bool returned = false; // the body returned: its cancel may no longer be called
    bool cancelAsked = false; // its cancel was called
    bool ended = false;
    // The event dispatcher of a thread that waits while delivering its events; woken at the end.
    QAbstractEventDispatcher *waker = nullptr;
    std::thread thread;
};

namespace {

// The running bodies, oldest first, by their state's address. A state stays alive while it is
// listed: its body's thread takes it off the list (under the list's lock) before its end is
// told, and the owner lets the state go only after that end.
struct Running {
    std::mutex mutex;
    std::list<std::pair<void *, QString>> bodies;
};

// The state of the worker whose body runs on this thread (null on other threads).
thread_local const void *t_currentWorker = nullptr;
// The stop check installed on this thread (StopCheck).
thread_local std::function<bool()> t_stopCheck;

Running &running()
{
    static Running *list = new Running; // used by threads that may end after the statics go
    return *list;
}

void noteStarted(void *state, const QString &name)
{
    Running &list = running();
    std::lock_guard lock(list.mutex);
    list.bodies.emplace_back(state, name);
}

void noteEnded(const void *state)
{
    Running &list = running();
    std::lock_guard lock(list.mutex);
    list.bodies.remove_if([state](const auto &entry) { return entry.first == state; });
}

}

THWorker THWorker::start(const QString &name, std::function<void()> body, std::function<void()> cancel)
{
    auto state = std::make_shared<State>();
    state->name = name;
    state->cancel = std::move(cancel);
    State *raw = state.get();
    noteStarted(raw, name);
    // The state outlives the thread: its owner joins the thread before letting the state go.
    raw->thread = std::thread([raw, body = std::move(body)]() mutable {
        t_currentWorker = raw;
        if (body)
            body();
        {
            std::lock_guard lock(raw->mutex);
            raw->returned = true;
        }
        // What the body held is let go here, before its end is told: an owner that sees the end
        // finds every object the body shared released.
        body = nullptr;
        noteEnded(raw);
        std::lock_guard lock(raw->mutex);
        raw->ended = true;
        raw->endedSignal.notify_all();
        if (raw->waker)
            raw->waker->wakeUp();
    });
    return THWorker(std::move(state));
}

THWorker::~THWorker()
{
    release();
}

THWorker::THWorker(THWorker &&other) noexcept : d(std::move(other.d)) {}

THWorker &THWorker::operator=(THWorker &&other) noexcept
{
    if (this != &other) {
        release();
        d = std::move(other.d);
    }
    return *this;
}

void THWorker::release()
{
    if (!d)
        return;
    cancel();
    wait();
}

const QString &THWorker::name() const
{
    static const QString none;
    return d ? d->name : none;
}

bool THWorker::isRunning() const
{
    if (!d)
        return false;
    std::lock_guard lock(d->mutex);
    return !d->ended;
}

void THWorker::cancel() const
{
    if (!d || !d->cancel)
        return;
    // Under the lock, so the body cannot return (and its captures go) during the call.
    std::lock_guard lock(d->mutex);
    if (!d->returned) {
        d->cancelAsked = true;
        d->cancel();
    }
}

void THWorker::wait()
{
    if (!d)
        return;
    if (t_currentWorker == d.get()) {
        // Only a fault gets here (the body let its own owner go): the thread cannot join
        // itself, so the application's thread joins it once the body has returned.
        THLog(QStringLiteral("[Worker] %1 was let go by its own thread; the application's thread waits for it.")
                  .arg(d->name));
        struct Joiner {
            std::shared_ptr<State> state;
            ~Joiner()
            {
                if (state && state->thread.joinable())
                    state->thread.join();
            }
        };
        auto joiner = std::make_shared<Joiner>();
        joiner->state = std::move(d);
        if (QCoreApplication *app = QCoreApplication::instance())
            THThreadHandOver::invoke(app, [joiner = std::move(joiner)] {});
        else
            new std::shared_ptr<Joiner>(std::move(joiner)); // nobody is left to wait: the thread is kept to the end
        return;
    }
    QCoreApplication *app = QCoreApplication::instance();
    QAbstractEventDispatcher *dispatcher =
        app && QThread::currentThread() == app->thread() ? QAbstractEventDispatcher::instance() : nullptr;
    {
        std::unique_lock lock(d->mutex);
        if (dispatcher) {
            while (!d->ended) {
                d->waker = dispatcher;
                lock.unlock();
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
                lock.lock();
            }
            d->waker = nullptr;
        } else {
            d->endedSignal.wait(lock, [this] { return d->ended; });
        }
    }
    d->thread.join();
    d.reset();
}

QStringList THWorker::runningNames()
{
    Running &list = running();
    std::lock_guard lock(list.mutex);
    QStringList names;
    for (const auto &entry : list.bodies)
        names.append(entry.second);
    return names;
}

QStringList THWorker::stoppableNames()
{
    Running &list = running();
    std::lock_guard lock(list.mutex);
    QStringList names;
    for (const auto &entry : list.bodies) {
        State *state = static_cast<State *>(entry.first);
        std::lock_guard stateLock(state->mutex);
        if (state->cancel && !state->returned && !state->cancelAsked)
            names.append(entry.second);
    }
    return names;
}

void THWorker::cancelRunning()
{
    // The list's lock is held throughout, so no listed state goes meanwhile; a cancel only sets
    // its work's flag and takes neither lock.
    Running &list = running();
    std::lock_guard lock(list.mutex);
    for (const auto &entry : list.bodies) {
        State *state = static_cast<State *>(entry.first);
        std::lock_guard stateLock(state->mutex);
        if (state->cancel && !state->returned) {
            state->cancelAsked = true;
            state->cancel();
        }
    }
}

bool THWorker::stopRequested()
{
    if (t_stopCheck && t_stopCheck())
        return true;
    // The body runs on this thread, so its state outlives the call.
    auto *state = static_cast<State *>(const_cast<void *>(t_currentWorker));
    if (!state)
        return false;
    std::lock_guard lock(state->mutex);
    return state->cancelAsked;
}

std::function<bool()> THWorker::stopCheckOfThisThread()
{
    auto *state = static_cast<State *>(const_cast<void *>(t_currentWorker));
    return [state, check = t_stopCheck] {
        if (check && check())
            return true;
        if (!state)
            return false;
        std::lock_guard lock(state->mutex);
        return state->cancelAsked;
    };
}

THWorker::StopCheck::StopCheck(std::function<bool()> check) : m_previous(std::move(t_stopCheck))
{
    t_stopCheck = std::move(check);
}

THWorker::StopCheck::~StopCheck()
{
    t_stopCheck = std::move(m_previous);
}
