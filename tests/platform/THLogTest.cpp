#include "platform/THLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

// A sink replaced while another thread is still writing a line into it has finished that line
// when setSink returns: a recorder that then goes out of scope is never written into again.
TEST(Logging, ReplacingTheSinkWaitsForTheLineBeingWritten)
{
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    const THLogging::Sink previous = THLogging::setSink([&](const QString &) {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        finished = true;
    });
    std::thread writer([] { THLog(QStringLiteral("[Test] a slow line")); });
    while (!entered)
        std::this_thread::yield();
    THLogging::setSink(previous);
    EXPECT_TRUE(finished);
    writer.join();
}
