#pragma once

// Dives as the simulated computers keep them, built from a start and a depth profile: the
// bytes a real computer of the kind would hand over for such a dive.

#include <cstdint>
#include <vector>

namespace ComputerDives {

struct Start {
    int year = 2024, month = 5, day = 6, hour = 10, minute = 0, second = 0;
};

// A Suunto D-series dive: the old layout of the D9, D6 and D4, or (newLayout) the layout of the
// D4i and its generation. Samples every `interval` seconds of depth (centimetres), cylinder
// pressure (200 bar falling by a bar a sample) and a temperature every second sample; nitrox 32
// (old layout) or 30 (new layout).
std::vector<std::uint8_t> suuntoDive(bool newLayout, const Start &start, int interval,
                                     const std::vector<int> &depthsCm);

// A dive of a first-generation OSTC (data format 0x20), from its FA FA mark to its FD FD mark:
// samples every `interval` seconds of depth (centimetres of sea water), air as the only gas.
std::vector<std::uint8_t> ostcDive(const Start &start, int interval, const std::vector<int> &depthsCm);

// A profile that goes down to `deepestCm` and back up over `samples` samples.
std::vector<int> profile(int samples, int deepestCm);

}
