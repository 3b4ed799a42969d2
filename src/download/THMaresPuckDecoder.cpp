/*
 * Turns one record of a Mares computer into a THDecodedDive. decode() works backwards from the
 * record's end to find the header, notes what it learns in a Layout, and then lets readDive() or
 * readFreedives() build the samples, the maximum and average depth and the duration. Both readers
 * check that their entries fit the record before they read them. When a reader reports false,
 * decode() returns the failed dive before raw data and parser type are set.
 */
#include "THMaresPuckDecoder.h"

#include "parsers/THByteReader.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "util/THUnitConstants.h"

#include <algorithm>

namespace THMaresPuck {

namespace {

constexpr double kPsi = THUnitConstants::kPsiPerBar;
constexpr int kInterval = 20;
constexpr qint64 kShortestDive = 54;
// More samples than any real series holds: a damaged record is refused before it grows past it.
constexpr size_t kMaxSamples = 1000000;

// Hands back the dive it was given, so decode() can log, fail and return in one statement; the
// readers ignore the result and return false.
THDecodedDive &malformed(THDecodedDive &dive, const QString &why)
{
    THLog(QStringLiteral("[Mares] A damaged record is passed over: %1").arg(why));
    return dive.fail(why);
}

// Where the header ends and how the samples are laid out.
struct Layout {
    qint64 length = 0; // L
    // One past the last header byte; header fields are found by counting back from here.
    qint64 headerEnd = 0; // H
    bool trailingBlock = false;
    int mode = 0;
    // Samples of a dive, or freedives of a series.
    int count = 0; // N
    bool freedive = false;
    qint64 sampleSize = 2;
};

// Running state of a freedive series. time is in seconds from the start of the series and carries
// over from one freedive to the next; depthSum divided by counted gives the average depth.
struct Series {
    std::vector<THSample> samples;
    double depthSum = 0;
    int counted = 0;
    double time = 0;
};

// The depth goes into the sum either way; counted decides whether the sample also raises the
// divisor of the average.
void addSample(Series &series, double time, double depth, bool counted)
{
    THSample sample;
    sample.time = float(time);
    sample.depth = float(depth);
    series.samples.push_back(sample);
    series.depthSum += depth;
    if (counted)
        ++series.counted;
}

// The 20-s samples of a dive, the pressure they carry, the deco and alarm events.
bool readDive(const THByteReader &in, const Layout &layout, const THCableDecoders::Context &context, int oxygen,
              THDecodedDive &dive)
{
    const bool nemoAir = context.model == QLatin1String("Nemo Air");
    double airStart = 0, airEnd = 0;
    int pressure = 0;
    bool hasAir = false;
    if (nemoAir) {
        // Integer division keeps whole bar: 20050 gives 200. The running value stays in bar
        // because the drops below are subtracted in bar, and is converted to psi where it is
        // stored.
        pressure = in.u16(layout.length - 8) / 100;
        airStart = pressure * kPsi;
        // This end pressure stands only for a dive without samples; the loop replaces it with the
        // running pressure.
        airEnd = (in.u16(layout.length - 6) / 100) * kPsi;
        hasAir = true;
    }
    // The samples begin after the two length bytes, so 100 samples of 3 bytes need a record of at
    // least 302 bytes. The count is widened to 64 bits before it is multiplied.
    if (2 + qint64(layout.count) * layout.sampleSize > layout.length) {
        malformed(dive, QStringLiteral("%1 samples run past the record").arg(layout.count));
        return false;
    }
    double depthSum = 0, deepest = 0;
    bool decoBefore = false, alarmBefore = false;
    for (int k = 1; k <= layout.count; ++k) {
        const qint64 offset = 2 + qint64(k - 1) * layout.sampleSize;
        const int word = in.u16(offset);
        // k starts at 1, so the first sample lies at 20 s and the last one at the dive's full
        // duration.
        const double time = double(k) * kInterval;
        THSample sample;
        sample.time = float(time);
        // The low 11 bits are the depth in tenths, the bits above carry flags: 0x10FA gives 250,
        // so 25.0, with the deco flag set.
        sample.depth = float((word & 0x07FF) / 10.0);
        if (nemoAir) {
            // Once a minute, at every third sample, the byte after the depth word is taken off the
            // running pressure: 200 bar and a drop of 3 give 197. The samples in between repeat
            // the last value.
            if (k % 3 == 0 && in.has(offset + 2, 1))
                pressure -= in.u8(offset + 2);
            airEnd = pressure * kPsi;
            sample.air = float(airEnd);
        } else if (layout.sampleSize == 3) {
            // Here the sample holds the pressure itself. The tank's start becomes the highest
            // value seen and its end the last one.
            airEnd = in.u8(offset + 2) * kPsi;
            sample.air = float(airEnd);
            airStart = std::max(airStart, airEnd);
            hasAir = true;
        }
        dive.samples.push_back(sample);
        depthSum += sample.depth;
        deepest = std::max(deepest, double(sample.depth));
        // Events mark the sample where a flag goes from clear to set, not each sample that carries
        // it. When both flags begin in the same sample, the alarm event is the one added.
        const bool deco = (word & 0x1000) != 0, alarm = (word & 0x2000) != 0;
        if (alarm && !alarmBefore)
            dive.addEvent(THEventTypeAttention, time, THLocalized(QStringLiteral("AlarmViolation")));
        else if (deco && !decoBefore)
            dive.addEvent(THEventTypeDeco, time);
        decoBefore = deco;
        alarmBefore = alarm;
    }
    const int duration = layout.count * kInterval;
    dive.sampleInterval = double(kInterval);
    dive.totalDuration = duration;
    dive.maxDepth = deepest;
    dive.averageDepth = depthSum / double(std::max(layout.count, 1));
    dive.hasAir = hasAir;
    // The tank is added even when no pressure was read, since it also carries the oxygen value;
    // its pressures are then 0.
    dive.tanks.push_back({double(oxygen), 0.0, airStart, airEnd, double(duration), std::nullopt});
    return true;
}

// One freedive's profile run from offset: its values, closed by a zero word; false when the run
// does not hold exactly expected values.
bool readProfileRun(const THByteReader &in, qint64 &offset, int expected, std::vector<int> &values, bool &closed)
{
    // offset is the caller's position in the profile area and moves past what is read here, so the
    // next freedive's run starts where this one stopped.
    closed = false;
    values.clear();
    while (in.has(offset, 2)) {
        const int word = in.u16(offset);
        if (word == 0) {
            offset += 2;
            closed = true;
            break;
        }
        // A full run may lack its zero word: the next non-zero word is then left unread for the
        // following run, and closed stays false.
        if (int(values.size()) >= expected)
            break;
        values.push_back(word);
        offset += 2;
    }
    return int(values.size()) == expected;
}

// The summary entries of a freedive series with the surface time before each freedive and its
// profile when the record carries one.
bool readFreedives(const THByteReader &in, const Layout &layout, const THCableDecoders::Context &context,
                   THDecodedDive &dive)
{
    const bool apneist = context.model == QLatin1String("Nemo Apneist");
    const int interval = apneist ? 1 : 4;
    // Bytes after L are the depth profiles; without them the series is built from the summary
    // entries alone.
    const bool profiles = layout.length < in.size();
    if (2 + qint64(layout.count) * 6 > layout.length) {
        malformed(dive, QStringLiteral("%1 freedive entries run past the record").arg(layout.count));
        return false;
    }
    Series series;
    qint64 profile = layout.length;
    std::vector<int> values;
    for (int index = 0; index < layout.count; ++index) {
        const qint64 entry = 2 + 6 * qint64(index);
        const int deepest = in.u16(entry);
        // Times are stored as a seconds byte and then a minutes byte: 15 and 2 give 135 s.
        const int diveTime = in.u8(entry + 2) + 60 * in.u8(entry + 3);
        const int surfaceTime = in.u8(entry + 4) + 60 * in.u8(entry + 5);
        // Surface time is filled with zero-depth samples 4 s apart: 10 s give samples at 0, 4 and
        // 8. They count towards the average depth.
        for (int s = 0; s < surfaceTime; s += 4)
            addSample(series, series.time + s, 0.0, true);
        series.time += surfaceTime;
        const double diveStart = series.time;
        addSample(series, diveStart, 0.0, false);
        if (profiles) {
            // Rounded up, because the last value may cover less than a full interval: a freedive
            // of 10 s holds (10 + 3) / 4 = 3 values.
            const int expected = apneist ? diveTime : (diveTime + 3) / 4;
            bool closed = false;
            if (!readProfileRun(in, profile, expected, values, closed)) {
                malformed(dive,
                          QStringLiteral("freedive %1 does not hold %2 profile values").arg(index + 1).arg(expected));
                return false;
            }
            double time = diveStart;
            for (int value : values) {
                // The last step is cut at the freedive's end: with 4-s values a freedive of 10 s
                // has samples at 4, 8 and 10.
                time = std::min(time + interval, diveStart + diveTime);
                addSample(series, time, value / 10.0, true);
            }
            // The closing zero word counts as one zero-depth reading in the average, though no
            // sample is added for it.
            if (closed)
                ++series.counted;
            series.time = time;
        } else {
            // Without a profile, one sample at the freedive's end carries the deepest value, so
            // maxDepth still reflects it.
            series.time += diveTime;
            addSample(series, series.time, deepest / 10.0, false);
        }
        // Checking after each freedive is enough to bound memory: one entry gives at most 15555 s
        // of surface and of dive time, which is fewer than 20,000 samples.
        if (series.samples.size() > kMaxSamples) {
            malformed(dive, QStringLiteral("the series holds more than %1 samples").arg(kMaxSamples));
            return false;
        }
    }
    // The runs must use up the profile area exactly; bytes left over mean that the entries and the
    // profiles do not belong together.
    if (profiles && profile != in.size()) {
        malformed(dive, QStringLiteral("the profiles end at %1 of %2 bytes").arg(profile).arg(in.size()));
        return false;
    }
    double deepest = 0;
    for (const THSample &sample : series.samples)
        deepest = std::max(deepest, double(sample.depth));
    dive.samples = std::move(series.samples);
    dive.sampleInterval = double(interval);
    // The duration covers the surface times between the freedives too.
    dive.totalDuration = int(series.time);
    dive.maxDepth = deepest;
    dive.averageDepth = series.depthSum / double(std::max(series.counted, 1));
    dive.hasAir = false;
    return true;
}

// Air and gauge overwrite oxygen with 21; the other modes leave the caller's value, which for
// nitrox is the one read from the header.
QString gasModelOf(int mode, int &oxygen)
{
    switch (mode) {
    case 0:
        oxygen = 21;
        return THLocalized(QStringLiteral("Air"));
    case 1:
        return THLocalized(QStringLiteral("Nitrox"));
    case 2:
        return THLocalized(QStringLiteral("Free"));
    case 3:
        oxygen = 21;
        return THLocalized(QStringLiteral("Gauge"));
    default:
        return QStringLiteral("Unknown");
    }
}

}

int freediveMode(const QString &model)
{
    static const QStringList threes = {QStringLiteral("Puck"), QStringLiteral("Nemo Wide"), QStringLiteral("Puck Air"),
                                       QStringLiteral("Nemo Air")};
    return threes.contains(model) ? 3 : 2;
}

THDecodedDive decode(const QByteArray &data, const THCableDecoders::Context &context)
{
    THDecodedDive dive;
    const THByteReader in(data);
    Layout layout;
    if (!in.has(0, 2))
        return malformed(dive, QStringLiteral("no record length"));
    layout.length = in.u16(0);
    if (layout.length > in.size())
        return malformed(dive,
                         QStringLiteral("the length %1 lies past the %2 bytes").arg(layout.length).arg(in.size()));
    const bool puckAir = context.model == QLatin1String("Puck Air");
    // The length test keeps the three reads from reaching in front of the record.
    layout.trailingBlock = layout.length >= 3 && in.u8(layout.length - 3) == 0xAA && in.u8(layout.length - 2) == 0xBB
                           && in.u8(layout.length - 1) == 0xCC;
    // With a closing block, a 100-byte record has its header end at 93 on the Puck Air and at 88
    // on the others.
    layout.headerEnd = layout.length - (layout.trailingBlock ? (puckAir ? 7 : 12) : 0);
    // Eight bytes are what both kinds of record need: five for the date and time, two for the
    // count and one for the mode.
    if (layout.headerEnd < 8)
        return malformed(dive, QStringLiteral("no room for a header"));
    const qint64 h = layout.headerEnd;
    layout.mode = in.u8(h - 1);
    layout.count = in.u16(h - 3);
    layout.freedive = layout.mode == freediveMode(context.model);
    layout.sampleSize = layout.freedive ? 6 : layout.trailingBlock ? (puckAir ? 3 : 5) : 2;
    if (!layout.freedive && layout.length < kShortestDive) {
        THLog(QStringLiteral("[Mares] A record of %1 bytes is too short for a dive.").arg(layout.length));
        return dive.failWithoutMessage();
    }
    // A dive's header is read back to h - 52. A 54-byte record with a 12-byte block passes the
    // length test above but has h = 42 and fails here.
    if (!layout.freedive && h < 52)
        return malformed(dive, QStringLiteral("no room for a dive header"));

    const int year = 2000 + in.u8(h - 8), month = in.u8(h - 7), day = in.u8(h - 6);
    const int hour = in.u8(h - 5), minute = in.u8(h - 4);
    // Built before the date is checked, so a dive refused for its date still has an identifier.
    // The header holds no seconds, so they are written as 00: bytes 9, 3, 14, 10 and 5 give
    // 20090314100500 after the serial and a dash.
    dive.identifier =
        context.serial + QString::asprintf("-%04d%02d%02d%02d%02d%02d", year, month, day, hour, minute, 0);
    const QDate date(year, month, day);
    const QTime time(hour, minute);
    if (!date.isValid() || !time.isValid())
        return malformed(dive, QStringLiteral("the dive's date is no real date"));
    dive.start = THDecodedStart::wallClock(date, time, context.zone);

    int oxygen = 21, cns = 0, personal = 0, altitude = 0;
    if (!layout.freedive) {
        oxygen = in.u8(h - 43);
        cns = in.u8(layout.length - 47);
        personal = in.u8(h - 51);
        altitude = in.u8(h - 52);
    }
    dive.gasModel = gasModelOf(layout.mode, oxygen);
    dive.computer = context.computer;
    dive.computerSerial = context.serial;
    dive.personalMode = QStringLiteral("P%1").arg(personal);
    dive.altitudeMode = QStringLiteral("A%1").arg(altitude);
    dive.rgbmPercent = 100.0;
    dive.hasTemp = false;
    dive.decoModel = THLocalized(QStringLiteral("DecoModelMares"));
    dive.cns = double(cns);
    // One signed byte serves as both the low and the high temperature.
    dive.tempLow = double(in.i8(h - 11));
    dive.tempHigh = double(in.i8(h - 11));

    const bool read =
        layout.freedive ? readFreedives(in, layout, context, dive) : readDive(in, layout, context, oxygen, dive);
    if (!read)
        return dive;
    dive.profileBlob = THProfileBlob::Version1;
    dive.rawData = data;
    dive.parserType = kParserType;
    dive.parserVersion = 1;
    return dive;
}

}
