#pragma once

#include "platform/store/THManagedObjectID.h"
#include "samples/THSample.h"
#include "samples/THSampleCache.h"
#include "samples/THSampleOptions.h"

#include <QByteArray>

#include <span>
#include <vector>

// The codec of a dive's stored profile (see THSampleBlob for the layout), the process-wide cache
// of decoded profiles and the nearest-sample search. Nothing here reports an error: what cannot be
// read gives an empty list, and is logged.
namespace THSampleUtils {

// The samples of a blob of version 1 to 4 in blob order; empty when nothing can be read. An
// unknown version is logged as "Invalid Profile Version: %d"; a damaged or oversized blob is
// logged too.
std::vector<THSample> sampleArrayFromData(const QByteArray &data);
std::vector<THSample> sampleArrayFromDataV1(const QByteArray &data);
std::vector<THSample> sampleArrayFromDataV2(const QByteArray &data);

// The options word of a blob of version 2 or later; 0 otherwise.
THSampleOptions optionsFromData(const QByteArray &data);

// A new version 4 blob of the samples with the fields the options choose. Empty (and logged)
// when the blob would exceed the largest one readers accept.
QByteArray sampleDataForArrayOfSamples(std::span<const THSample> samples, THSampleOptions options);

// The decoded samples of a dive's blob, through the shared cache (see THSampleCache).
THSampleList samplesForObjectID(const THManagedObjectID &objectID, const QByteArray &blob);
void resetCacheForObjectID(const THManagedObjectID &objectID);
void resetSampleCache();

// The index of the sample nearest time (seconds) in samples ordered by time; at equal distance
// the earlier one. -1 for no samples.
qint64 sampleIndexFromSamples(std::span<const THSample> samples, double time);

}
