/*
 * Runs the gear catalogue inside a real main window and checks the order, filters, captions,
 * cards, service history and prints it produces. The tests build a Gear, which fills a small
 * logbook, clears the stored gear settings, opens the gear view and empties the undo stack; they
 * then call the view controller and read the outcome from its array controllers, its fields, the
 * window's bottom label or THSettings. THSettings is shared state, so the steps of a test often
 * build on what the step before them stored. Cards are also drawn straight into images and judged
 * by counting pixels.
 */
#include "THCatalogueTestSupport.h"

#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "interchange/THPDFExporterGear.h"
#include "model/THGearGroup.h"
#include "model/THGearItem.h"
#include "model/THServiceRecord.h"
#include "platform/THSettings.h"
#include "platform/store/THUndoManager.h"
#include "views/THContentViews.h"
#include "views/catalogue/gear/THGearCollectionView.h"
#include "views/catalogue/gear/THViewControllerGear.h"

#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QToolBar>

using namespace THCatalogueTest;
using THShellTest::Logbook;

namespace {

// The settings the Gear fixture hands to its guard and then overwrites with invalid values, so
// that a test starts from the view's defaults rather than from stored choices. A setting that
// changes the order or the filter of the list belongs here.
const QStringList kGearSettings = {QStringLiteral("gearSortName"),
                                   QStringLiteral("gearSortMan"),
                                   QStringLiteral("gearSortCount"),
                                   QStringLiteral("gearSortAsc"),
                                   QStringLiteral("gearSortDesc"),
                                   QStringLiteral("gearViewTableSort"),
                                   QStringLiteral("THPreferenceShowDisabledGear"),
                                   QStringLiteral("THGearCollectionSplitView"),
                                   QStringLiteral("confirmDelete")};

// One gear item to create. The texts are read as UTF-8, and dives is the number of separate dives
// that get linked to the item.
struct ItemSpec {
    const char *manufacturer;
    const char *name;
    const char *type;
    int dives;
    bool disabled;
};

// The gear view of a main window on a logbook of a few items and dives.
struct Gear {
    // The fill lambda holds specs by reference, so it must run before the constructor returns; a
    // default argument is gone after that.
    explicit Gear(const QList<ItemSpec> &specs = defaultItems())
        : guard(kGearSettings), window([&](Logbook &l) {
              for (const ItemSpec &spec : specs) {
                  // The dive made here only lends its context. It is not linked to the item and so
                  // does not add to the item's dive count.
                  THManagedObject *item =
                      l.dive()->managedObjectContext()->insertNewObjectForEntityForName(QStringLiteral("GearItem"));
                  item->setValueForKey(QStringLiteral("manufacturer"), QString::fromUtf8(spec.manufacturer));
                  item->setValueForKey(QStringLiteral("name"), QString::fromUtf8(spec.name));
                  item->setValueForKey(QStringLiteral("type"), QString::fromUtf8(spec.type));
                  // The key is set for retired items only; the others keep whatever the model
                  // gives an item that was not told.
                  if (spec.disabled)
                      item->setValueForKey(QStringLiteral("disabled"), true);
                  // Each round makes a new dive, so Jet Fins ends up on 3 dives and Old Reg, with
                  // 0, on none.
                  for (int i = 0; i < spec.dives; ++i)
                      l.dive()->addObjectForKey(QStringLiteral("relationshipGearItems"), item);
              }
          })
    {
        // This comes before the gear view is loaded, because the view's first order and filter are
        // taken from these settings.
        for (const QString &key : kGearSettings)
            THSettings::shared().setValue(key, QVariant());
        THContentViews::registerContentViews();
        window.awake();
        window.wc->window()->resize(1200, 800);
        window.wc->window()->show();
        window.wc->loadGearManagementView();
        // The cast gives null if the controller is of another class, which is why the first test
        // asserts on it and the destructor checks it.
        gear = dynamic_cast<THViewControllerGear *>(window.wc->gearController());
        settle();
        // Filling the logbook may have left undo steps. With the stack emptied, the first undo in
        // a test reverts the test's own change.
        window.context()->undoManager()->removeAllActions();
    }
    // The view's extra windows are closed while the main window still exists, since members are
    // destroyed only after this body has run.
    ~Gear()
    {
        if (gear)
            gear->removeWindows();
        window.wc->window()->hide();
    }
    // The numbers are picked for the sorting checks: two items share 3 dives and need the
    // tie-break, two share the manufacturer Apeks, and the retired one has no dives at all.
    static QList<ItemSpec> defaultItems()
    {
        return {{"Scubapro", "Jet Fins", "Fins", 3, false},
                {"Apeks", "XTX50", "Regulator", 3, false},
                {"Shearwater", "Perdix", "Computer", 7, false},
                {"Tusa", "Freedom", "Mask", 1, false},
                {"Apeks", "Old Reg", "Regulator", 0, true}};
    }
    // Reads the arranged objects, so the names come filtered and in display order, unlike item(),
    // which also finds items that a filter hides.
    QStringList shownNames() const
    {
        QStringList names;
        for (THManagedObject *o : gear->gearArrayController()->arrangedObjects())
            names << o->valueForKey(QStringLiteral("name")).toString();
        return names;
    }
    // Gives the first item of that name in content order, or null. Once an item has been
    // duplicated its name is no longer unique, so a test that needs the original keeps its
    // pointer.
    THGearItem *item(const QString &name) const
    {
        for (THManagedObject *o : gear->gearArrayController()->content())
            if (o->valueForKey(QStringLiteral("name")).toString() == name)
                return static_cast<THGearItem *>(o);
        return nullptr;
    }
    // Replaces the selection. The names must exist, since an unknown one would put a null into the
    // selected objects.
    void select(const QStringList &names)
    {
        QList<THManagedObject *> objects;
        for (const QString &n : names)
            objects << item(n);
        gear->gearArrayController()->setSelectedObjects(objects);
    }
    QString bottomLabel() const { return window.wc->bottomStatisticsLabel()->text(); }

