/*
 * Checks the figures and texts a dive site derives from its dives, coordinates and place names,
 * partly through typed getters and partly by key. Objects are built in the context that StoreTest
 * supplies, either as the ready-made fixture logbook or as bare sites with dives linked to them,
 * and are mostly read back unsaved. Table rows share one store but get a fresh site, so the dives
 * of one row can't change the statistics of the next. Expected texts are metric, which holds while
 * the units setting is unset.
 */
#include "THDataModelTestSupport.h"
#include "model/support/THFixtureLogbook.h"

#include "model/THDive.h"
#include "model/THDiveImage.h"
#include "model/THDiveSite.h"

#include "platform/THSettings.h"
#include "util/THUtilities.h"

#include <QDir>

using THModelTest::StoreTest;

namespace {

class SiteTest : public StoreTest {
protected:
    void TearDown() override
    {
        // PicturesAndAltitude writes this key to the shared settings; left there, it could turn
        // the metres and °C expected by other tests into other units.
        THSettings::shared().remove(QStringLiteral("units"));
        StoreTest::TearDown();
    }

    // Values go in by key, so a table can pass an invalid QVariant for an absent attribute. An
    // empty map gives a site with nothing set and no dives.
    THDiveSite *site(const QVariantMap &values)
    {
        auto *s = insert<THDiveSite>();
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            s->setValueForKey(it.key(), it.value());
        return s;
    }

    THDive *diveAt(THDiveSite *s, const QVariantMap &values)
    {
        THDive *d = THFixtureLogbook::dive(context(), values);
        // Linking from the dive's side is enough: the tests read the site's statistics right
        // afterwards without touching the site's own set of dives.
        d->setObjectForKey(QStringLiteral("relationshipDiveSite"), s);
        return d;
    }
};

// Printed for the missing half when one coordinate is absent; with both absent the whole text is
// empty instead.
const QString kUnknown = QStringLiteral("Unknown");

}

TEST_F(SiteTest, StatisticsOverTheFixtureLogbook)
{
    const THFixtureLogbook::Logbook book = THFixtureLogbook::build(context());
    save();
    THDiveSite *s = book.blueHole;
    EXPECT_EQ(s->valueForKey(QStringLiteral("diveCount")).toInt(), 2);
    EXPECT_TRUE(s->valueForKey(QStringLiteral("hasDives")).toBool());
    EXPECT_DOUBLE_EQ(s->averageDepth(), 18); // the second dive has no average depth
    EXPECT_DOUBLE_EQ(s->maxDepth(), 30);
    // Each dive first yields one temperature, here 23 and 26, and the site takes the mean of
    // those: 24.5.
    EXPECT_DOUBLE_EQ(s->valueForKey(QStringLiteral("averageTemperature")).toDouble(), (23 + 26) / 2.0);
    EXPECT_EQ(s->averageRating(), 4); // (4 + 5) / 2, truncated
    EXPECT_EQ(s->averageRatingString(), QStringLiteral("★★★★☆"));
    EXPECT_EQ(s->displayAverageDepth(), QStringLiteral("18.00 metres"));
    EXPECT_EQ(s->displayMaxDepth(), QStringLiteral("30.00 metres"));
    EXPECT_EQ(s->displayAverageTemperature(), QStringLiteral("24.50 °C"));
    EXPECT_EQ(s->images().size(), 3);
    EXPECT_TRUE(s->hasGPS());
    EXPECT_EQ(s->formattedDisplayName(), QStringLiteral("Egypt, Dahab, Blue Hole"));
    EXPECT_EQ(s->formattedDisplayNameReverse(), QStringLiteral("Blue Hole, Dahab, Egypt"));
    EXPECT_EQ(s->description(), QStringLiteral("Blue Hole, Dahab, Egypt"));
    EXPECT_EQ(s->valueForKey(QStringLiteral("formattedArea")).toString(), QStringLiteral("Dahab, Egypt"));

    // Canyon: one dive without temperatures or a rating.
    EXPECT_EQ(book.canyon->displayAverageTemperature(), QStringLiteral("None"));
    // 0 means no rating, which is also why ratings of 0 stay out of the mean.
    EXPECT_EQ(book.canyon->averageRating(), 0);
    EXPECT_FALSE(book.canyon->hasGPS());
    EXPECT_EQ(book.canyon->displayGPS(), QString(QLatin1String("")));
}

