/*
 * Decodes a stream of one or more FIT files laid end to end, walking it twice with the same
 * function. The first walk has no listener and checks headers, CRCs, definitions and record
 * bounds; the second hands each data message to the listener, so a fault in a later file still
 * stops delivery from the first one. Within a file, a definition record sets the layout for its
 * local type, and later data records of that type are read through it.
 */
#include "THFitDecoder.h"

#include "platform/fit/THFitProfile.h"

#include <array>

namespace THFit {

namespace {

// Neither reader checks bounds; the caller must make sure the bytes are there first.
struct Reader {
    const std::uint8_t *data;
    qsizetype size;

    std::uint16_t u16(qsizetype at, bool bigEndian = false) const
    {
        return bigEndian ? std::uint16_t(data[at] << 8 | data[at + 1]) : std::uint16_t(data[at] | data[at + 1] << 8);
    }
    std::uint32_t u32(qsizetype at) const
    {
        // Each byte is widened before its shift, because a top byte of 0x80 or more shifted by 24
        // would not fit a signed int.
        return std::uint32_t(data[at]) | std::uint32_t(data[at + 1]) << 8 | std::uint32_t(data[at + 2]) << 16
               | std::uint32_t(data[at + 3]) << 24;
    }
};

// Walks one file of the stream (header, records, CRC) starting at start; delivers the data
// messages when deliver is set. Answers the position after the file, or nothing with *error.
std::optional<qsizetype> walkFile(const Reader &in, qsizetype start, const THFitDecoder::Listener *deliver,
                                  int &records, DecodeResult &result)
{
    // Keeps the reason in the result and gives the empty answer, so a failed check ends the walk
    // in one statement.
    auto fail = [&](const QString &why) -> std::optional<qsizetype> {
        result.error = why;
        return std::nullopt;
    };
    const qsizetype left = in.size - start;
    if (left < 12)
        return fail(QStringLiteral("the file is too short for a FIT header"));
    const int headerSize = in.data[start];
    if (headerSize < 12 || headerSize > left)
        return fail(QStringLiteral("the header size %1 is not possible").arg(headerSize));
    if (in.data[start + 8] != '.' || in.data[start + 9] != 'F' || in.data[start + 10] != 'I'
        || in.data[start + 11] != 'T')
        return fail(QStringLiteral("the header does not name the FIT format"));
    // A 12-byte header has no room for a CRC, and a stated CRC of 0 means none was given; both are
    // accepted without setting headerCrcChecked.
    if (headerSize >= 14) {
        const std::uint16_t stated = in.u16(start + 12);
        if (stated != 0) {
            if (THFitDecoder::crc(QByteArrayView(in.data + start, 12)) != stated)
                return fail(QStringLiteral("the header CRC is wrong"));
            result.headerCrcChecked = true;
        }
    }
    const qsizetype dataSize = in.u32(start + 4);
    const qsizetype end = start + headerSize + dataSize;
    // Two bytes stay reserved for the file CRC. With a 14-byte header and 100 data bytes, the CRC
    // sits at start + 114 and the next file begins at start + 116. This test must come before the
    // CRC is computed, since it keeps end inside the buffer.
    if (dataSize > left - headerSize - 2)
        return fail(QStringLiteral("the data size %1 runs past the end of the file").arg(dataSize));
    // The checking pass looks at the CRC; the delivering pass walks a file already checked.
    if (!deliver && THFitDecoder::crc(QByteArrayView(in.data + start, end - start)) != in.u16(end))
        return fail(QStringLiteral("the file CRC is wrong"));

    // One slot for each value of the header's low four bits. Slots and last timestamp start empty
    // in each file, so a chained file can't lean on definitions from the one before.
    std::array<std::optional<MessageDefinition>, 16> local;
    std::optional<std::uint32_t> lastTimestamp;
    qsizetype pos = start + headerSize;
    while (pos < end) {
        // The counter belongs to the caller and runs on across chained files; definitions count as
        // well as data messages.
        if (++records > THFitDecoder::kMaximumRecords)
            return fail(QStringLiteral("more than %1 records").arg(THFitDecoder::kMaximumRecords));
        const std::uint8_t header = in.data[pos++];
        if (!(header & 0x80) && (header & 0x40)) {
            // A definition message.
            if (end - pos < 5)
                return fail(QStringLiteral("a definition runs past the data"));
            MessageDefinition definition;
            const std::uint8_t architecture = in.data[pos + 1];
            if (architecture > 1)
                return fail(QStringLiteral("a definition names an unknown byte order"));
            definition.bigEndian = architecture == 1;
            definition.globalNumber = in.u16(pos + 2, definition.bigEndian);
            const int fields = in.data[pos + 4];
            pos += 5;
            if (end - pos < 3 * fields)
                return fail(QStringLiteral("a definition runs past the data"));
            std::uint32_t offset = 0;
            for (int i = 0; i < fields; ++i, pos += 3) {
                FieldDefinition field;
                field.number = in.data[pos];
                field.size = in.data[pos + 1];
                // Only the low five bits tell the types apart, so 0x84 becomes 4.
                field.baseType = in.data[pos + 2] & 0x1F;
                // An unknown type has size 0, which has to be tested before the remainder is
                // taken.
                const int elementSize = THFitDecoder::baseTypeSize(field.baseType);
                // A size that is no whole number of elements is kept as bytes.
                if (elementSize == 0 || field.size % elementSize != 0)
                    field.baseType = Byte;
                // Fits 16 bits: at most 254 fields of 255 bytes come before the last one, which
                // makes 64770.
                field.offset = std::uint16_t(offset);
                offset += field.size;
                definition.fields.push_back(field);
                // Positions count from 1 so that 0 can mean "no such field". When a number appears
                // twice, the first field keeps it.
                if (!definition.position[field.number])
                    definition.position[field.number] = std::uint16_t(definition.fields.size());
            }
            if (header & 0x20) {
                if (end - pos < 1)
                    return fail(QStringLiteral("a definition runs past the data"));
                const int developerFields = in.data[pos++];
                if (end - pos < 3 * developerFields)
                    return fail(QStringLiteral("a definition runs past the data"));
                // Developer fields get no entry, but their sizes count towards the content, so the
                // walk steps over them to the next record.
                for (int i = 0; i < developerFields; ++i, pos += 3)
                    offset += in.data[pos + 1];
            }
            definition.contentSize = offset;
            // Replaces an earlier definition of the same local type; data records from here on use
            // the new layout.
            local[header & 0x0F] = std::move(definition);
            continue;
        }
        // A compressed header has two bits for the local type and five for the time: 0xA5 is type
        // 1 with time offset 5.
        const int type = (header & 0x80) ? (header >> 5) & 0x03 : header & 0x0F;
        std::optional<std::uint32_t> compressed;
        if (header & 0x80) {
            if (!lastTimestamp)
                return fail(QStringLiteral("a compressed timestamp without an earlier timestamp"));
            const std::uint32_t timeOffset = header & 0x1F;
            // The five bits replace the low bits of the last timestamp, and a smaller value means
            // they wrapped. After 1000 (992 + 8), offset 10 gives 1002, while offset 5 gives 997 +
            // 32 = 1029.
            std::uint32_t timestamp = (*lastTimestamp & ~0x1Fu) + timeOffset;
            if (timeOffset < (*lastTimestamp & 0x1Fu))
                timestamp += 0x20;
            compressed = timestamp;
            lastTimestamp = timestamp;
        }
        if (!local[type])
            return fail(QStringLiteral("a data message of local type %1 has no definition").arg(type));
        const MessageDefinition &definition = *local[type];
        if (end - pos < qsizetype(definition.contentSize))
            return fail(QStringLiteral("a data message runs past the data"));
        const THFitMessage message(definition, in.data + pos, compressed);
        // A message's own timestamp becomes the base for later compressed headers only when valid;
        // a compressed one was already stored above.
        if (!compressed && message.isValid(THFitProfile::kTimestamp))
            lastTimestamp = std::uint32_t(*message.raw(THFitProfile::kTimestamp));
        if (deliver) {
            (*deliver)(message);
            ++result.messages;
        }
        pos += definition.contentSize;
    }
    return end + 2;
}

}

namespace {

// The CRC of every byte value, from the bit-by-bit definition.
constexpr std::array<std::uint16_t, 256> crcTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        std::uint16_t crc = std::uint16_t(byte);
        // 0xA001 is 0x8005 with its bits reversed, matching the shift towards the low end. Entry 1
        // ends as 0xC0C1.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ 0xA001) : std::uint16_t(crc >> 1);
        table[byte] = crc;
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = crcTable();

}

// Passing an earlier result as start continues the sum over a further piece; empty input returns
// start unchanged.
std::uint16_t THFitDecoder::crc(QByteArrayView bytes, std::uint16_t start)
{
    std::uint16_t crc = start;
    for (char c : bytes)
        crc = std::uint16_t((crc >> 8) ^ kCrcTable[(crc ^ std::uint8_t(c)) & 0xFF]);
    return crc;
}

// Masks the code itself, so a type byte works with or without its upper bits.
int THFitDecoder::baseTypeSize(std::uint8_t baseType)
{
    switch (baseType & 0x1F) {
    case Enum:
    case SInt8:
    case UInt8:
    case String:
    case UInt8z:
    case Byte:
        return 1;
    case SInt16:
    case UInt16:
    case UInt16z:
        return 2;
    case SInt32:
    case UInt32:
    case Float32:
    case UInt32z:
        return 4;
    case Float64:
    case SInt64:
    case UInt64:
    case UInt64z:
        return 8;
    default:
        return 0;
    }
}

// On refusal ok stays false and error holds the reason. Empty input is refused too, because the
// loop body runs once and finds no header. Stray bytes after the last file are taken for another
// file and must pass the same checks.
DecodeResult THFitDecoder::decode(QByteArrayView bytes, const Listener &listener)
{
    DecodeResult result;
    if (bytes.size() > kMaximumFileSize) {
        result.error = QStringLiteral("the file is larger than %1 bytes").arg(kMaximumFileSize);
        return result;
    }
    const Reader in{reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()};
    // The whole stream is checked before any message is handed out.
    int records = 0;
    qsizetype pos = 0;
    do {
        const std::optional<qsizetype> next = walkFile(in, pos, nullptr, records, result);
        if (!next)
            return result;
        pos = *next;
    } while (pos < in.size);
    // Starts the count afresh, or the records of the first walk would count against the limit
    // again.
    records = 0;
    pos = 0;
    do {
        // The answer is used without a test because the first walk accepted the same bytes with
        // the same checks.
        pos = *walkFile(in, pos, &listener, records, result);
    } while (pos < in.size);
    result.ok = true;
    return result;
}

}
