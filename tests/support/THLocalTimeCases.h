#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>

#include <ctime>
#include <vector>

// Wall-clock times a dive computer may show, in three zones whose clocks change differently
// (an hour in Europe and North America, half an hour on Lord Howe Island): an ordinary time,
// one in the stretch the clocks skip in spring, one in the stretch they repeat in autumn, and
// midnight on the day of a change. For each: the instant it stands for (a skipped time moves on
// by the length of the gap; a repeated one is the first of the two) and the wall-clock time the
// zone shows at that instant. Worked out from the zones' published rules, not from our code.
namespace THLocalTimeCases {

struct Case {
    const char *zone;
    const char *name;
    QDate date;
    QTime time;
    QDateTime instant; // UTC
    QTime shown; // at the instant, in the zone (on the same day in every case)
};

inline QDateTime utc(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC);
}

inline const std::vector<Case> &cases()
{
    static const std::vector<Case> list = {
        {"Europe/Berlin", "ordinary", QDate(2026, 7, 1), QTime(10, 0), utc(2026, 7, 1, 8, 0), QTime(10, 0)},
        {"Europe/Berlin", "skipped", QDate(2026, 3, 29), QTime(2, 30), utc(2026, 3, 29, 1, 30), QTime(3, 30)},
        {"Europe/Berlin", "repeated", QDate(2026, 10, 25), QTime(2, 30), utc(2026, 10, 25, 0, 30), QTime(2, 30)},
        {"Europe/Berlin", "midnight", QDate(2026, 3, 29), QTime(0, 0), utc(2026, 3, 28, 23, 0), QTime(0, 0)},
        {"America/New_York", "ordinary", QDate(2026, 7, 1), QTime(10, 0), utc(2026, 7, 1, 14, 0), QTime(10, 0)},
        {"America/New_York", "skipped", QDate(2026, 3, 8), QTime(2, 30), utc(2026, 3, 8, 7, 30), QTime(3, 30)},
        {"America/New_York", "repeated", QDate(2026, 11, 1), QTime(1, 30), utc(2026, 11, 1, 5, 30), QTime(1, 30)},
        {"America/New_York", "midnight", QDate(2026, 3, 8), QTime(0, 0), utc(2026, 3, 8, 5, 0), QTime(0, 0)},
        {"Australia/Lord_Howe", "ordinary", QDate(2026, 7, 1), QTime(10, 0), utc(2026, 6, 30, 23, 30), QTime(10, 0)},
        {"Australia/Lord_Howe", "skipped", QDate(2026, 10, 4), QTime(2, 15), utc(2026, 10, 3, 15, 45), QTime(2, 45)},
        {"Australia/Lord_Howe", "repeated", QDate(2026, 4, 5), QTime(1, 45), utc(2026, 4, 4, 14, 45), QTime(1, 45)},
        {"Australia/Lord_Howe", "midnight", QDate(2026, 10, 4), QTime(0, 0), utc(2026, 10, 3, 13, 30), QTime(0, 0)},
    };
    return list;
}

inline QTimeZone zoneOf(const Case &c)
{
    return QTimeZone(QByteArray(c.zone));
}

// Makes zone this machine's zone (TZ) for its lifetime.
class MachineZone {
public:
    explicit MachineZone(const char *zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_previous(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~MachineZone()
    {
        if (m_had)
            qputenv("TZ", m_previous);
        else
            qunsetenv("TZ");
        tzset();
    }
    MachineZone(const MachineZone &) = delete;
    MachineZone &operator=(const MachineZone &) = delete;

private:
    bool m_had;
    QByteArray m_previous;
};

}
