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
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"
#include "samples/THSampleTemperatures.h"
#include "samples/THUtilities+Samples.h"
#include "util/THUtilities.h"

#include <QFileInfo>
#include <QTimeZone>
#include <limits>
#include <string_view>
#include <tuple>

using namespace THInterchangeFormat;
namespace Sane = THInterchangeFormat::Sane;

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
        m_leftOutValues.clear();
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
        if (!m_leftOutValues.isEmpty()) {
            THLog(QStringLiteral("[Importer] %1: %2 values were left out").arg(path).arg(m_leftOutValues.count()));
            leftOut.append(m_leftOutValues.message(QFileInfo(path).fileName()));
        }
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
    // Every number of the dive is read strictly: a value that is no number the field can hold is
    // left out (and named when the file is read), never stored as 0 or an extreme.
    m_leftOutValues.beginPart(THInterchangeFormat::LeftOutValues::forDive(
        started.isValid() ? started.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : node.textAt("date").trimmed()));
    const FieldReader fields(&m_leftOutValues);
    auto valueAt = [&](const THXMLNode &element, const char *path, Bounds bounds) {
        return fields.read(element.textAt(path), path, bounds);
    };
    auto wholeAt = [&](const THXMLNode &element, const char *path, Bounds bounds) {
        return fields.readWhole(element.textAt(path), path, bounds);
    };

    for (const auto &[path, key, bounds] : {std::tuple{"diveNumber", "diveNumber", Sane::count},
                                            {"repetitiveDive", "repetitiveDiveNumber", Sane::count},
                                            {"duration", "totalDuration", Sane::duration},
                                            {"rating", "rating", Sane::rating}}) {
        const QVariant value = int32(wholeAt(node, path, bounds));
        if (value.isValid())
            dive->setValueForKey(QString::fromLatin1(key), value);
    }
    // The surface interval (minutes) and the CNS with the decimals the file gives (an older
    // reader took their whole parts).
    for (const auto &[path, key, bounds] :
         {std::tuple{"surfaceInterval", "surfaceInterval", Sane::surfaceMinutes}, {"cns", "cns", Sane::cns}}) {
        if (const std::optional<double> value = valueAt(node, path, bounds))
            dive->setValueForKey(QString::fromLatin1(key), *value);
    }
    if (const std::optional<double> interval = valueAt(node, "sampleInterval", Sane::sampleInterval))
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
            // leaves it without one, and is no value left out.
            auto coordinate = [&](const char *path, Bounds bounds) -> std::optional<double> {
                const QString text = node.textAt(path).trimmed();
                if (text == QLatin1String("Unknown") || text == THLocalized(QStringLiteral("Unknown")))
                    return std::nullopt;
                return fields.read(text, path, bounds);
            };
            const std::optional<double> lat = coordinate(nested ? "site/lat" : "siteLat", Sane::latitude);
            const std::optional<double> lon = coordinate(nested ? "site/lon" : "siteLon", Sane::longitude);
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
            const std::optional<qint64> altitude = wholeAt(node, "site/altitude", Sane::altitude);
            if (altitude && *altitude > 0 && site->valueForKey(THDiveSiteKeys::altitude).toDouble() <= 0)
                site->setValueForKey(THDiveSiteKeys::altitude, double(*altitude));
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
    const auto depthToStore = [this](double value) { return m_units.depthToStore(value); };
    const auto temperatureToStore = [this](double value) { return m_units.temperatureToStore(value); };
    const auto pressureToStore = [this](double value) { return m_units.pressureToStore(value); };
    const Bounds water{THSampleTemperatures::kLowestWater, THSampleTemperatures::kHighestWater};
    const Bounds air{THSampleTemperatures::kLowestAir, THSampleTemperatures::kHighestAir};
    std::optional<double> maxDepth;
    for (const auto &[path, key] : {std::pair{"maxDepth", "maxDepth"}, {"averageDepth", "averageDepth"}}) {
        if (const std::optional<double> value = fields.read(node.textAt(path), path, Sane::depth, depthToStore)) {
            dive->setValueForKey(QString::fromLatin1(key), *value);
            if (key == std::string_view("maxDepth"))
                maxDepth = value;
        }
    }
    // A temperature (°C) where the element holds a number water (or the air) can have.
    auto temperatureAt = [&](const char *path, Bounds bounds) {
        return fields.read(node.textAt(path), path, bounds, temperatureToStore);
    };
    if (const std::optional<double> celsius = temperatureAt("tempAir", air))
        dive->setValueForKey(THDiveKeys::airTemp, *celsius);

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
            // A sample whose time or depth cannot be read is no point of the profile; any other
            // value that cannot be read is none (the format's 0, or no temperature reading).
            bool unplaced = false;
            auto readOr = [&](const THXMLNode &value, Bounds bounds, double fallback, auto toStore) {
                const std::optional<double> read = fields.read(value.text, value.name, bounds, toStore);
                return read.value_or(fallback);
            };
            auto placed = [&](const THXMLNode &value, Bounds bounds, auto toStore) {
                const std::optional<double> read = fields.read(value.text, value.name, bounds, toStore);
                unplaced = unplaced || (!read && !value.text.trimmed().isEmpty());
                return read.value_or(0);
            };
            const auto same = [](double value) { return value; };
            for (const THXMLNode &value : sampleNode.children) {
                if (value.is("depth"))
                    depth = placed(value, Sane::depth, depthToStore);
                else if (value.is("pressure"))
                    pressure = readOr(value, Sane::pressurePsi, 0, pressureToStore);
                else if (value.is("temperature"))
                    temperature = fields.read(value.text, "temperature", water, temperatureToStore);
                else if (value.is("ppo2"))
                    sample.ppo2 = float(readOr(value, Sane::ppo2, 0, same));
                else if (value.is("ndt"))
                    sample.ndt = int(readOr(value, Sane::ndtMinutes, 0, same));
                else if (value.is("time"))
                    sample.time = float(placed(value, Sane::sampleTime, same));
            }
            if (unplaced)
                return;
            sample.depth = float(depth);
            sample.air = float(pressure);
            sample.temp = temperature ? float(*temperature) : THSampleTemperatures::kNoReading;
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
                event->setValueForKey(THEventKeys::type, int32(wholeAt(eventNode, "type", Sane::eventType)));
                event->setValueForKey(THEventKeys::time, real(valueAt(eventNode, "time", Sane::sampleTime)));
                setText(*event, "detail", eventNode, "detail");
                event->setObjectForKey(THEventKeys::relationshipEventToDive, dive);
            });
        }
    }

    // An older version wrote 0 degrees Celsius (32.00 in a Fahrenheit file) in every sample of
    // a dive without temperatures: a profile that reads 0 throughout holds readings only when
    // the dive's lowest and highest temperatures say 0 as well. Every other profile's
    // temperatures are readings, 0 and below included.
    const std::optional<double> tempLow = temperatureAt("tempLow", water), tempHigh = temperatureAt("tempHigh", water);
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
            const std::optional<double> start =
                fields.read(gas.textAt("pressureStart"), "pressureStart", Sane::pressurePsi, pressureToStore);
            const std::optional<double> end =
                fields.read(gas.textAt("pressureEnd"), "pressureEnd", Sane::pressurePsi, pressureToStore);
            // Sizes and pressures with the decimals the file gives (older files hold whole numbers).
            // A size or working pressure that cannot be read is none, as an empty one.
            const double size = valueAt(gas, "tankSize", Sane::tankSize).value_or(0);
            const double workingPressure = valueAt(gas, "workingPressure", Sane::pressurePsi).value_or(0);
            THTank *tank = tankWithSize(size, workingPressure, nonEmpty(gas, "tankName"));
            THError error;
            THTankAndGas *row = THUtilities::tankWithO2(
                double(wholeAt(gas, "oxygen", Sane::gasPercent).value_or(0)),
                double(wholeAt(gas, "helium", Sane::gasPercent).value_or(0)), start, end,
                double(wholeAt(gas, "duration", Sane::duration).value_or(0)), tank, context, &error);
            if (!row)
                return;
            setText(*row, "supplyType", gas, "supplyType");
            row->setValueForKey(THTankAndGasKeys::isDouble, wholeAt(gas, "double", Bounds{0, 1}).value_or(0) != 0);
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
