#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// A thread with an owner. Whoever holds the THWorker (a window, a sheet, an exporter, a test)
// owns the thread: letting the THWorker go asks the work to stop and waits until the thread has
// ended, so no thread outlives the objects it uses, and none is still ending (Qt's per-thread data
// included) while the program shuts down.
//
// The work is a body and, optionally, a cancel: the cancel only asks (sets the work's own stop
// flag) and may be called from any thread; the body sees the request and returns early. The
// cancel is never called once the body has returned, so it may point at what the body holds.
//
// Waiting on the application's thread keeps delivering that thread's events, user input aside:
// a worker may be blocked on a call it queued to the application's thread (a report the window
// must have run before the work goes on), and its queued reports still arrive in their order.
// Waiting on any other thread simply blocks.
//
// Every body that is still running is listed by its name (runningNames), so that a quit can
// wait for the work it does not own itself, and ask the work that has a cancel to stop
// (stoppableNames, cancelRunning); its owner still waits for it as ever.
class THWorker {
public:
    THWorker() = default;
    // cancel(), then wait().
    ~THWorker();
    THWorker(THWorker &&other) noexcept;
    // The thread held before is cancelled and waited for first.
    THWorker &operator=(THWorker &&other) noexcept;
    THWorker(const THWorker &) = delete;
    THWorker &operator=(const THWorker &) = delete;

    // Runs body on a new thread. name says what the work is: a localisation key, shown by a quit
    // that waits for it.
    [[nodiscard]] static THWorker start(const QString &name, std::function<void()> body,
                                        std::function<void()> cancel = {});

    // False for a THWorker that holds no thread (default-made, moved from, or waited for).
    bool isValid() const { return d != nullptr; }
    const QString &name() const;
    // The body has not returned yet.
    bool isRunning() const;
    // Asks the body to stop (its cancel); nothing when there is none or it has ended.
    void cancel() const;
    // Until the thread has ended (see the class comment for the application's thread); then the
    // THWorker holds no thread. A body that waits for its own THWorker is refused (logged).
    void wait();

    // The names of the bodies that are still running, anywhere in the process, oldest first.
    static QStringList runningNames();
    // Of those, the bodies that have a cancel that was not called yet: work that can still be
    // asked to stop.
    static QStringList stoppableNames();
    // Calls the cancel of every running body that has one (as cancel() does), anywhere in the
    // process; the bodies end on their own and their owners wait for them.
    static void cancelRunning();

    // Whether the work on the calling thread has been asked to stop: the body this thread runs
    // had its cancel called, or a stop check installed on this thread says so. For long work
    // deep inside a body (reading one large file) that cannot see the body's own stop flag.
    // False on a thread with neither.
    static bool stopRequested();
    // Installs a stop check on the calling thread while it lives (the one before comes back
    // after): a body whose stop is a flag of its own (an importer's cancel, set by the window
    // too) makes stopRequested read that flag.
    class StopCheck {
    public:
        explicit StopCheck(std::function<bool()> check);
        ~StopCheck();
        StopCheck(const StopCheck &) = delete;
        StopCheck &operator=(const StopCheck &) = delete;

    private:
        std::function<bool()> m_previous;
    };
    // What stopRequested answers on this thread, as a check that another thread working for
    // this one (and ended before this one's work) can install.
    static std::function<bool()> stopCheckOfThisThread();

private:
    struct State;
    explicit THWorker(std::shared_ptr<State> state) : d(std::move(state)) {}
    void release();

    std::shared_ptr<State> d;
};
