/*
 * Converts between seconds since 1970 and calendar fields. The UTC conversion and datetime_mktime
 * use the day arithmetic below, which also works before 1970, while datetime_localtime asks the C
 * library for the zone's rules. daysFromCivil and civilFromDays are inverses and must keep the
 * same constants.
 */
#include "THDcDatetime.h"

#include <ctime>

namespace thdc {

namespace {

// Days from 1970-01-01 to the proleptic Gregorian date (month 1 to 12).
long long daysFromCivil(long long year, long long month, long long day)
{
    // Years are counted from March, so that a leap day falls at the year's end: January 1970
    // becomes month 10 of 1969.
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yearOfEra = year - era * 400;
    // (153 * m + 2) / 5 is the number of days before month m, with March as 0: 0, 31, 61, 92 and
    // so on; January gives 306.
    const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 1970-01-01 this is 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

void civilFromDays(long long days, int &year, int &month, int &day)
{
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2));
}

long long floorDiv(long long a, long long b)
{
    // Plain division rounds towards zero; this rounds down, so tick -1 falls on day -1 at
    // 23:59:59.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}

ticks_t datetime_now(void)
{
    return static_cast<ticks_t>(std::time(nullptr));
}

datetime_t *datetime_gmtime(datetime_t *result, ticks_t ticks)
{
    if (!result)
        return nullptr;
    const long long days = floorDiv(ticks, 86400);
    const long long seconds = ticks - days * 86400;
    civilFromDays(days, result->year, result->month, result->day);
    result->hour = static_cast<int>(seconds / 3600);
    result->minute = static_cast<int>(seconds / 60 % 60);
    result->second = static_cast<int>(seconds % 60);
    result->timezone = 0;
    return result;
}

datetime_t *datetime_localtime(datetime_t *result, ticks_t ticks)
{
    if (!result)
        return nullptr;
    const time_t t = static_cast<time_t>(ticks);
    struct tm local {};
    // On failure the result is left unwritten.
    if (!localtime_r(&t, &local))
        return nullptr;
    result->year = local.tm_year + 1900;
    result->month = local.tm_mon + 1;
    result->day = local.tm_mday;
    result->hour = local.tm_hour;
    result->minute = local.tm_min;
    result->second = local.tm_sec;
    result->timezone = static_cast<int>(local.tm_gmtoff);
    return result;
}

ticks_t datetime_mktime(const datetime_t *dt)
{
    if (!dt)
        return -1;
    // Months out of range carry into the year; days, hours, minutes and seconds simply add.
    const long long monthIndex = static_cast<long long>(dt->month) - 1;
    const long long year = dt->year + floorDiv(monthIndex, 12);
    // Month 0 has index -1 and becomes December of the year before.
    const long long month = monthIndex - floorDiv(monthIndex, 12) * 12 + 1;
    // Counting from the first of the month lets 32 January run on to 1 February.
    ticks_t ticks = daysFromCivil(year, month, 1) * 86400 + (static_cast<long long>(dt->day) - 1) * 86400
                    + static_cast<long long>(dt->hour) * 3600 + static_cast<long long>(dt->minute) * 60 + dt->second;
    if (dt->timezone != TIMEZONE_NONE)
        ticks -= dt->timezone;
    return ticks;
}

} // namespace thdc
