#include "BitBuddy.h"

#include <bit>

namespace BitBuddy {

int bitLength(std::uint32_t value)
{
    return int(std::bit_width(value));
}

int byteLength(std::uint32_t value)
{
    return (bitLength(value) + 7) / 8;
}

}
