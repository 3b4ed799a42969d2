#pragma once

#include "parsers/THParser.h"

#include <cstdint>

// The parser of the Scubapro G2 family (G2, Galileo 3, Aladin, Meridian, Mantis, Chromis, Luna):
// a fixed header, whose layout the model decides, followed by a bit-packed stream of typed
// samples. Stored type "g2_parser", version 1.
//
// Failures inside the sample stream answer 1 without an error; callers report their own text.
class THParserG2 : public THParser {
public:
    using THParser::THParser;

    static const QString parserType;
    static constexpr int parserVersion = 1;

    // Selects the header layout. parse() sets it from the model name when the name is known; a
    // caller may preset it for other names.
    std::uint32_t model_id() const { return m_modelId; }
    void setModel_id(std::uint32_t modelId) { m_modelId = modelId; }

    // The model id of a model name; 0 when the name is not in the table.
    static std::uint32_t modelIdForName(const QString &name);
    // True for the models whose header uses the short layout (samples from byte 84).
    static bool usesShortLayout(std::uint32_t modelId);

    // The dive of a G2 log; the layout follows context.modelNumber.
    static THDecodedDive decode(const QByteArray &data, const THDecodeContext &context);

protected:
    // No device check: the serial and the log are enough.
    THParseResult parseDive() override;
    THDecodeContext decodeContext() const override;

private:
    std::uint32_t m_modelId = 0;
};