TEST_F(SiteTest, StatisticsEdgeCases)
{
    // No dives at all.
    THDiveSite *empty = site({});
    // Without dives the depths fall back to 0, but the temperature stays invalid, so it can be
    // told from a real reading of 0 degrees.
    EXPECT_EQ(empty->averageDepth(), 0);
    EXPECT_EQ(empty->maxDepth(), 0);
    EXPECT_FALSE(empty->valueForKey(QStringLiteral("averageTemperature")).isValid());
    EXPECT_EQ(empty->displayAverageTemperature(), QStringLiteral("None"));
    EXPECT_EQ(empty->averageRatingString(), QStringLiteral("☆☆☆☆☆"));
    EXPECT_EQ(empty->diveCount(), 0);
    EXPECT_FALSE(empty->hasDives());

    // One map makes one dive, and an empty map a dive with nothing set. An absent depth leaves the
    // divisor alone, (10 + 20) / 2 = 15, while a depth of 0 counts, (10 + 0 + 20) / 3 = 10. In the
    // temperature row the dives give 24, (20 + 22) / 2 = 21 and nothing, so the mean is 22.5.
    const struct {
        const char *name;
        QList<QVariantMap> dives;
        double averageDepth, maxDepth;
        QVariant temperature;
        int rating;
    } cases[] = {
        {"absent depth is skipped", {{{"averageDepth", 10.0}}, {}, {{"averageDepth", 20.0}}}, 15, 0, QVariant(), 0},
        {"zero depth counts",
         {{{"averageDepth", 10.0}}, {{"averageDepth", 0.0}}, {{"averageDepth", 20.0}}},
         10,
         0,
         QVariant(),
         0},
        {"ratings of 0 are skipped and the mean truncated",
         {{{"rating", 4}}, {{"rating", 5}}, {{"rating", 0}}},
         0,
         0,
         QVariant(),
         4},
        {"temperature from either end or their mean",
         {{{"tempHigh", 24.0}}, {{"tempLow", 20.0}, {"tempHigh", 22.0}}, {}},
         0,
         0,
         22.5,
         0},
        {"deepest point", {{{"maxDepth", 12.5}}, {{"maxDepth", 31.0}}, {}}, 0, 31, QVariant(), 0},
    };
    for (const auto &c : cases) {
        THDiveSite *s = site({});
        for (const QVariantMap &values : c.dives)
            diveAt(s, values);
        EXPECT_DOUBLE_EQ(s->averageDepth(), c.averageDepth) << c.name;
        EXPECT_DOUBLE_EQ(s->maxDepth(), c.maxDepth) << c.name;
        // Compared as variants, so rows without a temperature demand an invalid value and a plain
        // 0.0 would fail.
        EXPECT_EQ(s->valueForKey(QStringLiteral("averageTemperature")), c.temperature) << c.name;
        EXPECT_EQ(s->averageRating(), c.rating) << c.name;
    }
}

TEST_F(SiteTest, PositionTexts)
{
    // A latitude of 0 still prints as 0.00000 but makes hasGPS false, just as an absent coordinate
    // does.
    const struct {
        QVariant lat, lon;
        bool hasGPS;
        QString gps;
    } cases[] = {
        {28.5, 34.25, true, QStringLiteral("28.50000, 34.25000")},
        {0.0, 34.25, false, QStringLiteral("0.00000, 34.25000")},
        {28.5, QVariant(), false, QStringLiteral("28.50000, ") + kUnknown},
        {QVariant(), 34.25, false, kUnknown + QStringLiteral(", 34.25000")},
        {QVariant(), QVariant(), false, QString(QLatin1String(""))},
        // Printed from single precision: 145.12345 is 145.1234436... as a float.
        {-8.27, 145.12345, true, QStringLiteral("-8.27000, 145.12344")},
    };
    for (const auto &c : cases) {
        THDiveSite *s = site({{QStringLiteral("gpsLat"), c.lat}, {QStringLiteral("gpsLon"), c.lon}});
        EXPECT_EQ(s->valueForKey(QStringLiteral("hasGPS")).toBool(), c.hasGPS) << c.gps.toStdString();
        EXPECT_EQ(s->valueForKey(QStringLiteral("displayGPS")).toString(), c.gps);
        const THLocationCoordinate2D at = s->coordinate();
        // An invalid variant converts to 0, so an absent coordinate must come back as 0. The
        // comparison is exact: single precision affects the printed text, not the coordinate.
        EXPECT_EQ(at.latitude, c.lat.toDouble());
        EXPECT_EQ(at.longitude, c.lon.toDouble());
    }
}

