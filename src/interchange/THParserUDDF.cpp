#include "THParserUDDF.h"

#include "interchange/THDiveIdentifierIndex.h"
#include "interchange/THInterchangeFormat.h"
#include "interchange/THXMLNode.h"
#include "interchange/THXMLStreamReader.h"
#include "model/THBuddy.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THGas.h"
#include "model/THGearItem.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Factories.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPredicate.h"
#include "samples/THSampleUtils.h"
#include "util/THUnitConstants.h"
#include "util/THUtilities.h"

#include <QTimeZone>
#include <cmath>
#include <optional>

using namespace THInterchangeFormat;

namespace {

constexpr double kelvin = 273.15;

// A number of the file; absent for a missing or blank element and for "nan" and "inf" (in any
// letter case, after a sign). Reads from the text in place: a profile has thousands of them.
std::optional<double> number(QStringView text)
{
    QStringView t = text.trimmed();
    if (!t.isEmpty() && (t.front() == u'+' || t.front() == u'-'))
        t = t.sliced(1);
    auto startsWithWord = [&t](const char *word) {
        if (t.size() < 3)
            return false;
        for (int i = 0; i < 3; ++i) {
            char16_t c = t.at(i).unicode();
            if (c >= u'A' && c <= u'Z')
                c = char16_t(c + (u'a' - u'A'));
            if (c != char16_t(word[i]))
                return false;
        }
        return true;
    };
    if (startsWithWord("nan") || startsWithWord("inf"))
        return std::nullopt;
    return leadingDouble(text);
}

std::optional<double> number(const QString &text)
{
    return number(QStringView(text));
}

std::optional<double> numberAt(const THXMLNode &node, const char *path)
{
    const THXMLNode *element = node.path(path);
    return element ? number(element->text) : std::nullopt;
}

double fraction(const QString &text)
{
    QString t = text;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    return number(t).value_or(0) * 100.0;
}

double toPsi(double pascal)
{
    return float(pascal / 100000.0 * THUnitConstants::kPsiPerBar);
}

QString nonEmpty(const QString &text)
{
    return text.isEmpty() ? QString() : text;
}

}

THParserUDDF::THParserUDDF(THManagedObjectContext *context, const THDiveIdentifierIndex *index)
    : m_context(context), m_index(index)
{
}

void THParserUDDF::failWithError(const QString &message)
{
    THLog(QStringLiteral("[UDDF] Error: %1").arg(message));
    if (m_didFail)
        m_didFail(message);
}

bool THParserUDDF::readFileWithPath(const QString &path)
{
    THLog(QStringLiteral("[UDDF] Reading %1").arg(path));
    m_objects.clear();
    m_gases.clear();
    m_diver = nullptr;
    m_computer.clear();
    m_manufacturer.clear();
    m_gasObjects.clear();
    m_tanksBySize.clear();
    m_defaultTank = nullptr;
    QString refusal; // decided on the reader's thread, reported here
    THXMLStreamReader reader(path);
    reader.setPartNames(QStringLiteral("dive"), QStringLiteral("waypoints"));
    auto isNamed = [](const char *name, const char *other) { return strcasecmp(name, other) == 0; };
    // The file is parsed on a worker thread while the dives before are made here.
    reader.readConcurrently(
        [&](const std::vector<const char *> &names) {
            const char *name = names.back();
            switch (names.size()) {
            case 1: {
                const QString version = reader.rootAttribute("version");
                const QStringList parts = version.split(QLatin1Char('.'));
                if (version.isEmpty() || parts.size() < 3) {
                    refusal = QStringLiteral("Invalid UDDF Version '%1'").arg(version);
                    return THXMLStreamReader::Action::Skip;
                }
                auto part = [&](int i) {
                    return unsigned(qBound(qint64(0), qint64(leadingInteger(parts.at(i)).value_or(0)), qint64(0xFFFF)));
                };
                m_major = part(0);
                m_minor = part(1);
                m_revision = part(2);
                if (m_major <= 2) {
                    refusal = QStringLiteral("Unsupported UDDF version \"%1\"").arg(version);
                    return THXMLStreamReader::Action::Skip;
                }
                return THXMLStreamReader::Action::Descend;
            }
            case 2:
                if (isNamed(name, "profiledata"))
                    return THXMLStreamReader::Action::Descend;
                if (isNamed(name, "generator") || isNamed(name, "diver") || isNamed(name, "divesite")
                    || isNamed(name, "gasdefinitions"))
                    return THXMLStreamReader::Action::Collect;
                return THXMLStreamReader::Action::Skip;
            case 3:
                return isNamed(name, "repetitiongroup") ? THXMLStreamReader::Action::Descend
                                                        : THXMLStreamReader::Action::Skip;
            case 4:
                return isNamed(name, "dive") ? THXMLStreamReader::Action::Collect : THXMLStreamReader::Action::Skip;
            default:
                return THXMLStreamReader::Action::Skip;
            }
        },
        [&](const THXMLNode &node) {
            if (node.isIgnoringCase("generator"))
                readGenerator(node);
            else if (node.isIgnoringCase("diver"))
                readDiver(node);
            else if (node.isIgnoringCase("divesite"))
                readSites(node);
            else if (node.isIgnoringCase("gasdefinitions"))
                readGasDefinitions(node);
            else if (THDive *dive = readDive(node))
                return !m_didReadDive || m_didReadDive(dive);
            return true;
        });
    if (!refusal.isEmpty()) {
        failWithError(refusal);
        return false;
    }
    if (reader.error() != THXMLStreamReader::Error::None) {
        failWithError(QStringLiteral("Failed to read UDDF file: %1").arg(reader.errorMessage()));
        return false;
    }
    return true;
}

