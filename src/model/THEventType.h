#pragma once

#include <QString>

#include <array>
#include <string_view>

// The kind of an event of a dive (an Event's stored `type`). The numbers are stored and
// exchanged, so they never change. Older logbooks named the kinds 1 to 29 by alarm names; any
// name they used that is not listed reads as THEventTypeOther.
enum THEventType : int {
    THEventTypeUnknown = 0,
    THEventTypeAirTime = 1,
    THEventTypeAscentRate = 2,
    THEventTypeAttention = 3,
    THEventTypeBelowFloor = 4,
    THEventTypeBetterMixAvailable = 5,
    THEventTypeCNS = 6,
    THEventTypeDeepStop = 7,
    THEventTypeDeco = 8,
    THEventTypeDiveTime = 9,
    THEventTypeGasChange = 10, // detail: the gas changed to
    THEventTypeGeneralAlarm = 11, // detail: the computer's own text, may be empty
    THEventTypeGeneralWarning = 12, // detail: the computer's own text, may be empty
    THEventTypeHeading = 13, // detail: the heading in degrees
    THEventTypeImage = 14, // marks when a photo was taken; linked to the photo
    THEventTypeLowBattery = 15,
    THEventTypeMandatorySafetyStopViolation = 16,
    THEventTypeOLF80 = 17,
    THEventTypeOLF100 = 18,
    THEventTypePO2 = 19,
    THEventTypePO2High = 20,
    THEventTypeRGBMWarning = 21,
    THEventTypeSafetyStopCeilingBroken = 22,
    THEventTypeSafetyStopCeilingError = 23,
    THEventTypeSetPoint = 24,
    THEventTypeSetPointLow = 25,
    THEventTypeSetPointHigh = 26,
    THEventTypeTissueWarning = 27,
    THEventTypeBookmark = 28, // detail: the bookmark's name, may be empty
    THEventTypeUserDepthAlarm = 29,
    THEventTypeOther = 30, // an alarm of an older logbook under a name not listed here
    THEventTypeDecoStart = 31, // a decompression-ceiling span starts
    THEventTypeDecoEnd = 32, // and ends
};

namespace THEventTypes {

// The alarm names of older logbooks, indexed by type (1 to 29; empty for the others).
inline constexpr std::array<std::string_view, 33> kAlarmNames{
    "",
    "air_time",
    "ascent_rate",
    "attention",
    "below_floor",
    "better_mix_available",
    "cns",
    "deep_stop",
    "deco",
    "dive_time",
    "gas_change",
    "gen_alarm",
    "gen_warn",
    "heading",
    "image",
    "low_battery",
    "mandatory_safety_stop_violation",
    "olf80",
    "olf100",
    "po2",
    "po2_high",
    "rgbm_warning",
    "safety_stop_ceiling_broken",
    "safety_stop_ceiling_error",
    "set_point",
    "set_point_low",
    "set_point_high",
    "tissue_warning",
    "bookmark",
    "user_depth_alarm",
    "",
    "",
    "",
};

// The type an older logbook meant by an alarm name (exact spelling); THEventTypeOther for any
// other name.
inline THEventType typeForAlarmName(const QString &name)
{
    const QByteArray latin = name.toUtf8();
    const std::string_view wanted(latin.constData(), size_t(latin.size()));
    if (!wanted.empty())
        for (size_t i = 0; i < kAlarmNames.size(); ++i)
            if (kAlarmNames[i] == wanted)
                return THEventType(i);
    return THEventTypeOther;
}

// The alarm name of a type; empty for types without one.
inline QString alarmNameForType(int type)
{
    if (type < 0 || size_t(type) >= kAlarmNames.size())
        return QString();
    const std::string_view name = kAlarmNames[size_t(type)];
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

}
