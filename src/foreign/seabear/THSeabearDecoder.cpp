/*
 * Decodes the text of one Seabear or Suex CSV file into a THSeabearDive in a single pass over its
 * lines. Lines starting with "//" go to readHeader(), which fills in the maker, serial, interval,
 * gas and start; a line starting with "Depth;" or "Time;" fixes the column positions; the rows
 * after the next empty line become samples. Values carried from row to row live in locals of
 * decode(), while depth, temperature and pressure summaries build up in the dive itself. The log
 * interval should be read before the rows, since each row advances the clock by it.
 */
#include "THSeabearDecoder.h"

#include "foreign/THForeignText.h"
#include "model/THEntitySupport.h"
#include "platform/THCheckedNumbers.h"
#include "samples/THSampleTemperatures.h"
#include "util/THNumberText.h"
#include "util/THUnitConstants.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

int leadingInt(QStringView text)
{
    return int(THEntitySupport::leadingInteger(text));
}

// The rows written under the column header that only name the columns, for n columns: all ones,
// and the numbers 0 to n-1.
std::pair<std::string, std::string> columnIndexRows(qsizetype columns)
{
    // Three columns give "1;1;1" and "0;1;2".
    std::string ones, numbers;
    for (qsizetype i = 0; i < columns; ++i) {
        ones += i ? ";1" : "1";
        if (i)
            numbers += ';';
        numbers += std::to_string(i);
    }
    return {ones, numbers};
}

// Takes one "//" line. Text with ": " in it is a key and a value, and keys not listed here are
// ignored; text without it is tried as the start date. The identifier is built at that moment from
// the serial held so far, so a serial line that comes later does not change it.
void readHeader(const QString &line, THSeabearDive &dive)
{
    if (line.startsWith(QLatin1String("//SEABEAR DIVING"))) {
        dive.brand = QStringLiteral("Seabear");
        return;
    }
    if (line.startsWith(QLatin1String("//SUEX"))) {
        dive.brand = QStringLiteral("Suex");
        return;
    }
    // Separators at the ends are cut so that "//Serial number: 123;;;" gives "123" and not
    // "123;;;".
    QString trimmed = line;
    while (trimmed.startsWith(QLatin1Char(';')))
        trimmed.remove(0, 1);
    while (trimmed.endsWith(QLatin1Char(';')))
        trimmed.chop(1);
    const QStringList parts = trimmed.split(QStringLiteral(": "));
    QString key = parts.first();
    key.remove(QStringLiteral("//"));
    if (parts.size() >= 2) {
        const QString &value = parts[1];
        if (key == QLatin1String("Hardware Version")) {
            dive.model = value;
        } else if (key == QLatin1String("Serial number")) {
            dive.serial = value;
        } else if (key == QLatin1String("Log interval")) {
            dive.logInterval = leadingInt(value);
        } else if (key == QLatin1String("GAS TABLE")) {
            // Only the first entry of the table counts: "18/45;50/0" gives 18 percent oxygen and
            // 45 percent helium. Without a slash the helium is 0.
            const QString gas = value.split(QLatin1Char(';')).first();
            const QStringList shares = gas.split(QLatin1Char('/'));
            dive.oxygen = leadingInt(shares.first());
            dive.helium = shares.size() > 1 ? leadingInt(shares[1]) : 0;
        }
        return;
    }
    // Exactly two words are taken as date and time, the date as year.month.day. Other texts leave
    // the dive as it is.
    const QStringList dateAndTime = key.split(QLatin1Char(' '));
    if (dateAndTime.size() != 2)
        return;
    const QStringList d = dateAndTime[0].split(QLatin1Char('.'));
    const QStringList t = dateAndTime[1].split(QLatin1Char(':'));
    // value() gives an empty text past the end of a list, so short lists can be read here before
    // their sizes are checked below. Seconds may be missing, but hours and minutes may not.
    const QDate date(leadingInt(d.value(0)), leadingInt(d.value(1)), leadingInt(d.value(2)));
    const QTime time(leadingInt(t.value(0)), leadingInt(t.value(1)), leadingInt(t.value(2)));
    if (d.size() < 3 || t.size() < 2 || !date.isValid() || !time.isValid()) {
        // A date that names no real day gives no dive.
        dive.date = QDate();
        dive.identifier.clear();
        return;
    }
    dive.date = date;
    dive.time = time;
    // Serial 123 started on 2015.03.07 at 10:20:05 gives "123-20150307102005". The zero padding
    // keeps the digits at fixed places, so different starts cannot run together into one text.
    dive.identifier = QStringLiteral("%1-%2").arg(
        dive.serial, QString::asprintf("%04d%02d%02d%02d%02d%02d", date.year(), date.month(), date.day(), time.hour(),
                                       time.minute(), time.second()));
}

}

