/*
 * Tests adding photos to dives by the time they were taken, at three levels: the scanner run
 * directly, the window that lists a run's rows, and the command that collects folder, offset and
 * diver for that window. fillLogbook and Card supply data made for each other: dives at known
 * instants and photos at known camera times. AutoAdd opens the logbook and finds its objects by
 * name, while scan() gathers what the callbacks report and merges each save into the main context,
 * so a test can look at the new photos as soon as the run returns.
 */
#include "PhotosTestSupport.h"

#include "support/THLocalTimeCases.h"
#include "app/THAutoAddWindow.h"
#include "app/THShellTestSupport.h"
#include "model/THCritter.h"
#include "model/THDive.h"
#include "model/THDiveImage.h"
#include "model/THEvent.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "samples/THSampleUtils.h"
#include "util/THUtilities.h"
#include "views/THContentViews.h"
#include "views/photos/THAutoAddScanner.h"
#include "views/photos/THViewControllerAutoAdd.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMutex>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>

using THShellTest::Logbook;
using THShellTest::settle;
using THShellTest::waitFor;
using THShellTest::Window;

namespace {

// Singapore stays at UTC+8 all year, so its dives need only plain arithmetic; Berlin changes its
// clocks and supplies the skipped and the repeated hour.
const QTimeZone singapore("Asia/Singapore");
const QTimeZone berlin("Europe/Berlin");

QDateTime at(const QTimeZone &zone, int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), zone);
}

// Samples every 20 s from 0 to seconds.
QByteArray samples(int seconds)
{
    std::vector<THSample> list;
    // The closing sample at depth 0 exists only when seconds is a multiple of 20, as 2400 and 3600
    // are.
    for (int t = 0; t <= seconds; t += 20) {
        THSample s;
        s.time = float(t);
        s.depth = t == 0 || t == seconds ? 0 : 12;
        list.push_back(s);
    }
    return THSampleUtils::sampleDataForArrayOfSamples(list, 0);
}

// A logbook of dives named by their "notes": D1 (Singapore, 50 min, samples to 40 min), D2a
// and D2b (overlapping), D3 (no duration), D4 (Bob's), D5 and D6 in Berlin across the spring
// and autumn clock changes; Ann dives all but D4. Critters to be found by keywords, and one that
// no keyword names.
void fillLogbook(Logbook &l)
{
    THManagedObject *ann = l.diver(QStringLiteral("Ann"), QStringLiteral("Lee"));
    THManagedObject *bob = l.diver(QStringLiteral("Bob"), QStringLiteral("Ray"));
    struct Dive {
        const char *name;
        QDateTime start;
        // Unset leaves totalDuration out of the dive altogether, which is not the same as storing
        // 0.
        std::optional<int> duration;
        // Independent of the duration: D1 lasts 3000 s but its samples stop at 2400, so a photo
        // can fall within the dive and still have no sample after it.
        int samplesTo;
        THManagedObject *diver;
    };
    // D2a runs from 14:00 to 15:00 and D2b from 14:30 to 15:30, so overlap.jpg at 14:40 lies in
    // both. The test expects the dive that started first, 2400 s in.
    const QList<Dive> dives{
        {"D1", at(singapore, 2026, 6, 1, 10, 0), 3000, 2400, ann},
        {"D2a", at(singapore, 2026, 6, 1, 14, 0), 3600, 3600, ann},
        {"D2b", at(singapore, 2026, 6, 1, 14, 30), 3600, 3600, ann},
        {"D3", at(singapore, 2026, 6, 2, 9, 0), std::nullopt, 3600, ann},
        {"D4", at(singapore, 2026, 6, 3, 9, 0), 3600, 3600, bob},
        // 01:30 CET, an hour before the clocks skip from 02:00 to 03:00.
        {"D5", QDateTime(QDate(2026, 3, 29), QTime(0, 30), Qt::UTC), 3600, 3600, ann},
        // 02:10 CEST, the first of the two 02:10s.
        {"D6", QDateTime(QDate(2026, 10, 25), QTime(0, 10), Qt::UTC), 3600, 3600, ann},
    };
    for (const Dive &d : dives) {
        // The second character of the name picks the zone: '5' and above is Berlin, so D5 and D6,
        // while D2a and D2b are judged by their '2' and stay in Singapore. The name of a dive
        // added here therefore decides its zone as well.
        const QTimeZone zone =
            QString::fromLatin1(d.name).startsWith(QLatin1Char('D')) && d.name[1] >= '5' ? berlin : singapore;
        QVariantMap values{{QStringLiteral("notes"), QString::fromLatin1(d.name)},
                           {QStringLiteral("timezone"), QString::fromUtf8(zone.id())},
                           {QStringLiteral("rawDate"), d.start.toUTC()},
                           {QStringLiteral("samples"), samples(d.samplesTo)}};
        if (d.duration)
            values.insert(QStringLiteral("totalDuration"), *d.duration);
        THManagedObject *dive = l.dive(values);
        dive->setObjectForKey(QStringLiteral("relationshipDiver"), d.diver);
    }
    THManagedObjectContext *c = ann->managedObjectContext();
    // critters.jpg carries the keywords "Clownfish (Amphiprion ocellaris)" and "Turtle", and the
    // entries test them in different ways: clownfish by a name in another case, Anemonefish by a
    // species in capitals, Orange clownfish by a species with an accent, Turtle by a plain name.
    // Grouper matches neither keyword, which leaves it free for the replacement test.
    for (const auto &[name, species] : {std::pair{"clownfish", ""}, std::pair{"Anemonefish", "AMPHIPRION OCELLARIS"},
                                        std::pair{"Orange clownfish", "Amphiprión ocellaris"}, std::pair{"Turtle", ""},
                                        std::pair{"Grouper", "Epinephelus"}}) {
        THManagedObject *critter = c->insertNewObjectForEntityForName(QStringLiteral("Critter"));
        critter->setValueForKey(QStringLiteral("name"), QString::fromUtf8(name));
        // Looks at the first character, so an empty species is left unset instead of being stored
        // as an empty string.
        if (*species)
            critter->setValueForKey(QStringLiteral("species"), QString::fromUtf8(species));
    }
}

