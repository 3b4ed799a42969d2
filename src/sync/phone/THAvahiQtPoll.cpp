/*
 * Implements the function table through which Avahi asks for file watches and timeouts, using Qt
 * socket notifiers and timers. Avahi calls the table's functions to create, change and free them;
 * when Qt signals one, the stored callback is run with its user data. The table's user data leads
 * back to the Impl, whose two sets record what is still held, so that the destructor can free the
 * rest. Because Avahi may free a watch or timeout from within its own callback, the Qt objects are
 * deleted later, from the event loop.
 */
#include "sync/phone/THAvahiQtPoll.h"

#include <QDateTime>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <avahi-common/watch.h>
#include <sys/time.h>

// Avahi only declares this type and passes pointers to it; its content is up to the event loop's
// implementation.
struct AvahiWatch {
    int fd = -1;
    AvahiWatchEvent wanted = AvahiWatchEvent(0);
    AvahiWatchEvent last = AvahiWatchEvent(0);
    AvahiWatchCallback callback = nullptr;
    void *userdata = nullptr;
    QSocketNotifier *read = nullptr;
    QSocketNotifier *write = nullptr;
    // The free function is given only the watch, so it finds the set to leave through this.
    THAvahiQtPoll::Impl *owner = nullptr;
};

struct AvahiTimeout {
    QTimer timer;
    AvahiTimeoutCallback callback = nullptr;
    void *userdata = nullptr;
    THAvahiQtPoll::Impl *owner = nullptr;
};

struct THAvahiQtPoll::Impl {
    AvahiPoll api{};
    QSet<AvahiWatch *> watches;
    QSet<AvahiTimeout *> timeouts;
};

namespace {

THAvahiQtPoll::Impl *implOf(const AvahiPoll *api)
{
    return static_cast<THAvahiQtPoll::Impl *>(api->userdata);
}

// The event is stored first so that the callback can ask for it through watchGetEvents. The
// callback may free the watch, so nothing may use w after it.
void fire(AvahiWatch *w, AvahiWatchEvent event)
{
    w->last = event;
    w->callback(w, w->fd, event, w->userdata);
}

// Only the read and write bits count: a watch wanting just AVAHI_WATCH_IN has its read notifier on
// and its write notifier off.
void applyEvents(AvahiWatch *w)
{
    if (w->read)
        w->read->setEnabled(w->wanted & AVAHI_WATCH_IN);
    if (w->write)
        w->write->setEnabled(w->wanted & AVAHI_WATCH_OUT);
}

AvahiWatch *watchNew(const AvahiPoll *api, int fd, AvahiWatchEvent event, AvahiWatchCallback callback, void *userdata)
{
    auto *w = new AvahiWatch;
    w->fd = fd;
    w->wanted = event;
    w->callback = callback;
    w->userdata = userdata;
    w->owner = implOf(api);
    w->read = new QSocketNotifier(fd, QSocketNotifier::Read);
    w->write = new QSocketNotifier(fd, QSocketNotifier::Write);
    QObject::connect(w->read, &QSocketNotifier::activated, w->read, [w] { fire(w, AVAHI_WATCH_IN); });
    QObject::connect(w->write, &QSocketNotifier::activated, w->write, [w] { fire(w, AVAHI_WATCH_OUT); });
    // A new notifier starts enabled; without this, a watch that wants only input would also be
    // called whenever the socket can be written.
    applyEvents(w);
    implOf(api)->watches.insert(w);
    return w;
}

void watchUpdate(AvahiWatch *w, AvahiWatchEvent event)
{
    w->wanted = event;
    applyEvents(w);
}

AvahiWatchEvent watchGetEvents(AvahiWatch *w)
{
    return w->last;
}

void freeWatch(AvahiWatch *w)
{
    w->owner->watches.remove(w);
    // The notifiers may be inside their own signal: let the event loop delete them.
    w->read->setEnabled(false);
    w->write->setEnabled(false);
    w->read->deleteLater();
    w->write->deleteLater();
    delete w;
}

// Avahi gives the due time as wall-clock time, not as a delay; null switches the timeout off but
// keeps it for later use.
void timeoutUpdate(AvahiTimeout *t, const struct timeval *tv)
{
    if (!tv) {
        t->timer.stop();
        return;
    }
    // Both sides are in milliseconds since the epoch: 100 s and 250000 us make 100250, which at
    // 100000 leaves a delay of 250.
    const qint64 due = qint64(tv->tv_sec) * 1000 + tv->tv_usec / 1000;
    // A time already past fires as soon as the event loop runs; the limit of one day, 86400000 ms,
    // keeps the value within an int.
    t->timer.start(int(qBound<qint64>(0, due - QDateTime::currentMSecsSinceEpoch(), qint64(24) * 3600 * 1000)));
}

void freeTimeout(AvahiTimeout *t)
{
    t->owner->timeouts.remove(t);
    t->timer.stop();
    // The timer may be inside its own signal.
    t->timer.disconnect();
    // It has already left the set, so the destructor cannot delete it a second time.
    QTimer::singleShot(0, [t] { delete t; });
}

AvahiTimeout *timeoutNew(const AvahiPoll *api, const struct timeval *tv, AvahiTimeoutCallback callback, void *userdata)
{
    auto *t = new AvahiTimeout;
    t->callback = callback;
    t->userdata = userdata;
    t->owner = implOf(api);
    t->timer.setSingleShot(true);
    QObject::connect(&t->timer, &QTimer::timeout, &t->timer, [t] { t->callback(t, t->userdata); });
    // With a null time the timer stays stopped until timeoutUpdate gives it one.
    timeoutUpdate(t, tv);
    implOf(api)->timeouts.insert(t);
    return t;
}

}

THAvahiQtPoll::THAvahiQtPoll() : d(new Impl)
{
    d->api.userdata = d;
    d->api.watch_new = watchNew;
    d->api.watch_update = watchUpdate;
    d->api.watch_get_events = watchGetEvents;
    d->api.watch_free = freeWatch;
    d->api.timeout_new = timeoutNew;
    d->api.timeout_update = timeoutUpdate;
    d->api.timeout_free = freeTimeout;
}

// Deletes directly instead of through the free functions, which would change the sets during the
// loops. The Avahi client must be gone by then, since it works through this table.
THAvahiQtPoll::~THAvahiQtPoll()
{
    for (AvahiWatch *w : std::as_const(d->watches)) {
        delete w->read;
        delete w->write;
        delete w;
    }
    for (AvahiTimeout *t : std::as_const(d->timeouts))
        delete t;
    delete d;
}

const AvahiPoll *THAvahiQtPoll::poll() const
{
    return &d->api;
}
