/*
 * Builds one dive out of a stream of FIT messages. onMessage sorts each message by its number and
 * stores its valid fields in members. The order of messages matters: the first timed record sets
 * the zero of the dive's clock, and temperature and pressure carry over from one record to the
 * next. dive turns the members into a THFitDive without changing them, and belongs after the last
 * message, since a late time offset, summary or pressure changes its result.
 */
#include "DiveListener.h"

#include "platform/THCheckedNumbers.h"
#include "platform/THLog.h"
#include "platform/fit/THFitProfile.h"
#include "samples/THSampleTemperatures.h"
#include "util/THUnitConstants.h"

#include <QTimeZone>

#include <algorithm>
#include <cmath>

using THFit::THFitMessage;
namespace P = THFitProfile;

namespace {

// The FIT profile's name of a maker's number, for the makers of dive watches.
QString manufacturerName(std::int64_t number)
{
    switch (number) {
    case 1:
        return QStringLiteral("Garmin");
    case 23:
        return QStringLiteral("Suunto");
    default:
        return QStringLiteral("Unknown");
    }
}

// The activity message's local time (seconds since the FIT epoch on the wall clock); not named
// by the shared profile table, which lists only what the other readers need.
constexpr std::uint8_t kActivityLocalTimestamp = 5;

// Semicircles (2^31 for 180 degrees) to degrees.
double degrees(std::int64_t semicircles)
{
    return double(semicircles) * 180.0 / 2147483648.0;
}

}

