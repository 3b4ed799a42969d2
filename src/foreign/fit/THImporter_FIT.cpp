/*
 * Takes each chosen FIT file from bytes to a finished dive in the logbook. A file is read and
 * decoded, its identifier is checked against the known dives, and only a new one is translated
 * into the neutral decoded form, written to the store and finalised. The translation works on the
 * decoded values alone and touches no store, while the insertion adds what needs the stored dive:
 * the location fix and the notes. One user data object and one set of known identifiers serve all
 * files of a run.
 */
#include "THImporter_FIT.h"

#include "foreign/THKnownDives.h"
#include "foreign/fit/THFitReader.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "platform/THCheckedNumbers.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/fit/THFitDecoder.h"
#include "util/THLocationManager.h"

namespace {

// FIT dive alerts, by their data number: the Event type and its detail.
struct AlertEvent {
    std::int32_t data;
    int type;
    // Null stands for an event without detail text and reaches the caller as an empty string.
    const char *detail;
};
// Different alerts may share a type: 9 and 11 both give 23, while 13 and 14 both give 6 and differ
// only in their detail.
constexpr AlertEvent kAlertEvents[] = {
    {4, 19, nullptr},        {6, 19, nullptr},         {7, 9, nullptr},        {8, 29, nullptr},
    {9, 23, nullptr},        {11, 23, nullptr},        {13, 6, "CNS Warning"}, {14, 6, "CNS Critical"},
    {15, 12, "OTU Warning"}, {16, 11, "OTU Critical"},
};

// The FIT event number of events that are never kept.
constexpr std::int32_t kIgnoredEvent = 57;

}

void THImporter_FIT::import()
{
    THImporter::import();
    readFiles();
}

QString THImporter_FIT::identifierForDive(const THFitDive &dive)
{
    // Dives are looked up by this text, so a change of its format would make dives already
    // imported look new.
    return QStringLiteral("%1-%2").arg(dive.serial).arg(dive.timestamp);
}

bool THImporter_FIT::eventForData(std::int32_t data, int &type, QString &detail)
{
    // Without a match both output arguments stay as the caller set them, so they mean something
    // only after true.
    for (const AlertEvent &alert : kAlertEvents) {
        if (alert.data == data) {
            type = alert.type;
            detail = alert.detail ? QString::fromLatin1(alert.detail) : QString();
            return true;
        }
    }
    return false;
}

void THImporter_FIT::readFiles()
{
    THManagedObjectContext *context = managedObjectContext();
    if (!context) {
        raiseError(THLocalized(QStringLiteral("FailedSavingImport")).arg(QStringLiteral("no logbook")));
        return;
    }
    // Shared by all files of the run through the reference below; insertDive overwrites the device
    // fields for each dive, so no file keeps the computer of the one before.
    THUserData userData = userDataFor(QString(), QString(), QString());
    importEachFile([this, &userData](const QString &path) {
        THLog(QStringLiteral("[FIT] Reading file: %1").arg(path));
        const std::optional<QByteArray> bytes = readWholeFile(path, THFit::THFitDecoder::kMaximumFileSize);
        if (!bytes)
            return false;
        THFitReader reader;
        if (reader.decodeData(*bytes) != 0) {
            THLog(QStringLiteral("[FIT] Skipping unsupported sport type."));
            refuse(path, reader.error());
            return false;
        }
        const THFitDive &fit = *reader.dive();
        if (known().check(identifierForDive(fit)) != DiveExistsNew)
            return false;
        THDive *dive = insertDive(fit, userData);
        if (!dive)
            return false;
        // Added only once the dive exists: a later file with the same dive can then be recognised
        // in this run, while a failed insertion leaves the identifier unclaimed.
        known().add(identifierForDive(fit));
        return finalise(dive, userData);
    });
}

