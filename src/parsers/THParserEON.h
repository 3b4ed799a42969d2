#pragma once

#include "parsers/THParser.h"

#include <QString>

#include <optional>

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

    static THDecodedDive decode(const QByteArray &data, const THDecodeContext &context);

protected:
    THParseResult parseDive() override { return decodeAndWrite(&decode); }
};