namespace {

// The values of a data row, split at ";" (views into the line).
void splitRow(std::string_view line, std::vector<std::string_view> &values)
{
    values.clear();
    size_t start = 0;
    while (true) {
        const size_t end = line.find(';', start);
        values.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return;
        start = end + 1;
    }
}

std::string_view trimmed(std::string_view text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

}

// Reading moves through three states: before the column header, after it, and in the data section.
// Header lines are accepted in all of them, and a further column header line starts the column
// layout afresh while the samples, the clock and the last temperature and NDT carry on.
std::optional<THSeabearDive> THSeabearDecoder::decode(const QByteArray &bytes)
{
    THSeabearDive dive;
    bool columnHeaderSeen = false;
    bool dataSection = false;
    qsizetype depthColumn = -1, timeColumn = -1, temperatureColumn = -1, ndtColumn = -1, pressureColumn = -1;
    // The last non-empty value of each column.
    std::vector<std::string> lastValues;
    std::vector<std::string_view> values;
    std::pair<std::string, std::string> indexRows;
    double rowTime = 0, depthSum = 0;
    float lastTemperature = THSampleTemperatures::kNoReading; // none before the first one read
    std::int32_t lastNdt = 0;
    const std::string_view text(bytes.constData(), size_t(bytes.size()));
    size_t position = 0;
    // The bound includes text.size() so that a last line without a line break is still read;
    // position then passes the size and ends the loop.
    while (position <= text.size()) {
        // Both characters end a line, so a CRLF pair also yields an empty line between its two
        // halves. That empty line is enough to open the data section below.
        size_t end = text.find_first_of("\r\n", position);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = trimmed(text.substr(position, end - position));
        position = end + 1;
        if (line.substr(0, 2) == "//") {
            readHeader(QString::fromLatin1(line.data(), qsizetype(line.size())), dive);
            continue;
        }
        if (line.substr(0, 6) == "Depth;" || line.substr(0, 5) == "Time;") {
            dive.columns = QString::fromLatin1(line.data(), qsizetype(line.size())).split(QLatin1Char(';'));
            depthColumn = dive.columns.indexOf(QStringLiteral("Depth"));
            timeColumn = dive.columns.indexOf(QStringLiteral("Time"));
            temperatureColumn = dive.columns.indexOf(QStringLiteral("Temperature"));
            ndtColumn = dive.columns.indexOf(QStringLiteral("NDT"));
            pressureColumn = dive.columns.indexOf(QStringLiteral("Tank pressure"));
            dive.hasTemperature = temperatureColumn >= 0;
            dive.hasNDT = ndtColumn >= 0;
            dive.hasPressure = pressureColumn >= 0;
            // One slot per column, all empty, so nothing is carried over from an earlier layout
            // whose columns may have stood elsewhere.
            lastValues.assign(size_t(dive.columns.size()), std::string());
            indexRows = columnIndexRows(dive.columns.size());
            columnHeaderSeen = true;
            dataSection = false;
            continue;
        }
        if (!dataSection) {
            if (columnHeaderSeen && line.empty())
                dataSection = true;
            continue;
        }
        // Without this test the rows that only number the columns would pass as samples, for their
        // depth field holds a number. The two fixed texts are skipped whatever the number of
        // columns.
        if (depthColumn < 0 || line == "1;1;1;1;1;1;1" || line == "0;1;2;3;4;5;6" || line == indexRows.first
            || line == indexRows.second)
            continue;
        // A short row or an empty value keeps the column's last value.
        splitRow(line, values);
        // This runs before the depth test, so a row that is dropped for want of a depth still
        // passes its other values on to later rows. Values beyond the named columns are ignored.
        for (size_t i = 0; i < lastValues.size() && i < values.size(); ++i) {
            const std::string_view value = trimmed(values[i]);
            if (!value.empty())
                lastValues[i] = std::string(value);
        }
        // A depth beyond what a sample holds is no depth.
        const std::optional<double> depth = size_t(depthColumn) < values.size()
                                                ? THForeignText::leadingDecimal(values[size_t(depthColumn)])
                                                : std::nullopt;
        const std::optional<float> sampleDepth = depth ? THCheckedNumbers::toFloat(*depth) : std::nullopt;
        if (!sampleDepth)
            continue;
        // Tested before the row is added, so exactly kMaximumRows rows are accepted and the next
        // one with a depth marks the dive and ends the reading.
        if (dive.rows >= kMaximumRows) {
            dive.tooLong = true;
            break;
        }
        THSample sample;
        sample.depth = *sampleDepth;
        // When either step fails, lastNdt keeps the last good reading, or 0 before the first one.
        if (ndtColumn >= 0) {
            // A time beyond what a minute count holds is no reading.
            if (const auto ndt = THForeignText::leadingDecimal(lastValues[size_t(ndtColumn)]))
                if (const auto minutes = THCheckedNumbers::truncated<std::int32_t>(*ndt))
                    lastNdt = *minutes;
        }
        if (temperatureColumn >= 0) {
            // The value as a whole is the reading ("1e308" is no 1, "1,5" no 1), and only one
            // water can have is a reading.
            const std::optional<double> reading = THNumberText::read(lastValues[size_t(temperatureColumn)]).number();
            if (const auto temperature = reading ? THSampleTemperatures::diveValue(*reading) : std::nullopt) {
                lastTemperature = float(*temperature);
                // The range starts at the first temperature read, not at the first row: rows
                // before it have no temperature to count.
                dive.tempLow = std::min(dive.tempLow.value_or(*temperature), *temperature);
                dive.tempHigh = std::max(dive.tempHigh.value_or(*temperature), *temperature);
            }
        }
        double pressure = 0;
        if (pressureColumn >= 0) {
            // The file holds bar and the dive psi, so 200 bar becomes about 2901. A text without a
            // leading number counts as 0, the value for no reading.
            pressure = THForeignText::leadingDecimal(lastValues[size_t(pressureColumn)]).value_or(0.0)
                       * THUnitConstants::kPsiPerBar;
            if (!THCheckedNumbers::toFloat(pressure))
                pressure = 0; // beyond what a sample holds: no reading
            // The tank runs from the first to the last reading above 0: a computer writes 0 bar
            // once the transmitter is off at the end, which is no end pressure.
            if (pressure != 0) {
                // A start of 0 means no reading yet, so the first one is kept while the end moves
                // along with each later one.
                if (dive.startPressure == 0)
                    dive.startPressure = pressure;
                dive.endPressure = pressure;
            }
        }
        // A time in the row sets the clock; otherwise it runs on from the row before. With an
        // interval of 10, the times "0", empty, "25", empty give 0, 10, 25 and 35. The row's own
        // value is tested because a carried one would set the clock back to the old time on each
        // row.
        if (timeColumn >= 0 && size_t(timeColumn) < values.size() && !trimmed(values[size_t(timeColumn)]).empty())
            rowTime = double(THForeignText::leadingInteger(values[size_t(timeColumn)]));
        sample.time = float(rowTime);
        sample.temp = lastTemperature;
        sample.ndt = lastNdt;
        sample.air = float(pressure);
        dive.samples.push_back(sample);
        dive.maxDepth = std::max(dive.maxDepth, *depth);
        depthSum += *depth;
        rowTime += dive.logInterval;
        ++dive.rows;
    }
    // The row test also keeps the division below from dividing by zero.
    if (dive.rows == 0 || !dive.date.isValid() || dive.identifier.isEmpty())
        return std::nullopt;
    // A plain mean over the rows: each counts the same, however far apart their times are.
    dive.averageDepth = depthSum / dive.rows;
    return dive;
}
