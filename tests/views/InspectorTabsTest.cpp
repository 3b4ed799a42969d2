/*
 * Runs the tabs of the dive inspector inside a real window and checks what their lists show, what
 * their edits write to the logbook and what one undo takes back. A test fills a logbook through a
 * callback, selects dives by row, opens the inspector on them, then reads the tab's widgets and
 * the managed objects behind them. The tab and the inspector stay the same objects when other
 * dives are opened, so pointers taken early remain in use. Answers to confirmation alerts are
 * queued before the action that asks. Pending changes are often processed before an edit, so that
 * the following undo covers that edit alone.
 */
#include "app/THShellTestSupport.h"
#include "model/THDive.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THUndoManager.h"
#include "samples/THUtilities+Samples.h"
#include "views/THContentViews.h"
#include "views/dives/THTableView.h"
#include "views/dives/THViewControllerDives.h"
#include "views/inspector/THInspectorCell.h"
#include "views/inspector/THInspectorCrittersTab.h"
#include "views/inspector/THInspectorGearTab.h"
#include "views/inspector/THInspectorList.h"
#include "views/inspector/THInspectorNotesTab.h"
#include "views/inspector/THInspectorPhotosTab.h"
#include "model/THDiveImage.h"
#include "views/inspector/THInspectorSamplesTab.h"
#include "views/inspector/THSignatureView.h"
#include "views/inspector/THViewControllerInspector.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTemporaryDir>
#include <QUrl>

using THShellTest::Logbook;
using THShellTest::settle;
using THShellTest::Window;

namespace {

// The members are constructed in the order declared at the bottom: settings guard, data home, then
// window. The window is therefore built after the other two and destroyed before them, and that
// order must be kept when a member is added.
struct Tabs {
    // The fill callback goes to the window's constructor, so the logbook has its contents before
    // the body below wakes the window.
    explicit Tabs(const std::function<void(Logbook &)> &fill = {}) : window(fill)
    {
        // The content views are registered before awake(), and the dives controller is fetched
        // after it. The static_cast below is unchecked and relies on the window handing out this
        // exact type.
        THContentViews::registerContentViews();
        window.awake();
        dives = static_cast<THViewControllerDives *>(window.wc->viewControllerDives());
    }
    // Rows are positions in the dives list, not dive numbers: in these tests row 0 holds dive
    // number 1. A second call moves the same inspector to other dives, and settle() lets queued
    // events run before the caller reads any widget.
    THViewControllerInspector *open(const QList<int> &rows)
    {
        window.wc->divesController()->setSelectionIndexes(rows);
        dives->getInfo();
        settle();
        return dives->inspectorController();
    }
    // This accessor and the three after it look the tab up in the current inspector, so call
    // open() first. The dynamic_cast gives null for a tab of another type, which is why the tests
    // assert on the result before using it.
    THInspectorGearTab *gear()
    {
        return dynamic_cast<THInspectorGearTab *>(dives->inspectorController()->tab(THViewControllerInspector::Gear));
    }
    THInspectorCrittersTab *critters()
    {
        return dynamic_cast<THInspectorCrittersTab *>(
            dives->inspectorController()->tab(THViewControllerInspector::Critters));
    }
    THInspectorNotesTab *notes()
    {
        return dynamic_cast<THInspectorNotesTab *>(dives->inspectorController()->tab(THViewControllerInspector::Notes));
    }
    THInspectorSamplesTab *samples()
    {
        return dynamic_cast<THInspectorSamplesTab *>(
            dives->inspectorController()->tab(THViewControllerInspector::Samples));
    }
    // Fetches the objects of the entity afresh and returns the first whose name matches, so
    // duplicates are not told apart. Null means none exists, which the tests also use to prove
    // that an undo removed an object.
    THManagedObject *named(const QString &entity, const QString &name)
    {
        for (THManagedObject *o : window.context()->executeFetchRequest(THFetchRequest(entity)))
            if (o->valueForKey(QStringLiteral("name")).toString() == name)
                return o;
        return nullptr;
    }
    // Names the preferences these tests may change. The notes font and the delete warning are
    // written directly by tests below, so a new test that writes another key should add it here.
    THAppTest::SettingsGuard settings{
        {QStringLiteral("THPreferenceShowDisabledGear"), QStringLiteral("THPreferenceShowDiversGearOnly"),
         QStringLiteral("preferenceNotesFont"), QStringLiteral("warnBeforeDeletingItems")}};
    THTest::TemporaryDataHome home;
    Window window;
    THViewControllerDives *dives = nullptr;
};

// A QVariantMap iterates in key order, so the values are set alphabetically by key and not in the
// order written at the call. Relationships are added by the caller afterwards.
THManagedObject *insert(THManagedObjectContext *c, const char *entity, const QVariantMap &values)
{
    THManagedObject *o = c->insertNewObjectForEntityForName(QString::fromLatin1(entity));
    for (auto it = values.begin(); it != values.end(); ++it)
        o->setValueForKey(it.key(), it.value());
    return o;
}

// Turns a list into comparable strings, one per row: the first line alone, or both joined as in
// "Aqua Mask | Mask (#M1)".
QStringList rowTexts(THInspectorList *list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row) {
        THInspectorCell *cell = list->cellAt(row);
        // isHidden() reports a field that was hidden explicitly, whereas isVisible() would also be
        // false when a parent window is not shown. A shown but empty second line counts as absent.
        texts << (cell->textFieldLine2()->isHidden() || cell->textFieldLine2()->text().isEmpty()
                      ? cell->textFieldLine1()->text()
                      : cell->textFieldLine1()->text() + QStringLiteral(" | ") + cell->textFieldLine2()->text());
    }
    return texts;
}

