/*
 * Plays a dive computer at the far end of a serial line. The constructor lays identity, pointers,
 * logbook entries and profiles out in a memory image, then starts the line. From there receive()
 * gathers incoming bytes into commands and answers page reads out of that image through read() and
 * page(). Depending on the configuration, a read is held back for a while or a stray byte is sent
 * beside its answer.
 */
#include "SimulatedAtom2.h"

#include <stdexcept>

namespace {

constexpr unsigned int kMemory = 0x20000;
constexpr unsigned int kLogbookBegin = 0x0420, kLogbookEnd = 0x0A40, kEntry = 8;
constexpr unsigned int kProfileBegin = 0x0A40, kProfileEnd = 0x1FE00, kPage = 16;
constexpr std::uint8_t kAck = 0x5A, kNak = 0xA5;

// Packs the two lowest decimal digits into a byte and drops the higher ones, so the caller need
// not cut the number down: serial 123456 goes in as 12, 1234 and 123456 and comes out as 0x12,
// 0x34 and 0x56.
std::uint8_t bcd(unsigned int value)
{
    return std::uint8_t(((value / 10) % 10) << 4 | (value % 10));
}

void putPage(std::vector<std::uint8_t> &entry, size_t at, unsigned int page)
{
    // The page in the low 13 bits; the top three bits keep what the entry holds there.
    entry[at] = std::uint8_t(page & 0xFF);
    // Thirteen bits reach the whole memory: 0x20000 bytes are 0x2000 pages of 16.
    entry[at + 1] = std::uint8_t((entry[at + 1] & 0xE0) | ((page >> 8) & 0x1F));
}

}

SimulatedAtom2::SimulatedAtom2(Config config) : m_config(std::move(config))
{
    m_memory.assign(kMemory, 0xFF);
    std::fill(m_memory.begin(), m_memory.begin() + kLogbookBegin, 0x00);
    m_memory[8] = std::uint8_t(m_config.model >> 8);
    m_memory[9] = std::uint8_t(m_config.model & 0xFF);
    m_memory[10] = bcd(m_config.serial / 10000);
    m_memory[11] = bcd(m_config.serial / 100);
    m_memory[12] = bcd(m_config.serial);

    unsigned int entryAt = kLogbookBegin;
    unsigned int profileAt = kProfileBegin;
    // The configuration lists the newest dive first, so walking backwards puts the oldest at the
    // lowest addresses. Inserting at the front of m_stored and m_ranges turns the order round
    // again: index 0 is the newest dive in both, as readingDive expects.
    for (auto dive = m_config.dives.rbegin(); dive != m_config.dives.rend(); ++dive) {
        if (dive->size() < kEntry + kPage || (dive->size() - kEntry) % kPage != 0)
            throw std::invalid_argument("a dive is its logbook entry and whole pages of profile");
        const unsigned int profile = unsigned(dive->size()) - kEntry;
        if (entryAt + kEntry > kLogbookEnd || profileAt + profile > kProfileEnd)
            throw std::length_error("the dives do not fit the computer's memory");
        std::vector<std::uint8_t> stored = *dive;
        putPage(stored, 4, profileAt / kPage);
        // The last page is inclusive: a profile of 32 bytes at 0x0A40 has 0xA4 as its first page
        // and 0xA5 as its last.
        putPage(stored, 6, (profileAt + profile) / kPage - 1);
        std::copy(stored.begin(), stored.begin() + kEntry, m_memory.begin() + entryAt);
        std::copy(stored.begin() + kEntry, stored.end(), m_memory.begin() + profileAt);
        m_stored.insert(m_stored.begin(), stored);
        m_ranges.insert(m_ranges.begin(), {profileAt, profileAt + profile});
        entryAt += kEntry;
        profileAt += profile;
    }
    // The pointers: the first and the last entry (an empty logbook: the last before the first).
    const unsigned int lastEntry = m_config.dives.empty() ? kLogbookEnd - kEntry : entryAt - kEntry;
    const unsigned int pointers[] = {kLogbookBegin, lastEntry, kProfileBegin, profileAt};
    for (unsigned int i = 0; i < 4; ++i) {
        m_memory[0x40 + 4 + 2 * i] = std::uint8_t(pointers[i] & 0xFF);
        m_memory[0x40 + 5 + 2 * i] = std::uint8_t((pointers[i] >> 8) & 0xFF);
    }
    if (m_config.strayAtOpen)
        sendOnceOpened({m_config.strayByte});
    // Started last, because receive() answers from the memory and the ranges filled above.
    start();
}

