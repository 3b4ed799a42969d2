/*
 * Simulates the computer as a two-step exchange: receive() cuts requests out of the byte stream
 * and parks an intact one in m_request, and inputPurged() then releases it to answer(). Memory
 * reads depend only on the request, while dive requests share the cursor m_next, which carries the
 * position from one dive to the next.
 */
#include "SimulatedVyper.h"

#include <algorithm>

namespace {

constexpr size_t kVyperMemory = 0x2000;
constexpr size_t kPacket = 32;

// Run over a message that includes its check byte, this gives 0 when the message is intact: 08 A5
// AD gives 0.
std::uint8_t checkOf(const std::vector<std::uint8_t> &bytes)
{
    std::uint8_t check = 0;
    for (std::uint8_t byte : bytes)
        check ^= byte;
    return check;
}

}

SimulatedVyper::SimulatedVyper(Config config) : m_config(std::move(config)), m_memory(kVyperMemory, 0)
{
    m_memory[0x24] = m_config.model;
    m_memory[0x25] = m_config.firmware;
    std::uint32_t serial = m_config.serial;
    // Filled from the last byte to the first, because each division exposes the next higher pair:
    // 12345678 is stored as 12, 34, 56, 78.
    for (int i = 3; i >= 0; --i) {
        m_memory[0x26 + size_t(i)] = std::uint8_t(serial % 100);
        serial /= 100;
    }
    watchPurges();
    start();
}

SimulatedVyper::~SimulatedVyper()
{
    stop();
}

std::vector<std::uint8_t> SimulatedVyper::dive(int year, int month, int day, int hour, int minute, int interval,
                                               const std::vector<int> &depthsFeet, int oxygen)
{
    std::vector<std::uint8_t> bytes = {30,
                                       1,
                                       1,
                                       std::uint8_t(interval),
                                       0x00,
                                       100,
                                       std::uint8_t(oxygen),
                                       0,
                                       24,
                                       std::uint8_t(year % 100),
                                       std::uint8_t(month),
                                       std::uint8_t(day),
                                       std::uint8_t(hour),
                                       std::uint8_t(minute)};
    int previous = 0;
    for (int depth : depthsFeet) {
        // Depths 10, 25, 20 become 10, 15 and -5 (0xFB). A change of -128 must not occur, as it
        // would be stored as 0x80, the end mark.
        bytes.push_back(std::uint8_t(std::int8_t(depth - previous)));
        previous = depth;
    }
    bytes.insert(bytes.end(), {0x80, 18, 0, 60, 0});
    return bytes;
}

// Holds one request at most: a second intact one arriving before the purge replaces the first.
void SimulatedVyper::receive(const std::uint8_t *data, size_t size)
{
    m_pending.insert(m_pending.end(), data, data + size);
    while (!m_pending.empty()) {
        const std::uint8_t command = m_pending[0];
        const size_t length = command == 0x05 ? 5 : (command == 0x08 || command == 0x09) ? 3 : 0;
        if (length == 0) {
            // A byte that starts no known command is dropped alone, so the search for a request
            // resumes at the very next byte.
            m_pending.erase(m_pending.begin());
            continue;
        }
        if (m_pending.size() < length)
            return;
        std::vector<std::uint8_t> request(m_pending.begin(), m_pending.begin() + long(length));
        m_pending.erase(m_pending.begin(), m_pending.begin() + long(length));
        if (checkOf(request) != 0)
            continue; // a damaged request goes unanswered
        // The answer follows the program's purge after the request.
        m_request = request;
    }
}

void SimulatedVyper::inputPurged(bool)
{
    // A purge waits until the line has taken in everything written before it, so the news of a
    // purge the line learns late (one made as the port opened) never stands for one after a
    // request that was still waiting: only a request already taken in is answered.
    if (!m_request.empty()) {
        // The request is taken out before it is answered, so a further purge doesn't send the same
        // answer again. The explicit clear() is needed because a moved-from vector has no
        // guaranteed content.
        const std::vector<std::uint8_t> request = std::move(m_request);
        m_request.clear();
        answer(request);
    }
}

void SimulatedVyper::answer(const std::vector<std::uint8_t> &request)
{
    if (request[0] == 0x05) {
        const size_t address = size_t(request[1]) << 8 | request[2];
        const size_t count = std::min<size_t>(request[3], kPacket);
        std::vector<std::uint8_t> reply(request.begin(), request.begin() + 4);
        // Addresses beyond the memory read as 0, so the reply keeps its full length.
        for (size_t i = 0; i < count; ++i)
            reply.push_back(address + i < m_memory.size() ? m_memory[address + i] : 0);
        reply.push_back(checkOf(reply));
        send(reply);
        return;
    }
    // Command 08 rewinds to the newest dive; 09 carries on from the cursor, which starts at 0, so
    // a 09 sent first also gets the newest.
    if (request[0] == 0x08)
        m_next = 0;
    const size_t index = m_next++;
    if (index >= m_config.dives.size()) {
        // The check byte equals the command, since XOR with the zero length changes nothing.
        send({request[0], 0x00, request[0]});
        return;
    }
    ++m_divesAsked;
    if (m_config.readingDive)
        m_config.readingDive(index);
    // From the dive's last byte to its first.
    std::vector<std::uint8_t> backwards(m_config.dives[index].rbegin(), m_config.dives[index].rend());
    std::vector<std::uint8_t> packets;
    // A dive of 70 bytes is split into 32, 32 and 6; with three bytes of framing each, 79 bytes
    // are sent.
    for (size_t at = 0; at < backwards.size(); at += kPacket) {
        const size_t count = std::min(kPacket, backwards.size() - at);
        std::vector<std::uint8_t> packet = {request[0], std::uint8_t(count)};
        packet.insert(packet.end(), backwards.begin() + long(at), backwards.begin() + long(at + count));
        packet.push_back(checkOf(packet));
        packets.insert(packets.end(), packet.begin(), packet.end());
    }
    send(packets);
}
