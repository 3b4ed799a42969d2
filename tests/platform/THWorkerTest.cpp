#include "platform/THWorker.h"
#include "platform/THThreadHandOver.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <memory>

// Letting the owner go stops the work and returns only after the thread has ended and let go of
// what the body held; the running list follows.
TEST(Worker, LettingTheOwnerGoCancelsAndWaitsForTheThread)
{
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    std::atomic<bool> started{false};
    {
        THWorker worker = THWorker::start(
            QStringLiteral("spinning"),
            [stop, held = std::move(held), &started] {
                started = true;
                while (!stop->load())
                    QThread::msleep(1);
            },
            [stop] { stop->store(true); });
        ASSERT_TRUE(THTest::waitUntil([&] { return started.load(); }));
        EXPECT_TRUE(worker.isRunning());
        EXPECT_TRUE(THWorker::runningNames().contains(QStringLiteral("spinning")));

        // Moving the owner keeps the one thread; assigning over a running one ends that first.
        THWorker moved = std::move(worker);
        EXPECT_FALSE(worker.isValid());
        EXPECT_TRUE(moved.isRunning());
    }
    EXPECT_TRUE(stop->load());
    EXPECT_TRUE(watch.expired()) << "the body's captures are gone once the owner has waited";
    EXPECT_FALSE(THWorker::runningNames().contains(QStringLiteral("spinning")));

    // A body that ends by itself: wait() returns, and cancelling an ended one does nothing.
    std::atomic<int> runs{0};
    THWorker once = THWorker::start(QStringLiteral("once"), [&runs] { ++runs; });
    once.wait();
    EXPECT_FALSE(once.isValid());
    once.cancel();
    EXPECT_EQ(runs.load(), 1);
}

// Waiting on the application's thread keeps its events coming: a body blocked on a call it
// queued there goes on, and its queued reports arrive in order before the wait returns.
TEST(Worker, WaitingOnTheApplicationsThreadDeliversTheBodysCalls)
{
    QObject receiver;
    QStringList reports;
    THWorker worker = THWorker::start(QStringLiteral("reporting"), [&receiver, &reports] {
        for (int i = 0; i < 3; ++i)
            THThreadHandOver::invoke(&receiver, [&reports, i] { reports.append(QString::number(i)); });
        THThreadHandOver::invoke(
            &receiver, [&reports] { reports.append(QStringLiteral("blocking")); }, Qt::BlockingQueuedConnection);
        THThreadHandOver::invoke(&receiver, [&reports] { reports.append(QStringLiteral("last")); });
    });
    worker.wait();
    // The last report was queued before the body returned; it may still be in the queue.
    THTest::waitUntil([&] { return reports.size() == 5; }, 1000);
    EXPECT_EQ(reports, QStringList({"0", "1", "2", "blocking", "last"}));
}

// An owner that only the body kept alive goes on the worker's own thread: the thread cannot wait
// for itself, so the application's thread joins it; nothing deadlocks or stays running.
TEST(Worker, AnOwnerLetGoByItsOwnThreadIsJoinedByTheApplication)
{
    struct Task {
        THWorker worker;
    };
    THTest::LogCapture log;
    auto task = std::make_shared<Task>();
    std::atomic<bool> go{false};
    task->worker = THWorker::start(QStringLiteral("self-held"), [task, &go] {
        while (!go.load())
            QThread::msleep(1);
    });
    std::weak_ptr<Task> watch = task;
    task.reset(); // the body's capture is now the only owner
    go = true;
    ASSERT_TRUE(THTest::waitUntil([&] { return watch.expired(); }));
    EXPECT_TRUE(THTest::waitUntil([] { return !THWorker::runningNames().contains(QStringLiteral("self-held")); }));
    EXPECT_TRUE(log.contains(QStringLiteral("was let go by its own thread")));
}

// A quit asks the work it does not own to stop: only bodies with a cancel are offered as
// stoppable, and only until their cancel was asked; cancelRunning asks each running one, not an
// ended one, and leaves the work without a cancel running; the owners still wait.
TEST(Worker, CancelRunningAsksTheBodiesThatCanStop)
{
    auto release = std::make_shared<std::atomic<bool>>(false);
    struct Stoppable {
        std::atomic<int> asked{0};
        std::atomic<bool> stop{false};
    };
    auto first = std::make_shared<Stoppable>();
    auto second = std::make_shared<Stoppable>();
    auto stoppable = [release](const std::shared_ptr<Stoppable> &s) {
        return std::pair{[release, s] {
                             while (!s->stop.load() && !release->load())
                                 QThread::msleep(1);
                         },
                         [s] {
                             ++s->asked;
                             s->stop = true;
                         }};
    };
    auto [firstBody, firstCancel] = stoppable(first);
    auto [secondBody, secondCancel] = stoppable(second);
    THWorker a = THWorker::start(QStringLiteral("stoppable-a"), firstBody, firstCancel);
    THWorker b = THWorker::start(QStringLiteral("stoppable-b"), secondBody, secondCancel);
    std::atomic<bool> unstoppableEnded{false};
    THWorker c = THWorker::start(QStringLiteral("unstoppable"), [release, &unstoppableEnded] {
        while (!release->load())
            QThread::msleep(1);
        unstoppableEnded = true;
    });
    const auto ours = [](const QStringList &names) {
        QStringList kept;
        for (const QString &name : names)
            if (name.startsWith(QStringLiteral("stoppable")) || name == QStringLiteral("unstoppable"))
                kept.append(name);
        return kept;
    };
    EXPECT_EQ(ours(THWorker::stoppableNames()),
              (QStringList{QStringLiteral("stoppable-a"), QStringLiteral("stoppable-b")}));

    b.cancel();
    EXPECT_EQ(ours(THWorker::stoppableNames()), QStringList{QStringLiteral("stoppable-a")})
        << "a body asked to stop is no longer offered";
    b.wait();

    THWorker::cancelRunning();
    a.wait();
    EXPECT_EQ(first->asked.load(), 1);
    EXPECT_EQ(second->asked.load(), 1) << "an ended body's cancel is not called";
    EXPECT_TRUE(c.isRunning()) << "work without a cancel goes on";
    EXPECT_TRUE(ours(THWorker::stoppableNames()).isEmpty());
    *release = true;
    c.wait();
    EXPECT_TRUE(unstoppableEnded.load());
}
