// Pairing hand-entered dives with downloaded ones and merging the ticked pairs, over a real
// logbook: the pairing window and diver rules, the attribute rules, what moves, photos whose
// file cannot be copied, the panel and one undo step for all pairs.
#include "app/THAppTestSupport.h"
#include "app/THShellTestSupport.h"
#include "model/THDive.h"
#include "model/THDiveImage.h"
#include "model/THEvent.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Factories.h"
#include "platform/store/THUndoManager.h"
#include "util/THUtilities.h"
#include "views/THContentViews.h"
#include "views/dives/THAutoMerge.h"
#include "views/dives/THViewControllerAutoMerge.h"
#include "views/dives/THViewControllerDives.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTableView>

using THShellTest::settle;

namespace {

// Fixed in UTC, so the offsets in seconds and days below do not depend on the computer's time zone
// or its clock changes.
const QDateTime kTen(QDate(2024, 5, 1), QTime(10, 0), QTimeZone::utc());

// Deleted: pending, or saved (the object has left its context).
bool gone(const THManagedObject *object)
{
    return object->isDeleted() || !object->managedObjectContext();
}

// A logbook in a real window, with short ways to insert objects into its context. The settings
// guard is declared before the window and so is destroyed after it, which keeps it in force while
// the window closes.
struct MergeLogbook {
    MergeLogbook() { THContentViews::registerContentViews(); }
    THManagedObjectContext *context() { return window.context(); }
    // Inserts a dive without saving it. Hand-entered and downloaded dives differ here in their
    // data source alone, and the extra values are set last, so they could override the date or the
    // source.
    THDive *dive(const QDateTime &when, bool manual, const QVariantMap &values = {})
    {
        auto *d = static_cast<THDive *>(context()->insertNewObjectForEntityForName(THDive::entityName()));
        d->setValueForKey(QStringLiteral("rawDate"), when);
        d->setValueForKey(QStringLiteral("dataSource"), manual ? QStringLiteral("Manual") : QStringLiteral("Import"));
        for (auto it = values.begin(); it != values.end(); ++it)
            d->setValueForKey(it.key(), it.value());
        return d;
    }
    THManagedObject *make(const QString &entity, const QString &key, const QVariant &value)
    {
        THManagedObject *o = context()->insertNewObjectForEntityForName(entity);
        o->setValueForKey(key, value);
        return o;
    }
    // A failed ASSERT returns from this function but not from the test that called it, which goes
    // on with the failure recorded.
    void save()
    {
        THError error;
        ASSERT_TRUE(context()->save(&error)) << error.toString().toStdString();
    }
    qint64 count(const QString &entity) { return context()->countForFetchRequest(THFetchRequest(entity)); }
    THAppTest::SettingsGuard settings{{QStringLiteral("warnBeforeDeletingItems")}};
    THShellTest::Window window;
};

}

// The limit is exclusive and counts both ways: 299 seconds before or after pairs, 300 does not.
TEST(AutoMerge, PairingWindowAndDivers)
{
    MergeLogbook l;
    THManagedObject *ann = l.make(QStringLiteral("Diver"), QStringLiteral("firstName"), QStringLiteral("Ann"));
    THManagedObject *bob = l.make(QStringLiteral("Diver"), QStringLiteral("firstName"), QStringLiteral("Bob"));
    THDive *manual = l.dive(kTen, true);
    THDive *inside = l.dive(kTen.addSecs(299).addMSecs(0), false);
    THDive *outside = l.dive(kTen.addSecs(300), false);
    // The dive out of reach is listed first, so taking the first candidate without looking at its
    // time would fail.
    EXPECT_EQ(THAutoMerge::mergeTargetForDive(manual, {outside, inside}), inside);
    EXPECT_EQ(THAutoMerge::mergeTargetForDive(manual, {outside}), nullptr);
    EXPECT_EQ(THAutoMerge::mergeTargetForDive(manual, {l.dive(kTen.addSecs(-299), false)}) != nullptr, true);

    // A diver on the hand-entered dive: only that diver's dives.
    manual->setObjectForKey(QStringLiteral("relationshipDiver"), ann);
    // The times stay as they were and still fit. From here on just the divers change, so they
    // alone decide the results.
    inside->setObjectForKey(QStringLiteral("relationshipDiver"), bob);
    EXPECT_EQ(THAutoMerge::mergeTargetForDive(manual, {inside}), nullptr);
    inside->setObjectForKey(QStringLiteral("relationshipDiver"), ann);
    EXPECT_EQ(THAutoMerge::mergeTargetForDive(manual, {inside}), inside);
    // None on it: any diver's.
    manual->setObjectForKey(QStringLiteral("relationshipDiver"), nullptr);
    inside->setObjectForKey(QStringLiteral("relationshipDiver"), bob);
    EXPECT_EQ(THAutoMerge::mergeTargetForDive(manual, {inside}), inside);
}