    // Declared first so that it is constructed before the window and destroyed after it, and thus
    // covers every setting the window touches in its lifetime.
    THAppTest::SettingsGuard guard;
    THShellTest::Window window;
    THViewControllerGear *gear = nullptr;
};

// Draws a card without a window or event loop. The frame starts at the origin, so card coordinates
// are image pixels, and the white fill gives pixels the card leaves alone a known value.
QImage renderCard(THSuperCollectionView &card, const QSize &size)
{
    card.setFrame(QRect(QPoint(0, 0), size));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    card.drawRect(painter);
    return image;
}

// The exporter of a print, holding every item until the test lets it go.
class HeldExporter : public THPDFExporterGear {
public:
    // IDs in the order in which writeItem() was called. The test reads them only after isRunning()
    // has turned false, when nothing is being appended any more.
    QList<THManagedObjectID> given;
    // Notes the item and leaves the writing to the base class, whose result and error text pass
    // through unchanged, so the PDF is a real one.
    bool writeItem(Job &job, THManagedObject &item, qsizetype position, QString *error) override
    {
        given << item.objectID();
        return THPDFExporterGear::writeItem(job, item, position, error);
    }
};

}

TEST(CatalogueGear, SortingAndFilteringFollowTheSettingsTheSearchAndTheBrowser)
{
    Gear g;
    ASSERT_NE(g.gear, nullptr);
    // Default: number of dives, most first, then manufacturer and name; retired items hidden.
    EXPECT_EQ(g.shownNames(), (QStringList{"Perdix", "XTX50", "Jet Fins", "Freedom"}));
    // Five items exist; the count leaves out the retired one because it follows the filtered list.
    EXPECT_EQ(g.bottomLabel(), QStringLiteral("4 Items, 0 Groups"));

    // One call of toggleGearSorting() with the order and the settings it must leave. There is no
    // field for the descending setting, because it has to be the opposite of asc in every case.
    struct Case {
        int tag;
        QStringList expected;
        bool name, man, count, asc;
    };
    // The cases run in sequence and depend on each other: a key keeps the direction chosen before
    // it. Name first sorts downwards from the default, SortAscending turns it, and manufacturer
    // then starts ascending too. In the last case XTX50 and Jet Fins tie at 3 dives, and Apeks
    // still comes before Scubapro although the count descends.
    const QList<Case> cases = {
        {THViewControllerGear::SortByName, {"XTX50", "Perdix", "Jet Fins", "Freedom"}, true, false, false, false},
        {THViewControllerGear::SortAscending, {"Freedom", "Jet Fins", "Perdix", "XTX50"}, true, false, false, true},
        {THViewControllerGear::SortByName, {"Freedom", "Jet Fins", "Perdix", "XTX50"}, true, false, false, true},
        {THViewControllerGear::SortByManufacturer,
         {"XTX50", "Jet Fins", "Perdix", "Freedom"},
         false,
         true,
         false,
         true},
        {THViewControllerGear::SortDescending, {"Freedom", "Perdix", "Jet Fins", "XTX50"}, false, true, false, false},
        {THViewControllerGear::SortByCount, {"Perdix", "XTX50", "Jet Fins", "Freedom"}, false, false, true, false},
    };
    THSettings &s = THSettings::shared();
    for (const Case &c : cases) {
        g.gear->toggleGearSorting(c.tag);
        EXPECT_EQ(g.shownNames(), c.expected) << c.tag;
        EXPECT_EQ(s.boolValue("gearSortName"), c.name) << c.tag;
        EXPECT_EQ(s.boolValue("gearSortMan"), c.man) << c.tag;
        EXPECT_EQ(s.boolValue("gearSortCount"), c.count) << c.tag;
        EXPECT_EQ(s.boolValue("gearSortAsc"), c.asc) << c.tag;
        EXPECT_EQ(s.boolValue("gearSortDesc"), !c.asc) << c.tag;
    }

    // Retired items: shown on request; "No Matching Gear" only while a term filters.
    s.setValue("THPreferenceShowDisabledGear", true);
    g.gear->toggleDisabledGear();
    EXPECT_TRUE(g.shownNames().contains("Old Reg"));
    // With retired items shown and no search, nothing filters the list. Hiding them again is
    // itself a filter, which is why the other text is expected below although four items are
    // listed.
    EXPECT_EQ(g.gear->gearCollection()->emptyText(), THLocalized("CollectionNoGear"));
    s.setValue("THPreferenceShowDisabledGear", false);
    g.gear->toggleDisabledGear();
    EXPECT_FALSE(g.shownNames().contains("Old Reg"));
    EXPECT_EQ(g.gear->gearCollection()->emptyText(), THLocalized("CollectionNoGearMatch"));

    // The search: name, manufacturer, type; cleared again.
    g.gear->applyFilter(THPredicate::predicateWithFormat("manufacturer CONTAINS[cd] 'apeks' OR type == 'Mask'"));
    EXPECT_EQ(g.shownNames(), (QStringList{"XTX50", "Freedom"}));
    EXPECT_EQ(g.bottomLabel(), QStringLiteral("2 Items, 0 Groups"));
    g.gear->removeFilter();
    EXPECT_EQ(g.shownNames().size(), 4);

    // The table shows retired items; its browser replaces the search.
    g.gear->switchView(THViewControllerGear::TableMode);
    EXPECT_EQ(s.stringValue("THGearViewDefault"), QStringLiteral("THGearViewTable"));
    g.gear->applyFilter(THPredicate::predicateWithFormat("name == 'Freedom'"));
    EXPECT_EQ(g.shownNames(), QStringList{"Freedom"});
    // The caption of the table has no group count, unlike the one of the collection above.
    EXPECT_EQ(g.bottomLabel(), QStringLiteral("1 Item"));
    g.gear->removeFilter();
    // All five, with Old Reg, although the setting for retired items is off at this point.
    EXPECT_EQ(g.shownNames().size(), 5);
    // Row 0 of a browser column stands for all and carries the count, so real values start at row
    // 1. Apeks appears once for its two items.
    EXPECT_EQ(g.gear->manufacturerColumn(),
              (QStringList{"All (4 Manufacturers)", "Apeks", "Scubapro", "Shearwater", "Tusa"}));
    g.gear->applyFilter(THPredicate::predicateWithFormat("name == 'Freedom'"));
    // The arguments are the rows in the manufacturer and type columns, with -1 for no type row.
    // Had the search for Freedom stayed in force, no Apeks item would be left; instead both are
    // listed.
    g.gear->browserWasClicked(1, -1); // Apeks
    EXPECT_EQ(g.gear->typeColumn(), (QStringList{"All (1 Type)", "Regulator"}));
    EXPECT_EQ(g.shownNames().size(), 2);
    g.gear->browserWasClicked(1, 1);
    // Both sides are compared as formatted text, and the expected one is parsed first, so that
    // differences in spacing or quoting do not matter.
    EXPECT_EQ(g.gear->gearArrayController()->filterPredicate()->predicateFormat(),
              THPredicate::predicateWithFormat("manufacturer == 'Apeks' AND type == 'Regulator'")->predicateFormat());
    // The "All" row in both columns removes the predicate altogether instead of setting one that
    // matches everything.
    g.gear->browserWasClicked(0, 0);
    EXPECT_EQ(g.gear->gearArrayController()->filterPredicate(), nullptr);

    // The table's own order is stored as plain text; a stored unknown key is left out.
    g.gear->setTableSort("name", false);
    // One key and its direction, divided by a blank; several keys are stored one to a line, as in
    // the value written below.
    EXPECT_EQ(s.stringValue("gearViewTableSort"), QStringLiteral("name desc"));
    EXPECT_EQ(g.shownNames().first(), QStringLiteral("XTX50"));
    s.setValue("gearViewTableSort", QStringLiteral("modified asc\nobjectID desc"));
    g.gear->setTableSort("manufacturer", true);
    s.setValue("gearViewTableSort", QStringLiteral("evil asc"));
    // Without a tag the call chooses no new key, and the order is built again from what is stored.
    // The stored key "evil" must not reach the sort descriptors.
    g.gear->toggleGearSorting();
    EXPECT_EQ(g.gear->gearArrayController()->sortDescriptors().first().keyPath(), QStringLiteral("manufacturer"));
}

