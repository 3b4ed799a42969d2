/*
 * Drives the dive list's commands through a real window and logbook: new, duplicate, delete, tag,
 * go to, overlays and the menu states. DiveList fills the logbook through the function it is
 * given, and a test then selects dives, runs a command and compares the managed objects, the
 * selection and the undo name. Alert answers are queued before the command that asks for them.
 * Deletions, and undo and redo through the window, run in parts, so the tests wait until
 * isRunningCommand() is false before they look at the result.
 */
#include "ListCommandsTestSupport.h"
#include "ObserverTestSupport.h"

#include "model/THDiveImage.h"
#include "model/THUtilities+Factories.h"
#include "platform/THLocalization.h"
#include "platform/THNotificationCenter.h"
#include "platform/store/THPredicate.h"
#include "samples/THSampleCache.h"
#include "views/dives/THDivesTableModel.h"
#include "views/dives/THViewControllerDivesCommands.h"
#include "views/inspector/THViewControllerInspector.h"

#include <QMainWindow>
#include <QMenu>
#include <QTest>

using namespace ListCommandsTest;

namespace {

// Without an owner the relationship stays unset, which is how the tests make gear that belongs to
// nobody.
THManagedObject *gear(THManagedObjectContext *context, const QString &name, bool automatic,
                      THManagedObject *owner = nullptr)
{
    THManagedObject *item = context->insertNewObjectForEntityForName(QStringLiteral("GearItem"));
    item->setValueForKey(QStringLiteral("name"), name);
    item->setValueForKey(QStringLiteral("automaticallyAddsToAllDives"), automatic);
    if (owner)
        item->setObjectForKey(QStringLiteral("relationshipOwner"), owner);
    return item;
}

// The names are sorted so that a comparison doesn't depend on the order in which the relationship
// lists its items.
QStringList gearNames(const THDive *dive)
{
    QStringList names;
    for (const THManagedObject *item : dive->objectsForKey(QStringLiteral("relationshipGearItems")))
        names << item->valueForKey(QStringLiteral("name")).toString();
    names.sort();
    return names;
}

// The test is for a null text, not an empty one: the default argument leaves the detail unset,
// while an empty literal would be stored.
THManagedObject *event(THManagedObjectContext *context, THManagedObject *dive, int type, double time,
                       const QString &detail = QString())
{
    THManagedObject *e = context->insertNewObjectForEntityForName(QStringLiteral("Event"));
    e->setValueForKey(QStringLiteral("type"), type);
    e->setValueForKey(QStringLiteral("time"), time);
    if (!detail.isNull())
        e->setValueForKey(QStringLiteral("detail"), detail);
    e->setObjectForKey(QStringLiteral("relationshipEventToDive"), dive);
    return e;
}

// Sorted, and with repeats kept, so that an event copied twice would show up in a comparison.
QList<int> eventTypes(const THManagedObject *dive)
{
    QList<int> types;
    for (const THManagedObject *e : dive->objectsForKey(QStringLiteral("relationshipDiveToEvents")))
        types << e->valueForKey(QStringLiteral("type")).toInt();
    std::sort(types.begin(), types.end());
    return types;
}

}