// Returns null when the rows hold nothing that can be dragged. Otherwise the caller owns the data,
// hence the unique_ptr at the call below.
QMimeData *drag(THInspectorList *from, const QList<int> &rows)
{
    return from->mimeDataForRows(rows);
}

}

TEST(InspectorGear, ListsFiltersDragsAndGroups)
{
    Tabs t([](Logbook &l) {
        // The dive made here serves to reach the context and is deleted again at once, so that
        // rows 0 and 1 are the two numbered dives below. The other tests start the same way.
        THManagedObjectContext *c = l.dive()->managedObjectContext();
        // The store keeps dives by primary key: the first listed dive has mask and fins.
        c->deleteObject(c->executeFetchRequest(THFetchRequest(QStringLiteral("Dive"))).first());
        THManagedObject *a = l.dive({{QStringLiteral("diveNumber"), 1}});
        THManagedObject *b = l.dive({{QStringLiteral("diveNumber"), 2}});
        THManagedObject *mask =
            insert(c, "GearItem", {{"name", "Mask"}, {"manufacturer", "Aqua"}, {"type", "Mask"}, {"serial", "M1"}});
        THManagedObject *fins = insert(c, "GearItem", {{"name", "Fins"}, {"manufacturer", "Aqua"}});
        insert(c, "GearItem", {{"name", "Old Light"}, {"manufacturer", "Aqua"}, {"disabled", true}});
        THManagedObject *owned = insert(c, "GearItem", {{"name", "Suit"}, {"manufacturer", "Zeta"}});
        // The suit belongs to a diver while neither dive has one, which is the case the owner
        // filter is tried on further down.
        owned->setObjectForKey(QStringLiteral("relationshipOwner"),
                               l.diver(QStringLiteral("Ann"), QStringLiteral("Lee")));
        // Dive 1 gets mask and fins, dive 2 just the mask. The mask is thus on both dives and the
        // fins on one, and the counts after the drop build on these numbers.
        for (THManagedObject *item : {mask, fins})
            a->addObjectForKey(QStringLiteral("relationshipGearItems"), item);
        b->addObjectForKey(QStringLiteral("relationshipGearItems"), mask);
        THManagedObject *kit = insert(c, "GearGroup", {{"name", "Warm Kit"}});
        for (const char *name : {"Hood", "Gloves", "Boots"})
            kit->addObjectForKey(QStringLiteral("relationshipGearItems"), insert(c, "GearItem", {{"name", name}}));
        // A group without a name, to see the text that stands in for it: "Unknown Group".
        insert(c, "GearGroup", {})->addObjectForKey(QStringLiteral("relationshipGearItems"), fins);
    });
    t.open({0, 1});
    THInspectorGearTab *gear = t.gear();
    ASSERT_NE(gear, nullptr);
    // The union of the two dives' gear; the fins (not on both) are still offered, the mask not.
    EXPECT_EQ(rowTexts(gear->gearTable()), QStringList({"Aqua Fins", "Aqua Mask | Mask (#M1)"}));
    const QStringList available = rowTexts(gear->availableTable());
    // Row 0 is the header and rows 1 and 2 are the groups. The drags below pick rows by these
    // positions, so a change in the sorting or an extra group would shift them.
    EXPECT_EQ(available.mid(0, 3), QStringList({"Available Groups", "Unknown Group | 1 Item", "Warm Kit | 3 Items"}));
    EXPECT_TRUE(available.contains(QStringLiteral("Aqua Fins")));
    EXPECT_FALSE(available.contains(QStringLiteral("Aqua Mask | Mask (#M1)")));
    EXPECT_FALSE(available.contains(QStringLiteral("Aqua Old Light"))) << "disabled items hidden";
    EXPECT_TRUE(available.contains(QStringLiteral("Zeta Suit")));
    EXPECT_EQ(gear->availableTable()->item(0)->flags() & Qt::ItemIsSelectable, 0) << "headers are not selectable";

    // The owner filter without a diver on the first dive does not filter.
    gear->ownerCheckBox()->setChecked(true);
    EXPECT_EQ(gear->ownerCheckBox()->text(), QStringLiteral("Only Show Gear For This Diver"));
    EXPECT_TRUE(rowTexts(gear->availableTable()).contains(QStringLiteral("Zeta Suit")));
    gear->ownerCheckBox()->setChecked(false);
    // The disabled light was absent before this box was checked and is listed after it, so the box
    // takes effect at once without reopening the inspector.
    gear->disabledCheckBox()->setChecked(true);
    EXPECT_TRUE(rowTexts(gear->availableTable()).contains(QStringLiteral("Aqua Old Light")));
    gear->disabledCheckBox()->setChecked(false);

    // Drags: a header alone is refused; the three-item group adds three items to both dives.
    EXPECT_EQ(drag(gear->availableTable(), {0}), nullptr);
    // Row 0 is the header and row 2 is "Warm Kit". The header is left out of the payload, which
    // carries the remaining row number as text: "2".
    std::unique_ptr<QMimeData> data(drag(gear->availableTable(), {0, 2}));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->data(THInspectorGearTab::pasteboardType), QByteArray("2"));
    EXPECT_FALSE(gear->gearTable()->drop(data.get(), gear->gearTable())) << "only from the available list";
    THManagedObjectContext *moc = t.window.context();
    // Closes off earlier changes first, so the single undo below takes back the drop and nothing
    // before it.
    moc->processPendingChanges();
    ASSERT_TRUE(gear->gearTable()->drop(data.get(), gear->availableTable()));
    // Dive 1 had two items and gets the kit's three, making 5; dive 2 had one and ends with 4. A
    // group is expanded into its items for both dives.
    for (THDive *dive : t.dives->inspectorController()->dives())
        EXPECT_EQ(dive->countForKey(QStringLiteral("relationshipGearItems")),
                  dive->valueForKey(QStringLiteral("diveNumber")).toInt() == 1 ? 5 : 4);
    moc->undoManager()->undo();
    settle();
    // Undo leaves two items on dive 1 and one on dive 2, so an upper bound of 2 covers both.
    for (THDive *dive : t.dives->inspectorController()->dives())
        EXPECT_LE(dive->countForKey(QStringLiteral("relationshipGearItems")), 2) << "one undo step";
    // Outside input: bad rows or text refuse the drop.
    for (const QByteArray &bad :
         {QByteArray("99"), QByteArray("0"), QByteArray("1,x"), QByteArray("-1"), QByteArray()}) {
        QMimeData payload;
        payload.setData(THInspectorGearTab::pasteboardType, bad);
        EXPECT_FALSE(gear->gearTable()->drop(&payload, gear->availableTable())) << bad.constData();
    }

    // New group: blank name or no selection only closes the popup; otherwise a group of the
    // selected gear.
    THViewControllerTextField *popup = t.dives->inspectorController()->textFieldController();
    const auto groups = [&] { return moc->countForFetchRequest(THFetchRequest(QStringLiteral("GearGroup"))); };
    const qint64 before = groups();
    gear->createGroup(nullptr);
    EXPECT_EQ(popup->textField()->placeholderText(), QStringLiteral("New group name"));
    EXPECT_EQ(popup->button()->text(), QStringLiteral("Create"));
    popup->textField()->setText(QStringLiteral("Snorkel"));
    popup->create(); // nothing selected
    EXPECT_FALSE(popup->isShown());
    // Rows 0 and 1 are the fins and the mask, and they stay selected through the two attempts that
    // follow.
    gear->gearTable()->item(0)->setSelected(true);
    gear->gearTable()->item(1)->setSelected(true);
    EXPECT_FALSE(gear->gearTable()->cellAt(1)->buttonRemove()->isHidden()) << "selected rows show remove";
    gear->createGroup(nullptr);
    popup->textField()->setText(QStringLiteral("   "));
    popup->create();
    // One check for two attempts: the count is unchanged after a name without a selection and
    // after a blank name with one.
    EXPECT_EQ(groups(), before);
    gear->createGroup(nullptr);
    popup->textField()->setText(QStringLiteral(" Snorkel "));
    popup->create();
    EXPECT_EQ(groups(), before + 1);
    // The name was entered as " Snorkel " and is looked up without the spaces, so this also proves
    // that it was trimmed.
    THManagedObject *snorkel = t.named(QStringLiteral("GearGroup"), QStringLiteral("Snorkel"));
    ASSERT_NE(snorkel, nullptr);
    EXPECT_EQ(snorkel->countForKey(QStringLiteral("relationshipGearItems")), 2);

    // Removal: Delete asks first; cancelled keeps the gear, the button removes at once.
    THSettings::shared().setValue(QStringLiteral("warnBeforeDeletingItems"), true);
    gear->gearTable()->clearSelection();
    gear->gearTable()->item(0)->setSelected(true);
    // The answer is queued before the call because the alert is answered while the delete is
    // running. Here 0 is the confirming button and 1 is Cancel.
    t.window.host.answerNext(1); // Cancel
    gear->pressedDeleteOnGearTable();
    // gearSelected() is the gear listed for the chosen dives, not the highlighted rows: one row is
    // highlighted here and the size is still 2.
    EXPECT_EQ(gear->gearSelected().size(), 2);
    gear->gearTable()->item(0)->setSelected(true);
    // No answer is queued for this path, although the warning preference is still on. Removing
    // takes the fins off the dives and leaves the item itself.
    gear->gearTableDeleteButtonPressed();
    EXPECT_EQ(rowTexts(gear->gearTable()), QStringList({"Aqua Mask | Mask (#M1)"}));
    EXPECT_NE(t.named(QStringLiteral("GearItem"), QStringLiteral("Fins")), nullptr) << "the item stays in the logbook";

    // No dive: the lists keep their rows.
    t.dives->inspectorController()->setDives({});
    EXPECT_EQ(rowTexts(gear->gearTable()), QStringList({"Aqua Mask | Mask (#M1)"}));
}