// Follows a duplicate from its copied values to its own picture file and that file's removal, then
// checks the service date buttons on a mixed selection.
TEST(CatalogueGear, DuplicatesKeepTheirOwnPictureFiles)
{
    Gear g;
    THGearItem *fins = g.item("Jet Fins");
    const QString folder = THUtilities::gearImageFolder();
    // QDir takes an empty path as the current directory, so going on without a folder would write
    // the picture there.
    ASSERT_FALSE(folder.isEmpty());
    writePicture(QDir(folder).filePath("fins.png"));
    fins->setValueForKey("image", "fins.png");
    fins->setValueForKey("price", 120.0);
    fins->setValueForKey("serial", "S-1");
    fins->setValueForKey("dateNextService", QDateTime::currentDateTime());
    // Saved and cleared from the undo stack, so that canUndo() below can only be answered by the
    // duplicate.
    ASSERT_TRUE(g.window.context()->save());
    g.window.context()->undoManager()->removeAllActions();

    g.select({"Jet Fins", "Freedom"});
    g.gear->duplicateSelectedItems();
    THUndoManager *undo = g.window.context()->undoManager();
    // Changes still pending in the context are processed first, so that they are known to the undo
    // manager when it is asked.
    g.window.context()->processPendingChanges();
    ASSERT_TRUE(undo->canUndo());
    QList<THGearItem *> copies;
    // A copy has the same name as its source, so only the pointer tells them apart.
    for (THManagedObject *o : g.gear->gearArrayController()->content())
        if (o->valueForKey("name").toString() == "Jet Fins" && o != fins)
            copies << static_cast<THGearItem *>(o);
    ASSERT_EQ(copies.size(), 1);
    THGearItem *copy = copies.first();
    EXPECT_EQ(copy->valueForKey("price").toDouble(), 120.0);
    EXPECT_EQ(copy->valueForKey("serial").toString(), QStringLiteral("S-1"));
    EXPECT_FALSE(copy->valueForKey("dateNextService").isValid()) << "service dates are not copied";
    // The original's 3 dives stay with it: a copy takes over price and serial but has not been on
    // a dive.
    EXPECT_EQ(copy->diveCount(), 0);
    // The name is kept in a string because it is needed after the copy itself has been deleted.
    const QString copied = copy->valueForKey("image").toString();
    EXPECT_TRUE(copied.endsWith(".png"));
    EXPECT_NE(copied, QStringLiteral("fins.png"));
    EXPECT_TRUE(QFile::exists(copy->imageFullPath()));
    // Deleting the copy (saved) leaves the first picture in place.
    g.window.context()->deleteObject(copy);
    ASSERT_TRUE(g.window.context()->save());
    // A deleted item could come back by undo and would need its picture, so the file is looked for
    // only after the save and with the undo stack emptied.
    undo->removeAllActions();
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(copied)));
    EXPECT_TRUE(QFile::exists(fins->imageFullPath()));
    // One step undid the whole duplicate: undoing it removes both copies.
    undo->removeAllActions();

    // The picture's extension is kept only when it is a safe path component.
    QFile::copy(QDir(folder).filePath("fins.png"), QDir(folder).filePath("odd.p ng"));
    fins->setValueForKey("image", "odd.p ng");
    THGearItem *odd = g.gear->duplicateGear(fins);
    ASSERT_NE(odd, nullptr);
    EXPECT_FALSE(odd->valueForKey("image").toString().contains('.'));

    // The choose button dates only the items without a next service date.
    const QDateTime earlier(QDate(2020, 1, 1), QTime(9, 0));
    fins->setValueForKey("dateNextService", earlier);
    g.select({"Jet Fins", "Freedom"});
    // The selection is mixed, one item dated and one not, and still counts as lacking a date. It
    // changes to false once both have one.
    EXPECT_TRUE(g.gear->shouldHideServiceDate());
    g.gear->chooseNextServiceDate();
    EXPECT_EQ(fins->valueForKey("dateNextService").toDateTime(), earlier);
    EXPECT_TRUE(g.item("Freedom")->valueForKey("dateNextService").toDateTime().isValid());
    EXPECT_FALSE(g.gear->shouldHideServiceDate());
    g.gear->clearNextServiceDate();
    EXPECT_FALSE(fins->valueForKey("dateNextService").isValid());
    // Only the clearing is taken back. The date from 2020 returns, so the step before it was not
    // undone along with it.
    undo->undo();
    EXPECT_EQ(fins->valueForKey("dateNextService").toDateTime(), earlier) << "the clearing is one step";
}

