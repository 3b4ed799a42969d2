/*
 * Builds and takes apart the byte layouts behind the diagnostic-service messages. The building
 * functions append the service byte and then the fields, cutting numbers to their width without
 * complaint. The parsing functions first check the service byte and the length, so that nothing is
 * read beyond the message, and return nothing when either is wrong. No state is kept between
 * calls.
 */
#include "DiveCANMessageFields.h"

#include "bluetooth/BitBuddy.h"
#include "parsers/THByteReader.h"

namespace DiveCANMessageFields {

namespace {

// True when bytes start with service (and so hold at least one byte).
bool startsWith(const THByteReader &reader, std::uint8_t service)
{
    return reader.has(0, 1) && reader.u8(0) == service;
}

// Appends the lowest width bytes of value, highest first: 0x1234 with width 2 gives 12 34. Higher
// bytes are dropped, so the caller must pick a sufficient width.
void appendBigEndian(QByteArray &out, std::uint32_t value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

}

QByteArray identifierMessage(std::uint8_t service, int dataIdentifier, const QByteArray &records)
{
    QByteArray out;
    out.reserve(3 + records.size());
    out.append(char(service));
    appendBigEndian(out, std::uint32_t(dataIdentifier) & 0xFFFF, 2);
    out.append(records);
    return out;
}

std::optional<IdentifierFields> parseIdentifierMessage(std::uint8_t service, const QByteArray &bytes)
{
    const THByteReader reader(bytes);
    // Three bytes are enough: a message without records is valid.
    if (!startsWith(reader, service) || !reader.has(0, 3))
        return std::nullopt;
    return IdentifierFields{int(reader.beBits(1, 2)), reader.bytes(3, reader.size() - 3)};
}

QByteArray transferRequest(std::uint8_t service, int dataFormat, std::uint32_t address, std::uint32_t size)
{
    const int addressBytes = BitBuddy::byteLength(address);
    const int sizeBytes = BitBuddy::byteLength(size);
    QByteArray out;
    out.reserve(3 + addressBytes + sizeBytes);
    out.append(char(service));
    out.append(char(dataFormat & 0xFF));
    // Both counts share one byte: 4 address bytes and 2 size bytes give 4 + 16 × 2 = 0x24. The two
    // fields below must be written with these same widths, or the receiver splits them in the
    // wrong place.
    out.append(char(addressBytes + 16 * sizeBytes));
    appendBigEndian(out, address, addressBytes);
    appendBigEndian(out, size, sizeBytes);
    return out;
}

std::optional<TransferRequestFields> parseTransferRequest(std::uint8_t service, const QByteArray &bytes)
{
    const THByteReader reader(bytes);
    // Five bytes is the length of a request with a one-byte address and a one-byte size.
    if (!startsWith(reader, service) || !reader.has(0, 5))
        return std::nullopt;
    const int addressBytes = reader.u8(2) & 0x0F;
    const int sizeBytes = reader.u8(2) >> 4;
    // A nibble can announce up to 15 bytes, but the results are 32-bit, so widths above 4 are
    // refused rather than cut. Bytes after the size are ignored.
    if (addressBytes > 4 || sizeBytes > 4 || !reader.has(3, addressBytes + sizeBytes))
        return std::nullopt;
    return TransferRequestFields{reader.u8(1), reader.beBits(3, addressBytes),
                                 reader.beBits(3 + addressBytes, sizeBytes)};
}

QByteArray transferResponse(std::uint8_t service, std::uint32_t maxBlockLength)
{
    const int width = BitBuddy::byteLength(maxBlockLength);
    QByteArray out;
    out.append(char(service));
    out.append(char(16 * width));
    // Runs upwards, unlike appendBigEndian, because this value travels lowest byte first: 0x0F82
    // is sent as 20 82 0F after the service byte.
    for (int i = 0; i < width; ++i)
        out.append(char((maxBlockLength >> (8 * i)) & 0xFF));
    return out;
}

std::optional<std::uint32_t> parseTransferResponse(std::uint8_t service, const QByteArray &bytes)
{
    const THByteReader reader(bytes);
    if (!startsWith(reader, service) || !reader.has(0, 2))
        return std::nullopt;
    const int width = reader.u8(1) >> 4;
    if (width > 4 || !reader.has(2, width))
        return std::nullopt;
    std::uint32_t value = 0;
    // Byte i carries bits 8i and up: 82 0F gives 0x82 + 0x0F00 = 0x0F82. The cast comes before the
    // shift because a byte promoted to signed int could overflow when shifted by 24.
    for (int i = 0; i < width; ++i)
        value |= std::uint32_t(reader.u8(2 + i)) << (8 * i);
    return value;
}

QByteArray counterMessage(std::uint8_t service, int blockCounter, const QByteArray &data)
{
    QByteArray out;
    out.reserve(2 + data.size());
    out.append(char(service));
    // The counter wraps at a byte, so 256 is sent as 0; parseCounterMessage can therefore only
    // return 0 to 255.
    out.append(char(blockCounter & 0xFF));
    out.append(data);
    return out;
}

std::optional<CounterFields> parseCounterMessage(std::uint8_t service, const QByteArray &bytes)
{
    const THByteReader reader(bytes);
    if (!startsWith(reader, service) || !reader.has(0, 2))
        return std::nullopt;
    return CounterFields{reader.u8(1), reader.bytes(2, reader.size() - 2)};
}

QByteArray recordsMessage(std::uint8_t service, const QByteArray &records)
{
    QByteArray out;
    out.reserve(1 + records.size());
    out.append(char(service));
    out.append(records);
    return out;
}

std::optional<QByteArray> parseRecordsMessage(std::uint8_t service, const QByteArray &bytes)
{
    const THByteReader reader(bytes);
    // The service byte alone is a complete message here, with no records.
    if (!startsWith(reader, service))
        return std::nullopt;
    return reader.bytes(1, reader.size() - 1);
}

}