TEST(ListCommands, NewDiveInAnEmptyLogbookIsNumberOneWithEveryAutomaticItemAndIsListed)
{
    // The dive should take "Fins", which is automatic itself, and "Torch", which isn't but belongs
    // to an automatic group. "Hood" is neither and must stay away.
    DiveList d;
    THManagedObjectContext *context = d.context();
    // The window made a diver at start-up: without one, the logbook is truly empty.
    for (THManagedObject *diver : context->executeFetchRequest(THFetchRequest(QStringLiteral("Diver"))))
        context->deleteObject(diver);
    gear(context, QStringLiteral("Fins"), true);
    gear(context, QStringLiteral("Hood"), false);
    THManagedObject *group = context->insertNewObjectForEntityForName(QStringLiteral("GearGroup"));
    group->setValueForKey(QStringLiteral("automaticallyAddsToAllDives"), true);
    group->addObjectForKey(QStringLiteral("relationshipGearItems"), gear(context, QStringLiteral("Torch"), false));
    Logbook(context).save();
    // Once the history is emptied, the one undo at the end can only concern the new dive.
    d.undo()->removeAllActions();

    // A search was active: the new dive is listed all the same. The window's New command goes to
    // the list.
    d.list()->setFilterPredicate(THPredicate::predicateWithFormat(QStringLiteral("identifier == 'nothing'")));
    // The menus are validated first, so that the enabled state read next reflects the current
    // window.
    d.window.wc->validateMenus();
    ASSERT_TRUE(d.window.wc->menuNewItem()->isEnabled());
    d.window.wc->newItem();
    settle();
    ASSERT_EQ(d.all().size(), 1);
    THDive *dive = d.all().first();
    EXPECT_EQ(dive->valueForKey(QStringLiteral("diveNumber")).toInt(), 1);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("repetitiveDiveNumber")).toInt(), 1);
    // With the divers deleted there is nobody to assign, and the command must still make its dive.
    EXPECT_EQ(dive->objectForKey(QStringLiteral("relationshipDiver")), nullptr);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("dataSource")).toString(), QStringLiteral("Manual"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("computer")).toString(), THLocalized(QStringLiteral("NoComputer")));
    EXPECT_FALSE(dive->identifier().isEmpty());
    // The dive is dated at the moment it is made; a minute either way leaves room for a slow run.
    EXPECT_LT(qAbs(dive->date().secsTo(QDateTime::currentDateTime())), 60);
    EXPECT_EQ(gearNames(dive), (QStringList{QStringLiteral("Fins"), QStringLiteral("Torch")}));
    // The filter matches no dive, so the new one could not be listed while it stood. The command
    // clears it and selects the dive.
    EXPECT_EQ(d.list()->filterPredicate(), nullptr);
    EXPECT_EQ(d.list()->selectedObjects(), QList<THManagedObject *>{dive});
    EXPECT_FALSE(context->hasChanges()) << "saved";

    EXPECT_EQ(d.undo()->undoActionName(), THLocalized(QStringLiteral("New Dive")));
    d.undo()->undo();
    settle();
    EXPECT_TRUE(d.all().isEmpty());
}

TEST(ListCommands, NewDiveFollowsTheHighestNumberAndTakesTheDiverAndTheirGear)
{
    // The numbers are 41 and then 7, so 42 can come only from the highest number: the last dive
    // made would lead to 8 and the count of dives to 3.
    THManagedObject *ann = nullptr;
    DiveList d([&ann](Logbook &l) {
        ann = l.diver(QStringLiteral("Ann"), QStringLiteral("Lee"));
        l.dive({{QStringLiteral("diveNumber"), 41}, {QStringLiteral("identifier"), QStringLiteral("a")}});
        l.dive({{QStringLiteral("diveNumber"), 7}, {QStringLiteral("identifier"), QStringLiteral("b")}});
    });
    gear(d.context(), QStringLiteral("Ann's fins"), true, ann);
    gear(d.context(), QStringLiteral("Unowned"), true);
    Logbook(d.context()).save();
    d.dives->addDive();
    THDive *dive = nullptr;
    // The new dive's identifier isn't known beforehand, so it is found as the one that is neither
    // "a" nor "b".
    for (THDive *candidate : d.all())
        if (candidate->identifier() != QLatin1String("a") && candidate->identifier() != QLatin1String("b"))
            dive = candidate;
    ASSERT_NE(dive, nullptr);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("diveNumber")).toInt(), 42);
    EXPECT_EQ(dive->objectForKey(QStringLiteral("relationshipDiver")), ann);
    // The dive has a diver here, so automatic gear without an owner is not added, unlike in the
    // empty logbook above.
    EXPECT_EQ(gearNames(dive), QStringList{QStringLiteral("Ann's fins")});
}