// The photos of the table (in folders and subfolders), a text file and a text file named like a
// photo.
struct Card {
    Card()
    {
        auto photo = [this](const QString &name, const QStringList &commands) {
            return THPhotosTest::jpeg(dir.path() + QStringLiteral("/DCIM"), name, commands);
        };
        using THPhotosTest::takenAt;
        // These are the times the camera's clock shows. They become instants only through a dive's
        // zone, so 10:00 on 1 June is D1's start because D1 is in Singapore.
        auto wall = [](int y, int mo, int d, int h, int mi, int s = 0) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
        };
        // The first four photos mark out D1, which runs from 10:00 to 10:50: one exactly on its
        // start, one inside, one exactly on its end and one a second past it. Both ends count as
        // part of the dive.
        photo(QStringLiteral("start.jpg"), {takenAt(wall(2026, 6, 1, 10, 0))});
        photo(QStringLiteral("mid.jpg"), {takenAt(wall(2026, 6, 1, 10, 5, 10))});
        photo(QStringLiteral("end.jpg"), {takenAt(wall(2026, 6, 1, 10, 50))});
        photo(QStringLiteral("late.jpg"), {takenAt(wall(2026, 6, 1, 10, 50, 1))});
        photo(QStringLiteral("overlap.jpg"), {takenAt(wall(2026, 6, 1, 14, 40))});
        photo(QStringLiteral("noduration.jpg"), {takenAt(wall(2026, 6, 2, 9, 10))});
        photo(QStringLiteral("bob.jpg"), {takenAt(wall(2026, 6, 3, 9, 10))});
        photo(QStringLiteral("nodate.jpg"), {});
        photo(QStringLiteral("critters.jpg"),
              {takenAt(wall(2026, 6, 1, 10, 20)),
               QStringLiteral("add Iptc.Application2.Keywords String Clownfish (Amphiprion ocellaris)"),
               QStringLiteral("add Iptc.Application2.Keywords String Turtle")});
        // These photos go into subfolders, so they are found only if the walk goes down more than
        // one level.
        THPhotosTest::jpeg(dir.path() + QStringLiteral("/DCIM/berlin/spring"), QStringLiteral("skipped.jpg"),
                           {takenAt(wall(2026, 3, 29, 2, 30))});
        THPhotosTest::jpeg(dir.path() + QStringLiteral("/DCIM/berlin/spring"), QStringLiteral("summer.jpg"),
                           {takenAt(wall(2026, 3, 29, 3, 10))});
        THPhotosTest::jpeg(dir.path() + QStringLiteral("/DCIM/berlin/autumn"), QStringLiteral("repeated.jpg"),
                           {takenAt(wall(2026, 10, 25, 2, 50))});
        // With the twelve photos above, these two make the 14 files that the walk and the progress
        // count must reach. fake.jpg has a photo's name but no image in it, so the name alone must
        // not earn it a row.
        for (const char *name : {"/DCIM/readme.txt", "/DCIM/fake.jpg"}) {
            QFile text(dir.path() + QString::fromLatin1(name));
            text.open(QIODevice::WriteOnly);
            text.write("not a photo");
        }
    }
    QString path(const QString &name = QString()) const
    {
        return dir.path() + QStringLiteral("/DCIM") + (name.isEmpty() ? QString() : QLatin1Char('/') + name);
    }
    // The folder is deleted together with the Card, so a Card has to outlive the scans that read
    // from it.
    QTemporaryDir dir;
};

