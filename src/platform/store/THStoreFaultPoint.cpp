/*
 * Keeps two independent process-wide callbacks in atomics, so one thread can swap a handler while
 * another passes a named point.
 */
#include "THStoreFaultPoint.h"

#include <atomic>

namespace {
std::atomic<THStoreFaultPoint::Handler> g_handler{nullptr};
std::atomic<THStoreFaultPoint::FailureHandler> g_failureHandler{nullptr};
}

void THStoreFaultPoint::setHandler(Handler handler)
{
    g_handler.store(handler);
}

void THStoreFaultPoint::reach(const char *point)
{
    // One load serves both the test and the call; loading again could yield null if the handler
    // were removed in between.
    if (Handler handler = g_handler.load())
        handler(point);
}

void THStoreFaultPoint::setFailureHandler(FailureHandler handler)
{
    g_failureHandler.store(handler);
}

bool THStoreFaultPoint::fails(const char *point)
{
    FailureHandler handler = g_failureHandler.load();
    return handler && handler(point);
}
