#pragma once

#include <cstdint>

// Which optional fields every record of a blob of version 2 to 4 carries. Only the low eight bits
// choose fields; higher bits are stored in the blob header as given and choose nothing.
using THSampleOptions = std::uint32_t;

enum THSampleOption : THSampleOptions {
    THSampleOptionAir = 0x01, // air, first cylinder pressure
    THSampleOptionBPM = 0x02, // bpm, heart rate
    THSampleOptionNDT = 0x04, // ndt, no-decompression time
    THSampleOptionPPO2 = 0x08, // ppo2, oxygen partial pressure
    THSampleOptionTemp = 0x10, // temp, water temperature
    THSampleOptionAir2 = 0x20, // air2, second cylinder pressure
    THSampleOptionDeco = 0x40, // nextStopDepth, depth of the next stop
    THSampleOptionTTS = 0x80, // tts, time to surface
};

inline constexpr THSampleOptions THSampleOptionFieldMask = 0xFF;
