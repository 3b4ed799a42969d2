/*
 * Translates elements of the XML logbook into plain structures without touching the store.
 * logbookElementAction tells the stream reader which elements to collect; isMetric, gearFromNode
 * and diveFromNode then turn those into a unit flag, a gear record and a dive. Depths come out in
 * metres, the dive's temperatures in degrees Celsius and its start and end pressures in psi,
 * whichever unit system the file uses. No state is kept between calls, so the caller passes in the
 * unit flag and the dive's place in the file each time.
 */
#include "THOldXmlDecoder.h"

#include "foreign/THForeignText.h"
#include "interchange/THXMLNode.h"
#include "model/THEntitySupport.h"
#include "platform/THCheckedNumbers.h"
#include "samples/THSampleTemperatures.h"
#include "util/THUnitConstants.h"

#include <algorithm>

#include <strings.h>

namespace {

// A missing or unreadable attribute reads as 0, so callers that must tell "absent" from "zero"
// test the attribute for null themselves.
double decimal(const THXMLNode &node, const char *name)
{
    return THForeignText::leadingDecimal(node.attribute(name)).value_or(0.0);
}

// A sample's value; none (0) beyond what a sample holds.
float sampleValue(double value)
{
    return THCheckedNumbers::toFloat(value).value_or(0.0f);
}

int integer(const THXMLNode &node, const char *name)
{
    return int(THEntitySupport::leadingInteger(node.attribute(name)));
}

}

THXMLStreamReader::Action THOldXmlDecoder::logbookElementAction(const std::vector<const char *> &path)
{
    // The root element is entered whatever it is called. Only its direct children are candidates
    // for collecting, so a "gear" element inside a dive arrives as part of that dive and not as a
    // separate item.
    if (path.size() == 1)
        return THXMLStreamReader::Action::Descend;
    const char *name = path.back();
    if (path.size() == 2
        && (strcasecmp(name, "prefs") == 0 || strcasecmp(name, "gear") == 0 || strcasecmp(name, "dive") == 0))
        return THXMLStreamReader::Action::Collect;
    return THXMLStreamReader::Action::Skip;
}

bool THOldXmlDecoder::isMetric(const THXMLNode &prefs)
{
    // Anything but "imperial" counts as metric, including a prefs element with no units attribute.
    // A file with no prefs element at all is a different case: the importer then stays with
    // imperial.
    return prefs.attribute("units").toLower() != QLatin1String("imperial");
}

// The texts are copied unconverted, and a missing attribute stays null. The importer relies on
// that difference between null and empty when it matches items and decides which fields to set.
THOldXmlGear THOldXmlDecoder::gearFromNode(const THXMLNode &gear)
{
    THOldXmlGear item;
    item.name = gear.attribute("Name");
    item.manufacturer = gear.attribute("Manufacturer");
    item.serial = gear.attribute("SerialNumber");
    item.wherePurchased = gear.attribute("WherePurchased");
    item.datePurchased = gear.attribute("DatePurchased");
    item.maintenanceDue = gear.attribute("MaintenanceDue");
    item.icon = gear.attribute("Icon");
    item.notes = gear.attribute("Notes");
    item.purchasePrice = gear.attribute("PurchasePrice");
    return item;
}

