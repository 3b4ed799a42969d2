#include "samples/THSampleUtils.h"

#include "platform/THLog.h"
#include "samples/THSampleBlob.h"

#include <cmath>

namespace {

std::vector<THSample> samplesOrLog(THSampleBlob::ReadResult result, qsizetype size)
{
    switch (result.status) {
    case THSampleBlob::Status::Ok:
        break;
    case THSampleBlob::Status::UnknownVersion:
        THLog(QStringLiteral("[Samples] Invalid Profile Version: %1").arg(result.version));
        break;
    case THSampleBlob::Status::TooLarge:
        THLog(QStringLiteral("[Samples] Profile data of %1 bytes is larger than the %2 bytes accepted")
                  .arg(size)
                  .arg(THSampleBlob::kMaximumSize));
        break;
    case THSampleBlob::Status::Truncated:
    case THSampleBlob::Status::Damaged:
        THLog(QStringLiteral("[Samples] Damaged profile data (version %1, %2 bytes) was not read")
                  .arg(result.version)
                  .arg(size));
        break;
    }
    return std::move(result.samples);
}

}

namespace THSampleUtils {

std::vector<THSample> sampleArrayFromData(const QByteArray &data)
{
    return samplesOrLog(THSampleBlob::read(data), data.size());
}

std::vector<THSample> sampleArrayFromDataV1(const QByteArray &data)
{
    return samplesOrLog(THSampleBlob::readVersion1(data), data.size());
}

std::vector<THSample> sampleArrayFromDataV2(const QByteArray &data)
{
    return samplesOrLog(THSampleBlob::readVersion2(data), data.size());
}

THSampleOptions optionsFromData(const QByteArray &data)
{
    return THSampleBlob::options(data);
}

QByteArray sampleDataForArrayOfSamples(std::span<const THSample> samples, THSampleOptions options)
{
    QByteArray blob = THSampleBlob::writeVersion4(samples, options);
    if (blob.isEmpty())
        THLog(QStringLiteral("[Samples] A profile of %1 samples is too large to store").arg(samples.size()));
    return blob;
}

THSampleList samplesForObjectID(const THManagedObjectID &objectID, const QByteArray &blob)
{
    return THSampleCache::shared().samplesForObjectID(objectID, blob);
}

void resetCacheForObjectID(const THManagedObjectID &objectID)
{
    THSampleCache::shared().resetCacheForObjectID(objectID);
}

void resetSampleCache()
{
    THSampleCache::shared().clear();
}

qint64 sampleIndexFromSamples(std::span<const THSample> samples, double time)
{
    const qint64 count = qint64(samples.size());
    if (count == 0)
        return -1;

    // Bisection; indices stay within [0, count - 1] whatever the order of the times.
    qint64 lo = 0;
    qint64 hi = count - 1;
    qint64 mid = hi / 2;
    while (hi >= lo) {
        const double t = samples[std::size_t(mid)].time;
        if (time > t) {
            lo = mid + 1;
        } else if (time == t) {
            break;
        } else {
            hi = mid - 1;
        }
        mid = (lo + hi) / 2; // truncates toward zero, so never below 0
    }
    if (lo >= count)
        lo = count - 1;

    const double toMid = std::fabs(time - double(samples[std::size_t(mid)].time));
    const double toLo = std::fabs(time - double(samples[std::size_t(lo)].time));
    return toMid > toLo ? lo : mid;
}

}
