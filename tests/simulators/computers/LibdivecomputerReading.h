#pragma once

// libdivecomputer's own reading of a dive's bytes, to hold the program's reading of the same
// bytes against. The library's parser of the computer's family reads them; the computer is named
// as the library lists it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace LibdivecomputerReading {

struct Dive {
    bool read = false; // the depths were read
    bool dated = false; // the start was read (some computers need their clock for it)
    std::string error;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    unsigned int divetime = 0; // seconds
    double maxDepth = 0; // metres
    // Each depth sample: seconds from the start, metres.
    std::vector<std::pair<double, double>> depths;
};

// Whether the tests were built with libdivecomputer.
bool available();
Dive read(const char *vendor, const char *product, const std::vector<std::uint8_t> &bytes);

}
