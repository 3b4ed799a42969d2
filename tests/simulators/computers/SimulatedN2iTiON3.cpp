/*
 * Serves a 32 KB memory image in small framed reads. The constructor packs the profiles oldest
 * first, lists their addresses in the logbook and notes each dive's range in m_places before it
 * starts the line's thread. There receive() cuts whole frames out of m_pending, and answer()
 * replies to those whose check fits. m_reached ties reads to dives, so that readingDive hears of a
 * dive once per session.
 */
#include "SimulatedN2iTiON3.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr size_t kN2iTiON3Memory = 0x8000;
constexpr size_t kN2iTiON3ProfileBegin = 0x3FA0;
constexpr size_t kN2iTiON3Logbook = 0x7EC0;

std::uint8_t packed(int value)
{
    // 47 becomes 0x47; hundreds are dropped.
    return std::uint8_t((value / 10 % 10) << 4 | value % 10);
}

// The two's complement of the sum of the bytes.
std::uint8_t checkOf(const std::vector<std::uint8_t> &bytes, size_t from, size_t to)
{
    std::uint8_t sum = 0;
    for (size_t i = from; i < to; ++i)
        sum = std::uint8_t(sum + bytes[i]);
    // Makes the summed bytes and the check add up to zero modulo 256: a lone 0x41 gives 0xBF.
    return std::uint8_t(~sum + 1);
}

}

SimulatedN2iTiON3::SimulatedN2iTiON3(Config config) : m_config(std::move(config)), m_memory(kN2iTiON3Memory, 0xFF)
{
    const size_t count = m_config.dives.size();
    // Sixty two-byte addresses fill 0x78 bytes, short of the indexes at 0x7C; an empty logbook
    // would have no newest index.
    if (count == 0 || count > 60)
        throw std::length_error("the logbook holds 1 to 60 dives");
    m_places.resize(count);
    m_reached.assign(count, false);
    size_t at = kN2iTiON3ProfileBegin;
    for (size_t n = 0; n < count; ++n) { // oldest first
        const size_t i = count - 1 - n;
        const std::vector<std::uint8_t> &dive = m_config.dives[i];
        if (at + dive.size() > kN2iTiON3Logbook)
            throw std::length_error("the dives do not fit the computer's memory");
        std::copy(dive.begin(), dive.end(), m_memory.begin() + long(at));
        // The end is one past the last byte, as the overlap test in answer() expects.
        m_places[i] = {at, at + dive.size()};
        m_memory[kN2iTiON3Logbook + 2 * n] = std::uint8_t(at & 0xFF);
        m_memory[kN2iTiON3Logbook + 2 * n + 1] = std::uint8_t(at >> 8);
        at += dive.size();
    }
    m_memory[kN2iTiON3Logbook + 0x7C] = std::uint8_t(count - 1); // the newest
    m_memory[kN2iTiON3Logbook + 0x7D] = 0; // the oldest
    m_memory[kN2iTiON3Logbook + 0x7E] = std::uint8_t(at & 0xFF);
    m_memory[kN2iTiON3Logbook + 0x7F] = std::uint8_t(at >> 8);
    start();
}

SimulatedN2iTiON3::~SimulatedN2iTiON3()
{
    stop();
}

std::vector<std::uint8_t> SimulatedN2iTiON3::dive(int year, int month, int day, int hour, int minute,
                                                  const std::vector<int> &decimetres)
{
    std::vector<std::uint8_t> bytes(32, 0x00);
    const int deepest = decimetres.empty() ? 0 : *std::max_element(decimetres.begin(), decimetres.end());
    // A depth of 234 decimetres is stored as 0x02, 0x34, so 999 is the greatest that fits.
    bytes[2] = std::uint8_t(deepest / 100 % 10);
    bytes[3] = packed(deepest % 100);
    bytes[4] = packed(year % 100);
    // The day's tens share a byte with the month: 27 December becomes 0xC2, 0x70.
    bytes[5] = std::uint8_t(month << 4 | day / 10);
    bytes[6] = std::uint8_t((day % 10) << 4);
    bytes[11] = 0x21; // 21.50 degrees
    bytes[12] = 0x50;
    bytes[14] = packed(hour);
    bytes[15] = packed(minute);
    bytes[23] = 0xF0; // air
    for (int depth : decimetres) {
        bytes.push_back(std::uint8_t(depth / 100 % 10));
        bytes.push_back(packed(depth % 100));
    }
    // Cannot be mistaken for a sample, whose first byte is at most 9.
    bytes.insert(bytes.end(), {0xFF, 0xFF});
    return bytes;
}

void SimulatedN2iTiON3::receive(const std::uint8_t *data, size_t size)
{
    m_pending.insert(m_pending.end(), data, data + size);
    for (;;) {
        const auto start = std::find(m_pending.begin(), m_pending.end(), std::uint8_t(0x02));
        // Discards what precedes a start byte, or everything when there is none.
        m_pending.erase(m_pending.begin(), start);
        if (m_pending.size() < 3)
            return;
        const size_t length = size_t(m_pending[1]) | size_t(m_pending[2]) << 8;
        const size_t total = 3 + length + 2;
        if (m_pending.size() < total)
            return;
        std::vector<std::uint8_t> request(m_pending.begin(), m_pending.begin() + long(total));
        // Removed before the check, so a damaged frame is dropped unanswered and the loop goes on
        // with what follows.
        m_pending.erase(m_pending.begin(), m_pending.begin() + long(total));
        if (request.back() == 0x03 && checkOf(request, 3, 3 + length) == request[3 + length])
            answer(request);
    }
}

void SimulatedN2iTiON3::answer(const std::vector<std::uint8_t> &request)
{
    std::vector<std::uint8_t> body;
    if (request[3] == 0x41) {
        m_reached.assign(m_reached.size(), false); // a new session
        body.assign(8, 0x00);
    } else if (request[3] == 0x4D && request.size() == 13) {
        const size_t address = size_t(request[4]) | size_t(request[5]) << 8;
        const size_t count = std::min<size_t>(request[6], 64);
        for (size_t i = 0; i < m_places.size(); ++i) {
            // Any overlap counts: for a dive at 0x3FA0, a 64-byte read from 0x3F80 reaches it,
            // while one from 0x3F60 ends just short.
            if (!m_reached[i] && address < m_places[i].second && address + count > m_places[i].first) {
                m_reached[i] = true;
                if (m_config.readingDive)
                    m_config.readingDive(i);
            }
        }
        body.push_back(0x00);
        for (size_t i = 0; i < count; ++i)
            body.push_back(address + i < m_memory.size() ? m_memory[address + i] : 0xFF);
    } else {
        return;
    }
    std::vector<std::uint8_t> reply = request;
    // The reply follows an echo of the request, so its check must be summed from here on: a
    // 64-byte read gives 13 + 3 + 65 + 2 = 83 bytes.
    const size_t from = reply.size();
    reply.push_back(0x02);
    reply.push_back(std::uint8_t(body.size() & 0xFF));
    reply.push_back(std::uint8_t(body.size() >> 8));
    reply.insert(reply.end(), body.begin(), body.end());
    reply.push_back(checkOf(reply, from + 3, reply.size()));
    reply.push_back(0x03);
    send(reply);
}
