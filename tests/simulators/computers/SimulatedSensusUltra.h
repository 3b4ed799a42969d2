#pragma once

// A Reefnet Sensus Ultra on a simulated serial line at 115200 baud. It speaks first: once the
// program has set the line to its speed, it sends its 24-byte handshake (firmware, model, serial
// number, its clock in seconds, ...) and the CRC-CCITT of it. Then, for each byte of the
// program's two-byte command, it sends the prompt A5 and reads the byte. For the command B421 it
// sends its memory in 512-byte pages from the newest end backwards, each page as its number, the
// bytes, their CRC and the prompt, and the next page once the program accepts one with A5; a page
// of FF bytes follows the oldest data. A session ends when the program clears the line for the
// next one (its purge before the handshake): the computer then greets it anew. While a greeting
// is due, the program's read waits for it.
//
// The memory holds the dives oldest first: each the four zero bytes, its start on the computer's
// clock, the sample interval, threshold, end count and averaging, the samples (temperature and
// pressure words), and the end mark FF FF FF FF.

#include "SimulatedLine.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

class SimulatedSensusUltra : public SimulatedLine {
public:
    struct Config {
        std::uint32_t clock = 500000; // seconds on the computer's clock, now
        std::uint16_t serial = 1234;
        // Each dive as the program hands it over, newest first.
        std::vector<std::vector<std::uint8_t>> dives;
        // Called on the line's thread before the first page holding bytes of dive i (0: the
        // newest) is sent.
        std::function<void(size_t dive)> readingDive;
    };

    explicit SimulatedSensusUltra(Config config);
    ~SimulatedSensusUltra() override;

    // A dive started at the clock time: samples every `interval` seconds of water temperature
    // (hundredths of a kelvin) and pressure (millibar).
    static std::vector<std::uint8_t> dive(std::uint32_t start, std::uint16_t interval,
                                          const std::vector<std::pair<int, int>> &samples);

protected:
    void receive(const std::uint8_t *data, size_t size) override;
    void idle() override;
    void inputPurged(bool bytesWaiting) override;
    bool aboutToSpeak() const override;

private:
    void sendPage();

    enum class State { Asleep, Greeted, Command, Pages };
    Config m_config;
    std::vector<std::uint8_t> m_memory;
    std::vector<std::pair<size_t, size_t>> m_places; // newest first
    std::atomic<State> m_state{State::Asleep};
    std::vector<std::uint8_t> m_command;
    size_t m_page = 0;
    std::vector<bool> m_reached;
    std::chrono::steady_clock::time_point m_since;
    bool m_awake = false;
};