// Two hand-entered dives near one downloaded dive: the later takes it, each target once.
TEST(AutoMerge, LaterHandEnteredDiveWinsAndTargetsServeOnce)
{
    MergeLogbook l;
    THDive *early = l.dive(kTen, true);
    THDive *late = l.dive(kTen.addSecs(120), true);
    // At 200 seconds from the early dive and 80 from the late one, this dive is within reach of
    // both, yet it yields one entry.
    THDive *downloaded = l.dive(kTen.addSecs(200), false);
    l.save();
    QList<THMergeEntry> entries = THAutoMerge::findEntries(l.context());
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().source, late);
    EXPECT_EQ(entries.first().target, downloaded);
    EXPECT_TRUE(entries.first().merge);
    // This dive lies 100 seconds before the early dive and 220 before the late one. With the first
    // target taken by the late dive, the early one is left with this. It is not saved, so the
    // search has to see pending inserts too.
    THDive *second = l.dive(kTen.addSecs(-100), false);
    entries = THAutoMerge::findEntries(l.context());
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[1].source, early);
    EXPECT_EQ(entries[1].target, second);
}

// Each row merges one attribute. Notes are joined, the target's first, with a blank line between.
// A dive number or boat name comes from the source unless it is 0 or empty, whereas an air
// temperature already on the target is kept. Where one side has no value, the other's is used.
TEST(AutoMerge, MergeRules)
{
    MergeLogbook l;
    // An empty variant means that the attribute is never set on that dive. A null string in a
    // variant is still a valid variant, so it is stored, and tests an empty name apart from a
    // missing one.
    struct Case {
        QString key;
        QVariant source, target, expected;
    } cases[] = {
        {QStringLiteral("notes"), QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("A\n\nB")},
        {QStringLiteral("notes"), QStringLiteral("B"), {}, QStringLiteral("B")},
        {QStringLiteral("notes"), {}, QStringLiteral("A"), QStringLiteral("A")},
        {QStringLiteral("diveNumber"), 0, 57, 57},
        {QStringLiteral("diveNumber"), 12, 57, 12},
        {QStringLiteral("airTemp"), 25.0, 19.0, 19.0},
        {QStringLiteral("airTemp"), 25.0, {}, 25.0},
        {QStringLiteral("boatName"), {}, QStringLiteral("Sea Star"), QStringLiteral("Sea Star")},
        {QStringLiteral("boatName"), QString(), QStringLiteral("Sea Star"), QStringLiteral("Sea Star")},
        {QStringLiteral("boatName"), QStringLiteral("Orca"), QStringLiteral("Sea Star"), QStringLiteral("Orca")},
        {QStringLiteral("rating"), 4, {}, 4},
        {QStringLiteral("weather"), QStringLiteral("Sunny"), {}, QStringLiteral("Sunny")},
    };
    int minute = 0;
    for (const Case &c : cases) {
        // Each case gets an hour of its own, the first at 11:00, so dives left by earlier cases
        // are never within the pairing limit of this one.
        const QDateTime when = kTen.addSecs(3600 * ++minute);
        THDive *source = l.dive(when, true);
        THDive *target = l.dive(when.addSecs(30), false);
        if (c.source.isValid())
            source->setValueForKey(c.key, c.source);
        if (c.target.isValid())
            target->setValueForKey(c.key, c.target);
        // The pair is handed over directly, so the merge rules are tested without the search for
        // pairs.
        const auto outcome = THAutoMerge::performMerge({{source, target, true}});
        EXPECT_EQ(outcome.merged, 1);
        EXPECT_EQ(target->valueForKey(c.key), c.expected)
            << c.key.toStdString() << " " << c.source.toString().toStdString();
    }
}