QDateTime THOldXmlDecoder::dateFromString(const QString &text)
{
    // This exact text stands for "no date" and gives an invalid result, just as an empty one does.
    if (text.isEmpty() || text == QLatin1String("01.01.70 00:00"))
        return QDateTime();
    const QStringList parts = text.trimmed().split(QLatin1Char(' '));
    const QStringList day = parts.first().split(QLatin1Char('/'));
    const QStringList time = parts.size() > 1 ? parts[1].split(QLatin1Char(':')) : QStringList();
    // The date must have three parts separated by slashes, in the order month, day, year; a text
    // written with dots ends here as undated.
    if (day.size() < 3)
        return QDateTime();
    auto value = [](const QStringList &list, int i) { return int(THEntitySupport::leadingInteger(list.value(i))); };
    int year = value(day, 2);
    // Two-digit years below 21 go to the 2000s and the others to the 1900s: 19 gives 2019 and 98
    // gives 1998. Years of 100 and above are taken as written.
    if (year <= 99)
        year += year < 21 ? 2000 : 1900;
    const QDate date(year, value(day, 0), value(day, 1));
    const QTime clock(value(time, 0), value(time, 1), time.size() > 2 ? value(time, 2) : 0);
    if (!date.isValid() || !clock.isValid())
        return QDateTime();
    QDateTime result(date, clock, Qt::LocalTime);
    // Counting the seconds from the start of the day moves the time past the gap: if clocks jump
    // from 02:00 to 03:00, then 02:30 is 9000 seconds after midnight and becomes 03:30.
    if (!result.isValid()) // a time skipped by a daylight-saving change
        result = date.startOfDay(Qt::LocalTime).addSecs(clock.msecsSinceStartOfDay() / 1000);
    return result;
}

