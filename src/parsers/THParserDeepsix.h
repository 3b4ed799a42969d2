#pragma once

#include "parsers/THParser.h"

// The parser of the Deep Six Excursion: a 156-byte header followed by typed records, of which
// the depth records (absolute pressure and temperature) make the profile. Stored type
// "deepsix_excursion_parser", version 1.
//
// A record of an unknown type answers 1 without an error; callers report their own text.
class THParserDeepsix : public THParser {
public:
    using THParser::THParser;

    static const QString parserType;
    static constexpr int parserVersion = 1;

    static THDecodedDive decode(const QByteArray &data, const THDecodeContext &context);

protected:
    // The Deep Six check no device: the serial and the log are enough.
    THParseResult parseDive() override { return decodeAndWrite(&decode, {.checkDevice = false, .manufacturer = {}}); }
};
