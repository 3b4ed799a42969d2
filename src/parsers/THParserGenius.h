#pragma once

#include "parsers/THParser.h"

// The parser of the Mares Genius family: a header with up to five gases and their cylinders,
// then fixed-size profile records every five seconds with a cylinder-pressure record after
// every fourth. Stored type "mares_genius_style_parser", version 1.
//
// A header larger than the data and a gas index outside the five gases answer 1 without an
// error; callers report their own text.
class THParserGenius : public THParser {
public:
    using THParser::THParser;

    static const QString parserType;
    static constexpr int parserVersion = 1;

    static THDecodedDive decode(const QByteArray &data, const THDecodeContext &context);

protected:
    THParseResult parseDive() override { return decodeAndWrite(&decode); }
};