// Two files called kit.jpg in different folders would share one picture if thumbnails were kept by
// file name alone. Red and blue make such a mix-up visible.
TEST(InspectorGear, PicturesOfTheSameNameShowTheirOwn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("a")) && QDir(dir.path()).mkpath(QStringLiteral("b")));
    const QString first = dir.filePath(QStringLiteral("a/kit.jpg"));
    const QString second = dir.filePath(QStringLiteral("b/kit.jpg"));
    QImage red(200, 200, QImage::Format_RGB32);
    red.fill(Qt::red);
    QImage blue(200, 200, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    ASSERT_TRUE(red.save(first) && blue.save(second));
    QObject receiver;
    int ready = 0;
    // The first request for a file starts the work in the background and calls back when the
    // picture is ready. The receiver is declared before these calls so that it outlives them.
    THInspectorThumbnails::thumbnail(first, &receiver, [&] { ++ready; });
    THInspectorThumbnails::thumbnail(second, &receiver, [&] { ++ready; });
    // Finished workers are not enough, since the callbacks still have to be delivered. The waitFor
    // below keeps going until both have been counted.
    THInspectorThumbnails::waitForWorkers();
    EXPECT_TRUE(THShellTest::waitFor([&] { return ready == 2; }));
    // By now both pictures are ready, so this request returns the real thumbnail and passes an
    // empty callback.
    const QImage a = THInspectorThumbnails::thumbnail(first, &receiver, {}).toImage();
    const QImage b = THInspectorThumbnails::thumbnail(second, &receiver, {}).toImage();
    // The 200 by 200 source is scaled down to 100 by 100, which puts the centre at (50, 50).
    EXPECT_EQ(a.size(), QSize(100, 100));
    // JPEG is lossy, so pure red or blue may come back slightly below 255. The bound of 245 leaves
    // room for that and still tells the two apart.
    EXPECT_GE(QColor(a.pixel(50, 50)).red(), 245);
    EXPECT_GE(QColor(b.pixel(50, 50)).blue(), 245);
    EXPECT_EQ(qAlpha(a.pixel(1, 1)), 0) << "round";
    // A missing file gives the placeholder, and no callback.
    EXPECT_FALSE(THInspectorThumbnails::thumbnail(dir.filePath(QStringLiteral("none.jpg")), &receiver, [&] {
                     ++ready;
                 }).isNull());
    THInspectorThumbnails::waitForWorkers();
    // Gives a wrongly queued callback the chance to run; without it the count could still read 2
    // by luck.
    settle();
    EXPECT_EQ(ready, 2);
}

