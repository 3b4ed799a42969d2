#pragma once

#include "parsers/THParser.h"

// The parser of the Oceanic Atom 2 family (Oceanic, Aeris, Sherwood, Hollis, Aqualung and the
// other Pelagic brands): the model name picks the dive's layout (THParserAtom2Models.h); the
// header gives the start, gas, interval and start pressure, the profile records give the samples
// (with tank switches, surface stretches, alarms and bookmarks) and the footer the maximum depth
// and temperature. Writes a version 4 profile blob. Stored type "oceanic_atom2_parser",
// version 2.
//
// A dive too short for its model's header and footer is refused with an error; no byte outside
// the dive is read. A refresh dates a dive whose model stores only the last digit of the year in
// the decade of the date the dive already has, so refreshing never moves it.
class THParserAtom2 : public THParser {
public:
    using THParser::THParser;

    static const QString parserType;
    static constexpr int parserVersion = 2;

    // The most samples one dive may expand to (surface stretches expand into one sample per
    // interval); a longer profile is refused as damaged.
    static constexpr qsizetype kMaximumSamples = 200000;

    static THDecodedDive decode(const QByteArray &data, const THDecodeContext &context);

protected:
    THParseResult parseDive() override { return decodeAndWrite(&decode); }
};
