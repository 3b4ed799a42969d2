#pragma once

#include <cstdint>

// One gas segment of a G2 profile: the id of the gas mix breathed, and the time (seconds) at
// which the segment ends.
struct THG2Gas {
    std::int32_t time = 0;
    std::int32_t gasmix = 0;
    bool operator==(const THG2Gas &) const = default;
};
