// The logbook's optimisation: which records and photo files go, and that a failed save, a stop
// between the save and the files, and a link out of the photo folder lose nothing.

#include "THShellTestSupport.h"

#include "app/preferences/THDatabaseOptimiser.h"
#include "model/THDive.h"
#include "model/THUtilities+Fetch.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMainWindow>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The missing parent folders are made first, because QFile creates a file but no folder. A failed
// ASSERT_TRUE returns from this helper alone: the failure is recorded, yet the caller runs on.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// A logbook with something of every kind the optimisation looks at, and a photo folder beside
// it (outside it, a folder that a link in the photo folder leads to).
class Optimise : public ::testing::Test {
protected:
    // The records come before the files because the photo folders are named after the dives'
    // uuids, which exist once the dives are inserted. The context ends with this method, so the
    // tests see what was saved to the store, not its objects.
    void SetUp() override
    {
        auto context = std::make_unique<THManagedObjectContext>(THConcurrencyType::PrivateQueue, store.coordinator);
        auto insert = [&](const char *entity) {
            return context->insertNewObjectForEntityForName(QString::fromLatin1(entity));
        };
        auto named = [&](const char *entity, const QString &name) {
            THManagedObject *object = insert(entity);
            // A null name leaves the attribute unset, which is how the nameless dive types below
            // are made.
            if (!name.isNull())
                object->setValueForKey(QStringLiteral("name"), name);
            return object;
        };
        THManagedObject *d1 = insert("Dive");
        THManagedObject *d2 = insert("Dive");
        THManagedObject *d3 = insert("Dive");
        // The third dive's uuid is not kept: it gets no photo folder and serves as a holder of a
        // duplicate type.
        uuid1 = d1->valueForKey(QStringLiteral("uuid")).toString();
        uuid2 = d2->valueForKey(QStringLiteral("uuid")).toString();

        // The returned object is dropped on purpose: no dive refers to this buddy, so it counts as
        // unused, while "Ann" is tied to the first dive.
        named("Buddy", QStringLiteral("Lonely"));
        d1->addObjectForKey(QStringLiteral("relationshipBuddies"), named("Buddy", QStringLiteral("Ann")));
        named("Tag", QStringLiteral("unused"));
        d1->addObjectForKey(QStringLiteral("relationshipTags"), named("Tag", QStringLiteral("used")));

        const QString types = QStringLiteral("relationshipDiveTypes");
        // Three separate records share one name, each with one dive. They read "Wreck/1" three
        // times before a run and must become a single "Wreck/3", so no dive loses its type.
        d1->addObjectForKey(types, named("DiveType", QStringLiteral("Wreck")));
        d2->addObjectForKey(types, named("DiveType", QStringLiteral("Wreck")));
        d3->addObjectForKey(types, named("DiveType", QStringLiteral("Wreck")));
        named("DiveType", QStringLiteral("Night"));
        // Two types without a name, one dive each. Were missing names compared as equal, the two
        // would be merged into one "-/2".
        d1->addObjectForKey(types, named("DiveType", QString()));
        d2->addObjectForKey(types, named("DiveType", QString()));

        // The path is a bare file name without the dive's folder. With a null dive the
        // relationship stays unset, and the record is an orphan unless the caller ties it to
        // something else.
        auto image = [&](const char *path, THManagedObject *dive) {
            THManagedObject *i = insert("DiveImage");
            i->setValueForKey(QStringLiteral("path"), QString::fromLatin1(path));
            if (dive)
                i->setObjectForKey(QStringLiteral("relationshipDive"), dive);
            return i;
        };
        image("a.jpg", d1);
        image("notes.txt", d1);
        image("orphan.jpg", nullptr);
        THManagedObject *event = insert("Event");
        // This image has an event but no dive, so a check for a missing dive alone would wrongly
        // take it along with "orphan.jpg".
        image("event.jpg", nullptr)->setObjectForKey(QStringLiteral("relationshipDiveImageToEvent"), event);
        // The tests read and optimise through other contexts, which see this data only once it is
        // saved. A failure here ends SetUp, and GoogleTest then skips the test body.
        ASSERT_TRUE(context->save());

        photos = photoDir.filePath(QStringLiteral("Photos"));
        // Records name a.jpg, notes.txt and event.jpg; nothing names the two strays or the hidden
        // file. The second dive's a.jpg has no record of its own and stays because the first
        // dive's record has the same name.
        for (const QString &file : {uuid1 + "/a.jpg", uuid1 + "/notes.txt", uuid1 + "/stray.jpg", uuid1 + "/.hidden",
                                    uuid2 + "/a.jpg", uuid2 + "/event.jpg", QStringLiteral("stray.txt")})
            touch(photos + "/" + file);
        QDir().mkpath(photos + "/emptyfolder");
        touch(outside.filePath(QStringLiteral("kept.jpg")));
        touch(outside.filePath(QStringLiteral("also.jpg")));
        // One link leads to a folder, the next one to a single file. No record names kept.jpg, so
        // a run that followed the folder link would take it for a stray and delete it.
        ASSERT_TRUE(QFile::link(outside.path(), photos + "/linked-dive"));
        ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("also.jpg")), photos + "/" + uuid1 + "/link.jpg"));
    }

    // Lists the top of the photo folder and the two dive folders, without going deeper, so
    // "emptyfolder" and "linked-dive" show as single entries. The uuids differ from run to run and
    // are replaced by D1 and D2 to allow fixed expectations.
    QStringList files() const
    {
        QStringList found;
        for (const QString &dir : {photos, photos + "/" + uuid1, photos + "/" + uuid2}) {
            // Hidden brings in ".hidden". System is needed for links whose target is gone: without
            // it, a link left dangling would look like a removed one.
            for (const QFileInfo &info : QDir(dir).entryInfoList(
                     QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name)) {
                // The dive folders themselves are left out since their contents are listed in
                // their own passes. The result therefore doesn't tell an emptied dive folder from
                // a removed one.
                if (info.isDir() && !info.isSymLink() && dir == photos
                    && (info.fileName() == uuid1 || info.fileName() == uuid2))
                    continue;
                found << QDir(photos).relativeFilePath(info.filePath()).replace(uuid1, "D1").replace(uuid2, "D2");
            }
        }
        // Sorted only after the uuids are replaced, because the order of the real folder names is
        // not predictable.
        found.sort();
        return found;
    }

    // "entity:name" for each object left of the entity (names sorted; a nameless one as "-").
    QStringList left(const char *entity, const char *key = "name") const
    {
        // A new context for each call, so the answer comes from the store and not from objects an
        // earlier context holds.
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, store.coordinator);
        QStringList names;
        for (THManagedObject *object : THUtilities::objectsForEntity(QString::fromLatin1(entity), &context)) {
            const QString name = object->valueForKey(QString::fromLatin1(key)).toString();
            // Dive types also carry the number of their dives, as in "Night/0" or "-/1". That
            // shows whether a merge moved the dives or merely dropped the duplicates.
            names << (name.isEmpty() ? QStringLiteral("-") : name)
                         + (QString::fromLatin1(entity) == QLatin1String("DiveType") ? QStringLiteral("/%1").arg(
                                object->countForKey(QStringLiteral("relationshipTypeToDives")))
                                                                                     : QString());
        }
        names.sort();
        return names;
    }

    // Runs one optimisation to its end on the calling thread's stack. Without a coordinator it
    // uses the fixture's own store; prepare gets the optimiser before run(), to set hooks or ask
    // for a stop.
    THDatabaseOptimiser::Outcome optimise(THPersistentStoreCoordinatorPtr coordinator = {},
                                          const std::function<void(THDatabaseOptimiser &)> &prepare = {})
    {
        THDatabaseOptimiser optimiser(coordinator ? coordinator : store.coordinator, photos);
        if (prepare)
            prepare(optimiser);
        return optimiser.run();
    }

    THAppTest::TemporaryStore store;
    QTemporaryDir photoDir;
    QTemporaryDir outside;
    QString photos;
    QString uuid1;
    QString uuid2;
    const QStringList allFiles{"D1/.hidden", "D1/a.jpg",     "D1/link.jpg", "D1/notes.txt", "D1/stray.jpg",
                               "D2/a.jpg",   "D2/event.jpg", "emptyfolder", "linked-dive",  "stray.txt"};
    // In the order records() gives: buddies, then tags, then types, each group sorted by itself.
    // The whole list is not sorted again, so new fixture records must be added within their group.
    const QStringList recordsBefore{"Ann", "Lonely",  "unused",  "used",    "-/1",
                                    "-/1", "Night/0", "Wreck/1", "Wreck/1", "Wreck/1"};
    QStringList records() const
    {
        QStringList all = left("Buddy") + left("Tag");
        QStringList types = left("DiveType");
        return all + types;
    }
};

}

