/*
 * Plays two kinds of dive computer that are read with commands in hexadecimal text, sharing the
 * digit and checksum helpers. Each constructor lays its dives out in a memory image, oldest first,
 * and then starts the line. receive() cuts the incoming bytes into twelve-character commands,
 * drops the damaged ones and sends what answer() builds from the image. The static dive()
 * functions make dives in the layout the constructors take, so they can be called before a
 * computer exists.
 */
#include "SimulatedDarwin.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

constexpr size_t kDarwinMemory = 0x4000;
constexpr size_t kDarwinLogbook = 0x100;
// From 0x100, fifty entries of 52 bytes end at 0xB28 and fifty of 60 bytes at 0xCB8, just below
// where the profiles begin (0xB30 and 0xCC0).
constexpr size_t kEntries = 50;
// One "<", two digits of command, four of address, two of count, two of sum, one ">".
constexpr size_t kCommand = 12;

const char kDigits[] = "0123456789ABCDEF";

void appendHex(std::vector<std::uint8_t> &out, std::uint8_t byte)
{
    out.push_back(std::uint8_t(kDigits[byte >> 4]));
    out.push_back(std::uint8_t(kDigits[byte & 0x0F]));
}

// Upper case only, as kDigits writes it; a lower-case digit gives -1 like any other character.
int digit(std::uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The byte of two hexadecimal digits, or -1.
int hexByte(const std::uint8_t *at)
{
    const int high = digit(at[0]), low = digit(at[1]);
    return high < 0 || low < 0 ? -1 : high << 4 | low;
}

// Adds up the characters as sent, not the bytes they spell, and wraps at 8 bits: the digits
// 51000020 add up to 0x188, so the command for the first 32 bytes is <5100002088>.
std::uint8_t sumOf(const std::uint8_t *begin, const std::uint8_t *end)
{
    std::uint8_t sum = 0;
    for (const std::uint8_t *at = begin; at != end; ++at)
        sum = std::uint8_t(sum + *at);
    return sum;
}

}

SimulatedDarwin::SimulatedDarwin(Config config) : m_config(std::move(config)), m_memory(kDarwinMemory, 0)
{
    const size_t entry = m_config.air ? 60 : 52;
    const size_t profileBegin = m_config.air ? 0x0CC0 : 0x0B30;
    const size_t sampleSize = m_config.air ? 3 : 2;
    m_memory[8] = std::uint8_t(m_config.serial >> 8);
    m_memory[9] = std::uint8_t(m_config.serial & 0xFF);
    // Erased before the copies below, so that the entries left without a dive keep their 0xFF.
    std::fill(m_memory.begin() + long(kDarwinLogbook), m_memory.begin() + long(kDarwinLogbook + kEntries * entry),
              0xFF);
    // The oldest dive in the first entry and at the profiles' start.
    size_t profile = profileBegin;
    // The logbook holds 50 entries. Of 60 dives the 50 newest are stored, since the list starts
    // with the newest and is read here from index 49 down to 0.
    const size_t count = std::min(m_config.dives.size(), kEntries);
    for (size_t i = 0; i < count; ++i) {
        const std::vector<std::uint8_t> &dive = m_config.dives[count - 1 - i];
        // at() throws on a dive too short to hold its own sample count.
        const size_t samples = size_t(dive.at(6)) << 8 | dive.at(7);
        if (dive.size() != entry + samples * sampleSize)
            std::fprintf(stderr, "SimulatedDarwin: a dive of %zu bytes is no entry and %zu samples\n", dive.size(),
                         samples);
        std::copy(dive.begin(), dive.begin() + long(entry), m_memory.begin() + long(kDarwinLogbook + i * entry));
        std::copy(dive.begin() + long(entry), dive.end(), m_memory.begin() + long(profile));
        profile += dive.size() - entry;
    }
    // Here profile is one past the newest dive's last byte; without dives it is still the place
    // where the profiles begin.
    m_memory[0x8A] = std::uint8_t(profile >> 8);
    m_memory[0x8B] = std::uint8_t(profile & 0xFF);
    // An empty logbook and one with a single dive both give index 0. They differ in the first
    // entry, which is still 0xFF when there is no dive.
    m_memory[0x8C] = std::uint8_t(count == 0 ? 0 : count - 1);
    if (m_config.strayAtOpen)
        sendOnceOpened({m_config.strayByte});
    // Started last, once the memory that answer() reads is complete.
    start();
}