THGas *THParserUDDF::gasWithOxygen(double oxygen, double helium)
{
    const QPair<int, int> key(THUtilities::wholeGasPercent(oxygen), THUtilities::wholeGasPercent(helium));
    THGas *&gas = m_gasObjects[key];
    if (!gas)
        gas = THUtilities::gasWithOxygen(key.first, key.second, m_context);
    return gas;
}

THTank *THParserUDDF::tankWithSize(double size)
{
    THTank *&tank = m_tanksBySize[size];
    if (!tank)
        tank = THUtilities::tankWithSize(size, std::nullopt, QString(), m_context);
    return tank;
}

THTank *THParserUDDF::defaultTank()
{
    if (!m_defaultTank)
        m_defaultTank = THUtilities::defaultTank(m_context);
    return m_defaultTank;
}

void THParserUDDF::readGenerator(const THXMLNode &node)
{
    if (node.textAt("type") != QLatin1String("divecomputer"))
        return;
    m_computer = node.textAt("name");
    m_manufacturer = node.textAt("manufacturer/name");
}

QString THParserUDDF::notesForElement(const THXMLNode *node)
{
    QString notes;
    if (!node)
        return notes;
    for (const THXMLNode &child : node->children)
        if (!child.text.isEmpty())
            notes += child.text + QStringLiteral("\n\n");
    return notes;
}

THDiver *THParserUDDF::diverWithFirstName(const QString &firstName, const QString &lastName)
{
    THLog(QStringLiteral("[UDDF] Finding diver '%1' '%2'").arg(firstName, lastName));
    if (firstName.isEmpty())
        return nullptr;
    THFetchRequest request(THDiver::entityName());
    request.setPredicate(lastName.isEmpty()
                             ? THPredicate::predicateWithFormat(QStringLiteral("firstName == %@"), {firstName})
                             : THPredicate::predicateWithFormat(QStringLiteral("firstName == %@ AND lastName == %@"),
                                                                {firstName, lastName}));
    THError error;
    const QList<THManagedObject *> found = m_context->executeFetchRequest(request, &error);
    if (!error.isNull())
        return nullptr;
    if (!found.isEmpty()) {
        THLog(QStringLiteral("[UDDF] Found existing diver."));
        return dynamic_cast<THDiver *>(found.first());
    }
    THLog(QStringLiteral("[UDDF] Creating new diver."));
    auto *diver = m_context->insertNewObject<THDiver>(THDiver::entityName());
    if (diver) {
        diver->setValueForKey(QStringLiteral("firstName"), firstName);
        if (!lastName.isEmpty())
            diver->setValueForKey(QStringLiteral("lastName"), lastName);
    }
    return diver;
}