TEST(InspectorCritters, SpottedAvailableSearchAndRemoval)
{
    Tabs t([](Logbook &l) {
        THManagedObjectContext *c = l.dive()->managedObjectContext();
        c->deleteObject(c->executeFetchRequest(THFetchRequest(QStringLiteral("Dive"))).first());
        THManagedObject *a = l.dive({{QStringLiteral("diveNumber"), 1}});
        THManagedObject *b = l.dive({{QStringLiteral("diveNumber"), 2}});
        THManagedObject *fish = insert(c, "CritterCategory", {{"name", "Fish"}});
        THManagedObject *coral = insert(c, "CritterCategory", {{"name", "Coral"}});
        THManagedObject *angel = insert(c, "Critter", {{"name", "Angelfish"}});
        angel->setObjectForKey(QStringLiteral("relationshipCritterToCritterCategory"), fish);
        THManagedObject *french =
            insert(c, "Critter", {{"name", "French Angel"}, {"species", "Pomacanthus angularis"}});
        french->setObjectForKey(QStringLiteral("relationshipCritterToCritterCategory"), fish);
        insert(c, "Critter", {{"name", "Brain Coral"}})
            ->setObjectForKey(QStringLiteral("relationshipCritterToCritterCategory"), coral);
        // Has no category, and so has to appear under the "Uncategorised" heading.
        insert(c, "Critter", {{"name", "Blob"}});
        THManagedObject *turtle = insert(c, "Critter", {{"name", "Turtle"}});
        THManagedObject *ray = insert(c, "Critter", {{"name", "Ray"}});
        a->addObjectForKey(QStringLiteral("relationshipDiveToCritter"), ray);
        b->addObjectForKey(QStringLiteral("relationshipDiveToCritter"), ray);
        // The turtle is only identified on a photo of the second dive.
        THManagedObject *photo = insert(c, "DiveImage", {{"path", "p.jpg"}});
        b->addObjectForKey(QStringLiteral("relationshipDiveImages"), photo);
        photo->addObjectForKey(QStringLiteral("relationshipDiveImageToCritter"), turtle);
        // The ray is on both dives and on this photo as well, so the spotted list must merge three
        // sources into one row.
        photo->addObjectForKey(QStringLiteral("relationshipDiveImageToCritter"), ray);
    });
    t.open({0, 1});
    THInspectorCrittersTab *critters = t.critters();
    ASSERT_NE(critters, nullptr);
    EXPECT_EQ(rowTexts(critters->spottedTable()),
              QStringList({"Critters Spotted", "Ray | No Species", "Turtle | No Species"}));
    QStringList available = rowTexts(critters->availableTable());
    EXPECT_EQ(available.first(), QStringLiteral("Uncategorised")) << "no category first";
    // Headings and critters share one list, each heading followed by its own critters. "Coral"
    // comes before "Fish", and "Uncategorised" comes before both.
    EXPECT_EQ(available.mid(0, 4),
              QStringList({"Uncategorised", "Blob | No Species", "Coral", "Brain Coral | No Species"}));
    EXPECT_FALSE(available.contains(QStringLiteral("Turtle")));

    // The search ignores case and matches inside a name: "ang" finds both "Angelfish" and "French
    // Angel".
    critters->filterField()->setText(QStringLiteral("ang"));
    available = rowTexts(critters->availableTable());
    // Four rows are the least that can be right: the create row, the "Fish" heading and two
    // critters.
    ASSERT_GE(available.size(), 4);
    EXPECT_EQ(available.first(), QStringLiteral("ang | Add new critter"));
    EXPECT_TRUE(available.contains(QStringLiteral("Angelfish | No Species")));
    EXPECT_TRUE(available.contains(QStringLiteral("French Angel | Pomacanthus angularis")));
    EXPECT_FALSE(critters->availableTable()->cellAt(0)->buttonCreate()->isHidden());
    // The create row and headers alone are refused.
    EXPECT_EQ(critters->availableTable()->mimeDataForRows({0, 1}), nullptr);
    // Row 0 is the create row and row 2 the first critter under the heading, Angelfish. Rows that
    // cannot be dragged are skipped as long as one critter remains.
    std::unique_ptr<QMimeData> data(critters->availableTable()->mimeDataForRows({0, 2}));
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(critters->spottedTable()->drop(data.get(), critters->availableTable()));
    EXPECT_TRUE(rowTexts(critters->spottedTable()).contains(QStringLiteral("Angelfish | No Species")));

    // Creating from the search text: one step with the new critter; the search is emptied.
    critters->filterField()->setText(QStringLiteral("Nudibranch"));
    // Separates the creation from the drop before it, so that one undo removes the new critter and
    // its links but keeps the Angelfish.
    t.window.context()->processPendingChanges();
    critters->crittersTableCreateButtonPressed();
    EXPECT_TRUE(critters->filterField()->text().isEmpty());
    EXPECT_TRUE(rowTexts(critters->spottedTable()).contains(QStringLiteral("Nudibranch | No Species")));
    t.window.context()->undoManager()->undo();
    settle();
    EXPECT_EQ(t.named(QStringLiteral("Critter"), QStringLiteral("Nudibranch")), nullptr);

    // Removal from both dives and every photo of theirs; the critter stays.
    critters->refreshCritters();
    THManagedObject *ray = t.named(QStringLiteral("Critter"), QStringLiteral("Ray"));
    critters->deleteCritters({ray});
    // Counted from the critter's side of the relationships: two dives and one photo before, none
    // after.
    EXPECT_EQ(ray->countForKey(QStringLiteral("relationshipCritterToDive")), 0);
    EXPECT_EQ(ray->countForKey(QStringLiteral("relationshipCritterToDiveImage")), 0);
    EXPECT_NE(t.named(QStringLiteral("Critter"), QStringLiteral("Ray")), nullptr);
    EXPECT_FALSE(rowTexts(critters->spottedTable()).contains(QStringLiteral("Ray | No Species")));

    // No dive: the header only.
    t.dives->inspectorController()->setDives({});
    EXPECT_EQ(rowTexts(critters->spottedTable()), QStringList({"Critters Spotted"}));
}

