/*
 * Checks the figures a diver derives from its dives, sites, gear and certifications, first over a
 * full fixture logbook and then over small sets that isolate one rule. The helpers put a diver,
 * its dives and their sites into the test's store; a test then reads the result by method or by
 * key. Results are expected to follow changes to dives and settings without a save or a refresh.
 * Two display settings are shared beyond a single test, so teardown has to remove them.
 */
#include "THDataModelTestSupport.h"
#include "model/support/THFixtureLogbook.h"

#include "model/THCertification.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THGearItem.h"

#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "util/THConversionFunctions.h"
#include "util/THUtilities.h"

#include <QTimeZone>

using THModelTest::StoreTest;

namespace {

class DiverTest : public StoreTest {
protected:
    // The settings object outlives a test, so a unit or time format left behind would change the
    // texts that later tests expect. Removing the keys, instead of writing values, brings back the
    // defaults that the metre texts rely on.
    void TearDown() override
    {
        THSettings::shared().remove(QStringLiteral("units"));
        THSettings::shared().remove(QStringLiteral("THPreferencePreferShortTimes"));
        StoreTest::TearDown();
    }

    THDiver *diver(const QVariantMap &values = {})
    {
        auto *d = insert<THDiver>();
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            d->setValueForKey(it.key(), it.value());
        return d;
    }

    // Only the dive's side of the relationship is set. The tests then read the dives through the
    // diver, so they also depend on the inverse being kept up to date.
    THDive *diveOf(THDiver *owner, const QVariantMap &values)
    {
        THDive *d = THFixtureLogbook::dive(context(), values);
        d->setObjectForKey(QStringLiteral("relationshipDiver"), owner);
        return d;
    }

    // The country is a QVariant so that a case can leave it absent with QVariant(), which is not
    // the same as storing an empty string.
    THDiveSite *site(const QVariant &country)
    {
        auto *s = insert<THDiveSite>();
        s->setValueForKey(QStringLiteral("country"), country);
        return s;
    }
};

// Expected sums go through the same formatter as the display text, so the tests hold whatever
// currency format is in use.
QString money(double value)
{
    return THUtilities::currencyFormatter().stringFromNumber(value);
}

}

TEST_F(DiverTest, StatisticsOverTheFixtureLogbook)
{
    const THFixtureLogbook::Logbook book = THFixtureLogbook::build(context());
    save();
    THDiver *d = book.diver;
    EXPECT_EQ(d->valueForKey(QStringLiteral("displayName")).toString(), QStringLiteral("Ada Marin"));
    EXPECT_EQ(d->highestDiveNumber(), 104);
    // The logbook holds four dives, yet the count is 104: a positive highest number decides, not
    // the number of records.
    EXPECT_EQ(d->valueForKey(QStringLiteral("diveCount")).toLongLong(), 104); // numbered from 101
    EXPECT_EQ(d->deepestDive(), book.d1);
    EXPECT_EQ(d->longestDive(), book.d4);
    EXPECT_EQ(d->deepestDiveDisplay(), QStringLiteral("30.00 metres"));
    EXPECT_EQ(d->cumulativeDepth(), QStringLiteral("85.00 metres"));
    // 2400 + 3000 + 1800 + 3600 seconds, and an hour logged before.
    EXPECT_EQ(d->totalBottomTime(), THConversionFunctions::formattedTimeStringWithTimeInSeconds(10800));
    // The 10800 seconds of the four dives plus the 3600 logged before give 14400. The plain total
    // above leaves that earlier hour out.
    EXPECT_EQ(d->totalBottomTimeIncludingPrevious(),
              THConversionFunctions::formattedTimeStringWithTimeInSeconds(14400));
    EXPECT_EQ(d->longestDiveDisplay(), THConversionFunctions::formattedTimeStringWithTimeInSeconds(3600));
    EXPECT_EQ(d->uniqueDiveSites(), QStringLiteral("3 sites in 2 countries"));
    EXPECT_EQ(d->timeSinceLastDive(), THUtilities::mediumDateFormatter().stringFromDate(book.d4->date()));
    EXPECT_EQ(d->defaultCertification(), book.openWater);
    EXPECT_EQ(d->certifications().size(), 2);
    // Regulator 500, computer 800 and the retired BCD 300.
    EXPECT_EQ(d->piecesOfGearDisplay(), QStringLiteral("3 pieces of gear worth %1").arg(money(1600)));
    // Retired gear counts in the full list but not here: 500 + 800 = 1300 for two pieces.
    EXPECT_EQ(d->piecesOfGearDisplayActive(), QStringLiteral("2 pieces of gear worth %1").arg(money(1300)));

    // The unit is looked up at each call, so the same diver now answers in feet: 85 m / 0.3048 =
    // 278.87.
    THSettings::shared().setValue(QStringLiteral("units"), 1);
    EXPECT_EQ(d->cumulativeDepth(), QStringLiteral("278.87 feet"));
    // This preference selects another formatter for the same 10800 seconds. Since the expected
    // text comes from that formatter, the check covers which one is chosen, not how it writes the
    // time.
    THSettings::shared().setValue(QStringLiteral("THPreferencePreferShortTimes"), true);
    EXPECT_EQ(d->totalBottomTime(), THConversionFunctions::formattedTimeStringFromSeconds(10800, 6));
}