THDecodedDive THImporter_FIT::decodedDive(const THFitDive &fit)
{
    THDecodedDive decoded;
    decoded.identifier = identifierForDive(fit);
    decoded.start = THDecodedStart::wallClock(fit.date.date(), fit.date.time());
    decoded.maxDepth = double(fit.maxDepth);
    decoded.averageDepth = double(fit.averageDepth);
    decoded.sampleInterval = 1.0;
    decoded.cns = double(fit.cns);
    // A bottom time beyond what a duration holds is none.
    const std::optional<int> bottomTime = THCheckedNumbers::truncated<int>(double(fit.bottomTime));
    decoded.totalDuration.setOptional(bottomTime);
    // Only intervals from zero up to one second short of a day are taken over, which also drops
    // the -1 for none. The integer division gives whole minutes: 5399 seconds become 89.
    if (fit.surfaceInterval >= 0 && fit.surfaceInterval <= 86399)
        decoded.surfaceInterval = double(fit.surfaceInterval / 60);

    // Gas model and the one tank row, by the kind of dive.
    if (fit.diveType == 3 || fit.diveType == 4) {
        decoded.gasModel = THLocalized(QStringLiteral("Free"));
    } else if (fit.diveType == 2) {
        decoded.gasModel = THLocalized(QStringLiteral("Gauge"));
    } else if (!fit.gases.isEmpty()) {
        const THGasMix &gas = fit.gases.first();
        // Helium is asked first, so 18 % oxygen with 45 % helium is a mixed gas and not air.
        // Without helium, 32 % is nitrox, and whatever lies below 22 % counts as air.
        decoded.gasModel = gas.he > 0     ? QStringLiteral("Mixed Gas")
                           : gas.o2 >= 22 ? QStringLiteral("Nitrox")
                                          : QStringLiteral("Air");
        THDecodedTank tank;
        tank.oxygen = double(gas.o2);
        tank.helium = double(gas.he);
        // The pressures come from the first and last sample, and are 0 when the dive has no
        // samples.
        tank.airStart = fit.samples.empty() ? 0.0 : double(fit.samples.front().air);
        tank.airEnd = fit.samples.empty() ? 0.0 : double(fit.samples.back().air);
        tank.duration = double(bottomTime.value_or(0));
        if (!fit.samples.empty() && !fit.tanks.isEmpty())
            tank.tank = THDecodedTankSize{double(fit.tanks.first().volume), double(fit.tanks.first().ratedPressure)};
        decoded.tanks.push_back(tank);
    }

    // ppO2 of each sample from the gas of the tank row whose time window holds it.
    decoded.samples = fit.samples;
    size_t next = 0;
    // Points into decoded.tanks, so no row may be added to that list while the loop below runs. It
    // is null for apnea and gauge dives and for dives without a gas, whose samples all get a ppO2
    // of 0.
    const THDecodedTank *current = decoded.tanks.empty() ? nullptr : &decoded.tanks[next++];
    double elapsed = 0;
    for (THSample &sample : decoded.samples) {
        if (!current) {
            sample.ppo2 = 0;
            continue;
        }
        // Past the end of its window a row hands over to the next one. When none is left the last
        // row stays in use, so samples later than the bottom time still get a ppO2.
        if (sample.time >= current->duration + elapsed) {
            elapsed += current->duration;
            if (next < decoded.tanks.size())
                current = &decoded.tanks[next++];
        }
        // Takes 1 bar at the surface and 1 bar more for every 10 metres: at 30 m with 32 % oxygen
        // this is 4.0 * 0.32 = 1.28.
        sample.ppo2 = float((double(sample.depth) + 10.0) / 10.0 * (current->oxygen / 100.0));
    }

    for (const THFitEvent &event : fit.events) {
        if (event.event == kIgnoredEvent)
            continue;
        int type = 0;
        QString detail;
        // The alert number alone picks the logbook event; the FIT event number serves only to
        // leave events out, and the event type only for the log.
        if (!eventForData(event.data, type, detail)) {
            THLog(QStringLiteral("Unknown event type at %1: et: %2, e: %3, data: %4")
                      .arg(event.time, 0, 'f', 2)
                      .arg(event.eventType)
                      .arg(event.event)
                      .arg(event.data));
            continue;
        }
        decoded.addEvent(type, event.time, detail);
    }

    decoded.sampleOptions = THSampleOptionNDT | THSampleOptionPPO2 | THSampleOptionTemp;
    if (fit.hasHeartRate)
        decoded.sampleOptions |= THSampleOptionBPM;
    if (fit.hasTTS)
        decoded.sampleOptions |= THSampleOptionTTS;
    if (fit.hasPressure) {
        decoded.sampleOptions |= THSampleOptionAir;
        decoded.hasAir = true;
    }
    if (fit.hasDeco) {
        decoded.sampleOptions |= THSampleOptionDeco;
        decoded.decompression = true;
    }
    decoded.hasNDT = true;
    decoded.hasPPO2 = true;
    // Appends the factors as in " 30/70"; a file that gives none shows " 0/0".
    decoded.decoModel = THLocalized(QStringLiteral("DecoModelGF")) + QString::asprintf(" %d/%d", fit.gfLow, fit.gfHigh);
    return decoded;
}

THDive *THImporter_FIT::insertDive(const THFitDive &fit, THUserData &userData)
{
    userData.brand = fit.manufacturer;
    userData.justModel = fit.model;
    userData.serial = fit.serial;
    userData.customDataSource = QStringLiteral("FIT (%1 %2)").arg(fit.manufacturer, fit.model);
    // The computer item of an earlier file of the run may be another watch.
    userData.computerItem = nullptr;
    THDive *dive = writeDecodedDive(managedObjectContext(), decodedDive(fit),
                                    QStringLiteral("%1 %2").arg(fit.manufacturer, fit.model), fit.serial);
    // The fix and the notes both rest on the start position, so a dive without one is complete
    // here.
    if (!dive || !fit.hasStartPosition)
        return dive;
    QVariantMap fix;
    fix.insert(QStringLiteral("latitude"), fit.lat);
    fix.insert(QStringLiteral("longitude"), fit.lon);
    fix.insert(QStringLiteral("accuracy"), 5);
    fix.insert(QStringLiteral("timestamp"), THLocationManager::timestampFormatter().stringFromDate(dive->date()));
    // A fix that cannot be stored is only logged: the dive is kept, and its notes still carry the
    // position.
    THError error;
    if (!THLocationManager::storeNewLocation(fix, &error))
        THLog(QStringLiteral("[FIT] The location fix was not stored: %1").arg(error.message));
    // Five decimals of a degree are about one metre of latitude.
    QString notes = QString::asprintf("Entry: %.5f, %.5f", fit.lat, fit.lon);
    if (fit.hasEndPosition)
        notes += QString::asprintf("\nExit: %.5f, %.5f", fit.latEnd, fit.lonEnd);
    dive->setValueForKey(THDiveKeys::notes, notes);
    return dive;
}
