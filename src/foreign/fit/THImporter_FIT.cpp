#include "THImporter_FIT.h"

#include "foreign/THKnownDives.h"
#include "foreign/fit/THFitReader.h"
#include "model/THDive.h"
#include "model/THEvent.h"
#include "model/THGas.h"
#include "model/THTankAndGas.h"
#include "model/THUtilitiesFactories.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"
#include "samples/THSampleUtils.h"
#include "util/THLocationManager.h"

#include <QTimeZone>

namespace {

// FIT dive alerts, by their data number: the Event type and its detail.
struct AlertEvent {
    std::int32_t data;
    int type;
    const char *detail;
};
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
    return QStringLiteral("%1-%2").arg(dive.serial).arg(dive.timestamp);
}

bool THImporter_FIT::eventForData(std::int32_t data, int &type, QString &detail)
{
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
    THUserData userData;
    userData.managedObjectContext = context;
    userData.importer = this;
    userData.windowController = controller();
    THKnownDives known(*this);
    for (const QString &path : filenames()) {
        if (shouldCancel()) {
            THLog(QStringLiteral("[FIT] Import cancelled; %1 dives are kept.").arg(userData.divesProcessed));
            break;
        }
        THLog(QStringLiteral("[FIT] Reading file: %1").arg(path));
        THFitReader reader;
        if (!reader.readFile(path)) {
            THLog(QStringLiteral("[FIT] Skipping unsupported sport type."));
            continue;
        }
        const THFitDive &fit = *reader.dive();
        const QString identifier = identifierForDive(fit);
        if (known.check(identifier) != DiveExistsNew)
            continue;
        THDive *dive = insertDive(fit, userData);
        if (!dive)
            continue;
        known.add(identifier);
        // Saved once per batch and at the end.
        userData.skipSave = (userData.divesProcessed + 1) % kBatchSize != 0;
        if (!finaliseDive(dive, userData)) {
            raiseError(userData.error);
            return;
        }
        ++userData.divesProcessed;
        updateProgressWithDives(userData.divesProcessed);
    }
    if (!userData.diveObjects.isEmpty())
        postProcessDives(userData.diveObjects);
    importCompletedWithNewDives(userData.divesProcessed);
}

