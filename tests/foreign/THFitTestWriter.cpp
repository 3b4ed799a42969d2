/*
 * Builds FIT byte streams in memory, record by record, for the decoder tests. message() appends a
 * definition and a data record and remembers the fields, byte order and developer byte count under
 * the local type. compressed() writes from that memory, so a message() for the same local type has
 * to come before it. file() then wraps the collected records in a header and checksums through
 * fileWith(), and recordsOf() cuts them out again.
 */
#include "THFitTestWriter.h"

namespace THFitTest {

// Only the low five bits select the size, so 0x84 is looked up as 0x04 and gives 2. Types not
// listed count as one byte.
int sizeOf(std::uint8_t baseType)
{
    switch (baseType & 0x1F) {
    case 0x03:
    case 0x04:
    case 0x0B:
        return 2;
    case 0x05:
    case 0x06:
    case 0x08:
    case 0x0C:
        return 4;
    case 0x09:
    case 0x0E:
    case 0x0F:
    case 0x10:
        return 8;
    default:
        return 1;
    }
}

std::uint16_t FitWriter::crc(const QByteArray &bytes)
{
    // The nibble-table form of the FIT CRC, written independently of the decoder's.
    static const std::uint16_t table[16] = {0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00, 0x2800, 0xE401,
                                            0xA001, 0x6C00, 0x7800, 0xB401, 0x5000, 0x9C01, 0x8801, 0x4400};
    // Each byte goes in low nibble first, then high. For the single byte 0x01 the first step gives
    // 0xCC01 and the second 0x0CC0 ^ 0xCC01 = 0xC0C1.
    std::uint16_t crc = 0;
    for (char c : bytes) {
        const std::uint8_t byte = std::uint8_t(c);
        std::uint16_t tmp = table[crc & 0xF];
        crc = (crc >> 4) & 0x0FFF;
        crc = crc ^ tmp ^ table[byte & 0xF];
        tmp = table[crc & 0xF];
        crc = (crc >> 4) & 0x0FFF;
        crc = crc ^ tmp ^ table[(byte >> 4) & 0xF];
    }
    return crc;
}

// The invalid value of a base type, for fields a test leaves out.
std::int64_t invalidOf(std::uint8_t baseType)
{
    switch (baseType & 0x1F) {
    case 0x01:
        return 0x7F;
    case 0x03:
        return 0x7FFF;
    case 0x05:
        return 0x7FFFFFFF;
    case 0x0E:
        return 0x7FFFFFFFFFFFFFFFll;
    case 0x07:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x10:
        return 0;
    default:
        // All bits set, so put() writes 0xFF for each byte whatever the size, such as 0xFFFF for
        // two bytes.
        return -1;
    }
}

// Writes the low size bytes of the value and drops the rest. 0x1234 in two bytes becomes 34 12, or
// 12 34 when big-endian. The cast to unsigned makes shifting a negative value yield its two's
// complement bytes.
void FitWriter::put(std::int64_t value, int size, bool bigEndian)
{
    for (int i = 0; i < size; ++i) {
        const int shift = bigEndian ? 8 * (size - 1 - i) : 8 * i;
        m_records.append(char((std::uint64_t(value) >> shift) & 0xFF));
    }
}

FitWriter &FitWriter::message(std::uint16_t global, std::initializer_list<Field> fields, int local, bool bigEndian,
                              int developerBytes)
{
    // 0x40 marks a definition and 0x20 announces developer fields; local type 3 with developer
    // bytes gives 0x63.
    m_records.append(char(0x40 | (developerBytes ? 0x20 : 0) | (local & 0x0F)));
    // A reserved byte, then the byte order flag. The global number after them is already in that
    // order.
    m_records.append(char(0));
    m_records.append(char(bigEndian ? 1 : 0));
    put(global, 2, bigEndian);
    m_records.append(char(fields.size()));
    std::vector<Field> definition;
    for (Field field : fields) {
        // The size is settled before the field is stored, so compressed() later finds a real size
        // and not 0.
        if (field.size == 0)
            field.size = std::uint8_t(sizeOf(field.baseType));
        m_records.append(char(field.number));
        m_records.append(char(field.size));
        m_records.append(char(field.baseType));
        definition.push_back(field);
    }
    // One developer field takes all the developer bytes; its size is a single byte, so at most 255
    // fit.
    if (developerBytes) {
        m_records.append(char(1));
        m_records.append(char(0)); // field number
        m_records.append(char(developerBytes));
        m_records.append(char(0)); // developer index
    }
    m_definitions[size_t(local & 0x0F)] = definition;
    m_bigEndian[size_t(local & 0x0F)] = bigEndian;
    m_developerBytes[size_t(local & 0x0F)] = developerBytes;
    m_records.append(char(local & 0x0F));
    for (const Field &field : definition) {
        const int element = sizeOf(field.baseType);
        put(field.value, element, bigEndian);
        // A two-byte type with size 6 gets its value and two invalid elements. The size must be a
        // multiple of the element size, or the data would not match the definition.
        for (int extra = element; extra < field.size; extra += element)
            put(invalidOf(field.baseType), element, bigEndian); // further array elements: invalid
    }
    m_records.append(QByteArray(developerBytes, char(0x5A)));
    return *this;
}

FitWriter &FitWriter::compressed(int local, int timeOffset, std::initializer_list<Field> fields)
{
    // Two bits hold the local type and five the time offset, so only types 0 to 3 can be used and
    // offsets wrap at 32. Type 1 with offset 5 gives 0xA5.
    m_records.append(char(0x80 | ((local & 0x03) << 5) | (timeOffset & 0x1F)));
    const std::vector<Field> &definition = m_definitions[size_t(local & 0x03)];
    const bool bigEndian = m_bigEndian[size_t(local & 0x03)];
    // The stored definition sets the order and the sizes. Fields not given are written as invalid,
    // and given fields the definition lacks are ignored.
    for (const Field &defined : definition) {
        std::int64_t value = invalidOf(defined.baseType);
        for (const Field &given : fields) {
            if (given.number == defined.number)
                value = given.value;
        }
        const int element = sizeOf(defined.baseType);
        put(value, element, bigEndian);
        for (int extra = element; extra < defined.size; extra += element)
            put(invalidOf(defined.baseType), element, bigEndian);
    }
    m_records.append(QByteArray(m_developerBytes[size_t(local & 0x03)], char(0x5A)));
    return *this;
}

FitWriter &FitWriter::raw(const QByteArray &bytes)
{
    m_records.append(bytes);
    return *this;
}

QByteArray FitWriter::file(int headerSize, bool headerCrc) const
{
    return fileWith(m_records, headerSize, headerCrc);
}

QByteArray FitWriter::fileWith(const QByteArray &records, int headerSize, bool headerCrc)
{
    QByteArray header;
    header.append(char(headerSize));
    header.append(char(0x20)); // protocol 2.0
    header.append(char(0x7E));
    header.append(char(0x08)); // profile 21.34
    const quint32 size = quint32(records.size());
    for (int i = 0; i < 4; ++i)
        header.append(char((size >> (8 * i)) & 0xFF));
    header.append(".FIT");
    // A 12-byte header ends before this checksum. It covers the 12 bytes so far, and 0 stands for
    // one not computed.
    if (headerSize >= 14) {
        const std::uint16_t c = headerCrc ? crc(header) : 0;
        header.append(char(c & 0xFF));
        header.append(char(c >> 8));
    }
    QByteArray out = header + records;
    // The file checksum covers the header, with its own checksum, and the records, so it has to be
    // computed last.
    const std::uint16_t c = crc(out);
    out.append(char(c & 0xFF));
    out.append(char(c >> 8));
    return out;
}

// The header length comes from the first byte, so 12 and 14 both work. A 36-byte file with a
// 14-byte header yields the 20 bytes between header and final checksum.
QByteArray FitWriter::recordsOf(const QByteArray &file)
{
    if (file.size() < 14)
        return QByteArray();
    const int headerSize = std::uint8_t(file[0]);
    return file.mid(headerSize, file.size() - headerSize - 2);
}

}
