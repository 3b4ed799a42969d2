// Seabear and Suex CSV files: header lines, the column header and the data rows of one dive.

#include "THFuzzReaders.h"

#include "foreign/seabear/THSeabearDecoder.h"

namespace {

void readSeabear(const QByteArray &input)
{
    const std::optional<THSeabearDive> dive = THSeabearDecoder::decode(input);
    (void)dive;
}

}

TH_FUZZ_READER("seabear", readSeabear);
