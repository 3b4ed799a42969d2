/*
 * Checks how a dive is cut into several dives where its profile comes back to the surface, first
 * as index pairs over bare depth lists, then as the whole command on stored dives. The second test
 * gives one dive events, photos with real files and a tank row, splits it, and follows each of
 * these to the part it lands in. Its order matters: the data is saved and the undo stack emptied
 * before the split, so that one undo, one redo and a last save can be compared with a snapshot
 * taken just before.
 */
#include "ListCommandsTestSupport.h"

#include "model/THDiveImage.h"
#include "platform/THLocalization.h"
#include "samples/THSampleUtils.h"
#include "util/THUtilities.h"

#include <QDir>
#include <QFile>

using namespace ListCommandsTest;

namespace {

// Samples lie one minute apart, so an index times 60 is a time in seconds: {0, 5, 0} is a profile
// of 120 s.
std::vector<THSample> samplesAt(const QList<double> &depths)
{
    std::vector<THSample> samples;
    for (qsizetype i = 0; i < depths.size(); ++i) {
        THSample s;
        s.time = float(i * 60);
        s.depth = float(depths[i]);
        samples.push_back(s);
    }
    return samples;
}

using Segments = QList<QPair<qint64, qint64>>;

// Turns the index pairs into plain Qt pairs, which can be compared with the literal lists below
// and printed on failure. Both ends are sample positions and belong to the segment.
Segments segmentsOf(const QList<double> &depths)
{
    Segments found;
    for (const THIndexPair &pair : THViewControllerDives::splitSegments(samplesAt(depths)))
        found.append({pair.a(), pair.b()});
    return found;
}

// What undo must give back of a dive: its values, events, photos and tank rows.
QString snapshot(const THManagedObject *dive)
{
    QStringList parts;
    // Values are compared as text, so a missing value and an empty string look the same here.
    for (const char *key : {"identifier", "rawDate", "diveNumber", "samples", "parserType", "rawData", "totalDuration",
                            "maxDepth", "averageDepth", "hasAir", "uuid"})
        parts << QStringLiteral("%1=%2").arg(QString::fromLatin1(key),
                                             dive->valueForKey(QString::fromLatin1(key)).toString());
    QStringList events;
    for (const THManagedObject *e : dive->objectsForKey(QStringLiteral("relationshipDiveToEvents")))
        events << QStringLiteral("%1@%2")
                      .arg(e->valueForKey(QStringLiteral("type")).toInt())
                      .arg(e->valueForKey(QStringLiteral("time")).toDouble());
    // Sorted so that the order in which the relationship returns its events makes no difference.
    // Photos and tank rows go in by number only.
    events.sort();
    parts << events.join(QLatin1Char(','));
    parts << QString::number(dive->objectsForKey(QStringLiteral("relationshipDiveImages")).size());
    parts << QString::number(dive->objectsForKey(QStringLiteral("relationshipTanksAndGases")).size());
    return parts.join(QLatin1Char(';'));
}

}

TEST(SplitDives, SegmentsRunFromTheLastSurfaceSampleToTheFirstOneAfter)
{
    struct Case {
        QList<double> depths;
        Segments segments;
    };
    // In the first row the profile starts under water, so the segment begins at sample 0 and ends
    // at sample 3, the first one back at the surface. Sample 4 (0.3 m) is the last at the surface
    // before the next descent, so it begins the second segment, which ends at sample 7. The limit
    // lies between 0.9 m and 0.91 m.
    const QList<Case> cases{
        {{1.5, 3, 5, 0.5, 0.3, 4, 6, 0.2}, {{0, 3}, {4, 7}}},
        {{1.5, 3, 0.5, 4, 6}, {{0, 2}, {2, 4}}}, // one surface sample ends one and begins the next
        {{2, 3, 4}, {{0, 2}}}, // never surfacing
        {{0, 5, 0, 0, 0}, {{0, 2}}}, // a trailing surface stretch yields nothing
        {{0.9, 0.9, 0.5}, {}}, // 0.9 m is at the surface
        {{0, 0, 5, 10, 0}, {{1, 4}}}, // two surface samples first: no dive at the surface
        {{0.91}, {{0, 0}}},
        {{5, 0.5}, {{0, 1}}},
        {{}, {}},
    };
    // The message lists the depths of the failing row, since the rows have no names.
    for (const Case &c : cases)
        EXPECT_EQ(segmentsOf(c.depths), c.segments) << QStringList([&] {
                                                           QStringList t;
                                                           for (double v : c.depths)
                                                               t << QString::number(v);
                                                           return t;
                                                       }())
                                                           .join(QLatin1Char(' '))
                                                           .toStdString();
}

