#pragma once

// A Suunto computer of the D9 generation (D9, D6, D4 at 9600 baud; D4i, D6i, D9tx, DX, Vyper
// Novo, Zoop Novo, D4f at 115200 baud) behind its interface cable, on a simulated serial line.
//
// On the wire: the program sends a packet (command byte, 16-bit big-endian length of the
// parameters, the parameters, an XOR checksum of all before it); the cable echoes every byte the
// program sends, and then the computer answers, when it understood the packet at its own speed,
// with a packet of the same shape (the command byte, the length, the request's parameters again,
// the data, the XOR checksum). The commands: 0x0F version (model byte, three firmware bytes),
// 0x05 read (address high, low, count up to 120: the memory's bytes), 0x06 write, 0x10 clock,
// 0x20 reset of the maximum depth.
//
// The memory: the serial number as four bytes of two decimal digits each, the ring-buffer
// header at 0x0190 (last dive, dive count, end, first dive: 16-bit little-endian addresses), and
// the dives from 0x019A on, oldest first, each after two 16-bit little-endian links (the
// previous dive, the next one).

#include "SimulatedLine.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class SimulatedSuuntoD9 : public SimulatedLine {
public:
    struct Config {
        std::uint8_t model = 0x0E; // D9
        std::uint32_t firmware = 0x010203; // three bytes
        std::uint32_t serial = 20304050; // eight decimal digits
        // Each dive's bytes as the program receives them, newest first.
        std::vector<std::vector<std::uint8_t>> dives;
        // Called on the line's thread before a read that takes bytes of dive i (0: the newest)
        // is answered, once for each such dive.
        std::function<void(size_t dive)> readingDive;
    };

    explicit SimulatedSuuntoD9(Config config);
    ~SimulatedSuuntoD9() override;

    // The speed this model talks at, and its memory image.
    unsigned int computerBaudrate() const;
    const std::vector<std::uint8_t> &memory() const { return m_memory; }
    // Answers sent to the program (the echo not counted).
    unsigned int answers() const { return m_answers; }

    // Where the layout of a model keeps the dive's fingerprint (an offset into the dive).
    static unsigned int fingerprintOffset(std::uint8_t model);

protected:
    void receive(const std::uint8_t *data, size_t size) override;

private:
    void answer(const std::vector<std::uint8_t> &packet);

    Config m_config;
    std::vector<std::uint8_t> m_memory;
    std::vector<std::pair<unsigned int, unsigned int>> m_ranges;
    std::vector<std::uint8_t> m_pending;
    std::atomic<unsigned int> m_answers{0};
};