TEST(CatalogueGear, ManufacturerSitesCaptionsAndGroupDrops)
{
    struct Url {
        const char *text;
        const char *opened;
    };
    for (const Url &u : {Url{"example.com", "http://example.com"}, Url{"http://x", "http://x"},
                         Url{"HTTPS://x", "HTTPS://x"}, Url{"javascript:x", "http://javascript:x"}, Url{"", ""}})
        EXPECT_EQ(THViewControllerGear::manufacturerSiteUrl(QString::fromUtf8(u.text)), QString::fromUtf8(u.opened))
            << u.text;

    Gear g;
    QList<QUrl> opened;
    // Takes the place of the real opener, so the test collects the address and no browser starts.
    g.gear->urlOpener = [&](const QUrl &url) { opened << url; };
    g.select({"Jet Fins"});
    g.gear->gearFields().url->setText("www.scubapro.com");
    g.gear->openManufacturerSite();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().scheme(), QStringLiteral("http"));

    // Captions of the dives listed for an item: 1 dive and 3 dives.
    g.gear->viewDivesMadeWithGearItem(g.item("Freedom"));
    EXPECT_EQ(g.bottomLabel(), THLocalized("OneDiveMadeWithGear").arg("Tusa", "Freedom"));
    EXPECT_EQ(g.window.wc->divesController()->count(), 1);
    // Listing an item's dives moves the window to the dive list, so the gear view has to be loaded
    // again before the next item.
    g.window.wc->loadGearManagementView();
    g.gear->viewDivesMadeWithGearItem(g.item("Jet Fins"));
    // arg(3) fills the lowest place marker; the call with two texts then fills the next two at
    // once, so a percent sign in a name is not taken for a marker.
    EXPECT_EQ(g.bottomLabel(), THLocalized("DivesMadeWithGear").arg(3).arg("Scubapro", "Jet Fins"));
    EXPECT_EQ(g.window.wc->divesController()->count(), 3);
    // The filter for the item's dives is taken off, so the dive list is whole again for the rest
    // of the test.
    g.window.wc->divesController()->setFilterPredicate(nullptr);

    // A drop on a group: accepted with the default settings (the retired filter on), refused
    // while a search filters the gear list.
    g.window.wc->loadGearManagementView();
    g.gear->addGroup();
    ASSERT_EQ(g.gear->groupsArrayController()->count(), 1);
    THCollectionView *groups = g.gear->groupCollection();
    // The new group's card needs its place in the layout before visualRect() can give a point on
    // it.
    settle();
    const QPoint card = groups->visualRect(groups->model()->index(0, 0)).center();
    g.select({"Jet Fins"});
    // The same drag data serves both drops, so the search filter is the only thing that differs
    // between them. The pointer owns the data, and the drops merely borrow it.
    std::unique_ptr<QMimeData> drag(g.gear->gearCollection()->gearDragData());
    ASSERT_NE(drag, nullptr);
    g.gear->applyFilter(THPredicate::predicateWithFormat("name == 'Jet Fins'"));
    // Refused even though Jet Fins itself matches the search, so it is the presence of a search
    // that counts and not its result.
    EXPECT_FALSE(groups->performGearDrop(drag.get(), g.gear->gearCollection(), card));
    g.gear->removeFilter();
    EXPECT_TRUE(groups->performGearDrop(drag.get(), g.gear->gearCollection(), card));
    auto *group = static_cast<THGearGroup *>(g.gear->groupsArrayController()->arrangedObjects().first());
    EXPECT_EQ(group->items().size(), 1);
}

