#include "THDiveWriter.h"

#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "model/THEvent.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Factories.h"
#include "parsers/THMachineZone.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"
#include "samples/THSampleUtils.h"
#include "samples/THUtilities+Samples.h"
#include "util/THUtilities+GasNames.h"

namespace {

template <typename T> void writeValue(THDive *dive, const QString &key, const THDecodedValue<T> &value)
{
    if (!value.isGiven())
        return;
    dive->setValueForKey(key, value.hasValue() ? QVariant::fromValue(*value.optional()) : QVariant());
}

// The name the logbook gives a gas: its own name, else the one its percentages give.
QString gasDisplayName(const THManagedObject *gas)
{
    const QString name = gas->valueForKey(THGasKeys::name).toString();
    if (!name.isEmpty())
        return name;
    return THUtilities::displayNameForGasWithOxygen(gas->valueForKey(THGasKeys::oxygen).toDouble(),
                                                    gas->valueForKey(THGasKeys::helium).toDouble());
}

}

THDiveWriter::THDiveWriter(THManagedObjectContext *context) : m_context(context) {}

THDive *THDiveWriter::insertDive(const QString &identifier, const QString &computer, const QString &serial,
                                 const QByteArray &rawData)
{
    if (!m_context)
        return nullptr;
    auto *dive = m_context->insertNewObject<THDive>(THDive::entityName());
    if (!dive) {
        THLog(QStringLiteral("[Parser] The context refused a new dive."));
        return nullptr;
    }
    m_dive = dive;
    dive->setValueForKey(THDiveKeys::identifier, identifier);
    dive->setValueForKey(THDiveKeys::computer, computer);
    dive->setValueForKey(THDiveKeys::computerSerial, serial);
    dive->setValueForKey(THDiveKeys::rawData, rawData);
    return dive;
}

void THDiveWriter::resetDive(THDive *dive)
{
    m_dive = dive;
    if (!m_dive || !m_context)
        return;
    THLog(QStringLiteral("[Parser] Resetting %1").arg(m_dive->identifier()));
    for (THTankAndGas *row : m_dive->tanksAndGases())
        m_context->deleteObject(row);
    for (THManagedObject *event : m_dive->objectsForKey(THDiveKeys::relationshipDiveToEvents)) {
        const int type = event->valueForKey(THEventKeys::type).toInt();
        if (type == THEventTypeImage
            || (type == THEventTypeBookmark && !event->valueForKey(THEventKeys::detail).toString().isEmpty())) {
            m_keptEvents.append(event);
            continue;
        }
        m_context->deleteObject(event);
    }
}

bool THDiveWriter::write(const THDecodedDive &decoded)
{
    if (!m_dive || !m_context)
        return false;
    // Every dive passes here on its way into the store, so the rules of what its values can be
    // hold for every reader and decoder: values no dive can have are none, and the water
    // temperatures are stored settled (the flag and the option agree with the readings, and no
    // reading is made up).
    THDecodedDive settled = decoded;
    settled.keepPossibleValues();
    settled.settleTemperatures();
    return writeSettled(settled);
}

bool THDiveWriter::writeSettled(const THDecodedDive &decoded)
{
    writeStart(decoded.start);
    writeValues(decoded);
    writeProfile(decoded);
    QList<THTankAndGas *> rows;
    for (const THDecodedTank &tank : decoded.tanks) {
        THTankAndGas *row = addTank(tank);
        const size_t index = size_t(rows.size());
        if (row && index < decoded.tankSupplyTypes.size() && !decoded.tankSupplyTypes[index].isEmpty())
            row->setValueForKey(THTankAndGasKeys::supplyType, decoded.tankSupplyTypes[index]);
        rows.append(row);
    }
    if (decoded.gasModelFromTanks)
        m_dive->setValueForKey(THDiveKeys::gasModel, THUtilities::gasModelForDive(m_dive));
    writeEvents(decoded, rows);
    if (!decoded.parserType.isEmpty())
        setParserTypeAndVersion(decoded.parserType, decoded.parserVersion);
    return m_storeFailure.isEmpty();
}

