/*
 * Requires both the dive's stored flag and the blob's temperature field, so either one missing
 * means no readings.
 */
#include "interchange/THProfileTemperatures.h"

#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "samples/THSampleBlob.h"

namespace THProfileTemperatures {

bool holdsReadings(const THDive &dive)
{
    return dive.valueForKey(THDiveKeys::hasTemp).toBool()
           && THSampleBlob::holdsField(dive.samples(), THSampleOptionTemp);
}

}
