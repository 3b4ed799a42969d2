#include "samples/THSampleDisplayValues.h"

#include "util/THConversionFunctions.h"

double THSampleDisplayValues::displayAscent() const
{
    return THConversionFunctions::convertedDistance(ascent);
}
