#include "THDataModelTestSupport.h"
#include "model/support/THFixtureLogbook.h"

#include "model/THCritter.h"
#include "model/THDive.h"
#include "model/THDiveImage.h"
#include "model/THDiveSite.h"
#include "model/THEvent.h"

#include "platform/THSettings.h"
#include "util/THUtilities.h"

#include <QDir>

using THModelTest::StoreTest;

namespace {

class CritterTest : public StoreTest {
protected:
    void TearDown() override
    {
        THSettings::shared().remove(QStringLiteral("units"));
        StoreTest::TearDown();
    }

    THCritter *critter(const QVariant &name = QVariant(), const QVariant &species = QVariant())
    {
        auto *c = insert<THCritter>();
        c->setValueForKey(QStringLiteral("name"), name);
        c->setValueForKey(QStringLiteral("species"), species);
        return c;
    }

    // A dive sampled every 10 s from 0 to 600 s, the depth and temperature rising with time
    // (depth = time / 10 metres, temperature = 20 + time / 100 degrees).
    THDive *slopedDive(bool hasTemp)
    {
        QList<THSample> samples;
        for (int t = 0; t <= 600; t += 10) {
            THSample s;
            s.time = float(t);
            s.depth = float(t) / 10;
            s.temp = 20 + float(t) / 100;
            samples.append(s);
        }
        THDive *d = THFixtureLogbook::dive(context(), {{QStringLiteral("hasTemp"), hasTemp}});
        d->setSamples(THFixtureLogbook::profile(samples));
        return d;
    }
};

}

TEST_F(CritterTest, SightingsOverTheFixtureLogbook)
{
    const THFixtureLogbook::Logbook book = THFixtureLogbook::build(context());
    save();
    THCritter *fish = book.clownfish;
    EXPECT_EQ(fish->images().size(), 3);
    // Photos on d1 and d2, and seen directly on d1 and d3: three dives.
    EXPECT_EQ(fish->valueForKey(QStringLiteral("diveCount")).toInt(), 3);
    // Only the blue hole of those dives' sites has a position.
    const QList<THDiveSite *> locations = fish->locations();
    ASSERT_EQ(locations.size(), 1);
    EXPECT_EQ(locations.first(), book.blueHole);
    // The two timed photos were taken at 20 m in 23 °C water; the third has no event.
    EXPECT_DOUBLE_EQ(fish->valueForKey(QStringLiteral("averageDepth")).toDouble(), 20);
    EXPECT_EQ(fish->displayAverageDepth(), QStringLiteral("20.00 m"));
    EXPECT_EQ(fish->displayAverageTemp(), QStringLiteral("23.00 °C"));
    EXPECT_EQ(fish->displayName(), QStringLiteral("Clownfish"));
    EXPECT_EQ(fish->displaySpecies(), QStringLiteral("Amphiprion ocellaris"));
    THSettings::shared().setValue(QStringLiteral("units"), 1);
    EXPECT_EQ(fish->displayAverageDepth(), QStringLiteral("66 ft"));
    EXPECT_EQ(fish->displayAverageTemp(), QStringLiteral("73 °F"));

    THCritter *other = book.speciesOnly;
    EXPECT_EQ(other->displayName(), QStringLiteral("Chromis viridis"));
    EXPECT_EQ(other->diveCount(), 0);
    EXPECT_EQ(other->displayAverageDepth(), QStringLiteral("None"));
    EXPECT_EQ(other->valueForKey(QStringLiteral("averageDepth")), QVariant(0));
}

TEST_F(CritterTest, PhotoDepthIsTheLastSampleNotLaterAndTemperatureTheNearest)
{
    const struct {
        double eventTime;
        double depth; // of the last sample at or before the photo
        double temperature; // of the nearest sample (the earlier one at equal distance)
    } cases[] = {
        {300, 30, 23.0},  {305, 30, 23.0}, {308, 30, 23.1}, {-5, 0, 20.0}, // before the first sample
        {9999, 60, 26.0}, // after the last
    };
    for (const auto &c : cases) {
        THDive *d = slopedDive(true);
        THCritter *fish = critter(QStringLiteral("Fish"));
        fish->addObjectForKey(QStringLiteral("relationshipCritterToDiveImage"),
                              THFixtureLogbook::photo(context(), d, QStringLiteral("p.jpg"), 0));
        fish->images().first()->event()->setValueForKey(QStringLiteral("time"), c.eventTime);
        EXPECT_NEAR(*fish->averageDepth(), c.depth, 1e-5) << c.eventTime;
        EXPECT_NEAR(*fish->averageTemperature(), c.temperature, 1e-5) << c.eventTime;
    }
}

