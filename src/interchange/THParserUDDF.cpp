/*
 * Turns a UDDF file into dives, sites, gear, buddies and gases in the given context while the file
 * is still being parsed. readFileWithPath chooses which elements to collect and hands each to its
 * reader. Those for the owner, gear, sites and gases fill maps keyed by the file's ids, and
 * readDive resolves its links against these maps, so a definition serves only the dives that come
 * after it. A dive's tank rows are made by joining its tank data with the gas stretches found in
 * its profile.
 */
#include "THParserUDDF.h"

#include "interchange/THDiveIdentifierIndex.h"
#include "interchange/THInterchangeFormat.h"
#include "interchange/THXMLNode.h"
#include "interchange/THXMLStreamReader.h"
#include "model/THBuddy.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THEvent.h"
#include "model/THGas.h"
#include "model/THGearItem.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Factories.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPredicate.h"
#include "samples/THSampleTemperatures.h"
#include "samples/THSampleUtils.h"
#include "util/THNumberText.h"
#include "util/THUnitConstants.h"
#include "util/THUtilities.h"
#include "model/THEntityKeys.h"

#include <QTimeZone>
#include <cmath>
#include <optional>

using namespace THInterchangeFormat;

namespace {

constexpr double kZeroCelsiusKelvin = 273.15;

using THInterchangeFormat::Bounds;
using THInterchangeFormat::FieldReader;
namespace Sane = THInterchangeFormat::Sane;

// The value of the element at the path (see FieldReader), its path naming it; none when the
// element is missing.
template <typename ToStore>
std::optional<double> valueAt(const FieldReader &fields, const THXMLNode &node, const char *path, Bounds bounds,
                              ToStore toStore)
{
    // A missing element gives none without a note, while an element that is there goes through the
    // field reader. Callers state the bounds in the unit toStore returns, such as minutes for a
    // field the file holds in seconds.
    const THXMLNode *element = node.path(path);
    return element ? fields.read(element->text, path, bounds, toStore) : std::nullopt;
}

std::optional<double> valueAt(const FieldReader &fields, const THXMLNode &node, const char *path, Bounds bounds)
{
    return valueAt(fields, node, path, bounds, [](double value) { return value; });
}

double celsiusOfKelvin(double kelvin)
{
    // 283.15 kelvin become 10 degrees Celsius. The water and air bounds are in Celsius too.
    return kelvin - kZeroCelsiusKelvin;
}

// The water's temperature at the element (kelvin in the file): absent unless it is a reading.
std::optional<double> waterAt(const FieldReader &fields, const THXMLNode &node, const char *path)
{
    return valueAt(fields, node, path, Bounds{THSampleTemperatures::kLowestWater, THSampleTemperatures::kHighestWater},
                   celsiusOfKelvin);
}

// The air's temperature at the element: absent unless the air can be so.
std::optional<double> airAt(const FieldReader &fields, const THXMLNode &node, const char *path)
{
    return valueAt(fields, node, path, Bounds{THSampleTemperatures::kLowestAir, THSampleTemperatures::kHighestAir},
                   celsiusOfKelvin);
}

// A pressure of the file (pascals) in psi.
double psiOfPascals(double pascal)
{
    // A bar is 100000 pascals, so 20000000 pascals are 200 bar before the step to psi.
    return pascal / 100000.0 * THUnitConstants::kPsiPerBar;
}

// A gas fraction of the file as a percentage; some writers put a decimal comma in it.
std::optional<double> percentOf(const FieldReader &fields, const QString &text, const char *field)
{
    // "0,32" becomes 0.32 and then 32 percent. Blank text is simply absent; text that is no
    // number, or a percentage out of bounds, is noted with the file's own spelling, comma
    // included.
    QString t = text;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    const THNumberText::Field read = THNumberText::read(t);
    if (read.isBlank())
        return std::nullopt;
    if (!read.isNumber() || !Sane::gasPercent.holds(read.value * 100.0)) {
        fields.noteLeftOut(field, text);
        return std::nullopt;
    }
    return read.value * 100.0;
}

QString nonEmpty(const QString &text)
{
    // Makes an empty string a null one, so that callers can test an id with isNull alone.
    return text.isEmpty() ? QString() : text;
}

}

// The index may be null; then no dive counts as already known and readDive makes every dive it
// can.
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