TEST(ListCommands, DuplicateCopiesTheDiveWithItsOwnRowsAndNoPhotosOrSyncLink)
{
    // The source carries one of each thing that a copy treats differently: a sync link, a date
    // added, a profile, two events, a photo and a gas row.
    THManagedObject *source = nullptr;
    DiveList d([&source](Logbook &l) {
        source = l.dive({{QStringLiteral("identifier"), QStringLiteral("X")},
                         {QStringLiteral("diveNumber"), 12},
                         {QStringLiteral("divelogUuid"), QStringLiteral("phone-1")},
                         {QStringLiteral("dateAdded"), QDateTime(QDate(2020, 1, 2), QTime(3, 4), Qt::UTC)},
                         {QStringLiteral("samples"), profile({0, 10, 0})}});
    });
    THManagedObjectContext *context = d.context();
    event(context, source, 28, 60, QStringLiteral("turtle"));
    // This event is tied to the photo below. The copy gets no photos, so it must not get the
    // marker either, while the type 28 event is copied.
    THManagedObject *marker = event(context, source, 14, 90);
    THManagedObject *photo = context->insertNewObjectForEntityForName(THDiveImage::entityName());
    photo->setValueForKey(QStringLiteral("path"), QStringLiteral("a.jpg"));
    photo->setObjectForKey(QStringLiteral("relationshipDive"), source);
    photo->setObjectForKey(QStringLiteral("relationshipDiveImageToEvent"), marker);
    THManagedObject *row = context->insertNewObjectForEntityForName(QStringLiteral("TankAndGas"));
    row->setValueForKey(QStringLiteral("airStart"), 3000);
    row->setObjectForKey(QStringLiteral("relationshipDive"), source);
    Logbook(context).save();
    d.undo()->removeAllActions();

    d.select({source});
    d.dives->duplicateDives();
    // The copy's identifier is the source's with "_d" added, which is how the tests find it.
    THDive *copy = d.withIdentifier(QStringLiteral("X_d"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(d.list()->selectedObjects(), QList<THManagedObject *>{source}) << "the selection stays";
    EXPECT_FALSE(context->hasChanges());
    // The dive number is repeated, not advanced: source and copy are both number 12.
    EXPECT_EQ(copy->valueForKey(QStringLiteral("diveNumber")).toInt(), 12);
    EXPECT_EQ(copy->valueForKey(QStringLiteral("dateAdded")), source->valueForKey(QStringLiteral("dateAdded")));
    EXPECT_FALSE(copy->valueForKey(QStringLiteral("divelogUuid")).isValid());
    // The uuid is the copy's own, so the two dives can be told apart even though number, date
    // added and profile agree.
    EXPECT_NE(copy->valueForKey(QStringLiteral("uuid")), source->valueForKey(QStringLiteral("uuid")));
    EXPECT_EQ(copy->samples(), static_cast<THDive *>(source)->samples());
    EXPECT_EQ(eventTypes(copy), QList<int>{28}) << "no photo marker";
    EXPECT_TRUE(copy->objectsForKey(QStringLiteral("relationshipDiveImages")).isEmpty());
    const QList<THManagedObject *> rows = copy->objectsForKey(QStringLiteral("relationshipTanksAndGases"));
    ASSERT_EQ(rows.size(), 1);
    // The gas row must be a new object with the same values. Were the source's own row attached to
    // the copy, the source would lose it, which the last of these checks would show.
    EXPECT_NE(rows.first(), row);
    EXPECT_EQ(rows.first()->valueForKey(QStringLiteral("airStart")).toInt(), 3000);
    EXPECT_EQ(source->objectsForKey(QStringLiteral("relationshipTanksAndGases")), QList<THManagedObject *>{row});

    // The copy of a copy.
    d.select({copy});
    d.dives->duplicateDives();
    // The suffix is added again for a copy of a copy. Each duplication is its own undo step, so
    // two undos lead from three dives back to one.
    EXPECT_NE(d.withIdentifier(QStringLiteral("X_d_d")), nullptr);
    d.undo()->undo();
    d.undo()->undo();
    settle();
    EXPECT_EQ(d.all().size(), 1);
}

TEST(ListCommands, DeleteAsksFirstGoesToTheInspectorsPhotosAndNotesAndUndoes)
{
    THManagedObject *a = nullptr;
    THManagedObject *b = nullptr;
    DiveList d([&](Logbook &l) {
        a = l.dive({{QStringLiteral("identifier"), QStringLiteral("a")}, {QStringLiteral("diveNumber"), 1}});
        b = l.dive({{QStringLiteral("identifier"), QStringLiteral("b")}, {QStringLiteral("diveNumber"), 2}});
    });
    // The setting has to be on for the confirmation to appear at all.
    THSettings::shared().setValue(QStringLiteral("warnBeforeDeletingItems"), true);
    d.select({a, b});

    // A refused confirmation changes nothing.
    d.host.answerNext(1);
    d.dives->deleteSelectedItems();
    EXPECT_EQ(d.host.alerts.size(), 1);
    EXPECT_EQ(d.all().size(), 2);
    EXPECT_FALSE(d.undo()->canUndo());

    // The inspector shown on its photos tab, then its notes tab, takes the command.
    d.dives->getInfo();
    // The inspector exists once getInfo() has been called, and is taken from the controller after
    // that.
    THViewControllerInspector *inspector = d.dives->inspectorController();
    ASSERT_NE(inspector, nullptr);
    for (int row : {int(THViewControllerInspector::Photos), int(THViewControllerInspector::Notes)}) {
        inspector->selectRow(row);
        // The refused alert is already in the list, so the count is taken anew for each tab and
        // compared with itself, not with zero.
        const qsizetype alerts = d.host.alerts.size();
        d.dives->deleteSelectedItems();
        EXPECT_EQ(d.all().size(), 2) << row;
        EXPECT_EQ(d.host.alerts.size(), alerts) << "no confirmation of dives" << row;
    }
    // On the general tab the command goes to the dives again, though the inspector is still open.
    inspector->selectRow(THViewControllerInspector::General);
    d.dives->deleteSelectedItems();
    // The deletion goes on after deleteSelectedItems() returns, so the logbook is looked at only
    // when the command has ended.
    ASSERT_TRUE(waitFor([&] { return !d.dives->isRunningCommand(); }));
    settle();
    EXPECT_TRUE(d.all().isEmpty());
    EXPECT_FALSE(d.context()->hasChanges()) << "saved";
    EXPECT_EQ(d.undo()->undoActionName(), THLocalized(QStringLiteral("Delete Dives")));
    d.undo()->undo();
    settle();
    QStringList identifiers;
    for (THDive *dive : d.all())
        identifiers << dive->identifier();
    // The order of the restored dives isn't part of this test, so the identifiers are sorted
    // before the comparison.
    identifiers.sort();
    EXPECT_EQ(identifiers, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    d.dives->removeGetInfoPanel();
}

// While a long deletion saves its parts, the diver types into the search field: the field keeps
// the focus through every save, and what is typed is in it.
TEST(ListCommands, TheSearchFieldKeepsItsKeysWhileALongDeletionSaves)
{
    // Six steps' worth of dives for the five letters of "north": each letter waits for a save, and
    // the command must still be running after the last one. With fewer dives it could end too
    // early.
    const int count = int(6 * THDivesCommands::SteppedCommand::kDivesPerStep);
    QList<THManagedObject *> dives;
    DiveList d([&](Logbook &l) {
        for (int i = 0; i < count; ++i)
            dives << l.dive({{QStringLiteral("identifier"), QStringLiteral("gone-%1").arg(i)},
                             {QStringLiteral("diveNumber"), i + 1}});
    });
    QMainWindow *main = d.window.wc->window();
    main->show();
    main->activateWindow();
    // A widget receives the keyboard focus only in an active window, so the test waits for the
    // activation before it asks for the focus.
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == main; }));
    QLineEdit *field = d.window.wc->searchField();
    field->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == field; }));
    int saves = 0;
    // Counts the saves of this context alone, which mark the moments at which a part of the
    // deletion has gone in.
    THTest::ScopedObserver observer(
        THManagedObjectContextDidSaveNotification, [&saves](const THNotification &) { ++saves; }, d.context());
    d.select(dives);
    // The focus is set once more after the selection, so that it is in the field when the deletion
    // starts.
    field->setFocus(Qt::MouseFocusReason);
    d.dives->deleteSelectedItems();
    QString typed;
    for (const QChar key : QStringLiteral("north")) {
        // Taken anew for each letter, so that each one follows a save that came after the letter
        // before it. The wait also ends when the command does, so a short deletion fails the check
        // below instead of hanging here.
        const int before = saves;
        ASSERT_TRUE(waitFor([&] { return saves > before || !d.dives->isRunningCommand(); }));
        ASSERT_EQ(QApplication::focusWidget(), field) << "after save " << saves;
        // The key goes to whatever widget has the focus, as a real key press would, and not
        // straight to the field.
        QTest::keyClick(QApplication::focusWidget(), key.toLatin1());
        typed += key;
    }
    EXPECT_TRUE(d.dives->isRunningCommand()) << "the keys were typed while it ran";
    // The rest of the deletion gets a longer limit, as it covers the remaining dives at once.
    ASSERT_TRUE(waitFor([&] { return !d.dives->isRunningCommand(); }, 60000));
    observer.remove();
    EXPECT_EQ(field->text(), typed);
    EXPECT_EQ(QApplication::focusWidget(), field);
}

