#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>

// Wall-clock times, as a dive computer's clock or a typed date shows them, turned into the
// instant they stand for in a time zone. Around a daylight-saving change a wall-clock time may
// not exist (the hour the clocks skip) or exist twice (the hour they repeat); the rule is fixed
// here so that every reader of such times agrees:
// - a time in the skipped stretch moves forward by the stretch's length (02:30 on the morning
//   the clocks go from 02:00 to 03:00 is 03:30), as the calendar does;
// - a time in the repeated stretch is the first of the two (the one before the clocks go back).
namespace THWallClock {

// The instant (UTC) at which zone showed date and time; the system zone when zone is invalid.
// Invalid only when date or time is.
QDateTime instant(const QDate &date, const QTime &time, const QTimeZone &zone = QTimeZone());

// The same instant as this machine's local time.
QDateTime localDateTime(const QDate &date, const QTime &time);

}