SimulatedDarwin::~SimulatedDarwin()
{
    // Stopped while the members that receive() uses still exist; they are gone when the base
    // destructor runs.
    stop();
}

// Writes the entry first and appends the samples to it, so the size is the entry plus 2 or 3 bytes
// a sample, which is what the constructor checks. The entry's numbers are big-endian, the samples'
// depths little-endian.
std::vector<std::uint8_t> SimulatedDarwin::dive(bool air, int year, int month, int day, int hour, int minute,
                                                const std::vector<int> &decimetres)
{
    std::vector<std::uint8_t> bytes(air ? 60 : 52, 0);
    const int deepest = decimetres.empty() ? 0 : *std::max_element(decimetres.begin(), decimetres.end());
    bytes[0] = std::uint8_t(year >> 8);
    bytes[1] = std::uint8_t(year & 0xFF);
    bytes[2] = std::uint8_t(month);
    bytes[3] = std::uint8_t(day);
    bytes[4] = std::uint8_t(hour);
    bytes[5] = std::uint8_t(minute);
    bytes[6] = std::uint8_t(decimetres.size() >> 8);
    bytes[7] = std::uint8_t(decimetres.size() & 0xFF);
    bytes[8] = std::uint8_t(deepest >> 8);
    bytes[9] = std::uint8_t(deepest & 0xFF);
    bytes[10] = 24;
    bytes[19] = 120;
    bytes[24] = 200;
    int drops = 0;
    for (size_t s = 0; s < decimetres.size(); ++s) {
        bytes.push_back(std::uint8_t(decimetres[s] & 0xFF));
        // A depth has 11 bits, so 2047 decimetres is the most a sample can hold: 300 (0x12C) is
        // stored as 2C 01.
        bytes.push_back(std::uint8_t((decimetres[s] >> 8) & 0x07));
        if (air) {
            const bool drop = s % 3 == 0;
            bytes.push_back(drop ? 1 : 0);
            drops += drop ? 1 : 0;
        }
    }
    // Known only after the loop: seven samples drop at 0, 3 and 6, which leaves 197 bar. Without
    // the air layout nothing drops and it stays 200.
    bytes[26] = std::uint8_t(200 - drops);
    return bytes;
}

