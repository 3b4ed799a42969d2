#pragma once

#include "parsers/THParser.h"

#include <QString>

#include <cstdint>
#include <optional>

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

    explicit THEONSteelField(unsigned field = None) : field(field) {}

    unsigned field;

    // The code's name ("Time", "Gas State (O2)" ...); empty above 34.
    static QString nameForCode(unsigned code);
    // "THEonSteelField=( Type: <name> )".
    QString description() const;
};

// One gas switch of an EON Steel log.
struct THEONSteelGas {
    double switchTime = 0; // seconds from the start
    std::uint32_t index = 0; // 1-based number of the gas switched to
    double airStart = 0; // psi, 0 until a cylinder pressure is seen
    double airEnd = 0;
};

// The parser of the Suunto EON Steel family. A log is a self-describing stream: descriptor
// entries name each value by a dotted path and give its wire type; data records carry the
// values, a sample's values packed in groups. The model name, serial and start come from the
// log itself (device() and serial() are replaced by them). Stored type "suunto_eonsteel_parser",
// version 1. A log without a header answers 4 and inserts nothing.
class THParserEON : public THParser {
public:
    using THParser::THParser;

    static const QString parserType;
    static constexpr int parserVersion = 1;

    // What an alarm or warning of the log becomes: an Event type with an optional detail.
    struct EventKind {
        int type = 0;
        QString detail;
    };
    // The Event of an alarm (warning) type; none (logged) for types the tables do not hold.
    static std::optional<EventKind> eventForAlarm(int alarmType);
    static std::optional<EventKind> eventForWarning(int warningType);

protected:
    THParseResult parseDive() override;
};