void THDiveWriter::writeStart(const THDecodedStart &start)
{
    const QTimeZone zone = start.zone.isValid() ? start.zone : THMachineZone::zone();
    switch (start.kind) {
    case THDecodedStart::Kind::None:
        break;
    case THDecodedStart::Kind::WallClock:
        if (!start.zoneAfterDate)
            m_dive->setTimezone(zone);
        m_dive->setDate(start.date, start.time);
        if (start.zoneAfterDate)
            m_dive->setTimezone(zone);
        break;
    case THDecodedStart::Kind::Instant:
        m_dive->setValueForKey(THDiveKeys::rawDate, start.instant);
        m_dive->setTimezone(zone);
        break;
    }
}

void THDiveWriter::writeValues(const THDecodedDive &d)
{
    if (d.rewritesIdentifier)
        m_dive->setValueForKey(THDiveKeys::identifier, d.identifier);
    writeValue(m_dive, THDiveKeys::computer, d.computer);
    writeValue(m_dive, THDiveKeys::computerSerial, d.computerSerial);
    writeValue(m_dive, THDiveKeys::gasModel, d.gasModel);
    writeValue(m_dive, THDiveKeys::decoModel, d.decoModel);
    writeValue(m_dive, THDiveKeys::personalMode, d.personalMode);
    writeValue(m_dive, THDiveKeys::altitudeMode, d.altitudeMode);
    writeValue(m_dive, THDiveKeys::maxDepth, d.maxDepth);
    writeValue(m_dive, THDiveKeys::averageDepth, d.averageDepth);
    writeValue(m_dive, THDiveKeys::sampleInterval, d.sampleInterval);
    writeValue(m_dive, THDiveKeys::tempHigh, d.tempHigh);
    writeValue(m_dive, THDiveKeys::tempLow, d.tempLow);
    writeValue(m_dive, THDiveKeys::airTemp, d.airTemp);
    writeValue(m_dive, THDiveKeys::cns, d.cns);
    writeValue(m_dive, THDiveKeys::rgbmPercent, d.rgbmPercent);
    writeValue(m_dive, THDiveKeys::surfaceInterval, d.surfaceInterval);
    writeValue(m_dive, THDiveKeys::setPointHigh, d.setPointHigh);
    writeValue(m_dive, THDiveKeys::setPointLow, d.setPointLow);
    writeValue(m_dive, THDiveKeys::totalDuration, d.totalDuration);
    writeValue(m_dive, THDiveKeys::repetitiveDiveNumber, d.repetitiveDiveNumber);
    writeValue(m_dive, THDiveKeys::hasAir, d.hasAir);
    writeValue(m_dive, THDiveKeys::hasTemp, d.hasTemp);
    writeValue(m_dive, THDiveKeys::hasPPO2, d.hasPPO2);
    writeValue(m_dive, THDiveKeys::hasNDT, d.hasNDT);
    writeValue(m_dive, THDiveKeys::decompression, d.decompression);
}

void THDiveWriter::writeProfile(const THDecodedDive &decoded)
{
    if (decoded.profileBlob == THProfileBlob::Version1)
        m_dive->setSamples(THUtilities::sampleDataForArrayOfSamples(decoded.samples));
    else
        m_dive->setSamples(THSampleUtils::sampleDataForArrayOfSamples(decoded.samples, decoded.sampleOptions));
}

void THDiveWriter::writeEvents(const THDecodedDive &decoded, const QList<THTankAndGas *> &rows)
{
    for (const THDecodedEvent &event : decoded.events) {
        QString detail = event.detail;
        if (event.namesGasOfTank >= 0) {
            const THTankAndGas *row = rows.value(event.namesGasOfTank);
            const THManagedObject *gas = row ? row->objectForKey(THTankAndGasKeys::relationshipGas) : nullptr;
            if (!gas)
                continue;
            detail = THLocalized(QStringLiteral("SwitchedToGas")).arg(gasDisplayName(gas));
        }
        insertEvent(event.type, event.time, detail);
    }
}