// One run of the scan on this thread, its saves merged into the main context.
struct ScanRun {
    QList<THAutoAddResult> results;
    // Keyed by row because thumbnails come from pool threads and need not arrive in row order.
    QHash<int, QImage> thumbnails;
    QList<std::pair<int, int>> progress;
    // Unset means the run never reported its end, an empty string that it ended without an error,
    // and other text is the error's message.
    std::optional<QString> finished;
};

// Returns once the run is over. An empty diver lets the dives of every diver match, and a saver
// passed in stands in for the real save, so a test can make it fail. cancelAfter counts files
// done; -1 never cancels.
ScanRun scan(THManagedObjectContext *main, const QStringList &paths, qint64 offset = 0,
             const QString &diver = QString(), const THAutoAddScanner::Saver &saver = {}, int cancelAfter = -1)
{
    ScanRun run;
    // Guards the thumbnails alone. The other callbacks write to run without a lock and so count on
    // being called on the thread that runs the scan.
    QMutex mutex;
    std::atomic<bool> cancel{false};
    THAutoAddScanner::Input input;
    input.coordinator = main->persistentStoreCoordinator();
    input.paths = paths;
    input.offset = offset;
    input.diverUuid = diver;
    THAutoAddScanner::Callbacks callbacks;
    callbacks.result = [&](int row, const THAutoAddResult &result) {
        // Rows must come in order and without gaps, so that a result's place in the list is also
        // its row number. The thumbnail check depends on this.
        EXPECT_EQ(row, run.results.size());
        run.results.append(result);
    };
    callbacks.thumbnail = [&](int row, const QImage &image) {
        QMutexLocker lock(&mutex);
        run.thumbnails.insert(row, image);
    };
    callbacks.progress = [&](int done, int found) {
        run.progress.append({done, found});
        // Raised from inside the scan's own progress report: with cancelAfter at 2 the flag is set
        // when the second file is done, and no third row may follow.
        if (cancelAfter >= 0 && done >= cancelAfter)
            cancel = true;
    };
    // The scanner saves through a context other than main, so without this merge the tests'
    // lookups could miss the new photos.
    callbacks.saved = [main](const THSaveChanges &changes) { main->mergeChangesFromContextDidSave(changes); };
    callbacks.finished = [&](const QString &error) { run.finished = error; };
    THAutoAddScanner::run(input, callbacks, cancel, saver);
    // The thumbnails were written under the lock on the scanner's pool threads.
    QMutexLocker lock(&mutex);
    return run;
}

struct AutoAdd {
    AutoAdd() : window(fillLogbook)
    {
        THContentViews::registerContentViews();
        window.awake();
    }
    THManagedObjectContext *context() { return window.context(); }
    // Finds a dive by its notes and gives null when none has them. A test that changes a dive's
    // notes can no longer find it under the old name.
    THDive *dive(const QString &name)
    {
        for (THManagedObject *o : context()->executeFetchRequest(THFetchRequest(THDive::entityName())))
            if (o->valueForKey(QStringLiteral("notes")).toString() == name)
                return dynamic_cast<THDive *>(o);
        return nullptr;
    }
    // A null id gives an empty name, which is what the expected table holds for photos without a
    // dive.
    QString diveName(const THManagedObjectID &id)
    {
        THManagedObject *o = id.isNull() ? nullptr : context()->existingObjectWithID(id);
        return o ? o->valueForKey(QStringLiteral("notes")).toString() : QString();
    }
    QString diverUuid(const QString &first)
    {
        for (THManagedObject *o : context()->executeFetchRequest(THFetchRequest(QStringLiteral("Diver"))))
            if (o->valueForKey(QStringLiteral("firstName")).toString() == first)
                return o->valueForKey(QStringLiteral("uuid")).toString();
        return {};
    }
    // The pointer leads into run.results, so it is good only while that run exists and its list is
    // left unchanged.
    const THAutoAddResult *result(const ScanRun &run, const QString &file)
    {
        for (const THAutoAddResult &r : run.results)
            if (QFileInfo(r.filename).fileName() == file)
                return &r;
        return nullptr;
    }
    // Compares the file name and ignores the folder, so of two photos on a dive with the same file
    // name it returns the first it meets.
    THDiveImage *photo(THDive *dive, const QString &file)
    {
        for (THManagedObject *o : dive->objectsForKey(QStringLiteral("relationshipDiveImages")))
            if (QFileInfo(o->valueForKey(QStringLiteral("originalPath")).toString()).fileName() == file)
                return dynamic_cast<THDiveImage *>(o);
        return nullptr;
    }
    qint64 count(const char *entity)
    {
        return context()->countForFetchRequest(THFetchRequest(QString::fromLatin1(entity)));
    }

    // Declared before the window, so the settings are guarded and the temporary home is in place
    // by the time the logbook is created. The window is also the first of the three to go, while
    // both still stand.
    THAppTest::SettingsGuard settings{{QStringLiteral("defaultImageDirectory"), QStringLiteral("enableNotifications")}};
    THTest::TemporaryDataHome home;
    Window window;
};

}