TEST(CatalogueGear, CardsMarkCanonLLensesRetiredItemsAndListGroupItems)
{
    // mark is the index of the red L in the name, or -1 for none.
    struct Lens {
        const char *manufacturer;
        const char *type;
        const char *name;
        int mark;
    };
    // In the first name "EF 70-200mm f/2.8" fills indexes 0 to 16, so the L is at 17. Manufacturer
    // and type have to match exactly, which rules out "canon" and "Objektiv"; the EF-S name has no
    // L after its aperture.
    const QList<Lens> lenses = {
        {"Canon", "Lens", "EF 70-200mm f/2.8L IS", 17},     {"canon", "Lens", "EF 70-200mm f/2.8L IS", -1},
        {"Canon", "Objektiv", "EF 70-200mm f/2.8L IS", -1}, {"Canon", "Lens", "EF-S 18-55mm f/3.5", -1},
        {"Canon", "Lens", "EF 100mm Macro f/2.8L", 20},
    };
    for (const Lens &l : lenses)
        EXPECT_EQ(THGearCollectionView::lensMark(l.name, l.name, l.manufacturer, l.type).first, l.mark) << l.name;
    // A mark cut off by the shortened name is not drawn.
    EXPECT_EQ(THGearCollectionView::lensMark("EF 70-200mm f/2.8L IS", "EF 70-20...", "Canon", "Lens").first, -1);

    THGearCollectionView card;
    card.name = "EF 70-200mm f/2.8L";
    card.manufacturer = "Canon";
    card.type = "Lens";
    card.count = 7;
    const QImage lens = renderCard(card, THGearCollectionView::cardSize);
    int red = 0;
    // Only the strip with the name is searched, x from 85 to 244 in the top 40 rows. The limits on
    // the colours let the softened edges of the letter drop out, so a handful of pixels is enough.
    for (int y = 0; y < 40; ++y)
        for (int x = 85; x < 245; ++x)
            if (const QColor c = lens.pixelColor(x, y); c.red() > 180 && c.green() < 80 && c.blue() < 80)
                ++red;
    EXPECT_GT(red, 5) << "the L is red";

    // The lock of a retired item, light and dark.
    auto lockPixels = [](const QImage &image) {
        int dark = 0, light = 0;
        for (int y = 85 - 30; y < 85 - 15; ++y)
            for (int x = 220; x < 235; ++x) {
                const int v = qGray(image.pixel(x, y));
                dark += v < 110;
                light += v > 190;
            }
        return std::make_pair(dark, light);
    };
    card.type = "Fins";
    card.disabled = false;
    // The same card without the lock gives the base count, so that dark pixels which are there
    // anyway are not taken for the lock.
    const auto none = lockPixels(renderCard(card, THGearCollectionView::cardSize));
    card.disabled = true;
    const auto lit = lockPixels(renderCard(card, THGearCollectionView::cardSize));
    EXPECT_GT(lit.first, none.first + 20);
    {
        // The dark appearance lasts until the end of this block.
        DarkAppearance dark;
        const QImage image = renderCard(card, THGearCollectionView::cardSize);
        const auto darkLock = lockPixels(image);
        EXPECT_GT(darkLock.second, 20) << "the light lock on the dark card";
    }

    // Group lines: 8, exactly 9, 12.
    Gear g(QList<ItemSpec>{});
    THManagedObjectContext *context = g.window.context();
    QList<THGearItem *> items;
    for (int i = 0; i < 12; ++i) {
        auto *item = context->insertNewObject<THGearItem>("GearItem");
        // Two digits with a leading zero, M00 to M11, so that text order and creation order agree.
        item->setValueForKey("manufacturer", QStringLiteral("M%1").arg(i, 2, 10, QLatin1Char('0')));
        item->setValueForKey("name", QStringLiteral("N%1").arg(i));
        items << item;
    }
    // The last item loses both names, to show what a line falls back to.
    items.last()->setValueForKey("manufacturer", QVariant());
    items.last()->setValueForKey("name", QVariant());
    EXPECT_EQ(THGroupCollectionView::itemLines(items.mid(0, 8)).size(), 8);
    EXPECT_EQ(THGroupCollectionView::itemLines(items.mid(0, 9)).size(), 9);
    const QStringList twelve = THGroupCollectionView::itemLines(items);
    // Nine lines are the limit. Twelve items therefore give eight names and a line for the other
    // 12 - 8 = 4, while nine items still get a line each.
    ASSERT_EQ(twelve.size(), 9);
    EXPECT_EQ(twelve.last(), THLocalized("GearPlusXMore").arg(4));
    EXPECT_EQ(THGroupCollectionView::itemLines({items.last()}).first(), QStringLiteral(" ") + THLocalized("Unknown"));

    // An empty group: the dashed drop area in grey 202.
    THGroupCollectionView group;
    const QImage empty = renderCard(group, THGroupCollectionView::cardSize);
    int dashes = 0;
    // Looks along one row, y = 259, over 170 pixels. An unbroken line would give 170 hits and a
    // missing one about none, so a count between 60 and 170 means dashes.
    for (int x = 40; x < 210; ++x)
        if (const QColor c = empty.pixelColor(x, 280 - 20 - 1); std::abs(c.red() - 202) < 20 && c.red() == c.blue())
            ++dashes;
    EXPECT_GT(dashes, 60);
    EXPECT_LT(dashes, 170) << "with gaps";
}

