#include "samples/THSampleTemperatures.h"

#include <algorithm>
#include <charconv>

namespace THSampleTemperatures {

double readingOf(float temperature)
{
    // The shortest decimal that gives this float back, read as a double: 21.6f is 21.6, not
    // 21.600000381469727, as the decoder that read "21.6" meant it.
    char text[32];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, temperature);
    double reading = double(temperature);
    if (written.ec == std::errc())
        std::from_chars(text, written.ptr, reading);
    return reading;
}

Range readingsOf(std::span<const THSample> samples)
{
    Range range;
    for (const THSample &sample : samples)
        if (isReading(sample.temp))
            range.widen(readingOf(sample.temp));
    return range;
}

bool hasMissingReadings(std::span<const THSample> samples)
{
    return std::any_of(samples.begin(), samples.end(), [](const THSample &s) { return !isReading(s.temp); });
}

Range settle(std::span<THSample> samples)
{
    const Range range = readingsOf(samples);
    // The first reading for the samples before it, then each reading for those after it.
    float carried = 0;
    for (const THSample &sample : samples) {
        if (isReading(sample.temp)) {
            carried = sample.temp;
            break;
        }
    }
    for (THSample &sample : samples) {
        if (isReading(sample.temp))
            carried = sample.temp;
        else
            sample.temp = carried;
    }
    return range;
}

}