void THParserUDDF::readDiver(const THXMLNode &node)
{
    const THXMLNode *owner = node.child("owner");
    if (!owner)
        return;
    const QString ownerId = nonEmpty(owner->attribute("id"));
    m_diver =
        diverWithFirstName(owner->textAt("personal/firstname").trimmed(), owner->textAt("personal/lastname").trimmed());
    if (m_diver && !ownerId.isNull())
        m_objects.insert(ownerId, m_diver);

    if (const THXMLNode *equipment = owner->child("equipment")) {
        for (const THXMLNode &piece : equipment->children) {
            // A camera may keep its fields in its body.
            const THXMLNode *fields = &piece;
            if (piece.isIgnoringCase("camera") && !piece.child("name") && piece.child("body"))
                fields = piece.child("body");
            const QString id = nonEmpty(piece.attribute("id"));
            QString name = fields->textAt("name");
            const QString serial = fields->textAt("serialnumber");
            const QString manufacturer = fields->textAt("manufacturer/name");
            const QString model = fields->textAt("model");
            if (!model.isEmpty())
                name = model;
            if (piece.isIgnoringCase("tank") || piece.isIgnoringCase("equipmentconfiguration"))
                continue;
            if (piece.isIgnoringCase("divecomputer")) {
                if (manufacturer.isEmpty() || name.isEmpty())
                    continue;
                THLog(QStringLiteral("[UDDF] Finding/creating computer %1 %2").arg(manufacturer, name));
                THGearItem *computer =
                    THUtilities::computerForManufacturer(manufacturer, name, serial, m_diver, m_context);
                if (computer && !id.isNull())
                    m_objects.insert(id, computer);
                continue;
            }
            QString type;
            if (piece.isIgnoringCase("suit"))
                type = fields->textAt("suittype") == QLatin1String("dry-suit") ? QStringLiteral("Drysuit")
                                                                               : QStringLiteral("Wetsuit");
            else if (piece.isIgnoringCase("bouyancycontroldevice") || piece.isIgnoringCase("buoyancycontroldevice"))
                type = QStringLiteral("BCD");
            else if (!piece.isIgnoringCase("variouspieces")) {
                type = QString::fromUtf8(piece.name).toLower();
                if (!type.isEmpty())
                    type[0] = type[0].toUpper();
            }
            THGearItem *item =
                THUtilities::gearItemWithManufacturer(manufacturer, name, serial, type, m_diver, m_context);
            if (!item)
                continue;
            const QString notes = notesForElement(fields->child("notes"));
            if (!notes.isEmpty() && item->valueForKey(QStringLiteral("notes")).toString().isEmpty())
                item->setValueForKey(QStringLiteral("notes"), notes);
            if (const THXMLNode *purchase = fields->child("purchase")) {
                const QString date = purchase->textAt("datetime");
                if (!date.isEmpty()) {
                    QString text = date;
                    text.replace(QLatin1Char('T'), QLatin1Char(' '));
                    const QDateTime when = THUtilities::dateFromString(text);
                    if (when.isValid())
                        item->setValueForKey(QStringLiteral("datePurchase"), when);
                }
                const QString shop = purchase->textAt("shop/name");
                if (!shop.isEmpty())
                    item->setValueForKey(QStringLiteral("purchasedFrom"), shop);
                if (const THXMLNode *price = purchase->child("price")) {
                    item->setValueForKey(QStringLiteral("price"), number(price->text).value_or(0));
                    const QString currency = price->attribute("currency");
                    if (!currency.isEmpty())
                        item->setValueForKey(QStringLiteral("currency"), currency);
                }
            }
            if (!id.isNull())
                m_objects.insert(id, item);
        }
    }

    node.forEach("buddy", [&](const THXMLNode &buddy) {
        const QString id = buddy.attribute("id");
        const QString first = buddy.textAt("personal/firstname").trimmed();
        const QString last = buddy.textAt("personal/lastname").trimmed();
        const QString name = !first.isEmpty() && !last.isEmpty() ? QStringLiteral("%1 %2").arg(first, last) : first;
        if (name.isEmpty() || id.isEmpty())
            return;
        if (THBuddy *object = THUtilities::buddyWithName(name, m_context))
            m_objects.insert(id, object);
    });
}

void THParserUDDF::readSites(const THXMLNode &node)
{
    node.forEach("site", [&](const THXMLNode &siteNode) {
        const QString id = siteNode.attribute("id");
        THDiveSite *site =
            THUtilities::siteWithCountry(siteNode.textAt("geography/address/country"),
                                         siteNode.textAt("geography/location"), siteNode.textAt("name"), m_context);
        if (!site)
            return;
        const QString notes = notesForElement(siteNode.child("notes"));
        if (!notes.isEmpty() && site->valueForKey(QStringLiteral("notes")).toString().isEmpty())
            site->setValueForKey(QStringLiteral("notes"), notes);
        const std::optional<double> lat = numberAt(siteNode, "geography/latitude");
        const std::optional<double> lon = numberAt(siteNode, "geography/longitude");
        if (!site->hasGPS() && lat && lon) {
            site->setValueForKey(QStringLiteral("gpsLat"), *lat);
            site->setValueForKey(QStringLiteral("gpsLon"), *lon);
        }
        if (!id.isEmpty())
            m_objects.insert(id, site);
    });
}