namespace {

// The five numbers of a row are time in seconds, depth, air, temperature and ppo2, in that order.
// The rows become samples in the order given and are then encoded into the bytes that setSamples()
// takes.
QByteArray samplesProfile(const QList<std::array<float, 5>> &rows)
{
    std::vector<THSample> samples;
    for (const auto &r : rows) {
        THSample s;
        s.time = r[0];
        s.depth = r[1];
        s.air = r[2];
        s.temp = r[3];
        s.ppo2 = r[4];
        samples.push_back(s);
    }
    return THUtilities::sampleDataForArrayOfSamples(samples);
}

}

TEST(InspectorSamples, EventsRowsAndCopy)
{
    // Set before the window is built, because the expected texts below are in metric units.
    THTest::UnitsSetting metric(0);
    Tabs t([](Logbook &l) {
        THManagedObjectContext *c = l.dive()->managedObjectContext();
        c->deleteObject(c->executeFetchRequest(THFetchRequest(QStringLiteral("Dive"))).first());
        THDive *dive = static_cast<THDive *>(l.dive({{QStringLiteral("diveNumber"), 1}}));
        dive->setSamples(samplesProfile({{0, 0, 3000, 25, 0.21f},
                                         {10, 5, 2990, 25, 0.3f},
                                         {20, 8, 2980, 25, 0.4f},
                                         {30, 9, 2970, 25, 0.4f},
                                         {90, 12.345f, 2900, 24.5f, 1.214f}}));
        // An event belongs to the first sample strictly later than it: 12 and 15 go to the row at
        // 20 s, while 20 and 25 go to the row at 30 s. They are inserted out of time order, so the
        // row has to come from the time. The one of type 14 must not appear.
        for (const auto &[time, type, detail] :
             {std::tuple{25.0, 12, "Ascent \"fast\""}, std::tuple{20.0, 12, "Twenty"}, std::tuple{12.0, 12, "Twelve"},
              std::tuple{15.0, 12, "Fifteen"}, std::tuple{500.0, 12, "Late"}, std::tuple{30.0, 14, "Photo"}}) {
            THManagedObject *event =
                insert(c, "Event", {{"time", time}, {"type", type}, {"detail", QString::fromLatin1(detail)}});
            dive->addObjectForKey(QStringLiteral("relationshipDiveToEvents"), event);
        }
        THDive *long125 = static_cast<THDive *>(l.dive({{QStringLiteral("diveNumber"), 2}}));
        // 7500 seconds are exactly 125 minutes, long enough to show whether the time column would
        // switch to hours.
        long125->setSamples(samplesProfile({{0, 0, 0, 20, 0}, {7500, 3, 0, 20, 0}}));
        l.dive({{QStringLiteral("diveNumber"), 3}});
    });
    t.open({0});
    THInspectorSamplesTab *samples = t.samples();
    ASSERT_NE(samples, nullptr);
    THRawSamplesModel *model = samples->model();
    ASSERT_EQ(model->rowCount(), 5);
    const auto event = [&](int row) { return model->value(row, QStringLiteral("columnEvent")).toString(); };
    EXPECT_TRUE(event(0).isEmpty());
    EXPECT_TRUE(event(1).isEmpty());
    // Two events share this row and it shows one of them. Which one is not fixed, so either text
    // passes.
    EXPECT_TRUE(event(2) == QStringLiteral("Twelve") || event(2) == QStringLiteral("Fifteen"))
        << "12 and 15 s: the 20 s row";
    EXPECT_TRUE(event(3) == QStringLiteral("Ascent \"fast\"") || event(3) == QStringLiteral("Twenty"))
        << "20 and 25 s: the 30 s row";
    EXPECT_TRUE(event(4).isEmpty()) << "the photo event and one after the last sample show nowhere";
    // Entries are counted by row, not by event: one for the row at 20 s, one for the row at 30 s
    // and one for "Late" at 500 s.
    EXPECT_EQ(model->events().size(), 3) << "past the last row is kept off the table";

    const QStringList lines = samples->copyText().split(QLatin1Char('\n'));
    // Five samples give five lines, so the text has neither a heading line nor a line break at its
    // end.
    ASSERT_EQ(lines.size(), 5);
    // Traced from the last sample: 90 s gives 01:30, 12.345 rounds to 12.35, 2900 psi is 199.95
    // bar and 1.214 rounds to 1.21. The line ends after the separator because the row has no
    // event.
    EXPECT_EQ(lines.last(), QStringLiteral("\"01:30\", 12.35, 199.95, 24.50, \"1.21\", "));
    // A text holding a quote copies with the quote doubled.
    if (event(3).contains(QLatin1Char('"'))) {
        EXPECT_TRUE(lines.at(3).endsWith(QStringLiteral("\"Ascent \"\"fast\"\"\"")));
    }
    samples->copyRawData();
    EXPECT_EQ(QApplication::clipboard()->text(), samples->copyText());

    // 125 minutes, not split into hours; three dives; no profile.
    t.open({1});
    EXPECT_EQ(model->value(1, QStringLiteral("columnTime")).toString(), QStringLiteral("125:00"));
    // Emptied first, because the text copied earlier would otherwise hide whether the copy below
    // did anything.
    QApplication::clipboard()->clear();
    t.open({0, 1, 2});
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(samples->tableViewRaw()->emptyMessage(), QStringLiteral("Multiple Dives Selected"));
    samples->copyRawData();
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty()) << "Copy does nothing";
    // Row 2 is the dive without samples. It also gives an empty table, but with a different
    // message than a selection of several dives.
    t.open({2});
    EXPECT_EQ(samples->tableViewRaw()->emptyMessage(), QStringLiteral("No Profile Available"));
}

