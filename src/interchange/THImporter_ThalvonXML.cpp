#include "THImporter_ThalvonXML.h"

#include "model/THEntityKeys.h"
#include "interchange/THInterchangeFormat.h"
#include "interchange/THXMLLogbook.h"
#include "interchange/THXMLStreamReader.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THEvent.h"
#include "model/THGearItem.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Factories.h"
#include "parsers/THDecodedDive.h"
#include "platform/THCheckedNumbers.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"
#include "samples/THSampleTemperatures.h"
#include "samples/THUtilities+Samples.h"
#include "util/THUtilities.h"

#include <QTimeZone>
#include <limits>

using namespace THInterchangeFormat;

namespace {

constexpr quint64 batchSize = 50;

// A number for a 32-bit attribute.
QVariant int32(const std::optional<qint64> &value)
{
    if (!value)
        return {};
    return int(
        qBound(qint64(std::numeric_limits<int>::min()), qint64(*value), qint64(std::numeric_limits<int>::max())));
}

QVariant real(const std::optional<double> &value)
{
    return value ? QVariant(*value) : QVariant();
}

// The text of the element, or null when it is missing or empty.
QString nonEmpty(const THXMLNode &node, const char *path)
{
    const QString text = node.textAt(path);
    return text.isEmpty() ? QString() : text;
}

void setText(THManagedObject &object, const char *key, const THXMLNode &node, const char *path)
{
    const QString text = nonEmpty(node, path);
    if (!text.isNull())
        object.setValueForKey(QString::fromLatin1(key), text);
}

}

void THImporter_ThalvonXML::import()
{
    THImporter::import();
    if (deviceType() != importerType) {
        THLog(QStringLiteral("Unsupported Device Type: %1").arg(deviceType()));
        return;
    }
    if (!managedObjectContext()) {
        raiseError(QStringLiteral("The logbook could not be opened."));
        return;
    }
    if (!prepareFileImport())
        return;
    importData();
}

bool THImporter_ThalvonXML::readSchema(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (text.isEmpty() || parts.size() < 3)
        return false;
    auto part = [&](int i) { return unsigned(qBound<qint64>(0, leadingInteger(parts.at(i)).value_or(0), 0xFFFFFFFF)); };
    m_major = part(0);
    m_minor = part(1);
    m_revision = part(2);
    return true;
}

