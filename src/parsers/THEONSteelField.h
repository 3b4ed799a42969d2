#pragma once

#include <QString>

// Which value of an EON Steel log a wire type carries (a sample field or a gas field).
class THEONSteelField {
public:
    enum Code : unsigned {
        None = 0,
        Time = 1,
        Depth = 2,
        Temp = 3,
        NoDecTime = 4,
        Ceiling = 5,
        TTS = 6,
        Heading = 7,
        AbsPressure = 8,
        GasTime = 9,
        Ventilation = 10,
        GasNumber = 11,
        Pressure = 12,
        EventsStateActive = 13,
        EventsStateType = 14,
        EventsAlarmActive = 15,
        EventsAlarmType = 16,
        EventsNotifyActive = 17,
        EventsNotifyType = 18,
        TimerActive = 19,
        TimerTime = 20,
        EventsWarningActive = 21,
        EventsWarningType = 22,
        EventsGasSwitchNumber = 23,
        CylinderGasNumber = 24,
        CylinderPressure = 25,
        UserBookmark = 26,
        GasState = 27,
        GasStateO2 = 28,
        GasStateHe = 29,
        GasStatePO2 = 30,
        GasStateTankSize = 31,
        GasStateTankPressure = 32,
        GasStatePressureStart = 33,
        GasStatePressureEnd = 34,
    };

    explicit THEONSteelField(unsigned code = None) : field(code) {}

    unsigned field;

    // The code's name ("Time", "Gas State (O2)" ...); empty above 34.
    static QString nameForCode(unsigned code);
    // "THEonSteelField=( Type: <name> )".
    QString description() const;
};
