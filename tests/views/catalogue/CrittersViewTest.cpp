/*
 * Runs the critters catalogue in a real main window and checks sorting, searching, photos, the
 * map, categories, cards, the XML export and deletion. The tests build a Critters, which creates
 * critters from a list of specs, lets a test add dives and photos while the logbook is being
 * filled, opens the view and empties the undo stack. A test then selects critters by display name,
 * calls the view controller and reads the panels, the store, the settings or the host's recorded
 * alerts and notifications. Selecting comes first in most steps, because the editing calls act on
 * the selected critters.
 */
#include "THCatalogueTestSupport.h"

#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "interchange/THCatalogueListReader.h"
#include "model/THCritter.h"
#include "model/THDiveImage.h"
#include "model/THDiveSite.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THUndoManager.h"
#include "util/THAnnotation.h"
#include "util/THUtilities.h"
#include "views/THContentViews.h"
#include "views/catalogue/critters/THCrittersCollectionView.h"
#include "views/catalogue/critters/THViewControllerCritters.h"
#include "views/catalogue/kit/THThumbnailLoader.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QXmlStreamReader>

using namespace THCatalogueTest;
using THShellTest::Logbook;

namespace {

// The settings handed to the fixture's guard: sort key, direction, table order, view mode and the
// question before deleting. A test that writes another setting has to add it here.
const QStringList kCritterSettings = {
    QStringLiteral("crittersSortName"),      QStringLiteral("crittersSortSpecies"),
    QStringLiteral("crittersSortCategory"),  QStringLiteral("crittersSortAsc"),
    QStringLiteral("crittersSortDesc"),      QStringLiteral("crittersTableSort"),
    QStringLiteral("THCrittersViewDefault"), QStringLiteral("warnBeforeDeletingItems")};

// One critter to create. An empty name is allowed, and the critter then goes by its species or,
// without that too, by "No Name".
struct CritterSpec {
    const char *name;
    const char *species;
    const char *category; // null: none
    double size; // < 0: none
};

// The critters window: the critters of specs (categories made once per name) on a logbook.
struct Critters {
    // more runs once the critters exist, so it may index made. It gets a fixture that is still
    // being built: the view is not there yet, so it should use nothing but the logbook and made.
    explicit Critters(const QList<CritterSpec> &specs, const std::function<void(Logbook &, Critters &)> &more = {})
        : guard(kCritterSettings), window([&](Logbook &l) {
              THManagedObjectContext *context = l.dive()->managedObjectContext();
              // Keeps one category object per name, so the two critters with "Rays" share it. The
              // category counts in the tests rely on this.
              QHash<QString, THManagedObject *> categories;
              for (const CritterSpec &s : specs) {
                  THManagedObject *critter = context->insertNewObjectForEntityForName("Critter");
                  critter->setValueForKey("name", QString::fromUtf8(s.name));
                  critter->setValueForKey("species", QString::fromUtf8(s.species));
                  // A critter without a size keeps the value unset, which is not the same as a
                  // size of 0.
                  if (s.size >= 0)
                      critter->setValueForKey("size", s.size);
                  if (s.category) {
                      const QString name = QString::fromUtf8(s.category);
                      if (!categories.contains(name)) {
                          categories[name] = context->insertNewObjectForEntityForName("CritterCategory");
                          categories[name]->setValueForKey("name", name);
                      }
                      critter->setObjectForKey("relationshipCritterToCritterCategory", categories[name]);
                  }
                  made << critter;
              }
              // Called after the loop, when made holds the critters in the order of specs.
              if (more)
                  more(l, *this);
          })
    {
        THContentViews::registerContentViews();
        window.awake();
        window.wc->window()->resize(1200, 800);
        window.wc->window()->show();
        window.wc->loadCrittersView();
        view = dynamic_cast<THViewControllerCritters *>(window.wc->crittersController());
        settle();
        // The filled logbook is the starting point; without this an undo in a test could reach
        // into the setup.
        window.context()->undoManager()->removeAllActions();
    }
    ~Critters()
    {
        if (view)
            view->removeWindows();
        // Thumbnails may still be loading in the background. They have to be finished before the
        // window and its logbook are destroyed.
        THThumbnailLoader::shared().waitForDone();
        window.wc->window()->hide();
    }
    // The critters in display order after filtering, by display name, since a critter may have no
    // name of its own.
    QStringList shown() const
    {
        QStringList names;
        for (THManagedObject *o : view->crittersController()->arrangedObjects())
            names << static_cast<THCritter *>(o)->displayName();
        return names;
    }
    // Searches the whole content, so a critter hidden by a search is found too. Gives null if
    // there is none, and the first one if several share a display name.
    THCritter *critter(const QString &displayName) const
    {
        for (THManagedObject *o : view->crittersController()->content())
            if (static_cast<THCritter *>(o)->displayName() == displayName)
                return static_cast<THCritter *>(o);
        return nullptr;
    }
    // Waits after the change, because the photo browser and the map are read straight after a
    // selection. The names must exist, as an unknown one would add a null.
    void select(const QStringList &names)
    {
        QList<THManagedObject *> objects;
        for (const QString &n : names)
            objects << critter(n);
        view->crittersController()->setSelectedObjects(objects);
        settle();
    }
    QString bottomLabel() const { return window.wc->bottomStatisticsLabel()->text(); }
    // Counts the objects of an entity in the store, whatever the view shows, so it also finds a
    // category no critter uses.
    int count(const QString &entity)
    {
        return int(window.context()->executeFetchRequest(THFetchRequest(entity)).size());
    }