TEST_F(CritterTest, WhichPhotosCount)
{
    THCritter *fish = critter(QStringLiteral("Fish"));
    // Photos without an event never count.
    fish->addObjectForKey(QStringLiteral("relationshipCritterToDiveImage"),
                          THFixtureLogbook::photo(context(), slopedDive(true), QStringLiteral("a.jpg")));
    EXPECT_FALSE(fish->averageDepth().has_value());
    EXPECT_EQ(fish->displayAverageDepth(), QStringLiteral("None"));
    EXPECT_EQ(fish->displayAverageTemp(), QStringLiteral("None"));

    // A photo at 400 s (40 m) and one on a dive without samples (0 m): the average is 20 m. The
    // second dive has no profile, so only the first counts for the temperature.
    fish->addObjectForKey(QStringLiteral("relationshipCritterToDiveImage"),
                          THFixtureLogbook::photo(context(), slopedDive(true), QStringLiteral("b.jpg"), 400));
    fish->addObjectForKey(
        QStringLiteral("relationshipCritterToDiveImage"),
        THFixtureLogbook::photo(context(), THFixtureLogbook::dive(context(), {{QStringLiteral("hasTemp"), true}}),
                                QStringLiteral("c.jpg"), 100));
    EXPECT_NEAR(*fish->averageDepth(), 20, 1e-9);
    EXPECT_NEAR(*fish->averageTemperature(), 24.0, 1e-5);

    // A dive whose profile has no temperatures does not count for the temperature.
    fish->addObjectForKey(QStringLiteral("relationshipCritterToDiveImage"),
                          THFixtureLogbook::photo(context(), slopedDive(false), QStringLiteral("d.jpg"), 100));
    EXPECT_NEAR(*fish->averageDepth(), 50.0 / 3, 1e-5);
    EXPECT_NEAR(*fish->averageTemperature(), 24.0, 1e-5);

    // A changed profile is read again.
    THDive *first = fish->images()[1]->dive();
    first->setSamples(THFixtureLogbook::profile(THFixtureLogbook::flatSamples(0, 600, 10, 4.0f, 10.0f)));
    EXPECT_NEAR(*fish->averageDepth(), (4.0 + 0 + 10) / 3, 1e-5);
    EXPECT_NEAR(*fish->averageTemperature(), 10.0, 1e-5);
}

TEST_F(CritterTest, NamesPicturesAndObservers)
{
    const struct {
        QVariant name, species;
        const char *displayName, *displaySpecies;
    } cases[] = {
        {QVariant(), QVariant(), "No Name", "No Species"},
        {QStringLiteral(""), QStringLiteral("Mola mola"), "Mola mola", "Mola mola"},
        {QStringLiteral("Sunfish"), QStringLiteral(""), "Sunfish", "No Species"},
    };
    for (const auto &c : cases) {
        THCritter *fish = critter(c.name, c.species);
        EXPECT_EQ(fish->valueForKey(QStringLiteral("displayName")).toString(), QString::fromLatin1(c.displayName));
        EXPECT_EQ(fish->valueForKey(QStringLiteral("displaySpecies")).toString(),
                  QString::fromLatin1(c.displaySpecies));
    }

    THCritter *fish = critter(QStringLiteral("Fish"));
    QStringList told;
    for (const char *key : {"dives", "diveCount", "averageDepth", "displayImageFullPath", "imageFullPath"})
        fish->addObserver(QString::fromLatin1(key), [&told](THManagedObject *, const QString &k) { told.append(k); });
    THDive *d = THFixtureLogbook::dive(context(), {});
    THDiveImage *photo = THFixtureLogbook::photo(context(), d, QStringLiteral("p.jpg"), 10);
    fish->addObjectForKey(QStringLiteral("relationshipCritterToDiveImage"), photo);
    told.sort();
    EXPECT_EQ(told, (QStringList{QStringLiteral("averageDepth"), QStringLiteral("displayImageFullPath"),
                                 QStringLiteral("diveCount"), QStringLiteral("dives")}));
    EXPECT_EQ(fish->displayImageFullPath(), photo->fullPath());
    told.clear();
    fish->setValueForKey(QStringLiteral("image"), QStringLiteral("fish.png"));
    EXPECT_EQ(fish->displayImageFullPath(),
              QDir(THUtilities::critterImageFolder()).filePath(QStringLiteral("fish.png")));
    told.sort();
    EXPECT_EQ(told, (QStringList{QStringLiteral("displayImageFullPath"), QStringLiteral("imageFullPath")}));

    // Seen directly on the photo's own dive: still one dive.
    fish->addObjectForKey(QStringLiteral("relationshipCritterToDive"), d);
    EXPECT_EQ(fish->diveCount(), 1);
    EXPECT_FALSE(THCritter::sampleForTime(10, {}).has_value());
}
