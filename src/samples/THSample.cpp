/*
 * Converts a sample's depth, temperature and two cylinder pressures between the stored fields and
 * display units, leaving the arithmetic to THConversionFunctions.
 */
#include "samples/THSample.h"

#include "util/THConversionFunctions.h"

using namespace THConversionFunctions;

double THSample::displayDepth() const
{
    return convertedDistance(depth);
}

void THSample::setDisplayDepth(double value)
{
    // The field is a float, so narrowing may change the last digits and a value read back need not
    // match exactly.
    depth = static_cast<float>(convertedDistanceForSaveWithDisplayValue(value));
}

double THSample::displayTemperature() const
{
    return convertedTemp(temp);
}

void THSample::setDisplayTemperature(double value)
{
    temp = static_cast<float>(convertedTempForStoring(value));
}

double THSample::displayPressure() const
{
    return convertedPressure(air);
}

void THSample::setDisplayPressure(double value)
{
    air = static_cast<float>(convertedPressureForSaveWithDisplayValue(value));
}

double THSample::displayPressure2() const
{
    return convertedPressure(air2);
}

void THSample::setDisplayPressure2(double value)
{
    air2 = static_cast<float>(convertedPressureForSaveWithDisplayValue(value));
}
