#include "model/THStoreWorkerPool.h"

#include <QFile>
#include <QSemaphore>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// The process's resident memory (MB).
double residentMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return -1;
}

constexpr size_t kBlock = 4096;
constexpr size_t kHeld = 96u << 20;

// Small blocks written (so resident), freed when the holder goes, and one block after them that
// stays (the caller frees it): it keeps the heap's top in use, so the allocator keeps the freed
// ones resident until it is asked to give them back.
struct Blocks {
    std::vector<void *> blocks;
    void *pin = nullptr;
    Blocks()
    {
        for (size_t i = 0; i < kHeld / kBlock; ++i) {
            auto *block = static_cast<volatile char *>(std::malloc(kBlock));
            for (size_t at = 0; at < kBlock; at += 512)
                block[at] = char(at);
            blocks.push_back(const_cast<char *>(block));
        }
        pin = std::malloc(kBlock);
    }
    Blocks(const Blocks &) = delete;
    Blocks &operator=(const Blocks &) = delete;
    ~Blocks()
    {
        for (void *block : blocks)
            std::free(block);
    }
};

// Asked while a task runs, the memory is given back as the last task ends, after the task and
// what it holds are gone; asked while none runs, at once.
TEST(THStoreWorkerPool, FreedMemoryIsGivenBackOnceNoTaskRuns)
{
    std::vector<void *> pins;
    {
        THStoreWorkerPool pool;
        QSemaphore running, gate;
        auto blocks = std::make_shared<Blocks>();
        pins.push_back(blocks->pin);
        // The blocks are freed as the task is destroyed, after it returns.
        pool.start([&running, &gate, blocks = std::exchange(blocks, {})] {
            running.release();
            gate.acquire();
        });
        running.acquire();
        const double holding = residentMB();
        THStoreWorkerPool::releaseFreedMemoryWhenIdle();
        EXPECT_GT(residentMB(), holding - 16) << "nothing was freed yet";
        gate.release();
        pool.waitForDone();
        EXPECT_LT(residentMB(), holding - 64) << "the task's freed blocks are given back as it ends";
    }
    {
        auto blocks = std::make_unique<Blocks>();
        pins.push_back(blocks->pin);
        blocks.reset();
        const double freed = residentMB();
        THStoreWorkerPool::releaseFreedMemoryWhenIdle();
        EXPECT_LT(residentMB(), freed - 64) << "no task runs: given back at once";
    }
    for (void *pin : pins)
        std::free(pin);
}

}
