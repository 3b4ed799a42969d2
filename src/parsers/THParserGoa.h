#pragma once

#include "parsers/THParser.h"

// The parser of the Cressi Goa family: a header whose size depends on the dive mode, followed by
// 16-bit records (depth, time step, temperature) that build a profile at a fixed interval.
// Writes a version 1 profile blob. Stored type "cressi_goa_parser", version 1.
class THParserGoa : public THParser {
public:
    using THParser::THParser;

    static const QString parserType;
    static constexpr int parserVersion = 1;

    static THDecodedDive decode(const QByteArray &data, const THDecodeContext &context);

protected:
    THParseResult parseDive() override { return decodeAndWrite(&decode); }
};
