#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

// The manifest record the Shearwater download keeps for each dive: what the computer's dive
// list says about it. The Shearwater parsers read the start time and the maximum depth; the
// download reads where the dive's log lies.
struct THPetrelManifest {
    QString identifier;
    std::uint32_t diveNumber = 0;
    // Where the dive's log lies in the computer's memory: its first byte and the byte after it.
    std::uint32_t addressStart = 0;
    std::uint32_t addressEnd = 0;
    // The dive's start, seconds since 1970-01-01 00:00:00 as the computer's clock shows it.
    std::uint32_t unixTime = 0;
    // unixTime as a date.
    QDateTime date;
    // As the computer records it; kept, not otherwise used.
    std::uint32_t duration = 0;
    // Metres.
    double maxDepth = 0;
};