THDive *THImporter_FIT::insertDive(const THFitDive &fit, THUserData &userData)
{
    THManagedObjectContext *context = managedObjectContext();
    auto *dive = context->insertNewObject<THDive>(THDive::entityName());
    if (!dive)
        return nullptr;
    dive->setValueForKey(QStringLiteral("identifier"), identifierForDive(fit));
    dive->setTimezone(QTimeZone::systemTimeZone());
    dive->setDate(fit.date);

    if (fit.hasTemperature && !fit.samples.empty()) {
        float low = fit.samples.front().temp, high = low;
        for (const THSample &sample : fit.samples) {
            low = std::min(low, sample.temp);
            high = std::max(high, sample.temp);
        }
        dive->setValueForKey(QStringLiteral("tempLow"), double(low));
        dive->setValueForKey(QStringLiteral("tempHigh"), double(high));
    }
    dive->setValueForKey(QStringLiteral("maxDepth"), double(fit.maxDepth));
    dive->setValueForKey(QStringLiteral("averageDepth"), double(fit.averageDepth));
    dive->setValueForKey(QStringLiteral("sampleInterval"), 1.0);
    dive->setValueForKey(QStringLiteral("cns"), double(fit.cns));
    dive->setValueForKey(QStringLiteral("totalDuration"), qint64(fit.bottomTime));
    if (fit.surfaceInterval >= 0 && fit.surfaceInterval <= 86399)
        dive->setValueForKey(QStringLiteral("surfaceInterval"), double(fit.surfaceInterval / 60));

    userData.brand = fit.manufacturer;
    userData.justModel = fit.model;
    userData.serial = fit.serial;
    userData.customDataSource = QStringLiteral("FIT (%1 %2)").arg(fit.manufacturer, fit.model);
    // The computer item of an earlier file of the run may be another watch.
    userData.computerItem = nullptr;
    dive->setValueForKey(QStringLiteral("computer"), QStringLiteral("%1 %2").arg(fit.manufacturer, fit.model));
    dive->setValueForKey(QStringLiteral("computerSerial"), fit.serial);

    // Gas model and the one tank row, by the kind of dive.
    if (fit.diveType == 3 || fit.diveType == 4) {
        dive->setValueForKey(QStringLiteral("gasModel"), THLocalized(QStringLiteral("Free")));
    } else if (fit.diveType == 2) {
        dive->setValueForKey(QStringLiteral("gasModel"), THLocalized(QStringLiteral("Gauge")));
    } else if (!fit.gases.isEmpty()) {
        const THGasMix &gas = fit.gases.first();
        dive->setValueForKey(QStringLiteral("gasModel"), gas.he > 0     ? QStringLiteral("Mixed Gas")
                                                         : gas.o2 >= 22 ? QStringLiteral("Nitrox")
                                                                        : QStringLiteral("Air"));
        const double airStart = fit.samples.empty() ? 0.0 : double(fit.samples.front().air);
        const double airEnd = fit.samples.empty() ? 0.0 : double(fit.samples.back().air);
        const double duration = double(qint64(fit.bottomTime));
        THError error;
        THTankAndGas *row = nullptr;
        if (!fit.samples.empty() && !fit.tanks.isEmpty()) {
            THTank *tank = THUtilities::tankWithSize(fit.tanks.first().volume, fit.tanks.first().ratedPressure,
                                                     QString(), context, &error);
            if (tank)
                row = THUtilities::tankWithO2(double(gas.o2), double(gas.he), airStart, airEnd, duration, tank, context,
                                              &error);
        } else {
            row = THUtilities::tankWithO2(double(gas.o2), double(gas.he), airStart, airEnd, duration, context, &error);
        }
        if (row)
            dive->addTankAndGas(row);
        else
            THLog(QStringLiteral("[FIT] No tank row: %1").arg(error.message));
    }

    // ppO2 of each sample from the gas of the tank row whose time window holds it.
    std::vector<THSample> samples = fit.samples;
    const QList<THTankAndGas *> rows = dive->tanksAndGases();
    qsizetype next = 0;
    THTankAndGas *current = rows.isEmpty() ? nullptr : rows[next++];
    double elapsed = 0;
    for (THSample &sample : samples) {
        if (current) {
            const double duration = current->valueForKey(QStringLiteral("duration")).toDouble();
            if (sample.time >= duration + elapsed) {
                elapsed += duration;
                if (next < rows.size())
                    current = rows[next++];
            }
            const auto *gas = dynamic_cast<THGas *>(current->objectForKey(QStringLiteral("relationshipGas")));
            const double oxygen = gas ? gas->valueForKey(QStringLiteral("oxygen")).toDouble() : 0.0;
            sample.ppo2 = float((double(sample.depth) + 10.0) / 10.0 * (oxygen / 100.0));
        } else {
            sample.ppo2 = 0;
        }
    }

    for (const THFitEvent &event : fit.events) {
        if (event.event == kIgnoredEvent)
            continue;
        int type = 0;
        QString detail;
        if (!eventForData(event.data, type, detail)) {
            THLog(QStringLiteral("Unknown event type at %1: et: %2, e: %3, data: %4")
                      .arg(event.time, 0, 'f', 2)
                      .arg(event.eventType)
                      .arg(event.event)
                      .arg(event.data));
            continue;
        }
        auto *stored = context->insertNewObject<THEvent>(THEvent::entityName());
        if (!stored)
            continue;
        stored->setValueForKey(QStringLiteral("type"), type);
        stored->setValueForKey(QStringLiteral("time"), event.time);
        if (!detail.isEmpty())
            stored->setValueForKey(QStringLiteral("detail"), detail);
        stored->setObjectForKey(QStringLiteral("relationshipEventToDive"), dive);
    }

    THSampleOptions options = THSampleOptionNDT | THSampleOptionPPO2 | THSampleOptionTemp;
    if (fit.hasHeartRate)
        options |= THSampleOptionBPM;
    if (fit.hasTTS)
        options |= THSampleOptionTTS;
    if (fit.hasPressure) {
        options |= THSampleOptionAir;
        dive->setValueForKey(QStringLiteral("hasAir"), true);
    }
    if (fit.hasDeco) {
        options |= THSampleOptionDeco;
        dive->setValueForKey(QStringLiteral("decompression"), true);
    }
    dive->setSamples(THSampleUtils::sampleDataForArrayOfSamples(samples, options));
    dive->setValueForKey(QStringLiteral("hasNDT"), true);
    dive->setValueForKey(QStringLiteral("hasPPO2"), true);
    dive->setValueForKey(QStringLiteral("decoModel"), THLocalized(QStringLiteral("DecoModelGF"))
                                                          + QString::asprintf(" %d/%d", fit.gfLow, fit.gfHigh));

    if (fit.hasStartPosition) {
        QVariantMap fix;
        fix.insert(QStringLiteral("latitude"), fit.lat);
        fix.insert(QStringLiteral("longitude"), fit.lon);
        fix.insert(QStringLiteral("accuracy"), 5);
        fix.insert(QStringLiteral("timestamp"), THLocationManager::timestampFormatter().stringFromDate(dive->date()));
        THError error;
        if (!THLocationManager::storeNewLocation(fix, &error))
            THLog(QStringLiteral("[FIT] The location fix was not stored: %1").arg(error.message));
        QString notes = QString::asprintf("Entry: %.5f, %.5f", fit.lat, fit.lon);
        if (fit.hasEndPosition)
            notes += QString::asprintf("\nExit: %.5f, %.5f", fit.latEnd, fit.lonEnd);
        dive->setValueForKey(QStringLiteral("notes"), notes);
    }
    return dive;
}
