#include "THStoreMemory.h"

#include <cstdlib> // defines __GLIBC__ on the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>
#endif

void THStoreMemory::releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void THStoreMemory::prepareHeap()
{
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    // The heap grows (and is trimmed back to) this much beyond what is asked; blocks up to half
    // of it come from the heap too, rather than from fresh mappings of their own.
    constexpr size_t kStep = size_t(64) << 20;
    mallopt(M_TOP_PAD, int(kStep));
    mallopt(M_MMAP_THRESHOLD, int(kStep / 2));
    // Grows the heap by a step now: blocks until the break moves, then given back to its top.
    const void *before = sbrk(0);
    std::vector<void *> blocks;
    while (sbrk(0) == before && blocks.size() < 64)
        blocks.push_back(malloc(256 * 1024));
    for (void *block : blocks)
        free(block);
    // Pages of the heap as it is now may be huge ones; a later growth beyond it gets small ones.
    if (FILE *maps = std::fopen("/proc/self/maps", "re")) {
        char line[512];
        while (std::fgets(line, sizeof line, maps)) {
            unsigned long start = 0, end = 0;
            if (std::strstr(line, "[heap]") && std::sscanf(line, "%lx-%lx", &start, &end) == 2 && end > start)
                madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
        }
        std::fclose(maps);
    }
#endif
}