TEST(ListCommands, DivesDeletedFromAListSortedBySACComeBackInPlaceWithoutReadingProfiles)
{
    QList<THManagedObject *> dives;
    DiveList d([&](Logbook &l) {
        // Six dives whose gas use, and so SAC, is out of number order.
        for (int i = 0; i < 6; ++i) {
            auto *dive = static_cast<THDive *>(
                l.dive({{QStringLiteral("diveNumber"), i + 1}, {QStringLiteral("totalDuration"), 600}}));
            // For i from 0 to 5 this gives 100, 600, 500, 400, 300 and 200. Duration and profile
            // are the same for each dive, so SAC rises with the gas used and the order by number
            // becomes 1, 6, 5, 4, 3, 2.
            const double used = 100.0 * ((i * 5) % 6 + 1);
            dive->addTankAndGas(THUtilities::tankWithO2(21, 0, 3000, 3000 - used, 600, dive->managedObjectContext()));
            dive->setSamples(profile({0, 10, 10, 10, 10, 10, 10, 10, 10, 10, 0}));
            dives << dive;
        }
    });
    d.dives->tableViewDidClickColumn(d.dives->tableModel()->columnOf(QStringLiteral("sacRate")));
    // The sort may finish in the background, and until then the list can still show the earlier
    // order.
    ASSERT_TRUE(waitFor([&] { return !d.dives->isSortingInBackground(); }));
    auto numbers = [&] {
        QList<int> listed;
        for (THManagedObject *dive : d.list()->arrangedObjects())
            listed << dive->valueForKey(QStringLiteral("diveNumber")).toInt();
        return listed;
    };
    const QList<int> bySAC = numbers();
    ASSERT_EQ(bySAC, (QList<int>{1, 6, 5, 4, 3, 2}));

    // These are the dives numbered 2, 4 and 5, taken from the end and the middle of the sorted
    // list, so their return tests more than adding rows at one place.
    d.select({dives[1], dives[3], dives[4]});
    // With profiles not displayed, the graph gives no reason to decode one, which would spoil the
    // count of the sample cache below.
    d.dives->setShouldDisplayProfiles(false);
    d.dives->deleteSelectedItems();
    ASSERT_TRUE(waitFor([&] { return !d.dives->isRunningCommand(); }));
    settle();
    EXPECT_EQ(numbers(), (QList<int>{1, 6, 3}));

    // Undo brings them back where their kept figures place them: no profile is decoded for it.
    THSampleCache::shared().clear();
    // Each runs in parts, its saves written off the window's thread: it ends once they are in.
    d.window.wc->performUndo();
    ASSERT_TRUE(waitFor([&] { return !d.window.wc->isRunningCommand(); }));
    settle();
    EXPECT_EQ(numbers(), bySAC);
    EXPECT_EQ(THSampleCache::shared().count(), 0);
    // The redo must take the same three dives out again and leave the others in their sorted
    // order.
    d.window.wc->performRedo();
    ASSERT_TRUE(waitFor([&] { return !d.window.wc->isRunningCommand(); }));
    settle();
    EXPECT_EQ(numbers(), (QList<int>{1, 6, 3}));
}

