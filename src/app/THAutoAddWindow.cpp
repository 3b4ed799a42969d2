/*
 * Keeps the one registered maker in a function-local static, where an empty std::function counts
 * as none registered.
 */
#include "THAutoAddWindow.h"

namespace THAutoAddWindow {

namespace {
Maker &registered()
{
    static Maker maker;
    return maker;
}
}

void registerMaker(Maker maker)
{
    registered() = std::move(maker);
}

void unregisterMaker()
{
    registered() = nullptr;
}

const Maker *maker()
{
    return registered() ? &registered() : nullptr;
}

}