// Reads one file and reports whether it was read to the end. Ids have a meaning only inside their
// file, so all maps and caches are emptied first; a leftover entry could link a dive to an object
// of an earlier file. A cancel returns false with m_cancelled set and no call to failWithError,
// which is how callers tell it from a failure.
bool THParserUDDF::readFileWithPath(const QString &path)
{
    THLog(QStringLiteral("[UDDF] Reading %1").arg(path));
    m_objects.clear();
    m_computers.clear();
    m_gases.clear();
    m_diver = nullptr;
    m_computer.clear();
    m_manufacturer.clear();
    m_writtenHere = false;
    m_cancelled = false;
    m_leftOut.clear();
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
            // The number of names is the depth: the root, its sections, the groups inside the
            // profile data, then the dives. Only the containers on the way to a dive are descended
            // into, so dives are collected one by one instead of as one large tree.
            switch (names.size()) {
            case 1: {
                // The version must have at least three parts, so "3.2" is refused as invalid and
                // "2.2.0" as unsupported, while "3.2.1" goes on. Refusing only skips the root
                // here; the message waits in refusal until the reading is over.
                const QString version = reader.rootAttribute("version");
                const QStringList parts = version.split(QLatin1Char('.'));
                if (version.isEmpty() || parts.size() < 3) {
                    refusal = QStringLiteral("Invalid UDDF Version '%1'").arg(version);
                    return THXMLStreamReader::Action::Skip;
                }
                auto part = [&](int i) {
                    // A part that does not start with a number counts as 0, so "3.2.x" has
                    // revision 0, and a version without a leading number falls under the refusal
                    // of major versions up to 2. The bounds keep the value within 16 bits.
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
            // A dive that readDive passes over gives null and falls through to true, so reading
            // goes on. For a dive that was made, the listener's answer is returned to the reader;
            // without a listener the answer is true.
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
    // Asked before the reader's own error, because a refused version is a decision of this parser
    // and must be reported with its own message.
    if (!refusal.isEmpty()) {
        failWithError(refusal);
        return false;
    }
    if (reader.error() == THXMLStreamReader::Error::Cancelled) {
        m_cancelled = true;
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
    // The key holds whole percentages, so mixes that round alike share one gas object. gas refers
    // to the cache's own entry: assigning it stores the result, and an entry left null by a failed
    // attempt is tried again at the next call.
    const QPair<int, int> key(THUtilities::wholeGasPercent(oxygen), THUtilities::wholeGasPercent(helium));
    THGas *&gas = m_gasObjects[key];
    if (!gas)
        gas = THUtilities::gasWithOxygen(key.first, key.second, m_context);
    return gas;
}

THTank *THParserUDDF::tankWithSize(double size)
{
    // The exact size is the key. readDive rounds volumes to float beforehand, so the same text in
    // the file leads to the same entry each time.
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
    // This must be known before the divers and dives are read, since both treat a file of this
    // program differently. The generator's name and maker are kept only when it is a dive
    // computer; readDive then falls back on them for dives that name no computer.
    m_writtenHere = node.textAt("name") == QLatin1String("Thalvon");
    if (node.textAt("type") != QLatin1String("divecomputer"))
        return;
    m_computer = node.textAt("name");
    m_manufacturer = node.textAt("manufacturer/name");
}

QString THParserUDDF::notesForElement(const THXMLNode *node)
{
    // The paragraphs, a blank line between them.
    QStringList paragraphs;
    // Only child elements with text count, each as one paragraph: "A", an empty one and "B" give A
    // and B with a single blank line between. A null node gives empty notes, so callers can pass
    // the result of a lookup directly.
    if (!node)
        return {};
    for (const THXMLNode &child : node->children)
        if (!child.text.isEmpty())
            paragraphs.append(child.text);
    return paragraphs.join(QStringLiteral("\n\n"));
}

// Finds a diver by name or makes one. Without a last name the first name alone decides, and the
// first match is taken whatever its last name is. An empty first name gives null, and so does a
// failed fetch: creating a diver then could duplicate one that exists.
THDiver *THParserUDDF::diverWithFirstName(const QString &firstName, const QString &lastName)
{
    THLog(QStringLiteral("[UDDF] Finding diver '%1' '%2'").arg(firstName, lastName));
    if (firstName.isEmpty())
        return nullptr;
    THFetchRequest request(THDiver::entityName());
    request.setPredicate(
        lastName.isEmpty()
            ? THPredicate::predicateWithFormat(QStringLiteral("%K == %@"), {THDiverKeys::firstName, firstName})
            : THPredicate::predicateWithFormat(QStringLiteral("%K == %@ AND %K == %@"),
                                               {THDiverKeys::firstName, firstName, THDiverKeys::lastName, lastName}));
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
        diver->setValueForKey(THDiverKeys::firstName, firstName);
        if (!lastName.isEmpty())
            diver->setValueForKey(THDiverKeys::lastName, lastName);
    }
    return diver;
}

void THParserUDDF::readDiver(const THXMLNode &node)
{
    const THXMLNode *owner = node.child("owner");
    if (!owner)
        return;
    const QString ownerId = nonEmpty(owner->attribute("id"));
    // The owner is settled before the equipment, because the gear below is looked up and created
    // with m_diver as its owner.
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
            // A model takes the place of the name, since it says more exactly what the item is
            // beside its manufacturer.
            if (!model.isEmpty())
                name = model;
            // Tanks become no gear here: the rows of a dive are built from its own tank data in
            // readDive.
            if (piece.isIgnoringCase("tank") || piece.isIgnoringCase("equipmentconfiguration"))
                continue;
            if (piece.isIgnoringCase("divecomputer")) {
                // A computer named without its maker is no gear item: the dives that use it
                // take its name and serial number.
                if ((manufacturer.isEmpty() || name.isEmpty()) && !id.isNull() && !(name.isEmpty() && serial.isEmpty()))
                    m_computers.insert(id, Computer{name, serial});
                // Without both maker and name the piece ends here, whether or not it was kept
                // above. One with no id is not kept, as no dive could refer to it, nor is one with
                // neither name nor serial number, as it has nothing to tell.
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
                // Other pieces take their element's name as type: "regulator" becomes "Regulator".
                // The "variouspieces" element says nothing specific and leaves the type empty.
                type = QString::fromUtf8(piece.name).toLower();
                if (!type.isEmpty())
                    type[0] = type[0].toUpper();
            }
            THGearItem *item =
                THUtilities::gearItemWithManufacturer(manufacturer, name, serial, type, m_diver, m_context);
            if (!item)
                continue;
            // Notes fill only a gap, so those an item already holds are kept. The purchase data
            // below does replace what is there, field by field, where the file gives a value.
            const QString notes = notesForElement(fields->child("notes"));
            if (!notes.isEmpty() && item->valueForKey(THGearItemKeys::notes).toString().isEmpty())
                item->setValueForKey(THGearItemKeys::notes, notes);
            if (const THXMLNode *purchase = fields->child("purchase")) {
                const QString date = purchase->textAt("datetime");
                if (!date.isEmpty()) {
                    // "2014-05-01T10:00:00" is read as "2014-05-01 10:00:00". A date that cannot
                    // be read leaves the item's own untouched.
                    QString text = date;
                    text.replace(QLatin1Char('T'), QLatin1Char(' '));
                    const QDateTime when = THUtilities::dateFromString(text);
                    if (when.isValid())
                        item->setValueForKey(THGearItemKeys::datePurchase, when);
                }
                const QString shop = purchase->textAt("shop/name");
                if (!shop.isEmpty())
                    item->setValueForKey(THGearItemKeys::purchasedFrom, shop);
                if (const THXMLNode *price = purchase->child("price")) {
                    // Names the gear item first, so that a price left out is listed under it. The
                    // currency does not depend on the price being readable.
                    m_leftOut.beginPart(THInterchangeFormat::LeftOutValues::forGear(name));
                    if (const std::optional<double> value = m_fields.read(price->text, "price", Sane::price))
                        item->setValueForKey(THGearItemKeys::price, *value);
                    const QString currency = price->attribute("currency");
                    if (!currency.isEmpty())
                        item->setValueForKey(THGearItemKeys::currency, currency);
                }
            }
            if (!id.isNull())
                m_objects.insert(id, item);
        }
    }

    node.forEach("buddy", [&](const THXMLNode &buddy) {
        // First and last name are joined when both are there; otherwise the first name stands
        // alone. A buddy without a first name or an id is passed over, for dives find buddies only
        // through the id.
        const QString id = buddy.attribute("id");
        const QString first = buddy.textAt("personal/firstname").trimmed();
        const QString last = buddy.textAt("personal/lastname").trimmed();
        const QString name = !first.isEmpty() && !last.isEmpty() ? QStringLiteral("%1 %2").arg(first, last) : first;
        if (name.isEmpty() || id.isEmpty())
            return;
        // This program writes the divers of the dives that are not the owner's beside the buddies.
        if (m_writtenHere && id.startsWith(QLatin1String("diver-"))) {
            // Kept in the same map as the buddies: readDive looks at the object's type, so a link
            // to this id sets the dive's diver instead of adding a buddy.
            if (THDiver *diver = diverWithFirstName(first, last))
                m_objects.insert(id, diver);
            return;
        }
        if (THBuddy *object = THUtilities::buddyWithName(name, m_context))
            m_objects.insert(id, object);
    });
}

void THParserUDDF::readSites(const THXMLNode &node)
{
    node.forEach("site", [&](const THXMLNode &siteNode) {
        const QString id = siteNode.attribute("id");
        // The site is looked up by country, location and name together, and may be one the logbook
        // has. What follows therefore fills only its gaps.
        THDiveSite *site =
            THUtilities::siteWithCountry(siteNode.textAt("geography/address/country"),
                                         siteNode.textAt("geography/location"), siteNode.textAt("name"), m_context);
        if (!site)
            return;
        const QString notes = notesForElement(siteNode.child("notes"));
        if (!notes.isEmpty() && site->valueForKey(THDiveSiteKeys::notes).toString().isEmpty())
            site->setValueForKey(THDiveSiteKeys::notes, notes);
        m_leftOut.beginPart(THInterchangeFormat::LeftOutValues::forSite(siteNode.textAt("name")));
        // Both coordinates are read before the test, so a bad one is noted even where the site has
        // a position. They are stored only as a pair; a latitude without a longitude changes
        // nothing.
        const std::optional<double> lat = valueAt(m_fields, siteNode, "geography/latitude", Sane::latitude);
        const std::optional<double> lon = valueAt(m_fields, siteNode, "geography/longitude", Sane::longitude);
        if (!site->hasGPS() && lat && lon) {
            site->setValueForKey(THDiveSiteKeys::gpsLat, *lat);
            site->setValueForKey(THDiveSiteKeys::gpsLon, *lon);
        }
        // An altitude of 0 adds nothing and is not stored, and a positive altitude already on the
        // site stays.
        const std::optional<double> altitude = valueAt(m_fields, siteNode, "geography/altitude", Sane::altitude);
        if (altitude && *altitude > 0 && site->valueForKey(THDiveSiteKeys::altitude).toDouble() <= 0)
            site->setValueForKey(THDiveSiteKeys::altitude, *altitude);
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
        // A mix whose fractions cannot be read is no gas the file defines.
        m_leftOut.beginPart(
            THInterchangeFormat::LeftOutValues::forGas(mix.textAt("name").isEmpty() ? id : mix.textAt("name")));
        // A missing fraction counts as 0, but one that is there and cannot be read spoils the
        // whole mix: an "o2" of 0.32 alone gives 32 percent oxygen and no helium, while "abc"
        // keeps the mix out of m_gases. A tank that links to it then has no gas, and its row falls
        // back on 21 percent.
        auto part = [&](const char *name, bool *unreadable) {
            const QString text = mix.textAt(name);
            const std::optional<double> percent = percentOf(m_fields, text, name);
            if (!percent && !text.trimmed().isEmpty())
                *unreadable = true;
            return percent.value_or(0);
        };
        bool unreadable = false;
        const Gas gas{part("o2", &unreadable), part("he", &unreadable), part("n2", &unreadable), mix.textAt("name")};
        if (!unreadable)
            m_gases.insert(id, gas);
    });
}

// Runs for the part before the dive and the part after it. The lead is checked as a number but
// stored as the file's own text, so "4.5" becomes "4.5 Kg".
void THParserUDDF::processEquipmentUsed(const THXMLNode &node, THDive *dive)
{
    if (const std::optional<double> lead = valueAt(m_fields, node, "leadquantity", Sane::weightKg))
        dive->setValueForKey(THDiveKeys::weight, QStringLiteral("%1 Kg").arg(node.textAt("leadquantity").trimmed()));
    node.forEach("link", [&](const THXMLNode &link) {
        const QString ref = link.attribute("ref");
        // Computers kept without a gear item are asked first. Links are taken in file order, so
        // the last computer named decides the dive's computer and serial number.
        if (const auto computer = m_computers.constFind(ref); computer != m_computers.constEnd()) {
            // The dive's own computer, in place of what a gear item linked before it said.
            auto textOrNone = [](const QString &text) { return text.isEmpty() ? QVariant() : QVariant(text); };
            dive->setValueForKey(THDiveKeys::computer, textOrNone(computer->name));
            dive->setValueForKey(THDiveKeys::computerSerial, textOrNone(computer->serial));
            return;
        }
        auto *item = dynamic_cast<THGearItem *>(m_objects.value(ref));
        if (!item)
            return;
        // Every linked gear item joins the dive, and one of the type Computer also lends it name
        // and serial. The owner set as diver below is only a first guess: readDive handles the
        // dive's own links after the equipment of the part before the dive, and a diver linked
        // there replaces it.
        dive->addObjectForKey(THDiveKeys::relationshipGearItems, item);
        if (item->valueForKey(THGearItemKeys::type).toString() == QLatin1String("Computer")) {
            dive->setValueForKey(THDiveKeys::computer, item->displayValue());
            dive->setValueForKey(THDiveKeys::computerSerial, item->valueForKey(THGearItemKeys::serial));
            // The computer's owner dived with it, unless the file says who did: this program links
            // a dive to its diver where the file's owner is the diver, and another diver it
            // cannot name is none of the owner's.
            if (!m_writtenHere && !dive->objectForKey(THDiveKeys::relationshipDiver))
                dive->setObjectForKey(THDiveKeys::relationshipDiver,
                                      item->objectForKey(THGearItemKeys::relationshipOwner));
        }
    });
}

// Recovers the stored identifier from a dive's id. The prefix "thv." marks a dive that had none,
// "thv_" one whose characters were escaped, and any other id is returned as it is. In
// "thv_ab_2Dc.2" the "_2D" is a hyphen and the dot ends the identifier, which gives "ab-c".
QString THParserUDDF::identifierFromId(const QString &id)
{
    if (id.startsWith(QLatin1String("thv.")))
        return {};
    if (!id.startsWith(QLatin1String("thv_")))
        return id;
    // Collected as bytes and decoded only at the end, because one character can span several
    // escapes: "_C3_A9" are the two UTF-8 bytes of a single letter.
    QByteArray bytes;
    const QStringView body = QStringView(id).sliced(4);
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body.at(i);
        if (c == QLatin1Char('.'))
            break; // the suffix that keeps a repeated identifier's id unique
        // An underscore opens an escape only with two characters after it that read as
        // hexadecimal; otherwise it is kept as a plain character. The extra step of two passes
        // over the digits.
        if (c == QLatin1Char('_') && i + 2 < body.size()) {
            bool ok = false;
            const int value = body.sliced(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                bytes.append(char(value));
                i += 2;
                continue;
            }
        }
        bytes.append(c.toLatin1());
    }
    return QString::fromUtf8(bytes);
}

