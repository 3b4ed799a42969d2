/*
 * Tests the source list of the main window from the stored logbook through to the rows and the
 * selection. Each test fills a Window with dives, tags and smart logbooks, then drives the window
 * controller, the list model or the view and reads the resulting entries back. Settings such as
 * section visibility are set before the list is filled, since filling reads them. Nodes are
 * replaced on a rebuild, so tests look entries up again by section and title. Rebuilds and badge
 * counts finish later, so tests wait for them before checking.
 */
#include "app/THNodeType.h"
#include "app/THShellTestSupport.h"
#include "app/THSourceListModel.h"
#include "app/THSourceListView.h"
#include "model/THUtilities+Fetch.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THUndoManager.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMimeData>

using THShellTest::Logbook;
using THShellTest::settle;
using THShellTest::waitFor;
using THShellTest::Window;

namespace {

const QString LIBRARY = QStringLiteral("LIBRARY");
const QString COUNTRIES = QStringLiteral("COUNTRIES");
const QString DATE = QStringLiteral("DATE");
const QString DIVERS = QStringLiteral("DIVERS");
const QString COMPUTERS = QStringLiteral("COMPUTERS");
const QString DIVELOGS = QStringLiteral("DIVE LOGS");
const QString TAGS = QStringLiteral("TAGS");

// Applies an entry's predicate to all the dives fetched from the window's context. This checks
// what an entry would list without selecting it.
qint64 matching(Window &w, const THNodePtr &node)
{
    return THWindowController::divesCountForPredicate(node->predicate(),
                                                      THUtilities::objectsForEntity(THDive::entityName(), w.context()));
}

// Builds the map that managedObjectsChanged() takes: a change kind such as "updated" or "deleted",
// mapped to a list of object IDs, not the objects themselves.
QVariantMap updated(const QList<THManagedObject *> &objects, const QString &key = QStringLiteral("updated"))
{
    QVariantList ids;
    for (THManagedObject *object : objects)
        ids.append(QVariant::fromValue(object->objectID()));
    return {{key, ids}};
}

}

TEST(SourceList, SectionsFollowTheStoredOrderAndTheirVisibility)
{
    Window w;
    const QStringList defaults{LIBRARY, COUNTRIES, DATE, DIVERS, COMPUTERS, DIVELOGS};
    struct Case {
        QVariant stored;
        QStringList hidden;
        QStringList shown;
    };
    // Stored titles come first, in their stored order; sections missing from the stored list
    // follow in the default order. Unknown titles and repeats are dropped. For example DATE, NOT A
    // SECTION, LIBRARY becomes DATE, LIBRARY, then COUNTRIES, DIVERS, COMPUTERS and DIVE LOGS,
    // with TAGS left out because it is hidden.
    const QList<Case> cases{
        {QVariant(), {TAGS}, defaults},
        {QStringList{TAGS, LIBRARY}, {}, {TAGS, LIBRARY, COUNTRIES, DATE, DIVERS, COMPUTERS, DIVELOGS}},
        {QStringList{DATE, QStringLiteral("NOT A SECTION"), LIBRARY},
         {TAGS},
         {DATE, LIBRARY, COUNTRIES, DIVERS, COMPUTERS, DIVELOGS}},
        {QStringList{COMPUTERS, LIBRARY, LIBRARY}, {COMPUTERS, TAGS}, {LIBRARY, COUNTRIES, DATE, DIVERS, DIVELOGS}},
        {QStringList{}, {LIBRARY, COUNTRIES, DATE, DIVERS, COMPUTERS, DIVELOGS}, {TAGS}},
    };
    const QHash<QString, QString> visibility{{LIBRARY, QStringLiteral("sectionVisibleLibrary")},
                                             {COUNTRIES, QStringLiteral("sectionVisibleCountries")},
                                             {DATE, QStringLiteral("sectionVisibleDates")},
                                             {DIVERS, QStringLiteral("sectionVisibleDivers")},
                                             {COMPUTERS, QStringLiteral("sectionVisibleComputers")},
                                             {DIVELOGS, QStringLiteral("sectionVisibleDiveLogs")},
                                             {TAGS, QStringLiteral("sectionVisibleTags")}};
    for (const Case &c : cases) {
        // Every visibility key is written for every case, so nothing carries over from the case
        // before.
        for (auto it = visibility.begin(); it != visibility.end(); ++it)
            THSettings::shared().setValue(it.value(), !c.hidden.contains(it.key()));
        // An empty list is still a valid QVariant, so the last case stores an empty order, while
        // the first one removes the key. Both have to fall back on the default order.
        if (c.stored.isValid())
            THSettings::shared().setValue(QStringLiteral("THOutlineViewOrder"), c.stored);
        else
            THSettings::shared().remove(QStringLiteral("THOutlineViewOrder"));
        w.wc->populateOutlineContents();
        EXPECT_EQ(w.sectionTitles(), c.shown) << c.stored.toStringList().join(QLatin1Char(',')).toStdString();
        // Filling the outline selects nothing by itself.
        EXPECT_EQ(w.wc->selectedNode(), nullptr);
        // This overwrites the stored order with the shown one, so the next case has to write or
        // remove the key again.
        w.wc->saveOutlineViewOrder();
        EXPECT_EQ(THSettings::shared().value(QStringLiteral("THOutlineViewOrder")).toStringList(), c.shown)
            << "hidden sections are not in the saved order";
    }
    // A hidden section's fill changes nothing but the next smart-logbook place.
    const qint64 before = w.wc->diveLogSortMax();
    // The last case of the loop left only TAGS visible, so COMPUTERS is hidden here and Perdix
    // must not show up.
    w.wc->fillSection(COMPUTERS, {QStringLiteral("Perdix")}, THNodeType::Computer, false);
    EXPECT_EQ(w.wc->diveLogSortMax(), before + 1);
    EXPECT_EQ(w.sectionTitles(), QStringList{TAGS});
}

