#pragma once

#include <QString>
#include <cstdint>

// The manifest record the Shearwater download keeps for each dive: what the computer's dive
// list says about it. The Shearwater parsers read the start time and the maximum depth.
struct THPetrelManifest {
    QString identifier;
    // The dive's start, seconds since 1970-01-01 00:00:00 as the computer's clock shows it.
    std::uint32_t unixTime = 0;
    // Metres.
    double maxDepth = 0;
};