// Makes one dive with its rows, events and links, or returns null when there is nothing to make.
// The order matters: the start and identifier decide first whether the dive is known, the profile
// is then cut into gas stretches, and only when all stretches are closed can they be shared out
// among the tanks and turned into rows.
THDive *THParserUDDF::readDive(const THXMLNode &node)
{
    // An id this program wrote names the dive's identifier (or none); any other is the identifier.
    const QString rawId = node.attribute("id");
    const QString id = rawId.isEmpty() ? QString() : identifierFromId(rawId);
    const THXMLNode *before = node.child("informationbeforedive");
    const THXMLNode *after = node.child("informationafterdive");
    const THXMLNode *samplesNode = node.child("samples");
    const THXMLNode *datetime = before ? before->child("datetime") : nullptr;
    const bool hasWaypoints = samplesNode && samplesNode->child("waypoint");
    // A date or at least one waypoint is enough. A dive without a date goes on with an invalid
    // start, and one without waypoints gets no profile.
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

    // Inserted only after the checks above, so a dive passed over leaves no empty object in the
    // context.
    auto *dive = m_context->insertNewObject<THDive>(THDive::entityName());
    if (!dive)
        return nullptr;
    // Stays unset when the id said that the dive had no identifier, so none is invented for it.
    if (!id.isNull())
        dive->setValueForKey(THDiveKeys::identifier, id);
    dive->setValueForKey(THDiveKeys::dataSource, QStringLiteral("UDDF"));
    dive->setTimezone(QTimeZone::systemTimeZone());
    dive->setDate(start);
    dive->setValueForKey(THDiveKeys::hasTemp, false);
    // The values left out of this dive are named by its start (or its id without one).
    m_leftOut.beginPart(THInterchangeFormat::LeftOutValues::forDive(
        start.isValid() ? start.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : (rawId.isEmpty() ? id : rawId)));
    // Cuts off the fraction and leaves the attribute alone when the file gives no usable value, so
    // a missing number does not turn into 0.
    auto setInt = [&](const QString &key, const std::optional<double> &value) {
        if (value)
            dive->setValueForKey(key, int(*value));
    };

    if (before) {
        setInt(THDiveKeys::diveNumber, valueAt(m_fields, *before, "divenumber", Sane::count));
        setInt(THDiveKeys::repetitiveDiveNumber, valueAt(m_fields, *before, "divenumberofday", Sane::count));
        if (const std::optional<double> air = airAt(m_fields, *before, "airtemperature"))
            dive->setValueForKey(THDiveKeys::airTemp, *air);
        if (const std::optional<double> minutes = valueAt(m_fields, *before, "surfaceintervalbeforedive/passedtime",
                                                          Sane::surfaceMinutes, [](double s) { return s / 60.0; }))
            dive->setValueForKey(THDiveKeys::surfaceInterval, *minutes);
        // Must come before the links below: equipment may set the computer's owner as diver, and a
        // linked diver has to have the last word.
        if (const THXMLNode *used = before->child("equipmentused"))
            processEquipmentUsed(*used, dive);
        before->forEach("link", [&](const THXMLNode &link) {
            const QString ref = link.attribute("ref");
            // The kind of object found decides the relationship. Buddies add up, while a second
            // site or diver replaces the first; an id that is unknown, or that names something
            // else, is only logged.
            THManagedObject *object = m_objects.value(ref);
            if (auto *site = dynamic_cast<THDiveSite *>(object))
                dive->setObjectForKey(THDiveKeys::relationshipDiveSite, site);
            else if (auto *buddy = dynamic_cast<THBuddy *>(object))
                dive->addObjectForKey(THDiveKeys::relationshipBuddies, buddy);
            else if (auto *diver = dynamic_cast<THDiver *>(object))
                dive->setObjectForKey(THDiveKeys::relationshipDiver, diver);
            else
                THLog(QStringLiteral("[UDDF] Unexpected informationbeforedive linkref %1").arg(ref));
        });
    }

    // This program's own part of the dive: its texts, gas model, rows' circuits and events.
    const THXMLNode *own = m_writtenHere ? node.path("applicationdata/decotrainer/dive") : nullptr;
    if (own) {
        // Only keys on the agreed list are written, so text in the file cannot reach other
        // attributes of the dive.
        own->forEach("text", [&](const THXMLNode &text) {
            const QString key = text.attribute("key");
            if (!uddfApplicationTexts().contains(key) || text.text.isEmpty())
                return;
            dive->setValueForKey(key, text.text);
        });
    }

    // fileLowest keeps the file's own figure apart, because lowest is overwritten as soon as the
    // profile brings a temperature. The two flags record which depths the file gave; the profile
    // supplies only the missing ones.
    std::optional<double> lowest, highest, fileLowest, fileDuration;
    bool hasGreatest = false, hasAverage = false;
    if (after) {
        if (const std::optional<double> depth = valueAt(m_fields, *after, "greatestdepth", Sane::depth)) {
            dive->setValueForKey(THDiveKeys::maxDepth, *depth);
            hasGreatest = true;
        }
        if (const std::optional<double> depth = valueAt(m_fields, *after, "averagedepth", Sane::depth)) {
            dive->setValueForKey(THDiveKeys::averageDepth, *depth);
            hasAverage = true;
        }
        // Only checked as a number; what is stored is the file's text with its unit, "15" as "15
        // Metres".
        if (valueAt(m_fields, *after, "visibility", Sane::visibilityMetres))
            dive->setValueForKey(THDiveKeys::visibility,
                                 QStringLiteral("%1 Metres").arg(after->textAt("visibility").trimmed()));
        fileDuration = valueAt(m_fields, *after, "diveduration", Sane::duration);
        setInt(THDiveKeys::totalDuration, fileDuration);
        const QString notes = notesForElement(after->child("notes"));
        if (!notes.isEmpty())
            dive->setValueForKey(THDiveKeys::notes, notes);
        // Seeds all three, so a dive whose profile has no temperatures gets this figure as both
        // low and high. With a figure of 8 and waypoints of 14 and 10, the profile leaves 10 and
        // 14, and the low then goes back to 8 while the high stays 14.
        if (const std::optional<double> low = waterAt(m_fields, *after, "lowesttemperature"))
            fileLowest = lowest = highest = *low;
        // The file's rating is on a scale twice as long; the whole division drops the half, so 7
        // becomes 3.
        if (const std::optional<double> rating = valueAt(m_fields, *after, "rating/ratingvalue", Sane::rating))
            dive->setValueForKey(THDiveKeys::rating, int(*rating) / 2);
        if (const THXMLNode *used = after->child("equipmentused"))
            processEquipmentUsed(*used, dive);
    }

    // The tank data, each its own row; the gas switches of the profile say how long each was
    // breathed.
    struct Tank {
        // The file's id of the mix, kept even when no readable definition exists for it: stretches
        // are matched to tanks by this id, not by the percentages.
        QString ref;
        std::optional<Gas> gas;
        // Pressures in psi and the volume in litres, already converted. An empty one means that
        // the file said nothing usable, which is not the same as 0.
        std::optional<double> begin, end, volume;
        double duration = 0;
        bool used = false;
        std::optional<double> firstPressure, lastPressure; // from the waypoints, when it has none
    };
    std::vector<Tank> tanks;
    node.forEach("tankdata", [&](const THXMLNode &data) {
        Tank tank;
        if (const THXMLNode *link = data.child("link")) {
            tank.ref = link->attribute("ref");
            const auto it = m_gases.constFind(tank.ref);
            if (it != m_gases.constEnd())
                tank.gas = *it;
        }
        tank.begin = valueAt(m_fields, data, "tankpressurebegin", Sane::pressurePsi, psiOfPascals);
        tank.end = valueAt(m_fields, data, "tankpressureend", Sane::pressurePsi, psiOfPascals);
        // A begin of 0 without an end is a tank whose pressures nobody noted.
        if (tank.begin && *tank.begin == 0 && !tank.end)
            tank.begin.reset();
        // Rounded to float like the waypoints' pressures, so a row has the same precision
        // whichever of the two it is filled from.
        if (tank.begin)
            tank.begin = float(*tank.begin);
        if (tank.end)
            tank.end = float(*tank.end);
        // The file gives cubic metres: 0.012 becomes 12 litres.
        if (const std::optional<double> litres =
                valueAt(m_fields, data, "tankvolume", Sane::tankSize, [](double m3) { return m3 * 1000.0; }))
            tank.volume = float(*litres);
        tanks.push_back(tank);
    });

    // A stretch of the profile on one gas, from a switch (or the start) to the next.
    struct Segment {
        QString ref;
        std::optional<Gas> gas;
        double start = 0, end = 0;
        std::optional<double> firstPressure, lastPressure;
    };
    std::vector<Segment> segments;
    // The stretch still open while the waypoints are read. A switch closes it and opens the next,
    // and the last one is closed after the profile, once the dive's end is known.
    std::optional<Segment> current;
    if (!tanks.empty()) {
        // Until a switch says otherwise, the first tank's gas.
        current = Segment{tanks.front().ref, tanks.front().gas, 0, 0, {}, {}};
    }

    std::vector<THSample> samples;
    std::optional<QString> fileDiveMode; // the dive mode of the first waypoint that names one
    bool hasTemp = false, hasAir = false, hasPPO2 = false, hasNDT = false;
    // The latest readings are carried forward: a waypoint that gives no pressure or temperature
    // repeats the one before it in its sample.
    double currentPressure = 0, currentTemperature = 0;
    double depthSum = 0, deepest = 0, lastTime = 0;
    std::optional<double> cns;
    int currentNdt = 0;
    // An event without a detail leaves that attribute unset. Events are attached from their own
    // side of the relationship, so the dive needs no further call.
    auto addEvent = [&](int type, double time, const QString &detail) {
        auto *event = m_context->insertNewObject<THEvent>(THEvent::entityName());
        if (!event)
            return;
        event->setValueForKey(THEventKeys::type, type);
        event->setValueForKey(THEventKeys::time, time);
        if (!detail.isEmpty())
            event->setValueForKey(THEventKeys::detail, detail);
        event->setObjectForKey(THEventKeys::relationshipEventToDive, dive);
    };
    if (samplesNode) {
        samplesNode->forEach("waypoint", [&](const THXMLNode &waypoint) {
            // A waypoint whose time cannot be read is no point of the profile and marks no time.
            const std::optional<double> depthValue = valueAt(m_fields, waypoint, "depth", Sane::depth);
            const std::optional<double> timeValue = valueAt(m_fields, waypoint, "divetime", Sane::sampleTime);
            if (!timeValue && waypoint.child("divetime") && !waypoint.child("divetime")->text.trimmed().isEmpty())
                return;
            const double time = timeValue.value_or(0);
            // A file of this program names every event in its own part; its alarms and set
            // points are there for other programs.
            if (!own) {
                // Pascals become bar, 130000 giving 1.3, and a set point of 0 makes no event.
                if (const std::optional<double> setPoint = valueAt(m_fields, waypoint, "setpo2", Sane::ppo2,
                                                                   [](double pascal) { return pascal / 100000.0; });
                    setPoint && *setPoint > 0)
                    addEvent(THEventTypeSetPoint, time,
                             THLocalized(QStringLiteral("SetPoint")).arg(*setPoint, 0, 'g', 3));
                if (const THXMLNode *mode = waypoint.child("divemode"); mode && !fileDiveMode)
                    fileDiveMode = mode->attribute("type");
            }
            waypoint.forEach("alarm", [&](const THXMLNode &alarm) {
                if (own)
                    return;
                // Known alarms map to event types in any letter case. Any other text is kept as
                // the detail of a general event, cut to 64 characters, and an empty alarm makes
                // none.
                const QString kind = alarm.text.trimmed().toLower();
                if (kind == QLatin1String("ascent"))
                    addEvent(THEventTypeAscentRate, time, QString());
                else if (kind == QLatin1String("deco"))
                    addEvent(THEventTypeDeco, time, QString());
                else if (kind == QLatin1String("rbt"))
                    addEvent(THEventTypeAirTime, time, QString());
                else if (kind == QLatin1String("error"))
                    addEvent(THEventTypeGeneralAlarm, time, QString());
                else if (!kind.isEmpty())
                    addEvent(THEventTypeOther, time, kind.left(64));
            });
            // Read before the test for a depth, so marks without a depth still count. The last
            // readable value becomes the dive's.
            if (const std::optional<double> value = valueAt(m_fields, waypoint, "cns", Sane::cns))
                cns = *value;
            // A waypoint without a depth carries marks (alarms, the CNS) but is no point of the
            // profile.
            if (!depthValue)
                return;
            const double depth = *depthValue;
            // The first reading also goes into the samples before it, which held 0 until then: if
            // the third waypoint brings 15 degrees, the first two get 15 as well. That same
            // reading restarts lowest and highest, dropping the seed from the file's own figure.
            if (const std::optional<double> temperature = waterAt(m_fields, waypoint, "temperature")) {
                currentTemperature = *temperature;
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
            // Seconds become whole minutes, 330 giving 5. Unlike temperature and pressure, earlier
            // samples are not filled in and keep 0.
            if (const std::optional<double> ndt = valueAt(m_fields, waypoint, "nodecotime", Sane::ndtMinutes,
                                                          [](double seconds) { return seconds / 60.0; })) {
                currentNdt = int(*ndt);
                hasNDT = true;
            }
            // Filled backward at the first reading like the temperature, so the pressure curve
            // does not begin with a drop to 0.
            if (const std::optional<double> pressure =
                    valueAt(m_fields, waypoint, "tankpressure", Sane::pressurePsi, psiOfPascals)) {
                currentPressure = float(*pressure);
                if (!hasAir)
                    for (THSample &s : samples)
                        s.air = float(currentPressure);
                hasAir = true;
            }
            // Before the first sample a switch only corrects the assumed starting gas. Later it
            // ends the open stretch at this time and starts another at the same time, so the
            // stretches follow each other without a gap.
            if (const THXMLNode *switchmix = waypoint.child("switchmix")) {
                const QString ref = switchmix->attribute("ref");
                const auto it = m_gases.constFind(ref);
                const std::optional<Gas> gas = it != m_gases.constEnd() ? std::optional<Gas>(*it) : std::nullopt;
                if (samples.empty()) {
                    // The gas breathed from the start of the dive.
                    current = Segment{ref, gas, 0, 0, {}, {}};
                } else {
                    if (current) {
                        current->end = time;
                        segments.push_back(*current);
                    }
                    current = Segment{ref, gas, time, 0, {}, {}};
                }
            }
            if (!current)
                current = Segment{};
            // Placed after the switch, so a pressure given at the switch's own waypoint opens the
            // new stretch instead of ending the old one.
            if (hasAir) {
                if (!current->firstPressure)
                    current->firstPressure = currentPressure;
                current->lastPressure = currentPressure;
            }
            THSample sample;
            sample.depth = float(depth);
            sample.time = float(time);
            sample.air = float(currentPressure);
            sample.temp = float(currentTemperature);
            sample.ndt = currentNdt;
            // The computer's own oxygen pressure when the file gives one (pascals), else the
            // one the gas in effect gives at this depth.
            auto barOfPascals = [](double pascal) { return pascal / 100000.0; };
            std::optional<double> ppo2 = valueAt(m_fields, waypoint, "measuredpo2", Sane::ppo2, barOfPascals);
            if (!ppo2)
                ppo2 = valueAt(m_fields, waypoint, "calculatedpo2", Sane::ppo2, barOfPascals);
            if (ppo2) {
                sample.ppo2 = float(*ppo2);
                hasPPO2 = true;
            } else if (current->gas) {
                // Ten metres of water add about one bar to the one at the surface: at 20 metres on
                // 32 percent oxygen this is 3 * 0.32 = 0.96 bar. Without a known gas the sample
                // keeps its default.
                sample.ppo2 = float((depth + 10.0) / 10.0 * (current->gas->o2 / 100.0));
                hasPPO2 = true;
            }
            samples.push_back(sample);
            depthSum += depth;
            deepest = std::max(deepest, depth);
            lastTime = time;
        });
    }

    dive->setValueForKey(THDiveKeys::hasTemp, hasTemp);
    dive->setValueForKey(THDiveKeys::hasAir, hasAir);
    dive->setValueForKey(THDiveKeys::hasPPO2, hasPPO2);
    dive->setValueForKey(THDiveKeys::hasNDT, hasNDT);
    // The file's duration when it gives one; else the profile's end.
    const double end = fileDuration ? qBound(0.0, *fileDuration, 2147483647.0) : lastTime;
    // Figures drawn from the profile step in only where the file gave none. Samples at 0, 10, 20
    // and 31 seconds have the interval 31 / 3, cut to 10; a single sample at 40 seconds gives 40.
    if (!samples.empty()) {
        // The profile's mean spacing in whole seconds.
        const double first = std::round(double(samples.front().time));
        const double span = std::round(double(samples.back().time)) - first;
        const qint64 interval = samples.size() > 1
                                    ? qint64(qBound(0.0, span, 2147483647.0)) / qint64(samples.size() - 1)
                                    : qint64(qBound(0.0, first, 2147483647.0));
        dive->setValueForKey(THDiveKeys::sampleInterval, double(interval));
        // The plain mean over the samples, each counting the same whatever the time between them.
        const double average = deepest == 0 ? 0 : depthSum / double(samples.size());
        if (!hasGreatest)
            dive->setValueForKey(THDiveKeys::maxDepth, deepest);
        if (!hasAverage)
            dive->setValueForKey(THDiveKeys::averageDepth, average);
        // Held to the range of int, since converting a larger double would be undefined.
        if (!fileDuration)
            dive->setValueForKey(THDiveKeys::totalDuration, int(qBound(0.0, lastTime, 2147483647.0)));
    }
    // Tells the encoder which readings the samples carry; built from the same four flags the dive
    // stores, so the two agree.
    THSampleOptions options = 0;
    if (hasTemp)
        options |= THSampleOptionTemp;
    if (hasAir)
        options |= THSampleOptionAir;
    if (hasPPO2)
        options |= THSampleOptionPPO2;
    if (hasNDT)
        options |= THSampleOptionNDT;
    dive->setSamples(samples.empty() ? QByteArray() : THSampleUtils::sampleDataForArrayOfSamples(samples, options));
    if (cns)
        dive->setValueForKey(THDiveKeys::cns, *cns);
    // The file's lowest temperature is the dive's; the profile gives the highest.
    if (fileLowest)
        lowest = *fileLowest;
    if (lowest)
        dive->setValueForKey(THDiveKeys::tempLow, *lowest);
    if (highest)
        dive->setValueForKey(THDiveKeys::tempHigh, *highest);
    dive->setValueForKey(THDiveKeys::rgbmPercent, 100.0);

    // The last stretch runs to the end of the dive. If the file's duration is 2400 and the last
    // switch came at 2460, the end is moved to 2460 and the stretch has no length instead of a
    // negative one.
    if (current) {
        current->end = std::max(end, current->start);
        segments.push_back(*current);
    }

    // Each stretch goes to the next tank of its gas (in the tanks' order), else to any tank of
    // that gas not breathed yet, else to a tank that names no gas; what matches none becomes a
    // row of its own.
    std::vector<Segment> unmatched;
    // The position after the tank matched last. With tanks air, oxygen, air and stretches in that
    // same order, it moves from 0 to 1 to 2, so the second air stretch goes to the third tank and
    // not back to the first.
    size_t cursor = 0;
    for (const Segment &segment : segments) {
        auto matches = [&](const Tank &tank) { return !tank.ref.isEmpty() && tank.ref == segment.ref; };
        std::optional<size_t> found;
        for (size_t i = cursor; i < tanks.size() && !found; ++i)
            if (matches(tanks[i]))
                found = i;
        for (size_t i = 0; i < tanks.size() && !found; ++i)
            if (matches(tanks[i]) && !tanks[i].used)
                found = i;
        for (size_t i = 0; i < tanks.size() && !found; ++i)
            if (tanks[i].ref.isEmpty() && !tanks[i].used)
                found = i;
        // A stretch that names no gas at all, as in a profile without usable switches, may take
        // any tank not yet breathed.
        if (!found && segment.ref.isEmpty() && !segment.gas) {
            for (size_t i = 0; i < tanks.size() && !found; ++i)
                if (!tanks[i].used)
                    found = i;
        }
        if (!found) {
            unmatched.push_back(segment);
            continue;
        }
        Tank &tank = tanks[*found];
        // A tank whose own gas is unknown takes the stretch's, if that has one.
        if (!tank.gas)
            tank.gas = segment.gas;
        // A tank can be met again. With tanks air and oxygen and the stretches oxygen, air,
        // oxygen, the cursor is back at 1 for the third, which adds its time to the oxygen tank:
        // the first pressure stays and the last one is replaced.
        tank.duration += segment.end - segment.start;
        if (!tank.used) {
            tank.firstPressure = segment.firstPressure;
            tank.lastPressure = segment.lastPressure;
        } else if (segment.lastPressure) {
            tank.lastPressure = segment.lastPressure;
        }
        tank.used = true;
        cursor = *found + 1;
    }

    // Adds one row to the dive. Without a volume the default tank is used, and without a gas 21
    // percent oxygen; percentages are rounded, 31.9 to 32. Unknown pressures go to the factory as
    // 0 and are cleared afterwards, so the row does not claim an empty tank.
    auto makeRow = [&](const std::optional<Gas> &gas, std::optional<double> begin, std::optional<double> endPressure,
                       double duration, const std::optional<double> &volume) {
        THTank *tank = volume ? tankWithSize(*volume) : defaultTank();
        if (!tank)
            return;
        THGas *rowGas = gasWithOxygen(std::round(gas ? gas->o2 : 21.0), std::round(gas ? gas->he : 0.0));
        if (!rowGas)
            return;
        THTankAndGas *row =
            THUtilities::tankWithGas(rowGas, begin.value_or(0), endPressure.value_or(0), duration, tank, m_context);
        if (!row)
            return;
        if (!begin)
            row->setValueForKey(THTankAndGasKeys::airStart, QVariant());
        if (!endPressure)
            row->setValueForKey(THTankAndGasKeys::airEnd, QVariant());
        dive->addTankAndGas(row);
    };
    for (const Tank &tank : tanks) {
        // Pressures the tank data lacks come from the profile's stretch on it.
        const std::optional<double> begin = tank.begin ? tank.begin : tank.firstPressure;
        // Begin and end come from the same source: a tank with its own begin does not borrow an
        // end from the profile, as the two might not belong together.
        const std::optional<double> endPressure = tank.begin ? tank.end : tank.lastPressure;
        makeRow(tank.gas, begin, endPressure, std::max(tank.duration, 0.0), tank.volume);
    }
    // These rows must follow those of the tank data, because this program's own part numbers its
    // rows by the order of the tanks.
    for (const Segment &segment : unmatched)
        makeRow(segment.gas, segment.firstPressure, segment.lastPressure, std::max(segment.end - segment.start, 0.0),
                std::nullopt);
    // A dive with neither tanks nor a profile still gets one row, 21 percent for the whole
    // duration with no pressures.
    if (tanks.empty() && segments.empty())
        makeRow(std::nullopt, std::nullopt, std::nullopt, std::max(end, 0.0), std::nullopt);

    QString gasModel = THLocalized(QStringLiteral("Air"));
    // Helium in any row settles the model at once, so the loop stops there. Nitrox, from 22
    // percent on, does not stop it: with 32 percent in the first row and helium in the second, the
    // result is mixed gas.
    for (THTankAndGas *row : dive->tanksAndGases()) {
        THGas *rowGas = row->gas();
        if (!rowGas)
            continue;
        if (int(rowGas->valueForKey(THGasKeys::helium).toDouble()) > 0) {
            gasModel = THLocalized(QStringLiteral("MixedGas"));
            break;
        }
        if (rowGas->valueForKey(THGasKeys::oxygen).toDouble() >= 22)
            gasModel = THLocalized(QStringLiteral("Nitrox"));
    }
    // A rebreather or free dive by the file's dive mode; the gases say nothing of the circuit.
    if (fileDiveMode == QLatin1String("closedcircuit"))
        gasModel = THLocalized(QStringLiteral("SupplyTypeClosed"));
    else if (fileDiveMode == QLatin1String("semiclosedcircuit"))
        gasModel = THLocalized(QStringLiteral("SupplyTypeSemiClosed"));
    else if (fileDiveMode == QLatin1String("apnoe"))
        gasModel = THLocalized(QStringLiteral("Free"));
    // This program's part names the dive's own gas model, or none where the dive had none.
    if (!own)
        dive->setValueForKey(THDiveKeys::gasModel, gasModel);

    if (own) {
        // The rows in the order written: the tank data made the first rows.
        const QList<THTankAndGas *> rows = dive->tanksAndGases();
        // Row numbers count from 1, so row 2 is rows[1]. They are checked against both the tank
        // data and the rows really made; an entry outside is ignored, as is an empty text.
        own->forEach("supply", [&](const THXMLNode &supply) {
            const qint64 row = leadingInteger(supply.attribute("row")).value_or(0);
            if (row >= 1 && row <= qint64(tanks.size()) && row <= rows.size() && !supply.text.isEmpty())
                rows[row - 1]->setValueForKey(THTankAndGasKeys::supplyType, supply.text.left(200));
        });
        // Each row's time as stored, where the switches told of rows breathed in turn only.
        own->forEach("duration", [&](const THXMLNode &duration) {
            const qint64 row = leadingInteger(duration.attribute("row")).value_or(0);
            // Replaces the time worked out from the stretches. Seconds that cannot be read leave
            // that time in place.
            const std::optional<double> seconds = m_fields.read(duration.text, "duration", Sane::duration);
            if (row >= 1 && row <= qint64(tanks.size()) && row <= rows.size() && seconds)
                rows[row - 1]->setValueForKey(THTankAndGasKeys::duration, *seconds);
        });
        own->forEach("event", [&](const THXMLNode &event) {
            // Types come from the file and are checked against the known range before they are
            // stored; image events are left out, and so is an event without a readable time.
            const std::optional<qint64> type = leadingInteger(event.attribute("type"));
            const std::optional<double> time = m_fields.read(event.attribute("time"), "event", Sane::sampleTime);
            if (!type || !time || *type < 0 || *type > THEventTypeDecoEnd || *type == THEventTypeImage)
                return;
            addEvent(int(*type), std::max(*time, 0.0), event.text);
        });
    }

    // The last resort, after the equipment and this program's own texts have had their turn: the
    // computer that generated the file. Only its display value goes to the dive; it is not linked
    // as gear here.
    if (dive->valueForKey(THDiveKeys::computer).toString().isEmpty() && !m_manufacturer.isEmpty()
        && !m_computer.isEmpty()) {
        if (THGearItem *computer =
                THUtilities::computerForManufacturer(m_manufacturer, m_computer, QString(), m_diver, m_context))
            dive->setValueForKey(THDiveKeys::computer, computer->displayValue());
    }
    return dive;
}
