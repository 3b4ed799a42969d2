#include "THSampleUtils+Dive.h"

#include "THDive.h"

#include "samples/THSampleUtils.h"

THSampleList THSampleUtils::samplesForDive(const THDive *dive)
{
    if (!dive)
        return std::make_shared<const std::vector<THSample>>();
    return samplesForObjectID(dive->objectID(), dive->samples());
}

void THSampleUtils::resetCacheForDive(const THDive *dive)
{
    if (dive)
        resetCacheForObjectID(dive->objectID());
}