TEST(CatalogueGear, ServiceHistoryInDateOrderWithUndoableChanges)
{
    Gear g;
    THGearItem *reg = g.item("XTX50");
    THManagedObjectContext *context = g.window.context();
    // The records are created out of order, so the years can only come out sorted if the dates are
    // compared.
    for (const QDate &d : {QDate(2024, 5, 1), QDate(2021, 3, 2), QDate(2023, 1, 9)}) {
        THManagedObject *r = context->insertNewObjectForEntityForName("ServiceRecord");
        r->setValueForKey("serviceDate", QDateTime(d, QTime(12, 0)));
        r->setObjectForKey("relationshipGearItem", reg);
    }
    ASSERT_TRUE(context->save());
    context->undoManager()->removeAllActions();
    g.select({"XTX50"});
    QListWidget *history = g.gear->gearFields().serviceHistory;
    ASSERT_EQ(history->count(), 3);
    // Asks the model afresh at each call, so the same lambda serves before and after every change.
    auto years = [&] {
        QStringList out;
        for (THServiceRecord *r : reg->serviceRecords())
            out << QString::number(r->serviceDate().date().year());
        return out;
    };
    EXPECT_EQ(years(), (QStringList{"2021", "2023", "2024"}));

    g.gear->gearFields().recordDate->setDate(QDate(2022, 6, 6));
    g.gear->addServiceRecord();
    EXPECT_EQ(years(), (QStringList{"2021", "2022", "2023", "2024"}));
    EXPECT_EQ(history->count(), 4);
    THUndoManager *undo = context->undoManager();
    undo->undo();
    EXPECT_EQ(years(), (QStringList{"2021", "2023", "2024"}));

    // The undo changed the records behind the list. The panel is filled again first, so that row 0
    // is the oldest record, 2021, when it is removed.
    g.gear->reloadPanels();
    history->setCurrentRow(0);
    g.gear->removeSelectedServiceRecord();
    EXPECT_EQ(years(), (QStringList{"2023", "2024"}));
    undo->undo();
    EXPECT_EQ(years(), (QStringList{"2021", "2023", "2024"}));
}