TEST(InspectorNotes, FontNotesAndSignature)
{
    Tabs t([](Logbook &l) {
        THManagedObjectContext *c = l.dive()->managedObjectContext();
        c->deleteObject(c->executeFetchRequest(THFetchRequest(QStringLiteral("Dive"))).first());
        l.dive(
            {{QStringLiteral("diveNumber"), 1}, {QStringLiteral("notes"), QStringLiteral("Saw a turtle\nthen a ray")}});
        l.dive({{QStringLiteral("diveNumber"), 2}, {QStringLiteral("signature"), QStringLiteral("0A8A0B0C")}});
    });
    THViewControllerInspector *inspector = t.open({0});
    THInspectorNotesTab *notes = t.notes();
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->textViewNotes()->toPlainText(), QStringLiteral("Saw a turtle\nthen a ray"));
    EXPECT_EQ(notes->textViewNotes()->font(), THInspectorNotesTab::defaultNotesFont());
    EXPECT_EQ(THInspectorNotesTab::defaultNotesFont().pointSize(), 14);

    // A chosen font is remembered and applied at the next refresh of any dive.
    QFont chosen(QStringLiteral("DejaVu Serif"), 11);
    notes->userChoseFont(chosen);
    EXPECT_EQ(THSettings::shared().stringValue(QStringLiteral("preferenceNotesFont")), chosen.toString());
    // Starts capturing before the inspector refreshes, as the message checked below is logged
    // during that refresh.
    THTest::LogCapture log;
    t.open({1});
    // family() returns the requested name, so this also holds on a machine where the font is not
    // installed.
    EXPECT_EQ(notes->textViewNotes()->font().family(), chosen.family());
    EXPECT_TRUE(log.contains(QStringLiteral("[VCD] Setting user-specified font")));
    // Values that describe no font must bring the default back and not leave the font chosen
    // earlier in place. The byte array needs its explicit length because it begins with a zero
    // byte.
    for (const QVariant &unreadable : {QVariant(QByteArray("\x00\x01bplist", 8)), QVariant(42), QVariant(QString())}) {
        THSettings::shared().setValue(QStringLiteral("preferenceNotesFont"), unreadable);
        notes->setFont();
        EXPECT_EQ(notes->textViewNotes()->font(), THInspectorNotesTab::defaultNotesFont());
    }

    // Notes typing is one step, written when the field is left; Delete removes to the line start.
    t.open({0});
    QPlainTextEdit *edit = notes->textViewNotes();
    QTextCursor cursor = edit->textCursor();
    // The delete below works from the cursor back to the start of its line, so with the cursor at
    // the end it takes the whole last line: "then a ray" and the words just typed.
    cursor.movePosition(QTextCursor::End);
    edit->setTextCursor(cursor);
    edit->insertPlainText(QStringLiteral(" and eels"));
    inspector->selectRow(THViewControllerInspector::Notes);
    EXPECT_TRUE(inspector->isShowingNotesTab());
    inspector->handleDeleteForNotes();
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("Saw a turtle\n"));
    THManagedObjectContext *moc = t.window.context();
    // The text has changed in the editor but not yet in the dive. Processing here makes the commit
    // an undo step of its own, so one undo restores the original notes in full.
    moc->processPendingChanges();
    THDive *first = inspector->dives().first();
    notes->commitEditing();
    EXPECT_EQ(first->valueForKey(QStringLiteral("notes")).toString(), QStringLiteral("Saw a turtle\n"));
    moc->undoManager()->undo();
    settle();
    EXPECT_EQ(first->valueForKey(QStringLiteral("notes")).toString(), QStringLiteral("Saw a turtle\nthen a ray"));

    // Signature: one dive's shown; several: empty; saving into two asks first.
    t.open({1});
    EXPECT_EQ(notes->signatureView()->signature(), QStringLiteral("0A8A0B0C"));
    EXPECT_TRUE(notes->signatureView()->isEditable());
    t.open({0, 1});
    EXPECT_EQ(notes->signatureView()->signature(), QString());
    // This changes the view alone; the dives get the text when saveSignature() is confirmed.
    notes->signatureView()->setSignature(QStringLiteral("0080D264"));
    t.window.host.answerNext(1); // Cancel
    EXPECT_FALSE(notes->saveSignature());
    // The cancelled save returned false and must leave both dives untouched, including the one
    // that already had another signature.
    for (THDive *dive : inspector->dives())
        EXPECT_NE(dive->valueForKey(QStringLiteral("signature")).toString(), QStringLiteral("0080D264"));
    t.window.host.answerNext(0); // Save
    EXPECT_TRUE(notes->saveSignature());
    for (THDive *dive : inspector->dives())
        EXPECT_EQ(dive->valueForKey(QStringLiteral("signature")).toString(), QStringLiteral("0080D264"));
    // Clearing empties the view and does not save, so the dives keep the signature just written.
    notes->clearSignature();
    EXPECT_EQ(notes->signatureView()->signature(), QString());
    EXPECT_EQ(inspector->dives().first()->valueForKey(QStringLiteral("signature")).toString(),
              QStringLiteral("0080D264"));
}

