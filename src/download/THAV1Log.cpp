/*
 * Turns the computer's raw log table, identifier block and second counts into log entries, serial
 * text and dates. logsFromTable walks slots of fixed size and makes their profile addresses
 * absolute, so the length is a plain difference of the two. identifierFor relies on
 * av1_date_from_seconds, and a change to that split would change the identifiers too.
 */
#include "THAV1Log.h"

#include "parsers/THByteReader.h"

std::int32_t THAV1Log::profileLength() const
{
    // The unsigned difference wraps and is then read as signed: an end one byte before the start
    // gives -1, not 4294967295.
    return static_cast<std::int32_t>(profileEnd - profileStart);
}

namespace THAV1 {

std::vector<THAV1Log> logsFromTable(const QByteArray &table)
{
    const THByteReader in(table);
    std::vector<THAV1Log> logs;
    for (std::uint32_t index = 0; index < kLogEntryCount; ++index) {
        const qint64 base = qint64(index) * kLogEntrySize;
        if (!in.has(base, kLogEntrySize))
            break;
        THAV1Log log;
        log.diveNumber = in.u32(base);
        // An empty slot is skipped rather than taken as the end, so used slots behind it are still
        // found.
        if (log.diveNumber == kEmptySlot)
            continue;
        log.diveStart = in.u32(base + 4);
        // The table stores offsets from its own start: 0x5000 becomes 0x08037000.
        log.profileStart = in.u32(base + 12) + kLogAddress;
        log.profileEnd = in.u32(base + 16) + kLogAddress;
        log.cns = in.f32(base + 152);
        log.duration = in.u16(base + 156);
        log.maxDepth = in.u16(base + 160);
        logs.insert(logs.begin(), log);
    }
    return logs;
}

QString identifierFor(std::uint32_t diveStart, const QString &serial)
{
    unsigned char date[6] = {};
    av1_date_from_seconds(diveStart, date);
    return QString::asprintf("%04d%02d%02d%02d%02d%02d-", 2010 + date[5], date[4], date[3], date[2], date[1], date[0])
           + serial;
}

}

void av1_serial_from_id_block(const unsigned char *idBlock, std::size_t size, char serial[13])
{
    if (!idBlock || size < THAV1::kIdentifierSize)
        return;
    const QByteArray bytes(reinterpret_cast<const char *>(idBlock), THAV1::kIdentifierSize);
    const THByteReader in(bytes);
    const std::uint32_t w0 = in.u32(0);
    const std::uint32_t w1 = in.u32(4);
    const std::uint32_t w2 = in.u32(8);
    const std::uint32_t sum = w0 + w2;
    // Returns without touching serial, which is why the caller must have zeroed it.
    if (sum == 0)
        return;
    // Padding keeps the text at 12 characters: a sum of 0x1A2B becomes 00001A2B. No terminator is
    // written after them.
    const QByteArray text = QByteArray::number(sum, 16).toUpper().rightJustified(8, '0')
                            + QByteArray::number(w1 >> 16, 16).toUpper().rightJustified(4, '0');
    for (int i = 0; i < 12 && i < text.size(); ++i)
        serial[i] = text[i];
}

void av1_date_from_seconds(std::uint32_t seconds, unsigned char date[6])
{
    constexpr std::uint32_t year = 31536000;
    constexpr std::uint32_t day = 86400;
    static const unsigned int monthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const std::uint32_t years = seconds / year;
    const std::uint32_t rest = seconds - years * year;
    const std::uint32_t dayOfYear = rest / day;
    unsigned int month = 1;
    unsigned int dayOfMonth = dayOfYear;
    // 2764800 s is 32 days, so day numbers 0 to 31 stay in January. Day number 60 passes the
    // totals 31 and 59 and becomes month 3, day 60 - 59 = 1.
    if (rest >= 2764800) {
        // The month whose running total first reaches the day; the day within it counts from
        // the total before it.
        unsigned int total = monthLengths[0];
        unsigned int before = 0;
        while (dayOfYear > total && month < 12) {
            before = total;
            total += monthLengths[month];
            ++month;
        }
        dayOfMonth = dayOfYear - before;
    }
    const std::uint32_t inDay = rest % day;
    date[0] = static_cast<unsigned char>(inDay % 60);
    date[1] = static_cast<unsigned char>((inDay % 3600) / 60);
    date[2] = static_cast<unsigned char>(inDay / 3600);
    date[3] = static_cast<unsigned char>(dayOfMonth);
    date[4] = static_cast<unsigned char>(month);
    // The largest 32-bit count holds 136 such years, so the value fits the byte.
    date[5] = static_cast<unsigned char>(years);
}