THManagedObject *THDiveWriter::insertEvent(int type, double time, const QString &detail)
{
    if (!m_dive || !m_context)
        return nullptr;
    for (qsizetype i = 0; i < m_keptEvents.size(); ++i) {
        THManagedObject *kept = m_keptEvents.at(i);
        if (kept->valueForKey(THEventKeys::type).toInt() == type
            && kept->valueForKey(THEventKeys::time).toDouble() == time
            && kept->valueForKey(THEventKeys::detail).toString() == detail) {
            m_keptEvents.removeAt(i);
            return kept;
        }
    }
    THManagedObject *event = m_context->insertNewObjectForEntityForName(THEvent::entityName());
    if (!event) {
        noteStoreFailure(QStringLiteral("no event could be inserted"));
        return nullptr;
    }
    event->setValueForKey(THEventKeys::type, type);
    event->setValueForKey(THEventKeys::time, time);
    if (!detail.isEmpty())
        event->setValueForKey(THEventKeys::detail, detail);
    event->setObjectForKey(THEventKeys::relationshipEventToDive, m_dive);
    return event;
}

THTankAndGas *THDiveWriter::addTank(const THDecodedTank &tank)
{
    if (!m_dive || !m_context)
        return nullptr;
    THError error;
    THTank *cylinder = cylinderFor(tank, &error);
    THGas *gas = cylinder ? gasFor(tank, &error) : nullptr;
    THTankAndGas *row =
        gas ? THUtilities::tankWithGas(gas, tank.airStart, tank.airEnd, tank.duration, cylinder, m_context, &error)
            : nullptr;
    if (!row || !row->objectForKey(THTankAndGasKeys::relationshipGas)) {
        noteStoreFailure(error.message);
        return nullptr;
    }
    m_dive->addTankAndGas(row);
    return row;
}

THTank *THDiveWriter::cylinderFor(const THDecodedTank &tank, THError *error)
{
    if (!tank.tank) {
        if (!m_defaultTank)
            m_defaultTank = THUtilities::defaultTank(m_context, error);
        return m_defaultTank;
    }
    const std::pair<double, double> key{tank.tank->size, tank.tank->workingPressure.value_or(-1.0)};
    const auto known = m_tanksBySize.find(key);
    if (known != m_tanksBySize.end())
        return known->second;
    THTank *cylinder =
        THUtilities::tankWithSize(tank.tank->size, tank.tank->workingPressure, QString(), m_context, error);
    if (cylinder)
        m_tanksBySize.emplace(key, cylinder);
    return cylinder;
}

THGas *THDiveWriter::gasFor(const THDecodedTank &tank, THError *error)
{
    const std::pair<int, int> key{THUtilities::wholeGasPercent(tank.oxygen), THUtilities::wholeGasPercent(tank.helium)};
    const auto known = m_gases.find(key);
    if (known != m_gases.end())
        return known->second;
    THGas *gas = THUtilities::gasWithOxygen(key.first, key.second, m_context, error);
    if (gas)
        m_gases.emplace(key, gas);
    return gas;
}

void THDiveWriter::setParserTypeAndVersion(const QString &parserType, int version)
{
    if (!m_dive)
        return;
    m_dive->setValueForKey(THDiveKeys::parserVersion, version);
    m_dive->setValueForKey(THDiveKeys::parserType, parserType);
}

void THDiveWriter::noteStoreFailure(const QString &reason)
{
    THLog(QStringLiteral("[Parser] Store failure: %1").arg(reason));
    if (m_storeFailure.isEmpty())
        m_storeFailure = reason.isEmpty() ? QStringLiteral("unknown") : reason;
}