void THParserUDDF::readGasDefinitions(const THXMLNode &node)
{
    node.forEach("mix", [&](const THXMLNode &mix) {
        const QString id = mix.attribute("id");
        if (id.isEmpty())
            return;
        m_gases.insert(id, Gas{fraction(mix.textAt("o2")), fraction(mix.textAt("he")), fraction(mix.textAt("n2")),
                               mix.textAt("name")});
    });
}

void THParserUDDF::processEquipmentUsed(const THXMLNode &node, THDive *dive)
{
    const QString lead = node.textAt("leadquantity");
    if (!lead.isEmpty())
        dive->setValueForKey(QStringLiteral("weight"), QStringLiteral("%1 Kg").arg(lead));
    node.forEach("link", [&](const THXMLNode &link) {
        auto *item = dynamic_cast<THGearItem *>(m_objects.value(link.attribute("ref")));
        if (!item)
            return;
        dive->addObjectForKey(QStringLiteral("relationshipGearItems"), item);
        if (item->valueForKey(QStringLiteral("type")).toString() == QLatin1String("Computer")) {
            dive->setValueForKey(QStringLiteral("computer"), item->displayValue());
            dive->setValueForKey(QStringLiteral("computerSerial"), item->valueForKey(QStringLiteral("serial")));
            if (!dive->objectForKey(QStringLiteral("relationshipDiver")))
                dive->setObjectForKey(QStringLiteral("relationshipDiver"),
                                      item->objectForKey(QStringLiteral("relationshipOwner")));
        }
    });
}