TEST_F(Optimise, RecordsAndFilesThatGoAndStay)
{
    QMutex lock;
    QStringList log;
    const THLogging::Sink previous = THLogging::setSink([&](const QString &line) {
        QMutexLocker locker(&lock);
        log << line;
    });
    const THDatabaseOptimiser::Outcome outcome = optimise();
    // Put back before the first assertion: the sink refers to the local lock and list, and a
    // failed ASSERT would return with it still installed.
    THLogging::setSink(previous);

    ASSERT_TRUE(outcome.saved) << outcome.error.toString().toStdString();
    EXPECT_TRUE(outcome.filesChecked);
    // Unused buddy, tag and type go; the second and third "Wreck" hand their dives to the first;
    // types without a name are nobody's duplicate.
    EXPECT_EQ(records(), (QStringList{"Ann", "used", "-/1", "-/1", "Wreck/3"}));
    // Three records of one name make two merges, since the first is kept.
    EXPECT_EQ(outcome.mergedTypes, 2);
    // The photo record of no dive and no event goes; the one of an event and the one that is no
    // image stay.
    EXPECT_EQ(left("DiveImage", "path"), (QStringList{"a.jpg", "event.jpg", "notes.txt"}));

    // Files named by no record go, names compared without their folder; so do a stray file and an
    // empty folder at the top. Links stay, and so does everything they lead to.
    EXPECT_EQ(files(),
              (QStringList{"D1/a.jpg", "D1/link.jpg", "D1/notes.txt", "D2/a.jpg", "D2/event.jpg", "linked-dive"}));
    EXPECT_TRUE(QFile::exists(outside.filePath(QStringLiteral("kept.jpg"))));
    EXPECT_TRUE(QFile::exists(outside.filePath(QStringLiteral("also.jpg"))));

    const QString text = log.join(u'\n');
    // The counts are those of the fixture before anything is deleted: two buddies, six types
    // (three "Wreck", "Night", two nameless) and four images. Lines are matched in part, so
    // "/stray.jpg" needs no uuid.
    for (const char *line : {"[Optimise] Beginning..", "[Optimise] Checking 2 Buddies",
                             "[Optimise] Deleting Unused Buddy: Lonely", "[Optimise] Deleting Unused Tag: unused",
                             "[Optimise] Checking 6 Types", "[Optimise] Compressing duplicate dive type: Wreck",
                             "[Optimise] Deleting Unused dive type: Night", "[Optimise] Checking 4 Images",
                             "[Optimise] Removed 1 orphaned images", "[Optimise] Removing empty path: emptyfolder",
                             "[Optimise] Removing empty path: stray.txt", "/stray.jpg", "[Optimise] Complete!"})
        EXPECT_TRUE(text.contains(QString::fromLatin1(line))) << line;
    // The non-image is only reported; its record and its file are both expected to stay.
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Detected Invalid Image On Dive .*notes\\.txt"))));

    // A second run finds nothing more to do.
    const THDatabaseOptimiser::Outcome again = optimise();
    // A run with nothing to delete still counts as saved, so callers can't read this flag as
    // "something changed".
    EXPECT_TRUE(again.saved);
    EXPECT_EQ(again.deletedRecords, 0);
    EXPECT_EQ(again.removedFiles, 0);
}

