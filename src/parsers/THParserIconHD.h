#pragma once

#include "parsers/THParser.h"

// The parser of the Mares Icon HD family (Icon HD, Icon HD Net Ready, Quad Air, Smart, Smart Air,
// Smart Apnea, Puck Pro and relatives). The block starts with the length of the profile and
// header; the header sits at the end of that length, and its layout depends on the model name
// and on the mode bits stored just before the end. Writes a version 1 profile blob. Stored type
// "mares_icon_style_parser", version 1.
class THParserIconHD : public THParser {
public:
    using THParser::THParser;

    static const QString parserType;
    static constexpr int parserVersion = 1;

    // The message of a block whose length word does not fit the data.
    static const QString messageUnexpectedLength;

    static THDecodedDive decode(const QByteArray &data, const THDecodeContext &context);

protected:
    THParseResult parseDive() override { return decodeAndWrite(&decode); }
};