// Everything of the source goes to the target; an unticked pair stays; all pairs are one undo step.
TEST(AutoMerge, WhatMovesAndUndo)
{
    MergeLogbook l;
    THManagedObject *site = l.make(QStringLiteral("DiveSite"), QStringLiteral("name"), QStringLiteral("Reef"));
    THManagedObject *buddy = l.make(QStringLiteral("Buddy"), QStringLiteral("name"), QStringLiteral("Ann"));
    THManagedObject *tag = l.make(QStringLiteral("Tag"), QStringLiteral("name"), QStringLiteral("Wreck"));
    QList<THMergeEntry> entries;
    // Four pairs a day apart, two of them special: the second has a target with two tank rows, and
    // the last is not ticked.
    for (int i = 0; i < 4; ++i) {
        const QDateTime when = kTen.addDays(i);
        THDive *source =
            l.dive(when.addSecs(120), true, {{QStringLiteral("notes"), QStringLiteral("by hand %1").arg(i)}});
        THDive *target = l.dive(when, false);
        // The site, buddy and tag are shared by the four sources, so merging has to link them to
        // each target without taking them from the others.
        source->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
        source->addObjectForKey(QStringLiteral("relationshipBuddies"), buddy);
        source->addObjectForKey(QStringLiteral("relationshipTags"), tag);
        auto *event = static_cast<THEvent *>(l.context()->insertNewObjectForEntityForName(THEvent::entityName()));
        event->setValueForKey(QStringLiteral("type"), 28);
        // One minute into a source that starts at 10:02 is 10:03, which is 180 seconds into a
        // target that starts at 10:00. The merge must add the 120 seconds between the two starts.
        event->setValueForKey(QStringLiteral("time"), 60.0);
        event->setObjectForKey(QStringLiteral("relationshipEventToDive"), source);
        // Single rows fill each other in; a target with two keeps both untouched.
        source->addTankAndGas(THUtilities::tankWithO2(32, 0, 3000, 700, 2400, l.context()));
        // This row has a start pressure of its own, no end pressure and a duration of 0. The
        // source's 700 and 2400 should fill the last two while 2900 stays, so a 0 duration counts
        // as not filled in.
        target->addTankAndGas(THUtilities::tankWithO2(32, 0, 2900, std::nullopt, 0, l.context()));
        if (i == 1)
            target->addTankAndGas(THUtilities::tankWithO2(50, 0, std::nullopt, std::nullopt, 0, l.context()));
        entries.append({source, target, i != 3});
    }
    l.save();
    THUndoManager *undo = l.context()->undoManager();
    // The undo stack is emptied after the setup, so whatever is on it later comes from the merge.
    undo->removeAllActions();
    const auto outcome = THAutoMerge::performMerge(entries);
    EXPECT_EQ(outcome.merged, 3);
    EXPECT_TRUE(outcome.saveError.isEmpty());
    // The merge saves by itself, so no pending change may be left behind.
    EXPECT_FALSE(l.context()->hasChanges());
    for (int i = 0; i < 3; ++i) {
        THDive *target = entries[i].target;
        EXPECT_TRUE(gone(entries[i].source));
        EXPECT_EQ(target->valueForKey(QStringLiteral("notes")).toString(), QStringLiteral("by hand %1").arg(i));
        EXPECT_EQ(target->objectForKey(QStringLiteral("relationshipDiveSite")), site);
        EXPECT_TRUE(target->containsObjectForKey(QStringLiteral("relationshipBuddies"), buddy));
        EXPECT_TRUE(target->containsObjectForKey(QStringLiteral("relationshipTags"), tag));
        const QList<THManagedObject *> events = target->objectsForKey(QStringLiteral("relationshipDiveToEvents"));
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(static_cast<THEvent *>(events.first())->time(), 180); // 10:01 stays 10:01 on a 10:00 dive
        const QList<THTankAndGas *> rows = target->tanksAndGases();
        if (i == 1) {
            ASSERT_EQ(rows.size(), 2);
            // The target had two rows, so there is no telling which one the source's row belongs
            // to: the end pressure stays unset and no third row is added.
            EXPECT_FALSE(rows.first()->valueForKey(QStringLiteral("airEnd")).isValid());
        } else {
            ASSERT_EQ(rows.size(), 1);
            EXPECT_EQ(rows.first()->valueForKey(QStringLiteral("airStart")).toDouble(), 2900); // kept
            EXPECT_EQ(rows.first()->valueForKey(QStringLiteral("airEnd")).toDouble(), 700); // filled in
            EXPECT_EQ(rows.first()->valueForKey(QStringLiteral("duration")).toDouble(), 2400);
        }
    }
    // The pair that was not ticked keeps its source, and its target has not received the notes.
    EXPECT_FALSE(gone(entries[3].source));
    EXPECT_FALSE(entries[3].target->valueForKey(QStringLiteral("notes")).isValid());

    undo->undo();
    settle();
    // The eight dives of the four pairs are back. Merging had deleted three sources, which leaves
    // the five expected again after the redo.
    EXPECT_EQ(l.count(THDive::entityName()), 8);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(entries[i].target->valueForKey(QStringLiteral("notes")).isValid());
        EXPECT_TRUE(entries[i].target->objectsForKey(QStringLiteral("relationshipDiveToEvents")).isEmpty());
    }
    // One undo emptied the stack, so the three merges were recorded as a single step.
    EXPECT_FALSE(undo->canUndo());
    undo->redo();
    settle();
    EXPECT_EQ(l.count(THDive::entityName()), 5);
}

