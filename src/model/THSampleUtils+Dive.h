#pragma once

#include "samples/THSampleCache.h"

class THDive;

// The dive-taking forms of the sample cache operations: a dive's decoded profile is kept under
// its object id.
namespace THSampleUtils {

// The dive's samples from its stored blob, through the shared cache. Empty for no dive.
THSampleList samplesForDive(const THDive *dive);
// Drops the dive's entry from the shared cache.
void resetCacheForDive(const THDive *dive);

}
