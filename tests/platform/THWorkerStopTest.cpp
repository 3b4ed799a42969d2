// Work deep inside a worker's body asks whether to stop: the body's cancel, a stop check its
// thread installed, and the check handed to a thread that works for it.

#include "platform/THWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(WorkerStop, TheCancelAStopCheckAndAThreadWorkingForTheBodySeeTheRequest)
{
    EXPECT_FALSE(THWorker::stopRequested()); // no worker's body runs here

    std::atomic_bool flag{false};
    std::atomic_int phase{0};
    std::atomic_bool seenBefore{true}, seenByCancel{false}, seenByHelper{false}, seenByCheck{false};
    THWorker worker = THWorker::start(
        QStringLiteral("test"),
        [&] {
            seenBefore = THWorker::stopRequested();
            phase = 1;
            while (phase != 2)
                std::this_thread::yield();
            seenByCancel = THWorker::stopRequested();
            // A thread that works for the body answers as the body's thread does.
            std::thread helper([&, check = THWorker::stopCheckOfThisThread()] {
                const THWorker::StopCheck installed(check);
                seenByHelper = THWorker::stopRequested();
            });
            helper.join();
        },
        [] {});
    while (phase != 1)
        std::this_thread::yield();
    worker.cancel();
    phase = 2;
    worker.wait();
    EXPECT_FALSE(seenBefore);
    EXPECT_TRUE(seenByCancel);
    EXPECT_TRUE(seenByHelper);

    // A body whose stop is a flag of its own installs a check that reads it.
    THWorker flagged = THWorker::start(QStringLiteral("test"), [&] {
        const THWorker::StopCheck check([&flag] { return flag.load(); });
        const bool before = THWorker::stopRequested();
        flag = true;
        seenByCheck = !before && THWorker::stopRequested();
    });
    flagged.wait();
    EXPECT_TRUE(seenByCheck);
    EXPECT_FALSE(THWorker::stopRequested()); // the check went with its scope on the other thread
}
