#include "THUDDFExporter.h"

#include "interchange/THInterchangeFormat.h"
#include "interchange/THProfileTemperatures.h"
#include "interchange/THXMLWriter.h"
#include "model/THBuddy.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THEvent.h"
#include "model/THGas.h"
#include "model/THGearItem.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THUnitConstants.h"
#include "util/THUtilities.h"
#include "model/THEntityKeys.h"

#include <QMap>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

using namespace THInterchangeFormat;

namespace {

const QString uddfNamespace = QStringLiteral("http://www.streit.cc/uddf/3.2/");

QString idOf(const THManagedObject &object)
{
    return QStringLiteral("id-") + object.valueForKey(THEveryEntityKeys::uuid).toString();
}

QString text(const THManagedObject &object, const QString &key)
{
    return object.valueForKey(key).toString();
}

QByteArray pascal(double psi)
{
    return fixed2(psi * THUnitConstants::kBarPerPsi * 100000.0);
}

QByteArray gasFraction(double percent)
{
    return fixed2(percent > 0 ? percent / 100.0 : percent);
}

QByteArray kelvin(double celsius)
{
    return fixed2(celsius + 273.15);
}

// Equipment elements in the schema's order, and the element of a gear type.
const char *const pieceOrder[] = {"buoyancycontroldevice", "camera", "divecomputer", "fins", "mask", "suit",
                                  "variouspieces"};

const char *pieceElement(const QString &type)
{
    const QString t = type.toLower();
    if (t == QLatin1String("computer"))
        return "divecomputer";
    if (t == QLatin1String("bcd"))
        return "buoyancycontroldevice";
    if (t == QLatin1String("camera"))
        return "camera";
    if (t == QLatin1String("fins"))
        return "fins";
    if (t == QLatin1String("mask"))
        return "mask";
    if (t == QLatin1String("wetsuit") || t == QLatin1String("drysuit"))
        return "suit";
    return "variouspieces";
}

// The number at the start of a free text such as "20 m" or "6 kg", converted to metres or
// kilograms when the text names feet or pounds; none when the text starts with no number.
std::optional<double> measureIn(const QString &text, const char *const *foreignUnits, double factor)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || !(trimmed.at(0).isDigit() || trimmed.at(0) == QLatin1Char('.')))
        return std::nullopt;
    const std::optional<double> value = leadingDouble(trimmed);
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    const QString lower = trimmed.toLower();
    for (const char *const *unit = foreignUnits; *unit; ++unit)
        if (lower.contains(QLatin1String(*unit)))
            return *value * factor;
    return *value;
}

const char *const feetUnits[] = {"ft", "feet", "foot", nullptr};
const char *const poundUnits[] = {"lb", "pound", nullptr};

// The UDDF alarm an event of this kind is written as; none for the kinds UDDF has no alarm for.
const char *alarmOf(const THEvent &event)
{
    switch (event.type()) {
    case THEventTypeAscentRate:
        return "ascent";
    case THEventTypeDeco:
        return "deco";
    case THEventTypeAirTime:
        return "rbt";
    case THEventTypeGeneralAlarm:
        return event.detail().isEmpty() ? "error" : nullptr;
    default:
        return nullptr;
    }
}

// UDDF's dive mode of a gas model: the closed and semi-closed circuits and free diving by their
// names in this program and on the computers it reads; any other model is open circuit.
const char *diveModeOf(const QString &gasModel)
{
    const QString model = gasModel.trimmed().toLower();
    if (model.isEmpty())
        return nullptr;
    if (model == THLocalized(QStringLiteral("SupplyTypeSemiClosed")).toLower() || model == QLatin1String("scr"))
        return "semiclosedcircuit";
    if (model == THLocalized(QStringLiteral("SupplyTypeClosed")).toLower() || model == QLatin1String("ccr")
        || model.contains(QLatin1String("rebreather")))
        return "closedcircuit";
    if (model == THLocalized(QStringLiteral("Free")).toLower() || model == QLatin1String("free")
        || model.contains(QLatin1String("apnea")) || model.contains(QLatin1String("freedive")))
        return "apnoe";
    return "opencircuit";
}

// The first number in a text ("Set point 1.3 bar"); none when it has none.
std::optional<double> firstNumberIn(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text.at(i).isDigit())
            return leadingDouble(QStringView(text).sliced(i));
    return std::nullopt;
}