TEST_F(DiverTest, DiverWithoutDives)
{
    // With nothing to pick from, records and dates read "None", while sums are still formatted as
    // zero with their unit.
    THDiver *d = diver();
    EXPECT_EQ(d->diveCount(), 0);
    EXPECT_EQ(d->highestDiveNumber(), 0);
    EXPECT_EQ(d->deepestDiveDisplay(), QStringLiteral("None"));
    EXPECT_EQ(d->longestDiveDisplay(), QStringLiteral("None"));
    EXPECT_EQ(d->timeSinceLastDive(), QStringLiteral("None"));
    EXPECT_EQ(d->uniqueDiveSites(), THLocalized(QStringLiteral("UniqueSitesNone")));
    EXPECT_EQ(d->cumulativeDepth(), QStringLiteral("0.00 metres"));
    // A missing related object comes back through key access as an invalid QVariant, so callers
    // that go by key test isValid() and not for a null pointer.
    EXPECT_FALSE(d->valueForKey(QStringLiteral("deepestDive")).isValid());
    EXPECT_FALSE(d->valueForKey(QStringLiteral("defaultCertification")).isValid());
    EXPECT_EQ(d->displayName(), QStringLiteral("Unnamed Diver"));
    EXPECT_EQ(d->piecesOfGearDisplay(), QStringLiteral("0 pieces of gear worth %1").arg(money(0)));
}

TEST_F(DiverTest, DiveCountAndRecords)
{
    const struct {
        const char *name;
        QList<QVariantMap> dives;
        // In these rows a positive highest number becomes the count: 7 and 12 give 12 for two
        // dives. With no number above zero the dives themselves are counted, so -5 and an
        // unspecified number give 2, and the highest stays 0.
        qint64 count;
        qint64 highest;
    } cases[] = {
        {"numbers 0 count the dives", {{{"diveNumber", 0}}, {{"diveNumber", 0}}, {{"diveNumber", 0}}}, 3, 0},
        {"highest number wins", {{{"diveNumber", 7}}, {{"diveNumber", 12}}}, 12, 12},
        {"negative numbers never win", {{{"diveNumber", -5}}, {}}, 2, 0},
    };
    for (const auto &c : cases) {
        // All rows share one store, so each needs its own diver to keep the dives of earlier rows
        // out of its count.
        THDiver *d = diver();
        for (const QVariantMap &values : c.dives)
            diveOf(d, values);
        EXPECT_EQ(d->diveCount(), c.count) << c.name;
        EXPECT_EQ(d->highestDiveNumber(), c.highest) << c.name;
    }

    // A tie keeps the dive met first; dives at 0 m are never the deepest.
    THDiver *d = diver();
    THDive *first = diveOf(d, {{QStringLiteral("maxDepth"), 20.0}, {QStringLiteral("totalDuration"), 0}});
    diveOf(d, {{QStringLiteral("maxDepth"), 20.0}});
    EXPECT_EQ(d->deepestDive(), first);
    // A duration of 0 cannot make a dive the longest, and the second dive, given no duration, does
    // not qualify either. With no candidate the result is null, which the display turns into
    // "None".
    EXPECT_EQ(d->longestDive(), nullptr);
    EXPECT_EQ(d->longestDiveDisplay(), QStringLiteral("None"));
}