void DiveListener::onMessage(const THFitMessage &message)
{
    // An empty message would still leave marks: an empty sport message would set m_sportMessage
    // and hide the session's sport, an empty summary would keep dive from using the records.
    if (message.fieldCount() == 0)
        return;
    switch (message.number()) {
    case P::Message::FileId:
        // The maker and product the file names for itself, for a file whose devices give no
        // serial number (a Suunto's).
        if (const auto manufacturer = message.integer(P::FileId::Manufacturer))
            m_fileManufacturer = *manufacturer;
        m_fileProductName = message.string(P::FileId::ProductName);
        break;
    case P::Message::DeviceInfo:
        deviceInfo(message);
        break;
    case P::Message::Sport:
        m_sport = unsigned(message.raw(P::Sport::Sport).value_or(0));
        m_subSport = unsigned(message.raw(P::Sport::SubSport).value_or(0));
        m_sportName = message.string(P::Sport::Name);
        m_sportMessage = true;
        break;
    case P::Message::DeviceSettings:
        // The offset is kept as its unsigned 32 bits, so -3600 is held as 4294963696. That works
        // because dive cuts the sum to 32 bits: 1000000000 + 4294963696 becomes 999996400, an hour
        // earlier.
        if (const auto offset = message.integer(P::DeviceSettings::TimeOffset, 0))
            m_timeOffset = qint64(quint32(*offset));
        break;
    case P::Message::Activity:
        // Both times are needed. A local time of 1000007200 against a UTC time of 1000000000 gives
        // an offset of 7200, two hours ahead.
        if (const auto local = message.integer(kActivityLocalTimestamp)) {
            if (const auto utc = message.integer(P::kTimestamp))
                m_activityOffset = qint64(*local) - qint64(*utc);
        }
        break;
    case P::Message::Session:
        if (const auto sport = message.raw(P::Session::Sport))
            m_sessionSport = unsigned(*sport);
        if (const auto subSport = message.raw(P::Session::SubSport))
            m_sessionSubSport = unsigned(*subSport);
        if (const auto start = message.integer(P::Session::StartTime))
            m_startTime = quint32(*start);
        // A position is taken as a pair, so a lone latitude is not stored beside a longitude of 0.
        if (const auto lat = message.integer(P::Session::StartPositionLat)) {
            if (const auto lon = message.integer(P::Session::StartPositionLong)) {
                m_lat = degrees(*lat);
                m_lon = degrees(*lon);
                m_hasStartPosition = true;
            }
        }
        if (const auto lat = message.integer(P::Session::EndPositionLat)) {
            if (const auto lon = message.integer(P::Session::EndPositionLong)) {
                m_latEnd = degrees(*lat);
                m_lonEnd = degrees(*lon);
                m_hasEndPosition = true;
            }
        }
        break;
    case P::Message::DiveGas: {
        const auto oxygen = message.integer(P::DiveGas::OxygenContent);
        if (!oxygen)
            break; // a gas without its oxygen is no gas
        // Helium that is not given counts as none. A missing status becomes 0, which dive leaves
        // out of the gas list.
        Gas gas;
        gas.index = quint32(message.integer(P::kMessageIndex).value_or(0));
        gas.oxygen = quint32(*oxygen);
        gas.helium = quint32(message.integer(P::DiveGas::HeliumContent).value_or(0));
        gas.status = quint32(message.integer(P::DiveGas::Status).value_or(0));
        m_gases.push_back(gas);
        break;
    }
    case P::Message::DiveSettings:
        if (const auto low = message.integer(P::DiveSettings::GfLow))
            m_gfLow = THCheckedNumbers::narrowed<qint32>(*low).value_or(m_gfLow);
        if (const auto high = message.integer(P::DiveSettings::GfHigh))
            m_gfHigh = THCheckedNumbers::narrowed<qint32>(*high).value_or(m_gfHigh);
        break;
    case P::Message::DiveSummary:
        // Set whatever fields the summary holds: one summary is enough to stop dive from working
        // out depths and bottom time from the records.
        m_hasSummary = true;
        // Each message replaces what the earlier ones gave, field by valid field.
        if (const auto value = message.scaled(P::DiveSummary::BottomTime, P::DiveSummary::TimeScale))
            m_bottomTime = THCheckedNumbers::toFloat(*value).value_or(m_bottomTime);
        if (const auto value = message.integer(P::DiveSummary::EndCns))
            m_cns = float(*value);
        // Cut to the largest qint32 rather than wrapped to a negative number, since -1 stands for
        // no interval given.
        if (const auto value = message.integer(P::DiveSummary::SurfaceInterval))
            m_surfaceInterval = qint32(std::min<std::int64_t>(*value, INT32_MAX));
        if (const auto value = message.scaled(P::DiveSummary::AvgDepth, P::DiveSummary::DepthScale))
            m_averageDepth = THCheckedNumbers::toFloat(*value).value_or(m_averageDepth);
        if (const auto value = message.scaled(P::DiveSummary::MaxDepth, P::DiveSummary::DepthScale))
            m_maxDepth = THCheckedNumbers::toFloat(*value).value_or(m_maxDepth);
        break;
    case P::Message::SensorProfile: {
        const auto enabled = message.integer(P::SensorProfile::Enabled);
        const auto rated = message.integer(P::SensorProfile::RatedPressure);
        const auto volume = message.integer(P::SensorProfile::Volume);
        // The tank needs an enabled sensor and all three values. The volume comes in tenths: 800
        // is stored as 80.
        if (enabled && *enabled != 0 && message.isValid(P::SensorProfile::PressureUnits) && rated && volume)
            m_tanks.append({float(*rated), float(double(*volume) / 10.0)});
        break;
    }
    case P::Message::TankUpdate:
        tankUpdate(message);
        break;
    case P::Message::Event:
        event(message);
        break;
    case P::Message::Record:
        record(message);
        break;
    default:
        break;
    }
}

