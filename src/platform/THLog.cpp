#include "THLog.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>

namespace {
// Held shared while a line is written and exclusively while the sink is swapped, so that a sink
// replaced on one thread is no longer running on any other once setSink returns (a test's
// recorder may be destroyed right after). A sink therefore must not call setSink itself.
std::shared_mutex &sinkLock()
{
    static std::shared_mutex m;
    return m;
}
THLogging::Sink &sinkSlot()
{
    static THLogging::Sink s;
    return s;
}
}

void THLog(const QString &line)
{
    std::shared_lock lock(sinkLock());
    if (const THLogging::Sink &sink = sinkSlot()) {
        sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fprintf(stderr, "%s\n", bytes.constData());
}

THLogging::Sink THLogging::setSink(Sink sink)
{
    std::unique_lock lock(sinkLock());
    Sink previous = std::move(sinkSlot());
    sinkSlot() = std::move(sink);
    return previous;
}