TEST(ListCommands, SyncLinkProfilesAndTagsChangeTheSelectedDivesAsOneStepEach)
{
    // The same two dives stay selected through the whole test. "Reef" is on b alone at the start,
    // so tagging meets a dive that has the tag and one that doesn't.
    THManagedObject *a = nullptr;
    THManagedObject *b = nullptr;
    DiveList d([&](Logbook &l) {
        a = l.dive(
            {{QStringLiteral("divelogUuid"), QStringLiteral("p1")}, {QStringLiteral("samples"), profile({0, 5, 0})}});
        b = l.dive(
            {{QStringLiteral("divelogUuid"), QStringLiteral("p2")}, {QStringLiteral("samples"), profile({0, 9, 0})}});
        l.tag(QStringLiteral("Reef"), {b});
    });
    d.select({a, b});
    d.dives->resetSyncId();
    // The link is unset, not replaced by an empty text: isValid() is false for a value that was
    // never set.
    EXPECT_FALSE(a->valueForKey(QStringLiteral("divelogUuid")).isValid());
    EXPECT_FALSE(b->valueForKey(QStringLiteral("divelogUuid")).isValid());
    d.undo()->undo();
    EXPECT_EQ(a->valueForKey(QStringLiteral("divelogUuid")).toString(), QStringLiteral("p1"));

    // One refusal is queued for two calls: the first deleteProfiles() is refused, and the second
    // finds no queued answer and deletes.
    d.host.answerNext(1);
    THSettings::shared().setValue(QStringLiteral("warnBeforeDeletingItems"), true);
    d.dives->deleteProfiles();
    EXPECT_TRUE(static_cast<THDive *>(a)->hasProfile()) << "refused";
    d.dives->deleteProfiles();
    EXPECT_FALSE(static_cast<THDive *>(a)->hasProfile());
    EXPECT_FALSE(static_cast<THDive *>(b)->hasProfile());
    d.undo()->undo();
    EXPECT_TRUE(static_cast<THDive *>(b)->hasProfile());

    auto tags = [](THManagedObject *dive) {
        QStringList names;
        for (THManagedObject *tag : dive->objectsForKey(QStringLiteral("relationshipTags")))
            names << tag->valueForKey(QStringLiteral("name")).toString();
        names.sort();
        return names;
    };
    // Empty and cancelled change nothing.
    for (const std::optional<QString> &answer : {std::optional<QString>(QString()), std::optional<QString>()}) {
        answerTextAlert(answer);
        d.dives->tagSelectedDives();
        EXPECT_TRUE(tags(a).isEmpty());
        EXPECT_EQ(tags(b), QStringList{QStringLiteral("Reef")});
    }
    // "Reef" is reused for a and left alone on b; "Wreck" is made once.
    answerTextAlert(QStringLiteral("Reef"));
    d.dives->tagSelectedDives();
    answerTextAlert(QStringLiteral("Wreck"));
    d.dives->tagSelectedDives();
    EXPECT_EQ(tags(a), (QStringList{QStringLiteral("Reef"), QStringLiteral("Wreck")}));
    EXPECT_EQ(tags(b), (QStringList{QStringLiteral("Reef"), QStringLiteral("Wreck")}));
    // Two tags in the logbook, not three or four: "Reef" was there before, and "Wreck" is shared
    // by both dives.
    EXPECT_EQ(d.context()->countForFetchRequest(THFetchRequest(QStringLiteral("Tag"))), 2);
    EXPECT_EQ(d.undo()->undoActionName(), THLocalized(QStringLiteral("Tag Dives")));
    // This takes back the "Wreck" command alone, so a keeps the "Reef" it was given in the step
    // before.
    d.undo()->undo();
    settle();
    EXPECT_EQ(tags(a), QStringList{QStringLiteral("Reef")});
    EXPECT_EQ(d.context()->countForFetchRequest(THFetchRequest(QStringLiteral("Tag"))), 1) << "the made tag is gone";
}