TEST_F(Optimise, FailedSaveRemovesNothing)
{
    // A store the optimisation cannot write to.
    const THPersistentStoreCoordinatorPtr readOnly = store.open({{THStoreOption::ReadOnly, true}});
    const THDatabaseOptimiser::Outcome outcome = optimise(readOnly);
    EXPECT_FALSE(outcome.saved);
    EXPECT_FALSE(outcome.error.isNull());
    EXPECT_FALSE(outcome.filesChecked);
    // Read through the fixture's own coordinator, not the read-only one, so this shows what the
    // store holds and not what the failed run had in memory.
    EXPECT_EQ(records(), recordsBefore);
    EXPECT_EQ(files(), allFiles);
}

TEST_F(Optimise, StopAfterTheSaveThenASecondRunEndsConsistent)
{
    // The hook's reference is to the optimiser inside optimise(), which lives until run() returns,
    // so it is still valid when the hook fires.
    const THDatabaseOptimiser::Outcome stopped =
        optimise({}, [](THDatabaseOptimiser &o) { o.setAfterSaveHook([&o] { o.requestStop(); }); });
    EXPECT_TRUE(stopped.saved);
    EXPECT_TRUE(stopped.stopped);
    // The records are tidy; the files wait, and every record still finds its file.
    EXPECT_EQ(records(), (QStringList{"Ann", "used", "-/1", "-/1", "Wreck/3"}));
    EXPECT_EQ(files(), allFiles);

    // While photo sync runs the folder is left alone.
    const THDatabaseOptimiser::Outcome syncing =
        optimise({}, [](THDatabaseOptimiser &o) { o.setPhotoSyncRunningCheck([] { return true; }); });
    EXPECT_TRUE(syncing.saved);
    EXPECT_FALSE(syncing.filesChecked);
    EXPECT_EQ(files(), allFiles);

    const THDatabaseOptimiser::Outcome finished = optimise();
    EXPECT_TRUE(finished.saved);
    // The records were tidied by the first run, yet the files go now. The file check must rest on
    // the records present, not on what this run deleted, or an interrupted clean-up would never be
    // finished.
    EXPECT_EQ(finished.deletedRecords, 0);
    EXPECT_EQ(files(),
              (QStringList{"D1/a.jpg", "D1/link.jpg", "D1/notes.txt", "D2/a.jpg", "D2/event.jpg", "linked-dive"}));
}

