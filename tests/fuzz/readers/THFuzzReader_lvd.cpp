// Liquivision logs: the decoder reads a whole ".lvd" file into dives with their merged points.

#include "THFuzzReaders.h"

#include "foreign/lvd/THLvdDecoder.h"

namespace {

void readLvd(const QByteArray &input)
{
    const THLvdFile file = THLvdDecoder::decode(input);
    (void)file;
}

}

TH_FUZZ_READER("lvd", readLvd);
