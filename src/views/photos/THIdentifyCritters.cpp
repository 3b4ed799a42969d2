#include "THIdentifyCritters.h"

namespace THIdentifyCritters {

namespace {
Maker &registered()
{
    static Maker maker;
    return maker;
}
}

void setMaker(Maker maker)
{
    registered() = std::move(maker);
}

const Maker &maker()
{
    return registered();
}

}
