#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

// One entry of the AV Underwater AV1's log table, and the byte work around it: the serial number
// from the identifier block, the computer's second count split into a date, the table walk.
// Pure byte work; every byte is read through the bounds-checked reader.
struct THAV1Log {
    std::uint32_t diveNumber = 0;
    std::uint32_t diveStart = 0; // the computer's second count (av1_date_from_seconds)
    std::uint32_t profileStart = 0; // absolute memory address of the first profile byte
    std::uint32_t profileEnd = 0; // absolute memory address just past the last profile byte
    float cns = 0; // percent at the end of the dive
    std::uint32_t duration = 0; // the computer's own field; the Dive's comes from its samples
    std::uint32_t maxDepth = 0; // metres

    // profileEnd - profileStart, read as a signed 32-bit value (a negative one is refused).
    std::int32_t profileLength() const;
};

namespace THAV1 {

// The memory map.
inline constexpr std::uint32_t kIdentifierAddress = 0x1FFFF7E8;
inline constexpr std::uint32_t kIdentifierSize = 12;
inline constexpr std::uint32_t kLogAddress = 0x08032000;
inline constexpr std::uint32_t kLogSize = 20480;
inline constexpr std::uint32_t kLogEntrySize = 168;
// The whole entries that fit in the table (the last 152 bytes are never read).
inline constexpr std::uint32_t kLogEntryCount = kLogSize / kLogEntrySize;
inline constexpr std::uint32_t kEmptySlot = 0xFFFFFFFF;

// The entries of a log table in the reverse of the table's order, empty slots left out. Only the
// whole entries inside table are read.
std::vector<THAV1Log> logsFromTable(const QByteArray &table);

// "YYYYMMDDhhmmss-<serial>" with the date fields exactly as av1_date_from_seconds gives them
// (a day 0 stays 00): stored identifiers depend on it.
QString identifierFor(std::uint32_t diveStart, const QString &serial);

}

// The serial text of the 12 identifier bytes: s = w0 + w2 (modulo 2^32) as 8 upper-case hex
// digits, then the upper 16 bits of w1 as 4; empty when s is 0. serial must hold 13 bytes, zeroed
// by the caller; fewer than 12 identifier bytes give an empty serial.
void av1_serial_from_id_block(const unsigned char *idBlock, std::size_t size, char serial[13]);

// The computer's second count as second, minute, hour, day, month and years since 2010, in that
// order: 365-day years counted from 2010 and fixed month lengths without leap days. A day 0 of
// January is passed on unchanged.
void av1_date_from_seconds(std::uint32_t seconds, unsigned char date[6]);
