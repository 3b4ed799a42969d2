#pragma once

#include "foreign/fit/THFitDive.h"
#include "platform/fit/THFitMessage.h"

#include <QSet>
#include <QString>
#include <optional>
#include <vector>

// Collects what a dive needs from the messages of one FIT file, in file order: the device, the
// sport, the session's start and positions, gases, dive settings and summary, tank sensors and
// pressure updates, events and records. Fields a message does not hold validly are never taken
// as numbers: a record without a valid depth gives no sample, an invalid temperature the last
// valid one, an invalid summary field leaves the value it would replace.
//
// Tank pressures come from the first sensor that reports one (others are logged); an update
// fills the records collected before it that still have no pressure. A file whose devices give
// no serial number is named by the maker and product of its file id; one without a dive summary
// takes the dive's time and its maximum and mean depth from its records.
class DiveListener {
public:
    void onMessage(const THFit::THFitMessage &message);
    // Room for about this many records, so that collecting them does not copy them again.
    void reserve(size_t records) { m_records.reserve(records); }

    // Whether the file's sport is diving (53 to 57). The sport message names it; a file without
    // one (a Suunto's) names it in its session.
    bool isDive() const { return sport() >= 53 && sport() <= 57; }
    unsigned sport() const { return m_sportMessage ? m_sport : m_sessionSport.value_or(0); }
    const QString &sportName() const { return m_sportName; }
    // The dive the messages describe (see THFitDive).
    THFitDive dive() const;

private:
    struct Gas {
        quint32 index = 0, oxygen = 0, helium = 0, status = 0;
    };
    struct Record {
        float time = 0;
        float depth = 0;
        int heartRate = 0;
        std::optional<int> temperature;
        std::int32_t ndl = 999; // minutes
        std::int32_t nextStopTime = 0; // minutes
        float nextStopDepth = 0;
        float timeToSurface = 0; // seconds
        double pressure = 0; // psi, 0 until a tank pressure is known
    };

    void deviceInfo(const THFit::THFitMessage &message);
    void record(const THFit::THFitMessage &message);
    void tankUpdate(const THFit::THFitMessage &message);
    void event(const THFit::THFitMessage &message);

    std::vector<Gas> m_gases;
    std::vector<Record> m_records;
    QList<THFitTank> m_tanks;
    QList<THFitEvent> m_events;
    unsigned m_sport = 0;
    unsigned m_subSport = 0;
    bool m_sportMessage = false;
    std::optional<unsigned> m_sessionSport, m_sessionSubSport;
    QString m_sportName;
    QString m_manufacturer, m_model, m_serial;
    std::optional<std::int64_t> m_fileManufacturer;
    QString m_fileProductName;
    std::optional<quint32> m_referenceTimestamp; // of the first record
    std::optional<quint32> m_startTime; // session start, UTC
    // The wall clock's offset from UTC: the device settings' time offset, else the activity's
    // local time less its UTC time (a Suunto names its zone only there).
    std::optional<qint64> m_timeOffset, m_activityOffset;
    float m_bottomTime = 0, m_cns = 0, m_maxDepth = 0, m_averageDepth = 0;
    // A file without a dive summary (a Suunto's) gives them through its records.
    bool m_hasSummary = false;
    qint32 m_surfaceInterval = -1;
    double m_lat = 0, m_lon = 0, m_latEnd = 0, m_lonEnd = 0;
    bool m_hasHeartRate = false, m_hasStartPosition = false, m_hasEndPosition = false, m_hasTTS = false,
         m_hasPressure = false;
    double m_currentPressure = 0;
    std::optional<std::int64_t> m_pressureSensor; // the sensor whose pressures count (-1: unnamed)
    QSet<std::int64_t> m_ignoredSensors;
    std::optional<int> m_lastTemperature;
    qint32 m_gfLow = 0, m_gfHigh = 0;
};
