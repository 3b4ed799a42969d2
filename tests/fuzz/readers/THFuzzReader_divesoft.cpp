// Divesoft logs: the header test and the walk over the 16-byte records.

#include "THFuzzReaders.h"

#include "foreign/divesoft/THDivesoftDecoder.h"

namespace {

void readDivesoft(const QByteArray &input)
{
    THDivesoftDive dive;
    THDivesoftDecoder::decode(input, dive);
}

}

TH_FUZZ_READER("divesoft", readDivesoft);