    THAppTest::SettingsGuard guard;
    // In the order of specs. It has to be declared before window, because the fill lambda handed
    // to the window appends to it.
    QList<THManagedObject *> made;
    THShellTest::Window window;
    THViewControllerCritters *view = nullptr;
};

// Covers the cases the tests need: two critters in one category, one without a name or category,
// and two without a size. The species are in another order than the names, so sorting by either
// gives a different list.
const QList<CritterSpec> kReef = {{"Manta Ray", "Mobula birostris", "Rays", 4.5},
                                  {"Eagle Ray", "Aetobatus narinari", "Rays", -1},
                                  {"", "Hippocampus kuda", nullptr, -1},
                                  {"Clownfish", "Amphiprion ocellaris", "Reef fish", 0.11}};

// A photo of dive in its folder, named file, with an image event at time (< 0: none).
THDiveImage *photo(THManagedObject *dive, const QString &file, double time, bool writeFile = true)
{
    THManagedObjectContext *context = dive->managedObjectContext();
    auto *image = context->insertNewObject<THDiveImage>(QStringLiteral("DiveImage"));
    image->setValueForKey("path", file);
    image->setValueForKey("originalPath", QStringLiteral("/camera/DCIM/") + file);
    image->setObjectForKey("relationshipDive", dive);
    // The event is tied to both the dive and the photo. A photo without one has no time on the
    // dive, which the photo order treats as a case of its own.
    if (time >= 0) {
        THManagedObject *event = context->insertNewObjectForEntityForName("Event");
        event->setValueForKey("type", 14);
        event->setValueForKey("time", time);
        event->setObjectForKey("relationshipEventToDive", dive);
        image->setObjectForKey("relationshipDiveImageToEvent", event);
    }
    if (writeFile)
        writePicture(QDir(THUtilities::diveImageFolderForDive(dive)).filePath(file), {80, 60}, Qt::darkGreen);
    return image;
}

}