TEST(SplitDives, EachStretchBecomesADiveWithItsEventsPhotosAndUndoGivesTheSourceBack)
{
    const QDateTime start(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
    THManagedObject *source = nullptr;
    THManagedObject *plain = nullptr;
    DiveList d([&](Logbook &l) {
        // Seven samples from 0 to 360 s, at the surface at 0, 120, 240 and 360 s, give three
        // stretches of 120 s each.
        std::vector<THSample> samples = samplesAt({0, 5, 0, 6, 0, 7, 0});
        samples[1].air = 3000; // only the first stretch has cylinder pressure
        // The samples are stored with option 0x01 alone although hasTemp is set; the parts are
        // later expected to carry 0x10 as well.
        source = l.dive({{QStringLiteral("identifier"), QStringLiteral("X")},
                         {QStringLiteral("diveNumber"), 12},
                         {QStringLiteral("rawDate"), start},
                         {QStringLiteral("timezone"), QStringLiteral("Europe/Berlin")},
                         {QStringLiteral("hasAir"), true},
                         {QStringLiteral("hasTemp"), true},
                         {QStringLiteral("parserType"), QStringLiteral("shearwater_rle")},
                         {QStringLiteral("parserVersion"), 1},
                         {QStringLiteral("rawData"), QByteArrayLiteral("raw log")},
                         {QStringLiteral("samples"), THSampleUtils::sampleDataForArrayOfSamples(samples, 0x01)}});
        // At most 0.5 m deep, so it has no segment and must come through the split untouched, even
        // though it is selected too.
        plain = l.dive({{QStringLiteral("identifier"), QStringLiteral("flat")},
                        {QStringLiteral("samples"), profile({0, 0.5, 0})}});
    });
    THManagedObjectContext *context = d.context();
    // Event times count in seconds from the start of the dive that owns the event, so they have to
    // be shifted when the event changes dives.
    auto addEvent = [context](THManagedObject *dive, int type, double time) {
        THManagedObject *e = context->insertNewObjectForEntityForName(QStringLiteral("Event"));
        e->setValueForKey(QStringLiteral("type"), type);
        e->setValueForKey(QStringLiteral("time"), time);
        e->setObjectForKey(QStringLiteral("relationshipEventToDive"), dive);
        return e;
    };
    addEvent(source, 28, 200); // second stretch: 120..240
    THManagedObject *marker = addEvent(source, 14, 300); // third stretch: 240..360
    // A photo tied to an event should go where the event goes; one without an event has nothing to
    // place it and is expected in the first part.
    auto addPhoto = [&](const QString &name, THManagedObject *event) {
        THManagedObject *photo = context->insertNewObjectForEntityForName(THDiveImage::entityName());
        photo->setValueForKey(QStringLiteral("path"), name);
        photo->setObjectForKey(QStringLiteral("relationshipDive"), source);
        if (event)
            photo->setObjectForKey(QStringLiteral("relationshipDiveImageToEvent"), event);
        return static_cast<THDiveImage *>(photo);
    };
    THDiveImage *marked = addPhoto(QStringLiteral("turtle.jpg"), marker);
    THDiveImage *loose = addPhoto(QStringLiteral("boat.jpg"), nullptr);
    THManagedObject *row = context->insertNewObjectForEntityForName(QStringLiteral("TankAndGas"));
    row->setObjectForKey(QStringLiteral("relationshipDive"), source);
    Logbook(context).save();
    // Each file holds its own photo's name, so a swapped file is noticed as well as a missing one.
    for (THDiveImage *photo : {marked, loose}) {
        ASSERT_FALSE(photo->fullPath().isEmpty());
        QDir().mkpath(QFileInfo(photo->fullPath()).absolutePath());
        QFile file(photo->fullPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(photo->valueForKey(QStringLiteral("path")).toByteArray());
    }
    // Asks for the full path anew on each call, so it looks in the folder the photo belongs to at
    // that moment, be it the source's or a part's.
    auto readable = [&] {
        for (THDiveImage *photo : {marked, loose}) {
            QFile file(photo->fullPath());
            if (!file.open(QIODevice::ReadOnly)
                || file.readAll() != photo->valueForKey(QStringLiteral("path")).toByteArray())
                return false;
        }
        return true;
    };
    // Leaves the split as the only action on the stack: the action name and the single undo below
    // then concern it alone.
    d.undo()->removeAllActions();
    const QString before = snapshot(source);
    const QString plainBefore = snapshot(plain);

    d.select({source, plain});
    d.dives->splitSelectedDives();
    EXPECT_TRUE(source->isDeleted());
    EXPECT_EQ(snapshot(plain), plainBefore) << "no stretch under water: unchanged";
    struct Expected {
        const char *identifier;
        int number;
        qint64 offset;
        double duration;
        double maxDepth;
        bool air;
    };
    // Numbers count on from the source's 12, and offsets are the starts of the stretches in
    // seconds. Only the first part has air, as only sample 1 holds a pressure.
    const QList<Expected> expected{
        {"X_0", 12, 0, 120, 5, true},
        {"X_1", 13, 120, 120, 6, false},
        {"X_2", 14, 240, 120, 7, false},
    };
    QList<THDive *> made;
    for (const Expected &e : expected) {
        THDive *dive = d.withIdentifier(QString::fromLatin1(e.identifier));
        ASSERT_NE(dive, nullptr) << e.identifier;
        made << dive;
        EXPECT_EQ(dive->valueForKey(QStringLiteral("diveNumber")).toInt(), e.number) << e.identifier;
        EXPECT_EQ(dive->rawDate(), start.addSecs(e.offset)) << e.identifier;
        EXPECT_EQ(dive->displayTimezone(), QStringLiteral("Europe/Berlin"));
        EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("totalDuration")).toDouble(), e.duration) << e.identifier;
        EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("maxDepth")).toDouble(), e.maxDepth) << e.identifier;
        EXPECT_EQ(dive->valueForKey(QStringLiteral("hasAir")).toBool(), e.air) << e.identifier;
        // Neighbouring parts share a surface sample, so seven samples become three times three,
        // and each part's clock starts again at 0.
        const std::vector<THSample> samples = dive->actualSamples();
        ASSERT_EQ(samples.size(), 3u);
        EXPECT_EQ(samples.front().time, 0.0f);
        // The option bit for air is expected in all three parts, even where hasAir is false.
        EXPECT_EQ(THSampleUtils::optionsFromData(dive->samples()) & 0x11, 0x11u) << "air kept, temperature added";
        // The raw log stays, but a refresh would rebuild the whole dive into this part.
        EXPECT_EQ(dive->valueForKey(QStringLiteral("rawData")).toByteArray(), QByteArrayLiteral("raw log"));
        EXPECT_FALSE(d.dives->canRefreshDive(dive, true)) << e.identifier;
    }
    EXPECT_EQ(made[0]->objectsForKey(QStringLiteral("relationshipTanksAndGases")), QList<THManagedObject *>{row});
    // The event at 200 s falls in the stretch that starts at 120 s, so its new time is 80 s.
    ASSERT_EQ(made[1]->objectsForKey(QStringLiteral("relationshipDiveToEvents")).size(), 1);
    EXPECT_DOUBLE_EQ(made[1]
                         ->objectsForKey(QStringLiteral("relationshipDiveToEvents"))
                         .first()
                         ->valueForKey(QStringLiteral("time"))
                         .toDouble(),
                     80);
    // The marker is the same object under a new owner, not a copy: 300 s less the offset of 240 s
    // gives 60 s.
    EXPECT_EQ(marker->objectForKey(QStringLiteral("relationshipEventToDive")), made[2]);
    EXPECT_DOUBLE_EQ(marker->valueForKey(QStringLiteral("time")).toDouble(), 60);
    EXPECT_EQ(marked->dive(), made[2]);
    EXPECT_EQ(loose->dive(), made[0]);
    EXPECT_TRUE(readable()) << "the files are in the new dives' folders";

    EXPECT_EQ(d.undo()->undoActionName(), THLocalized(QStringLiteral("Split Dives")));
    d.undo()->undo();
    settle();
    // The old pointer is used again, so undo has to revive the same object rather than create a
    // similar dive.
    EXPECT_FALSE(source->isDeleted());
    EXPECT_EQ(snapshot(source), before);
    EXPECT_EQ(d.all().size(), 2);
    EXPECT_TRUE(readable()) << "after undo";
    d.undo()->redo();
    settle();
    // The untouched dive and the three parts; after the undo it was the untouched dive and the
    // source.
    EXPECT_EQ(d.all().size(), 4);
    EXPECT_TRUE(readable()) << "after redo";
    Logbook(context).save();
    EXPECT_TRUE(readable()) << "after the save";
}
