#include "THUDDFExporter.h"

#include "interchange/THInterchangeFormat.h"
#include "interchange/THXMLWriter.h"
#include "model/THBuddy.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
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

#include <QMap>
#include <algorithm>

using namespace THInterchangeFormat;

namespace {

const QString uddfNamespace = QStringLiteral("http://www.streit.cc/uddf/3.2/");

QString idOf(const THManagedObject &object)
{
    return QStringLiteral("id-") + object.valueForKey(QStringLiteral("uuid")).toString();
}

QString text(const THManagedObject &object, const char *key)
{
    return object.valueForKey(QLatin1String(key)).toString();
}

QByteArray pascal(double psi)
{
    return fixed2(psi * THUnitConstants::kBarPerPsi * 100000.0);
}

QByteArray gasFraction(double percent)
{
    return fixed2(percent > 0 ? percent / 100.0 : percent);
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

}

// What the header sections need, gathered before the first dive is written.
struct THUDDFExporter::Header {
    struct Piece {
        QString id, type, display, manufacturer, model, serial, notes, shop, currency;
        QDateTime purchased;
        double price = 0;
    };
    struct Site {
        QString id, name, country, location;
        bool hasPosition = false;
        double lat = 0, lon = 0;
    };
    struct Gas {
        QString id, name;
        double o2 = 0, n2 = 0, he = 0;
    };
    bool hasOwner = false;
    QString ownerId, firstName, lastName;
    QMap<QString, Piece> gear; // by id
    QMap<QString, QString> buddies; // name -> id (sorted by name)
    QMap<QString, Site> sites;
    QMap<QString, Gas> gases;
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