// Steps through the sort keys and directions, the search, and the separate order of the table,
// then reads the stored order back with a second controller.
TEST(CrittersView, SortKeysStayConsistentAndTheTableOrderSurvivesARelaunch)
{
    Critters c(kReef);
    ASSERT_NE(c.view, nullptr);
    // A first start: by category, then name, descending (no category last).
    EXPECT_EQ(c.shown(), (QStringList{"Clownfish", "Manta Ray", "Eagle Ray", "Hippocampus kuda"}));
    EXPECT_EQ(c.bottomLabel(), THLocalized("ShowingCritters").arg(4));

    struct Step {
        int tag;
        QStringList order;
        const char *key; // the one key setting that is on
        bool ascending;
    };
    // The steps build on each other, as a new key keeps the direction set before it: species
    // follows SortAscending and so starts with Aetobatus. The critter without a name is sorted by
    // name under its species, between Manta Ray and Eagle Ray.
    const QList<Step> steps = {
        {THViewControllerCritters::SortByName,
         {"Manta Ray", "Hippocampus kuda", "Eagle Ray", "Clownfish"},
         "crittersSortName",
         false},
        {THViewControllerCritters::SortAscending,
         {"Clownfish", "Eagle Ray", "Hippocampus kuda", "Manta Ray"},
         "crittersSortName",
         true},
        {THViewControllerCritters::SortBySpecies,
         {"Eagle Ray", "Clownfish", "Hippocampus kuda", "Manta Ray"},
         "crittersSortSpecies",
         true},
        {THViewControllerCritters::SortDescending,
         {"Manta Ray", "Hippocampus kuda", "Clownfish", "Eagle Ray"},
         "crittersSortSpecies",
         false},
        {THViewControllerCritters::SortByCategory,
         {"Clownfish", "Manta Ray", "Eagle Ray", "Hippocampus kuda"},
         "crittersSortCategory",
         false},
    };
    for (const Step &s : steps) {
        c.view->toggleSorting(s.tag);
        EXPECT_EQ(c.shown(), s.order) << s.tag;
        // Exactly one of the three keys may be on. The comparison is by text, because equal
        // literals need not have the same address.
        for (const char *key : {"crittersSortName", "crittersSortSpecies", "crittersSortCategory"})
            EXPECT_EQ(THSettings::shared().boolValue(QString::fromLatin1(key)), qstrcmp(key, s.key) == 0)
                << s.tag << key;
        EXPECT_EQ(THSettings::shared().boolValue("crittersSortAsc"), s.ascending) << s.tag;
        EXPECT_EQ(THSettings::shared().boolValue("crittersSortDesc"), !s.ascending) << s.tag;
    }

    // The window's search (name, species, category), then cleared.
    const auto search = [](const QString &text) {
        // The text is passed as an argument for each of the three places and is not pasted into
        // the format, so a quote in it cannot change the predicate.
        return THPredicate::predicateWithFormat("name CONTAINS[cd] %@ OR species CONTAINS[cd] %@ OR "
                                                "relationshipCritterToCritterCategory.name CONTAINS[cd] %@",
                                                {text, text, text});
    };
    c.view->applyFilter(search("ray"));
    EXPECT_EQ(c.shown(), (QStringList{"Manta Ray", "Eagle Ray"}));
    // Found by its species alone. It is no ray, so the new search must have replaced the last one
    // and not narrowed it.
    c.view->applyFilter(search("hippo"));
    EXPECT_EQ(c.shown(), QStringList{"Hippocampus kuda"});
    EXPECT_EQ(c.bottomLabel(), THLocalized("ShowingCritter"));
    c.view->removeFilter();
    EXPECT_EQ(c.shown().size(), 4);

    // The table keeps its own order; the collection's keys are left alone by it.
    c.view->switchView(THViewControllerCritters::TableMode);
    EXPECT_EQ(THSettings::shared().stringValue("THCrittersViewDefault"), "THCrittersViewTable");
    // Descending by species from Mobula to Aetobatus, the exact reverse of the ascending species
    // step above.
    c.view->setTableSort("species", false);
    EXPECT_EQ(c.shown(), (QStringList{"Manta Ray", "Hippocampus kuda", "Clownfish", "Eagle Ray"}));
    // Still the state the last sorting step left, by category and descending, although the table
    // is now sorted by species.
    EXPECT_TRUE(THSettings::shared().boolValue("crittersSortCategory"));
    EXPECT_FALSE(THSettings::shared().boolValue("crittersSortAsc"));

    // A relaunch opens the table in the stored order; a stored key the table lacks is not read.
    const auto relaunch = [&] {
        // A second controller on the same context stands in for a new start. It has only the
        // settings to take its mode and order from, and asking for the view makes it read them.
        auto again = std::make_unique<THViewControllerCritters>();
        again->setManagedObjectContext(c.window.context());
        again->view();
        QStringList keys;
        for (const THSortDescriptor &d : again->crittersController()->sortDescriptors())
            keys << d.keyPath() + (d.ascending() ? "+" : "-");
        return std::make_pair(again->mode(), keys);
    };
    EXPECT_EQ(relaunch(), std::make_pair(THViewControllerCritters::TableMode, QStringList{"species-"}));
    // The stored text has a key to a line. The first is no column of the table and is dropped
    // without taking the second with it.
    THSettings::shared().setValue("crittersTableSort", "image.@count asc\nname desc");
    EXPECT_EQ(relaunch().second, QStringList{"name-"});
}