THOldXmlDive THOldXmlDecoder::diveFromNode(const THXMLNode &node, bool metric, int position)
{
    THOldXmlDive dive;
    dive.brand = node.attribute("Brand");
    dive.model = node.attribute("Computer");
    if (dive.model == QLatin1String("0"))
        dive.model.clear();
    dive.serial = node.attribute("ComputerID");
    // The default brand is given only where a model is known; with neither, the brand stays empty.
    if (dive.brand.isEmpty() && !dive.model.isEmpty())
        dive.brand = QStringLiteral("Suunto");

    dive.date = dateFromString(node.attribute("DateTime"));
    if (dive.date.isValid()) {
        const QDate d = dive.date.date();
        const QTime t = dive.date.time();
        // Serial 1234 on 14 May 2019 at 09:30:05 gives "1234-20190514093005". The importer
        // recognises known dives by this text, so a change to its format would make dives imported
        // earlier look new.
        dive.identifier =
            QStringLiteral("%1-%2").arg(dive.serial, QString::asprintf("%4d%02d%02d%02d%02d%02d", d.year(), d.month(),
                                                                       d.day(), t.hour(), t.minute(), t.second()));
    } else {
        // Undated dives of one computer would all share one identifier: their number and place
        // in the file keep them apart.
        dive.identifier = QStringLiteral("%1-%2-%3-%4")
                              .arg(dive.serial, QString::asprintf("%4d%02d%02d%02d%02d%02d", 0, 0, 0, 0, 0, 0))
                              .arg(integer(node, "Number"))
                              .arg(position);
    }

    const double depthFactor = metric ? 1.0 : THUnitConstants::kMetresPerFoot;
    // A temperature of the dive; the logbook writes 0 (or nothing) where it has none.
    auto temperature = [&](const char *name) -> std::optional<double> {
        const double value = decimal(node, name);
        // The test is on the value as written, before conversion: 32 in an imperial file is a real
        // reading of 0 degrees Celsius and is kept.
        if (value == 0)
            return std::nullopt;
        return metric ? value : THUnitConstants::celsiusFromFahrenheit(value);
    };
    auto pressure = [&](const char *name) {
        const double value = decimal(node, name);
        // Metric files hold bar in these attributes despite their names, so the value is
        // converted: 200 bar becomes about 2900 psi. Imperial values are psi already.
        return metric ? value * THUnitConstants::kPsiPerBar : value;
    };
    dive.duration = integer(node, "Duration");
    dive.numberInSeries = integer(node, "NumberInSeries");
    for (const QString &type : node.attribute("DiveType").split(QStringLiteral(", "))) {
        // Splitting an empty attribute still gives one empty text, which must not become a dive
        // type.
        if (!type.isEmpty())
            dive.diveTypes.append(type);
    }
    // Integer division drops the remainder, so 3599 becomes 59.
    dive.surfaceInterval = integer(node, "SurfaceInterval") / 60;
    dive.maxDepth = decimal(node, "MaxDepth") * depthFactor;
    dive.averageDepth = decimal(node, "AverageDepth") * depthFactor;
    dive.country = node.attribute("Country");
    dive.location = node.attribute("Location");
    dive.site = node.attribute("Site");
    dive.airTemp = temperature("AirTemp");
    // Collects the lowest and highest water temperature from the dive's two figures and later from
    // the profile samples, so it is copied to the dive only after the loop. Figures of 50 and 54
    // Fahrenheit with a sample of 48 give about 8.9 to 12.2 Celsius.
    THSampleTemperatures::Range water;
    for (const char *name : {"WaterTempMD", "WaterTempEOD"})
        if (const std::optional<double> value = temperature(name))
            water.widen(*value);
    dive.buddy = node.attribute("DiveBuddy");
    dive.gasModel = integer(node, "GasModel");
    dive.sampleInterval = integer(node, "SampleInterval");
    const QString diver = node.attribute("Diver");
    dive.diver = diver == QLatin1String("0") ? QString() : diver;
    dive.startPressure = pressure("StartPSI");
    dive.endPressure = pressure("EndPSI");
    dive.nitroxEnrichment = integer(node, "NitroxEnrichment");
    dive.number = integer(node, "Number");
    dive.altitudeMode = node.attribute("AltitudeMode");
    dive.personalMode = node.attribute("PersonalMode");
    dive.weather = node.attribute("Weather");
    dive.visibility = node.attribute("Visibility");
    dive.diveMaster = node.attribute("DiveMaster");
    dive.diveOperator = node.attribute("DiveOperator");
    dive.weight = node.attribute("Weight");
    dive.boat = node.attribute("Boat");

    // Profile markers, in the order the first present one wins.
    const std::pair<const char *, int> markers[] = {{"ascent", 2}, {"attention", 3}, {"bookmark", 28},
                                                    {"deco", 8},   {"rbt", 1},       {"work", 3}};
    for (const THXMLNode &child : node.children) {
        if (child.isIgnoringCase("profile")) {
            // Profile elements beyond the limit are dropped together with their markers, but the
            // loop goes on because gear and notes may still follow.
            if (int(dive.samples.size()) >= kMaximumSamples)
                continue;
            THSample sample;
            // The file numbers its samples instead of timing them, so the interval must have been
            // read before this loop: sample 30 at an interval of 20 lies at 600.
            sample.time = float(double(integer(child, "sample")) * dive.sampleInterval);
            sample.depth = sampleValue(decimal(child, "depth") * depthFactor);
            sample.temp = THSampleTemperatures::kNoReading;
            if (!child.attribute("temp").isNull()) {
                // Profile temperatures are Fahrenheit in either unit system; one beyond what a
                // sample holds is no reading.
                sample.temp = THCheckedNumbers::toFloat(THUnitConstants::celsiusFromFahrenheit(decimal(child, "temp")))
                                  .value_or(THSampleTemperatures::kNoReading);
                if (THSampleTemperatures::isReading(sample.temp)) {
                    water.widen(THSampleTemperatures::readingOf(sample.temp));
                    dive.hasTemp = true;
                }
            }
            // The presence of the attribute is what counts: an unreadable value still sets hasAir
            // and leaves 0 in the sample.
            if (!child.attribute("air").isNull()) {
                sample.air = sampleValue(decimal(child, "air"));
                dive.hasAir = true;
            }
            dive.samples.push_back(sample);
            // A marker counts by being present, whatever its value, and a sample yields at most
            // one event: with both "deco" and "ascent" set, only the ascent is recorded.
            for (const auto &[name, type] : markers) {
                if (!child.attribute(name).isNull()) {
                    dive.events.push_back({type, double(sample.time)});
                    break;
                }
            }
        } else if (child.isIgnoringCase("gear")) {
            // Only the name is kept; the importer looks up the item it refers to.
            dive.gear.append(child.attribute("Name"));
        } else if (child.isIgnoringCase("notes")) {
            // Of several notes elements the last one with text wins, and an empty one does not
            // erase what was read before.
            if (!child.text.isEmpty())
                dive.notes = child.text;
        }
    }
    dive.tempLow = water.low;
    dive.tempHigh = water.high;
    return dive;
}
