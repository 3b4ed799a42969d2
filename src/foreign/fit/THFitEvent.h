#pragma once

#include <cstdint>

// An event of a FIT dive file (its event message), kept for the import to turn into a logbook
// event.
struct THFitEvent {
    double time = 0; // seconds from the first record (0 for an event before it)
    std::int32_t event = 0; // FIT event number
    unsigned eventType = 0; // FIT event type
    std::int32_t data = 0; // FIT data: what happened (an alert number for dive alerts)
};