SimulatedAtom2::~SimulatedAtom2()
{
    // Stopped here and not left to the base class: by the time a base destructor runs, the members
    // that receive() uses are already destroyed.
    stop();
}

std::vector<std::uint8_t> SimulatedAtom2::page(const std::uint8_t *bytes) const
{
    std::vector<std::uint8_t> reply{kAck};
    std::uint8_t sum = 0;
    for (unsigned int i = 0; i < kPage; ++i) {
        reply.push_back(bytes[i]);
        sum = std::uint8_t(sum + bytes[i]);
    }
    // The sum wraps at 8 bits: sixteen bytes of 0xFF add up to 0xFF0, and 0xF0 is sent.
    reply.push_back(sum);
    return reply;
}

std::vector<std::uint8_t> SimulatedAtom2::read(unsigned int number)
{
    // Page 0x1FFF is the last one. A higher number is refused, and does not count as a page read.
    if ((number + 1) * kPage > m_memory.size())
        return {kNak};
    ++m_pagesRead;
    for (size_t i = 0; m_config.readingDive && i < m_ranges.size(); ++i) {
        if (number * kPage >= m_ranges[i].first && number * kPage < m_ranges[i].second)
            m_config.readingDive(i);
    }
    return page(m_memory.data() + number * kPage);
}

void SimulatedAtom2::receive(const std::uint8_t *data, size_t size)
{
    m_pending.insert(m_pending.end(), data, data + size);
    while (!m_pending.empty()) {
        const std::uint8_t command = m_pending[0];
        // The version request is one byte, the end of the session four, the others three.
        const size_t length = command == 0x84 ? 1 : command == 0x6A ? 4 : 3;
        // An unfinished command stays in m_pending until a later call brings the rest of it.
        if (m_pending.size() < length)
            return;
        const std::vector<std::uint8_t> packet(m_pending.begin(), m_pending.begin() + long(length));
        m_pending.erase(m_pending.begin(), m_pending.begin() + long(length));
        if (baudrate() != 38400)
            continue; // noise at another speed
        switch (command) {
        case 0x84:
            send(page(reinterpret_cast<const std::uint8_t *>(m_config.version.data())));
            break;
        case 0xB1: {
            const unsigned int number = (unsigned(packet[1]) << 8) | packet[2];
            // Each read request takes the next number, a repeated one too, so holdRead and the
            // stray settings count requests and not distinct pages.
            const long index = m_reads++;
            if (index != m_config.holdRead && m_holding.empty()) {
                std::vector<std::uint8_t> bytes;
                if (index == m_config.strayBeforeRead) {
                    bytes.push_back(m_config.strayByte);
                    m_strays += 1;
                }
                const std::vector<std::uint8_t> reply = read(number);
                bytes.insert(bytes.end(), reply.begin(), reply.end());
                if (index == m_config.strayAfterRead) {
                    bytes.push_back(m_config.strayByte);
                    m_strays += 1;
                }
                send(bytes);
                break;
            }
            m_holding.push_back(number);
            m_held += 1;
            // With holdRead 2 and holdUntilRepeats 1, request 2 is held without an answer; request
            // 3 makes two held, and both answers leave in one send. While the queue is not empty a
            // request joins it whatever page it names.
            if (m_holding.size() <= m_config.holdUntilRepeats)
                break;
            // The pause ends: every read held is answered, in turn.
            std::vector<std::uint8_t> bytes;
            for (unsigned int held : m_holding) {
                const std::vector<std::uint8_t> reply = read(held);
                bytes.insert(bytes.end(), reply.begin(), reply.end());
            }
            m_holding.clear();
            m_config.holdRead = -1;
            send(bytes);
            break;
        }
        case 0x91:
            send({kAck});
            break;
        case 0x6A:
            m_ended = true;
            send({kNak});
            break;
        // For example, 00 B1 00 A4 is first cut to the packet 00 B1 00; B1 00 then goes back in
        // front of A4, and the next round reads page 0xA4.
        default:
            // A command this computer does not know: it takes the first byte for noise and
            // looks for a command in what follows.
            m_pending.insert(m_pending.begin(), packet.begin() + 1, packet.end());
            break;
        }
    }
}