void DiveListener::deviceInfo(const THFitMessage &message)
{
    const auto product = message.integer(P::DeviceInfo::Product);
    const auto serial = message.integer(P::DeviceInfo::SerialNumber);
    // Messages without both numbers are passed over. One that has both sets maker, model and
    // serial together; the maker is then not empty, which dive checks before it falls back on the
    // file id.
    if (!product || !serial)
        return;
    m_manufacturer = message.integer(P::DeviceInfo::Manufacturer).value_or(0) == 1 ? QStringLiteral("Garmin")
                                                                                   : QStringLiteral("Unknown");
    switch (*product) {
    case 2859:
        m_model = QStringLiteral("Descent Mk1");
        break;
    case 3258:
    case 3702:
        m_model = QStringLiteral("Descent Mk2i");
        break;
    case 3542:
        m_model = QStringLiteral("Descent Mk2s");
        break;
    case 4223:
        m_model = QStringLiteral("Descent Mk3i");
        break;
    default:
        THLog(QStringLiteral("[FIT] Unknown model: %1").arg(*product));
        m_model = QStringLiteral("Unknown");
        break;
    }
    m_serial = QString::number(quint64(*serial));
}

void DiveListener::record(const THFitMessage &message)
{
    const auto timestamp = message.integer(P::kTimestamp);
    if (!timestamp)
        return;
    // Done before the depth is checked, so a record without depth can set the zero: with times
    // 1000 (no depth) and 1002, the first sample is at 2 seconds.
    if (!m_referenceTimestamp)
        m_referenceTimestamp = quint32(*timestamp);
    const auto depth = message.scaled(P::Record::Depth, P::Record::DepthScale);
    if (!depth)
        return;
    Record entry;
    entry.time = float(quint32(*timestamp) - *m_referenceTimestamp);
    // A depth beyond what a sample holds is no depth: no sample.
    const std::optional<float> depthValue = THCheckedNumbers::toFloat(*depth);
    if (!depthValue)
        return;
    entry.depth = *depthValue;
    // A reading is held for the records that follow until a new one comes. Records before the
    // first reading stay empty and get it in dive.
    if (const auto temperature = message.integer(P::Record::Temperature))
        if (const auto degrees = THCheckedNumbers::narrowed<int>(*temperature))
            m_lastTemperature = *degrees;
    entry.temperature = m_lastTemperature;
    entry.pressure = m_currentPressure;
    if (const auto tts = message.integer(P::Record::TimeToSurface)) {
        entry.timeToSurface = float(*tts);
        m_hasTTS = true;
    }
    if (const auto heartRate = message.integer(P::Record::HeartRate)) {
        entry.heartRate = THCheckedNumbers::narrowed<int>(*heartRate).value_or(0);
        m_hasHeartRate = true;
    }
    // Times beyond what a minute count holds are no readings.
    if (const auto ndl = message.integer(P::Record::NdlTime))
        entry.ndl = THCheckedNumbers::narrowed<std::int32_t>(*ndl / 60).value_or(entry.ndl);
    if (const auto stopDepth = message.scaled(P::Record::NextStopDepth, P::Record::DepthScale))
        entry.nextStopDepth = THCheckedNumbers::toFloat(*stopDepth).value_or(0.0f);
    if (const auto stopTime = message.integer(P::Record::NextStopTime)) {
        // Rounded up to whole minutes, without overflow near the largest count.
        const std::int64_t minutes = *stopTime / 60 + (*stopTime % 60 > 0 ? 1 : 0);
        // 61 seconds give 2 minutes and 1 second gives 1, so a stop with any time left does not
        // turn into 0, which dive reads as no stop.
        entry.nextStopTime = THCheckedNumbers::narrowed<std::int32_t>(minutes).value_or(0);
    }
    m_records.push_back(entry);
}

