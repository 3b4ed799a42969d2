// A dive's local date for many dives at once (the zones' offsets learnt span by span) against
// the date worked out afresh for each dive, in zones with and without daylight saving, around
// their changes and those of this machine's zone, in any order.

#include "model/THDiveLocalDate.h"

#include "model/THDataModelTestSupport.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace {

// Starts every 37 hours over fifteen years, and every quarter of an hour for three hours on
// either side of each change of the site's zone and of this machine's zone; shuffled.
std::vector<qint64> startsAround(const QTimeZone &site)
{
    const QDateTime from(QDate(2009, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime to(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    std::vector<qint64> starts;
    for (QDateTime at = from; at < to; at = at.addSecs(37 * 3600))
        starts.push_back(at.toMSecsSinceEpoch());
    for (const QTimeZone &zone : {site, QTimeZone::systemTimeZone()})
        for (const QTimeZone::OffsetData &change : zone.transitions(from, to))
            for (qint64 step = -12; step <= 12; ++step)
                starts.push_back(change.atUtc.toMSecsSinceEpoch() + step * 15 * 60 * 1000);
    QRandomGenerator random(11);
    std::shuffle(starts.begin(), starts.end(), random);
    return starts;
}

}

TEST(THDiveLocalDate, ManyDivesAtOnceGiveWhatEachDiveWorkedOutAfreshGives)
{
    // With and without daylight saving, changes of half an hour, a day skipped, no zone, an
    // unknown one (both read as this machine's).
    const QStringList zones{QStringLiteral("Europe/Malta"),
                            QStringLiteral("America/New_York"),
                            QStringLiteral("Australia/Lord_Howe"),
                            QStringLiteral("Asia/Kathmandu"),
                            QStringLiteral("Pacific/Apia"),
                            QStringLiteral("Africa/Lagos"),
                            QString(),
                            QStringLiteral("Nowhere/Atlantis")};
    THDiveLocalDate reader;
    for (const QString &zoneId : zones) {
        SCOPED_TRACE(zoneId.toStdString());
        const QTimeZone zone = THDiveLocalDate::siteZone(zoneId);
        ASSERT_TRUE(zone.isValid());
        for (const qint64 start : startsAround(zone)) {
            const QDateTime instant = QDateTime::fromMSecsSinceEpoch(start, Qt::UTC);
            const QDateTime atSite = instant.toTimeZone(zone);
            // The site's clock, as the fields of a time at the site.
            const qint64 siteClock = reader.siteClockMSecs(start, zoneId);
            ASSERT_EQ(siteClock, start + qint64(zone.offsetFromUtc(instant)) * 1000) << start;
            const QDateTime read = QDateTime::fromMSecsSinceEpoch(siteClock, Qt::UTC);
            ASSERT_EQ(read.date(), atSite.date()) << start;
            ASSERT_EQ(read.time(), atSite.time()) << start;
            // The date the list and the printouts count with is the one dive's date.
            const QDateTime date = THDiveLocalDate::of(instant, zoneId);
            ASSERT_TRUE(date.isValid()) << start;
            const std::optional<qint64> local = reader.localMSecs(start, zoneId);
            ASSERT_TRUE(local.has_value()) << start;
            ASSERT_EQ(*local, date.toMSecsSinceEpoch()) << start << " " << atSite.toString().toStdString();
        }
    }
    EXPECT_FALSE(THDiveLocalDate::of(QDateTime(), QStringLiteral("Europe/Malta")).isValid());
}

// The dive's own date is the one function's, as the site's clock showed it, read as this
// machine's local time; a dive without a start has none.
class THDiveLocalDateOfADive : public THModelTest::StoreTest {};

TEST_F(THDiveLocalDateOfADive, IsTheSitesClockReadAsLocalTime)
{
    THDive *dive = insert<THDive>();
    EXPECT_FALSE(dive->date().isValid());
    const QDateTime start(QDate(2021, 3, 28), QTime(1, 30), Qt::UTC);
    for (const char *zone : {"Africa/Lagos", "Pacific/Kiritimati", "America/St_Johns", ""}) {
        dive->setValueForKey(THDiveKeys::rawDate, start);
        dive->setValueForKey(THDiveKeys::timezone, QString::fromLatin1(zone));
        const QDateTime atSite = start.toTimeZone(THDiveLocalDate::siteZone(QString::fromLatin1(zone)));
        EXPECT_EQ(dive->date(), THDiveLocalDate::of(start, QString::fromLatin1(zone))) << zone;
        EXPECT_EQ(dive->date().date(), atSite.date()) << zone;
        // A time this machine's clocks skip moves forward by the stretch they skip.
        if (QDateTime(atSite.date(), atSite.time(), Qt::LocalTime).isValid()) {
            EXPECT_EQ(dive->date().time(), atSite.time()) << zone;
        } else {
            EXPECT_GT(dive->date().time(), atSite.time()) << zone;
        }
    }
}
