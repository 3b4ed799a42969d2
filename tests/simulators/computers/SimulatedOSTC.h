#pragma once

// A Heinrichs Weikamp OSTC (the first generation: OSTC, Mk2, 2N, 2C) on a simulated serial line
// at 115200 baud.
//
// On the wire: the byte 'a' asks for the whole memory, which follows at once: a 266-byte header
// (the preamble AA AA AA AA AA 55, the serial number as a 16-bit little-endian word at 6, the
// firmware as a 16-bit big-endian word at 264) and the profile memory, 32 KB up to firmware
// 1.90 and 64 KB after it. Each dive lies in the profile memory from its FA FA mark to its FD FD
// mark, oldest first; the rest of the memory is empty.

#include "SimulatedLine.h"

#include <cstdint>
#include <vector>

class SimulatedOSTC : public SimulatedLine {
public:
    struct Config {
        std::uint16_t serial = 1234;
        std::uint16_t firmware = 0x0160;
        // Each dive from FA FA to FD FD, newest first.
        std::vector<std::vector<std::uint8_t>> dives;
    };

    explicit SimulatedOSTC(Config config);
    ~SimulatedOSTC() override;

    const std::vector<std::uint8_t> &memory() const { return m_memory; }
    unsigned int downloads() const { return m_downloads; }

protected:
    void receive(const std::uint8_t *data, size_t size) override;

private:
    std::vector<std::uint8_t> m_memory;
    std::atomic<unsigned int> m_downloads{0};
};