void DiveListener::tankUpdate(const THFitMessage &message)
{
    const auto raw = message.integer(P::TankUpdate::Pressure);
    if (!raw)
        return;
    // Updates that name no sensor share the number -1 and so count as one sensor.
    const std::int64_t sensor = message.integer(P::TankUpdate::Sensor).value_or(-1);
    if (!m_pressureSensor) {
        m_pressureSensor = sensor;
    } else if (*m_pressureSensor != sensor) {
        if (!m_ignoredSensors.contains(sensor)) {
            m_ignoredSensors.insert(sensor);
            THLog(QStringLiteral("[FIT] Pressures of sensor %1 are not used; sensor %2 reported first")
                      .arg(sensor)
                      .arg(*m_pressureSensor));
        }
        return;
    }
    const double pressure = double(*raw) / P::TankUpdate::PressureScale * THUnitConstants::kPsiPerBar;
    // The records since the last known pressure take this one.
    if (m_currentPressure == 0.0) {
        // Runs while no non-zero pressure is known; after that, new records copy m_currentPressure
        // themselves. With records at 0, 1 and 2 seconds and then a first update of 3000 psi, all
        // three get 3000.
        for (Record &entry : m_records) {
            if (entry.pressure == 0.0)
                entry.pressure = pressure;
        }
    }
    m_currentPressure = pressure;
    m_hasPressure = true;
}

void DiveListener::event(const THFitMessage &message)
{
    const auto type = message.integer(P::Event::EventType);
    if (!type || *type == 0)
        return;
    THFitEvent entry;
    // The time is compared before it is subtracted, because an earlier time would wrap around in
    // unsigned arithmetic to a huge offset.
    const auto timestamp = message.integer(P::kTimestamp);
    // An event before the first record, or without a time, is put at the start.
    if (timestamp && m_referenceTimestamp && quint32(*timestamp) >= *m_referenceTimestamp)
        entry.time = double(quint32(*timestamp) - *m_referenceTimestamp);
    entry.event = std::int32_t(message.integer(P::Event::Event).value_or(0));
    entry.eventType = unsigned(*type);
    entry.data = std::int32_t(message.integer(P::Event::Data).value_or(0));
    m_events.append(entry);
}

