#pragma once

#include "parsers/THParser.h"
#include "parsers/THPetrelManifest.h"

#include <QByteArray>
#include <optional>

// The parser of Shearwater dive logs in the older layout: a 128-byte header, 32-byte samples
// every 10 s and two 128-byte closing blocks, the whole log XOR-chained over 32 bytes and packed
// into 9-bit run-length codes by the computer. Multi-byte numbers are big-endian.
//
// Fills start time (UTC), surface interval, set points, decompression model, the profile,
// cylinders with transmitter pressures, gas-switch and set-point events and the summary. Stored
// as parser type "shearwater_rle", version 4.
class THParserShearwater : public THParser {
public:
    static QString parserType() { return QStringLiteral("shearwater_rle"); }
    static constexpr int currentVersion = 4;

    explicit THParserShearwater(THDive *dive = nullptr);

    // The dive's manifest record, when the download has one; its start time wins over the log's.
    const std::optional<THPetrelManifest> &manifest() const { return m_manifest; }
    void setManifest(const THPetrelManifest &manifest) { m_manifest = manifest; }
    void clearManifest() { m_manifest.reset(); }

    // Decodes the 9-bit code stream (most significant bit first): a code with bit 0x100 set is
    // one byte (its low 8 bits); otherwise its low 8 bits count zero bytes, and 0 ends the
    // stream. Decoding also stops when fewer than 9 bits remain, and when the output would pass
    // maxDecodedSize (logged). An input shorter than 2 bytes gives nothing.
    static QByteArray decompressRunLengthEncodedData(const QByteArray &data);
    // Undoes the computer's chaining in place: every byte from offset 32 on is XORed with the
    // (already restored) byte 32 places before it.
    static void unchainLog(QByteArray &log);
    // decompressRunLengthEncodedData followed by unchainLog.
    static QByteArray decodeLog(const QByteArray &data);

    static constexpr qsizetype maxDecodedSize = 64 * 1024 * 1024;
    // A logged temperature byte in degrees: signed, with negative values counting up from -102
    // and held to at most 0.
    static double temperatureFromByte(quint8 byte);

    // The decompression model as the logs name it: 0 Bühlmann with gradient factors, 1 VPM-B
    // with its conservatism, 2 VPM-B/GFS, 3 DCIEM (when the layout knows it); none otherwise.
    static std::optional<QString> decoModelText(int model, int gfLow, int gfHigh, int conservatism, bool knowsDCIEM);

    static THDecodedDive decode(const QByteArray &data, const THDecodeContext &context);

protected:
    THParseResult parseDive() override { return decodeAndWrite(&decode); }
    THDecodeContext decodeContext() const override;

private:
    std::optional<THPetrelManifest> m_manifest;
};
