#pragma once

#include "samples/THSample.h"

#include <QByteArray>

#include <span>

namespace THUtilities {

// A version 1 (plain) profile blob of the samples: time, depth, air, ndt, ppo2 and temp of each;
// other fields are dropped. Empty (and logged) when the blob would exceed the largest one
// readers accept.
QByteArray sampleDataForArrayOfSamples(std::span<const THSample> samples);

}
