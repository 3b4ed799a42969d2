/*
 * Lays out a complete memory image in the constructor and replays that same image for each 'a'
 * that arrives at 115200 baud, counting the downloads. Bytes that are not 'a', or that come at
 * another speed, get no answer.
 */
#include "SimulatedOSTC.h"

#include <stdexcept>

namespace {
constexpr size_t kHeader = 266;
}

SimulatedOSTC::SimulatedOSTC(Config config)
{
    // The default firmware 0x0160 is above 0x015A, so its image is 266 + 65536 = 65802 bytes.
    const size_t profile = config.firmware > 0x015A ? 0x10000 : 0x8000;
    m_memory.assign(kHeader + profile, 0x00);
    const std::uint8_t preamble[] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0x55};
    std::copy(std::begin(preamble), std::end(preamble), m_memory.begin());
    m_memory[6] = std::uint8_t(config.serial & 0xFF);
    m_memory[7] = std::uint8_t(config.serial >> 8);
    m_memory[264] = std::uint8_t(config.firmware >> 8);
    m_memory[265] = std::uint8_t(config.firmware & 0xFF);
    size_t at = kHeader;
    // The config lists the newest dive first, so walking it backwards stores the oldest first.
    for (auto dive = config.dives.rbegin(); dive != config.dives.rend(); ++dive) {
        if (at + dive->size() > m_memory.size())
            throw std::length_error("the dives do not fit the computer's memory");
        std::copy(dive->begin(), dive->end(), m_memory.begin() + long(at));
        at += dive->size();
    }
    start();
}

SimulatedOSTC::~SimulatedOSTC()
{
    stop();
}

void SimulatedOSTC::receive(const std::uint8_t *data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 'a' && baudrate() == 115200) {
            ++m_downloads;
            send(m_memory);
        }
    }
}