// Every outcome of one run, with the dives in Singapore and Berlin, whatever this machine's zone.
TEST(AutoAddScan, MatchesMarksAndTagsByTheDivesOwnClock)
{
    const Card card;
    // Berlin shares its clock changes with D5 and D6, New York changes on other dates, and Lord
    // Howe moves its clocks by only half an hour. The results must be the same in each, so a match
    // made by the machine's clock would show.
    for (const char *machineZone : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe"}) {
        SCOPED_TRACE(machineZone);
        // Set before the fixture, so that the logbook is filled, opened and scanned under this
        // zone.
        const THLocalTimeCases::MachineZone zone(machineZone);
        AutoAdd t;
        const ScanRun run = scan(t.context(), {card.path()}, 0, t.diverUuid(QStringLiteral("Ann")));
        ASSERT_TRUE(run.finished.has_value());
        EXPECT_EQ(*run.finished, QString());
        struct Expected {
            const char *file;
            // As used in these tests, 0 is added, 1 already there, 2 replaced, 3 no matching dive
            // and 4 no date in the photo.
            unsigned status;
            const char *dive; // "" for none
            // Seconds from the dive's start to the marker event, or unset where the photo is added
            // without one.
            std::optional<double> marker;
        };
        // The Berlin rows work out in UTC. summer.jpg at 03:10 CEST is 01:10, 40 minutes after
        // D5's start at 00:30, hence 2400. skipped.jpg moves to 03:30 CEST, which is 01:30 and
        // D5's very last second, 3600. repeated.jpg at the first 02:50 is 00:50, 40 minutes after
        // D6's start at 00:10. noduration.jpg falls ten minutes into D3, yet a dive without a
        // duration takes no photos.
        const QList<Expected> table{
            {"start.jpg", 0, "D1", 0.0},
            {"mid.jpg", 0, "D1", 320.0}, // d = 310: the first sample at or after it
            {"end.jpg", 0, "D1", std::nullopt}, // d = totalDuration, after the last sample
            {"late.jpg", 3, "", std::nullopt},
            {"overlap.jpg", 0, "D2a", 2400.0},
            {"noduration.jpg", 3, "", std::nullopt},
            {"bob.jpg", 3, "", std::nullopt}, // another diver's dive
            {"nodate.jpg", 4, "", std::nullopt},
            {"critters.jpg", 0, "D1", 1200.0},
            {"skipped.jpg", 0, "D5", 3600.0}, // 02:30 does not exist that night: 03:30
            {"summer.jpg", 0, "D5", 2400.0},
            {"repeated.jpg", 0, "D6", 2400.0}, // the first 02:50
        };
        ASSERT_EQ(run.results.size(), table.size()) << "text files give no row";
        for (const Expected &e : table) {
            SCOPED_TRACE(e.file);
            const THAutoAddResult *r = t.result(run, QString::fromLatin1(e.file));
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, e.status);
            EXPECT_EQ(t.diveName(r->dive), QString::fromLatin1(e.dive));
            // The distance from the start of the list is the row, because results were appended in
            // row order.
            const int row = int(r - run.results.constData());
            // Photos that match no dive still get a thumbnail, since the window lists them too;
            // the undated one has none.
            EXPECT_EQ(run.thumbnails.contains(row), e.status != 4);
            if (e.status != 0)
                continue;
            THDive *dive = t.dive(QString::fromLatin1(e.dive));
            THDiveImage *image = t.photo(dive, QString::fromLatin1(e.file));
            ASSERT_TRUE(image) << "merged into the main context";
            // The copy is named after the photo's uuid, so files of the same name from different
            // folders cannot collide. The name it had on the card is kept in originalPath.
            EXPECT_EQ(image->valueForKey(QStringLiteral("path")).toString(),
                      image->valueForKey(QStringLiteral("uuid")).toString() + QStringLiteral(".jpg"));
            EXPECT_TRUE(QFileInfo::exists(image->fullPath()));
            EXPECT_EQ(bool(image->event()), bool(e.marker));
            // A mismatch on the line before does not stop the test, so both sides are checked
            // again before they are used.
            if (image->event() && e.marker) {
                EXPECT_DOUBLE_EQ(image->event()->time(), *e.marker);
            }
        }
        // Keywords: the name or the species, any case, any diacritics; nothing created.
        const THAutoAddResult *tagged = t.result(run, QStringLiteral("critters.jpg"));
        QStringList names;
        for (const THManagedObjectID &id : tagged->critters)
            names << t.context()->objectWithID(id)->valueForKey(QStringLiteral("name")).toString();
        // QString sorts by character code, capitals first, which is why clownfish comes last in
        // the expected list.
        names.sort();
        EXPECT_EQ(names, (QStringList{"Anemonefish", "Orange clownfish", "Turtle", "clownfish"}));
        // The result only reports the critters; this checks that the saved photo is linked to the
        // same four.
        EXPECT_EQ(t.photo(t.dive(QStringLiteral("D1")), QStringLiteral("critters.jpg"))->critters().size(), 4);
        EXPECT_EQ(t.count("Critter"), 5);
        // Thumbnails: 60 × 60 with round corners.
        const QImage thumbnail = run.thumbnails.value(0);
        EXPECT_EQ(thumbnail.size(), QSize(60, 60));
        // A corner pixel must be fully transparent and the centre fully opaque, which shows the
        // corners cut and the picture itself left solid.
        EXPECT_EQ(qAlpha(thumbnail.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(thumbnail.pixel(30, 30)), 255);
        // Progress counts every file found, text files included.
        ASSERT_FALSE(run.progress.isEmpty());
        EXPECT_EQ(run.progress.last(), std::make_pair(14, 14));
    }
}

