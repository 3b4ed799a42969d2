#pragma once

#include "parsers/THDecodedDive.h"
#include "samples/THSample.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>
#include <vector>

class THDive;
class THManagedObjectContext;

// The decoders of the older Oceanic/Pelagic families, which the wired download reads itself
// instead of handing the dives to a parser: the Aeris F10/F11 freediving computers, the Veo 250
// family and the VT Pro family. Each turns one dive's bytes into the values of a Dive (pure byte
// work, no store); writeDive then makes the Dive. Such dives carry a parser type of their own
// and version 1, and are never rebuilt from their raw data.
//
// Every byte is read inside the dive's data: a dive shorter than its decoder's fixed part is
// passed over, as is one whose start is not a real date.
namespace THPelagic {

inline const QString kF10ParserType = QStringLiteral("aeris_f10_parser");
inline const QString kVeo250ParserType = QStringLiteral("oceanic_veo250_parser");
inline const QString kVTProParserType = QStringLiteral("oceanic_vtpro_parser");

// The fixed parts: the F10 header, the F11 header, and for the Veo 250 and VT Pro families the
// header up to the first record and the 16-byte tail.
inline constexpr int kF10HeaderSize = 48;
inline constexpr int kF11HeaderSize = 80;
inline constexpr int kRecordFamilyMinimumSize = 56;

// A dive that is not decoded is passed over by the download, which then does not complete.
enum class [[nodiscard]] DecodeStatus{
    Decoded,
    TooShort, // shorter than the fixed part: passed over
    InvalidDate, // the start is no real date: passed over
    GivenUp, // VT Pro timestamps ran backwards or jumped: passed over
};

struct DecodedTank {
    double oxygen = 21; // percent
    double airStart = 0; // psi
    double airEnd = 0; // psi
    double duration = 0; // seconds
};

// What a decoder read. Optional fields are those a decoder does not set.
struct DecodedDive {
    DecodeStatus status = DecodeStatus::Decoded;
    QString parserType;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;

    std::vector<THSample> samples;
    double sampleInterval = 0; // seconds
    double maxDepth = 0; // metres
    double averageDepth = 0; // metres
    int totalDuration = 0; // seconds
    double tempHigh = 0; // °C
    double tempLow = 0; // °C
    QString gasModelKey; // localisation key
    std::optional<QString> decoModelKey;
    std::optional<int> repetitiveDiveNumber;
    std::optional<double> surfaceInterval; // minutes
    std::optional<bool> hasTemp;
    std::optional<bool> hasPPO2;
    // rgbmPercent 0, altitudeMode and personalMode "--".
    bool pelagicModes = false;
    std::optional<DecodedTank> tank;

    // The start as wall-clock date and time (invalid when the fields name no real time).
    QDateTime start() const;
    // "<serial>-YYYYMMDDhhmmss".
    QString identifier(const QString &serial) const;
};

// model: the reported model name; it selects the variants ("F11"; "React Pro", "React Pro
// White", "DG01", "Insight (Older)", "Veo 200", "Veo 250"; "A500 AI").
DecodedDive decodeF10(const QByteArray &data, const QString &model);
DecodedDive decodeVeo250(const QByteArray &data, const QString &model);
DecodedDive decodeVTPro(const QByteArray &data, const QString &model);

// The decoded dive as the parser framework's writer takes it: started at the decoded wall-clock
// time in zone (the system zone when zone is invalid), version 1 profile, stamped version 1.
THDecodedDive toDecodedDive(const DecodedDive &decoded, const QByteArray &raw, const QTimeZone &zone);

// Inserts a Dive for a decoded dive into context through the parser framework's writer: the computer and serial, the
// identifier, the start as wall-clock time in zone (the system zone when zone is invalid), the decoder's fields, the
// version 1 profile, the tank-and-gas row, the raw bytes, the parser type and version 1. Null when the context refused
// the insert.
THDive *writeDive(const DecodedDive &decoded, const QByteArray &raw, const QString &computer, const QString &serial,
                  const QString &identifier, const QTimeZone &zone, THManagedObjectContext *context);

}