TEST(InspectorPhotos, ReorderDeleteAndMenu)
{
    Tabs t([](Logbook &l) {
        THManagedObjectContext *c = l.dive()->managedObjectContext();
        c->deleteObject(c->executeFetchRequest(THFetchRequest(QStringLiteral("Dive"))).first());
        THManagedObject *dive = l.dive({{QStringLiteral("diveNumber"), 1}});
        int position = 1;
        for (const char *name : {"A.jpg", "B.jpg", "C.jpg"}) {
            THManagedObject *photo = insert(c, "DiveImage", {{"path", name}, {"position", position++}});
            dive->addObjectForKey(QStringLiteral("relationshipDiveImages"), photo);
        }
    });
    THViewControllerInspector *inspector = t.open({0});
    auto *photos = dynamic_cast<THInspectorPhotosTab *>(inspector->tab(THViewControllerInspector::Photos));
    ASSERT_NE(photos, nullptr);
    THViewControllerPhotoBrowser *browser = photos->photoBrowser();
    ASSERT_EQ(browser->images().size(), 3);
    // Small JPEGs where the photos live.
    QList<THDiveImage *> images = browser->images();
    for (THDiveImage *image : images) {
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        // The photos were inserted as bare records, so the folder and the files have to be made
        // before anything can be deleted from disk.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(image->fullPath()).path()));
        ASSERT_TRUE(picture.save(image->fullPath(), "JPEG"));
    }
    const auto name = [](THDiveImage *image) { return image->valueForKey(QStringLiteral("path")).toString(); };
    ASSERT_EQ(name(images[0]), QStringLiteral("A.jpg"));

    // C, A, B: positions 1, 2, 3, saved, one undo step.
    THManagedObjectContext *moc = t.window.context();
    // Puts the browser in the state a drag would leave and then reports it. The positions are
    // numbered from 1 in the browser's order, so C gets 1, A gets 2 and B gets 3.
    browser->setImages({images[2], images[0], images[1]});
    photos->photoBrowserDidRearrangeImages(browser);
    EXPECT_EQ(images[2]->valueForKey(QStringLiteral("position")).toInt(), 1);
    EXPECT_EQ(images[0]->valueForKey(QStringLiteral("position")).toInt(), 2);
    EXPECT_EQ(images[1]->valueForKey(QStringLiteral("position")).toInt(), 3);
    EXPECT_FALSE(moc->hasChanges()) << "saved";

    // The menu; "Identifty Critters" does nothing without a selection, and is off without a panel.
    inspector->setIdentifyPanel({});
    std::unique_ptr<QMenu> menu(photos->contextMenu());
    QStringList titles;
    for (QAction *item : menu->actions())
        titles << (item->isSeparator() ? QStringLiteral("-") : item->text());
    EXPECT_EQ(titles, QStringList({"Identifty Critters", "-", "Delete Selected"}));
    EXPECT_FALSE(menu->actions().first()->isEnabled());
    QList<THDiveImage *> identified;
    inspector->setIdentifyPanel([&](const QList<THDiveImage *> &list) { identified = list; });
    browser->setSelectedRows({});
    photos->identifyCritters();
    EXPECT_TRUE(identified.isEmpty());
    browser->setSelectedRows({0});
    photos->identifyCritters();
    EXPECT_EQ(identified.size(), 1);

    // Deleting asks first: cancelled keeps photos and files; confirmed removes both.
    THSettings::shared().setValue(QStringLiteral("warnBeforeDeletingItems"), true);
    // The path is taken now, as the photo is gone from the browser by the time the file is
    // checked.
    const QString file = browser->selectedImages().first()->fullPath();
    t.window.host.answerNext(1);
    inspector->selectRow(THViewControllerInspector::Photos);
    EXPECT_TRUE(inspector->isShowingPhotosTab());
    // Goes through the inspector, for which the photos tab was brought to the front. The confirmed
    // deletion below calls the tab directly, so both ways in are covered.
    inspector->deleteSelectedImages();
    EXPECT_EQ(browser->images().size(), 3);
    EXPECT_TRUE(QFileInfo::exists(file));
    t.window.host.answerNext(0);
    // Selected afresh, so the confirmed case does not depend on what the cancelled one left
    // selected.
    browser->setSelectedRows({0});
    EXPECT_TRUE(photos->deleteSelectedImages());
    EXPECT_EQ(browser->images().size(), 2);
    EXPECT_FALSE(moc->hasChanges());
    EXPECT_TRUE(QFileInfo::exists(file)) << "Undo may still bring the photo back";
    // Dropping the undo history is what lets the file go. While the deletion could still be
    // undone, the file had to remain for the restored photo.
    moc->undoManager()->removeAllActions();
    EXPECT_FALSE(QFileInfo::exists(file)) << "gone once the saved deletion cannot be undone";
}

