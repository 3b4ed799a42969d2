#include "model/THStoreWorkerPool.h"

#include <QFile>
#include <QSemaphore>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <vector>

// A sanitizer's allocator keeps freed blocks in its own quarantine or pools and ignores
// malloc_trim, so the resident memory after a free says nothing about what was given back.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TH_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TH_SANITIZER_ALLOCATOR 1
#endif
#endif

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
// what it holds are gone, tasks still waiting for their turn included; asked while none runs,
// at once.
TEST(THStoreWorkerPool, FreedMemoryIsGivenBackOnceNoTaskIsLeft)
{
#ifdef TH_SANITIZER_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory resident whatever is asked of it";
#endif
    std::vector<void *> pins;
    {
        THStoreWorkerPool pool;
        QSemaphore running, gate;
        pool.start([&running, &gate] {
            running.release();
            gate.acquire();
        });
        // Waits for the first: its blocks are freed as it is destroyed, after it returns.
        auto blocks = std::make_shared<Blocks>();
        pins.push_back(blocks->pin);
        pool.start([blocks = std::exchange(blocks, {})] {});
        running.acquire();
        const double holding = residentMB();
        std::atomic<double> told{0};
        THStoreWorkerPool::releaseFreedMemoryWhenIdle([&told] { told = residentMB(); });
        EXPECT_GT(residentMB(), holding - 16) << "nothing was freed yet";
        EXPECT_EQ(told, 0) << "not told before it was given back";
        gate.release();
        pool.waitForDone();
        EXPECT_LT(residentMB(), holding - 64) << "the tasks' freed blocks are given back as the last ends";
        EXPECT_LT(told, holding - 64) << "told once it was given back";
    }
    {
        auto blocks = std::make_unique<Blocks>();
        pins.push_back(blocks->pin);
        blocks.reset();
        const double freed = residentMB();
        THStoreWorkerPool::releaseFreedMemoryWhenIdle();
        EXPECT_LT(residentMB(), freed - 64) << "no task is left: given back at once";
    }
    for (void *pin : pins)
        std::free(pin);
}

}
