// Oceanic text exports: the file cut into dive blocks, each block read into a dive with the
// model and serial carried from block to block.

#include "THFuzzReaders.h"

#include "download/THOceanicText.h"

namespace {

void readOceanic(const QByteArray &input)
{
    THOceanicText::Carry carry;
    for (const QStringList &block : THOceanicText::blocksOfFile(input)) {
        const THOceanicText::Dive dive = THOceanicText::decodeBlock(block, carry);
        (void)dive;
    }
}

}

TH_FUZZ_READER("oceanic", readOceanic);