// The dive's computer (its name and serial) when its gear does not carry it: a dive read from a
// file or another program names its computer without a Computer gear item, or with one whose name
// or serial differ. None when the dive names no computer, or every Computer gear item it links to
// gives the reader back the same name and serial.
std::optional<std::pair<QString, QString>> ownComputerOf(const THDive &dive)
{
    const QString name = dive.valueForKey(THDiveKeys::computer).toString();
    const QString serial = dive.valueForKey(THDiveKeys::computerSerial).toString();
    if (name.isEmpty() && serial.isEmpty())
        return std::nullopt;
    bool carried = false;
    for (THManagedObject *object : dive.objectsForKey(THDiveKeys::relationshipGearItems)) {
        auto *item = dynamic_cast<THGearItem *>(object);
        if (!item || item->valueForKey(THGearItemKeys::type).toString() != QLatin1String("Computer"))
            continue;
        if (item->displayValue() != name || item->valueForKey(THGearItemKeys::serial).toString() != serial)
            return std::pair{name, serial};
        carried = true;
    }
    if (carried)
        return std::nullopt;
    return std::pair{name, serial};
}
}

// The id of a dive element: the dive's own identifier where it can stand as one (so that a
// re-import finds the dive), else the identifier in an escaped form the reader turns back
// (THParserUDDF::identifierFromId), or, for a dive without identifier, a form naming none.
QString THUDDFExporter::diveId(const QString &identifier, const QString &uuid)
{
    auto plain = [](const QString &id) {
        if (id.isEmpty() || id.size() > 200)
            return false;
        for (qsizetype i = 0; i < id.size(); ++i) {
            const char16_t c = id.at(i).unicode();
            const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
            const bool other = (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
            if (!(letter || (i > 0 && other)))
                return false;
        }
        // The ids this writer gives to other elements, and the escaped forms.
        for (const char *reserved : {"id-", "man-", "repgrp-", "thv_", "thv.", "thalvon-", "diver-"})
            if (id.startsWith(QLatin1String(reserved)))
                return false;
        return true;
    };
    QString id;
    if (identifier.isEmpty()) {
        id = QStringLiteral("thv.") + uuid;
    } else if (plain(identifier)) {
        id = identifier;
    } else {
        id = QStringLiteral("thv_");
        for (const char byte : identifier.toUtf8()) {
            const auto c = static_cast<unsigned char>(byte);
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')
                id += QLatin1Char(char(c));
            else
                id += QStringLiteral("_%1").arg(c, 2, 16, QLatin1Char('0')).toUpper();
        }
    }
    // Two dives may share an identifier: a suffix keeps each id once in the document.
    if (m_usedIds.contains(id)) {
        if (!id.startsWith(QLatin1String("thv")))
            id = QStringLiteral("thv_")
                 + QString(id)
                       .replace(QLatin1Char('_'), QStringLiteral("_5F"))
                       .replace(QLatin1Char('.'), QStringLiteral("_2E"));
        const QString base = id;
        for (int n = 2; m_usedIds.contains(id); ++n)
            id = base + QStringLiteral(".%1").arg(n);
    }
    m_usedIds.insert(id);
    return id;
}

// What the header sections need, gathered before the first dive is written.
struct THUDDFExporter::Header {
    struct Piece {
        QString id, type, display, manufacturer, model, serial, notes, shop, currency;
        QDateTime purchased;
        double price = 0;
    };
    struct Site {
        QString id, name, country, location, notes;
        bool hasPosition = false;
        double lat = 0, lon = 0, altitude = 0;
    };
    struct Gas {
        QString id, name;
        double o2 = 0, n2 = 0, he = 0;
    };
    struct Person {
        QString firstName, lastName;
    };
    bool hasOwner = false;
    QString ownerId, firstName, lastName;
    QString ownerDiverId; // the owner's key among the divers
    QMap<QString, Person> divers; // every dive's diver by diverId, the owner's too
    QMap<QString, Piece> gear; // by id
    QMap<QString, QString> buddies; // name -> id (sorted by name)
    QMap<QString, Site> sites;
    QMap<QString, Gas> gases;
    // The dives' computers their gear does not carry, by name and serial -> the id of their piece.
    QMap<std::pair<QString, QString>, QString> computers;
    std::vector<THManagedObjectID> order; // the dives by date
};

THUDDFExporter::THUDDFExporter() = default;
THUDDFExporter::~THUDDFExporter() = default;

bool THUDDFExporter::exportUDDFWithFilename(const QString &filename, const QList<THManagedObjectID> &diveIds)
{
    return startExport(filename, diveIds);
}

QString THUDDFExporter::stringFromDate(const QDateTime &date, const QTimeZone &zone, bool withTime)
{
    if (!date.isValid())
        return {};
    const QDateTime local = date.toTimeZone(zone.isValid() ? zone : QTimeZone::systemTimeZone());
    QString out = QStringLiteral("%1-%2-%3")
                      .arg(local.date().year(), 4, 10, QLatin1Char('0'))
                      .arg(local.date().month(), 2, 10, QLatin1Char('0'))
                      .arg(local.date().day(), 2, 10, QLatin1Char('0'));
    if (withTime)
        out += QStringLiteral("T%1:%2:%3")
                   .arg(local.time().hour(), 2, 10, QLatin1Char('0'))
                   .arg(local.time().minute(), 2, 10, QLatin1Char('0'))
                   .arg(local.time().second(), 2, 10, QLatin1Char('0'));
    return out;
}

bool THUDDFExporter::writeHeader(Job &job, QString *error)
{
    THLog(QStringLiteral("[UDDF] Beginning export."));
    THLog(QStringLiteral("[UDDF] Exporting %1 dives").arg(job.total));
    m_header = std::make_unique<Header>();
    Header &h = *m_header;
    m_groupOpen = false;
    m_usedIds.clear();

    // First pass: the dives in date order and the header's objects, as plain values.
    std::vector<std::pair<QDateTime, THManagedObjectID>> dated;
    for (const THManagedObjectID &id : job.options.objectIds) {
        // The pass reads every dive: a cancel stops it, and the job (see openOutput).
        if (isCancelled())
            return false;
        auto *dive = dynamic_cast<THDive *>(job.context.existingObjectWithID(id));
        if (!dive)
            continue;
        dated.emplace_back(dive->date(), id);
        for (THManagedObject *object : dive->objectsForKey(THDiveKeys::relationshipGearItems)) {
            auto *item = dynamic_cast<THGearItem *>(object);
            if (!item || h.gear.contains(idOf(*item)))
                continue;
            Header::Piece piece;
            piece.id = idOf(*item);
            piece.type = text(*item, THGearItemKeys::type);
            piece.display = item->displayValue();
            piece.manufacturer = text(*item, THGearItemKeys::manufacturer);
            piece.model = text(*item, THGearItemKeys::name);
            piece.serial = text(*item, THGearItemKeys::serial);
            piece.notes = text(*item, THGearItemKeys::notes);
            piece.shop = text(*item, THGearItemKeys::purchasedFrom);
            piece.currency = text(*item, THGearItemKeys::currency);
            piece.purchased = item->valueForKey(THGearItemKeys::datePurchase).toDateTime();
            piece.price = item->valueForKey(THGearItemKeys::price).toDouble();
            h.gear.insert(piece.id, piece);
        }
        if (const std::optional<std::pair<QString, QString>> computer = ownComputerOf(*dive);
            computer && !h.computers.contains(*computer))
            h.computers.insert(*computer, QStringLiteral("thv.dc.%1").arg(h.computers.size() + 1));
        for (THManagedObject *buddy : dive->objectsForKey(THDiveKeys::relationshipBuddies))
            h.buddies.insert(text(*buddy, THBuddyKeys::name), idOf(*buddy));
        if (THManagedObject *diver = dive->objectForKey(THDiveKeys::relationshipDiver))
            h.divers.insert(diverId(*diver),
                            Header::Person{text(*diver, THDiverKeys::firstName), text(*diver, THDiverKeys::lastName)});
        if (auto *site = dynamic_cast<THDiveSite *>(dive->objectForKey(THDiveKeys::relationshipDiveSite))) {
            Header::Site s{idOf(*site),
                           text(*site, THDiveSiteKeys::name),
                           text(*site, THDiveSiteKeys::country),
                           text(*site, THDiveSiteKeys::location),
                           text(*site, THDiveSiteKeys::notes),
                           site->hasGPS(),
                           site->valueForKey(THDiveSiteKeys::gpsLat).toDouble(),
                           site->valueForKey(THDiveSiteKeys::gpsLon).toDouble(),
                           site->valueForKey(THDiveSiteKeys::altitude).toDouble()};
            h.sites.insert(s.id, s);
        }
        for (THTankAndGas *row : dive->tanksAndGases()) {
            if (THGas *gas = row->gas()) {
                h.gases.insert(idOf(*gas), Header::Gas{idOf(*gas), gas->displayName(),
                                                       gas->valueForKey(THGasKeys::oxygen).toDouble(), gas->nitrogen(),
                                                       gas->valueForKey(THGasKeys::helium).toDouble()});
            }
        }
        job.context.reset();
    }
    std::stable_sort(dated.begin(), dated.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[date, id] : dated) {
        h.order.push_back(id);
        if (h.hasOwner)
            continue;
        auto *dive = dynamic_cast<THDive *>(job.context.existingObjectWithID(id));
        auto *diver = dive ? dynamic_cast<THDiver *>(dive->objectForKey(THDiveKeys::relationshipDiver)) : nullptr;
        if (diver) {
            h.hasOwner = true;
            h.ownerId = idOf(*diver);
            h.ownerDiverId = diverId(*diver);
            h.firstName = text(*diver, THDiverKeys::firstName);
            h.lastName = text(*diver, THDiverKeys::lastName);
            THLog(QStringLiteral("[UDDF] Using diver %1").arg(diver->displayName()));
        }
        job.context.reset();
    }

    THXMLWriter::Style style;
    style.indent = 4;
    style.spaceBeforeEmptyClose = true;
    style.emptyTextAsPair = true;
    style.spaceBeforeDeclarationClose = true;
    m_writer = std::make_unique<THXMLWriter>(file(), style);
    THXMLWriter &w = *m_writer;
    w.writeDeclaration();
    w.startElement("uddf");
    w.writeAttribute("xmlns", uddfNamespace);
    w.writeAttribute("version", QByteArrayView("3.2.1"));

    THSettings &settings = THSettings::shared();
    auto setting = [&](const QString &key, const QString &fallback) {
        const QString value = settings.stringValue(key);
        return value.isEmpty() ? fallback : value;
    };
    w.startElement("generator");
    w.writeTextElement("name", QStringLiteral("Thalvon"));
    w.writeTextElement("type", QStringLiteral("logbook"));
    w.startElement("manufacturer");
    w.writeAttribute("id", QByteArrayView("thalvon-maker"));
    w.writeTextElement("name", setting(makerNameSetting, QStringLiteral("Thalvon")));
    w.startElement("contact");
    w.writeTextElement("language", QStringLiteral("English"));
    w.writeTextElement("email", setting(makerEmailSetting, QStringLiteral("support@thalvon.org")));
    w.writeTextElement("homepage", setting(makerHomepageSetting, QStringLiteral("https://thalvon.org/")));
    w.endElement();
    w.endElement();
    w.writeTextElement("version", THUtilities::thalvonVersion());
    w.writeTextElement("datetime", stringFromDate(QDateTime::currentDateTime(), QTimeZone::systemTimeZone(), true));
    w.endElement();

    // The owner is written also when no dive has a diver (with empty names, as the schema
    // allows): the gear and the buddies the dives link to are defined under it.
    m_ownerId = h.hasOwner ? h.ownerId : QStringLiteral("thv.owner");
    m_usedIds.insert(m_ownerId);
    w.startElement("diver");
    w.startElement("owner");
    w.writeAttribute("id", m_ownerId);
    w.startElement("personal");
    w.writeTextElement("firstname", h.firstName);
    w.writeTextElement("lastname", h.lastName);
    w.endElement();
    if (!h.gear.isEmpty() || !h.computers.isEmpty()) {
        w.startElement("equipment");
        for (const char *element : pieceOrder) {
            // The computers the dives name without gear: a name and a serial number.
            if (strcmp(element, "divecomputer") == 0) {
                for (auto it = h.computers.constBegin(); it != h.computers.constEnd(); ++it) {
                    w.startElement("divecomputer");
                    w.writeAttribute("id", it.value());
                    w.writeTextElement("name", it.key().first);
                    if (!it.key().second.isEmpty())
                        w.writeTextElement("serialnumber", it.key().second);
                    w.endElement();
                }
            }
            for (const Header::Piece &piece : std::as_const(h.gear)) {
                if (strcmp(pieceElement(piece.type), element) != 0)
                    continue;
                w.startElement(element);
                w.writeAttribute("id", piece.id);
                // A camera keeps its fields in its body.
                const bool camera = strcmp(element, "camera") == 0;
                if (camera) {
                    w.startElement("body");
                    w.writeAttribute("id", piece.id + QStringLiteral("-body"));
                }
                w.writeTextElement("name", piece.display);
                w.startElement("manufacturer");
                w.writeAttribute("id", QStringLiteral("man-") + piece.id);
                w.writeTextElement("name", piece.manufacturer);
                w.endElement();
                w.writeTextElement("model", piece.model);
                w.writeTextElement("serialnumber", piece.serial);
                if (piece.purchased.isValid() || piece.price > 0 || !piece.shop.isEmpty()) {
                    w.startElement("purchase");
                    if (piece.purchased.isValid())
                        w.writeTextElement("datetime",
                                           stringFromDate(piece.purchased, QTimeZone::systemTimeZone(), false)
                                               + QStringLiteral("T00:00:00"));
                    if (piece.price > 0) {
                        w.startElement("price");
                        if (!piece.currency.isEmpty())
                            w.writeAttribute("currency", piece.currency);
                        w.writeCharacters(QString::fromLatin1(fixed2(piece.price)));
                        w.endElement();
                    }
                    if (!piece.shop.isEmpty()) {
                        w.startElement("shop");
                        w.writeAttribute("id", piece.id + QStringLiteral("-shop"));
                        w.writeTextElement("name", piece.shop);
                        w.endElement();
                    }
                    w.endElement();
                }
                if (!piece.notes.isEmpty()) {
                    w.startElement("notes");
                    w.writeCDATAElement("para", piece.notes);
                    w.endElement();
                }
                if (strcmp(element, "suit") == 0)
                    w.writeTextElement("suittype", piece.type.toLower() == QLatin1String("drysuit")
                                                       ? QStringLiteral("dry-suit")
                                                       : QStringLiteral("wet-suit"));
                if (camera)
                    w.endElement();
                w.endElement();
            }
        }
        w.endElement();
    }
    w.endElement(); // owner
    for (auto it = h.buddies.constBegin(); it != h.buddies.constEnd(); ++it) {
        const QString name = it.key().trimmed();
        const qsizetype blank = name.indexOf(QLatin1Char(' '));
        const QString first = blank < 0 ? name : name.left(blank);
        const QString last = blank < 0 ? QString() : name.mid(blank + 1).trimmed();
        if (first.isEmpty())
            continue;
        w.startElement("buddy");
        w.writeAttribute("id", it.value());
        w.startElement("personal");
        w.writeTextElement("firstname", first);
        // The schema wants a last name after the first; a one-word name gets an empty one.
        w.writeTextElement("lastname", last);
        w.endElement();
        w.endElement();
    }
    // The divers of the other dives: UDDF has one owner, so they stand beside the buddies, under
    // ids this program's reader knows as divers (other programs see the people who dived).
    for (auto it = h.divers.constBegin(); it != h.divers.constEnd(); ++it) {
        if ((h.hasOwner && it.key() == h.ownerDiverId) || it->firstName.trimmed().isEmpty())
            continue;
        w.startElement("buddy");
        w.writeAttribute("id", it.key());
        w.startElement("personal");
        w.writeTextElement("firstname", it->firstName.trimmed());
        w.writeTextElement("lastname", it->lastName.trimmed());
        w.endElement();
        w.endElement();
    }
    w.endElement(); // diver

    if (!h.sites.isEmpty()) {
        w.startElement("divesite");
        for (const Header::Site &site : std::as_const(h.sites)) {
            w.startElement("site");
            w.writeAttribute("id", site.id);
            w.writeTextElement("name", site.name);
            w.startElement("geography");
            w.writeTextElement("location", site.location);
            w.startElement("address");
            w.writeTextElement("country", site.country);
            w.endElement();
            if (site.hasPosition) {
                w.writeRawTextElement("latitude", QString::number(site.lat, 'f', 5).toLatin1());
                w.writeRawTextElement("longitude", QString::number(site.lon, 'f', 5).toLatin1());
            }
            if (site.altitude > 0)
                w.writeRawTextElement("altitude", number(site.altitude));
            w.endElement();
            if (!site.notes.isEmpty()) {
                w.startElement("notes");
                w.writeCDATAElement("para", site.notes);
                w.endElement();
            }
            w.endElement();
        }
        w.endElement();
    }

    if (!h.gases.isEmpty()) {
        w.startElement("gasdefinitions");
        for (const Header::Gas &gas : std::as_const(h.gases)) {
            w.startElement("mix");
            w.writeAttribute("id", gas.id);
            w.writeTextElement("name", gas.name);
            w.writeRawTextElement("o2", gasFraction(gas.o2));
            w.writeRawTextElement("n2", gasFraction(gas.n2));
            w.writeRawTextElement("he", gasFraction(gas.he));
            w.endElement();
        }
        w.endElement();
    }
    w.startElement("profiledata");
    if (!w.flush()) {
        *error = w.errorString();
        return false;
    }
    return true;
}

bool THUDDFExporter::writeItem(Job &job, THManagedObject &, qsizetype position, QString *error)
{
    // Dives go out in date order: the item at this position of the sorted list.
    if (position < 1 || size_t(position) > m_header->order.size())
        return true;
    auto *dive = dynamic_cast<THDive *>(job.context.existingObjectWithID(m_header->order[size_t(position - 1)]));
    if (!dive)
        return true;
    writeDive(*dive, int(position));
    if (m_writer->hasError()) {
        *error = m_writer->errorString();
        return false;
    }
    ++job.written;
    return true;
}

void THUDDFExporter::writeDive(THDive &dive, int position)
{
    THXMLWriter &w = *m_writer;
    if (!m_groupOpen || dive.valueForKey(THDiveKeys::repetitiveDiveNumber).toInt() == 1) {
        if (m_groupOpen)
            w.endElement();
        w.startElement("repetitiongroup");
        w.writeAttribute("id", QStringLiteral("repgrp-%1").arg(position));
        m_groupOpen = true;
    }
    w.startElement("dive");
    w.writeAttribute("id", diveId(dive.valueForKey(THDiveKeys::identifier).toString(), text(dive, THDiveKeys::uuid)));

    w.startElement("informationbeforedive");
    auto link = [&w](const QString &ref) {
        w.startElement("link");
        w.writeAttribute("ref", ref);
        w.endElement();
    };
    if (THManagedObject *site = dive.objectForKey(THDiveKeys::relationshipDiveSite))
        link(idOf(*site));
    for (THManagedObject *buddy : dive.objectsForKey(THDiveKeys::relationshipBuddies))
        link(idOf(*buddy));
    // The dive's diver: the document's owner or one of the other divers written beside the
    // buddies (one without a first name has no entry to link to).
    if (THManagedObject *diver = dive.objectForKey(THDiveKeys::relationshipDiver)) {
        const QString id = diverId(*diver);
        if (m_header->hasOwner && id == m_header->ownerDiverId)
            link(m_ownerId);
        else if (!m_header->divers.value(id).firstName.trimmed().isEmpty())
            link(id);
    }
    const int diveNumber = dive.valueForKey(THDiveKeys::diveNumber).toInt();
    const int ofDay = dive.valueForKey(THDiveKeys::repetitiveDiveNumber).toInt();
    if (diveNumber >= 1)
        w.writeRawTextElement("divenumber", integer(diveNumber));
    if (ofDay >= 1)
        w.writeRawTextElement("divenumberofday", integer(ofDay));
    if (dive.rawDate().isValid())
        w.writeTextElement("datetime", stringFromDate(dive.rawDate(), dive.timezone(), true));
    if (const std::optional<double> air = optionalDouble(dive.valueForKey(THDiveKeys::airTemp)))
        w.writeRawTextElement("airtemperature", kelvin(*air));
    w.startElement("surfaceintervalbeforedive");
    const double interval = dive.valueForKey(THDiveKeys::surfaceInterval).toDouble();
    if (interval > 0)
        w.writeRawTextElement("passedtime", integer(qint64(std::llround(interval * 60.0))));
    else
        w.writeEmptyElement("infinity");
    w.endElement();
    w.endElement();

    writeApplicationData(dive);
    writeSamples(dive);

    for (THTankAndGas *row : dive.tanksAndGases()) {
        w.startElement("tankdata");
        if (THGas *gas = row->gas())
            link(idOf(*gas));
        if (THTank *tank = row->tank()) {
            // Cubic metres to the tenth of a millilitre, so that an 11.1 l tank stays one.
            QByteArray volume = QByteArray::number(tank->valueForKey(THTankKeys::size).toDouble() / 1000.0, 'f', 7);
            while (volume.endsWith('0') && !volume.endsWith(".000"))
                volume.chop(1);
            w.writeRawTextElement("tankvolume", volume);
        }
        // The schema wants a begin pressure: a row without pressures gives 0 and no end.
        const std::optional<double> start = optionalDouble(row->valueForKey(THTankAndGasKeys::airStart));
        const std::optional<double> end = optionalDouble(row->valueForKey(THTankAndGasKeys::airEnd));
        w.writeRawTextElement("tankpressurebegin", pascal(start.value_or(0)));
        if (end || start.value_or(0) > 0)
            w.writeRawTextElement("tankpressureend", pascal(end.value_or(0)));
        w.endElement();
    }

    w.startElement("informationafterdive");
    if (const std::optional<double> low = optionalDouble(dive.valueForKey(THDiveKeys::tempLow)))
        w.writeRawTextElement("lowesttemperature", kelvin(*low));
    w.writeRawTextElement("greatestdepth", fixed2(dive.valueForKey(THDiveKeys::maxDepth).toDouble()));
    if (const std::optional<double> average = optionalDouble(dive.valueForKey(THDiveKeys::averageDepth)))
        w.writeRawTextElement("averagedepth", fixed2(*average));
    if (const std::optional<double> metres = measureIn(text(dive, THDiveKeys::visibility), feetUnits, 0.3048))
        w.writeRawTextElement("visibility", number(*metres));
    const QString notes = dive.valueForKey(THDiveKeys::notes).toString();
    if (!notes.isEmpty()) {
        w.startElement("notes");
        w.writeCDATAElement("para", notes);
        w.endElement();
    }
    const int rating = dive.valueForKey(THDiveKeys::rating).toInt();
    if (rating > 0) {
        w.startElement("rating");
        w.writeRawTextElement("ratingvalue", integer(qMin(rating, 5) * 2));
        w.endElement();
    }
    w.writeRawTextElement("diveduration", fixed2(dive.valueForKey(THDiveKeys::totalDuration).toDouble()));
    const std::optional<double> lead = measureIn(text(dive, THDiveKeys::weight), poundUnits, 0.45359237);
    const QList<THManagedObject *> gear = dive.objectsForKey(THDiveKeys::relationshipGearItems);
    const std::optional<std::pair<QString, QString>> computer = ownComputerOf(dive);
    if (lead || !gear.isEmpty() || computer) {
        w.startElement("equipmentused");
        if (lead)
            w.writeRawTextElement("leadquantity", number(*lead));
        for (THManagedObject *item : gear)
            link(idOf(*item));
        // After the gear: the dive's own computer is the one a reader is left with.
        if (computer)
            link(m_header->computers.value(*computer));
        w.endElement();
    }
    w.endElement();
    w.endElement(); // dive
}

QString THUDDFExporter::diverId(const THManagedObject &diver)
{
    return QStringLiteral("diver-") + diver.valueForKey(THDiverKeys::uuid).toString();
}

// What UDDF has no element for, in this program's own namespace for its own reader: the dive's
// texts, its gas model, the circuit of each tank row and every event as stored (kind, time and
// text). UDDF 3.2 admits in applicationdata only the containers of the programs it names, each
// holding elements of a namespace of their own; the data rides in the first of them, and every
// reader that does not know the namespace passes it by.
void THUDDFExporter::writeApplicationData(THDive &dive)
{
    THXMLWriter &w = *m_writer;
    w.startElement("applicationdata");
    w.startElement("decotrainer");
    w.startElement("th:dive");
    w.writeAttribute("xmlns:th", uddfApplicationNamespace());
    for (const QString &key : uddfApplicationTexts()) {
        const QString value = dive.valueForKey(key).toString();
        if (value.isEmpty())
            continue;
        w.startElement("th:text");
        w.writeAttribute("key", key);
        w.writeCharacters(value);
        w.endElement();
    }
    const QList<THTankAndGas *> rows = dive.tanksAndGases();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString supply = rows[i]->valueForKey(THTankAndGasKeys::supplyType).toString();
        if (supply.isEmpty())
            continue;
        w.startElement("th:supply");
        w.writeAttribute("row", QString::number(i + 1));
        w.writeCharacters(supply);
        w.endElement();
    }
    // Each row's time as stored: the gas switches give back rows breathed one after the other,
    // not rows breathed together.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const std::optional<double> duration = optionalDouble(rows[i]->valueForKey(THTankAndGasKeys::duration));
        if (!duration || !std::isfinite(*duration))
            continue;
        w.startElement("th:duration");
        w.writeAttribute("row", QString::number(i + 1));
        w.writeCharacters(QString::number(*duration, 'g', 15));
        w.endElement();
    }
    QList<THEvent *> events;
    for (THManagedObject *object : dive.objectsForKey(THDiveKeys::relationshipDiveToEvents))
        if (auto *event = dynamic_cast<THEvent *>(object); event && event->type() != THEventTypeImage)
            events.append(event);
    // In time order, then by kind and text, so that the file does not depend on the store's order.
    std::stable_sort(events.begin(), events.end(), [](THEvent *a, THEvent *b) {
        if (a->time() != b->time())
            return a->time() < b->time();
        if (a->type() != b->type())
            return a->type() < b->type();
        return a->detail() < b->detail();
    });
    for (THEvent *event : events) {
        w.startElement("th:event");
        w.writeAttribute("type", QString::number(event->type()));
        w.writeAttribute("time", QString::number(event->time(), 'g', 15));
        w.writeCharacters(event->detail());
        w.endElement();
    }
    w.endElement();
    w.endElement();
    w.endElement();
}