TEST_F(DiverTest, UniqueSitesAndCountries)
{
    const struct {
        // The rows cover the singular "country", sites whose country is empty or absent, which
        // count as sites but add no country, and a single site, which has a text of its own.
        QList<QVariant> countries; // one site per entry
        QString expected;
    } cases[] = {
        {{QStringLiteral("Egypt"), QStringLiteral("Egypt"), QStringLiteral("Egypt")},
         QStringLiteral("3 sites in 1 country")},
        {{QStringLiteral("Egypt"), QStringLiteral("Malta")}, QStringLiteral("2 sites in 2 countries")},
        {{QStringLiteral(""), QVariant()}, QStringLiteral("2 sites in 0 countries")},
        {{QStringLiteral("Egypt")}, THLocalized(QStringLiteral("UniqueSite"))},
    };
    for (const auto &c : cases) {
        THDiver *d = diver();
        for (const QVariant &country : c.countries) {
            THDiveSite *s = site(country);
            // Two dives per site: a site counts once.
            for (int i = 0; i < 2; ++i)
                diveOf(d, {})->setObjectForKey(QStringLiteral("relationshipDiveSite"), s);
        }
        // It must add neither a site nor a country, or each expected text would be off by one.
        diveOf(d, {}); // a dive without a site
        EXPECT_EQ(d->uniqueDiveSites(), c.expected);
    }
}

TEST_F(DiverTest, PreviousDiveTimeEntry)
{
    const struct {
        // Up to three fields are read from the right as minutes, hours and days: "10:30" is 10 *
        // 3600 + 30 * 60 = 37800, and "90" alone is 90 minutes. An unreadable field counts as 0,
        // so "x:5" is 300. Four fields give just 60, and the number of days is capped at
        // 1000000000.
        const char *text;
        qint64 seconds;
    } cases[] = {
        {"1:02:30", 1 * 86400 + 2 * 3600 + 30 * 60},
        {"10:30", 37800},
        {"90", 5400},
        {"1:2:3:4", 60},
        {"", 0},
        {"x:5", 300},
        {"99999999999:0:0", 1000000000LL * 86400},
    };
    // One diver takes all entries in turn, so the empty text must really write 0; otherwise the 60
    // from the row before would remain.
    THDiver *d = diver();
    for (const auto &c : cases) {
        d->setPreviousDiveTimeDisplay(QString::fromLatin1(c.text));
        EXPECT_EQ(d->valueForKey(QStringLiteral("previousDiveTime")).toLongLong(), c.seconds) << c.text;
    }
    // Shown as days, hours and minutes, and read back the same.
    d->setValueForKey(QStringLiteral("previousDiveTime"), 95400);
    // 95400 = 86400 + 2 * 3600 + 30 * 60, each part padded to two digits.
    EXPECT_EQ(d->previousDiveTimeDisplay(), QStringLiteral("01:02:30"));
    // The text carries no seconds, so only whole minutes survive the round trip; the three values
    // are chosen accordingly.
    for (qint64 seconds : {qint64(3600), qint64(95400), qint64(0)}) {
        d->setValueForKey(QStringLiteral("previousDiveTime"), seconds);
        d->setPreviousDiveTimeDisplay(d->previousDiveTimeDisplay());
        EXPECT_EQ(d->valueForKey(QStringLiteral("previousDiveTime")).toLongLong(), seconds);
    }
}

