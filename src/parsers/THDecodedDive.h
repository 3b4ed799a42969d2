#pragma once

// A dive as a decoder reads it from a dive computer's bytes, before anything is stored: a plain
// value on Qt Core, with no store, no settings and no localisation lookups of its own, so that a
// decoder can be tested, benchmarked and fuzzed on its own. THDiveWriter puts it into the store.
//
// How a new dive format is written
// --------------------------------
// 1. A pure decoder: a function from the dive's bytes and the download's context to this value,
//
//        THDecodedDive decodeMyFormat(const QByteArray &data, const THDecodeContext &context);
//
//    Every byte is read through THByteReader (bounds-checked). Units are the store's: metres,
//    degrees Celsius, psi, seconds (THUnitConstants and THConversionFunctions convert). The
//    decoder fills what the format gives: the start, the identifier, the header values (a value
//    left untouched keeps what a refreshed dive has), the samples with their option bits, the
//    tank rows in the order they were breathed and the events. It never throws; damage answers
//    fail() with a message, or a dive bounded by what the bytes can honestly carry.
// 2. A parser class: derive from THParser, declare the decoder as a static member `decode`, and
//    let parseDive() run it through decodeAndWrite():
//
//        class THParserMyFormat : public THParser {
//        public:
//            using THParser::THParser;
//            static THDecodedDive decode(const QByteArray &data, const THDecodeContext &context);
//        protected:
//            THParseResult parseDive() override { return decodeAndWrite(&decode); }
//        };
//        TH_REGISTER_PARSER(THParserMyFormat, "my_format_parser", 1)   // in the .cpp
//
//    and name its link function in THBuiltInParsers.cpp. The framework does the refresh
//    opening, the device check, the duplicate check of a download, the insert or the reset of
//    the dive, the rows, the blob, the undo group and its revert on failure.
// 3. Tests run the decoder alone, without a store, for the decoding (THParserGoaTest has one),
//    and a few parses into a store for what the dive looks like there.

#include "model/THEventType.h"
#include "parsers/THParseResult.h"
#include "parsers/THPetrelManifest.h"
#include "samples/THSample.h"
#include "samples/THSampleOptions.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QTimeZone>

#include <cstdint>
#include <optional>
#include <vector>

// One value a decoder gives for one stored attribute of the Dive. Three states: not given (the
// Dive keeps what it has: nothing on a new dive, the stored value on a refresh), given as absent
// (the stored value is cleared), or given.
template <typename T> class THDecodedValue {
public:
    THDecodedValue() = default;
    THDecodedValue(const T &value) : m_given(true), m_value(value) {}
    THDecodedValue &operator=(const T &value)
    {
        m_given = true;
        m_value = value;
        return *this;
    }
    // Given as the value when there is one, else as absent.
    void setOptional(const std::optional<T> &value)
    {
        m_given = true;
        m_value = value;
    }
    void setAbsent()
    {
        m_given = true;
        m_value.reset();
    }

    bool isGiven() const { return m_given; }
    bool hasValue() const { return m_value.has_value(); }
    const std::optional<T> &optional() const { return m_value; }
    // The value, or fallback when there is none.
    T valueOr(const T &fallback) const { return m_value.value_or(fallback); }

private:
    bool m_given = false;
    std::optional<T> m_value;
};

// When a dive started.
struct THDecodedStart {
    enum class Kind {
        None, // the format gives no start
        WallClock, // a date and time as the computer's clock showed them, read in the dive's zone
        Instant, // a moment in time (UTC)
    };
    Kind kind = Kind::None;
    QDate date; // WallClock
    QTime time; // WallClock
    QDateTime instant; // Instant
    // Stored as the dive's zone; invalid: this machine's zone.
    QTimeZone zone;
    // WallClock: the time is read in the zone the dive had before, and only then is the dive's
    // zone set (a refreshed dive keeps the instant its own zone gave).
    bool zoneAfterDate = false;