// Follows a critter from its photos and dives to the browser, the map and the dive list, for one
// critter known from photos only and one known from a dive only.
TEST(CrittersView, PhotosInDiveAndMarkerOrderTheMapAndARemovedIdentification)
{
    QList<THDiveImage *> photos;
    QList<THManagedObject *> dives;
    Critters c(kReef, [&](Logbook &l, Critters &self) {
        THManagedObject *early = l.dive({{"rawDate", QDateTime(QDate(2024, 3, 1), QTime(9, 0))}});
        THManagedObject *late = l.dive({{"rawDate", QDateTime(QDate(2024, 5, 1), QTime(9, 0))}});
        THManagedObject *gps = l.site("Manta Point", "Indonesia");
        gps->setValueForKey("gpsLat", -8.79);
        gps->setValueForKey("gpsLon", 115.53);
        late->setObjectForKey("relationshipDiveSite", gps);
        // A site without coordinates, so the early dive must not give a pin.
        early->setObjectForKey("relationshipDiveSite", l.site("No Position", "Indonesia"));
        dives = {early, late};
        // Late dive: two with markers (50 s and 10 s), two without (z and a); early dive: one.
        photos = {photo(late, "m50.jpg", 50), photo(late, "m10.jpg", 10), photo(late, "z.jpg", -1),
                  photo(late, "a.jpg", -1), photo(early, "early.jpg", -1)};
        // All five photos show the manta ray. It is not linked to a dive itself, so its dives have
        // to be found through the photos.
        for (THDiveImage *p : photos)
            p->addObjectForKey("relationshipDiveImageToCritter", self.made.at(0));
        // The eagle ray was seen only on the early dive, whose site has no position.
        self.made.at(1)->addObjectForKey("relationshipCritterToDive", early);
    });
    const auto files = [](const QList<THDiveImage *> &images) {
        QStringList names;
        for (THDiveImage *i : images)
            names << i->valueForKey("path").toString();
        return names;
    };
    // The later dive comes first. Within it the photos without a marker lead, by file name,
    // followed by those with one by time, 10 s before 50 s.
    EXPECT_EQ(files(THViewControllerCritters::photosInOrder({c.critter("Manta Ray")})),
              (QStringList{"a.jpg", "z.jpg", "m10.jpg", "m50.jpg", "early.jpg"}));

    c.select({"Manta Ray"});
    EXPECT_EQ(files(c.view->photoBrowser()->images()).size(), 5);
    // The photos come from two dives, but only Manta Point has a position.
    ASSERT_EQ(c.view->mapSites().size(), 1);
    EXPECT_EQ(c.view->mapSites().first()->valueForKey("name").toString(), "Manta Point");
    // One pin, in view, never closer than the camera at 10,000 m.
    ASSERT_EQ(c.view->mapView()->annotations().size(), 1);
    EXPECT_NEAR(c.view->mapView()->annotations().first()->coordinate().latitude, -8.79, 1e-9);
    EXPECT_GE(c.view->mapView()->camera().altitude, THViewControllerCritters::minimumMapAltitude);
    c.select({"Eagle Ray"});
    EXPECT_TRUE(c.view->mapSites().isEmpty());
    EXPECT_TRUE(c.view->mapView()->annotations().isEmpty());
    // With nothing to show, the camera still keeps to the minimum altitude.
    EXPECT_GE(c.view->mapView()->camera().altitude, THViewControllerCritters::minimumMapAltitude);
    EXPECT_TRUE(c.view->photoBrowser()->images().isEmpty());

    // The identification goes from the selected photo only; one undo step brings it back.
    c.select({"Manta Ray"});
    // Row 1 in browser order is z.jpg, which is photos.at(2) in the order of creation.
    c.view->photoBrowser()->setSelectedRows({1});
    c.view->removeIdentification();
    EXPECT_FALSE(photos.at(2)->containsObjectForKey("relationshipDiveImageToCritter", c.critter("Manta Ray")));
    EXPECT_EQ(files(c.view->photoBrowser()->images()), (QStringList{"a.jpg", "m10.jpg", "m50.jpg", "early.jpg"}));
    c.window.context()->undoManager()->undo();
    EXPECT_TRUE(photos.at(2)->containsObjectForKey("relationshipDiveImageToCritter", c.critter("Manta Ray")));

    // Its dives in the dive list: the photos' dive and, for the eagle ray, its own.
    const auto listed = [&] {
        QList<THManagedObject *> shown = c.window.wc->divesController()->arrangedObjects();
        // Puts the dives in the order of the dives list, so that the comparison is about which
        // ones are shown and not about how the dive list sorts them.
        std::sort(shown.begin(), shown.end(), [&](auto *a, auto *b) { return dives.indexOf(a) < dives.indexOf(b); });
        return shown;
    };
    c.view->viewDivesForCritter(c.critter("Manta Ray"));
    // Four of the photos belong to the late dive, yet it is listed once: two dives in all.
    EXPECT_EQ(listed(), dives);
    EXPECT_EQ(c.bottomLabel(), THLocalized("DivesMadeWithCritter").arg(2).arg("Manta Ray"));
    // Showing the dives has moved the window to the dive list, so the critters view is loaded
    // again first.
    c.window.wc->loadCrittersView();
    c.view->viewDivesForCritter(c.critter("Eagle Ray"));
    EXPECT_EQ(listed(), QList<THManagedObject *>{dives.at(0)});
    EXPECT_EQ(c.bottomLabel(), THLocalized("OneDiveMadeWithCritter").arg("Eagle Ray"));
}