TEST(ListCommands, GoToSelectsTheDiveOfTheNumberAndIgnoresTheRest)
{
    THManagedObject *fortyTwo = nullptr;
    THManagedObject *zero = nullptr;
    DiveList d([&](Logbook &l) {
        l.dive({{QStringLiteral("diveNumber"), 1}});
        fortyTwo = l.dive({{QStringLiteral("diveNumber"), 42}});
        zero = l.dive({{QStringLiteral("diveNumber"), 0}});
    });
    // Starts without a selection, so that the first case has to make one.
    d.select({});
    struct Case {
        std::optional<QString> text;
        THManagedObject **selected;
    };
    // The cases build on each other: the first selects dive 42, and the next three are right if
    // that selection is still there. Changing their order changes what they test.
    const QList<Case> cases{
        {QStringLiteral("42"), &fortyTwo},
        {std::nullopt, &fortyTwo}, // cancelled: stays
        {QString(), &fortyTwo}, // empty: stays
        {QStringLiteral("999"), &fortyTwo}, // no such dive: stays
        {QStringLiteral("abc"), &zero}, // letters look for dive 0
    };
    for (const Case &c : cases) {
        answerTextAlert(c.text);
        d.dives->gotoDiveNumber();
        EXPECT_EQ(d.list()->selectedObjects(), QList<THManagedObject *>{*c.selected})
            << c.text.value_or("<cancel>").toStdString();
    }
    // Going to a dive only moves the selection and must leave nothing to undo.
    EXPECT_FALSE(d.undo()->canUndo()) << "no dive changed";
}