TEST_F(SiteTest, PlaceTexts)
{
    // Empty and absent parts are treated alike. The area needs a country: with location L alone it
    // reads Unknown Area, while the subtitle still shows L.
    const struct {
        QVariant name, location, country;
        const char *area, *title, *subtitle;
    } cases[] = {
        {QStringLiteral("Reef"), QStringLiteral("L"), QStringLiteral("C"), "L, C", "Reef", "L, C"},
        {QStringLiteral("Reef"), QStringLiteral(""), QStringLiteral("C"), "C", "Reef", "C"},
        {QStringLiteral(""), QStringLiteral("L"), QStringLiteral(""), "Unknown Area", "Unnamed Site", "L"},
        {QVariant(), QVariant(), QVariant(), "Unknown Area", "Unnamed Site", ""},
    };
    for (const auto &c : cases) {
        THDiveSite *s = site({{QStringLiteral("name"), c.name},
                              {QStringLiteral("location"), c.location},
                              {QStringLiteral("country"), c.country}});
        EXPECT_EQ(s->formattedArea(), QString::fromUtf8(c.area));
        EXPECT_EQ(s->valueForKey(QStringLiteral("title")).toString(), QString::fromUtf8(c.title));
        EXPECT_EQ(s->valueForKey(QStringLiteral("subtitle")).toString(), QString::fromUtf8(c.subtitle));
    }
    // Absent parts print as empty inside the joined names.
    EXPECT_EQ(site({{QStringLiteral("name"), QStringLiteral("Reef")}})->formattedDisplayName(),
              QStringLiteral(", , Reef"));
}

TEST_F(SiteTest, PicturesAndAltitude)
{
    THDiveSite *s = site({});
    EXPECT_FALSE(s->hasImage());
    EXPECT_FALSE(s->valueForKey(QStringLiteral("displayImageFullPath")).isValid());
    THDive *d = diveAt(s, {});
    THDiveImage *photo = THFixtureLogbook::photo(context(), d, QStringLiteral("p.jpg"));
    // With no picture of its own, the site shows the photo of one of its dives.
    EXPECT_EQ(s->displayImageFullPath(), photo->fullPath());

    QStringList told;
    s->addObserver(QStringLiteral("imageFullPath"), [&told](THManagedObject *, const QString &k) { told.append(k); });
    s->setImageFullPath(QStringLiteral("site.png"));
    EXPECT_EQ(told, QStringList{QStringLiteral("imageFullPath")});
    EXPECT_TRUE(s->hasImage());
    // The site's own picture now wins over the dive's photo, and its bare file name is resolved
    // against the site image folder.
    EXPECT_EQ(s->displayImageFullPath(), QDir(THUtilities::siteImageFolder()).filePath(QStringLiteral("site.png")));

    s->setDisplayAltitude(1000);
    EXPECT_DOUBLE_EQ(s->valueForKey(QStringLiteral("altitude")).toDouble(), 1000);
    // The stored altitude stays in metres whatever the setting; with units at 2 the display value
    // is in feet, so 1000 is stored as 1000 * 0.3048 = 304.8.
    THSettings::shared().setValue(QStringLiteral("units"), 2);
    s->setDisplayAltitude(1000);
    EXPECT_NEAR(s->valueForKey(QStringLiteral("altitude")).toDouble(), 304.8, 1e-4);
    EXPECT_NEAR(s->displayAltitude(), 1000, 1e-9);
    EXPECT_TRUE(s->hasChanges()); // the edit is saved like any other
}

TEST_F(SiteTest, StatisticsAnnounceChangesOfTheSetOfDives)
{
    THDiveSite *s = site({});
    QStringList told;
    for (const char *key : {"diveCount", "hasDives", "maxDepth", "averageRating", "displayImageFullPath", "hasGPS"})
        s->addObserver(QString::fromLatin1(key), [&told](THManagedObject *, const QString &k) { told.append(k); });
    // Linking a single dive has to announce the derived keys that depend on the set of dives,
    // though nobody sets those keys directly.
    diveAt(s, {{QStringLiteral("maxDepth"), 10.0}});
    for (const char *key : {"diveCount", "hasDives", "maxDepth", "averageRating", "displayImageFullPath"})
        EXPECT_TRUE(told.contains(QString::fromLatin1(key))) << key;
    EXPECT_FALSE(told.contains(QStringLiteral("hasGPS")));
    told.clear();
    // hasGPS is announced because it depends on gpsLon, even though it stays false here with no
    // latitude set.
    s->setValueForKey(QStringLiteral("gpsLon"), 12.0);
    EXPECT_EQ(told, QStringList{QStringLiteral("hasGPS")});
}