TEST(CrittersView, CategoriesMatchExactlyAndEachChangeIsOneUndoStep)
{
    Critters c(kReef);
    c.select({"Clownfish"});
    // "Reef" is only the beginning of the existing "Reef fish" and must not be taken for it;
    // "reef" below differs from it by case alone. Each gets a category of its own.
    c.view->setCategoryText("Reef");
    c.select({"Hippocampus kuda"});
    c.view->setCategoryText("reef");
    // The marker keeps a critter without a category apart from one whose category has an empty
    // name.
    const auto categoryOf = [&](const QString &n) {
        THManagedObject *category = c.critter(n)->objectForKey("relationshipCritterToCritterCategory");
        return category ? category->valueForKey("name").toString() : QStringLiteral("<none>");
    };
    EXPECT_EQ(categoryOf("Clownfish"), "Reef");
    EXPECT_EQ(categoryOf("Hippocampus kuda"), "reef");
    // "Reef fish" is still counted although its only critter has moved to "Reef": a category stays
    // when the last critter leaves it.
    EXPECT_EQ(c.count("CritterCategory"), 4); // Rays, Reef fish, Reef, reef

    // An empty text is a category too, made once.
    c.select({"Manta Ray", "Eagle Ray"});
    // Both rays are changed by one call, which makes one category and one undo step.
    c.view->setCategoryText("");
    EXPECT_EQ(categoryOf("Manta Ray"), "");
    EXPECT_EQ(categoryOf("Eagle Ray"), "");
    c.select({"Clownfish"});
    c.view->setCategoryText("");
    // The clownfish joins the empty category made for the rays, so the count stays at 4 + 1 = 5.
    EXPECT_EQ(c.count("CritterCategory"), 5);
    EXPECT_EQ(c.view->categoryField()->currentText(), "");

    // Undo: the clownfish goes back to "Reef"; then both rays to "Rays" and the empty category goes.
    c.window.context()->undoManager()->undo();
    EXPECT_EQ(categoryOf("Clownfish"), "Reef");
    c.window.context()->undoManager()->undo();
    EXPECT_EQ(categoryOf("Manta Ray"), "Rays");
    EXPECT_EQ(categoryOf("Eagle Ray"), "Rays");
    EXPECT_EQ(c.count("CritterCategory"), 4);

    // A committed size is a plain number; text that is not one changes nothing.
    c.select({"Eagle Ray"});
    // The order matters: "lots" has to leave the 2.5 of the round before it, and only the empty
    // text then clears the size.
    for (const auto &[typed, stored] : {std::pair<QString, QVariant>{"2.5", 2.5}, {"lots", 2.5}, {"", QVariant()}}) {
        c.view->sizeField()->setText(typed);
        // setText() resets the modified flag and does not emit editingFinished(), so both are done
        // by hand to act like a user who typed and left the field.
        c.view->sizeField()->setModified(true);
        Q_EMIT c.view->sizeField()->editingFinished();
        EXPECT_EQ(c.critter("Eagle Ray")->valueForKey("size"), stored) << typed.toStdString();
    }
}

