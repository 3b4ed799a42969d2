#pragma once

// What a piece of work cost the whole test process (readers and peers work on threads of their
// own): processor time, and the peak of its resident memory, for bounds on hostile input.

#include <QtGlobal>

#include <sys/resource.h>
#include <time.h>

namespace THBoundsTest {

inline qint64 processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

inline long peakMemoryKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}
