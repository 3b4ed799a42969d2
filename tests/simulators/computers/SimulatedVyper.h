#pragma once

// A Suunto computer of the Vyper family (Vyper, Vytec, Cobra, Gekko, Stinger, Mosquito, Zoop) on a
// simulated serial line at 2400 baud, 8 data bits, odd parity.
//
// On the wire every request ends with the exclusive-or of its bytes, and so does every answer:
// - 05 hi lo n: read n (at most 32) bytes of memory at the big-endian address; answered with the
//   request's first four bytes, the n bytes and the check byte.
// - 08 A5 (the newest dive) and 09 A5 (the next older one): the dive comes as packets, each the
//   request's first byte, a length of at most 32, that many bytes and the check byte. The
//   computer walks its memory backwards, so the packets carry the dive's bytes from its last to
//   its first; after the last packet it says nothing more (the program takes the silence for
//   the dive's end). A packet of length 0 says there is no older dive.
// The interface clears the line after each request: the computer answers once the program has
// thrown away what it received after the request (its purge), as the protocol allows.
//
// The memory holds the model number at 0x24, the firmware at 0x25 and the serial number in four
// bytes of two decimal digits each at 0x26.

#include "SimulatedLine.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class SimulatedVyper : public SimulatedLine {
public:
    struct Config {
        std::uint8_t model = 0x0A; // Vyper
        std::uint8_t firmware = 0x10;
        std::uint32_t serial = 12345678; // eight decimal digits
        // Each dive in reading order (as the program hands it over), newest first.
        std::vector<std::vector<std::uint8_t>> dives;
        // Called on the line's thread before the packets of dive i (0: the newest) are sent.
        std::function<void(size_t dive)> readingDive;
    };

    explicit SimulatedVyper(Config config);
    ~SimulatedVyper() override;

    unsigned int divesAsked() const { return m_divesAsked; }

    // A Vyper dive as the program hands it over: the 14-byte header (surface interval, the
    // repetitive number, the sample interval, the personal and altitude mode, the start pressure,
    // the oxygen, the air temperature, the start as two-digit year, month, day, hour and minute),
    // one signed depth change in feet per sample, the end mark 0x80, the lowest temperature, a
    // spare byte, the end pressure and a spare byte.
    static std::vector<std::uint8_t> dive(int year, int month, int day, int hour, int minute, int interval,
                                          const std::vector<int> &depthsFeet, int oxygen = 0);

protected:
    void receive(const std::uint8_t *data, size_t size) override;
    void inputPurged(bool bytesWaiting) override;

private:
    void answer(const std::vector<std::uint8_t> &request);

    Config m_config;
    std::vector<std::uint8_t> m_memory;
    std::vector<std::uint8_t> m_pending;
    // A whole request waiting for the program's purge.
    std::vector<std::uint8_t> m_request;
    size_t m_next = 0;
    std::atomic<unsigned int> m_divesAsked{0};
};
