#include "SimulatedSensusUltra.h"

#include <algorithm>

namespace {

constexpr size_t kSensusPage = 512;

std::uint16_t sensusCrc(const std::uint8_t *data, size_t size)
{
    std::uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= std::uint16_t(data[i]) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? std::uint16_t(crc << 1 ^ 0x1021) : std::uint16_t(crc << 1);
    }
    return crc;
}

void put16(std::vector<std::uint8_t> &out, unsigned value)
{
    out.push_back(std::uint8_t(value & 0xFF));
    out.push_back(std::uint8_t(value >> 8 & 0xFF));
}

void put32(std::vector<std::uint8_t> &out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

}

SimulatedSensusUltra::SimulatedSensusUltra(Config config) : m_config(std::move(config))
{
    // Whole pages: unwritten memory (FF) before the oldest dive.
    size_t size = 0;
    for (const auto &dive : m_config.dives)
        size += dive.size();
    const size_t total = (size / kSensusPage + 1) * kSensusPage;
    m_memory.assign(total - size, 0xFF);
    m_places.resize(m_config.dives.size());
    m_reached.assign(m_config.dives.size(), false);
    watchPurges();
    for (size_t n = m_config.dives.size(); n-- > 0;) {
        m_places[n] = {m_memory.size(), m_memory.size() + m_config.dives[n].size()};
        m_memory.insert(m_memory.end(), m_config.dives[n].begin(), m_config.dives[n].end());
    }
    start();
}

SimulatedSensusUltra::~SimulatedSensusUltra()
{
    stop();
}

std::vector<std::uint8_t> SimulatedSensusUltra::dive(std::uint32_t start, std::uint16_t interval,
                                                     const std::vector<std::pair<int, int>> &samples)
{
    std::vector<std::uint8_t> bytes;
    put32(bytes, 0);
    put32(bytes, start);
    put16(bytes, interval);
    put16(bytes, 1100); // threshold, millibar
    put16(bytes, 3); // end count
    put16(bytes, 1); // averaging
    for (const auto &[kelvin, millibar] : samples) {
        put16(bytes, unsigned(kelvin));
        put16(bytes, unsigned(millibar));
    }
    put32(bytes, 0xFFFFFFFF);
    return bytes;
}

void SimulatedSensusUltra::idle()
{
    using Clock = std::chrono::steady_clock;
    if (baudrate() != 115200) {
        // The port was let go: the computer goes back to sleep.
        m_state = State::Asleep;
        m_awake = false;
        return;
    }
    const Clock::time_point now = Clock::now();
    if (!m_awake) {
        m_awake = true;
        m_since = now;
        return;
    }
    // It speaks a moment after the line is set up, or after the program cleared it (a handshake
    // the program cleared is sent once more).
    if (m_state != State::Asleep || now - m_since < std::chrono::milliseconds(150))
        return;
    std::vector<std::uint8_t> handshake = {0x16, 0x03};
    put16(handshake, m_config.serial);
    put32(handshake, m_config.clock);
    handshake.resize(24, 0x00);
    put16(handshake, sensusCrc(handshake.data(), 24));
    m_state = State::Greeted;
    m_since = now;
    m_command.clear();
    m_page = 0;
    std::fill(m_reached.begin(), m_reached.end(), false);
    send(handshake);
    send({0xA5}); // the prompt for the command's first byte
}

bool SimulatedSensusUltra::aboutToSpeak() const
{
    // Set up for it, it greets the program a moment after the line went quiet.
    return m_state == State::Asleep && baudrate() == 115200;
}

void SimulatedSensusUltra::inputPurged(bool)
{
    // The program clears the line before every session, and waits for the handshake: whatever
    // the computer was doing, it greets the program anew (however long the program took over the
    // pages before).
    m_state = State::Asleep;
    m_awake = false;
    m_command.clear();
}

void SimulatedSensusUltra::receive(const std::uint8_t *data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = data[i];
        if (m_state == State::Greeted) {
            m_command.push_back(byte);
            if (m_command.size() < 2) {
                send({0xA5});
                continue;
            }
            if (m_command[0] == 0x21 && m_command[1] == 0xB4) {
                m_state = State::Pages;
                sendPage();
            }
        } else if (m_state == State::Pages && byte == 0xA5) {
            ++m_page;
            sendPage();
        }
        m_since = std::chrono::steady_clock::now();
    }
}

void SimulatedSensusUltra::sendPage()
{
    const size_t pages = m_memory.size() / kSensusPage;
    std::vector<std::uint8_t> page(kSensusPage, 0xFF);
    if (m_page < pages) {
        const size_t end = m_memory.size() - m_page * kSensusPage;
        const size_t begin = end - kSensusPage;
        for (size_t i = 0; i < m_places.size(); ++i) {
            if (!m_reached[i] && m_places[i].first < end && m_places[i].second > begin) {
                m_reached[i] = true;
                if (m_config.readingDive)
                    m_config.readingDive(i);
            }
        }
        std::copy(m_memory.begin() + long(begin), m_memory.begin() + long(end), page.begin());
    }
    std::vector<std::uint8_t> packet;
    put16(packet, unsigned(m_page));
    packet.insert(packet.end(), page.begin(), page.end());
    put16(packet, sensusCrc(page.data(), page.size()));
    packet.push_back(0xA5); // the prompt for the program's answer to the page
    send(packet);
}
