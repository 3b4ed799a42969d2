#pragma once

// A Zeagle N2iTiON 3 on a simulated serial line at 4800 baud.
//
// On the wire a request is framed 02, a length word (little-endian), the body, a check byte (the
// two's complement of the sum of the body) and 03; the answer echoes the request, then frames its
// own body the same way. Two requests are answered:
// - 02 01 00 41 BF 03, the greeting: an eight-byte body.
// - 02 08 00 4D lo hi n 00 00 00 00 ck 03: n (at most 64) bytes of memory at the address; the
//   answer's body is one status byte and the n bytes.
//
// The memory: the dives in a ring from 0x3FA0 to 0x7EC0, oldest first, one after the other; at
// 0x7EC0 the logbook: the start address of each dive as a little-endian word (60 slots), then at
// 0x7F3C the slot of the newest dive and of the oldest, and at 0x7F3E the address where the
// newest dive ends.

#include "SimulatedLine.h"

#include <cstdint>
#include <functional>
#include <vector>

class SimulatedN2iTiON3 : public SimulatedLine {
public:
    struct Config {
        // Each dive as the program hands it over, newest first.
        std::vector<std::vector<std::uint8_t>> dives;
        // Called on the line's thread before bytes of dive i (0: the newest) are sent.
        std::function<void(size_t dive)> readingDive;
    };

    explicit SimulatedN2iTiON3(Config config);
    ~SimulatedN2iTiON3() override;

    // A dive: its 32-byte header (the start in packed decimal: year at byte 4, month and day in the
    // nibbles of bytes 5 and 6, hour and minute at bytes 14 and 15; the greatest depth in
    // decimetres in the low nibble of byte 2 and byte 3; the temperature at bytes 11 and 12; the
    // oxygen at byte 23), a two-byte record of the depth in decimetres per 30 s, and the end mark.
    static std::vector<std::uint8_t> dive(int year, int month, int day, int hour, int minute,
                                          const std::vector<int> &decimetres);

protected:
    void receive(const std::uint8_t *data, size_t size) override;

private:
    void answer(const std::vector<std::uint8_t> &request);

    Config m_config;
    std::vector<std::uint8_t> m_memory;
    // Each dive's place in the memory, newest first.
    std::vector<std::pair<size_t, size_t>> m_places;
    std::vector<std::uint8_t> m_pending;
    std::vector<bool> m_reached;
};
