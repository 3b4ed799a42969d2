#include "samples/THUtilities+Samples.h"

#include "platform/THLog.h"
#include "samples/THSampleBlob.h"

namespace THUtilities {

QByteArray sampleDataForArrayOfSamples(std::span<const THSample> samples)
{
    QByteArray blob = THSampleBlob::writeVersion1(samples);
    if (blob.isEmpty())
        THLog(QStringLiteral("[Samples] A profile of %1 samples is too large to store").arg(samples.size()));
    return blob;
}

}
