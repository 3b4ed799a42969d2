#pragma once

// Computers of the Mares families that read their memory with commands in hexadecimal text: the
// Darwin family (SimulatedDarwin) and the Puck family (SimulatedPuck, below).
//
// A computer of the Mares Darwin family on a simulated serial line at 9600 baud: the Darwin, M1
// and M2 (2-byte samples), and the Darwin Air and Airlab (3-byte samples, with the tank's
// pressure drops).
//
// The program reads the memory 32 bytes at a time. A command is text: "<", the hexadecimal
// digits of 51, the address's low and high byte and the count, two digits of the sum of those
// eight characters, ">". The computer's interface sends the command back, then the answer:
// "<", two hexadecimal digits per byte, two of the sum of those digits, ">".
//
// The memory (16 KiB): the serial number at 8 (big-endian), the end of the newest profile at 0x8A
// (big-endian) and the index of the newest logbook entry at 0x8C; from 0x100 the 50 logbook
// entries of 52 bytes (60 on the Darwin Air), each holding the dive's start and its number of
// samples at 6 (big-endian), the unused ones erased (0xFF); the profiles, oldest first, from
// 0xB30 (0xCC0). A dive as the program receives it is its logbook entry and its profile.

#include "SimulatedLine.h"

#include <atomic>
#include <cstdint>
#include <vector>

class SimulatedDarwin : public SimulatedLine {
public:
    struct Config {
        bool air = false; // the layout of the Darwin Air and the Airlab
        std::uint16_t serial = 4321;
        // Each dive as the program receives it, newest first.
        std::vector<std::vector<std::uint8_t>> dives;
        // The computer says nothing to the command for this packet (0: the first read, of the
        // memory's first 32 bytes) until the program has sent it this many times more; then it
        // answers every one of them, in turn: a pause longer than the protocol's time-out,
        // which ends after the protocol asked again (-1: never).
        long holdPacket = -1;
        unsigned int holdUntilRepeats = 0;
        // Line noise: the interface sends this byte of its own, once: as soon as the program has
        // opened the port (strayAtOpen), before the echo of the command for this packet
        // (strayBeforePacket), or right after the answer to this packet, so that it waits when
        // the next command is written (strayAfterPacket). -1: never.
        std::uint8_t strayByte = 0x00;
        bool strayAtOpen = false;
        long strayBeforePacket = -1;
        long strayAfterPacket = -1;
    };

    explicit SimulatedDarwin(Config config);
    ~SimulatedDarwin() override;

    // The answers held back so far (each repeat of a held command counts).
    unsigned int held() const { return m_held; }
    // The stray bytes sent so far.
    unsigned int strays() const { return m_strays + (sentOnceOpened() ? 1 : 0); }

    // A dive: the start, a temperature of 24 °C, air, a 12-litre tank at 200 bar, the number of
    // samples and the greatest depth, and a depth in decimetres per sample (every third sample of
    // the Darwin Air's, from the first, takes 1 bar from the tank).
    static std::vector<std::uint8_t> dive(bool air, int year, int month, int day, int hour, int minute,
                                          const std::vector<int> &decimetres);

protected:
    void receive(const std::uint8_t *data, size_t size) override;

private:
    std::vector<std::uint8_t> answer(const std::vector<std::uint8_t> &command) const;

    Config m_config;
    std::vector<std::uint8_t> m_memory;
    std::vector<std::uint8_t> m_pending;
    std::vector<std::vector<std::uint8_t>> m_holding;
    long m_packets = 0;
    std::atomic<unsigned int> m_held{0};
    std::atomic<unsigned int> m_strays{0};
};

// A computer of the Mares Puck family (the Puck's memory of 16 KiB) on a simulated serial line at
// 38400 baud.
//
// The program reads the memory 32 bytes at a time, with the commands of the Darwin family: "<",
// the hexadecimal digits of 51, the address's low and high byte and the count, two digits of the
// sum of those eight characters, ">". The interface sends no echo; the answer is "<", two
// hexadecimal digits per byte, two of the sum of those digits, ">".
//
// The memory: the model at 1 (7, the Puck), the serial number at 8 (big-endian) and the end of the
// newest dive at 0x6B (little-endian); from 0x70 the dives, oldest first, each as the program
// receives it: its length (little-endian), a 2-byte depth in decimetres per 20-s sample, and a
// 53-byte header that ends with the greatest depth (little-endian), the start (year from 2000,
// month, day, hour, minute), the number of samples (little-endian) and the mode (0: air). The memory past the newest
// dive is erased (0xFF).

class SimulatedPuck : public SimulatedLine {
public:
    struct Config {
        std::uint16_t serial = 2468;
        // Each dive as the program receives it, newest first.
        std::vector<std::vector<std::uint8_t>> dives;
        // Line noise: the interface sends this byte of its own, once: as soon as the program has
        // opened the port (strayAtOpen), before the answer to this packet (strayBeforePacket, 0:
        // the first), or right after the answer to this packet, so that it waits when the next
        // command is written (strayAfterPacket). -1: never.
        std::uint8_t strayByte = 0x00;
        bool strayAtOpen = false;
        long strayBeforePacket = -1;
        long strayAfterPacket = -1;
    };

    explicit SimulatedPuck(Config config);
    ~SimulatedPuck() override;

    // The stray bytes sent so far.
    unsigned int strays() const { return m_strays + (sentOnceOpened() ? 1 : 0); }

    // A dive started on that day at that time, on air at 24 °C, with a depth in decimetres per
    // sample.
    static std::vector<std::uint8_t> dive(int year, int month, int day, int hour, int minute,
                                          const std::vector<int> &decimetres);

protected:
    void receive(const std::uint8_t *data, size_t size) override;

private:
    std::vector<std::uint8_t> answer(const std::vector<std::uint8_t> &command) const;

    Config m_config;
    std::vector<std::uint8_t> m_memory;
    std::vector<std::uint8_t> m_pending;
    long m_packets = 0;
    std::atomic<unsigned int> m_strays{0};
};