void SimulatedDarwin::receive(const std::uint8_t *data, size_t size)
{
    m_pending.insert(m_pending.end(), data, data + size);
    for (;;) {
        // Bytes in front of a "<" are noise and are thrown away; with no "<" at all the whole
        // buffer goes. A command cut short waits for the next call.
        const auto open = std::find(m_pending.begin(), m_pending.end(), std::uint8_t('<'));
        m_pending.erase(m_pending.begin(), open);
        if (m_pending.size() < kCommand)
            return;
        std::vector<std::uint8_t> command(m_pending.begin(), m_pending.begin() + long(kCommand));
        m_pending.erase(m_pending.begin(), m_pending.begin() + long(kCommand));
        // hexByte gives -1 for a bad digit, which equals neither 0x51 nor a sum between 0 and 255,
        // so such a command fails here too.
        if (command.back() != '>' || hexByte(&command[1]) != 0x51
            || hexByte(&command[9]) != sumOf(&command[1], &command[9]))
            continue; // a damaged command goes unanswered
        // Only sound commands are numbered, repeats included.
        const long packet = m_packets++;
        if (packet == m_config.holdPacket || !m_holding.empty()) {
            m_holding.push_back(command);
            m_held += 1;
            // With holdPacket 2 and holdUntilRepeats 2, packets 2 and 3 stay unanswered; packet 4
            // makes three held, and the three answers go out together. Once one command is held,
            // those after it are queued whatever they ask for.
            if (m_holding.size() <= m_config.holdUntilRepeats)
                continue;
            // The pause ends: every command held is answered, in turn.
            std::vector<std::uint8_t> bytes;
            for (const std::vector<std::uint8_t> &held : m_holding) {
                const std::vector<std::uint8_t> reply = answer(held);
                bytes.insert(bytes.end(), reply.begin(), reply.end());
            }
            m_holding.clear();
            m_config.holdPacket = -1;
            send(bytes);
            continue;
        }
        std::vector<std::uint8_t> bytes;
        if (packet == m_config.strayBeforePacket) {
            bytes.push_back(m_config.strayByte);
            m_strays += 1;
        }
        const std::vector<std::uint8_t> reply = answer(command);
        bytes.insert(bytes.end(), reply.begin(), reply.end());
        if (packet == m_config.strayAfterPacket) {
            bytes.push_back(m_config.strayByte);
            m_strays += 1;
        }
        send(bytes);
    }
}

std::vector<std::uint8_t> SimulatedDarwin::answer(const std::vector<std::uint8_t> &command) const
{
    // The low byte of the address comes first: the digits 300B mean 0x0B30.
    const size_t address = size_t(hexByte(&command[3])) | size_t(hexByte(&command[5])) << 8;
    const size_t count = size_t(hexByte(&command[7]));
    std::vector<std::uint8_t> reply(command);
    reply.push_back('<');
    // Kept as an index, since a pointer into reply would not survive its growing. The sum starts
    // here, after the echoed command and the "<".
    const size_t digits = reply.size();
    // Addresses past the end of the memory read as 0, so the answer always has the length asked
    // for: 32 bytes make 80 characters, the echo included.
    for (size_t i = 0; i < count; ++i)
        appendHex(reply, address + i < m_memory.size() ? m_memory[address + i] : 0);
    appendHex(reply, sumOf(reply.data() + digits, reply.data() + reply.size()));
    reply.push_back('>');
    return reply;
}

namespace {

constexpr size_t kPuckMemory = 0x4000;
constexpr size_t kPuckProfiles = 0x70;
constexpr size_t kPuckHeader = 53;
constexpr std::uint8_t kPuck = 7;

}

SimulatedPuck::SimulatedPuck(Config config) : m_config(std::move(config)), m_memory(kPuckMemory, 0)
{
    m_memory[1] = kPuck;
    m_memory[8] = std::uint8_t(m_config.serial >> 8);
    m_memory[9] = std::uint8_t(m_config.serial & 0xFF);
    std::fill(m_memory.begin() + long(kPuckProfiles), m_memory.end(), 0xFF);
    size_t at = kPuckProfiles;
    for (auto dive = m_config.dives.rbegin(); dive != m_config.dives.rend(); ++dive) {
        // The >= leaves at least one erased byte behind the newest dive.
        if (at + dive->size() >= kPuckMemory)
            throw std::length_error("the dives do not fit the computer's memory");
        std::copy(dive->begin(), dive->end(), m_memory.begin() + long(at));
        at += dive->size();
    }
    // The first address after the newest dive, low byte first; with no dives it is 0x70.
    m_memory[0x6B] = std::uint8_t(at & 0xFF);
    m_memory[0x6C] = std::uint8_t(at >> 8);
    if (m_config.strayAtOpen)
        sendOnceOpened({m_config.strayByte});
    // Started last, as the answers come from the memory filled above.
    start();
}

SimulatedPuck::~SimulatedPuck()
{
    stop();
}