TEST_F(DiverTest, LastDiveDateReadsRelativeForRecentDives)
{
    THDiver *d = diver();
    const QDateTime now = QDateTime::currentDateTime();
    THDive *older = diveOf(d, {{QStringLiteral("rawDate"), now.addDays(-30)}});
    // The wording goes by calendar day, so the same clock time one day back reads "Yesterday". The
    // dive added after this one has no start and must not win by being the newest record.
    THDive *recent = diveOf(d, {{QStringLiteral("rawDate"), now.addDays(-1)}});
    diveOf(d, {}); // a dive without a start sorts first
    Q_UNUSED(older);
    EXPECT_EQ(d->timeSinceLastDive(), QStringLiteral("Yesterday"));
    recent->setValueForKey(QStringLiteral("rawDate"), now);
    EXPECT_EQ(d->timeSinceLastDive(), QStringLiteral("Today"));
}

TEST_F(DiverTest, ObserversAndDefaultCertification)
{
    THDiver *d = diver({{QStringLiteral("firstName"), QStringLiteral("Ada")}});
    EXPECT_EQ(d->displayName(), QStringLiteral("Ada"));
    d->setValueForKey(QStringLiteral("firstName"), QVariant());
    d->setValueForKey(QStringLiteral("lastName"), QStringLiteral("Marin"));
    EXPECT_EQ(d->displayName(), QStringLiteral("Marin"));

    // Collects each key as it is announced, in order, which allows both exact and loose checks of
    // who was told.
    QStringList told;
    for (const char *key : {"diveCount", "totalBottomTime", "previousDiveTimeDisplay", "defaultCertification",
                            "displayName", "piecesOfGearDisplay"})
        d->addObserver(QString::fromLatin1(key), [&told](THManagedObject *, const QString &k) { told.append(k); });
    d->refreshTotalDiveCount();
    // Comparing the whole list shows that the refresh announces the count once and none of the
    // other observed keys.
    EXPECT_EQ(told, QStringList{QStringLiteral("diveCount")});
    told.clear();
    // A stored value must announce the values derived from it, or views bound to those would keep
    // showing old text. The count does not depend on it and stays quiet.
    d->setValueForKey(QStringLiteral("previousDiveTime"), 60);
    EXPECT_TRUE(told.contains(QStringLiteral("totalBottomTime")));
    EXPECT_TRUE(told.contains(QStringLiteral("previousDiveTimeDisplay")));
    EXPECT_FALSE(told.contains(QStringLiteral("diveCount")));

    // The default mark is held by one certification of a diver at a time.
    auto *a = insert<THCertification>();
    auto *b = insert<THCertification>();
    auto *elsewhere = insert<THCertification>();
    // This card is attached to no diver, so it lies outside the set in which setDefault() clears
    // the other marks.
    elsewhere->setValueForKey(QStringLiteral("isDefault"), true);
    d->addObjectForKey(QStringLiteral("relationshipCertifications"), a);
    d->addObjectForKey(QStringLiteral("relationshipCertifications"), b);
    EXPECT_TRUE(told.contains(QStringLiteral("defaultCertification")));
    a->setDefault(true);
    EXPECT_EQ(d->defaultCertification(), a);
    b->setDefault(true);
    EXPECT_EQ(d->defaultCertification(), b);
    EXPECT_FALSE(a->isDefault());
    EXPECT_TRUE(elsewhere->isDefault()); // another diver's card is left alone
    // Taking the mark away passes it to no other card, so a diver with cards can still have no
    // default.
    b->setDefault(false);
    EXPECT_EQ(d->defaultCertification(), nullptr);
}
