#pragma once

#include <QDateTime>

// A span of time [startDate, endDate) of the DATE section: the day, week, month or year that
// holds a moment, in this machine's calendar (Gregorian, local time zone, the locale's first day
// of the week).
class THDateRange {
public:
    enum class Unit { Day, Week, Month, Year, Other };

    // One of a calendar unit: exactly one field set to 1 (none for any other unit).
    struct Components {
        int year = 0;
        int month = 0;
        int day = 0;
        int week = 0;
        bool operator==(const Components &) const = default;
    };
    static Components singleComponentOfUnit(Unit unit);

    // startDate: the start of the unit that holds date; endDate: startDate plus that unit.
    static THDateRange rangeForUnit(Unit unit, const QDateTime &date);
    static THDateRange rangeForDayContainingDate(const QDateTime &date) { return rangeForUnit(Unit::Day, date); }
    static THDateRange rangeForWeekContainingDate(const QDateTime &date) { return rangeForUnit(Unit::Week, date); }
    static THDateRange rangeForMonthContainingDate(const QDateTime &date) { return rangeForUnit(Unit::Month, date); }
    static THDateRange rangeForYearContainingDate(const QDateTime &date) { return rangeForUnit(Unit::Year, date); }

    const QDateTime &startDate() const { return m_start; }
    const QDateTime &endDate() const { return m_end; }
    void setStartDate(const QDateTime &date) { m_start = date; }
    void setEndDate(const QDateTime &date) { m_end = date; }

private:
    QDateTime m_start;
    QDateTime m_end;
};
