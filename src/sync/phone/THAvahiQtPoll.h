#pragma once

struct AvahiPoll;

// Avahi's abstract event loop (AvahiPoll) on Qt's event loop: file watches become socket
// notifiers and timeouts single-shot timers of the thread that makes the object. Avahi's
// callbacks thus run on that thread. Watches and timeouts that Avahi still holds are freed with
// the object.
class THAvahiQtPoll {
public:
    THAvahiQtPoll();
    ~THAvahiQtPoll();
    THAvahiQtPoll(const THAvahiQtPoll &) = delete;
    THAvahiQtPoll &operator=(const THAvahiQtPoll &) = delete;

    const AvahiPoll *poll() const;

    struct Impl;

private:
    Impl *d;
};
