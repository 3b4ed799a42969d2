/*
 * Lays the given dives out as one 32000-byte memory image in the constructor, then sends that
 * image whole whenever it is asked at the right speed. dive() makes the input the constructor
 * expects: an 82-byte entry followed by the profile, with the profile's addresses still zero. The
 * constructor fills those in and keeps the patched dives in m_stored. The image no longer changes
 * after start(), so receive() reads it on the line's thread without a lock.
 */
#include "SimulatedLeonardo.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

constexpr size_t kLeonardoMemory = 32000;
constexpr size_t kLeonardoLogbook = 0x100;
constexpr size_t kLeonardoEntry = 0x52;
constexpr size_t kProfiles = 0x1438;

std::uint16_t leonardoCrc(const std::uint8_t *data, size_t size)
{
    // Works from the top bit down, starting at 0xFFFF, with no final inversion.
    std::uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= std::uint16_t(data[i]) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? std::uint16_t(crc << 1 ^ 0x1021) : std::uint16_t(crc << 1);
    }
    return crc;
}

void put16(std::vector<std::uint8_t> &memory, size_t at, size_t value)
{
    memory[at] = std::uint8_t(value & 0xFF);
    memory[at + 1] = std::uint8_t(value >> 8 & 0xFF);
}

}

SimulatedLeonardo::SimulatedLeonardo(Config config) : m_memory(kLeonardoMemory, 0xFF)
{
    const size_t count = config.dives.size();
    // The 60 comes from (0x1438 - 0x100) / 0x52 = 4920 / 82. Zero is refused too, as count - 1
    // below would wrap.
    if (count == 0 || count > (kProfiles - kLeonardoLogbook) / kLeonardoEntry)
        throw std::length_error("the logbook holds 1 to 60 dives");
    m_stored.resize(count);
    size_t at = kProfiles;
    for (size_t n = 0; n < count; ++n) { // oldest first
        const size_t i = count - 1 - n;
        const std::vector<std::uint8_t> &dive = config.dives[i];
        const size_t length = dive.size() - kLeonardoEntry;
        // Three samples take 6 bytes: the first profile then has its header at 0x1438 and its
        // footer at 0x1440, and the next one begins at 0x1442.
        const size_t header = at, footer = at + 2 + length;
        if (footer + 2 > kLeonardoMemory)
            throw std::length_error("the dives do not fit the computer's memory");
        std::vector<std::uint8_t> entry(dive.begin(), dive.begin() + long(kLeonardoEntry));
        put16(entry, 2, header);
        put16(entry, 4, footer);
        std::copy(entry.begin(), entry.end(), m_memory.begin() + long(kLeonardoLogbook + n * kLeonardoEntry));
        put16(m_memory, header, footer);
        std::copy(dive.begin() + long(kLeonardoEntry), dive.end(), m_memory.begin() + long(header + 2));
        put16(m_memory, footer, header);
        // Memory runs oldest first by n, but m_stored keeps the caller's newest-first order by i.
        m_stored[i] = entry;
        m_stored[i].insert(m_stored[i].end(), dive.begin() + long(kLeonardoEntry), dive.end());
        at = footer + 2;
    }
    m_memory[0] = 1; // the model number: a Leonardo
    m_memory[1] = 0x39; // the serial number, 12345
    m_memory[2] = 0x30;
    m_memory[3] = 0x00;
    put16(m_memory, 0x62, count);
    put16(m_memory, 0x64, kLeonardoLogbook + (count - 1) * kLeonardoEntry);
    put16(m_memory, 0x66, at);
    // Comes last, since the thread may call receive() at once and needs the finished image.
    start();
}

SimulatedLeonardo::~SimulatedLeonardo()
{
    stop();
}

std::vector<std::uint8_t> SimulatedLeonardo::dive(int year, int month, int day, int hour, int minute,
                                                  const std::vector<int> &decimetres)
{
    std::vector<std::uint8_t> bytes(kLeonardoEntry, 0x00);
    put16(bytes, 6, decimetres.size());
    bytes[8] = std::uint8_t(year % 100);
    bytes[9] = std::uint8_t(month);
    bytes[10] = std::uint8_t(day);
    bytes[11] = std::uint8_t(hour);
    bytes[12] = std::uint8_t(minute);
    bytes[0x17] = 20; // sample interval
    bytes[0x19] = 21; // oxygen
    put16(bytes, 0x20, decimetres.empty() ? 0 : size_t(*std::max_element(decimetres.begin(), decimetres.end())));
    bytes[0x22] = 24; // degrees
    for (int depth : decimetres) {
        bytes.push_back(std::uint8_t(depth & 0xFF));
        // Eleven bits of depth, low byte first: 300 becomes 0x2C, 0x01.
        bytes.push_back(std::uint8_t(depth >> 8 & 0x07));
    }
    return bytes;
}

void SimulatedLeonardo::receive(const std::uint8_t *data, size_t size)
{
    static const std::string request = "{123DBA}";
    m_pending.insert(m_pending.end(), data, data + size);
    const auto found = std::search(m_pending.begin(), m_pending.end(), request.begin(), request.end());
    if (found == m_pending.end()) {
        // Keeps the last 8 bytes, so a request split over two reads is still found.
        if (m_pending.size() > request.size())
            m_pending.erase(m_pending.begin(), m_pending.end() - long(request.size()));
        return;
    }
    // Drops the request even when the speed is wrong, along with whatever came after it.
    m_pending.clear();
    if (baudrate() != 115200)
        return;
    char crc[5];
    std::snprintf(crc, sizeof crc, "%04X", unsigned(leonardoCrc(m_memory.data(), m_memory.size())));
    const std::string header = "{!D5B3}";
    std::vector<std::uint8_t> answer(header.size() + m_memory.size() + 4);
    std::copy(header.begin(), header.end(), answer.begin());
    std::copy(m_memory.begin(), m_memory.end(), answer.begin() + long(header.size()));
    // Copies the four digits without the terminating zero.
    std::copy(crc, crc + 4, answer.end() - 4);
    send(answer);
}
