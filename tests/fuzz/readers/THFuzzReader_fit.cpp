// FIT activity files: the decoder reads the whole file into the dive listener, which keeps the
// dive's records, gases, tanks and events.

#include "THFuzzReaders.h"

#include "foreign/fit/THFitReader.h"

namespace {

void readFit(const QByteArray &input)
{
    THFitReader reader;
    reader.decodeData(input);
}

}

TH_FUZZ_READER("fit", readFit);