// The profile as stored, one waypoint per sample, with what the dive's flags and the blob's
// options say it carries; the gas switches of the tank rows and the dive's alarms on the first
// waypoint at or after their times; the dive's CNS on the last waypoint. Every waypoint has a
// depth, as other programs expect.
void THUDDFExporter::writeSamples(THDive &dive)
{
    THXMLWriter &w = *m_writer;
    const std::vector<THSample> samples = dive.actualSamples();
    const THSampleOptions options = dive.sampleOptions();
    auto carries = [&](const QString &flag, THSampleOption option) {
        return dive.valueForKey(flag).toBool() || (options & option) != 0;
    };
    // Temperatures only where the profile holds readings: flag and blob must agree.
    const bool withTemp = THProfileTemperatures::holdsReadings(dive);
    const bool withAir = carries(THDiveKeys::hasAir, THSampleOptionAir);
    const bool withPPO2 = carries(THDiveKeys::hasPPO2, THSampleOptionPPO2);
    const bool withNDT = carries(THDiveKeys::hasNDT, THSampleOptionNDT);
    const std::optional<double> cns = optionalDouble(dive.valueForKey(THDiveKeys::cns));

    struct Alarm {
        double time;
        const char *name;
    };
    std::vector<Alarm> alarms;
    // The set points the computer was switched to, in pascals.
    std::vector<std::pair<double, double>> setPoints;
    for (THManagedObject *object : dive.objectsForKey(THDiveKeys::relationshipDiveToEvents)) {
        auto *event = dynamic_cast<THEvent *>(object);
        if (!event)
            continue;
        if (const char *name = alarmOf(*event))
            alarms.push_back(Alarm{event->time(), name});
        const int type = event->type();
        if (type == THEventTypeSetPoint || type == THEventTypeSetPointLow || type == THEventTypeSetPointHigh) {
            const std::optional<double> bar = firstNumberIn(event->detail());
            if (bar && std::isfinite(*bar) && *bar > 0 && *bar < 10)
                setPoints.emplace_back(event->time(), *bar * 100000.0);
        }
    }
    std::stable_sort(alarms.begin(), alarms.end(), [](const Alarm &a, const Alarm &b) { return a.time < b.time; });
    std::stable_sort(setPoints.begin(), setPoints.end());
    const char *diveMode = diveModeOf(dive.valueForKey(THDiveKeys::gasModel).toString());

    // The rows that were breathed from, each from the end of the rows before it; with none, the
    // first row is the gas of the whole dive. A later row that lasts the whole dive was breathed
    // beside the others (a logbook that notes no times gives every cylinder the dive's duration):
    // it is no switch, and the rows after it start where they would without it. UDDF switches
    // mixes, not cylinders, so the cylinders breathed together have no element of their own;
    // this program's part of the dive keeps each row's duration.
    struct Switch {
        double start;
        QString ref;
    };
    std::vector<Switch> switches;
    const QList<THTankAndGas *> rows = dive.tanksAndGases();
    auto refOf = [](THTankAndGas *row) { return row->gas() ? idOf(*row->gas()) : QString(); };
    const double whole = dive.valueForKey(THDiveKeys::totalDuration).toDouble();
    double rowStart = 0;
    for (THTankAndGas *row : rows) {
        const double duration = row->valueForKey(THTankAndGasKeys::duration).toDouble();
        if (!(duration > 0))
            continue;
        if (!switches.empty() && whole > 0 && duration >= whole)
            continue;
        switches.push_back(Switch{rowStart, refOf(row)});
        rowStart += duration;
    }
    if (switches.empty() && !rows.isEmpty())
        switches.push_back(Switch{0, refOf(rows.first())});

    if (samples.empty())
        return;
    w.startElement("samples");
    size_t nextAlarm = 0, nextSwitch = 0, nextSetPoint = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const THSample &s = samples[i];
        const double time = double(s.time);
        const bool last = i + 1 == samples.size();
        w.startElement("waypoint");
        // An alarm stands on the first waypoint at or after its time (the last for later ones).
        while (nextAlarm < alarms.size() && (alarms[nextAlarm].time <= time || last)) {
            w.writeTextElement("alarm", QLatin1String(alarms[nextAlarm].name));
            ++nextAlarm;
        }
        if (last && cns)
            w.writeRawTextElement("cns", fixed2(*cns));
        if (withPPO2)
            w.writeRawTextElement("calculatedpo2", fixed2(double(s.ppo2) * 100000.0));
        w.writeRawTextElement("depth", fixed2(double(s.depth)));
        w.writeRawTextElement("divetime", fixed2(time));
        // One set point a waypoint: the last one switched to at or before it.
        std::optional<double> setPoint;
        while (nextSetPoint < setPoints.size() && (setPoints[nextSetPoint].first <= time || last))
            setPoint = setPoints[nextSetPoint++].second;
        if (setPoint) {
            w.startElement("setpo2");
            w.writeAttribute("setby", QByteArrayView("computer"));
            w.writeCharacters(QString::fromLatin1(fixed2(*setPoint)));
            w.endElement();
        }
        // At most one switch on a waypoint: the first gas on the first one, each later one on the
        // first waypoint at or after its row's start.
        if (nextSwitch < switches.size() && (nextSwitch == 0 || time >= switches[nextSwitch].start)) {
            if (!switches[nextSwitch].ref.isEmpty()) {
                w.startElement("switchmix");
                w.writeAttribute("ref", switches[nextSwitch].ref);
                w.endElement();
            }
            ++nextSwitch;
        }
        if (withAir)
            w.writeRawTextElement("tankpressure", pascal(s.air));
        if (withTemp)
            w.writeRawTextElement("temperature", kelvin(double(s.temp)));
        if (i == 0 && diveMode) {
            w.startElement("divemode");
            w.writeAttribute("type", QByteArrayView(diveMode));
            w.endElement();
        }
        if (withNDT)
            w.writeRawTextElement("nodecotime", integer(qint64(s.ndt) * 60));
        w.endElement();
    }
    w.endElement();
}

bool THUDDFExporter::writeFooter(Job &, QString *error)
{
    if (m_groupOpen)
        m_writer->endElement();
    m_writer->endElement(); // profiledata
    m_writer->endElement(); // uddf
    const bool ok = m_writer->flush();
    if (!ok)
        *error = m_writer->errorString();
    m_writer.reset();
    m_header.reset();
    THLog(QStringLiteral("[UDDF] Export complete"));
    return ok;
}

QString THUDDFExporter::progressText(qsizetype position, qsizetype total) const
{
    return QStringLiteral("Exporting %1% Complete...").arg(total > 0 ? int(100 * (position - 1) / total) : 0);
}

QString THUDDFExporter::errorTitle() const
{
    return THLocalized(QStringLiteral("ErrorWritingUDCF"));
}

QString THUDDFExporter::errorMessage(const QString &detail) const
{
    return detail;
}

void THUDDFExporter::complete(THExportHost &host, quint64 count, THExportOutcome outcome)
{
    host.uddfDidFinishExporting(count, outcome);
}