    static THDecodedStart wallClock(const QDate &date, const QTime &time, const QTimeZone &zone = QTimeZone())
    {
        THDecodedStart start;
        start.kind = Kind::WallClock;
        start.date = date;
        start.time = time;
        start.zone = zone;
        return start;
    }
    static THDecodedStart atInstant(const QDateTime &instant, const QTimeZone &zone)
    {
        THDecodedStart start;
        start.kind = Kind::Instant;
        start.instant = instant;
        start.zone = zone;
        return start;
    }
};

// The cylinder of a tank row, when the format gives its size: the tank is found or created by
// size (and working pressure when given) instead of taking the logbook's default tank.
struct THDecodedTankSize {
    double size = 0; // litres in metric units, cubic feet otherwise (as the logbook's tanks)
    std::optional<double> workingPressure;
};

// One tank-and-gas row: a gas breathed from a cylinder for a stretch of the dive.
struct THDecodedTank {
    double oxygen = 21; // whole percent
    double helium = 0;
    std::optional<double> airStart; // psi; absent when not known
    std::optional<double> airEnd;
    double duration = 0; // seconds
    std::optional<THDecodedTankSize> tank;
};

// One event of the dive.
struct THDecodedEvent {
    int type = 0; // THEventType
    double time = 0; // seconds from the start
    QString detail; // absent when empty
    // >= 0: a gas switch whose detail is "SwitchedToGas" with the name the logbook gives the gas
    // of that tank row (its own name when it has one), filled in by the writer.
    int namesGasOfTank = -1;
};

// What the framework knows of the download (or the stored dive) when a decoder runs.
struct THDecodeContext {
    QString manufacturer;
    QString device; // the model name without the brand; selects model layouts
    QString serial;
    // The model number the download reported, for formats whose layout it selects (0: none).
    std::uint32_t modelNumber = 0;
    QString identifier; // an identifier the caller set before the parse, if any
    bool refresh = false; // rebuilding a stored dive rather than downloading a new one
    // The year a partial year counts back from: this year for a download, the stored dive's
    // year on a refresh (so a refresh never moves a dive to another decade).
    int referenceYear = 0;
    int units = 0; // the setting "units" (0 metric)
    bool preferBottomTime = false; // the setting "preferBottomTime"
    // Shearwater downloads: the computer's dive-list entry of the dive, when there is one.
    std::optional<THPetrelManifest> manifest;
};

// The blob layout of the profile.
enum class THProfileBlob {
    Version1, // time, depth, air, ndt, ppo2, temp of every sample
    Version4, // the fields sampleOptions choose
};

struct THDecodedDive {
    // ---- Outcome ------------------------------------------------------------------------------
    THParseResult result = THParseResultSuccess;
    // The message of a failed decode; absent for the few failures that carry none.
    std::optional<QString> errorMessage;

    // Marks the decode as failed with message (or without one) and answers the dive.
    THDecodedDive &fail(const QString &message)
    {
        result = THParseResultFailed;
        errorMessage = message;
        return *this;
    }
    THDecodedDive &failWithoutMessage()
    {
        result = THParseResultFailed;
        errorMessage.reset();
        return *this;
    }
    bool succeeded() const { return result == THParseResultSuccess; }

    // ---- Identity -----------------------------------------------------------------------------
    // The identifier the decoder built (empty when it stopped before it could). A download is
    // skipped (result 3) when the logbook has a dive with it, even if the decode failed later.
    QString identifier;
    bool checksExistingDive = true;
    // A caller's identifier (THDecodeContext::identifier) stays the parser's identifier.
    bool keepsCallerIdentifier = false;
    // A refreshed dive takes the identifier again (a new dive always has it).
    bool rewritesIdentifier = false;
    // The log's own model name and serial, replacing what the download said.
    std::optional<QString> device;
    std::optional<QString> serial;

    THDecodedStart start;