// A photo whose file exists but cannot be copied leaves its pair as it was; another pair merges.
TEST(AutoMerge, PhotoThatCannotBeCopiedKeepsItsPair)
{
    // Declared before the logbook, so it is in place when the window is built and is destroyed
    // after the window has gone.
    THTest::TemporaryDataHome home;
    MergeLogbook l;
    THDive *source = l.dive(kTen.addSecs(60), true, {{QStringLiteral("notes"), QStringLiteral("kept")}});
    THDive *target = l.dive(kTen, false);
    THManagedObject *image = l.make(QStringLiteral("DiveImage"), QStringLiteral("path"), QStringLiteral("shot.jpg"));
    image->setObjectForKey(QStringLiteral("relationshipDive"), source);
    THDive *otherSource =
        l.dive(kTen.addDays(1).addSecs(60), true, {{QStringLiteral("notes"), QStringLiteral("moved")}});
    THDive *otherTarget = l.dive(kTen.addDays(1), false);
    THManagedObject *photo = l.make(QStringLiteral("DiveImage"), QStringLiteral("path"), QStringLiteral("fish.jpg"));
    photo->setObjectForKey(QStringLiteral("relationshipDive"), otherSource);
    l.save();
    // Real files for both photos; a plain file where the first target's photo folder goes.
    for (THManagedObject *o : {image, photo}) {
        // The record holds a bare file name, and the full path depends on the object, so it is
        // asked for rather than put together here. An empty path would have the file created in
        // the wrong place, hence the ASSERT.
        const QString path = static_cast<THDiveImage *>(o)->fullPath();
        ASSERT_FALSE(path.isEmpty());
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("jpeg");
    }
    const QString blocked = THUtilities::diveImageFolderForDive(target);
    ASSERT_FALSE(blocked.isEmpty());
    // A folder already there would make opening a plain file at that path fail. Once the file
    // stands in its place, no folder can be made there, so copying the photo fails although the
    // photo itself can be read.
    QDir(blocked).removeRecursively();
    QFile plain(blocked);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    // The pair that fails comes first, so the second shows that the merge carries on after a
    // failure.
    const auto outcome = THAutoMerge::performMerge({{source, target, true}, {otherSource, otherTarget, true}});
    EXPECT_EQ(outcome.merged, 1);
    ASSERT_EQ(outcome.skipped.size(), 1);
    EXPECT_TRUE(outcome.skipped.first().contains(QStringLiteral("shot.jpg")));
    EXPECT_FALSE(gone(source));
    // The notes were not taken over either: a pair whose photo fails is left out as a whole, with
    // nothing merged by halves, and the photo still belongs to its source.
    EXPECT_FALSE(target->valueForKey(QStringLiteral("notes")).isValid());
    EXPECT_EQ(image->objectForKey(QStringLiteral("relationshipDive")), source);

    // The other photo was copied (the original stays for undo) and belongs to its target.
    EXPECT_TRUE(gone(otherSource));
    EXPECT_EQ(photo->objectForKey(QStringLiteral("relationshipDive")), otherTarget);
    // The path is worked out anew from the photo's present dive, so this checks the copy made for
    // the target.
    EXPECT_TRUE(QFileInfo::exists(static_cast<THDiveImage *>(photo)->fullPath()));
}