TEST(ListCommands, OverlaysMenuOffersWhatTheFirstSelectedDiveHas)
{
    THManagedObject *plain = nullptr;
    THManagedObject *airAndTemp = nullptr;
    THManagedObject *ppo2 = nullptr;
    DiveList d([&](Logbook &l) {
        plain = l.dive({{QStringLiteral("diveNumber"), 1}});
        airAndTemp = l.dive(
            {{QStringLiteral("diveNumber"), 2}, {QStringLiteral("hasAir"), true}, {QStringLiteral("hasTemp"), true}});
        ppo2 = l.dive({{QStringLiteral("diveNumber"), 3}, {QStringLiteral("hasPPO2"), true}});
    });
    // Returns object names, not shown texts, so the comparison doesn't depend on the language. It
    // also rebuilds the menu for the current selection, and is called below for that effect alone.
    auto titles = [&d] {
        d.dives->rebuildOverlaysMenu();
        QStringList texts;
        for (QAction *item : d.dives->overlaysMenu()->actions())
            texts << item->objectName();
        return texts;
    };
    d.select({});
    // The alarms item doesn't depend on a dive and remains when nothing is selected.
    EXPECT_EQ(titles(), QStringList{QStringLiteral("showAlarms")});
    d.select({airAndTemp});
    // hasAir brings two entries, air and RMV; hasTemp brings one.
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("overlay-air"), QStringLiteral("overlay-rmv"),
                                     QStringLiteral("overlay-temp"), QStringLiteral("showAlarms")}));
    QStringList shown;
    for (QAction *item : d.dives->overlaysMenu()->actions())
        shown << item->text();
    EXPECT_EQ(shown.mid(0, 3), (QStringList{QStringLiteral("Air"), QStringLiteral("RMV"), QStringLiteral("Temp")}));

    d.select({ppo2});
    titles();
    const bool before = THSettings::shared().boolValue(QStringLiteral("overlay-ppo2"));
    // Two presses: the first flips the stored setting and the second puts it back, so these shared
    // settings end as they began.
    for (int press = 0; press < 2; ++press) {
        // The item is looked up for each press because titles() rebuilds the menu in between, and
        // a pointer kept from before might no longer be valid.
        QAction *item = d.dives->overlaysMenu()->findChild<QAction *>(QStringLiteral("overlay-ppo2"));
        ASSERT_NE(item, nullptr);
        item->trigger();
        EXPECT_EQ(THSettings::shared().boolValue(QStringLiteral("overlay-ppo2")), press == 0 ? !before : before);
        titles();
    }
}