THDive *THParserUDDF::readDive(const THXMLNode &node)
{
    const QString id = nonEmpty(node.attribute("id"));
    const THXMLNode *before = node.child("informationbeforedive");
    const THXMLNode *after = node.child("informationafterdive");
    const THXMLNode *samplesNode = node.child("samples");
    const THXMLNode *datetime = before ? before->child("datetime") : nullptr;
    const bool hasWaypoints = samplesNode && samplesNode->child("waypoint");
    if (!datetime && !hasWaypoints) {
        THLog(QStringLiteral("[UDDF] Passing over a dive without date and samples (%1)").arg(id));
        return nullptr;
    }
    QDateTime start;
    if (datetime) {
        QString text = datetime->text.trimmed();
        text.replace(QLatin1Char('T'), QLatin1Char(' '));
        start = THUtilities::dateFromString(text);
    }
    // A dive the logbook has is skipped under every import mode.
    if (m_index && m_index->isKnown(id, start))
        return nullptr;

    auto *dive = m_context->insertNewObject<THDive>(THDive::entityName());
    if (!dive)
        return nullptr;
    if (!id.isNull())
        dive->setValueForKey(QStringLiteral("identifier"), id);
    dive->setValueForKey(QStringLiteral("dataSource"), QStringLiteral("UDDF"));
    dive->setTimezone(QTimeZone::systemTimeZone());
    dive->setDate(start);
    dive->setValueForKey(QStringLiteral("hasTemp"), false);
    auto setInt = [&](const char *key, const std::optional<double> &value) {
        if (value)
            dive->setValueForKey(QLatin1String(key), int(qBound(-2147483647.0, *value, 2147483647.0)));
    };

    if (before) {
        setInt("diveNumber", numberAt(*before, "divenumber"));
        setInt("repetitiveDiveNumber", numberAt(*before, "divenumberofday"));
        if (const std::optional<double> air = numberAt(*before, "airtemperature"))
            dive->setValueForKey(QStringLiteral("airTemp"), *air - kelvin);
        if (const std::optional<double> passed = numberAt(*before, "surfaceintervalbeforedive/passedtime"))
            dive->setValueForKey(QStringLiteral("surfaceInterval"), *passed / 60.0);
        if (const THXMLNode *used = before->child("equipmentused"))
            processEquipmentUsed(*used, dive);
        before->forEach("link", [&](const THXMLNode &link) {
            const QString ref = link.attribute("ref");
            THManagedObject *object = m_objects.value(ref);
            if (auto *site = dynamic_cast<THDiveSite *>(object))
                dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
            else if (auto *buddy = dynamic_cast<THBuddy *>(object))
                dive->addObjectForKey(QStringLiteral("relationshipBuddies"), buddy);
            else if (auto *diver = dynamic_cast<THDiver *>(object))
                dive->setObjectForKey(QStringLiteral("relationshipDiver"), diver);
            else
                THLog(QStringLiteral("[UDDF] Unexpected informationbeforedive linkref %1").arg(ref));
        });
    }

    std::optional<double> lowest, highest;
    bool hasGreatest = false, hasAverage = false;
    if (after) {
        if (const std::optional<double> depth = numberAt(*after, "greatestdepth")) {
            dive->setValueForKey(QStringLiteral("maxDepth"), *depth);
            hasGreatest = true;
        }
        if (const std::optional<double> depth = numberAt(*after, "averagedepth")) {
            dive->setValueForKey(QStringLiteral("averageDepth"), *depth);
            hasAverage = true;
        }
        const QString visibility = after->textAt("visibility");
        if (!visibility.isNull())
            dive->setValueForKey(QStringLiteral("visibility"), QStringLiteral("%1 Metres").arg(visibility));
        setInt("totalDuration", numberAt(*after, "diveduration"));
        const QString notes = notesForElement(after->child("notes"));
        if (!notes.isEmpty())
            dive->setValueForKey(QStringLiteral("notes"), notes);
        if (const std::optional<double> low = numberAt(*after, "lowesttemperature"))
            lowest = highest = *low - kelvin;
        if (const std::optional<double> rating = numberAt(*after, "rating/ratingvalue"))
            dive->setValueForKey(QStringLiteral("rating"), int(*rating) / 2);
        if (const THXMLNode *used = after->child("equipmentused"))
            processEquipmentUsed(*used, dive);
    }

    std::optional<Gas> gas;
    std::optional<double> beginPressure, endPressure, tankVolume;
    if (const THXMLNode *tank = node.child("tankdata")) {
        if (const THXMLNode *link = tank->child("link")) {
            const auto it = m_gases.constFind(link->attribute("ref"));
            if (it != m_gases.constEnd())
                gas = *it;
        }
        beginPressure = toPsi(numberAt(*tank, "tankpressurebegin").value_or(0));
        endPressure = toPsi(numberAt(*tank, "tankpressureend").value_or(0));
        if (const std::optional<double> volume = numberAt(*tank, "tankvolume"))
            tankVolume = float(*volume * 1000.0);
    }

    auto makeRow = [&](double duration, bool withVolume) {
        const double oxygen = gas ? gas->o2 : 21.0;
        const double helium = gas ? gas->he : 0.0;
        THTank *tank = nullptr;
        if (withVolume && tankVolume)
            tank = tankWithSize(*tankVolume);
        else if (!(tank = defaultTank()))
            return;
        THGas *rowGas = gasWithOxygen(std::round(oxygen), std::round(helium));
        THTankAndGas *row = rowGas ? THUtilities::tankWithGas(rowGas, beginPressure.value_or(0),
                                                              endPressure.value_or(0), duration, tank, m_context)
                                   : nullptr;
        if (row)
            dive->addTankAndGas(row);
    };

    std::vector<THSample> samples;
    bool hasTemp = false, hasAir = false, hasPPO2 = false, hasNDT = false;
    double currentPressure = 0, currentTemperature = 0, wholeSeconds = 0, previousTime = 0, segmentStart = 0;
    double depthSum = 0, deepest = 0, cns = 0, lastTime = 0;
    int currentNdt = 0;
    if (samplesNode) {
        samplesNode->forEach("waypoint", [&](const THXMLNode &waypoint) {
            const double depth = numberAt(waypoint, "depth").value_or(0);
            const double time = numberAt(waypoint, "divetime").value_or(0);
            if (time > 0)
                wholeSeconds += std::round(time) - std::round(previousTime);
            if (const std::optional<double> temperature = numberAt(waypoint, "temperature")) {
                currentTemperature = *temperature - kelvin;
                if (!hasTemp) {
                    for (THSample &s : samples)
                        s.temp = float(currentTemperature);
                    lowest = highest = currentTemperature;
                } else {
                    lowest = std::min(lowest.value_or(currentTemperature), currentTemperature);
                    highest = std::max(highest.value_or(currentTemperature), currentTemperature);
                }
                hasTemp = true;
            }
            if (const std::optional<double> ndt = numberAt(waypoint, "nodecotime")) {
                currentNdt = int(qBound(0.0, *ndt, 2147483647.0)) / 60;
                hasNDT = true;
            }
            if (const std::optional<double> pressure = numberAt(waypoint, "tankpressure")) {
                currentPressure = toPsi(*pressure);
                if (!hasAir)
                    for (THSample &s : samples)
                        s.air = float(currentPressure);
                if (!beginPressure)
                    beginPressure = currentPressure;
                endPressure = currentPressure;
                hasAir = true;
            }
            if (const std::optional<double> value = numberAt(waypoint, "cns"))
                cns = *value;
            if (const THXMLNode *switchmix = waypoint.child("switchmix")) {
                if (!samples.empty()) {
                    makeRow(time - segmentStart, false);
                    beginPressure.reset();
                }
                const auto it = m_gases.constFind(switchmix->attribute("ref"));
                gas = it != m_gases.constEnd() ? std::optional<Gas>(*it) : std::nullopt;
                segmentStart = time;
            }
            THSample sample;
            sample.depth = float(depth);
            sample.time = float(time);
            sample.air = float(currentPressure);
            sample.temp = float(currentTemperature);
            sample.ndt = currentNdt;
            if (gas) {
                sample.ppo2 = float((depth + 10.0) / 10.0 * (gas->o2 / 100.0));
                hasPPO2 = true;
            }
            samples.push_back(sample);
            depthSum += depth;
            deepest = std::max(deepest, depth);
            previousTime = time;
            lastTime = time;
        });
    }

    dive->setValueForKey(QStringLiteral("hasTemp"), hasTemp);
    dive->setValueForKey(QStringLiteral("hasAir"), hasAir);
    dive->setValueForKey(QStringLiteral("hasPPO2"), hasPPO2);
    dive->setValueForKey(QStringLiteral("hasNDT"), hasNDT);
    if (!samples.empty()) {
        dive->setValueForKey(QStringLiteral("sampleInterval"), double(qint64(wholeSeconds) / qint64(samples.size())));
        const double average = deepest == 0 ? 0 : depthSum / double(samples.size());
        if (!hasGreatest)
            dive->setValueForKey(QStringLiteral("maxDepth"), deepest);
        if (!hasAverage)
            dive->setValueForKey(QStringLiteral("averageDepth"), average);
        dive->setValueForKey(QStringLiteral("totalDuration"), int(qBound(0.0, lastTime, 2147483647.0)));
    }
    THSampleOptions options = 0;
    if (hasTemp)
        options |= 0x10;
    if (hasAir)
        options |= 0x01;
    if (hasPPO2)
        options |= 0x08;
    if (hasNDT)
        options |= 0x04;
    dive->setSamples(samples.empty() ? QByteArray() : THSampleUtils::sampleDataForArrayOfSamples(samples, options));
    dive->setValueForKey(QStringLiteral("cns"), cns);
    if (lowest)
        dive->setValueForKey(QStringLiteral("tempLow"), *lowest);
    if (highest)
        dive->setValueForKey(QStringLiteral("tempHigh"), *highest);
    dive->setValueForKey(QStringLiteral("rgbmPercent"), 100.0);

    makeRow(lastTime - segmentStart, true);

    QString gasModel = THLocalized(QStringLiteral("Air"));
    for (THTankAndGas *row : dive->tanksAndGases()) {
        THGas *rowGas = row->gas();
        if (!rowGas)
            continue;
        if (int(rowGas->valueForKey(QStringLiteral("helium")).toDouble()) > 0) {
            gasModel = THLocalized(QStringLiteral("MixedGas"));
            break;
        }
        if (rowGas->valueForKey(QStringLiteral("oxygen")).toDouble() >= 22)
            gasModel = THLocalized(QStringLiteral("Nitrox"));
    }
    dive->setValueForKey(QStringLiteral("gasModel"), gasModel);

    if (dive->valueForKey(QStringLiteral("computer")).toString().isEmpty() && !m_manufacturer.isEmpty()
        && !m_computer.isEmpty()) {
        if (THGearItem *computer =
                THUtilities::computerForManufacturer(m_manufacturer, m_computer, QString(), m_diver, m_context))
            dive->setValueForKey(QStringLiteral("computer"), computer->displayValue());
    }
    return dive;
}