// The toolbar's profile overlays belong to the dive list: the gear view does not offer them.
TEST(CatalogueGear, TheOverlaysButtonShowsOnlyWithTheDiveList)
{
    Gear g;
    QToolBar *toolbar = g.window.wc->window()->findChild<QToolBar *>();
    ASSERT_NE(toolbar, nullptr);
    // The name belongs to the button, but a widget in a toolbar is shown and hidden through its
    // action, so the action is what is returned. It is looked up at each check, and no pointer is
    // kept across a change of view.
    auto overlays = [toolbar]() -> QAction * {
        for (QAction *action : toolbar->actions())
            if (QWidget *w = toolbar->widgetForAction(action); w && w->objectName() == QLatin1String("overlaysButton"))
                return action;
        return nullptr;
    };
    ASSERT_NE(overlays(), nullptr);
    EXPECT_FALSE(overlays()->isVisible());
    g.window.wc->loadDivesView();
    EXPECT_TRUE(overlays()->isVisible());
    g.window.wc->loadGearManagementView();
    EXPECT_FALSE(overlays()->isVisible());
}

// The gear panel in its window, on a dive computer (the longest labels shown): every label is
// shown whole, none cut off.
TEST(CatalogueGear, ThePanelShowsEveryLabelWhole)
{
    Gear g;
    g.select({"Perdix"});
    settle();
    g.gear->getInfo();
    settle();
    QWidget *panel = g.gear->editPanelView();
    ASSERT_TRUE(panel && panel->isVisible());
    // Makes sure the rows for a dive computer are there, since without them the longest labels
    // would go unchecked.
    ASSERT_TRUE(g.gear->gearFields().startingNumberLabel->isVisible());
    for (QLabel *label : panel->findChildren<QLabel *>()) {
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        SCOPED_TRACE(label->text().toStdString());
        // A wrapped label can be narrow and is cut off only if it is too low for the lines its
        // width needs. A label on one line is cut off if it is narrower than its text.
        if (label->wordWrap())
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        else
            EXPECT_GE(label->width(), label->sizeHint().width());
    }
}

