#pragma once

// An Oceanic computer of the Atom 2 family with the memory of the VT4 (1 MBit: the VT4, VT4.1,
// A300 AI) on a simulated serial line at 38400 baud.
//
// On the wire: 0x84 asks for the version page; 0xB1 with a 16-bit big-endian page number asks
// for that 16-byte page of memory. Each is answered with the acknowledgement 0x5A, the 16 bytes
// and their 8-bit sum. 0x91 05 A5 (keep alive) is answered 0x5A alone; 0x6A 05 A5 00 (the end
// of the session) with 0xA5.
//
// The memory: the identity page at 0 (the model number as a big-endian word at 8, the serial
// number in packed decimal at 10 to 12), the pointer page at 0x40 (the first and the last
// logbook entry's address as little-endian words at 4 and 6), the logbook from 0x0420 on, oldest
// first, eight bytes an entry, and the profiles from 0x0A40 on, each a whole number of pages. An
// entry names its profile's first and last page in the low 13 bits of its words at 4 and 6.

#include "SimulatedLine.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <string>
#include <vector>

class SimulatedAtom2 : public SimulatedLine {
public:
    struct Config {
        std::string version = std::string("OCEANVT4 \x01\x02 1024", 16);
        std::uint16_t model = 0x4447; // VT4
        std::uint32_t serial = 123456; // six decimal digits
        // Each dive as the program receives it, newest first: the 8-byte logbook entry, then
        // the profile (a multiple of 16 bytes). The entry's page words are filled in here.
        std::vector<std::vector<std::uint8_t>> dives;
        // Called on the line's thread before a page of dive i's profile (0: the newest) is sent.
        std::function<void(size_t dive)> readingDive;
        // The computer says nothing to this read of a page (0: the first page read) until the
        // program has sent it this many times more; then it answers every one of them, in turn:
        // a pause longer than the protocol's time-out, which ends after the protocol asked
        // again (-1: never).
        long holdRead = -1;
        unsigned int holdUntilRepeats = 0;
        // Line noise: the interface sends this byte of its own, once: as soon as the program has
        // opened the port (strayAtOpen), before the answer to this read of a page (strayBeforeRead,
        // 0: the first page read), or right after it, so that it waits when the next command is
        // written (strayAfterRead). -1: never.
        std::uint8_t strayByte = 0x00;
        bool strayAtOpen = false;
        long strayBeforeRead = -1;
        long strayAfterRead = -1;
    };

    explicit SimulatedAtom2(Config config);
    ~SimulatedAtom2() override;

    const std::vector<std::uint8_t> &memory() const { return m_memory; }
    // Each dive as it lies in the memory (its entry with the page words), newest first.
    const std::vector<std::vector<std::uint8_t>> &storedDives() const { return m_stored; }
    unsigned int pagesRead() const { return m_pagesRead; }
    bool sessionEnded() const { return m_ended; }
    // The reads held back so far (each repeat of a held read counts).
    unsigned int held() const { return m_held; }
    // The stray bytes sent so far.
    unsigned int strays() const { return m_strays + (sentOnceOpened() ? 1 : 0); }

protected:
    void receive(const std::uint8_t *data, size_t size) override;

private:
    std::vector<std::uint8_t> page(const std::uint8_t *bytes) const;
    // The answer to a read of page number.
    std::vector<std::uint8_t> read(unsigned int number);

    Config m_config;
    std::vector<std::uint8_t> m_memory;
    std::vector<std::vector<std::uint8_t>> m_stored;
    std::vector<std::pair<unsigned int, unsigned int>> m_ranges;
    std::vector<std::uint8_t> m_pending;
    std::atomic<unsigned int> m_pagesRead{0};
    std::atomic<bool> m_ended{false};
    long m_reads = 0;
    std::vector<unsigned int> m_holding;
    std::atomic<unsigned int> m_held{0};
    std::atomic<unsigned int> m_strays{0};
};
