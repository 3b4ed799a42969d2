#pragma once

// Reading and writing fixed-width numbers in byte order, and packed decimal digits. The
// callers check that the bytes are there; these only assemble them.

namespace thdc {

inline unsigned int array_uint16_le(const unsigned char data[])
{
    return data[0] | (static_cast<unsigned int>(data[1]) << 8);
}

inline unsigned int array_uint16_be(const unsigned char data[])
{
    return (static_cast<unsigned int>(data[0]) << 8) | data[1];
}

inline unsigned int array_uint24_le(const unsigned char data[])
{
    return data[0] | (static_cast<unsigned int>(data[1]) << 8) | (static_cast<unsigned int>(data[2]) << 16);
}

inline unsigned int array_uint24_be(const unsigned char data[])
{
    return (static_cast<unsigned int>(data[0]) << 16) | (static_cast<unsigned int>(data[1]) << 8) | data[2];
}

inline unsigned int array_uint32_le(const unsigned char data[])
{
    return data[0] | (static_cast<unsigned int>(data[1]) << 8) | (static_cast<unsigned int>(data[2]) << 16)
           | (static_cast<unsigned int>(data[3]) << 24);
}

inline unsigned int array_uint32_be(const unsigned char data[])
{
    return (static_cast<unsigned int>(data[0]) << 24) | (static_cast<unsigned int>(data[1]) << 16)
           | (static_cast<unsigned int>(data[2]) << 8) | data[3];
}

inline void array_uint16_le_set(unsigned char data[], unsigned int value)
{
    data[0] = value & 0xFF;
    data[1] = (value >> 8) & 0xFF;
}

inline void array_uint16_be_set(unsigned char data[], unsigned int value)
{
    data[0] = (value >> 8) & 0xFF;
    data[1] = value & 0xFF;
}

inline void array_uint32_le_set(unsigned char data[], unsigned int value)
{
    data[0] = value & 0xFF;
    data[1] = (value >> 8) & 0xFF;
    data[2] = (value >> 16) & 0xFF;
    data[3] = (value >> 24) & 0xFF;
}

inline void array_uint32_be_set(unsigned char data[], unsigned int value)
{
    data[0] = (value >> 24) & 0xFF;
    data[1] = (value >> 16) & 0xFF;
    data[2] = (value >> 8) & 0xFF;
    data[3] = value & 0xFF;
}

// True when every one of the size bytes equals value (a blank or erased area).
inline bool array_isequal(const unsigned char data[], unsigned int size, unsigned char value)
{
    for (unsigned int i = 0; i < size; ++i) {
        if (data[i] != value)
            return false;
    }
    return true;
}

// The value of a byte holding two decimal digits: the high nibble tens, the low nibble units.
// Nibbles above 9 are taken at face value (0x1A gives 20), never rejected.
inline unsigned int bcd2dec(unsigned char value)
{
    return (value >> 4) * 10u + (value & 0x0F);
}

// The byte holding the two decimal digits of value (0 to 99).
inline unsigned char dec2bcd(unsigned int value)
{
    return static_cast<unsigned char>(((value / 10) % 10) << 4 | (value % 10));
}

} // namespace thdc
