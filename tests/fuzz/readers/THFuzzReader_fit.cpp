// FIT activity files: the decoder reads the whole file into the dive listener, which keeps the
// dive's records, gases, tanks and events.
//
// A mutated file nearly always breaks its data size or CRCs, and the decoder refuses such a file
// before reading one record. So that the mutations reach the records, every file of the stream
// is framed right first: its data size cut to the bytes there are, its header and file CRCs set.

#include "THFuzzReaders.h"

#include "foreign/fit/THFitReader.h"
#include "platform/fit/THFitDecoder.h"

#include <cstdint>

namespace {

void putU16(QByteArray &bytes, qsizetype at, std::uint16_t value)
{
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char(value >> 8);
}

QByteArray framedRight(QByteArray bytes)
{
    using THFit::THFitDecoder;
    qsizetype start = 0;
    while (bytes.size() - start >= 14) {
        const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData());
        const int headerSize = data[start];
        if (headerSize < 12 || headerSize + 2 > bytes.size() - start)
            break;
        const qsizetype room = bytes.size() - start - headerSize - 2;
        qsizetype dataSize = qsizetype(data[start + 4]) | qsizetype(data[start + 5]) << 8
                             | qsizetype(data[start + 6]) << 16 | qsizetype(data[start + 7]) << 24;
        if (dataSize > room) {
            dataSize = room;
            for (int i = 0; i < 4; ++i)
                bytes[start + 4 + i] = char((dataSize >> (8 * i)) & 0xFF);
        }
        // A header CRC of 0 stands for none; keep that choice of the input.
        if (headerSize >= 14 && (data[start + 12] != 0 || data[start + 13] != 0))
            putU16(bytes, start + 12, THFitDecoder::crc(QByteArrayView(bytes.constData() + start, 12)));
        const qsizetype end = start + headerSize + dataSize;
        putU16(bytes, end, THFitDecoder::crc(QByteArrayView(bytes.constData() + start, end - start)));
        start = end + 2;
    }
    return bytes;
}

void readFit(const QByteArray &input)
{
    THFitReader reader;
    reader.decodeData(framedRight(input));
}

}

TH_FUZZ_READER("fit", readFit);