// An offset moves the camera's clock; with every diver, Bob's dive matches too.
TEST(AutoAddScan, OffsetAndEveryDiver)
{
    const Card card;
    AutoAdd t;
    // No diver is given, so bob.jpg at 09:10 may match D4, which runs from 09:00 to 10:00. With
    // Ann as the filter the same photo found no dive.
    const ScanRun every = scan(t.context(), {card.path(QStringLiteral("bob.jpg"))});
    EXPECT_EQ(every.results.first().status, 0u);
    EXPECT_EQ(t.diveName(every.results.first().dive), QStringLiteral("D4"));
    // A camera clock 3001 s fast: 10:50:01 is D1's start; an hour slow: start.jpg is 11:00, no dive.
    const ScanRun fast =
        scan(t.context(), {card.path(QStringLiteral("late.jpg")), card.path(QStringLiteral("start.jpg"))}, -3001);
    EXPECT_EQ(t.result(fast, QStringLiteral("late.jpg"))->status, 0u);
    ASSERT_TRUE(t.photo(t.dive(QStringLiteral("D1")), QStringLiteral("late.jpg")));
    EXPECT_DOUBLE_EQ(t.photo(t.dive(QStringLiteral("D1")), QStringLiteral("late.jpg"))->event()->time(), 0.0);
    // The offset is added to the photo's time: 10:00:00 less 3001 s is 09:09:59, before D1 begins.
    EXPECT_EQ(t.result(fast, QStringLiteral("start.jpg"))->status, 3u);
    const ScanRun slow = scan(t.context(), {card.path(QStringLiteral("start.jpg"))}, 3600);
    EXPECT_EQ(slow.results.first().status, 3u);
}

// The same file again is skipped; a newer file of that name replaces the photo, keeps its
// critters and takes the old file away.
TEST(AutoAddScan, SameNameSkippedThenReplacedWhenNewer)
{
    const Card card;
    AutoAdd t;
    const QString file = card.path(QStringLiteral("start.jpg"));
    ASSERT_EQ(scan(t.context(), {file}).results.first().status, 0u);
    THDive *d1 = t.dive(QStringLiteral("D1"));
    THDiveImage *first = t.photo(d1, QStringLiteral("start.jpg"));
    ASSERT_TRUE(first);
    // Read now, because the photo that owns this path is gone once the replacement has been saved.
    const QString oldCopy = first->fullPath();
    THManagedObject *grouper = nullptr;
    for (THManagedObject *c : t.context()->executeFetchRequest(THFetchRequest(QStringLiteral("Critter"))))
        if (c->valueForKey(QStringLiteral("name")).toString() == QLatin1String("Grouper"))
            grouper = c;
    // Linked by hand, and the new file has no keywords, so finding Grouper on the replacement
    // shows that it was carried over from the old photo.
    first->addObjectForKey(QStringLiteral("relationshipDiveImageToCritter"), grouper);
    ASSERT_TRUE(t.context()->save());

    const ScanRun again = scan(t.context(), {file});
    EXPECT_EQ(again.results.first().status, 1u);
    // A skipped photo still names the dive it was found on, so its row can show where it is.
    EXPECT_EQ(t.diveName(again.results.first().dive), QStringLiteral("D1"));
    EXPECT_EQ(d1->objectsForKey(QStringLiteral("relationshipDiveImages")).size(), 1);

    // Edited and saved as a new file of the same name, later.
    QThread::msleep(20);
    QFile::remove(file);
    THPhotosTest::jpeg(card.path(), QStringLiteral("start.jpg"),
                       {THPhotosTest::takenAt(QDateTime(QDate(2026, 6, 1), QTime(10, 0)))}, QSize(40, 30), Qt::red);
    const ScanRun replaced = scan(t.context(), {file});
    EXPECT_EQ(replaced.results.first().status, 2u);
    settle();
    const QList<THManagedObject *> photos = d1->objectsForKey(QStringLiteral("relationshipDiveImages"));
    ASSERT_EQ(photos.size(), 1);
    auto *now = dynamic_cast<THDiveImage *>(photos.first());
    EXPECT_NE(now->fullPath(), oldCopy);
    ASSERT_EQ(now->critters().size(), 1);
    EXPECT_EQ(now->critters().first(), grouper);
    EXPECT_FALSE(QFileInfo::exists(oldCopy)) << "the old photo's file went with the save";
    EXPECT_TRUE(QFileInfo::exists(now->fullPath()));

    // Two files of one name in one run (two cards' folders): the second meets the photo the
    // first added, as it would meet one added before the run.
    for (const QString &folder : {QStringLiteral("a"), QStringLiteral("b")}) {
        QDir().mkpath(card.path(folder));
        THPhotosTest::jpeg(card.path(folder), QStringLiteral("twice.jpg"),
                           {THPhotosTest::takenAt(QDateTime(QDate(2026, 6, 1), QTime(10, 0)))}, QSize(40, 30),
                           Qt::blue);
    }
    const ScanRun twice = scan(t.context(), {card.path(QStringLiteral("a")), card.path(QStringLiteral("b"))});
    ASSERT_EQ(twice.results.size(), 2);
    EXPECT_EQ(twice.results[0].status, 0u);
    // The two files are written moments apart, so the second may count as the same or as newer.
    // Either is accepted, as long as it is not added beside the first.
    EXPECT_NE(twice.results[1].status, 0u) << "not added a second time";
    settle();
    int named = 0;
    // Adds 1 for each match. The slash in the pattern keeps out longer names that merely end in
    // twice.jpg.
    for (THManagedObject *photo : d1->objectsForKey(QStringLiteral("relationshipDiveImages")))
        named += photo->valueForKey(QStringLiteral("originalPath")).toString().endsWith(QLatin1String("/twice.jpg"));
    EXPECT_EQ(named, 1);
}

