#pragma once

#include <cstdint>

// How many bits and bytes an unsigned 32-bit number needs: the counts the variable-length
// address and size fields of the diagnostic-service messages are written with.
namespace BitBuddy {

// 0 for 0, else the position of the highest set bit plus one (0x100 -> 9).
int bitLength(std::uint32_t value);
// bitLength rounded up to whole bytes (0 -> 0, 0x600 -> 2, 0xE0000000 -> 4).
int byteLength(std::uint32_t value);

}
