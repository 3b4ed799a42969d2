#pragma once

// A Cressi Leonardo (and its kin: Giotto, Newton, Drake) on a simulated serial line at 115200
// baud. Asked with the text {123DBA}, it answers {!D5B3}, then its whole memory of 32000 bytes,
// then the CRC-CCITT of the memory as four hexadecimal digits.
//
// The memory: at 0 the model number and the serial number (three bytes, little-endian), at 0x62
// the number of dives, at 0x64 the address of the newest logbook entry, at
// 0x66 the end of the newest profile; from 0x100 the 82-byte logbook entries (the profile's first
// and last address at bytes 2 and 4); from 0x1438 the profiles, oldest first, each framed by its
// last address before it and its first address after it.

#include "SimulatedLine.h"

#include <cstdint>
#include <vector>

class SimulatedLeonardo : public SimulatedLine {
public:
    struct Config {
        // Each dive as its 82-byte logbook entry and its profile, newest first.
        std::vector<std::vector<std::uint8_t>> dives;
    };

    explicit SimulatedLeonardo(Config config);
    ~SimulatedLeonardo() override;

    // Each dive as the program receives it (its entry with the profile's addresses), newest first.
    const std::vector<std::vector<std::uint8_t>> &storedDives() const { return m_stored; }

    // A dive: the entry (the intervals, the start, the sample interval of 20 s, the oxygen, the
    // greatest depth in decimetres and the temperature) and a depth in decimetres per sample.
    static std::vector<std::uint8_t> dive(int year, int month, int day, int hour, int minute,
                                          const std::vector<int> &decimetres);

protected:
    void receive(const std::uint8_t *data, size_t size) override;

private:
    std::vector<std::uint8_t> m_memory;
    std::vector<std::vector<std::uint8_t>> m_stored;
    std::vector<std::uint8_t> m_pending;
};