// A copy that fails (a plain file where the dive's folder goes) adds nothing and says so; a failed
// save removes the run's copies; a link back up the tree is not followed; Cancel keeps what was
// done.
TEST(AutoAddScan, FailuresLoopsAndCancel)
{
    const Card card;
    AutoAdd t;
    const QString photos = QDir(t.home.path()).filePath(QStringLiteral("Thalvon/Photos"));
    QDir().mkpath(photos);
    // Copies go into a folder named after the dive's uuid, so a file with D4's uuid as its name
    // stops that folder from being made.
    QFile blocker(QDir(photos).filePath(t.dive(QStringLiteral("D4"))->valueForKey(QStringLiteral("uuid")).toString()));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const ScanRun blocked = scan(t.context(), {card.path(QStringLiteral("bob.jpg"))});
    EXPECT_EQ(blocked.results.first().status, unsigned(THAutoAddStatusCopyFailed));
    EXPECT_FALSE(blocked.results.first().failure.isEmpty());
    // A failed copy counts as skipped, although it has its own status and carries a reason in
    // failure.
    EXPECT_TRUE(THAutoAddStatusIsSkipped(blocked.results.first().status));
    EXPECT_EQ(t.count("DiveImage"), 0);

    // Both photos fall within D1 and would be added; the saver then reports an error without
    // saving. Its message has to come out as the run's closing words.
    const ScanRun unsaved =
        scan(t.context(), {card.path(QStringLiteral("start.jpg")), card.path(QStringLiteral("mid.jpg"))}, 0, {},
             [](THManagedObjectContext &, THError *error) {
                 *error = THError(QStringLiteral("test"), 1, QStringLiteral("disk full"));
                 return false;
             });
    EXPECT_EQ(unsaved.finished.value_or(QString()), QStringLiteral("disk full"));
    EXPECT_EQ(t.count("DiveImage"), 0);
    const QString d1Folder =
        QDir(photos).filePath(t.dive(QStringLiteral("D1"))->valueForKey(QStringLiteral("uuid")).toString());
    EXPECT_TRUE(QDir(d1Folder).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "the copies were removed";

    // A link from a subfolder back to the top: walked once.
    ASSERT_TRUE(QFile::link(card.path(), card.path(QStringLiteral("berlin/loop"))));
    // The link in berlin leads back to DCIM, above it. Following it would list files again, so 14
    // means each file was found once.
    const QStringList walked = THAutoAddScanner::walk({card.path()});
    EXPECT_EQ(walked.size(), 14);

    // Cancelled after the second file: two rows, both saved.
    const ScanRun cancelled = scan(t.context(),
                                   {card.path(QStringLiteral("start.jpg")), card.path(QStringLiteral("mid.jpg")),
                                    card.path(QStringLiteral("end.jpg")), card.path(QStringLiteral("summer.jpg"))},
                                   0, {}, {}, 2);
    EXPECT_EQ(cancelled.results.size(), 2);
    // Cancelling is not an error, so the message is empty. The "?" makes a run that never reported
    // its end fail here.
    EXPECT_EQ(cancelled.finished.value_or(QStringLiteral("?")), QString());
    EXPECT_EQ(t.count("DiveImage"), 2);
}

// The window: rows as results arrive, the header filters and counts, the notification, Close at
// the end; the save reaches the main context.
TEST(AutoAddWindow, FiltersCountsAndEnds)
{
    const Card card;
    AutoAdd t;
    THSettings::shared().setValue(QStringLiteral("enableNotifications"), true);
    THViewControllerAutoAdd window;
    window.setManagedObjectContext(t.context());
    window.setPaths({card.path()});
    // Ann is reached through D1. With her as the filter, bob.jpg ends up among the skipped photos.
    window.setFilterDiver(t.context()->objectWithID(
        t.dive(QStringLiteral("D1"))->objectForKey(QStringLiteral("relationshipDiver"))->objectID()));
    // Starts the scan, so the context, the paths and the diver have to be set before it.
    window.windowDidLoad();
    EXPECT_FALSE(window.buttonClose()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !window.isScanning(); }, 20000));
    EXPECT_TRUE(window.buttonClose()->isEnabled());
    // Twelve photos give 8 added and 4 skipped: late.jpg, noduration.jpg and bob.jpg for want of a
    // dive, nodate.jpg for want of a date.
    EXPECT_EQ(window.images().size(), 12);
    EXPECT_EQ(window.totalAdded(), 8u);
    EXPECT_EQ(window.totalReplaced(), 0u);
    EXPECT_EQ(window.totalSkipped(), 4u);
    EXPECT_EQ(window.buttonAll()->text(), QStringLiteral("All (12)"));
    EXPECT_EQ(window.buttonSkipped()->text(), QStringLiteral("Skipped (4)"));
    EXPECT_EQ(window.tableView()->model()->rowCount(), 12);
    ASSERT_EQ(t.window.host.notifications.size(), 1);
    EXPECT_EQ(t.window.host.notifications.first().second, QStringLiteral("8 photos were added to your dives."));
    EXPECT_EQ(t.count("DiveImage"), 8) << "merged";

    window.buttonWasClicked(window.buttonSkipped());
    EXPECT_TRUE(window.buttonSkipped()->isSelected());
    EXPECT_FALSE(window.buttonAll()->isSelected());
    ASSERT_EQ(window.tableView()->model()->rowCount(), 4);
    QStringList lines;
    for (int row = 0; row < 4; ++row)
        lines << window.detailsForRow(row).line3;
    // Sorted because the check is about the reasons given, not the order in which the rows
    // arrived.
    lines.sort();
    EXPECT_EQ(lines,
              (QStringList{"Image contains no date", "No matching dive", "No matching dive", "No matching dive"}));
    window.buttonWasClicked(window.buttonAdded());
    EXPECT_EQ(window.tableView()->model()->rowCount(), 8);
    window.buttonWasClicked(window.buttonReplaced());
    EXPECT_EQ(window.tableView()->model()->rowCount(), 0);
    // The replaced filter leaves no rows, so without going back to all of them the loop below
    // would check nothing.
    window.buttonWasClicked(window.buttonAll());
    // A row with critters: date, site, then the critter line.
    for (int row = 0; row < window.filteredImages().size(); ++row) {
        const THViewControllerAutoAdd::Details details = window.detailsForRow(row);
        if (QFileInfo(details.filename).fileName() == QLatin1String("critters.jpg")) {
            EXPECT_TRUE(details.critterLine);
            EXPECT_EQ(details.line2, QStringLiteral("No Site"));
            EXPECT_EQ(details.line3.split(QStringLiteral(", ")).size(), 4);
        }
        // Without critters the text moves down: line1 is empty and the site takes line3, where the
        // critter names would otherwise stand.
        if (QFileInfo(details.filename).fileName() == QLatin1String("start.jpg")) {
            EXPECT_TRUE(details.line1.isEmpty());
            EXPECT_EQ(details.line3, QStringLiteral("No Site"));
        }
    }
    window.close();
    EXPECT_EQ(window.result(), 1);
}