    // First pass: the dives in date order and the header's objects, as plain values.
    std::vector<std::pair<QDateTime, THManagedObjectID>> dated;
    for (const THManagedObjectID &id : job.options.objectIds) {
        auto *dive = dynamic_cast<THDive *>(job.context.existingObjectWithID(id));
        if (!dive)
            continue;
        dated.emplace_back(dive->date(), id);
        for (THManagedObject *object : dive->objectsForKey(QStringLiteral("relationshipGearItems"))) {
            auto *item = dynamic_cast<THGearItem *>(object);
            if (!item || h.gear.contains(idOf(*item)))
                continue;
            Header::Piece piece;
            piece.id = idOf(*item);
            piece.type = text(*item, "type");
            piece.display = item->displayValue();
            piece.manufacturer = text(*item, "manufacturer");
            piece.model = text(*item, "name");
            piece.serial = text(*item, "serial");
            piece.notes = text(*item, "notes");
            piece.shop = text(*item, "purchasedFrom");
            piece.currency = text(*item, "currency");
            piece.purchased = item->valueForKey(QStringLiteral("datePurchase")).toDateTime();
            piece.price = item->valueForKey(QStringLiteral("price")).toDouble();
            h.gear.insert(piece.id, piece);
        }
        for (THManagedObject *buddy : dive->objectsForKey(QStringLiteral("relationshipBuddies")))
            h.buddies.insert(text(*buddy, "name"), idOf(*buddy));
        if (auto *site = dynamic_cast<THDiveSite *>(dive->objectForKey(QStringLiteral("relationshipDiveSite")))) {
            Header::Site s{idOf(*site),
                           text(*site, "name"),
                           text(*site, "country"),
                           text(*site, "location"),
                           site->hasGPS(),
                           site->valueForKey(QStringLiteral("gpsLat")).toDouble(),
                           site->valueForKey(QStringLiteral("gpsLon")).toDouble()};
            h.sites.insert(s.id, s);
        }
        for (THTankAndGas *row : dive->tanksAndGases()) {
            if (THGas *gas = row->gas()) {
                h.gases.insert(idOf(*gas),
                               Header::Gas{idOf(*gas), gas->displayName(),
                                           gas->valueForKey(QStringLiteral("oxygen")).toDouble(), gas->nitrogen(),
                                           gas->valueForKey(QStringLiteral("helium")).toDouble()});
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
        auto *diver = dive ? dynamic_cast<THDiver *>(dive->objectForKey(QStringLiteral("relationshipDiver"))) : nullptr;
        if (diver) {
            h.hasOwner = true;
            h.ownerId = idOf(*diver);
            h.firstName = text(*diver, "firstName");
            h.lastName = text(*diver, "lastName");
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

    if (h.hasOwner) {
        w.startElement("diver");
        w.startElement("owner");
        w.writeAttribute("id", h.ownerId);
        w.startElement("personal");
        w.writeTextElement("firstname", h.firstName);
        w.writeTextElement("lastname", h.lastName);
        w.endElement();
        if (!h.gear.isEmpty()) {
            w.startElement("equipment");
            for (const char *element : pieceOrder) {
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
            const qsizetype blank = it.key().indexOf(QLatin1Char(' '));
            const QString first = blank < 0 ? it.key() : it.key().left(blank);
            const QString last = blank < 0 ? QString() : it.key().mid(blank + 1);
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
        w.endElement(); // diver
    }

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
            w.endElement();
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
    if (!m_groupOpen || dive.valueForKey(QStringLiteral("repetitiveDiveNumber")).toInt() == 1) {
        if (m_groupOpen)
            w.endElement();
        w.startElement("repetitiongroup");
        w.writeAttribute("id", QStringLiteral("repgrp-%1").arg(position));
        m_groupOpen = true;
    }
    w.startElement("dive");
    w.writeAttribute("id", idOf(dive));

    w.startElement("informationbeforedive");
    if (THManagedObject *site = dive.objectForKey(QStringLiteral("relationshipDiveSite"))) {
        w.startElement("link");
        w.writeAttribute("ref", idOf(*site));
        w.endElement();
    }
    for (THManagedObject *buddy : dive.objectsForKey(QStringLiteral("relationshipBuddies"))) {
        w.startElement("link");
        w.writeAttribute("ref", idOf(*buddy));
        w.endElement();
    }
    const int number = dive.valueForKey(QStringLiteral("diveNumber")).toInt();
    const int ofDay = dive.valueForKey(QStringLiteral("repetitiveDiveNumber")).toInt();
    if (number >= 1)
        w.writeRawTextElement("divenumber", integer(number));
    if (ofDay >= 1)
        w.writeRawTextElement("divenumberofday", integer(ofDay));
    if (dive.rawDate().isValid())
        w.writeTextElement("datetime", stringFromDate(dive.rawDate(), dive.timezone(), true));
    w.startElement("surfaceintervalbeforedive");
    const double interval = dive.valueForKey(QStringLiteral("surfaceInterval")).toDouble();
    if (interval > 0)
        w.writeRawTextElement("passedtime", integer(qint64(std::llround(interval * 60.0))));
    else
        w.writeEmptyElement("infinity");
    w.endElement();
    w.endElement();

    const std::vector<THSample> samples = dive.actualSamples();
    const QList<THTankAndGas *> rows = dive.tanksAndGases();
    const bool hasTemp = dive.valueForKey(QStringLiteral("hasTemp")).toBool();
    const bool hasAir = dive.valueForKey(QStringLiteral("hasAir")).toBool();
    if (!samples.empty()) {
        w.startElement("samples");
        w.startElement("waypoint");
        w.writeRawTextElement("depth", "0.0");
        w.writeRawTextElement("divetime", "0.0");
        double gasTime = 0;
        qsizetype gasIndex = 0;
        if (!rows.isEmpty() && rows.first()->gas()) {
            w.startElement("switchmix");
            w.writeAttribute("ref", idOf(*rows.first()->gas()));
            w.endElement();
        }
        if (!rows.isEmpty())
            gasTime = rows.first()->valueForKey(QStringLiteral("duration")).toDouble();
        w.endElement();
        for (const THSample &s : samples) {
            if (s.time == 0 && s.depth == 0)
                continue;
            w.startElement("waypoint");
            w.writeRawTextElement("depth", fixed2(double(s.depth)));
            w.writeRawTextElement("divetime", fixed2(double(s.time)));
            if (s.time > gasTime) {
                ++gasIndex;
                if (gasIndex < rows.size()) {
                    if (THGas *gas = rows.at(gasIndex)->gas()) {
                        w.startElement("switchmix");
                        w.writeAttribute("ref", idOf(*gas));
                        w.endElement();
                    }
                    gasTime += rows.at(gasIndex)->valueForKey(QStringLiteral("duration")).toDouble();
                }
            }
            if (hasAir)
                w.writeRawTextElement("tankpressure", pascal(s.air));
            if (hasTemp)
                w.writeRawTextElement("temperature", fixed2(s.temp + 273.15));
            w.endElement();
        }
        if (samples.back().depth > 0) {
            w.startElement("waypoint");
            w.writeRawTextElement("depth", "0.0");
            w.writeRawTextElement("divetime",
                                  fixed2(double(int(dive.valueForKey(QStringLiteral("sampleInterval")).toDouble()))
                                         + samples.back().time));
            w.endElement();
        }
        w.endElement();
    }

    for (THTankAndGas *row : rows) {
        w.startElement("tankdata");
        if (THGas *gas = row->gas()) {
            w.startElement("link");
            w.writeAttribute("ref", idOf(*gas));
            w.endElement();
        }
        if (THTank *tank = row->tank()) {
            char buffer[32];
            snprintf(buffer, sizeof buffer, "%.3f", tank->valueForKey(QStringLiteral("size")).toDouble() / 1000.0);
            w.writeRawTextElement("tankvolume", buffer);
        }
        const double start = row->valueForKey(QStringLiteral("airStart")).toDouble();
        if (start > 0) {
            w.writeRawTextElement("tankpressurebegin", pascal(start));
            w.writeRawTextElement("tankpressureend", pascal(row->valueForKey(QStringLiteral("airEnd")).toDouble()));
        } else {
            w.writeRawTextElement("tankpressurebegin", "0.00");
        }
        w.endElement();
    }

    w.startElement("informationafterdive");
    if (const std::optional<double> low = optionalDouble(dive.valueForKey(QStringLiteral("tempLow"))))
        w.writeRawTextElement("lowesttemperature", fixed2(*low + 273.15));
    w.writeRawTextElement("greatestdepth", fixed2(dive.valueForKey(QStringLiteral("maxDepth")).toDouble()));
    const QString notes = dive.valueForKey(QStringLiteral("notes")).toString();
    if (!notes.isEmpty()) {
        w.startElement("notes");
        w.writeCDATAElement("para", notes);
        w.endElement();
    }
    const int rating = dive.valueForKey(QStringLiteral("rating")).toInt();
    if (rating > 0) {
        w.startElement("rating");
        w.writeRawTextElement("ratingvalue", integer(rating * 2));
        w.endElement();
    }
    w.writeRawTextElement("diveduration", fixed2(dive.valueForKey(QStringLiteral("totalDuration")).toDouble()));
    const QList<THManagedObject *> gear = dive.objectsForKey(QStringLiteral("relationshipGearItems"));
    if (!gear.isEmpty()) {
        w.startElement("equipmentused");
        for (THManagedObject *item : gear) {
            w.startElement("link");
            w.writeAttribute("ref", idOf(*item));
            w.endElement();
        }
        w.endElement();
    }
    w.endElement();
    w.endElement(); // dive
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
