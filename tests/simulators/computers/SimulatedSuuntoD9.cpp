/*
 * Simulates the computer and its cable over one memory image, which the constructor fills before
 * it starts the line. Incoming bytes collect in m_pending until a whole packet is there; the
 * packet is echoed, and only one with the right speed and checksum goes on to be answered. Reads
 * and writes work on the same image, so written bytes show up in later reads.
 */
#include "SimulatedSuuntoD9.h"

#include <stdexcept>

namespace {

struct Layout {
    unsigned int memsize, fingerprint, serial, ringBegin, ringEnd;
};

bool isNewGeneration(std::uint8_t model)
{
    // D4i, D6i, D9tx, DX, Vyper Novo, Zoop Novo (two numbers), D4f.
    return model >= 0x19 && model <= 0x20;
}

Layout layoutOf(std::uint8_t model)
{
    // The DX number lies inside the new-generation range, so it has to be tested first; only its
    // fingerprint offset differs.
    if (model == 0x1C) // DX
        return {0x10000, 0x17, 0x24, 0x019A, 0xEBF0};
    if (isNewGeneration(model))
        return {0x10000, 0x13, 0x24, 0x019A, 0xEBF0};
    return {0x8000, 0x11, 0x23, 0x019A, 0x7FFE};
}

// Covers only the first count bytes, so a received packet can be checked without its own checksum
// byte.
std::uint8_t xorOf(const std::vector<std::uint8_t> &bytes, size_t count)
{
    std::uint8_t value = 0;
    for (size_t i = 0; i < count; ++i)
        value ^= bytes[i];
    return value;
}

void putU16(std::vector<std::uint8_t> &memory, unsigned int at, unsigned int value)
{
    memory[at] = std::uint8_t(value & 0xFF);
    memory[at + 1] = std::uint8_t(value >> 8);
}

}

unsigned int SimulatedSuuntoD9::fingerprintOffset(std::uint8_t model)
{
    return layoutOf(model).fingerprint;
}

SimulatedSuuntoD9::SimulatedSuuntoD9(Config config) : m_config(std::move(config))
{
    const Layout layout = layoutOf(m_config.model);
    m_memory.assign(layout.memsize, 0xFF);
    // Byte i drops the 3 - i lower pairs of digits: 20304050 is stored as 20, 30, 40, 50.
    for (unsigned int i = 0; i < 4; ++i) {
        unsigned int digits = m_config.serial;
        for (unsigned int j = 3; j > i; --j)
            digits /= 100;
        m_memory[layout.serial + i] = std::uint8_t(digits % 100);
    }
    // The dives, oldest first, each after its links.
    unsigned int at = layout.ringBegin;
    // The oldest dive has no predecessor, so its previous link points to itself.
    unsigned int previous = layout.ringBegin;
    unsigned int last = layout.ringBegin;
    const auto &dives = m_config.dives;
    for (auto dive = dives.rbegin(); dive != dives.rend(); ++dive) {
        const unsigned int size = unsigned(dive->size()) + 4;
        // The limit is strict because at + size is also stored as the next link and the end
        // pointer, which must stay below ringEnd.
        if (at + size >= layout.ringEnd)
            throw std::length_error("the dives do not fit the computer's memory");
        putU16(m_memory, at, previous);
        putU16(m_memory, at + 2, at + size);
        std::copy(dive->begin(), dive->end(), m_memory.begin() + at + 4);
        // Inserting at the front turns the oldest-first walk into newest-first ranges, so index i
        // means the same dive here as in m_config.dives.
        m_ranges.insert(m_ranges.begin(), {at, at + size});
        previous = at;
        last = at;
        at += size;
    }
    // With no dives, the last, end and first addresses are all ringBegin and the count is 0.
    putU16(m_memory, 0x0190, last);
    putU16(m_memory, 0x0192, unsigned(dives.size()));
    putU16(m_memory, 0x0194, at);
    putU16(m_memory, 0x0196, layout.ringBegin);
    start();
}

SimulatedSuuntoD9::~SimulatedSuuntoD9()
{
    stop();
}

unsigned int SimulatedSuuntoD9::computerBaudrate() const
{
    return isNewGeneration(m_config.model) ? 115200 : 9600;
}

void SimulatedSuuntoD9::receive(const std::uint8_t *data, size_t size)
{
    m_pending.insert(m_pending.end(), data, data + size);
    while (m_pending.size() >= 3) {
        // Three header bytes, the parameters and the checksum: a read has 3 parameters, so 3 + 3 +
        // 1 = 7 bytes.
        const size_t total = 3 + ((size_t(m_pending[1]) << 8) | m_pending[2]) + 1;
        if (total > 3 + 0x78 + 4 + 1) { // no command is that long: a stray byte
            m_pending.erase(m_pending.begin());
            continue;
        }
        if (m_pending.size() < total)
            return;
        const std::vector<std::uint8_t> packet(m_pending.begin(), m_pending.begin() + long(total));
        m_pending.erase(m_pending.begin(), m_pending.begin() + long(total));
        send(packet); // the cable's echo
        if (baudrate() == computerBaudrate() && xorOf(packet, total - 1) == packet[total - 1])
            answer(packet);
    }
}

// Returning early leaves the program with just the echo: no reply is sent and m_answers stays
// unchanged.
void SimulatedSuuntoD9::answer(const std::vector<std::uint8_t> &packet)
{
    std::vector<std::uint8_t> reply{packet[0], 0, 0};
    switch (packet[0]) {
    case 0x0F: // version
        reply.push_back(m_config.model);
        reply.push_back(std::uint8_t(m_config.firmware >> 16));
        reply.push_back(std::uint8_t(m_config.firmware >> 8));
        reply.push_back(std::uint8_t(m_config.firmware));
        break;
    case 0x05: { // read
        if (packet.size() != 7)
            return;
        const unsigned int address = (unsigned(packet[3]) << 8) | packet[4];
        const unsigned int count = packet[5];
        if (count > 0x78 || address + count > m_memory.size())
            return;
        for (size_t i = 0; m_config.readingDive && i < m_ranges.size(); ++i) {
            // Both ranges are half-open, so a read that stops exactly where a dive's links begin
            // doesn't report that dive.
            if (address < m_ranges[i].second && address + count > m_ranges[i].first)
                m_config.readingDive(i);
        }
        reply.insert(reply.end(), packet.begin() + 3, packet.begin() + 6);
        reply.insert(reply.end(), m_memory.begin() + address, m_memory.begin() + address + count);
        break;
    }
    case 0x06: { // write
        if (packet.size() < 7)
            return;
        const unsigned int address = (unsigned(packet[3]) << 8) | packet[4];
        const unsigned int count = packet[5];
        if (packet.size() != 7 + count || address + count > m_memory.size())
            return;
        std::copy(packet.begin() + 6, packet.begin() + 6 + count, m_memory.begin() + address);
        reply.insert(reply.end(), packet.begin() + 3, packet.begin() + 6);
        break;
    }
    case 0x10: // clock
        reply.push_back(1);
        break;
    case 0x20: // reset of the maximum depth
        break;
    default:
        return;
    }
    // Taken before the checksum is added, since the length counts only what follows the three
    // header bytes; a version reply has 4.
    const size_t length = reply.size() - 3;
    reply[1] = std::uint8_t(length >> 8);
    reply[2] = std::uint8_t(length);
    reply.push_back(xorOf(reply, reply.size()));
    ++m_answers;
    send(reply);
}