// The command: saved first; the chooser's folder, offset and diver reach the window; cancelling
// changes nothing; the source list waits while the sheet is open.
TEST(AutoAddCommand, ChooserOffsetDiverAndSheet)
{
    // Fills in the chooser's extra fields before the scripted answer is returned, as a user would
    // before confirming. fill is unset for the cancelled round, so the fields are left alone
    // there.
    class ChooserHost : public THAppTest::ScriptedInterfaceHost {
    public:
        std::function<void(QWidget *)> fill;
        std::optional<QStringList> runOpenPanel(const OpenPanel &panel) override
        {
            if (fill)
                fill(qobject_cast<QWidget *>(panel.accessoryView));
            return ScriptedInterfaceHost::runOpenPanel(panel);
        }
    };
    AutoAdd t;
    ChooserHost host;
    QList<THAutoAddWindow::Request> received;
    // Replaces the real window with a bare dialog and keeps the request, so the test sees what the
    // command hands over without a scan being run.
    THAutoAddWindow::registerMaker([&](const THAutoAddWindow::Request &request, QWidget *parent) {
        received.append(request);
        return new QDialog(parent);
    });
    THWindowController *wc = t.window.wc.get();
    ASSERT_TRUE(wc->canAutoAddImages());
    THSettings::shared().setValue(QStringLiteral("defaultImageDirectory"), QStringLiteral("/start/here"));

    // Cancelled: saved anyway, nothing else changes.
    t.dive(QStringLiteral("D1"))->setValueForKey(QStringLiteral("notes"), QStringLiteral("D1 edited"));
    // The host has no answer set, so the chooser counts as cancelled. The edited notes give the
    // context something unsaved, which the command must have saved by the time it returns.
    wc->autoAddImages();
    ASSERT_EQ(host.openPanels.size(), 1);
    EXPECT_EQ(host.openPanels.first().startingFolder, QStringLiteral("/start/here"));
    EXPECT_TRUE(host.openPanels.first().canChooseFolders);
    EXPECT_FALSE(t.context()->hasChanges()) << "saved before the chooser";
    EXPECT_EQ(THSettings::shared().stringValue(QStringLiteral("defaultImageDirectory")), QStringLiteral("/start/here"));
    EXPECT_FALSE(wc->isAutoAdding());
    EXPECT_TRUE(received.isEmpty());

    const Card card;
    struct Case {
        QString hours, minutes, seconds;
        // Index into the popup, where 0 is All Divers and leads to no filter, 1 is Ann and 2 is
        // Bob.
        int diver;
        qint64 offset;
        QString diverName;
        QString chosen;
        // The folder remembered for next time: a chosen folder itself, or the folder that holds a
        // chosen file.
        QString stored;
    };
    // Each field is read by itself with its own sign, and blank or unreadable text counts as 0. So
    // 1 h 30 min is 5400, -2 h and 15 s is -7200 + 15 = -7185, and "x", 1 and -1 give 60 - 1 = 59.
    const QList<Case> cases{
        {"1", "30", "0", 0, 5400, "", card.path(), card.path()},
        {"-2", "", "15", 2, -7185, "Bob", card.path(QStringLiteral("start.jpg")), card.path()},
        {"x", "1", "-1", 1, 59, "Ann", card.path(QStringLiteral("berlin")), card.path(QStringLiteral("berlin"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        host.openPanelAnswer = QStringList{c.chosen};
        QStringList popup;
        // Refers to this pass's c and popup, so it is set anew in each pass before the command
        // runs.
        host.fill = [&](QWidget *accessory) {
            ASSERT_TRUE(accessory);
            auto *divers = accessory->findChild<QComboBox *>(QStringLiteral("autoAddAccessoryDiver"));
            for (int i = 0; i < divers->count(); ++i)
                popup << divers->itemText(i);
            divers->setCurrentIndex(c.diver);
            accessory->findChild<QLineEdit *>(QStringLiteral("autoAddAccessoryViewHours"))->setText(c.hours);
            accessory->findChild<QLineEdit *>(QStringLiteral("autoAddAccessoryViewMinutes"))->setText(c.minutes);
            accessory->findChild<QLineEdit *>(QStringLiteral("autoAddAccessoryViewSeconds"))->setText(c.seconds);
        };
        received.clear();
        wc->autoAddImages();
        EXPECT_EQ(popup, (QStringList{"All Divers", "Ann Lee", "Bob Ray"}));
        ASSERT_EQ(received.size(), 1);
        EXPECT_EQ(received.first().paths, QStringList{c.chosen});
        EXPECT_EQ(received.first().offset, c.offset);
        EXPECT_EQ(received.first().context, t.context());
        EXPECT_EQ(received.first().filterDiver
                      ? received.first().filterDiver->valueForKey(QStringLiteral("firstName")).toString()
                      : QString(),
                  c.diverName);
        EXPECT_EQ(THSettings::shared().stringValue(QStringLiteral("defaultImageDirectory")), c.stored);
        ASSERT_TRUE(wc->autoAdder());
        EXPECT_TRUE(wc->isAutoAdding());
        // Ends the sheet with 1, the result the real window gives on Close. The controller must
        // have let go of it once settle() returns, or the next pass would begin with a sheet still
        // open.
        wc->autoAdder()->done(1);
        settle();
        EXPECT_FALSE(wc->autoAdder());
        EXPECT_FALSE(wc->isAutoAdding());
    }
    // The maker registered above refers to received, a local of this test, so the views are
    // registered again before it goes out of scope.
    THContentViews::registerContentViews();
}