// Covers what a card shows for missing, normal and overlong texts and for 0, 1 and 12 dives, then
// the way from a critter's own picture back to its photo.
TEST(CrittersView, CardsShowNamesCountsAndPicturesAndTheWellClearsEverySelectedPicture)
{
    QString photoPath;
    Critters c({{"", "", nullptr, -1},
                {"Blue-ringed octopus of the southern reefs, far too long for a card",
                 "Hapalochlaena lunulata "
                 "with a species text that runs on",
                 nullptr, -1},
                {"Nudibranch", "Chromodoris", nullptr, -1},
                {"Turtle", "Chelonia mydas", nullptr, -1}},
               [&](Logbook &l, Critters &self) {
                   THManagedObject *dive = l.dive();
                   self.made.at(2)->addObjectForKey("relationshipCritterToDive", dive);
                   // Twelve separate dives, since the count on the card is that of the linked
                   // dives.
                   for (int i = 0; i < 12; ++i)
                       self.made.at(3)->addObjectForKey("relationshipCritterToDive", l.dive());
                   THDiveImage *image = photo(dive, "nudi.jpg", -1);
                   image->addObjectForKey("relationshipDiveImageToCritter", self.made.at(2));
                   photoPath = image->fullPath();
               });
    struct Case {
        const char *critter;
        const char *name;
        const char *species;
        QString count;
    };
    for (const Case &k : {Case{"No Name", "No Name", "No Species", THLocalized("CritterCountNone")},
                          Case{"Nudibranch", "Nudibranch", "Chromodoris", THLocalized("CritterCountOne")},
                          Case{"Turtle", "Turtle", "Chelonia mydas", THLocalized("CritterCount").arg(12)}}) {
        THCrittersCollectionView card;
        card.bindToObject(c.critter(k.critter));
        EXPECT_EQ(card.name, k.name);
        EXPECT_EQ(card.species, k.species);
        EXPECT_EQ(THCrittersCollectionView::countText(card.count), k.count) << k.critter;
    }
    // A critter seen only in a photo shows the photo.
    THCrittersCollectionView seen;
    // This critter has no picture of its own yet, so the card falls back to the photo it is
    // identified in.
    seen.bindToObject(c.critter("Nudibranch"));
    EXPECT_EQ(seen.image, photoPath);
    // A long name is fitted with "..." (the card draws it so).
    const QString longName =
        c.critter("Blue-ringed octopus of the southern reefs, far too long for a card")->displayName();
    // The width left for the name is 300 - 90 = 210. The full text is far wider, so the fitted one
    // has to be shorter and end in dots.
    const QString fitted =
        THSuperCollectionView::fitString(longName, 300 - 90, THSuperCollectionView::boldSystemFont(12));
    EXPECT_TRUE(fitted.endsWith("...") && fitted.size() < longName.size()) << fitted.toStdString();

    // Two critters with their own pictures: Delete in the well clears both as one step; the
    // files go once the saved step can no longer be undone.
    const QString folder = THUtilities::critterImageFolder();
    c.critter("Turtle")->setValueForKey("image", "t.jpg");
    c.critter("Nudibranch")->setValueForKey("image", "n.jpg");
    writePicture(QDir(folder).filePath("t.jpg"));
    writePicture(QDir(folder).filePath("n.jpg"));
    // The pictures are saved and the undo stack emptied, so the Delete below is the only step that
    // can still be undone.
    ASSERT_TRUE(c.window.context()->save());
    c.window.context()->undoManager()->removeAllActions();
    c.select({"Turtle", "Nudibranch"});
    // The well is given the focus first, as it would have when a user presses the key.
    c.view->imageView()->setFocus();
    key(c.view->imageView(), Qt::Key_Delete);
    EXPECT_TRUE(c.critter("Turtle")->valueForKey("image").isNull());
    EXPECT_TRUE(c.critter("Nudibranch")->valueForKey("image").isNull());
    // The files are checked only after the save and the emptied undo stack: until then an undo
    // could bring back the names and would need them.
    ASSERT_TRUE(c.window.context()->save());
    c.window.context()->undoManager()->removeAllActions();
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath("t.jpg")));
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath("n.jpg")));
    // The nudibranch shows its photo again.
    THCrittersCollectionView back;
    back.bindToObject(c.critter("Nudibranch"));
    EXPECT_EQ(back.image, photoPath);
}

