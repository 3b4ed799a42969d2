#include "THDecodedDive.h"

#include "samples/THSampleTemperatures.h"

#include <cmath>

void THDecodedDive::setPartialPressuresAlongTanks(std::vector<THSample> &samples,
                                                  const std::vector<THDecodedTank> &tanks)
{
    if (tanks.empty())
        return;
    size_t current = 0;
    double elapsed = 0;
    for (THSample &sample : samples) {
        if (sample.time >= tanks[current].duration + elapsed) {
            elapsed += tanks[current].duration;
            if (current + 1 < tanks.size())
                ++current;
        }
        sample.ppo2 = float((sample.depth + 10.0) / 10.0 * tanks[current].oxygen / 100.0);
    }
}

bool THDecodedDive::carriesTemperatures() const
{
    if (hasTemp.valueOr(false) || THSampleTemperatures::hasMissingReadings(samples))
        return true;
    return profileBlob == THProfileBlob::Version4 && (sampleOptions & THSampleOptionTemp) != 0;
}

void THDecodedDive::settleTemperatures()
{
    if (!carriesTemperatures())
        return;
    const THSampleTemperatures::Range readings = THSampleTemperatures::settle(samples);
    hasTemp = readings.hasReading();
    if (profileBlob == THProfileBlob::Version4) {
        if (readings.hasReading())
            sampleOptions |= THSampleOptionTemp;
        else
            sampleOptions &= ~THSampleOptions(THSampleOptionTemp);
    }
    if (!tempLow.hasValue())
        tempLow.setOptional(readings.low);
    if (!tempHigh.hasValue())
        tempHigh.setOptional(readings.high);
}

namespace {

// A given value that is not a finite number is given as absent.
void keepFinite(THDecodedValue<double> &value)
{
    if (value.hasValue() && !std::isfinite(*value.optional()))
        value.setAbsent();
}

}

void THDecodedDive::keepPossibleValues()
{
    for (THDecodedValue<double> *value :
         {&maxDepth, &averageDepth, &sampleInterval, &cns, &rgbmPercent, &surfaceInterval, &setPointHigh, &setPointLow})
        keepFinite(*value);
    if (carriesTemperatures()) {
        for (THSample &sample : samples)
            if (!THSampleTemperatures::isReading(sample.temp))
                sample.temp = THSampleTemperatures::kNoReading;
    }
    for (THDecodedValue<double> *water : {&tempLow, &tempHigh})
        if (water->hasValue() && !THSampleTemperatures::isReading(*water->optional()))
            water->setAbsent();
    if (airTemp.hasValue() && !THSampleTemperatures::airValue(*airTemp.optional()))
        airTemp.setAbsent();
}