    // ---- Stored values (store units) ----------------------------------------------------------
    THDecodedValue<QString> computer; // replaces "<manufacturer> <device>"
    THDecodedValue<QString> computerSerial;
    THDecodedValue<QString> gasModel;
    THDecodedValue<QString> decoModel;
    THDecodedValue<QString> personalMode;
    THDecodedValue<QString> altitudeMode;
    THDecodedValue<double> maxDepth;
    THDecodedValue<double> averageDepth;
    THDecodedValue<double> sampleInterval;
    THDecodedValue<double> tempHigh;
    THDecodedValue<double> tempLow;
    THDecodedValue<double> airTemp;
    THDecodedValue<double> cns;
    THDecodedValue<double> rgbmPercent;
    THDecodedValue<double> surfaceInterval; // minutes
    THDecodedValue<double> setPointHigh;
    THDecodedValue<double> setPointLow;
    THDecodedValue<int> totalDuration;
    THDecodedValue<int> repetitiveDiveNumber;
    THDecodedValue<bool> hasAir;
    THDecodedValue<bool> hasTemp;
    THDecodedValue<bool> hasPPO2;
    THDecodedValue<bool> hasNDT;
    THDecodedValue<bool> decompression;
    // The gas model is the one the written tank rows give (THUtilities::gasModelForDive).
    bool gasModelFromTanks = false;

    // ---- Profile, rows, events ----------------------------------------------------------------
    std::vector<THSample> samples;
    THSampleOptions sampleOptions = 0; // Version4 only
    THProfileBlob profileBlob = THProfileBlob::Version4;
    std::vector<THDecodedTank> tanks;
    // How the gas of tank row i was breathed (a localised "SupplyTypeClosed" ...), where the
    // format says; an empty text or a missing entry says nothing.
    std::vector<QString> tankSupplyTypes;
    std::vector<THDecodedEvent> events;

    // The computer's bytes of the dive, kept with it so that it can be decoded again.
    QByteArray rawData;

    // ---- Stamp ----------------------------------------------------------------------------------
    QString parserType;
    int parserVersion = 0;

    void addEvent(int type, double time, const QString &detail = QString())
    {
        events.push_back(THDecodedEvent{type, time, detail, -1});
    }

    // ---- Water temperature ------------------------------------------------------------------
    // A decoder whose format carries water temperatures says so: the temperature option of a
    // version 4 blob, or the flag. A sample at which the format holds no reading has
    // THSampleTemperatures::kNoReading as its temperature; every other temperature of such a
    // profile is a reading, 0 and below included. The writer settles the temperatures
    // (settleTemperatures()) before it stores anything, so a decoder gives only what it read:
    // the flag and the option end as the readings say, and a lowest or highest temperature
    // comes from the decoder only where its header names one.

    // Whether the profile speaks of water temperature at all: the temperature option of a
    // version 4 blob, the flag given as set, or a sample marked as holding no reading.
    bool carriesTemperatures() const;
    // For a profile that carries temperatures: each sample without a reading takes the reading
    // before it (the samples before the first reading take that one); the flag and, for a
    // version 4 blob, the temperature option say whether some sample held a reading; the lowest
    // and highest temperatures the decoder left without a value are those of the readings, and
    // absent when there is none. Nothing changes for a profile without temperatures.
    void settleTemperatures();

    // What a dive's measured values can be, applied once where a decoded dive enters the store
    // (THDiveWriter), whatever reader or decoder made it: a water temperature outside what water
    // can be (THSampleTemperatures::isReading: a sensor's extreme, a word read as a number, NaN)
    // is no reading, in a sample of a profile that carries temperatures as in the dive's lowest
    // and highest (which then come from the readings, settleTemperatures()); an air temperature
    // the air cannot have is none; a value that is not a finite number is none.
    void keepPossibleValues();

    // The ppO2 of every sample at its depth on the oxygen of the tank row breathed at its time,
    // the rows taken one after the other for their durations (the last one to the end). Nothing
    // without rows.
    static void setPartialPressuresAlongTanks(std::vector<THSample> &samples, const std::vector<THDecodedTank> &tanks);
};