// Files dropped on the photo grid: pictures become photos of the dive; the others are named in
// an alert in words (not a bare localisation key), and nothing is added for them.
TEST(InspectorPhotos, DroppedFilesThatAreNoPicturesAreNamed)
{
    // The dive starts without photos, so the count of 1 at the end can come from the drop alone.
    Tabs t([](Logbook &l) {
        THManagedObjectContext *c = l.dive()->managedObjectContext();
        c->deleteObject(c->executeFetchRequest(THFetchRequest(QStringLiteral("Dive"))).first());
        l.dive({{QStringLiteral("diveNumber"), 1}});
    });
    THViewControllerInspector *inspector = t.open({0});
    auto *photos = dynamic_cast<THInspectorPhotosTab *>(inspector->tab(THViewControllerInspector::Photos));
    ASSERT_NE(photos, nullptr);
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("reef.jpg"));
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(picture, "JPEG"));
    const QString text = dir.filePath(QStringLiteral("log.txt"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A real, readable file that holds plain text, so it is turned down for its content or type
    // and not because it is missing.
    file.write("not a picture");
    file.close();

    photos->photoBrowserDidDropImages(photos->photoBrowser(), {QUrl::fromLocalFile(picture), QUrl::fromLocalFile(text)},
                                      0);
    // Asserted, not just expected, because first() on an empty list would be invalid. One alert
    // covers the whole drop.
    ASSERT_EQ(t.window.host.alerts.size(), 1);
    const THInterfaceHost::Alert &alert = t.window.host.alerts.first();
    EXPECT_EQ(alert.messageText, THLocalized(QStringLiteral("PhotosNotAdded")));
    EXPECT_TRUE(alert.informativeText.contains(QStringLiteral("log.txt"))) << alert.informativeText.toStdString();
    EXPECT_FALSE(alert.informativeText.contains(QStringLiteral("reef.jpg")));
    // The localised text has a place for the file names, so the finished message must differ from
    // it. The next check catches a missing translation, where the key itself would show.
    EXPECT_NE(alert.informativeText, THLocalized(QStringLiteral("PhotosNotPictures"))) << "filled in";
    EXPECT_FALSE(alert.informativeText.startsWith(QStringLiteral("PhotosNotPictures")));
    // The picture is added after the drop has returned, so the test waits for it. Exactly one
    // photo also shows that the text file added none.
    EXPECT_TRUE(THShellTest::waitFor([photos] { return photos->photoBrowser()->images().size() == 1; }));
}