THFitDive DiveListener::dive() const
{
    THFitDive dive;
    for (const Gas &gas : m_gases) {
        if (gas.status == 0)
            continue;
        THGasMix mix;
        mix.o2 = gas.oxygen;
        mix.he = gas.helium;
        dive.gases.append(mix);
    }
    dive.tanks = m_tanks;
    // Readings carry forward, so just the records before the first one can lack a temperature.
    // Readings of none, none, 18 give 18 for all three samples; with no reading at all each sample
    // gets kNoReading.
    std::optional<int> firstTemperature;
    for (const Record &entry : m_records) {
        if (entry.temperature) {
            firstTemperature = entry.temperature;
            break;
        }
    }
    dive.samples.reserve(m_records.size());
    for (const Record &entry : m_records) {
        THSample sample;
        sample.time = entry.time;
        sample.depth = entry.depth;
        if (const std::optional<int> temperature = entry.temperature ? entry.temperature : firstTemperature)
            sample.temp = float(*temperature);
        else
            sample.temp = THSampleTemperatures::kNoReading;
        sample.bpm = entry.heartRate;
        sample.air = float(entry.pressure);
        // ndt serves two uses: the minutes of the next stop while one is due, else the no-stop
        // minutes. A 3-minute stop at 6 m gives ndt 3 and nextStopDepth 6; without a stop or a
        // reading ndt is 999.
        if (entry.nextStopTime > 0) {
            sample.ndt = entry.nextStopTime;
            sample.nextStopDepth = entry.nextStopDepth;
            dive.hasDeco = true;
        } else {
            sample.ndt = entry.ndl;
        }
        // Whole minutes, rounded down: 150 seconds become 2. Samples whose record had no value get
        // 0.
        if (m_hasTTS)
            sample.tts = THCheckedNumbers::truncated<std::int32_t>(double(entry.timeToSurface) / 60.0).value_or(0);
        dive.samples.push_back(sample);
    }
    dive.events = m_events;
    // Without a session, the dive starts at its first record; either on the wall clock (the
    // activity message may come last, so the offset is added here).
    const qint64 utcStart = qint64(m_startTime.value_or(m_referenceTimestamp.value_or(0)));
    const quint32 start = quint32(utcStart + m_timeOffset.value_or(m_activityOffset.value_or(0)));
    // The identifier's timestamp keeps the device settings' offset only, as dives imported
    // before the activity's offset was read carry it.
    dive.timestamp = qint32(quint32(utcStart + m_timeOffset.value_or(0)));
    // UTC serves only to split the seconds into a date and a clock time; the same reading is then
    // labelled local. A dive begun at 10:30 on the watch reads 10:30 here, whatever this machine's
    // zone.
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(qint64(start) + P::kEpochOffset, Qt::UTC);
    dive.date = QDateTime(utc.date(), utc.time(), Qt::LocalTime);
    // Adding the seconds since midnight as elapsed time lands past the gap: 02:30, on a day that
    // jumps from 02:00 to 03:00, becomes 03:30.
    if (!dive.date.isValid()) // a clock reading skipped by a daylight-saving change here
        dive.date = utc.date().startOfDay(Qt::LocalTime).addSecs(utc.time().msecsSinceStartOfDay() / 1000);
    dive.bottomTime = m_bottomTime;
    dive.cns = m_cns;
    dive.surfaceInterval = m_surfaceInterval;
    dive.lat = m_lat;
    dive.lon = m_lon;
    dive.latEnd = m_latEnd;
    dive.lonEnd = m_lonEnd;
    dive.hasHeartRate = m_hasHeartRate;
    dive.hasStartPosition = m_hasStartPosition;
    dive.hasEndPosition = m_hasEndPosition;
    dive.hasTTS = m_hasTTS;
    dive.hasPressure = m_hasPressure;
    dive.hasTemperature = firstTemperature.has_value();
    dive.maxDepth = m_maxDepth;
    dive.averageDepth = m_averageDepth;
    // Each depth counts for the time since the record before it. Depths of 0, 10 and 20 m at 0, 10
    // and 30 s add up to 10 * 10 + 20 * 20 = 500, and 500 / 30 gives a mean of about 16.7 m.
    if (!m_hasSummary && !m_records.empty()) {
        // The mean depth weighted by the time each depth was held.
        double weighted = 0, previous = double(m_records.front().time);
        float deepest = 0;
        for (const Record &entry : m_records) {
            weighted += double(entry.depth) * (double(entry.time) - previous);
            previous = double(entry.time);
            deepest = std::max(deepest, entry.depth);
        }
        const double span = double(m_records.back().time) - double(m_records.front().time);
        dive.maxDepth = deepest;
        // With a single record, or all at one time, the span is 0 and the greatest depth stands in
        // for the mean, which avoids a division by zero.
        dive.averageDepth = span > 0 ? float(weighted / span) : deepest;
        dive.bottomTime = m_records.back().time;
    }
    dive.gfLow = m_gfLow;
    dive.gfHigh = m_gfHigh;
    const unsigned subSport = m_sportMessage ? m_subSport : m_sessionSubSport.value_or(0);
    // Maps 53 to 57 onto 0 to 4, so 55 gives 2; any other sub-sport leaves diveType at its
    // default.
    if (subSport >= 53 && subSport <= 57)
        dive.diveType = subSport - 53;
    dive.manufacturer = m_manufacturer;
    dive.model = m_model;
    dive.serial = m_serial;
    if (m_manufacturer.isEmpty() && m_fileManufacturer) {
        dive.manufacturer = manufacturerName(*m_fileManufacturer);
        // The space is part of the prefix test below and is cut as well: the maker "Suunto" and
        // the product "Suunto X" give the model "X", while a name equal to the maker's stays
        // whole.
        dive.model = m_fileProductName.isEmpty() ? QStringLiteral("Unknown") : m_fileProductName;
        // The product name usually starts with the maker's name already.
        if (dive.model.startsWith(dive.manufacturer + QLatin1Char(' ')))
            dive.model = dive.model.mid(dive.manufacturer.size() + 1);
    }
    return dive;
}
