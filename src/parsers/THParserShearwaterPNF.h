#pragma once

#include "parsers/THParser.h"
#include "parsers/THPetrelManifest.h"

#include <QByteArray>
#include <optional>

// The parser of Shearwater dive logs in the native record format: a sequence of 32-byte records,
// each opened by its type byte (openings 0x10-0x15, dive samples 0x01, freedive samples 0x02,
// closings 0x20-0x27, info 0x30, final 0xFF), packed and chained like the older logs
// (THParserShearwater::decodeLog). Multi-byte numbers are big-endian.
//
// Beyond the older layout it reads the sample interval from the log, freedive depths from
// absolute pressure, gauge and freedive modes, the DCIEM model and bookmarks. Stored as parser
// type "shearwater_teric", version 4. The manufacturer is always "Shearwater".
class THParserShearwaterPNF : public THParser {
public:
    static QString parserType() { return QStringLiteral("shearwater_teric"); }
    static constexpr int currentVersion = 4;

    explicit THParserShearwaterPNF(THDive *dive = nullptr);

    // The dive's manifest record: its start time and maximum depth win over the log's.
    const std::optional<THPetrelManifest> &manifest() const { return m_manifest; }
    void setManifest(const THPetrelManifest &manifest) { m_manifest = manifest; }
    void clearManifest() { m_manifest.reset(); }

    // The decoder of THParserShearwater.
    static QByteArray decompressRunLengthEncodedData(const QByteArray &data);

    static THDecodedDive decode(const QByteArray &data, const THDecodeContext &context);

protected:
    // The manufacturer is always "Shearwater".
    THParseResult parseDive() override
    {
        return decodeAndWrite(&decode, {.checkDevice = true, .manufacturer = QStringLiteral("Shearwater")});
    }
    THDecodeContext decodeContext() const override;

private:
    std::optional<THPetrelManifest> m_manifest;
};