TEST(SourceList, EntriesOfTheLogbookAndWhatEachLists)
{
    // Dive times are counted from today's midnight, so the expected number of dives for today does
    // not depend on the day the test runs.
    const QDateTime midnight(QDate::currentDate(), QTime(0, 0), Qt::LocalTime);
    Window w([&](Logbook &l) {
        THManagedObject *ivory = l.site(QStringLiteral("Les Aiguilles"), QStringLiteral("Côte d'Ivoire"));
        THManagedObject *paren = l.site(QStringLiteral("Blue (Hole)"), QStringLiteral("Belize (BZ)"));
        THManagedObject *jose = l.diver(QStringLiteral("José"), QStringLiteral("Núñez"));
        auto dive = [&](const QString &computer, THManagedObject *site, QDateTime start) {
            THManagedObject *d = l.dive({{QStringLiteral("computer"), computer}});
            d->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
            d->setObjectForKey(QStringLiteral("relationshipDiver"), jose);
            static_cast<THDive *>(d)->setDate(start);
            return d;
        };
        // The five dives are picked to tell near matches apart: two computer names that differ
        // only in case, one that a pattern reading of "+" would catch, and names with parentheses
        // and accents that must be taken literally.
        THManagedObject *a = dive(QStringLiteral("D4i+"), ivory, midnight);
        dive(QStringLiteral("d4i+"), paren, midnight.addSecs(-1)); // a second before today
        dive(QStringLiteral("D44i"), paren, midnight.addDays(-400)); // "+" read as a pattern would match
        dive(QStringLiteral("Petrel (2)"), ivory, midnight.addSecs(3600));
        THManagedObject *old = dive(QStringLiteral("Perdix"), ivory, midnight.addDays(-400));
        // 31 days is old enough to drop this dive from the recent entry, which leaves four of the
        // five. Its start date plays no part: the D44i dive is just as old and still counts,
        // because only dateAdded was moved back.
        old->setValueForKey(QStringLiteral("dateAdded"), QDateTime::currentDateTime().addDays(-31));
        l.tag(QStringLiteral("Wreck (deep)"), {a});
        l.tag(QStringLiteral("Unused"), {});
        l.tag(QString(), {old});
        l.diveLog(QStringLiteral("Deep"), QStringLiteral("maxDepth > 30"), 1);
        l.diveLog(QString(), QStringLiteral("computer BEGINSWITH 'P'"), 2);
        l.diveLog(QStringLiteral("Broken"), QStringLiteral("maxDepth >>> 3"), 2);
        l.diveLog(QStringLiteral("Empty"), QString(), 3);
    });
    // Set before awake(), so that the first filling of the list already includes TAGS.
    THSettings::shared().setValue(QStringLiteral("sectionVisibleTags"), true);
    w.awake();

    // "D4i+" and "d4i+" stay two entries although they compare as equal in a predicate. Each of
    // them therefore lists both dives, which is why the count expected for "D4i+" below is 2.
    EXPECT_EQ(w.entries(COMPUTERS), (QStringList{QStringLiteral("D44i"), QStringLiteral("D4i+"), QStringLiteral("d4i+"),
                                                 QStringLiteral("Perdix"), QStringLiteral("Petrel (2)")}));
    EXPECT_EQ(w.entries(COUNTRIES), (QStringList{QStringLiteral("Belize (BZ)"), QStringLiteral("Côte d'Ivoire")}));
    EXPECT_EQ(w.entries(DIVERS), QStringList{QStringLiteral("José Núñez")});
    EXPECT_EQ(w.entries(TAGS), (QStringList{QString(), QStringLiteral("Wreck (deep)")}))
        << "a tag without dives is not listed; one without a name has an empty title";
    EXPECT_EQ(w.entries(DIVELOGS),
              (QStringList{QStringLiteral("Deep"), THLocalized(QStringLiteral("UntitledDiveLog"))}))
        << "a smart logbook whose filter cannot be read has no entry";
    EXPECT_GE(w.wc->diveLogSortMax(), 3) << "a new smart logbook sorts after 1, 2, 2";
    // The tag without a name is shown as a separator row, which the model reports through this
    // role.
    EXPECT_TRUE(w.wc->sourceListModel()
                    ->data(w.wc->sourceListModel()->indexForNode(w.entry(TAGS, QString()).get()),
                           THSourceListModel::SeparatorRole)
                    .toBool());

    // Names are compared as values, ignoring letter case and diacritics.
    struct Case {
        QString section;
        QString title;
        qint64 dives;
    };
    // Côte d'Ivoire has the D4i+, Petrel and Perdix dives, so 3. Today has the dives at midnight
    // and one hour later, so 2; the one a second before midnight belongs to yesterday. Every dive
    // has the same diver, so José Núñez has all 5.
    const QList<Case> cases{
        {COMPUTERS, QStringLiteral("D4i+"), 2},
        {COMPUTERS, QStringLiteral("D44i"), 1},
        {COMPUTERS, QStringLiteral("Petrel (2)"), 1},
        {COUNTRIES, QStringLiteral("Côte d'Ivoire"), 3},
        {COUNTRIES, QStringLiteral("Belize (BZ)"), 2},
        {DIVERS, QStringLiteral("José Núñez"), 5},
        {TAGS, QStringLiteral("Wreck (deep)"), 1},
        {DATE, THLocalized(QStringLiteral("DateSectionToday")), 2},
        {LIBRARY, THLocalized(QStringLiteral("SectionTitleRecent")), 4},
        {LIBRARY, THLocalized(QStringLiteral("SectionTitleAllDives")), 5},
    };
    for (const Case &c : cases) {
        const THNodePtr node = w.entry(c.section, c.title);
        // Stops here if the entry is missing, since matching() would otherwise use a null node.
        ASSERT_NE(node, nullptr) << c.title.toStdString();
        EXPECT_EQ(matching(w, node), c.dives) << c.title.toStdString();
    }

    // Badges: the number of dives of each smart logbook and tag, counted off the GUI thread.
    ASSERT_TRUE(w.waitForBadges());
    EXPECT_EQ(w.entry(TAGS, QStringLiteral("Wreck (deep)"))->badgeValue(), 1);
    EXPECT_EQ(w.entry(DIVELOGS, QStringLiteral("Deep"))->badgeValue(), 0);
    // The filter asks for computers that begin with P: Perdix and Petrel (2).
    EXPECT_EQ(w.entry(DIVELOGS, THLocalized(QStringLiteral("UntitledDiveLog")))->badgeValue(), 2);
}

