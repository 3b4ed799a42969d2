/*
 * Finds the first day of a unit and the first day after it as calendar dates, then converts both
 * to local moments. Days of 23 or 25 hours therefore need no special care.
 */
#include "THDateRange.h"

#include <QLocale>

THDateRange::Components THDateRange::singleComponentOfUnit(Unit unit)
{
    Components components;
    switch (unit) {
    case Unit::Year:
        components.year = 1;
        break;
    case Unit::Month:
        components.month = 1;
        break;
    case Unit::Day:
        components.day = 1;
        break;
    case Unit::Week:
        components.week = 1;
        break;
    case Unit::Other:
        break;
    }
    return components;
}

THDateRange THDateRange::rangeForUnit(Unit unit, const QDateTime &date)
{
    const QDate day = date.toLocalTime().date();
    QDate first = day;
    QDate next = day.addDays(1);
    switch (unit) {
    case Unit::Day:
    // Any other unit falls back to the single day.
    case Unit::Other:
        break;
    case Unit::Week: {
        const int weekStart = int(QLocale().firstDayOfWeek());
        // Adding 7 keeps the remainder from going negative. For a Wednesday (3) with weeks
        // starting on Sunday (7), (3 - 7 + 7) % 7 = 3 days back.
        first = day.addDays(-((day.dayOfWeek() - weekStart + 7) % 7));
        next = first.addDays(7);
        break;
    }
    case Unit::Month:
        first = QDate(day.year(), day.month(), 1);
        next = first.addMonths(1);
        break;
    case Unit::Year:
        first = QDate(day.year(), 1, 1);
        next = first.addYears(1);
        break;
    }
    THDateRange range;
    // The first moment of a day (after a clock change at midnight, the first that exists).
    range.m_start = first.startOfDay(Qt::LocalTime);
    range.m_end = next.startOfDay(Qt::LocalTime);
    return range;
}