std::vector<std::uint8_t> SimulatedPuck::dive(int year, int month, int day, int hour, int minute,
                                              const std::vector<int> &decimetres)
{
    // The length counts its own two bytes as well: three samples make 2 + 6 + 53 = 61.
    const size_t length = 2 + 2 * decimetres.size() + kPuckHeader;
    std::vector<std::uint8_t> bytes(length, 0);
    bytes[0] = std::uint8_t(length & 0xFF);
    bytes[1] = std::uint8_t(length >> 8);
    for (size_t s = 0; s < decimetres.size(); ++s) {
        bytes[2 + 2 * s] = std::uint8_t(decimetres[s] & 0xFF);
        bytes[3 + 2 * s] = std::uint8_t((decimetres[s] >> 8) & 0x07);
    }
    // The header is filled from the end of the dive backwards, so its offsets do not depend on the
    // number of samples. With three samples, h - 4 puts the minute at 57, and the header begins at
    // 8.
    const size_t h = length;
    bytes[h - 1] = 0; // air
    bytes[h - 2] = std::uint8_t(decimetres.size() >> 8);
    bytes[h - 3] = std::uint8_t(decimetres.size() & 0xFF);
    bytes[h - 4] = std::uint8_t(minute);
    bytes[h - 5] = std::uint8_t(hour);
    bytes[h - 6] = std::uint8_t(day);
    bytes[h - 7] = std::uint8_t(month);
    bytes[h - 8] = std::uint8_t(year - 2000);
    const int deepest = decimetres.empty() ? 0 : *std::max_element(decimetres.begin(), decimetres.end());
    bytes[h - 9] = std::uint8_t(deepest >> 8);
    bytes[h - 10] = std::uint8_t(deepest & 0xFF);
    bytes[h - 11] = 24;
    bytes[h - 43] = 21;
    return bytes;
}

void SimulatedPuck::receive(const std::uint8_t *data, size_t size)
{
    m_pending.insert(m_pending.end(), data, data + size);
    for (;;) {
        const auto open = std::find(m_pending.begin(), m_pending.end(), std::uint8_t('<'));
        m_pending.erase(m_pending.begin(), open);
        if (m_pending.size() < kCommand)
            return;
        std::vector<std::uint8_t> command(m_pending.begin(), m_pending.begin() + long(kCommand));
        m_pending.erase(m_pending.begin(), m_pending.begin() + long(kCommand));
        if (command.back() != '>' || hexByte(&command[1]) != 0x51
            || hexByte(&command[9]) != sumOf(&command[1], &command[9]) || baudrate() != 38400)
            continue; // a damaged command, or noise at another speed, goes unanswered
        // Counted after the checks, so a command dropped above does not shift the packet that a
        // stray byte is set for.
        const long packet = m_packets++;
        std::vector<std::uint8_t> bytes;
        if (packet == m_config.strayBeforePacket) {
            bytes.push_back(m_config.strayByte);
            m_strays += 1;
        }
        const std::vector<std::uint8_t> reply = answer(command);
        bytes.insert(bytes.end(), reply.begin(), reply.end());
        if (packet == m_config.strayAfterPacket) {
            bytes.push_back(m_config.strayByte);
            m_strays += 1;
        }
        send(bytes);
    }
}

std::vector<std::uint8_t> SimulatedPuck::answer(const std::vector<std::uint8_t> &command) const
{
    const size_t address = size_t(hexByte(&command[3])) | size_t(hexByte(&command[5])) << 8;
    const size_t count = size_t(hexByte(&command[7]));
    // No echo here, so 32 bytes make 68 characters, and the sum skips just the "<" at index 0.
    std::vector<std::uint8_t> reply{'<'};
    for (size_t i = 0; i < count; ++i)
        appendHex(reply, address + i < m_memory.size() ? m_memory[address + i] : 0);
    appendHex(reply, sumOf(reply.data() + 1, reply.data() + reply.size()));
    reply.push_back('>');
    return reply;
}
