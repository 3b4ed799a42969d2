#include "THStoreFaultPoint.h"

#include <atomic>

namespace {
std::atomic<THStoreFaultPoint::Handler> g_handler{nullptr};
}

void THStoreFaultPoint::setHandler(Handler handler)
{
    g_handler.store(handler);
}

void THStoreFaultPoint::reach(const char *point)
{
    if (Handler handler = g_handler.load())
        handler(point);
}
