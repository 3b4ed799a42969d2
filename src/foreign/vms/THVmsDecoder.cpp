/*
 * Parses a VMS XML document into a THVmsDive. decode() reads the root's attributes, then the
 * summary, then the gas list, and last the data rows, from which it makes the samples, the ranges
 * and one tank per run of rows on the same gas. The gas list has to be complete before the rows,
 * because a run's gas number is checked against it. Small helpers turn attributes into texts and
 * numbers, so missing elements and attributes mostly end as null texts or 0 instead of errors.
 */
#include "THVmsDecoder.h"

#include "foreign/THForeignText.h"
#include "platform/THCheckedNumbers.h"
#include "samples/THSampleTemperatures.h"
#include "util/THUnitConstants.h"
#include "util/THUtilities.h"

#include <pugixml.hpp>

#include <algorithm>

namespace {

// A missing attribute gives a null text, a present but empty one an empty text that is not null.
QString text(const pugi::xml_node &node, const char *attribute)
{
    const pugi::xml_attribute a = node.attribute(attribute);
    return a ? QString::fromUtf8(a.value()) : QString();
}

// pugixml returns an empty text for a missing attribute, so a missing value and one without a
// leading number both give 0.
double number(const pugi::xml_node &node, const char *attribute)
{
    return THForeignText::leadingDecimal(std::string_view(node.attribute(attribute).value())).value_or(0.0);
}

// A sample's value; none (0) beyond what a sample holds.
float sampleValue(double value)
{
    return THCheckedNumbers::toFloat(value).value_or(0.0f);
}

int integer(const pugi::xml_node &node, const char *attribute)
{
    return int(THForeignText::leadingInteger(std::string_view(node.attribute(attribute).value())));
}

// The options of a document: no DOCTYPE processing, no entities but XML's own.
constexpr unsigned kParseOptions = pugi::parse_default & ~pugi::parse_doctype;

}

// The whole document is parsed, so a file that breaks off after a good root tag is not accepted.
bool THVmsDecoder::isVmsDocument(const QByteArray &bytes)
{
    if (bytes.size() > kMaximumSize)
        return false;
    pugi::xml_document document;
    if (!document.load_buffer(bytes.constData(), size_t(bytes.size()), kParseOptions))
        return false;
    return bool(document.document_element().attribute("UID"));
}

double THVmsDecoder::secondsFromTimeString(std::string_view value)
{
    const size_t first = value.find(':');
    const size_t second = first == std::string_view::npos ? first : value.find(':', first + 1);
    if (second == std::string_view::npos)
        return 0;
    // "1:02:30" gives 3600 + 120 + 30 = 3750. Each part becomes a double before it is multiplied,
    // so a huge hour count cannot overflow an integer.
    return double(THForeignText::leadingInteger(value.substr(0, first))) * 3600
           + double(THForeignText::leadingInteger(value.substr(first + 1, second - first - 1))) * 60
           + double(THForeignText::leadingInteger(value.substr(second + 1)));
}