TEST(AutoMerge, PanelAndNothingFound)
{
    MergeLogbook l;
    // Declared after the logbook, because the window installs an interface host of its own and
    // this one has to replace it to catch the alerts.
    THAppTest::ScriptedInterfaceHost host;
    l.window.awake();
    auto *dives = static_cast<THViewControllerDives *>(l.window.wc->viewControllerDives());
    ASSERT_TRUE(dives);
    // With false, finding no pair is silent and opens no panel. With true the same result raises
    // an alert, as the user asked for it.
    dives->showAutoMergePanelInteractive(false);
    EXPECT_TRUE(host.alerts.isEmpty());
    EXPECT_FALSE(dives->mergePanel());
    dives->showAutoMergePanelInteractive(true);
    ASSERT_EQ(host.alerts.size(), 1);
    EXPECT_EQ(host.alerts.first().messageText, QStringLiteral("Nothing Found!"));

    THDive *source = l.dive(kTen.addSecs(10), true, {{QStringLiteral("diveNumber"), 7}});
    THDive *target = l.dive(kTen, false);
    l.save();
    // The argument matters when nothing is found. With a pair to offer, the panel opens for false
    // as well.
    dives->showAutoMergePanelInteractive(false);
    ASSERT_TRUE(dives->mergePanel());
    EXPECT_EQ(dives->mergePanel()->windowTitle(), QStringLiteral("Auto Merge"));
    EXPECT_EQ(dives->mergePanel()->size(), QSize(650, 400));
    // A guarded pointer turns null when the panel is destroyed, so it can be tested after the
    // merge, when a bare pointer would dangle.
    QPointer<QWidget> panel = dives->mergePanel();
    dives->showAutoMergePanelInteractive(true); // one panel at a time
    EXPECT_EQ(dives->mergePanel(), panel.data());
    THViewControllerAutoMerge *controller = dives->mergeController();
    ASSERT_TRUE(controller);
    const auto texts = THViewControllerAutoMerge::textsForDive(source);
    EXPECT_EQ(texts.dataSource, QStringLiteral("Source: Manual"));
    EXPECT_EQ(texts.location, QStringLiteral("No Site"));
    EXPECT_TRUE(texts.date.startsWith(QStringLiteral("Dive #7; ")));
    // A double click on the pair selects its target in the window's dive list. The merge has not
    // run yet, so both dives still exist.
    controller->handleDoubleClick(0, 2);
    EXPECT_EQ(l.window.wc->divesController()->selectedObjects(), (QList<THManagedObject *>{target}));
    controller->performMerge();
    // The event loop runs before the checks, so that a panel whose deletion was put off until then
    // is gone as well.
    settle();
    EXPECT_FALSE(panel);
    EXPECT_TRUE(gone(source));
    // The target had no number of its own and takes the 7 from the hand-entered dive.
    EXPECT_EQ(target->valueForKey(QStringLiteral("diveNumber")).toInt(), 7);
}
