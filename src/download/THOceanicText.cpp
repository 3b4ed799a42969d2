/*
 * Turns the text into dives in two stages: BlockReader cuts a device's lines into one string list
 * per dive, and decodeBlock reads such a list into a Dive. In BlockReader, nextLine refills a
 * shared buffer in chunks and next gathers its lines until a profile has started and ended.
 * decodeBlock first collects header values and sets the table rows aside, then decodes the rows
 * once units, columns and start are settled. Blocks must be decoded in file order with one Carry,
 * because a block without its own model or serial line takes those of an earlier block.
 */
#include "THOceanicText.h"

#include "platform/THCheckedNumbers.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THWorker.h"
#include "samples/THSampleTemperatures.h"
#include "util/THUnitConstants.h"

#include <cmath>
#include <limits>

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace THOceanicText {

namespace {

// Tank pressures are handed on in psi, so metric ones are multiplied by this; depths go the other
// way, from feet to metres.
constexpr double kPsi = THUnitConstants::kPsiPerBar;
constexpr double kFeet = THUnitConstants::kMetresPerFoot;

const QString kHyphens61 = QString(61, QLatin1Char('-'));
const QString kHyphens30 = QString(30, QLatin1Char('-'));

bool isColumnHeader(const QString &lower)
{
    return lower.startsWith(QLatin1String("elapsed dive time (hr:min)"))
           || lower.startsWith(QLatin1String("elapsed dive time(hh:mm)"));
}

// Expects a line already in lower case. The two notices count as starts like the table heading
// does, so that a dive without a profile forms a block of its own instead of running into the next
// dive's header.
bool isStartingLine(const QString &lower)
{
    return isColumnHeader(lower)
           || lower.startsWith(QLatin1String("***dive details is not available for manual entry dive.***"))
           || lower.startsWith(QLatin1String("*** dive details are not available for this dive. ***"));
}

// Compared in full: a line with any other number of hyphens does not end a block.
bool isEndingLine(const QString &line)
{
    return line.isEmpty() || line == QLatin1String(" ") || line == kHyphens61;
}

// The first number of a text ("98 FT" → 98, "12,5" → 12.5, "1e308" → 1e308); none when there is
// none or it is beyond the finite doubles.
std::optional<double> numberFoundIn(const QString &text)
{
    // The fraction needs a digit right after the comma or point, so "12, 5" gives 12, not 12.5.
    static const QRegularExpression number(QStringLiteral("[-+]?[0-9]+(?:[.,][0-9]+)?(?:[eE][-+]?[0-9]+)?"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    QString found = match.captured(0);
    found.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = found.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The same, 0 when there is none.
double numberIn(const QString &text)
{
    return numberFoundIn(text).value_or(0);
}

// A sample's value; none (0) beyond what a sample holds.
float sampleValue(double value)
{
    return THCheckedNumbers::toFloat(value).value_or(0.0f);
}

// The first number of a text as a whole number; none when there is none or it does not fit.
std::optional<int> wholeNumberIn(const QString &text)
{
    static const QRegularExpression digit(QStringLiteral("[0-9]"));
    // numberIn answers 0 for a text without digits, so a digit is looked for first; otherwise
    // "N/A" would pass as the number 0.
    if (!text.contains(digit))
        return std::nullopt;
    const double number = numberIn(text);
    // The limits lie one beyond the int range and are themselves refused, because the conversion
    // drops the fraction: 2147483647.5 still becomes 2147483647, while 2147483648 does not fit.
    if (!std::isfinite(number) || number <= double(std::numeric_limits<int>::min()) - 1
        || number >= double(std::numeric_limits<int>::max()) + 1)
        return std::nullopt;
    return int(number);
}

// The same, 0 (missing) when there is none.
int integerIn(const QString &text)
{
    return wholeNumberIn(text).value_or(0);
}

// Splits a table row at the character that follows an eight-character time: in "00:00:30;5,2" that
// is the semicolon, so the decimal comma stays inside its field. This holds only while the first
// field fills exactly eight characters. Rows under ten characters are split at any of the three
// usual separators.
QStringList fieldsOf(const QString &row)
{
    if (row.size() >= 10)
        return row.split(row.at(8));
    static const QRegularExpression separators(QStringLiteral("[;,\t]"));
    return row.split(separators);
}

// Matches the whole text, case included, so "ELITE" and "ELITE T3" cannot be confused whatever
// their order in the table. A name not listed is kept as the model, under Oceanic.
void nameComputer(const QString &value, QString *brand, QString *model)
{
    static const QList<std::tuple<const char *, const char *, const char *>> names = {
        {"MANTA", "Aeris", "Manta"},      {"ATMOS AI", "Aeris", "Atmos AI"}, {"ATMOS 2", "Aeris", "Atmos 2"},
        {"XR2", "Aeris", "XR-2"},         {"EPIC", "Aeris", "Epic"},         {"F10", "Aeris", "F10"},
        {"F11", "Aeris", "F11"},          {"ELITE", "Aeris", "Atmos Elite"}, {"ELITE T3", "Aeris", "Elite T3"},
        {"WISDOM", "Sherwood", "Wisdom"},
    };
    for (const auto &[text, maker, name] : names) {
        if (value == QLatin1String(text)) {
            *brand = QString::fromLatin1(maker);
            *model = QString::fromLatin1(name);
            return;
        }
    }
    *brand = QStringLiteral("Oceanic");
    *model = value;
}

}

BlockReader::BlockReader(QIODevice &device, qint64 maxBytes) : m_device(device), m_left(maxBytes) {}

// Gives the next line without its line break, joining pieces when it spans several chunks. An
// empty line answers true with an empty text; false means that nothing is left or that a read
// failed.
bool BlockReader::nextLine(QString &line)
{
    constexpr qint64 kChunk = 64 * 1024;
    QByteArray bytes;
    bool cut = false; // the line's bytes beyond maxLineBytes are being passed over
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n', m_position);
        const qsizetype stop = end < 0 ? m_buffer.size() : end;
        if (!cut) {
            // Once maxLineBytes are held nothing more is appended, but the search for the line
            // break goes on, so the rest of an overlong line is not mistaken for a new line.
            const qsizetype take = qMin(stop - m_position, maxLineBytes - bytes.size());
            bytes.append(m_buffer.constData() + m_position, take);
            cut = bytes.size() >= maxLineBytes;
        }
        if (end >= 0) {
            m_position = end + 1;
            break;
        }
        // The buffer is used up without a line break; what it held of this line is already in
        // bytes, so it can be refilled from the start.
        m_buffer.clear();
        m_position = 0;
        // A negative m_left means no bound. Otherwise the request shrinks to what is left, and at
        // 0 the reading ends as it would at the end of the file.
        const qint64 want = m_left < 0 ? kChunk : qMin(kChunk, m_left);
        if (m_atEnd || want <= 0) {
            m_atEnd = true;
            // The last line of a file that does not end with a line break.
            if (bytes.isEmpty() && !cut)
                return false;
            break;
        }
        m_buffer.resize(qsizetype(want));
        const qint64 read = m_device.read(m_buffer.data(), want);
        if (read < 0) {
            // A read that failed is no end of the file: the line being read may be cut.
            m_buffer.clear();
            m_atEnd = m_failed = true;
            m_failure = m_device.errorString();
            return false;
        }
        // Cut to what was really read, which may be less than asked for; the unread tail would
        // otherwise be taken as text. A read of no bytes marks the end, which the next turn of the
        // loop handles.
        m_buffer.resize(qsizetype(read));
        if (m_buffer.isEmpty())
            m_atEnd = true;
        if (m_left >= 0)
            m_left -= m_buffer.size();
    }
    while (bytes.endsWith('\r'))
        bytes.chop(1);
    // Latin-1 makes one character of each byte, so the line sizes that next adds up are byte
    // counts.
    line = QString::fromLatin1(bytes);
    return true;
}

bool BlockReader::next(QStringList &block)
{
    // Lines are read until a profile has started and ended; the lines before a profile are its
    // block's header, of which only the last ones are kept.
    if (THWorker::stopRequested())
        return false;
    QStringList pending;
    qsizetype pendingBytes = 0;
    // The header lines kept when the profile started: the bounds of a dive count its own lines,
    // not the text kept before it.
    qsizetype headerLines = 0, headerBytes = 0;
    bool inDive = false, oversized = false;
    QString line;
    while (nextLine(line)) {
        // m_lines runs on across calls, so the check comes at an even pace however short the
        // blocks are. Lines gathered so far are dropped on a stop.
        if (++m_lines % 4096 == 0 && THWorker::stopRequested())
            return false;
        // Before a profile has started, empty lines and hyphens end nothing; they are kept among
        // the header lines.
        if (isEndingLine(line) && inDive) {
            if (oversized) {
                // The rest of a block larger than a dive has been passed over: the next one.
                inDive = oversized = false;
                continue;
            }
            block = std::move(pending);
            return true;
        }
        if (oversized)
            continue;
        // The oldest header line makes room for the new one, and its size leaves the sum, so
        // pendingBytes keeps matching what pending holds.
        if (!inDive && pending.size() >= maxHeaderLines)
            pendingBytes -= pending.takeFirst().size();
        pending.append(line);
        pendingBytes += line.size();
        if (!inDive && isStartingLine(line.toLower())) {
            inDive = true;
            // The starting line itself belongs to the profile, so both header figures stop just
            // before it.
            headerLines = pending.size() - 1;
            headerBytes = pendingBytes - line.size();
        }
        if (inDive && (pending.size() - headerLines > maxBlockLines || pendingBytes - headerBytes > maxBlockBytes)) {
            // inDive stays set after the lines are freed, so the remaining rows are skipped up to
            // the ending line and not taken for the next dive's header.
            pending.clear();
            pendingBytes = 0;
            oversized = true;
            ++m_oversized;
        }
    }
    // A profile whose last row has no line break after it is still a dive, unless the reading
    // failed.
    if (inDive && !oversized && !m_failed) {
        block = std::move(pending);
        return true;
    }
    return false;
}

// The QBuffer lives on the heap because the reader holds a reference to it: moving a Blocks moves
// only the pointers, and the reference stays good. It is declared before the reader and so is
// destroyed after it.
Blocks::Blocks(QByteArray bytes) : m_buffer(std::make_unique<QBuffer>())
{
    m_buffer->setData(std::move(bytes));
    m_buffer->open(QIODevice::ReadOnly);
    m_reader = std::make_unique<BlockReader>(*m_buffer);
}

// The device is only referenced and has to outlive the Blocks and its iterators.
Blocks::Blocks(QIODevice &device, qint64 maxBytes) : m_reader(std::make_unique<BlockReader>(device, maxBytes)) {}

Blocks::~Blocks() = default;

Blocks blocksOfFile(QByteArray bytes)
{
    return Blocks(std::move(bytes));
}

Blocks blocksOfFile(QIODevice &file, qint64 maxBytes)
{
    return Blocks(file, maxBytes);
}

// "1:02:03" gives 3600 + 120 + 3 = 3723. A part that is no number counts as 0, so "0:45:x" gives
// 2700.
int secondsFromString(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 3)
        return 0;
    // Summed as doubles: parts of any size neither overflow nor wrap.
    const double seconds = double(parts[0].trimmed().toLongLong()) * 3600 + double(parts[1].trimmed().toLongLong()) * 60
                           + double(parts[2].trimmed().toLongLong());
    // A time no dive lasts (negative, or past the int range) is a missing value.
    return seconds >= 0 ? THCheckedNumbers::truncated<int>(seconds).value_or(0) : 0;
}

// A dive that fails returns early, but with brand, model, serial and dive number already filled
// in. Samples and tank are left out in that case.
Dive decodeBlock(const QStringList &lines, Carry &carry)
{
    Dive result;
    THDecodedDive &dive = result.dive;
    bool imperial = false, inProfile = false;
    int oxygen = 21, temperatureColumn = 9, pressureColumn = -1;
    std::optional<double> minimumTemperature;
    double startPressure = 0, endPressure = 0, cylinderSize = 0, workingPressure = 0;
    QStringList rows;
    QString dateText, timeText, diveMode;
    bool timeSeen = false, modeSeen = false;
    // Uses imperial as it stands when the pressure line is met, so the outcome depends on an
    // earlier line having set it. "BAR" in the text overrides it: 200 BAR becomes about 2901 psi.
    auto pressureOf = [&imperial](const QString &value) {
        const double number = numberIn(value);
        return !imperial || value.contains(QLatin1String("BAR")) ? number * kPsi : number;
    };

    for (const QString &line : lines) {
        if (line.startsWith(kHyphens30) || line.isEmpty() || line == QLatin1String(" "))
            continue;
        const QString lower = line.toLower();
        // Comes before the inProfile branch because the heading may follow a "Dive Profile" line
        // that has already opened the table. Without a heading, temperatures are taken from column
        // 9 and pressures from none.
        if (isColumnHeader(lower)) {
            static const QRegularExpression separators(QStringLiteral("[;,\t]"));
            const QStringList columns = line.split(separators);
            for (int i = 0; i < columns.size(); ++i) {
                const QString name = columns[i].trimmed().toLower();
                if (name.startsWith(QLatin1String("temperature")))
                    temperatureColumn = i;
                else if (name.startsWith(QLatin1String("pressure reading")))
                    pressureColumn = i;
            }
        }
        if (inProfile) {
            if (!line.startsWith(QLatin1String("Elapsed")))
                rows.append(line);
            continue;
        }
        if (lower == QLatin1String("dive profile") || isStartingLine(lower)) {
            inProfile = true;
            continue;
        }
        // Only the first colon separates name and value, which keeps the colons of a time such as
        // "10:30" in the value.
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString key = line.left(colon).trimmed().toLower();
        const QString value = line.mid(colon + 1);
        if (key == QLatin1String("pdc model") || key == QLatin1String("dc model")) {
            // Kept in carry, not in the dive, so the value also serves later blocks that lack the
            // line.
            carry.model = value.trimmed();
        } else if (key.startsWith(QLatin1String("life time dive"))) {
            result.diveNumber = wholeNumberIn(value);
        } else if (key == QLatin1String("pdc serial #") || key.startsWith(QLatin1String("dc serial"))) {
            carry.serial = value.trimmed();
        } else if (key == QLatin1String("pdc dive #") || key.startsWith(QLatin1String("dc dive"))) {
            if (const std::optional<int> number = wholeNumberIn(value))
                dive.repetitiveDiveNumber = *number;
        } else if (key == QLatin1String("dive date")) {
            dateText = value;
        } else if (key == QLatin1String("dive time")) {
            // The first such line wins, even with an empty value; later ones are ignored.
            if (!timeSeen)
                timeText = value.trimmed();
            timeSeen = true;
        } else if (key == QLatin1String("dive mode")) {
            diveMode = value.trimmed();
            modeSeen = true;
        } else if (key == QLatin1String("surface interval")) {
            const QStringList parts = value.split(QLatin1Char(':'));
            // Hours and minutes become minutes: "1:30" gives 90.
            if (parts.size() >= 2)
                dive.surfaceInterval = double(parts[0].trimmed().toInt()) * 60 + double(parts[1].trimmed().toInt());
        } else if (key == QLatin1String("max. depth")) {
            double depth = numberIn(value);
            // The unit of this line also decides the date order and the units of the rows. 98 FT
            // becomes 29.87 m.
            if (value.contains(QLatin1String("FT"))) {
                depth *= kFeet;
                imperial = true;
            }
            dive.maxDepth = depth;
        } else if (key == QLatin1String("dive sample rate")) {
            dive.sampleInterval = double(integerIn(value));
        } else if (key == QLatin1String("fo2")) {
            // "Air" leaves the preset 21 in place; a text without a number would give 0.
            if (!value.trimmed().endsWith(QLatin1String("Air")))
                oxygen = integerIn(value);
        } else if (key == QLatin1String("start pressure")) {
            // The first value above 0 stands, here and in the three branches below, so further
            // lines of the same name change nothing.
            if (startPressure <= 0)
                startPressure = pressureOf(value);
        } else if (key == QLatin1String("end pressure")) {
            if (endPressure <= 0)
                endPressure = pressureOf(value);
        } else if (key == QLatin1String("cylinder size")) {
            if (cylinderSize <= 0)
                cylinderSize = numberIn(value);
        } else if (key == QLatin1String("working pressure")) {
            if (workingPressure <= 0)
                workingPressure = pressureOf(value);
        } else if (key == QLatin1String("min. temperature")) {
            // An F anywhere in the value switches the whole dive to imperial, not just this
            // temperature.
            if (value.contains(QLatin1Char('F')))
                imperial = true;
            // A field without a number ("N/A") holds no reading.
            if (const std::optional<double> t = numberFoundIn(value))
                minimumTemperature = THSampleTemperatures::diveValue(
                    value.contains(QLatin1Char('F')) ? THUnitConstants::celsiusFromFahrenheit(*t) : *t);
        }
    }

    nameComputer(carry.model, &result.brand, &result.model);
    result.serial = carry.serial;

    // The start: day/month/year (metric) or month/day/year (imperial); year first when the first
    // part is 33 or more.
    const QStringList date = dateText.split(QLatin1Char('/'));
    const QStringList time = timeText.split(QLatin1Char(':'));
    // Seconds in the time are allowed but not used.
    if (date.size() != 3 || time.size() < 2) {
        THLog(QStringLiteral("[Oceanic] A dive without a date (\"%1\") or time (\"%2\") was passed over.")
                  .arg(dateText, timeText));
        dive.failWithoutMessage();
        return result;
    }
    // A part that is no number becomes 0, which makes the date invalid and is caught below.
    // "24/12/2023" in a metric dive and "12/24/2023" in an imperial one both give 24 December
    // 2023.
    const int p0 = date[0].trimmed().toInt(), p1 = date[1].trimmed().toInt(), p2 = date[2].trimmed().toInt();
    QDate day;
    if (p0 >= 33)
        day = QDate(p0, p1, p2);
    else if (imperial)
        day = QDate(p2, p0, p1);
    else
        day = QDate(p2, p1, p0);
    const QTime clock(time[0].trimmed().toInt(), time[1].trimmed().toInt());
    // Built from the untrimmed text in the order third, second, first part, whichever of them is
    // the day. Any change to this, even trimming, gives the same dive a different identifier.
    const QString dateIdentifier = QStringLiteral("ot-%1%2%3%4%5-").arg(date[2], date[1], date[0], time[0], time[1]);
    dive.identifier = QStringLiteral("%1-%2").arg(dateIdentifier, carry.serial);
    if (!day.isValid() || !clock.isValid()) {
        THLog(QStringLiteral("[Oceanic] The dive %1 names no real day.").arg(dive.identifier));
        dive.failWithoutMessage();
        return result;
    }
    dive.start = THDecodedStart::wallClock(day, clock);

    QString gasModel;
    if (modeSeen) {
        gasModel = diveMode == QLatin1String("Normal")
                       ? (oxygen != 21 ? QStringLiteral("Nitrox") : THLocalized(QStringLiteral("Air")))
                       : diveMode;
        dive.gasModel = gasModel;
    }
    const bool freeDive = gasModel == QLatin1String("Free Dive");

    // The header's minimum seeds both ends of the range: with 18 there and readings of 20 and 24,
    // low stays 18 and high becomes 24.
    std::optional<double> low = minimumTemperature, high = minimumTemperature;
    bool shortRow = false, hasAir = false, firstRow = true, firstReading = true;
    // The profile's temperature column is read (not in free dives): the rows say which samples
    // hold a reading, and the writer settles the rest.
    if (!freeDive && !rows.isEmpty())
        dive.hasTemp = true;
    double depthSum = 0;
    for (const QString &row : rows) {
        const QStringList fields = fieldsOf(row);
        THSample sample;
        sample.time = float(secondsFromString(fields.value(0)));
        QString depthText = fields.value(1).trimmed();
        depthText.replace(QLatin1Char(','), QLatin1Char('.'));
        double depth = depthText.toDouble();
        if (imperial)
            depth *= kFeet;
        sample.depth = sampleValue(depth);
        depthSum += depth;
        // A row without a temperature, or with one that is no number, holds no reading.
        if (!freeDive)
            sample.temp = THSampleTemperatures::kNoReading;
        // A short row still gives a sample with time and depth, but it costs the whole dive its
        // tank below.
        if (fields.size() < 3) {
            shortRow = true;
        } else {
            const std::optional<double> reading = !freeDive && temperatureColumn < fields.size()
                                                      ? numberFoundIn(fields[temperatureColumn])
                                                      : std::nullopt;
            // A value water cannot have is no reading either.
            const std::optional<double> celsius =
                reading ? THSampleTemperatures::diveValue(imperial ? THUnitConstants::celsiusFromFahrenheit(*reading)
                                                                   : *reading)
                        : std::nullopt;
            if (celsius) {
                const double t = *celsius;
                sample.temp = THSampleTemperatures::sampleValue(t);
                if (!minimumTemperature && firstReading) {
                    low = t;
                    high = t;
                } else {
                    low = std::min(low.value_or(t), t);
                    high = std::max(high.value_or(t), t);
                }
                firstReading = false;
            }
            if (pressureColumn >= 0 && pressureColumn < fields.size()
                && fields[pressureColumn].trimmed() != QLatin1String("N/A")) {
                double pressure = numberIn(fields[pressureColumn]);
                if (!imperial)
                    pressure *= kPsi;
                // A pressure in the very first row replaces the header's start pressure; if that
                // row has none, the header's value stays. The end pressure follows the last row
                // that has one.
                if (firstRow)
                    startPressure = pressure;
                endPressure = pressure;
                hasAir = true;
                sample.air = sampleValue(pressure);
            }
        }
        dive.samples.push_back(sample);
        firstRow = false;
    }
    // Without a reading there is no lowest or highest temperature.
    dive.tempLow.setOptional(low);
    dive.tempHigh.setOptional(high);
    // A plain mean over the rows, which equals the mean over time only for evenly spaced rows.
    dive.averageDepth = rows.isEmpty() ? 0.0 : depthSum / double(rows.size());
    const int duration = rows.isEmpty() ? 0 : secondsFromString(fieldsOf(rows.last()).value(0));
    if (!shortRow) {
        THDecodedTank tank{double(oxygen), 0.0, startPressure, endPressure, double(duration), std::nullopt};
        tank.tank = THDecodedTankSize{cylinderSize, workingPressure};
        dive.tanks.push_back(tank);
    }
    dive.hasAir = hasAir;
    if (rows.size() >= 2) {
        // The cut at a comma and left(2) together isolate the seconds whatever the separator:
        // "00:00:30;5,2" yields 0 and 30. Hours are left out.
        auto minutesAndSeconds = [](const QString &row) {
            const QStringList parts = row.section(QLatin1Char(','), 0, 0).split(QLatin1Char(':'));
            return std::pair<double, double>(parts.value(1).trimmed().toInt(), parts.value(2).left(2).toInt());
        };
        const auto [m1, s1] = minutesAndSeconds(rows[0]);
        const auto [m2, s2] = minutesAndSeconds(rows[1]);
        // The spacing of the first two rows overrides the header's sample rate: 00:00:30 and
        // 00:01:00 give (0 - 30) + 1 * 60 = 30.
        dive.sampleInterval = (s2 - s1) + (m2 - m1) * 60;
    }
    dive.totalDuration = duration;
    dive.profileBlob = THProfileBlob::Version1;
    dive.computer = result.brand + QLatin1Char(' ') + result.model;
    dive.computerSerial = carry.serial;
    return result;
}

}