void THImporter_ThalvonXML::importData()
{
    quint64 count = 0;
    quint64 savedAt = 0;
    // What the reader could not read, file by file: the run goes on with the rest and then ends
    // in error naming it, since not every dive of the files arrived.
    QStringList leftOut;
    for (const QString &path : m_documents) {
        m_units = THInterchangeUnits{0};
        bool unitsSeen = false;
        QString schemaText;
        enum class Schema { Unread, Valid, Invalid } schema = Schema::Unread;
        bool cancelled = false;
        bool saveFailed = false;

        auto checkSchema = [&] {
            if (schema == Schema::Unread)
                schema = readSchema(schemaText) ? Schema::Valid : Schema::Invalid;
            return schema == Schema::Valid;
        };

        THXMLStreamReader reader(path);
        reader.setPartNames(QStringLiteral("dive"), QStringLiteral("samples"));
        reader.read(
            [](const std::vector<const char *> &names) {
                if (names.size() == 1)
                    return THXMLStreamReader::Action::Descend;
                if (names.size() == 2) {
                    const char *name = names.back();
                    if (!strcmp(name, "dive") || !strcmp(name, "units") || !strcmp(name, "schema"))
                        return THXMLStreamReader::Action::Collect;
                }
                return THXMLStreamReader::Action::Skip;
            },
            [&](const THXMLNode &node) {
                if (node.is("units")) {
                    if (!unitsSeen)
                        m_units = THInterchangeUnits::fromName(node.text.trimmed());
                    unitsSeen = true;
                    return true;
                }
                if (node.is("schema")) {
                    if (schemaText.isNull())
                        schemaText = node.text.trimmed();
                    return true;
                }
                if (!checkSchema())
                    return false;
                if (shouldCancel()) {
                    cancelled = true;
                    return false;
                }
                if (importDiveFromNode(node))
                    ++count;
                if (count % batchSize == 0 && count != savedAt) {
                    if (!saveBatch()) {
                        saveFailed = true;
                        return false;
                    }
                    savedAt = count;
                }
                updateProgressWithDives(count);
                return true;
            });

        if (saveFailed) {
            failImport();
            return;
        }
        const THXMLStreamReader::Error error = reader.error();
        // A cancel seen between dives, or by the reader inside a long piece of the file.
        if (cancelled || error == THXMLStreamReader::Error::Cancelled) {
            endCancelled(count);
            return;
        }
        // A path that names no file to read (a folder, a named pipe, a device) or one that cannot
        // be opened ends the import with the reason, after what earlier files brought is saved.
        if (error == THXMLStreamReader::Error::Open) {
            if (!saveBatch()) {
                failImport();
                return;
            }
            raiseError(reader.errorMessage());
            return;
        }
        // A limit or a refused declaration speaks for itself; a file that cannot be read or
        // ends early is first checked for being a logbook at all.
        const bool limitHit = error != THXMLStreamReader::Error::None && error != THXMLStreamReader::Error::Open
                              && error != THXMLStreamReader::Error::Malformed
                              && error != THXMLStreamReader::Error::Truncated;
        if (!limitHit && !checkSchema()) {
            // A file that is not a logbook (unreadable, not XML, no or a short schema) ends the
            // import; what earlier files brought is kept.
            THLog(QStringLiteral("[Importer] %1: invalid schema \"%2\"").arg(path, schemaText));
            showErrorAndWait(QStringLiteral("Invalid Schema."));
            // A cancel given while the alert was up is honoured.
            if (shouldCancel()) {
                endCancelled(count);
                return;
            }
            break;
        }
        if (error != THXMLStreamReader::Error::None)
            leftOut.append(reader.errorMessage());
    }
    if (!saveBatch()) {
        failImport();
        return;
    }
    if (!leftOut.isEmpty()) {
        THLog(QStringLiteral("[Importer] %1 new dives were stored; parts of the files were not read").arg(count));
        raiseError(leftOut.join(QStringLiteral("\n\n")));
        return;
    }
    importCompletedWithNewDives(count);
}

