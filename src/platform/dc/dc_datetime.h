#pragma once

#include "dc_common.h"

// Calendar times as dive computers record them. timezone is the offset from UTC in seconds,
// or DC_TIMEZONE_NONE when the time is a plain wall-clock time.
#define DC_TIMEZONE_NONE INT_MIN

typedef struct dc_datetime_t {
    int year;
    int month; // 1 to 12
    int day; // 1 to 31
    int hour;
    int minute;
    int second;
    int timezone;
} dc_datetime_t;

// Seconds since 1970-01-01 00:00:00 UTC now.
dc_ticks_t dc_datetime_now(void);
// The UTC calendar time of ticks (timezone 0). Null when result is null.
dc_datetime_t *dc_datetime_gmtime(dc_datetime_t *result, dc_ticks_t ticks);
// The calendar time of ticks in this machine's zone, with that zone's offset.
dc_datetime_t *dc_datetime_localtime(dc_datetime_t *result, dc_ticks_t ticks);
// The ticks of a calendar time: taken as UTC when its timezone is DC_TIMEZONE_NONE, else with
// its offset removed. Fields out of range carry over (month 13 is January of the next year).
// -1 for a null time.
dc_ticks_t dc_datetime_mktime(const dc_datetime_t *dt);
