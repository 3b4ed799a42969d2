#pragma once

#include "THDcCommon.h"

namespace thdc {

// Calendar times as dive computers record them. timezone is the offset from UTC in seconds,
// or TIMEZONE_NONE when the time is a plain wall-clock time.
constexpr int TIMEZONE_NONE = INT_MIN;

struct datetime_t {
    int year;
    int month; // 1 to 12
    int day; // 1 to 31
    int hour;
    int minute;
    int second;
    int timezone;
};

// Seconds since 1970-01-01 00:00:00 UTC now.
ticks_t datetime_now(void);
// The UTC calendar time of ticks (timezone 0). Null when result is null.
datetime_t *datetime_gmtime(datetime_t *result, ticks_t ticks);
// The calendar time of ticks in this machine's zone, with that zone's offset.
datetime_t *datetime_localtime(datetime_t *result, ticks_t ticks);
// The ticks of a calendar time: taken as UTC when its timezone is TIMEZONE_NONE, else with
// its offset removed. Fields out of range carry over (month 13 is January of the next year).
// -1 for a null time.
ticks_t datetime_mktime(const datetime_t *dt);

} // namespace thdc