TEST(SourceList, ChangesAreClassifiedAndCoalesced)
{
    THManagedObject *dive = nullptr;
    THManagedObject *site = nullptr;
    THManagedObject *diver = nullptr;
    Window w([&](Logbook &l) {
        site = l.site(QStringLiteral("Reef"), QStringLiteral("Malta"));
        diver = l.diver(QStringLiteral("Ann"), QStringLiteral("Lee"));
        dive = l.dive({{QStringLiteral("computer"), QStringLiteral("Perdix")}});
        dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
    });
    w.wc->populateOutlineContents();
    // Sends one change notification and returns the pending request as three digits in the order
    // rebuild, rebuildSmartLogs, foundDive. "101" means that the list is to be rebuilt and a dive
    // was among the changes. The digits show the whole pending request, so what earlier
    // notifications asked for is included until the request is carried out.
    auto flags = [&](const QVariantMap &info) {
        w.wc->managedObjectsChanged(&info);
        const QVariantMap pending = w.wc->pendingRebuildFlags();
        QString text;
        for (const QString &key :
             {QStringLiteral("rebuild"), QStringLiteral("rebuildSmartLogs"), QStringLiteral("foundDive")})
            text += pending.value(key).toBool() ? QLatin1Char('1') : QLatin1Char('0');
        return text;
    };
    // Brings the window back to an idle state between cases. rollback() drops the unsaved edits
    // and the first callback carries out the pending request. settle() then lets queued work run,
    // and the second callback clears any request that arose from it; otherwise its digits would
    // show up in the next case.
    auto reset = [&] {
        w.context()->rollback();
        w.wc->rebuildCallback();
        settle();
        w.wc->rebuildCallback();
    };
    struct Case {
        const char *what;
        // A function, not a ready map: the edit has to happen when its case runs. If the edits
        // were made while the list was being built, they would all be pending at once and the
        // first reset() would roll them all back.
        std::function<QVariantMap()> change;
        QString flags; // rebuild, rebuildSmartLogs, foundDive
    };
    const QList<Case> cases{
        {"notes",
         [&] {
             // Notes name no entry of the list, so the dive is noted but the list need not be
             // rebuilt.
             dive->setValueForKey(QStringLiteral("notes"), QStringLiteral("x"));
             return updated({dive});
         },
         QStringLiteral("001")},
        {"computer",
         [&] {
             // The computer name is the title of an entry, so this edit asks for a rebuild as
             // well.
             dive->setValueForKey(QStringLiteral("computer"), QStringLiteral("Teric"));
             return updated({dive});
         },
         QStringLiteral("101")},
        {"duration",
         [&] {
             dive->setValueForKey(QStringLiteral("totalDuration"), 60);
             return updated({dive});
         },
         QStringLiteral("001")},
        {"site deleted, then a notes edit",
         [&] {
             dive->setValueForKey(QStringLiteral("notes"), QStringLiteral("x"));
             QVariantMap info = updated({dive});
             // Merges a second kind into the same map, so one notification carries both "updated"
             // and "deleted". The deleted site asks for the rebuild; the notes edit alone would
             // give "001".
             info.insert(updated({site}, QStringLiteral("deleted")));
             return info;
         },
         QStringLiteral("101")},
        {"dive inserted (a deletion undone)",
         [&] {
             Logbook l(w.context());
             // An inserted dive asks for a rebuild but does not set foundDive, unlike an updated
             // one.
             return updated({l.dive()}, QStringLiteral("inserted"));
         },
         QStringLiteral("100")},
        {"smart logbook inserted",
         [&] {
             Logbook l(w.context());
             // A new smart logbook asks only for the smart logbooks to be rebuilt, not the whole
             // list.
             return updated({l.diveLog(QStringLiteral("x"), QStringLiteral("TRUEPREDICATE"), 1)},
                            QStringLiteral("inserted"));
         },
         QStringLiteral("010")},
        {"diver renamed",
         [&] {
             diver->setValueForKey(QStringLiteral("firstName"), QStringLiteral("Bo"));
             return updated({diver});
         },
         QStringLiteral("100")},
        {"diver renamed, DIVERS hidden",
         [&] {
             // With its section hidden, a new diver name changes nothing on show, so no rebuild is
             // asked for. rollback() does not touch settings, so DIVERS stays hidden for the next
             // case and is shown again after the loop.
             THSettings::shared().setValue(QStringLiteral("sectionVisibleDivers"), false);
             diver->setValueForKey(QStringLiteral("firstName"), QStringLiteral("Bo"));
             return updated({diver});
         },
         QStringLiteral("000")},
        {"country",
         [&] {
             // The country titles an entry in COUNTRIES. A site is not a dive, so the last digit
             // stays 0.
             site->setValueForKey(QStringLiteral("country"), QStringLiteral("Gozo"));
             return updated({site});
         },
         QStringLiteral("100")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(flags(c.change()), c.flags) << c.what;
        reset();
    }
    THSettings::shared().setValue(QStringLiteral("sectionVisibleDivers"), true);

    // A computer change then a notes edit within the two seconds still rebuilds: the request is
    // re-armed with both.
    dive->setValueForKey(QStringLiteral("computer"), QStringLiteral("Teric"));
    const QVariantMap first = updated({dive});
    w.wc->managedObjectsChanged(&first);
    dive->setValueForKey(QStringLiteral("notes"), QStringLiteral("later"));
    // After this save the notes edit that follows is the dive's only unsaved change. The leading 1
    // in the expected "101" must therefore come from the request made for the computer change, not
    // from looking at the dive again.
    ASSERT_TRUE(w.context()->save());
    dive->setValueForKey(QStringLiteral("notes"), QStringLiteral("later still"));
    EXPECT_EQ(flags(updated({dive})), QStringLiteral("101"));
    const QVariantMap nothing;
    EXPECT_EQ(flags(nothing), QStringLiteral("101")) << "an empty notification keeps the request";
    // The limit of 4000 ms leaves room for the two seconds that the request waits.
    ASSERT_TRUE(waitFor([&] { return !w.wc->isRebuildPending(); }, 4000));
    EXPECT_EQ(w.entries(COMPUTERS), QStringList{QStringLiteral("Teric")});
}

TEST(SourceList, UndoingTheDeletionOfEveryDiveBringsTheirEntriesBack)
{
    QList<THManagedObject *> dives;
    Window w([&](Logbook &l) {
        THManagedObject *malta = l.site(QStringLiteral("Reef"), QStringLiteral("Malta"));
        THManagedObject *egypt = l.site(QStringLiteral("Wreck"), QStringLiteral("Egypt"));
        // Three dives at two sites: Malta comes twice but has to give a single entry.
        for (THManagedObject *site : {malta, egypt, malta}) {
            THManagedObject *dive = l.dive({{QStringLiteral("computer"), QStringLiteral("Perdix")}});
            dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
            dives << dive;
        }
    });
    w.awake();
    const QStringList countries{QStringLiteral("Egypt"), QStringLiteral("Malta")};
    ASSERT_EQ(w.entries(COUNTRIES), countries);

    // The group makes the three deletions one step, so that the single undo() below brings back
    // all the dives.
    THUndoManager *undo = w.context()->undoManager();
    undo->beginUndoGrouping();
    for (THManagedObject *dive : std::as_const(dives))
        w.context()->deleteObject(dive);
    undo->endUndoGrouping();
    // The deletion reaches the store before it is undone, so undo has to put back dives that the
    // store no longer holds.
    ASSERT_TRUE(w.context()->save());
    settle();
    // Nothing here calls for a rebuild; the deletion itself must have led to it by the time no
    // request is pending.
    ASSERT_TRUE(waitFor([&] { return !w.wc->isRebuildPending(); }, 4000));
    EXPECT_TRUE(w.entries(COUNTRIES).isEmpty());
    EXPECT_TRUE(w.entries(COMPUTERS).isEmpty());

    undo->undo();
    settle();
    ASSERT_TRUE(waitFor([&] { return !w.wc->isRebuildPending(); }, 4000));
    // The entries have to count dives that exist only in the context so far.
    EXPECT_EQ(w.entries(COUNTRIES), countries) << "the dives are back, unsaved";
    EXPECT_EQ(w.entries(COMPUTERS), QStringList{QStringLiteral("Perdix")});
    ASSERT_TRUE(w.context()->save());
    w.wc->rebuildOutlineView();
    EXPECT_EQ(w.entries(COUNTRIES), countries) << "and saved, read from the store";
}

TEST(SourceList, RebuildsKeepTheChosenEntry)
{
    THManagedObject *tagged = nullptr;
    THManagedObject *tag = nullptr;
    THManagedObject *perdix = nullptr;
    Window w([&](Logbook &l) {
        tagged = l.dive({{QStringLiteral("computer"), QStringLiteral("Teric")}});
        perdix = l.dive({{QStringLiteral("computer"), QStringLiteral("Perdix")}});
        tag = l.tag(QStringLiteral("Night"), {tagged});
    });
    THSettings::shared().setValue(QStringLiteral("sectionVisibleTags"), true);
    w.awake();

    // A tag entry is found again by its uuid, even under a new name.
    w.wc->setOutlineViewSelectionToNodeTitled(QStringLiteral("Night"));
    ASSERT_NE(w.wc->selectedNode(), nullptr);
    EXPECT_EQ(w.wc->divesController()->arrangedObjects(), QList<THManagedObject *>{tagged});
    // The new name is not saved, yet the rebuilt entry has to show it. A search by the old title
    // would find nothing.
    tag->setValueForKey(QStringLiteral("name"), QStringLiteral("Night dives"));
    // Holding the old node keeps it alive, so the new one cannot be given the same address and the
    // comparison below proves that it was replaced.
    const THNodePtr before = w.wc->selectedNode();
    w.wc->rebuildOutlineView();
    ASSERT_NE(w.wc->selectedNode(), nullptr);
    EXPECT_NE(w.wc->selectedNode(), before) << "a new entry";
    EXPECT_EQ(w.wc->selectedNode()->nodeTitle(), QStringLiteral("Night dives"));

    // A computer entry by its title, until its last dive is gone.
    w.wc->setOutlineViewSelectionToNodeTitled(QStringLiteral("Perdix"));
    EXPECT_EQ(w.wc->divesController()->arrangedObjects(), QList<THManagedObject *>{perdix});
    w.wc->rebuildOutlineView();
    ASSERT_NE(w.wc->selectedNode(), nullptr);
    EXPECT_EQ(w.wc->selectedNode()->nodeTitle(), QStringLiteral("Perdix"));
    // The controller's selected node and the view's selected row are kept separately, so both are
    // checked after the rebuild.
    EXPECT_EQ(w.wc->outlineView()->selectionModel()->selectedRows().size(), 1) << "the view shows it";
    // Perdix was the computer of this dive alone. With the dive gone the entry goes too, and the
    // selection is cleared instead of moving to another entry.
    w.context()->deleteObject(perdix);
    w.wc->rebuildOutlineView();
    EXPECT_EQ(w.wc->selectedNode(), nullptr);
    EXPECT_FALSE(w.entries(COMPUTERS).contains(QStringLiteral("Perdix")));
}

TEST(SourceList, BadgesKeepTheLatestCountWhateverOrderCountsArriveIn)
{
    QList<THManagedObject *> dives;
    Window w([&](Logbook &l) {
        // Depths run from 10 to 39 and the eight filters from "> 10" to "> 31" in steps of 3. The
        // comparison is strict: "> 10" matches 11 to 39, which is 29 dives, and "> 31" matches 32
        // to 39, which is 8.
        for (int i = 0; i < 30; ++i)
            dives << l.dive({{QStringLiteral("maxDepth"), 10 + i}});
        for (int i = 0; i < 8; ++i)
            l.diveLog(QStringLiteral("Deeper than %1").arg(10 + i * 3), QStringLiteral("maxDepth > %1").arg(10 + i * 3),
                      i + 1);
    });
    w.awake();
    ASSERT_TRUE(w.waitForBadges());
    EXPECT_EQ(w.entry(DIVELOGS, QStringLiteral("Deeper than 10"))->badgeValue(), 29);
    EXPECT_EQ(w.entry(DIVELOGS, QStringLiteral("Deeper than 31"))->badgeValue(), 8);
    for (int round = 0; round < 5; ++round) {
        // Counts of several requests run at once; only each entry's latest one is kept.
        w.wc->updateDiveLogBadgesMatchingUUID();
        // Takes away the deepest dive left, which every filter here matches. The count asked for
        // just before may still include it and must not replace the later one.
        w.context()->deleteObject(dives.takeLast());
        w.wc->updateDiveLogBadgesMatchingUUID();
        const THNodePtr one = w.entry(DIVELOGS, QStringLiteral("Deeper than 22"));
        // Asks for the count of this entry alone, on top of the request for all of them, so two
        // counts for the same entry are under way.
        w.wc->updateDiveLogBadgesMatchingUUID(one->uuid());
        ASSERT_TRUE(w.waitForBadges());
        // In round 0 the deepest dive left is at 38: "> 10" matches 11 to 38, so 28, and "> 22"
        // matches 23 to 38, so 16. Each further round takes one off both.
        EXPECT_EQ(w.entry(DIVELOGS, QStringLiteral("Deeper than 10"))->badgeValue(), 28 - round);
        EXPECT_EQ(one->badgeValue(), 16 - round);
    }
}

TEST(SourceList, RenamingASmartLogbookOrTagIsOneUndoStep)
{
    THManagedObject *log = nullptr;
    THManagedObject *tag = nullptr;
    THManagedObject *other = nullptr;
    Window w([&](Logbook &l) {
        THManagedObject *dive = l.dive();
        other = l.dive();
        log = l.diveLog(QStringLiteral("Deep"), QStringLiteral("maxDepth > 30"), 1);
        tag = l.tag(QStringLiteral("Wreck"), {dive});
        l.tag(QStringLiteral("Other"), {other});
    });
    THSettings::shared().setValue(QStringLiteral("sectionVisibleTags"), true);
    // Installed before awake(), so that the dives controller made from then on is one that records
    // the messages it is sent.
    THShellTest::RecordingMakers makers({THViewController::Kind::Dives});
    THSettings::shared().setValue(QStringLiteral("column.tags"), true);
    w.awake();
    THSourceListModel *model = w.wc->sourceListModel();
    THUndoManager *undo = w.context()->undoManager();
    // Filling the logbook may leave undo actions behind. Clearing them makes sure that the action
    // name and the undo below belong to the rename.
    undo->removeAllActions();

    const QModelIndex logIndex = model->indexForNode(w.entry(DIVELOGS, QStringLiteral("Deep")).get());
    EXPECT_TRUE(model->flags(logIndex) & Qt::ItemIsEditable);
    EXPECT_FALSE(model->setData(logIndex, QString())) << "an empty name is refused";
    EXPECT_TRUE(model->setData(logIndex, QStringLiteral("Very deep")));
    EXPECT_EQ(log->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("Very deep"));
    settle();
    EXPECT_EQ(undo->undoActionName(), THLocalized(QStringLiteral("RenameSmartLog")));
    undo->undo();
    EXPECT_EQ(log->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("Deep"));

    w.wc->setOutlineViewSelectionToNodeTitled(QStringLiteral("Wreck"));
    // Choosing the entry may send messages of its own; after clearing, "reloadDives" can only come
    // from the rename.
    makers.made(THViewController::Kind::Dives)->messages.clear();
    const QModelIndex tagIndex = model->indexForNode(w.entry(TAGS, QStringLiteral("Wreck")).get());
    EXPECT_TRUE(model->setData(tagIndex, QStringLiteral("Wreck (deep)")));
    settle();
    EXPECT_EQ(tag->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("Wreck (deep)"));
    EXPECT_EQ(undo->undoActionName(), THLocalized(QStringLiteral("RenameTag")));
    EXPECT_TRUE(makers.made(THViewController::Kind::Dives)->messages.contains(QStringLiteral("reloadDives")));
    // The entry now lists the dives by the new name, parentheses and all.
    w.wc->setOutlineViewSelectionToNodeTitled(QStringLiteral("Other"));
    w.wc->setOutlineViewSelectionToNodeTitled(QStringLiteral("Wreck (deep)"));
    EXPECT_EQ(w.wc->divesController()->count(), 1);
    // The entry "Other" also lists one dive, so the count alone would not show that the filter had
    // changed.
    EXPECT_NE(w.wc->divesController()->arrangedObjects().value(0), other);
}

TEST(SourceList, DraggingReordersSmartLogbooksAndSections)
{
    Window w([&](Logbook &l) {
        l.diveLog(QStringLiteral("One"), QStringLiteral("TRUEPREDICATE"), 1);
        l.diveLog(QStringLiteral("Two"), QStringLiteral("TRUEPREDICATE"), 2);
        l.diveLog(QStringLiteral("Three"), QStringLiteral("TRUEPREDICATE"), 3);
        l.tag(QStringLiteral("Night"), {l.dive()});
    });
    THSettings::shared().setValue(QStringLiteral("sectionVisibleTags"), true);
    w.awake();
    THSourceListModel *model = w.wc->sourceListModel();
    w.context()->undoManager()->removeAllActions();
    // Called for its side effect: mimeData() makes the model remember which nodes are being
    // dragged. The caller owns the returned object, hence the delete.
    auto drag = [&](const THNodePtr &node) { delete model->mimeData({model->indexForNode(node.get())}); };
    // Asks whether the remembered nodes may be dropped at a row of the parent, with a null parent
    // standing for the top level. The data sent along is empty, so the answer depends on the last
    // drag().
    auto canDrop = [&](const THNodePtr &parent, int row) {
        QMimeData data;
        data.setData(THSourceListModel::nodesMimeType(), QByteArray());
        return model->canDropMimeData(&data, Qt::MoveAction, row, 0,
                                      parent ? model->indexForNode(parent.get()) : QModelIndex());
    };
    const THNodePtr logs = w.section(DIVELOGS);
    const THNodePtr three = w.entry(DIVELOGS, QStringLiteral("Three"));

    drag(three);
    EXPECT_TRUE(canDrop(logs, 0));
    // In Qt, row -1 means on the parent item itself; 0 and up mean before that row.
    EXPECT_FALSE(canDrop(logs, -1)) << "onto the DIVE LOGS row itself";
    EXPECT_FALSE(canDrop(w.section(TAGS), 0));
    EXPECT_FALSE(canDrop(nullptr, 0)) << "an entry never goes to the top level";
    drag(w.entry(TAGS, QStringLiteral("Night")));
    EXPECT_FALSE(canDrop(logs, 0)) << "a tag does not go into DIVE LOGS";
    drag(w.section(TAGS));
    EXPECT_TRUE(canDrop(nullptr, 0));

    // The last drag was the TAGS section, so the smart logbook has to be picked up again before
    // the drop.
    drag(three);
    QMimeData dropped;
    dropped.setData(THSourceListModel::nodesMimeType(), QByteArray());
    ASSERT_TRUE(model->dropMimeData(&dropped, Qt::MoveAction, 0, 0, model->indexForNode(logs.get())));
    EXPECT_EQ(w.entries(DIVELOGS),
              (QStringList{QStringLiteral("Three"), QStringLiteral("One"), QStringLiteral("Two")}));
    QList<qint64> orders;
    for (THManagedObject *log : w.wc->diveLogs())
        orders << log->valueForKey(QStringLiteral("sortOrder")).toLongLong();
    // The drop numbers the smart logbooks anew from 1 in their shown order: Three is 1, One is 2,
    // Two is 3. The next free place is then 4.
    EXPECT_EQ(orders, (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(w.wc->diveLogs().value(0)->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("Three"));
    EXPECT_EQ(w.wc->diveLogSortMax(), 4);
    settle();
    // One undo step puts the old order back.
    w.context()->undoManager()->undo();
    EXPECT_EQ(w.wc->diveLogs().value(0)->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("One"));

    // TAGS above LIBRARY, kept for the next launch.
    drag(w.section(TAGS));
    // Nodes and target rows are parallel lists: TAGS goes to row 0 of the top level.
    w.wc->handleInternalDrops({w.section(TAGS)}, {0});
    EXPECT_EQ(w.sectionTitles().first(), TAGS);
    w.wc->saveOutlineViewOrder();
    // Reads the order back from the settings, so the check below shows what was stored and not
    // just what was on screen.
    w.wc->populateOutlineContents();
    EXPECT_EQ(w.sectionTitles().mid(0, 2), (QStringList{TAGS, LIBRARY}));
}

TEST(SourceList, CollapsedSectionsAreRemembered)
{
    Window w;
    w.awake();
    THSourceListView *view = w.wc->outlineView();
    THSourceListModel *model = w.wc->sourceListModel();
    view->collapse(model->indexForNode(w.section(DATE).get()));
    // Going by its contents, this setting holds the titles of the collapsed sections: collapsing
    // DATE adds it, and expanding it again leaves the list empty. LIBRARY, which is expanded, is
    // not in it.
    EXPECT_EQ(THSettings::shared().value(QStringLiteral("outlineViewExpandedItems")).toStringList(), QStringList{DATE});
    w.wc->populateOutlineContents();
    // The index is looked up again, because filling the outline replaces the section nodes and an
    // earlier index would no longer be valid.
    EXPECT_FALSE(view->isExpanded(model->indexForNode(w.section(DATE).get())));
    EXPECT_TRUE(view->isExpanded(model->indexForNode(w.section(LIBRARY).get())));
    view->expand(model->indexForNode(w.section(DATE).get()));
    EXPECT_TRUE(THSettings::shared().value(QStringLiteral("outlineViewExpandedItems")).toStringList().isEmpty());
}

TEST(SourceList, ArrowKeysStepFromEntryToEntry)
{
    Window w([&](Logbook &l) {
        l.diveLog(QStringLiteral("Deep"), QStringLiteral("maxDepth > 30"), 1);
        l.tag(QStringLiteral("Night"), {l.dive()});
    });
    THSettings::shared().setValue(QStringLiteral("sectionVisibleTags"), true);
    w.awake();
    w.wc->setOutlineViewSelectionToNodeTitled(QStringLiteral("Deep"));
    // Sends the key straight to the view, so the test does not depend on which window has the
    // focus. sendEvent() returns once the key is handled and does not take the event over, so it
    // can live on the stack.
    auto press = [&](int key) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(w.wc->outlineView(), &down);
    };
    // "Deep" is the last row of its section, so the next row down is the TAGS heading, which
    // cannot be chosen and is stepped over.
    press(Qt::Key_Down);
    ASSERT_NE(w.wc->selectedNode(), nullptr);
    EXPECT_EQ(w.wc->selectedNode()->nodeTitle(), QStringLiteral("Night")) << "past the TAGS row";
    // The step also has to change the listed dives, not just the highlighted row: "Night" has one
    // dive.
    EXPECT_EQ(w.wc->divesController()->count(), 1);
    press(Qt::Key_Down);
    EXPECT_EQ(w.wc->selectedNode()->nodeTitle(), QStringLiteral("Night")) << "the last entry stays";
    // Going up steps over the same heading the other way.
    press(Qt::Key_Up);
    EXPECT_EQ(w.wc->selectedNode()->nodeTitle(), QStringLiteral("Deep"));
}
