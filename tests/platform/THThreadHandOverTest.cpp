#include "platform/THThreadHandOver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <memory>

namespace {
bool waitUntil(const std::function<bool()> &done)
{
    for (int i = 0; i < 500 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return done();
}
}

// The wrapped callable runs once on the thread it is handed to, with what it captured, and is
// gone once it has run (the captured pointer's last owner released).
TEST(ThreadHandOver, RunsOnceWhereItIsSentAndIsReleasedAfter)
{
    QThread worker;
    QObject target;
    target.moveToThread(&worker);
    worker.start();

    auto payload = std::make_shared<int>(7);
    std::weak_ptr<int> watch = payload;
    std::atomic<int> runs{0};
    std::atomic<QThread *> ranOn{nullptr};
    std::atomic<int> seen{0};

    // From here to the worker's event queue, and back to this thread when it ran.
    THThreadHandOver::invoke(&target, [&, payload = std::move(payload)] {
        ranOn = QThread::currentThread();
        seen = *payload;
        THThreadHandOver::invoke(qApp, [&] { ++runs; });
    });
    ASSERT_TRUE(waitUntil([&] { return runs == 1 && watch.expired(); }));
    EXPECT_EQ(ranOn.load(), &worker);
    EXPECT_EQ(seen, 7);

    // Blocking: the call has happened when invoke returns.
    std::atomic<bool> blocked{false};
    THThreadHandOver::invoke(
        &target, [&] { blocked = true; }, Qt::BlockingQueuedConnection);
    EXPECT_TRUE(blocked);

    // A pool thread.
    QThreadPool pool;
    std::atomic<QThread *> pooledOn{nullptr};
    THThreadHandOver::start(&pool, [&] { pooledOn = QThread::currentThread(); });
    pool.waitForDone();
    EXPECT_NE(pooledOn.load(), nullptr);
    EXPECT_NE(pooledOn.load(), QThread::currentThread());

    worker.quit();
    worker.wait();
    EXPECT_EQ(runs, 1);
}