TEST(CrittersView, ExportWritesTheCrittersListTheImportReadsBack)
{
    // 0.125 is an exact tie at two decimals, and the export must write it as 0.13. The third
    // critter also has control characters, markup characters and quotes, each of which needs its
    // own treatment in XML.
    Critters c({{"Manta Ray", "Mobula birostris", "Rays", 4.5},
                {"", "Hippocampus kuda", nullptr, -1},
                {"Bell\x01 \x1F"
                 "fish",
                 "Tetrapturus & <co>", "Odd \"fish\"", 0.125}});
    QTemporaryDir dir;
    const QString path = dir.filePath("critters.xml");
    // The literal is split after \x1F because a hex escape takes in every hex digit that follows,
    // and the f of "fish" is one. The selection is not in the order the file is expected to have.
    c.select({"Manta Ray", "Hippocampus kuda",
              "Bell\x01 \x1F"
              "fish"});
    ASSERT_TRUE(c.view->writeSelectedCritters(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Read as raw bytes, so indentation, line breaks and the final newline are all part of the
    // comparison.
    const QByteArray written = file.readAll();
    // Ordered by display name; the name as stored (empty); no size "0.00"; control characters left out.
    EXPECT_EQ(written.toStdString(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                     "<!DOCTYPE critters SYSTEM \"https://thalvon.org/dtd/thalvon_critters.dtd\">\n"
                                     "<critters>\n"
                                     "  <schema>1.0.0</schema>\n"
                                     "  <critter>\n"
                                     "    <name>Bell fish</name>\n"
                                     "    <species>Tetrapturus &amp; &lt;co&gt;</species>\n"
                                     "    <size>0.13</size>\n"
                                     "    <category>Odd &quot;fish&quot;</category>\n"
                                     "  </critter>\n"
                                     "  <critter>\n"
                                     "    <name></name>\n"
                                     "    <species>Hippocampus kuda</species>\n"
                                     "    <size>0.00</size>\n"
                                     "    <category></category>\n"
                                     "  </critter>\n"
                                     "  <critter>\n"
                                     "    <name>Manta Ray</name>\n"
                                     "    <species>Mobula birostris</species>\n"
                                     "    <size>4.50</size>\n"
                                     "    <category>Rays</category>\n"
                                     "  </critter>\n"
                                     "</critters>\n");
    // An extra check that runs only where the tool is installed. It tests that the file is
    // well-formed, and --nonet keeps it from fetching the DTD.
    if (const QString xmllint = QStandardPaths::findExecutable("xmllint"); !xmllint.isEmpty()) {
        EXPECT_EQ(QProcess::execute(xmllint, {"--noout", "--nonet", path}), 0);
    }
    QList<THCrittersListEntry> read;
    // The import has to accept the file just written, and the entries come back in file order:
    // Bell fish, Hippocampus kuda, Manta Ray.
    ASSERT_EQ(THCatalogueListReader::readCrittersList(path, &read).status, THCatalogueListReader::Status::Read);
    ASSERT_EQ(read.size(), 3);
    EXPECT_EQ(read.at(1).species, "Hippocampus kuda");
    EXPECT_EQ(read.at(2).size, 4.5);
    EXPECT_EQ(read.at(2).category, "Rays");
    EXPECT_EQ(c.window.host.notifications.last(),
              qMakePair(THLocalized("ExportComplete"), THLocalized("CritterExportComplete").arg(3)));

    c.select({"Manta Ray"});
    // Written over the first file, so an existing file does not stop the export.
    ASSERT_TRUE(c.view->writeSelectedCritters(path));
    EXPECT_EQ(c.window.host.notifications.last().second, THLocalized("CritterExportCompleteOne"));

    // A file that cannot be written: the alert, no notification, nothing left behind.
    const qsizetype posted = c.window.host.notifications.size();
    // The folder does not exist, and the export must fail rather than create it.
    EXPECT_FALSE(c.view->writeSelectedCritters(dir.filePath("missing/critters.xml")));
    ASSERT_FALSE(c.window.host.alerts.isEmpty());
    EXPECT_EQ(c.window.host.alerts.last().messageText, THLocalized("ErrorWritingXML"));
    EXPECT_EQ(c.window.host.notifications.size(), posted);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing")));
}

// Starts from an empty logbook and goes through creating, undoing and deleting critters, and the
// panel that belongs to the table mode.
TEST(CrittersView, NewItemDeleteAndTheEmptyLogbook)
{
    Critters c({});
    EXPECT_EQ(c.view->crittersCollection()->emptyText(), THLocalized("CollectionNoCritters"));
    EXPECT_EQ(c.bottomLabel(), THLocalized("ShowingCritters").arg(0));

    // A new critter is selected, counted, saved and one undo step.
    c.view->newItem();
    settle();
    EXPECT_EQ(c.shown(), QStringList{"No Name"});
    EXPECT_EQ(c.view->selectedItems().size(), 1);
    // newItem() saves by itself, and the undo below still works after that save.
    EXPECT_FALSE(c.window.context()->hasChanges());
    EXPECT_EQ(c.bottomLabel(), THLocalized("ShowingCritter"));
    c.window.context()->undoManager()->undo();
    EXPECT_EQ(c.count("Critter"), 0);
    c.view->newItem();
    c.view->newItem();
    settle();

    // Delete acts in the table only, after asking.
    c.view->crittersController()->setSelectionIndexes({0, 1});
    // With the question switched off, a delete that is allowed goes straight through, so the count
    // left at 2 below comes from the mode and not from an unanswered question.
    THSettings::shared().setValue("warnBeforeDeletingItems", false);
    c.view->deleteSelectedItems();
    EXPECT_EQ(c.count("Critter"), 2);
    c.view->switchView(THViewControllerCritters::TableMode);
    // The selection is set again after the switch, so the deletion does not depend on it being
    // carried over between the modes.
    c.view->crittersController()->setSelectionIndexes({0, 1});
    c.view->deleteSelectedItems();
    EXPECT_EQ(c.count("Critter"), 0);
    settle();
    EXPECT_EQ(c.bottomLabel(), THLocalized("ShowingCritters").arg(0));

    // The floating panel in the table mode.
    c.view->newItem();
    c.view->getInfo();
    ASSERT_NE(c.view->currentPanel(), nullptr);
    EXPECT_EQ(c.view->currentPanel()->windowTitle(), THLocalized("Edit Critter Details"));
    // The floating panel belongs to the table mode, so switching to the collection has to leave no
    // current panel.
    c.view->switchView(THViewControllerCritters::CollectionMode);
    EXPECT_EQ(c.view->currentPanel(), nullptr);
}