std::optional<THVmsDive> THVmsDecoder::decode(const QByteArray &bytes, QString *error)
{
    auto fail = [&](const QString &why) -> std::optional<THVmsDive> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // Tested before parsing, so no tree is built for an oversized document.
    if (bytes.size() > kMaximumSize)
        return fail(QStringLiteral("larger than %1 bytes").arg(kMaximumSize));
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(bytes.constData(), size_t(bytes.size()), kParseOptions);
    if (!parsed)
        return fail(QString::fromUtf8(parsed.description()));
    const pugi::xml_node root = document.document_element();
    if (!root.attribute("UID"))
        return fail(QStringLiteral("the root element has no UID"));

    THVmsDive dive;
    dive.uid = text(root, "UID");
    dive.recordInterval = integer(root, "record-interval");
    dive.serial = text(root, "serial-number");
    // A missing child is a null node, and reading from one gives empty values. A document without
    // a summary therefore still decodes, with no gases and hence no tanks.
    const pugi::xml_node summary = root.child("summary");
    dive.maxDepth = number(summary, "max-depth");
    const pugi::xml_node tissues = summary.child("tissues");
    dive.cns = number(tissues, "cns");
    dive.decoModel = text(tissues, "alg");
    const pugi::xml_node calculated = summary.child("calculated");
    dive.start = THUtilities::dateFromString(text(calculated, "start-date"));
    dive.averageDepth = number(calculated, "average-depth");
    for (pugi::xml_node gas = summary.child("gasses").child("gas"); gas; gas = gas.next_sibling("gas")) {
        const int helium = integer(gas, "he");
        // Oxygen is what helium and nitrogen leave: he 45 and n2 37 give 18. Gases are kept in
        // document order, as the rows name them by position, counted from 0.
        dive.gases.push_back({100 - helium - integer(gas, "n2"), helium});
    }

    int segmentGas = 0;
    int segmentRows = 0;
    double segmentStart = 0, segmentEnd = 0;
    // Reads the run's gas and pressures by reference, so it has to be called before they are set
    // for the next run. A run whose gas number is outside the list gives no tank.
    auto closeSegment = [&](double duration) {
        if (segmentGas >= 0 && size_t(segmentGas) < dive.gases.size())
            dive.tanks.push_back({segmentGas, segmentStart, segmentEnd, duration});
    };
    for (pugi::xml_node row = root.child("data").child("row"); row; row = row.next_sibling("row")) {
        THSample sample;
        sample.time = sampleValue(secondsFromTimeString(row.attribute("duration").value()));
        sample.depth = sampleValue(number(row, "depth"));
        // A row without a temperature (or one beyond what a sample holds) has no reading.
        const std::optional<double> temperature =
            THForeignText::leadingDecimal(std::string_view(row.attribute("temp").value()));
        sample.temp = temperature ? THCheckedNumbers::toFloat(*temperature).value_or(THSampleTemperatures::kNoReading)
                                  : THSampleTemperatures::kNoReading;
        sample.ppo2 = sampleValue(number(row, "po2-av"));
        const double pressure = number(row, "hp-dil") * THUnitConstants::kPsiPerBar;
        sample.air = sampleValue(pressure);
        const double setPoint = number(row, "setpoint");
        const int filter = integer(row, "filter");
        const int gas = integer(row, "gas-no");
        // The marker for no reading must stay out of the range, or it would become the lowest or
        // highest temperature.
        if (THSampleTemperatures::isReading(sample.temp)) {
            const double reading = THSampleTemperatures::readingOf(sample.temp);
            dive.tempLow = std::min(dive.tempLow.value_or(reading), reading);
            dive.tempHigh = std::max(dive.tempHigh.value_or(reading), reading);
        }
        dive.setPointLow = std::min(dive.setPointLow.value_or(setPoint), setPoint);
        dive.setPointHigh = std::max(dive.setPointHigh.value_or(setPoint), setPoint);
        // The largest time is kept, not the last, so rows out of order do not shorten the dive.
        dive.totalDuration = std::max(dive.totalDuration, double(sample.time));
        if (!dive.scrubberFirst)
            dive.scrubberFirst = filter;
        dive.scrubberLast = filter;
        // segmentRows is 0 only at the first row, as a gas change resets it and the same pass
        // counts it up to 1 again.
        if (segmentRows == 0) {
            segmentGas = gas;
            segmentStart = pressure;
        } else if (gas != segmentGas) {
            // A run that ends in a gas change lasts until the next run's first row, so all its
            // rows count; the last run has no row after it and counts one fewer. At 10 seconds,
            // three rows on gas 0 and four on gas 1 give 30 and 30, together the 60 seconds from
            // the first row to the seventh.
            closeSegment(double(segmentRows) * dive.recordInterval);
            segmentGas = gas;
            segmentRows = 0;
            segmentStart = pressure;
        }
        segmentEnd = pressure;
        ++segmentRows;
        dive.samples.push_back(sample);
    }
    // Closes the run still open at the end. A run of a single row gets a duration of 0, and
    // without rows there is nothing to close.
    if (segmentRows > 0)
        closeSegment(double(segmentRows - 1) * dive.recordInterval);
    return dive;
}
