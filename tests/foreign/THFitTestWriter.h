#pragma once

#include <QByteArray>

#include <cstdint>
#include <initializer_list>
#include <vector>

// Writes FIT files for tests: definition and data messages in either byte order, compressed
// timestamp headers, developer fields, and the file header and CRCs (which can be spoilt).
namespace THFitTest {

struct Field {
    std::uint8_t number;
    std::uint8_t baseType; // the base type byte as written (e.g. 0x84 for uint16)
    std::int64_t value; // written in the field's size; for arrays the first element
    std::uint8_t size = 0; // 0: one element of the base type
};

class FitWriter {
public:
    // A definition for the local type followed by one data message with these values.
    FitWriter &message(std::uint16_t global, std::initializer_list<Field> fields, int local = 0, bool bigEndian = false,
                       int developerBytes = 0);
    // A data message for the local type's last definition, with a compressed timestamp header.
    FitWriter &compressed(int local, int timeOffset, std::initializer_list<Field> fields);
    // Bytes appended as they are (a damaged record).
    FitWriter &raw(const QByteArray &bytes);

    // The data records alone, and the whole file.
    const QByteArray &records() const { return m_records; }
    QByteArray file(int headerSize = 14, bool headerCrc = true) const;

    // A whole file around records: the header with their size and both CRCs.
    static QByteArray fileWith(const QByteArray &records, int headerSize = 14, bool headerCrc = true);
    // The records of a file (between its header and its CRC).
    static QByteArray recordsOf(const QByteArray &file);
    static std::uint16_t crc(const QByteArray &bytes);

private:
    void put(std::int64_t value, int size, bool bigEndian);
    QByteArray m_records;
    std::vector<std::vector<Field>> m_definitions = std::vector<std::vector<Field>>(16);
    std::vector<bool> m_bigEndian = std::vector<bool>(16, false);
    std::vector<int> m_developerBytes = std::vector<int>(16, 0);
};

int sizeOf(std::uint8_t baseType);

}
