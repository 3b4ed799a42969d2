#include "THDecodedDive.h"

void THDecodedDive::setPartialPressuresAlongTanks(std::vector<THSample> &samples,
                                                  const std::vector<THDecodedTank> &tanks)
{
    if (tanks.empty())
        return;
    size_t current = 0;
    double elapsed = 0;
    for (THSample &sample : samples) {
        if (sample.time >= tanks[current].duration + elapsed) {
            elapsed += tanks[current].duration;
            if (current + 1 < tanks.size())
                ++current;
        }
        sample.ppo2 = float((sample.depth + 10.0) / 10.0 * tanks[current].oxygen / 100.0);
    }
}