TEST_F(Optimise, StopBeforeTheSaveWritesNothing)
{
    // The stop is asked for before run() begins, so run() must honour an earlier request and not
    // clear it at its start.
    const THDatabaseOptimiser::Outcome outcome = optimise({}, [](THDatabaseOptimiser &o) { o.requestStop(); });
    EXPECT_TRUE(outcome.stopped);
    EXPECT_FALSE(outcome.saved);
    EXPECT_EQ(records(), recordsBefore);
    EXPECT_EQ(files(), allFiles);
}

TEST(OptimiseCommand, SavesFirstThenWorksBehindAProgressDialog)
{
    THShellTest::Window w;
    w.awake();
    THManagedObjectContext *main = w.context();
    THManagedObject *lonely = main->insertNewObjectForEntityForName(QStringLiteral("Buddy"));
    lonely->setValueForKey(QStringLiteral("name"), QStringLiteral("Lonely"));
    ASSERT_TRUE(main->save());
    // Typed but not saved yet: the command saves it before the worker looks.
    THManagedObject *dive = main->insertNewObjectForEntityForName(QStringLiteral("Dive"));
    THManagedObject *fresh = main->insertNewObjectForEntityForName(QStringLiteral("Buddy"));
    fresh->setValueForKey(QStringLiteral("name"), QStringLiteral("Fresh"));
    // Tying the new buddy to a dive makes it a used one; otherwise the run would rightly delete it
    // as it does "Lonely".
    dive->addObjectForKey(QStringLiteral("relationshipBuddies"), fresh);

    // A list rather than a flag, so that a second end report would show as a second entry.
    QList<bool> ended;
    QObject::connect(w.wc.get(), &THWindowController::optimiseEnded, [&ended](bool saved) { ended << saved; });
    w.wc->optimiseDatabase();
    // Still running when the call returns: the work goes on behind the dialog, and its end is
    // reported by the signal.
    EXPECT_TRUE(w.wc->isOptimising());
    auto *dialog = w.wc->window()->findChild<QProgressDialog *>(QStringLiteral("optimiseProgress"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    // A second start while one runs is ignored.
    w.wc->optimiseDatabase();
    ASSERT_TRUE(THShellTest::waitFor([&] { return !ended.isEmpty(); }));
    THShellTest::settle();
    // One entry, and it is true: the run saved, and the repeated start did not lead to a second
    // report.
    EXPECT_EQ(ended, QList<bool>{true});
    EXPECT_FALSE(w.wc->isOptimising());
    EXPECT_FALSE(w.wc->window()->findChild<QProgressDialog *>(QStringLiteral("optimiseProgress")));
    EXPECT_TRUE(w.host.alerts.isEmpty());

    // The store and the window's context both lost the unused buddy and kept the new one.
    QStringList inMain;
    for (THManagedObject *buddy : THUtilities::objectsForEntity(QStringLiteral("Buddy"), main))
        inMain << buddy->valueForKey(QStringLiteral("name")).toString();
    EXPECT_EQ(inMain, QStringList{QStringLiteral("Fresh")});
    // A separate context shows what reached the store itself, apart from the objects the window's
    // context holds.
    THManagedObjectContext other(THConcurrencyType::PrivateQueue, w.store.coordinator);
    EXPECT_EQ(THUtilities::objectsForEntity(QStringLiteral("Buddy"), &other).size(), 1);
}