TEST(ListCommands, MenuCommandsFollowTheSelectionAndNextPreviousMove)
{
    THManagedObject *first = nullptr;
    THManagedObject *second = nullptr;
    DiveList d([&](Logbook &l) {
        first = l.dive({{QStringLiteral("diveNumber"), 1},
                        {QStringLiteral("rawDate"), QDateTime(QDate(2024, 1, 1), QTime(9, 0), Qt::UTC)}});
        // The later dive has the gas model "Free", which makes splitting available; the first has
        // none. The dates a day apart give next and previous a clear order.
        second = l.dive({{QStringLiteral("diveNumber"), 2},
                         {QStringLiteral("rawDate"), QDateTime(QDate(2024, 1, 2), QTime(9, 0), Qt::UTC)},
                         {QStringLiteral("gasModel"), THLocalized(QStringLiteral("Free"))}});
    });
    QAction *duplicate = d.dives->listCommand(QStringLiteral("duplicateDives"));
    QAction *split = d.dives->listCommand(QStringLiteral("splitSelectedDives"));
    QAction *next = d.dives->listCommand(QStringLiteral("selectNextDive"));
    ASSERT_TRUE(duplicate && split && next);
    EXPECT_EQ(split->property("tag").toInt(), 7777);
    d.select({});
    EXPECT_FALSE(d.dives->validateMenuItem(duplicate));
    d.select({first});
    EXPECT_TRUE(d.dives->validateMenuItem(duplicate));
    EXPECT_FALSE(d.dives->validateMenuItem(split)) << "not a freedive";
    d.dives->selectNextDive();
    EXPECT_EQ(d.list()->selectedObjects(), QList<THManagedObject *>{second});
    EXPECT_TRUE(d.dives->validateMenuItem(split));
    // The second dive is the last one listed, so there is no next dive to go to.
    EXPECT_FALSE(d.dives->validateMenuItem(next));
    d.dives->selectPreviousDive();
    EXPECT_EQ(d.list()->selectedObjects(), QList<THManagedObject *>{first});

    // The commands' states follow by themselves, also when the same dive only moves to another
    // place in a new order.
    QAction *previous = d.dives->listCommand(QStringLiteral("selectPreviousDive"));
    ASSERT_TRUE(previous);
    // Reads the enabled states without asking for a validation, so it shows whether the actions
    // were updated on their own. The order is duplicate, split, next, previous.
    auto states = [&] {
        return QList<bool>{duplicate->isEnabled(), split->isEnabled(), next->isEnabled(), previous->isEnabled()};
    };
    EXPECT_EQ(states(), (QList<bool>{true, false, true, false}));
    // Newest first puts the selected dive from the top to the bottom. The selection is the same
    // object as before, yet next has to go off and previous on.
    d.dives->applySortDescriptors({THSortDescriptor(QStringLiteral("date"), false)});
    ASSERT_EQ(d.list()->arrangedObjects(), (QList<THManagedObject *>{second, first}));
    EXPECT_EQ(d.list()->selectedObjects(), QList<THManagedObject *>{first});
    EXPECT_EQ(states(), (QList<bool>{true, false, false, true}));
    d.select({second});
    // The freedive is now at the top: split is on, next leads to the older dive, and previous is
    // off.
    EXPECT_EQ(states(), (QList<bool>{true, true, true, false}));
}

TEST(ListCommands, EveryShortcutOfTheWindowBelongsToOneCommand)
{
    DiveList d;
    // The sequences go into a list and not a set, since a set would swallow the very repeats that
    // are looked for.
    QStringList sequences;
    for (QAction *action : d.window.wc->menuActions())
        for (const QKeySequence &key : action->shortcuts())
            sequences << key.toString();
    // A sequence used by two actions is counted as 2 and reported by name.
    for (const QString &sequence : std::as_const(sequences))
        EXPECT_EQ(sequences.count(sequence), 1) << sequence.toStdString();
    // The uniqueness check would also pass with no shortcuts at all, so the list's own ones are
    // required by name.
    for (const char *mine : {"Ctrl+Shift+D", "Ctrl+T", "Ctrl+R", "Ctrl+Alt+R", "Ctrl+G", "Ctrl+]", "Ctrl+["})
        EXPECT_TRUE(sequences.contains(QString::fromLatin1(mine))) << mine;
}
