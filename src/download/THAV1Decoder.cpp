/*
 * Turns an AV1 profile stream and its log entry into a decoded dive, and hands that dive to the
 * common store. decode walks the stream once: records change the gas, mode, temperature, sensor
 * value or waiting alarm, and the depth bytes after them turn that state into samples 10 s apart.
 * Start, maximum depth and CNS come from the log entry, while duration, average depth and tanks
 * come from the walk. storeDive adds the model and serial of the download record and leaves saving
 * to THWiredDownloadDive.
 */
#include "THAV1Decoder.h"

#include "download/THUserData.h"
#include "download/THWiredDownload.h"
#include "parsers/THByteReader.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "util/THUtilitiesGas.h"

#include <algorithm>
#include <cmath>

namespace THAV1Decoder {

namespace {

// Record lengths by first byte (0xF1 to 0xFF); depth bytes are one byte long.
int recordLength(std::uint8_t code)
{
    // The length counts the code byte itself, so 0xF4 is the code and three data bytes.
    switch (code) {
    case 0xF3:
    case 0xF4:
    case 0xF8:
        return 4;
    case 0xF1:
    case 0xF2:
    case 0xF5:
    case 0xF6:
    case 0xF7:
    case 0xF9:
    case 0xFA:
        return 2;
    // 0xFB to 0xFF are stepped over as lone bytes. The result must stay at least 1, or the loop in
    // decode would not advance.
    default:
        return 1;
    }
}

// The event of an alarm code; -1 for none (code 4).
int eventForAlarm(int code)
{
    switch (code) {
    case 1:
        return THEventTypeDeco;
    case 2:
        return THEventTypeAscentRate;
    case 4:
        return -1;
    case 8:
        return THEventTypeLowBattery;
    case 16:
        return THEventTypeCNS;
    // The code is compared whole, not bit by bit: 3 matches no case and becomes the attention
    // event.
    default:
        return THEventTypeAttention;
    }
}

// The computer's date, a day 0 passed on as the calendar takes it (the last day before the
// month).
QDate calendarDate(int year, int month, int day)
{
    // Counting from the 1st accepts a day that QDate would refuse: day 15 adds 14 days, and day 0
    // of January 2012 adds -1, giving 31 December 2011.
    const QDate first(year, month, 1);
    return first.isValid() ? first.addDays(day - 1) : QDate();
}

}

THDecodedDive decode(const QByteArray &profile, const THAV1Log &entry, const QString &identifier,
                     const QString &computer, const QString &serial, const QTimeZone &zone)
{
    THDecodedDive dive;
    dive.identifier = identifier;
    unsigned char date[6] = {};
    av1_date_from_seconds(entry.diveStart, date);
    dive.start = THDecodedStart::wallClock(calendarDate(2010 + date[5], date[4], date[3]),
                                           QTime(date[2], date[1], date[0]), zone);

    const THByteReader in(profile);
    std::vector<THSample> &samples = dive.samples;
    double time = 0;
    double oxygen = 0, helium = 0; // the gas in use
    double gasSeconds = 0;
    double temperature = 0;
    double sensorPPO2 = 0;
    int mode = 0;
    // An alarm record carries no time, so its event waits here for the next depth byte; -1 means
    // none is waiting. An alarm after the last depth byte adds no event.
    int pendingEvent = -1;
    double depthSum = 0;
    bool temperatureSeen = false, sensorSeen = false, ppo2Seen = false, nitrox = false, trimix = false;
    double tempHigh = 0, tempLow = 0;

    for (qint64 offset = 0; offset < in.size();) {
        const std::uint8_t code = in.u8(offset);
        const int length = code <= 0xF0 ? 1 : recordLength(code);
        if (!in.has(offset, length)) {
            THLog(QStringLiteral("[AV1] The profile ends inside a record (0x%1).").arg(code, 2, 16, QLatin1Char('0')));
            break;
        }
        if (code <= 0xF0) {
            // Time moves on before the sample is made, so the first sample lies at 10 s and the
            // last one at the total duration.
            time += 10;
            THSample sample;
            sample.time = float(time);
            sample.depth = float(code);
            if (mode == 1) {
                // Computed from the gas and the depth in metres: 32 % at 18 m gives 0.32 * 2.8 =
                // 0.896. Other modes take the latest sensor mean, once it is above 0.
                sample.ppo2 = float(oxygen / 100.0 * (code + 10) / 10.0);
                ppo2Seen = true;
            } else if (sensorPPO2 > 0) {
                sample.ppo2 = float(sensorPPO2);
                ppo2Seen = true;
            }
            if (pendingEvent >= 0)
                dive.addEvent(pendingEvent, time);
            gasSeconds += 10;
            depthSum += code;
            sample.temp = float(temperature);
            samples.push_back(sample);
            pendingEvent = -1;
        } else if (code == 0xF1) {
            temperature = in.u8(offset + 1);
            if (!temperatureSeen) {
                temperatureSeen = true;
                // Samples taken before the first temperature record hold a placeholder 0, so they
                // receive this first reading.
                for (THSample &earlier : samples)
                    earlier.temp = float(temperature);
                tempHigh = tempLow = temperature;
            } else {
                tempHigh = std::max(tempHigh, temperature);
                tempLow = std::min(tempLow, temperature);
            }
        } else if (code == 0xF4) {
            const double newOxygen = in.u8(offset + 3);
            const double newHelium = in.u8(offset + 1);
            // A gas record at time 0 only sets the starting gas, and a repeat of the same gas
            // changes nothing. A real change closes the tank in use with its seconds: a switch at
            // 600 s stores 600 for the first gas and counts again from 0.
            if (time != 0 && (newOxygen != oxygen || newHelium != helium)) {
                dive.tanks.push_back({oxygen, helium, 0.0, 0.0, gasSeconds, std::nullopt});
                dive.addEvent(THEventTypeGasChange, time,
                              THLocalized(QStringLiteral("SwitchedToGas"))
                                  .arg(THUtilities::displayNameForGasWithOxygen(newOxygen, newHelium)));
                gasSeconds = 0;
            }
            // Both flags stay set once a gas has raised them, so a dive with nitrox and trimix is
            // named trimix below.
            nitrox = nitrox || (newHelium == 0 && newOxygen >= 22);
            trimix = trimix || newHelium != 0;
            oxygen = newOxygen;
            helium = newHelium;
        } else if (code == 0xF5) {
            mode = in.u8(offset + 1);
            if (mode == 1)
                THLog(QStringLiteral("Mode: Open Circuit"));
            else if (mode == 2)
                THLog(QStringLiteral("Mode: Closed Circuit"));
            else if (mode == 4)
                THLog(QStringLiteral("Mode: Gauge"));
        } else if (code == 0xF6) {
            // A later alarm before the next sample replaces this one; code 4 leaves it.
            const int event = eventForAlarm(in.u8(offset + 1));
            if (event >= 0)
                pendingEvent = event;
        } else if (code == 0xF8) {
            // The mean of three sensors in hundredths: 70, 72 and 74 give 0.72.
            sensorPPO2 = (in.u8(offset + 1) / 100.0 + in.u8(offset + 2) / 100.0 + in.u8(offset + 3) / 100.0) / 3.0;
            if (!sensorSeen) {
                sensorSeen = true;
                for (THSample &earlier : samples)
                    earlier.ppo2 = float(sensorPPO2);
            }
        }
        offset += length;
    }
    // No later change closes the last gas, so its tank is added here; even an empty profile
    // therefore yields one tank.
    dive.tanks.push_back({oxygen, helium, 0.0, 0.0, gasSeconds, std::nullopt});

    dive.profileBlob = THProfileBlob::Version1;
    dive.computer = computer;
    dive.computerSerial = serial;
    // The computer's float, whole percent; anything that is no number reads as 0.
    dive.cns = std::isfinite(entry.cns) && entry.cns >= 0 && entry.cns < 1e6f ? double(int(entry.cns)) : 0.0;
    dive.decoModel = THLocalized(QStringLiteral("DecoModelZHL"));
    dive.gasModel = THLocalized(trimix   ? QStringLiteral("GasTrimix")
                                : nitrox ? QStringLiteral("GasNitrox")
                                         : QStringLiteral("Air"));
    dive.sampleInterval = 10.0;
    dive.hasTemp = true;
    dive.hasAir = false;
    dive.hasPPO2 = ppo2Seen;
    dive.maxDepth = double(entry.maxDepth);
    // The divisor is at least 1, so a profile without depth bytes averages 0 instead of dividing
    // by zero.
    dive.averageDepth = depthSum / double(std::max<size_t>(samples.size(), 1));
    dive.totalDuration = int(samples.size()) * 10;
    // A dive whose profile names no temperature gets none (rather than a made-up 0 °C).
    if (temperatureSeen) {
        dive.tempHigh = tempHigh;
        dive.tempLow = tempLow;
    }
    dive.rawData = profile;
    dive.parserType = kParserType;
    dive.parserVersion = 1;
    return dive;
}

THDive *storeDive(const QByteArray &profile, const THAV1Log &entry, const QString &identifier, THUserData &record,
                  const QTimeZone &zone)
{
    const THDecodedDive decoded = decode(profile, entry, identifier, record.model(), record.serial, zone);
    return THWiredDownloadDive::store(decoded, record);
}

}
