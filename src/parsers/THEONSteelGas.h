#pragma once

#include <cstdint>

// One gas switch of an EON Steel log.
struct THEONSteelGas {
    double switchTime = 0; // seconds from the start
    std::uint32_t index = 0; // 1-based number of the gas switched to
    double airStart = 0; // psi, 0 until a cylinder pressure is seen
    double airEnd = 0;
};
