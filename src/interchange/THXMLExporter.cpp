/*
 * Streams dives as an XML logbook, one dive element after another under a single root, with
 * depths, temperatures and pressures converted to the job's units. One writer carries the state:
 * writeHeader creates it on the job's file and leaves the root element open, writeItem adds a dive
 * through writeDive, and writeFooter closes the root and drops the writer. The calls must come in
 * that order, since the later steps use the writer without checking that it exists. Missing values
 * mostly become empty elements rather than being left out, so the dives keep the same outline.
 */
#include "THXMLExporter.h"

#include "interchange/THInterchangeFormat.h"
#include "interchange/THProfileTemperatures.h"
#include "interchange/THXMLLogbook.h"
#include "interchange/THXMLWriter.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THEvent.h"
#include "model/THGas.h"
#include "model/THGearItem.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "model/THEntityKeys.h"

#include <algorithm>

using namespace THInterchangeFormat;

namespace {

QString textOf(const THManagedObject &object, const QString &key)
{
    // A missing value is an invalid QVariant, whose toString is an empty string, so callers get an
    // empty element without testing for it.
    return object.valueForKey(key).toString();
}

void writeText(THXMLWriter &w, const char *element, const THManagedObject &object, const QString &key)
{
    w.writeTextElement(element, textOf(object, key));
}

// The display value of a stored measurement; absent stays absent.
std::optional<double> converted(const QVariant &stored, double (THInterchangeUnits::*convert)(double) const,
                                const THInterchangeUnits &units)
{
    const std::optional<double> value = optionalDouble(stored);
    // The check has to come before the conversion: an absent value treated as 0 would come out as
    // a real reading.
    if (!value)
        return std::nullopt;
    // The conversion is passed as a pointer to member, so one helper serves both depth and
    // temperature.
    return (units.*convert)(*value);
}

// Tags, dive types and buddies all keep their name under the same key.
void writeNamedSet(THXMLWriter &w, const char *element, const char *child, const THDive &dive,
                   const QString &relationship)
{
    // The enclosing element is written even when the set is empty.
    w.startElement(element);
    for (THManagedObject *object : dive.objectsForKey(relationship))
        writeText(w, child, *object, THTagKeys::name);
    w.endElement();
}

}

THXMLExporter::THXMLExporter() = default;
THXMLExporter::~THXMLExporter() = default;

bool THXMLExporter::exportXMLWithFilename(const QString &filename, const QList<THManagedObjectID> &diveIds)
{
    return startExport(filename, diveIds);
}

bool THXMLExporter::writeHeader(Job &job, QString *error)
{
    m_writer = std::make_unique<THXMLWriter>(file());
    m_writer->writeDeclaration();
    m_writer->writeDoctype(THXMLLogbook::rootElement, THXMLLogbook::doctypeSystemIdentifier);
    // The root stays open across all writeItem calls; its matching endElement is in writeFooter.
    m_writer->startElement(THXMLLogbook::rootElement);
    m_writer->writeTextElement("units", job.units.name());
    m_writer->writeTextElement("schema", THXMLLogbook::schemaVersion);
    // Flushing here brings up a file that cannot be written before the first dive is converted.
    if (!m_writer->flush()) {
        *error = m_writer->errorString();
        return false;
    }
    return true;
}

bool THXMLExporter::writeItem(Job &job, THManagedObject &item, qsizetype, QString *error)
{
    auto *dive = dynamic_cast<THDive *>(&item);
    // An object that is not a dive is passed over as a success, so it neither stops the export nor
    // adds to the written count.
    if (!dive)
        return true;
    writeDive(job, *dive);
    // writeDive returns nothing, so the writer's error state is the only sign that part of the
    // dive failed to go out.
    if (m_writer->hasError()) {
        *error = m_writer->errorString();
        return false;
    }
    // Counted only after the error check, so a dive that failed is not included.
    ++job.written;
    return true;
}

bool THXMLExporter::writeFooter(Job &, QString *error)
{
    m_writer->endElement();
    m_writer->writeCharacters(QStringLiteral("\n"));
    const bool ok = m_writer->flush();
    // The error text must be read before the reset below, which destroys the writer that holds it.
    if (!ok)
        *error = m_writer->errorString();
    m_writer.reset();
    return ok;
}