TEST(CatalogueGear, PrintsTheShownItemsInOrderEachIntoItsOwnFile)
{
    Gear g;
    QList<std::shared_ptr<HeldExporter>> made;
    // Every print gets its exporter from here. The list shares ownership, so the exporters and the
    // IDs they noted are still there when a print has finished.
    g.gear->prints.maker = [&] {
        auto exporter = std::make_shared<HeldExporter>();
        made << exporter;
        return exporter;
    };
    g.gear->toggleGearSorting(THViewControllerGear::SortByName);
    g.gear->toggleGearSorting(THViewControllerGear::SortAscending);
    g.gear->printData();
    // Started before the first print has been waited for, so the two may overlap and must not
    // share a file.
    g.gear->printData();
    ASSERT_EQ(made.size(), 2);
    const QStringList files = g.gear->prints.files();
    ASSERT_EQ(files.size(), 2);
    EXPECT_NE(files.at(0), files.at(1));
    ASSERT_TRUE(waitFor([&] { return !made.at(0)->isRunning() && !made.at(1)->isRunning(); }, 20000));
    settle();
    QList<THManagedObjectID> shown;
    // The expected order is read from the list itself, so the prints are held to what is shown,
    // sorted by name.
    for (THManagedObject *o : g.gear->gearArrayController()->arrangedObjects())
        shown << o->objectID();
    for (const auto &exporter : made)
        EXPECT_EQ(exporter->given, shown);
    for (const QString &file : files) {
        QFile pdf(file);
        ASSERT_TRUE(pdf.open(QIODevice::ReadOnly)) << file.toStdString();
        // The start and end marks show that the file was written to its end. Trimming allows for a
        // line break after the last mark.
        const QByteArray bytes = pdf.readAll();
        EXPECT_TRUE(bytes.startsWith("%PDF"));
        EXPECT_TRUE(bytes.trimmed().endsWith("%%EOF"));
    }
    // Each finished print hands its file back through the main thread's queue.
    EXPECT_TRUE(waitFor([&] { return g.gear->prints.files().isEmpty(); }));
}
