/*
 * Turns one raw dive record into a THDecodedDive and builds the identifiers a dive is known by.
 * decode takes the header and sample sizes from layoutFor and the start from startOf, then walks
 * the samples in order, carrying the current gas, its pressure readings and the running totals
 * from one sample to the next. A gas change closes one tank entry, and the last entry is closed
 * after the loop. The summary fields are set at the end because they rest on flags that a later
 * sample may still set.
 */
#include "THDivesystemDecoder.h"

#include "parsers/THByteReader.h"
#include "parsers/THMachineZone.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "util/THUnitConstants.h"
#include "util/THUtilities+Gas.h"

#include <QHash>
#include <QTimeZone>
#include <algorithm>

namespace THDivesystemDecoder {

namespace {

// Formats the date in whatever zone start carries, so both identifier functions convert it first.
QString stamp(const QDateTime &start)
{
    return start.toString(QStringLiteral("yyyyMMddHHmmss"));
}

}

QString modelName(unsigned int modelNumber)
{
    // Built once, on the first call, and kept for later lookups.
    static const QHash<unsigned int, QString> names = {
        {2, QStringLiteral("Orca")},
        {3, QStringLiteral("iDive Pro")},
        {4, QStringLiteral("iDive DAN")},
        {5, QStringLiteral("iDive Tech")},
        {6, QStringLiteral("iDive Reb")},
        {7, QStringLiteral("iDive Stealth")},
        {8, QStringLiteral("iDive Free")},
        {9, QStringLiteral("iDive Easy")},
        {34, QStringLiteral("iX3M Easy")},
        {35, QStringLiteral("iX3M Deep")},
        {36, QStringLiteral("iX3M Tech+")},
        {37, QStringLiteral("iX3M Reb")},
        {50, QStringLiteral("iX3M Pro Easy")},
        {52, QStringLiteral("iX3M Pro Deep")},
        {53, QStringLiteral("iX3M Pro Tech+")},
        {64, QStringLiteral("iDive2 Free")},
        {66, QStringLiteral("iDive2 Easy")},
        {68, QStringLiteral("iDive2 Deep")},
        {69, QStringLiteral("iDive2 Tech+")},
        {96, QStringLiteral("iX3M 2021 GPS Fancy")},
        {97, QStringLiteral("iX3M 2021 GPS Easy")},
        {98, QStringLiteral("iX3M 2021 GPS Pro")},
        {99, QStringLiteral("iX3M 2021 GPS Deep")},
        {100, QStringLiteral("iX3M 2021 GPS Tech")},
        {101, QStringLiteral("iX3M 2021 GPS Reb")},
        {112, QStringLiteral("iX3M 2021 Fancy")},
        {113, QStringLiteral("iX3M 2021 Easy")},
        {114, QStringLiteral("iX3M 2021 Pro")},
        {115, QStringLiteral("iX3M 2021 Deep")},
        {116, QStringLiteral("iX3M 2021 Tech")},
        {117, QStringLiteral("iX3M 2021 Reb")},
        {256, QStringLiteral("iX3M 2 Gauge")},
        {257, QStringLiteral("iX3M 2 Easy")},
        {258, QStringLiteral("iX3M 2 Pro")},
        {259, QStringLiteral("iX3M 2 Deep")},
        {260, QStringLiteral("iX3M 2 Tech+")},
        {4096, QStringLiteral("Jack")},
        {4098, QStringLiteral("Guru")},
    };
    return names.value(modelNumber);
}

// These numbers also stand in the table of modelName; a further model of this brand has to be
// entered in both places.
bool isSeacModel(unsigned int modelNumber)
{
    return modelNumber == 4096 || modelNumber == 4098;
}

Layout layoutFor(const QByteArray &data, unsigned int modelNumber)
{
    // Models below 34 are settled by their number alone, without a look at the data.
    if (modelNumber < 34)
        return {50, 42, false};
    const THByteReader in(data);
    // This test comes before the size test because a record with 64-byte samples could pass both,
    // and only this branch sets extended, which lets decode read the cylinder pressure.
    if (in.u32(42) >= 40000000u)
        return {54, 64, true};
    // The record's length decides here: with 100 at offset 1, exactly 54 + 64 * 100 = 6454 bytes
    // mean 64-byte samples, and another length means 54-byte ones. The qint64 keeps the product
    // from being worked out in a narrower type.
    if (in.size() == 54 + 64 * qint64(in.u16(1)))
        return {54, 64, false};
    return {54, 54, false};
}

// A count of 86400 at offset 7 gives 2008-01-02 00:00:00 UTC.
QDateTime startOf(const QByteArray &data)
{
    const THByteReader in(data);
    return QDateTime::fromSecsSinceEpoch(qint64(in.u32(7)) + kEpoch, QTimeZone::utc());
}

// With serial "1234" and a count of 0 this gives "1234-20080101000000".
QString identifierFor(const QDateTime &start, const QString &serial)
{
    return serial + QLatin1Char('-') + stamp(start.toUTC());
}

// The same instant gives another text here: in a zone one hour ahead of UTC, a count of 0 ends in
// 20080101010000.
QString localIdentifierFor(const QDateTime &start, const QString &serial)
{
    return serial + QLatin1Char('-') + stamp(start.toTimeZone(THMachineZone::zone()));
}

THDecodedDive decode(const QByteArray &data, unsigned int modelNumber, const QString &computer, const QString &serial)
{
    THDecodedDive dive;
    const THByteReader in(data);
    const Layout layout = layoutFor(data, modelNumber);
    const QDateTime start = startOf(data);
    dive.identifier = identifierFor(start, serial);
    // The instant, shown in this machine's zone as the computer's clock counts it.
    dive.start = THDecodedStart::atInstant(start, THMachineZone::zone());

    dive.computer = computer;
    dive.computerSerial = serial;
    dive.personalMode = QStringLiteral("--");
    dive.altitudeMode = QStringLiteral("--");
    dive.rgbmPercent = 100.0;
    dive.decoModel = THLocalized(QStringLiteral("DecoModeliDive"));
    dive.sampleInterval = 10.0;
    const std::uint32_t surface = in.u32(13);
    // The record holds seconds and the field whole minutes, so 5430 becomes 90. A day or more
    // leaves the field at its default.
    if (surface <= 86399)
        dive.surfaceInterval = double(surface / 60);

    const qint64 h = layout.headerSize;
    const qint64 s = layout.sampleSize;
    QString gasModel = THLocalized(QStringLiteral("Air"));
    // The gas of the first sample; a dive no longer than its header breathed air.
    int oxygen = 21, helium = 0;
    // Reading the first sample's gas ahead of the loop means that sample never looks like a gas
    // change.
    if (in.has(h, 12)) {
        oxygen = in.u8(h + 10);
        helium = in.u8(h + 11);
    }
    // Both flags only ever turn on, so one sample with helium makes the whole dive trimix. 21
    // percent oxygen still counts as air.
    bool nitrox = oxygen >= 22, trimix = helium != 0;
    bool decoSeen = false, pressureSeen = false;
    // The current gas's first and last cylinder reading; 0 while it has none.
    double gasStart = 0, gasEnd = 0;
    bool gasPressureSeen = false;
    double pressure = 0, depthSum = 0, maxDepth = 0, tempLow = 0, tempHigh = 0, cns = 0;
    qint64 previousTime = 0, switchTime = 0, lastTime = 0;
    int counted = 0;
    std::vector<THSample> &samples = dive.samples;

    // Stops at the first sample that is not wholly there, so a cut-off tail is left out.
    for (qint64 offset = h; in.has(offset, s); offset += s) {
        // Once set, this name stays for the rest of the dive, but it is shown only when no nitrox
        // or trimix was breathed.
        if (in.u8(offset + 18) == 4)
            gasModel = THLocalized(QStringLiteral("Free"));
        const qint64 time = in.u32(offset + 2);
        // A repeated time is accepted, as is one of exactly kLongestDive. The check stands before
        // the filler loop, which bounds the number of fillers a damaged time could cause.
        if (time < previousTime || time > kLongestDive) {
            THLog(QStringLiteral("[DiveSystem] A sample at %1 s after one at %2 s ends the profile.")
                      .arg(time)
                      .arg(previousTime));
            break;
        }
        const double depth = in.u16(offset + 6) / 10.0;
        const double temperature = in.u16(offset + 8) / 10.0;
        const int stop = in.u16(offset + 21);
        const int time23 = in.u16(offset + 23);
        const int time25 = in.u16(offset + 25);
        int ndt = 0;
        double nextStop = 0;
        // The marker for "no limit to show" sits in a different field in each layout and becomes
        // 99 minutes. It is tested first, so it wins even when a stop depth is present.
        if (layout.extended ? time25 == 0x7FFF : time23 == 0xFFFF) {
            ndt = 99;
        } else if (stop != 0) {
            // Stop depths are in tenths of a metre, like the depth. During a stop the minutes come
            // from offset 23 in both layouts.
            nextStop = stop / 10.0;
            ndt = time23 / 60;
            decoSeen = true;
        } else {
            ndt = (layout.extended ? time25 : time23) / 60;
        }

        // Surface samples fill a gap of more than ten seconds, at ten-second steps.
        const THSample last = samples.empty() ? THSample() : samples.back();
        // After a sample at 20 s, one at 50 s gets fillers at 30 s and 40 s, while one at 30 s
        // gets none. Fillers repeat the last recorded values and stay out of the depth and
        // temperature totals.
        for (qint64 q = previousTime + 10; q < time; q += 10) {
            THSample filler;
            filler.time = float(q);
            filler.temp = last.temp;
            filler.ndt = last.ndt;
            filler.ppo2 = last.ppo2;
            filler.air = last.air;
            samples.push_back(filler);
        }

        const int newOxygen = in.u8(offset + 10);
        const int newHelium = in.u8(offset + 11);
        if (newOxygen != oxygen || newHelium != helium) {
            // Closes the entry of the gas just left, with the seconds since it was taken up. Going
            // back to an earlier gas adds a new entry and does not extend the old one.
            dive.tanks.push_back(
                {double(oxygen), double(helium), gasStart, gasEnd, double(time - switchTime), std::nullopt});
            dive.addEvent(THEventTypeGasChange, double(time),
                          THLocalized(QStringLiteral("SwitchedToGas"))
                              .arg(THUtilities::displayNameForGasWithOxygen(newOxygen, newHelium)));
            trimix = trimix || newHelium != 0;
            nitrox = nitrox || newOxygen >= 22;
            switchTime = time;
            // The new gas must not inherit the readings of the old one; its own start is taken
            // from its first nonzero reading.
            gasStart = gasEnd = 0;
            gasPressureSeen = false;
            oxygen = newOxygen;
            helium = newHelium;
        }
        // A zero byte counts as no reading, so the last pressure is kept for the sample.
        if (layout.extended && in.u8(offset + 49) != 0) {
            pressure = in.u8(offset + 49) * THUnitConstants::kPsiPerBar;
            gasEnd = pressure;
            if (!gasPressureSeen)
                gasStart = pressure;
            gasPressureSeen = true;
            pressureSeen = true;
        }

        THSample sample;
        sample.time = float(time);
        sample.depth = float(depth);
        sample.temp = float(temperature);
        sample.ndt = ndt;
        sample.nextStopDepth = float(nextStop);
        // Every 10 m of depth adds one bar to the one at the surface: at 30 m with 32 percent
        // oxygen this is 4 * 0.32 = 1.28.
        sample.ppo2 = float((depth + 10) / 10 * oxygen / 100.0);
        sample.air = float(pressure);
        samples.push_back(sample);
        depthSum += depth;
        maxDepth = std::max(maxDepth, depth);
        // The first sample sets both limits; starting from 0 would leave the low at 0 in warm
        // water.
        if (counted == 0) {
            tempLow = tempHigh = temperature;
        } else {
            tempLow = std::min(tempLow, temperature);
            tempHigh = std::max(tempHigh, temperature);
        }
        ++counted;
        // Overwritten by each sample, so the dive ends up with the value of its last one.
        cns = in.u16(offset + 29);
        previousTime = time;
        lastTime = time;
    }

    // The gas in use at the end has no change to close it. A record without samples still gets one
    // tank here, of 0 seconds.
    dive.tanks.push_back(
        {double(oxygen), double(helium), gasStart, gasEnd, double(lastTime - switchTime), std::nullopt});
    THSampleOptions options = THSampleOptionAir | THSampleOptionNDT | THSampleOptionPPO2 | THSampleOptionTemp;
    if (decoSeen)
        options |= THSampleOptionDeco;
    if (!pressureSeen)
        options &= ~THSampleOptions(THSampleOptionAir);
    dive.profileBlob = THProfileBlob::Version4;
    dive.sampleOptions = options;
    // Helium outranks enriched oxygen, and either outranks the name kept in gasModel.
    dive.gasModel = trimix   ? THLocalized(QStringLiteral("GasTrimix"))
                    : nitrox ? THLocalized(QStringLiteral("GasNitrox"))
                             : gasModel;
    dive.maxDepth = maxDepth;
    // The mean of the recorded samples, each weighing the same; the check avoids dividing by zero
    // when there are none.
    dive.averageDepth = counted > 0 ? depthSum / counted : 0.0;
    dive.totalDuration = int(lastTime);
    dive.cns = cns;
    dive.hasTemp = true;
    dive.hasNDT = true;
    dive.hasPPO2 = true;
    dive.hasAir = pressureSeen;
    dive.decompression = decoSeen;
    dive.tempLow = tempLow;
    dive.tempHigh = tempHigh;
    dive.rawData = data;
    dive.parserType = kParserType;
    dive.parserVersion = 1;
    return dive;
}

}