void THXMLExporter::writeDive(const Job &job, THDive &dive)
{
    THXMLWriter &w = *m_writer;
    const THInterchangeUnits &units = job.units;
    w.startElement("dive");

    const QDateTime start = dive.date();
    // The time is on the 24-hour clock with no zone or offset, so five past two in the afternoon
    // reads 14:05:00. An invalid date gives an empty element.
    w.writeTextElement("date", start.isValid() ? start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString());
    writeText(w, "identifier", dive, THDiveKeys::identifier);
    w.writeRawTextElement("diveNumber", number(dive.valueForKey(THDiveKeys::diveNumber)));
    // toInt turns an unset rating into 0, so unrated dives are not told apart from those rated 0.
    w.writeRawTextElement("rating", integer(dive.valueForKey(THDiveKeys::rating).toInt()));
    w.writeRawTextElement("repetitiveDive", number(dive.valueForKey(THDiveKeys::repetitiveDiveNumber)));
    auto *diver = dynamic_cast<THDiver *>(dive.objectForKey(THDiveKeys::relationshipDiver));
    w.writeTextElement("diver", diver ? diver->displayName() : QString());
    writeText(w, "computer", dive, THDiveKeys::computer);
    writeText(w, "serial", dive, THDiveKeys::computerSerial);
    w.writeRawTextElement("maxDepth",
                          fixed2(converted(dive.valueForKey(THDiveKeys::maxDepth), &THInterchangeUnits::depth, units)));
    w.writeRawTextElement("averageDepth", fixed2(converted(dive.valueForKey(THDiveKeys::averageDepth),
                                                           &THInterchangeUnits::depth, units)));
    w.writeRawTextElement("cns", fixed2(optionalDouble(dive.valueForKey(THDiveKeys::cns))));
    writeText(w, "decoModel", dive, THDiveKeys::decoModel);
    w.writeRawTextElement("duration", number(dive.valueForKey(THDiveKeys::totalDuration)));
    writeText(w, "gasModel", dive, THDiveKeys::gasModel);
    w.writeRawTextElement("surfaceInterval", number(dive.valueForKey(THDiveKeys::surfaceInterval)));
    w.writeRawTextElement("sampleInterval", number(dive.valueForKey(THDiveKeys::sampleInterval)));
    // The first entry spells out std::pair so that the list's type can be deduced; the others
    // convert to it. Keys are held by address, which avoids copying the strings.
    for (const auto &[element, key] : {std::pair{"tempAir", &THDiveKeys::airTemp},
                                       {"tempHigh", &THDiveKeys::tempHigh},
                                       {"tempLow", &THDiveKeys::tempLow}})
        w.writeRawTextElement(element,
                              fixed2(converted(dive.valueForKey(*key), &THInterchangeUnits::temperature, units)));
    writeText(w, "visibility", dive, THDiveKeys::visibility);
    writeText(w, "weight", dive, THDiveKeys::weight);
    // With the filter setting on, the notes text is withheld but its element remains.
    if (THSettings::shared().boolValue(THXMLLogbook::filterNotesSetting))
        w.writeEmptyElement("notes");
    else
        w.writeCDATAElement("notes", textOf(dive, THDiveKeys::notes));
    writeText(w, "diveMaster", dive, THDiveKeys::diveMaster);
    writeText(w, "diveOperator", dive, THDiveKeys::diveOperator);
    writeText(w, "skipper", dive, THDiveKeys::boatCaptain);
    writeText(w, "boat", dive, THDiveKeys::boatName);
    writeText(w, "weather", dive, THDiveKeys::weather);
    writeText(w, "current", dive, THDiveKeys::current);
    writeText(w, "surfaceConditions", dive, THDiveKeys::surfaceConditions);
    writeText(w, "entryType", dive, THDiveKeys::entryType);

    // A dive without a site still gets this element, with no children.
    w.startElement("site");
    if (auto *site = dynamic_cast<THDiveSite *>(dive.objectForKey(THDiveKeys::relationshipDiveSite))) {
        // Each string is both the element name and the model key, so renaming one in the model
        // would also change the file format.
        for (const char *key : {"country", "location", "name", "bodyOfWater", "waterType", "difficulty"})
            writeText(w, key, *site, key);
        w.writeRawTextElement("altitude", number(site->valueForKey(THDiveSiteKeys::altitude)));
        w.writeTextElement("lat", site->displayLatitude());
        w.writeTextElement("lon", site->displayLongitude());
    }
    w.endElement();

    writeNamedSet(w, "tags", "tag", dive, THDiveKeys::relationshipTags);
    writeNamedSet(w, "types", "type", dive, THDiveKeys::relationshipDiveTypes);
    writeNamedSet(w, "buddies", "buddy", dive, THDiveKeys::relationshipBuddies);

    w.startElement("gear");
    for (THManagedObject *item : dive.objectsForKey(THDiveKeys::relationshipGearItems)) {
        w.startElement("item");
        // As with the site, these names serve as element and key at once.
        for (const char *key : {"type", "manufacturer", "name", "serial"})
            writeText(w, key, *item, key);
        w.endElement();
    }
    w.endElement();

    w.startElement("gases");
    for (THTankAndGas *row : dive.tanksAndGases()) {
        w.startElement("gas");
        // An absent pressure stays absent (an empty element), as the dive's absent values do.
        for (const auto &[element, key] :
             {std::pair{"pressureStart", &THTankAndGasKeys::airStart}, {"pressureEnd", &THTankAndGasKeys::airEnd}}) {
            const std::optional<double> psi = optionalDouble(row->valueForKey(*key));
            // The test is for presence, not for a nonzero value: a stored pressure of 0 is still
            // converted and written.
            w.writeRawTextElement(element, psi ? fixed2(units.pressure(*psi)) : QByteArray());
        }
        // Either may be null. The row then keeps its full set of children, with those of the
        // missing gas or tank left empty.
        THGas *gas = row->gas();
        THTank *tank = row->tank();
        // The cast drops the fraction instead of rounding, so 32.7 is written as 32.
        w.writeRawTextElement("oxygen", gas ? integer(qint64(gas->valueForKey(THGasKeys::oxygen).toDouble())) : "");
        w.writeRawTextElement("helium", gas ? integer(qint64(gas->valueForKey(THGasKeys::helium).toDouble())) : "");
        w.writeRawTextElement("double", integer(row->valueForKey(THTankAndGasKeys::isDouble).toBool() ? 1 : 0));
        // As stored: whole numbers as such ("12"), others with their decimals ("11.1"), which an
        // older reader reads as their whole part.
        w.writeRawTextElement("tankSize", tank ? number(tank->valueForKey(THTankKeys::size)) : "");
        w.writeRawTextElement("workingPressure", tank ? number(tank->valueForKey(THTankKeys::workingPressure)) : "");
        writeText(w, "supplyType", *row, THTankAndGasKeys::supplyType);
        w.writeRawTextElement("duration", integer(qint64(row->valueForKey(THTankAndGasKeys::duration).toDouble())));
        w.writeTextElement("tankName", tank ? tank->displayName() : QString());
        w.endElement();
    }
    w.endElement();

    // A profile without temperature readings writes its samples' temperatures empty.
    const bool withTemperatures = THProfileTemperatures::holdsReadings(dive);
    w.startElement("samples");
    for (const THSample &s : dive.actualSamples()) {
        w.startElement("sample");
        w.writeRawTextElement("time", fixed2(double(s.time)));
        w.writeRawTextElement("depth", fixed2(units.depth(s.depth)));
        w.writeRawTextElement("pressure", fixed2(units.pressure(s.air)));
        // The choice is made once for the whole profile, so either every sample carries a
        // temperature or none does.
        w.writeRawTextElement("temperature", withTemperatures ? fixed2(units.temperature(s.temp)) : QByteArray());
        w.writeRawTextElement("ppo2", fixed2(double(s.ppo2)));
        w.writeRawTextElement("ndt", integer(s.ndt));
        w.endElement();
    }
    w.endElement();

    QList<THEvent *> events;
    for (THManagedObject *object : dive.objectsForKey(THDiveKeys::relationshipDiveToEvents)) {
        auto *event = dynamic_cast<THEvent *>(object);
        // Image events are left out, as is any object that fails the cast.
        if (event && event->type() != THEventTypeImage)
            events.append(event);
    }
    // The relationship's order is not relied on. A stable sort keeps events of equal time in the
    // order they were gathered: times 60, 30, 60 become 30, 60, 60 with the two at 60 not swapped.
    std::stable_sort(events.begin(), events.end(), [](THEvent *a, THEvent *b) { return a->time() < b->time(); });
    w.startElement("events");
    for (THEvent *event : events) {
        w.startElement("event");
        // The type goes out as its number, while the name below carries the display text for the
        // same event.
        w.writeRawTextElement("type", integer(event->type()));
        w.writeRawTextElement("time", fixed2(event->time()));
        w.writeTextElement("detail", event->detail());
        w.writeTextElement("name", event->displayType());
        w.endElement();
    }
    w.endElement();

    // Closes the dive element opened at the top; the call before it closed the events.
    w.endElement();
}

QString THXMLExporter::errorTitle() const
{
    return THLocalized(QStringLiteral("ErrorWritingXML"));
}

QString THXMLExporter::errorMessage(const QString &detail) const
{
    // The detail replaces the lowest-numbered place marker, so each translation of this text needs
    // one, such as %1.
    return THLocalized(QStringLiteral("ErrorWritingXMLMsg")).arg(detail);
}

void THXMLExporter::complete(THExportHost &host, quint64 count, THExportOutcome outcome)
{
    host.xmlDidFinishExporting(count, outcome);
}
