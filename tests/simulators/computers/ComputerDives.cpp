/*
 * Builds the raw bytes of made-up dives in two makers' layouts, for feeding to code that reads
 * them. A depth list in centimetres, such as profile returns, goes into either builder, which
 * derives the header's deepest point and duration from it, so header and samples agree. Both write
 * a fixed-size header by offset and then let the buffer grow sample by sample.
 */
#include "ComputerDives.h"

#include <algorithm>

namespace {

// A byte buffer whose setters return the object, so writes can be chained. Writing past the end
// grows it and fills any gap with zeros.
struct Bytes {
    std::vector<std::uint8_t> data;
    explicit Bytes(size_t size) : data(size, 0) {}
    Bytes &u8(size_t at, int value)
    {
        if (at >= data.size())
            data.resize(at + 1, 0);
        data[at] = std::uint8_t(value & 0xFF);
        return *this;
    }
    // Stores the low byte first: 2000 becomes D0 07.
    Bytes &u16(size_t at, int value) { return u8(at, value).u8(at + 1, value >> 8); }
};

}

std::vector<int> ComputerDives::profile(int samples, int deepestCm)
{
    std::vector<int> depths;
    const int half = std::max(1, samples / 2);
    for (int i = 0; i < samples; ++i) {
        // Counts samples from the nearer end, which makes descent and ascent mirror each other.
        // Ten samples to 3000 cm give 600, 1200 and so on to 3000 twice, then back to 600. For odd
        // counts the middle would overshoot, so the depth is capped at deepestCm.
        const int fromEnd = std::min(i + 1, samples - i);
        depths.push_back(std::min(deepestCm, deepestCm * fromEnd / half));
    }
    return depths;
}

std::vector<std::uint8_t> ComputerDives::suuntoDive(bool newLayout, const Start &start, int interval,
                                                    const std::vector<int> &depthsCm)
{
    // Where the layout keeps its fields.
    const size_t hourAt = newLayout ? 0x17 : 0x11, yearAt = newLayout ? 0x13 : 0x14;
    const size_t monthAt = newLayout ? 0x15 : 0x16, dayAt = newLayout ? 0x16 : 0x17;
    const size_t intervalAt = newLayout ? 0x1E : 0x18, cnsAt = newLayout ? 0x48 : 0x0F;
    const size_t config = newLayout ? 101 : 58;
    Bytes b(config);
    const int deepest = depthsCm.empty() ? 0 : *std::max_element(depthsCm.begin(), depthsCm.end());
    const int seconds = int(depthsCm.size()) * interval;
    b.u16(0x09, deepest);
    // The new layout holds the duration in seconds, the old one in whole minutes, so there 370 s
    // becomes 6.
    if (newLayout)
        b.u16(0x0D, seconds);
    else
        b.u16(0x0B, seconds / 60);
    b.u16(yearAt, start.year).u8(monthAt, start.month).u8(dayAt, start.day);
    b.u8(hourAt, start.hour).u8(hourAt + 1, start.minute).u8(hourAt + 2, start.second);
    b.u8(intervalAt, interval).u8(cnsAt, 5);
    if (newLayout)
        b.u8(0x1D, 1).u8(0x28, 0).u8(95 + 1, 30).u8(95 + 2, 0); // nitrox; the one gas: 30 % oxygen
    else
        b.u8(0x19, 1).u8(0x21, 32); // nitrox, 32 % oxygen
    // Three sample parameters: depth (÷100), pressure (÷10) and temperature every 2nd sample.
    b.u8(config, 3).u8(config + 1, 0);
    b.u8(config + 2, 0x64).u8(config + 3, 1).u8(config + 4, 6 << 2);
    b.u8(config + 5, 0x68).u8(config + 6, 1).u8(config + 7, 4 << 2);
    b.u8(config + 8, 0x74).u8(config + 9, 2).u8(config + 10, 0);
    // The sample description takes 11 bytes: two for the count and three for each of the three
    // parameters. The five bytes from q come before the first sample.
    const size_t q = config + 11;
    b.u8(q, 1).u8(q + 1, 0).u8(q + 2, 0).u16(q + 3, 0); // no events
    size_t at = q + 5;
    for (size_t j = 0; j < depthsCm.size(); ++j) {
        // The pressure starts at 2000, read as 200.0, and falls by 1.0 per sample.
        b.u16(at, depthsCm[j]).u16(at + 2, int(2000 - 10 * j));
        at += 4;
        // Samples with an even index take five bytes and the others four, matching the interval of
        // 2 declared for temperature. It drops one degree per 10 m, so 3000 cm gives 21.
        if (j % 2 == 0)
            b.u8(at++, 24 - int(depthsCm[j] / 1000));
    }
    return b.data;
}

std::vector<std::uint8_t> ComputerDives::ostcDive(const Start &start, int interval, const std::vector<int> &depthsCm)
{
    Bytes b(47);
    b.u8(0, 0xFA).u8(1, 0xFA).u8(2, 0x20);
    b.u8(3, start.month).u8(4, start.day).u8(5, start.year - 2000).u8(6, start.hour).u8(7, start.minute);
    const int deepest = depthsCm.empty() ? 0 : *std::max_element(depthsCm.begin(), depthsCm.end());
    const int seconds = int(depthsCm.size()) * interval;
    // The duration is split into minutes and seconds, so 370 s is stored as 6 and 10. The deepest
    // point stays in centimetres, while the samples below hold pressure.
    b.u16(8, deepest).u16(10, seconds / 60).u8(12, seconds % 60);
    b.u8(19, 21).u8(20, 0).u8(31, 1).u8(36, interval);
    for (int depth : depthsCm) {
        // The pressure above the surface's, in millibar: 1 cm of sea water is 0.980665 mbar.
        const int millibar = int(depth * 0.980665 + 0.5);
        // The end is read once before writing, because each write moves it. Every sample takes
        // three bytes, the last of them zero.
        const size_t at = b.data.size();
        b.u16(at, millibar).u8(at + 2, 0);
    }
    const size_t end = b.data.size();
    b.u8(end, 0xFD).u8(end + 1, 0xFD);
    return b.data;
}