bool THImporter_ThalvonXML::importDiveFromNode(const THXMLNode &node)
{
    THManagedObjectContext *context = managedObjectContext();
    const QString identifier = nonEmpty(node, "identifier");
    // Several dives may share an identifier (or have none): a dive is known by both.
    const QDateTime started = THUtilities::dateFromString(node.textAt("date"));
    if (checkIdentifier(identifier, started) != DiveExistsNew)
        return false;

    auto *dive = context->insertNewObject<THDive>(THDive::entityName());
    if (!dive)
        return false;
    dive->setDate(started);
    dive->setTimezone(QTimeZone::systemTimeZone());
    if (!identifier.isNull())
        dive->setValueForKey(THDiveKeys::identifier, identifier);

    for (const auto &[path, key] : {std::pair{"diveNumber", "diveNumber"},
                                    {"repetitiveDive", "repetitiveDiveNumber"},
                                    {"duration", "totalDuration"},
                                    {"rating", "rating"}}) {
        const QVariant value = int32(leadingInteger(node.textAt(path)));
        if (value.isValid())
            dive->setValueForKey(QString::fromLatin1(key), value);
    }
    // The surface interval (minutes) and the CNS with the decimals the file gives (an older
    // reader took their whole parts).
    for (const auto &[path, key] : {std::pair{"surfaceInterval", "surfaceInterval"}, {"cns", "cns"}}) {
        if (const std::optional<double> value = leadingDouble(node.textAt(path)))
            dive->setValueForKey(QString::fromLatin1(key), *value);
    }
    if (const std::optional<double> interval = leadingDouble(node.textAt("sampleInterval")))
        dive->setValueForKey(THDiveKeys::sampleInterval, *interval);
    for (const auto &[path, key] : {std::pair{"computer", "computer"},
                                    {"serial", "computerSerial"},
                                    {"gasModel", "gasModel"},
                                    {"decoModel", "decoModel"},
                                    {"visibility", "visibility"},
                                    {"weather", "weather"},
                                    {"weight", "weight"},
                                    {"diveMaster", "diveMaster"},
                                    {"skipper", "boatCaptain"},
                                    {"boat", "boatName"},
                                    {"diveOperator", "diveOperator"},
                                    {"current", "current"},
                                    {"surfaceConditions", "surfaceConditions"},
                                    {"entryType", "entryType"}})
        setText(*dive, key, node, path);

    // Site.
    const bool nested = m_major >= 2 && m_minor >= 1;
    THDiveSite *site =
        nested ? siteWithCountry(nonEmpty(node, "site/country"), nonEmpty(node, "site/location"),
                                 nonEmpty(node, "site/name"))
               : siteWithCountry(nonEmpty(node, "country"), nonEmpty(node, "location"), nonEmpty(node, "site"));
    if (site) {
        if (!site->hasGPS()) {
            // A coordinate in degrees; the word a site without position writes ("Unknown")
            // leaves it without one.
            auto coordinate = [&](const char *path) -> std::optional<double> {
                const QString text = node.textAt(path).trimmed();
                if (text.isEmpty()
                    || !(text.at(0).isDigit() || text.at(0) == QLatin1Char('-') || text.at(0) == QLatin1Char('+')
                         || text.at(0) == QLatin1Char('.')))
                    return std::nullopt;
                return leadingDouble(text);
            };
            const std::optional<double> lat = coordinate(nested ? "site/lat" : "siteLat");
            const std::optional<double> lon = coordinate(nested ? "site/lon" : "siteLon");
            if (lat)
                site->setValueForKey(THDiveSiteKeys::gpsLat, *lat);
            if (lon)
                site->setValueForKey(THDiveSiteKeys::gpsLon, *lon);
        }
        if (nested) {
            for (const auto &[path, key] : {std::pair{"site/difficulty", "difficulty"},
                                            {"site/bodyOfWater", "bodyOfWater"},
                                            {"site/waterType", "waterType"}}) {
                const QString text = nonEmpty(node, path);
                if (!text.isNull() && site->valueForKey(QString::fromLatin1(key)).toString().isEmpty())
                    site->setValueForKey(QString::fromLatin1(key), text);
            }
            const std::optional<qint64> altitude = leadingInteger(node.textAt("site/altitude"));
            if (altitude && *altitude > 0 && site->valueForKey(THDiveSiteKeys::altitude).toDouble() <= 0)
                site->setValueForKey(THDiveSiteKeys::altitude, double(qMin<qint64>(*altitude, 1000000000)));
        }
        dive->setObjectForKey(THDiveKeys::relationshipDiveSite, site);
    }

    // Diver.
    THDiver *diver = nullptr;
    const QString diverName = nonEmpty(node, "diver");
    if (!diverName.isNull() && !diverName.trimmed().isEmpty()) {
        diver = diverWithName(diverName);
        if (diver)
            dive->setObjectForKey(THDiveKeys::relationshipDiver, diver);
    }

    // Depths and temperatures; an empty element is an absent value. The water temperatures are
    // set with the profile's.
    const std::optional<double> maxDepth = leadingDouble(node.textAt("maxDepth"));
    for (const auto &[path, key] : {std::pair{"maxDepth", "maxDepth"}, {"averageDepth", "averageDepth"}}) {
        if (const std::optional<double> value = leadingDouble(node.textAt(path)))
            dive->setValueForKey(QString::fromLatin1(key), m_units.depthToStore(*value));
    }
    // A temperature (°C) where the element holds a measured number; a word is none.
    auto temperatureAt = [&](const char *path) -> std::optional<double> {
        if (const std::optional<double> value = measuredDouble(node.textAt(path)))
            return m_units.temperatureToStore(*value);
        return std::nullopt;
    };
    if (const std::optional<double> celsius = temperatureAt("tempAir"))
        if (const std::optional<double> air = THSampleTemperatures::airValue(*celsius))
            dive->setValueForKey(THDiveKeys::airTemp, *air);

    if (const THXMLNode *notes = node.child("notes"); notes && !notes->text.isEmpty())
        dive->setValueForKey(THDiveKeys::notes, notes->text);

    if (const THXMLNode *tags = node.child("tags"))
        tags->forEach("tag", [&](const THXMLNode &tag) { dive->addTag(tag.text); });
    if (const THXMLNode *buddies = node.child("buddies"))
        buddies->forEach("buddy", [&](const THXMLNode &buddy) { dive->addBuddy(buddy.text); });
    if (const THXMLNode *types = node.child("types"))
        types->forEach("type", [&](const THXMLNode &type) { dive->addType(type.text); });

    if (const THXMLNode *gear = node.child("gear")) {
        gear->forEach("item", [&](const THXMLNode &item) {
            THGearItem *gearItem = gearItemWithManufacturer(item.textAt("manufacturer"), item.textAt("name"),
                                                            nonEmpty(item, "serial"), item.textAt("type"));
            if (!gearItem)
                return;
            if (diver && !gearItem->objectForKey(THGearItemKeys::relationshipOwner))
                gearItem->setObjectForKey(THGearItemKeys::relationshipOwner, diver);
            dive->addObjectForKey(THDiveKeys::relationshipGearItems, gearItem);
        });
    }

    // Samples. A sample whose temperature is empty (or missing) has no reading.
    THDecodedDive profile;
    std::vector<THSample> &samples = profile.samples;
    bool hasAir = false, hasPPO2 = false, hasNDT = false;
    bool temperatureAboveOrBelowZero = false;
    if (const THXMLNode *list = node.child("samples")) {
        samples.reserve(list->children.size());
        list->forEach("sample", [&](const THXMLNode &sampleNode) {
            THSample sample;
            double depth = 0, pressure = 0;
            std::optional<double> temperature;
            for (const THXMLNode &value : sampleNode.children) {
                if (value.is("depth"))
                    depth = leadingDouble(value.text).value_or(0);
                else if (value.is("pressure"))
                    pressure = leadingDouble(value.text).value_or(0);
                else if (value.is("temperature"))
                    temperature = measuredDouble(value.text);
                else if (value.is("ppo2"))
                    sample.ppo2 = float(leadingDouble(value.text).value_or(0));
                else if (value.is("ndt"))
                    sample.ndt =
                        int(qBound(qint64(INT_MIN), qint64(leadingInteger(value.text).value_or(0)), qint64(INT_MAX)));
                else if (value.is("time"))
                    sample.time = float(leadingDouble(value.text).value_or(0));
            }
            sample.depth = float(m_units.depthToStore(depth));
            sample.air = float(m_units.pressureToStore(pressure));
            sample.temp = temperature ? THSampleTemperatures::sampleValue(m_units.temperatureToStore(*temperature))
                                      : THSampleTemperatures::kNoReading;
            temperatureAboveOrBelowZero =
                temperatureAboveOrBelowZero || (THSampleTemperatures::isReading(sample.temp) && sample.temp != 0);
            hasAir = hasAir || sample.air > 0;
            hasPPO2 = hasPPO2 || sample.ppo2 > 0;
            hasNDT = hasNDT || sample.ndt > 0;
            samples.push_back(sample);
        });
    }

    if (m_major >= 2 && m_minor >= 2) {
        if (const THXMLNode *events = node.child("events")) {
            events->forEach("event", [&](const THXMLNode &eventNode) {
                auto *event = context->insertNewObject<THEvent>(THEvent::entityName());
                if (!event)
                    return;
                event->setValueForKey(THEventKeys::type, int32(leadingInteger(eventNode.textAt("type"))));
                event->setValueForKey(THEventKeys::time, real(leadingDouble(eventNode.textAt("time"))));
                setText(*event, "detail", eventNode, "detail");
                event->setObjectForKey(THEventKeys::relationshipEventToDive, dive);
            });
        }
    }

    // An older version wrote 0 degrees Celsius (32.00 in a Fahrenheit file) in every sample of
    // a dive without temperatures: a profile that reads 0 throughout holds readings only when
    // the dive's lowest and highest temperatures say 0 as well. Every other profile's
    // temperatures are readings, 0 and below included.
    auto waterAt = [&](const char *path) -> std::optional<double> {
        const std::optional<double> celsius = temperatureAt(path);
        return celsius ? THSampleTemperatures::diveValue(*celsius) : std::nullopt;
    };
    const std::optional<double> tempLow = waterAt("tempLow"), tempHigh = waterAt("tempHigh");
    if (!temperatureAboveOrBelowZero && !(tempLow == 0.0 && tempHigh == 0.0))
        for (THSample &sample : samples)
            sample.temp = THSampleTemperatures::kNoReading;
    profile.profileBlob = THProfileBlob::Version1;
    profile.hasTemp = true;
    // The dive's own lowest and highest temperatures as the file keeps them; where it keeps none
    // (or no reading), the profile's readings give them.
    profile.tempLow.setOptional(tempLow);
    profile.tempHigh.setOptional(tempHigh);
    profile.settleTemperatures();
    if (profile.tempLow.hasValue())
        dive->setValueForKey(THDiveKeys::tempLow, *profile.tempLow.optional());
    if (profile.tempHigh.hasValue())
        dive->setValueForKey(THDiveKeys::tempHigh, *profile.tempHigh.optional());
    // A dive without its maximum depth has its profile's.
    if (!maxDepth && !samples.empty()) {
        float deepest = 0;
        for (const THSample &sample : samples)
            deepest = std::max(deepest, sample.depth);
        dive->setValueForKey(THDiveKeys::maxDepth, double(deepest));
    }

    dive->setValueForKey(THDiveKeys::hasAir, hasAir);
    dive->setValueForKey(THDiveKeys::hasTemp, profile.hasTemp.valueOr(false));
    dive->setValueForKey(THDiveKeys::hasPPO2, hasPPO2);
    dive->setValueForKey(THDiveKeys::hasNDT, hasNDT);
    dive->setSamples(THUtilities::sampleDataForArrayOfSamples(samples));

    if (const THXMLNode *gases = node.child("gases")) {
        gases->forEach("gas", [&](const THXMLNode &gas) {
            std::optional<double> start = leadingDouble(gas.textAt("pressureStart"));
            std::optional<double> end = leadingDouble(gas.textAt("pressureEnd"));
            if (start)
                start = m_units.pressureToStore(*start);
            if (end)
                end = m_units.pressureToStore(*end);
            // Sizes and pressures with the decimals the file gives (older files hold whole numbers).
            const double size = leadingDouble(gas.textAt("tankSize")).value_or(0);
            const double workingPressure = leadingDouble(gas.textAt("workingPressure")).value_or(0);
            THTank *tank = tankWithSize(size, workingPressure, nonEmpty(gas, "tankName"));
            THError error;
            THTankAndGas *row = THUtilities::tankWithO2(double(leadingInteger(gas.textAt("oxygen")).value_or(0)),
                                                        double(leadingInteger(gas.textAt("helium")).value_or(0)), start,
                                                        end, double(leadingInteger(gas.textAt("duration")).value_or(0)),
                                                        tank, context, &error);
            if (!row)
                return;
            setText(*row, "supplyType", gas, "supplyType");
            row->setValueForKey(THTankAndGasKeys::isDouble, leadingInteger(gas.textAt("double")).value_or(0) != 0);
            dive->addTankAndGas(row);
        });
    }

    THUserData userData;
    userData.customDataSource = dataSource;
    userData.skipSave = true;
    if (diver)
        userData.owner = diverName.trimmed();
    finaliseDive(dive, userData);
    noteNewDive(identifier, THDiveIdentifierIndex::wallClockStart(*dive));
    return true;
}
