#pragma once

#include <QtGlobal>

#include <cmath>
#include <limits>

// Numbers read from other programs' files may be anything a double holds: these turn them into
// integers without undefined behaviour (not a number reads as 0; values beyond the range are held
// at its ends).
namespace THForeignNumbers {

inline qint64 roundedInt64(double value, qint64 limit = qint64(1) << 52)
{
    if (!std::isfinite(value))
        return std::isnan(value) ? 0 : (value > 0 ? limit : -limit);
    if (value >= double(limit))
        return limit;
    if (value <= -double(limit))
        return -limit;
    return std::llround(value);
}

inline int roundedInt(double value)
{
    return int(roundedInt64(value, std::numeric_limits<int>::max()));
}

// The whole part, towards zero, held to the int range.
inline int truncatedInt(double value)
{
    if (!std::isfinite(value))
        return std::isnan(value) ? 0 : (value > 0 ? std::numeric_limits<int>::max() : -std::numeric_limits<int>::max());
    if (value >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= double(-std::numeric_limits<int>::max()))
        return -std::numeric_limits<int>::max();
    return int(value);
}

}
