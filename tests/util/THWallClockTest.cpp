// Wall-clock times placed in time across daylight-saving changes: explicit zones, this
// machine's zone (CTest also runs these tests under each case's TZ), and the typed-date parser.

#include "support/THLocalTimeCases.h"
#include "util/THUtilities.h"
#include "util/THWallClock.h"

#include <gtest/gtest.h>

using namespace THLocalTimeCases;

// Puts one shared table of cases through two routes from a wall-clock time to an instant: with the
// case's zone passed in, and with that zone made the machine's own. Both must reach the same
// instant and read back the same shown time, which differs from the requested one where the clocks
// skip it.
TEST(WallClock, PlacesTimesTheClocksSkipOrRepeat)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.name);
        const QTimeZone zone = zoneOf(c);
        ASSERT_TRUE(zone.isValid());
        const QDateTime instant = THWallClock::instant(c.date, c.time, zone);
        EXPECT_EQ(instant, c.instant);
        EXPECT_EQ(instant.toTimeZone(zone).time(), c.shown);
        EXPECT_EQ(instant.toTimeZone(zone).date(), c.date);
    }
    EXPECT_FALSE(THWallClock::instant(QDate(), QTime(1, 0)).isValid());
    EXPECT_FALSE(THWallClock::instant(QDate(2026, 1, 1), QTime()).isValid());
}

TEST(WallClock, TypedDatesInThisMachinesZone)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.name);
        MachineZone machine(c.zone);
        // The text holds neither a zone nor seconds, so the parser has only the machine's zone to
        // place it by.
        const QString typed = c.date.toString(Qt::ISODate) + c.time.toString(QStringLiteral(" HH:mm"));
        const QDateTime parsed = THUtilities::dateFromString(typed);
        ASSERT_TRUE(parsed.isValid());
        EXPECT_EQ(parsed.toUTC(), c.instant);
        EXPECT_EQ(parsed.time(), c.shown);
        const QDateTime local = THWallClock::localDateTime(c.date, c.time);
        EXPECT_EQ(local.toUTC(), c.instant);
    }
}
