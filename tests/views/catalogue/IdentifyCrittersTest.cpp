/*
 * Drives the critter identification panel through its cells, search field and table, and checks
 * what ends up on the dive photos. The first three tests build a CrittersLogbook on a temporary
 * store, get a panel wired to its context and to a CritterRecorder, then act on rows and read back
 * cell states, relationships and the recorder's lists. The last test opens the same panel from the
 * inspector of a real window, so the app's own views answer it instead of the recorder. Row
 * numbers in the tests depend on the list being sorted by display name and on an extra row at the
 * top while there is search text.
 */
#include "THCatalogueTestSupport.h"

#include "app/THAppTestSupport.h"
#include "model/THCritter.h"
#include "model/THDiveImage.h"
#include "model/THUtilities+Factories.h"
#include "platform/store/THUndoManager.h"
#include "util/THUtilities.h"
#include "views/catalogue/critters/THTableViewCellCritter.h"
#include "views/catalogue/critters/THViewControllerIdentifyCritters.h"
#include "views/catalogue/kit/THThumbnailLoader.h"
#include "views/THContentViews.h"
#include "views/dives/THViewControllerDives.h"
#include "views/inspector/THInspectorCrittersTab.h"
#include "views/inspector/THInspectorPhotosTab.h"
#include "views/inspector/THViewControllerInspector.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>

using namespace THCatalogueTest;

namespace {

// A delegate of the test: writes down what the panel tells it and creates critters as the
// dive views do (found or made by name, put on the panel's photos).
class CritterRecorder : public THViewControllerIdentifyCrittersDelegate {
public:
    // One entry is added per call, so a choice over two photos adds two entries. The tests count
    // on this, as well as on the order of the photos.
    bool critterPickerDidUpdateImage(THViewControllerIdentifyCritters *, THDiveImage *image) override
    {
        updated << image;
        return true;
    }
    // The critter is made in the panel's own context and linked to its photos before returning,
    // which is why a new critter shows up as checked right after the click.
    bool critterPickerShouldCreateCritter(THViewControllerIdentifyCritters *picker, const QString &name) override
    {
        created << name;
        THCritter *critter = THUtilities::critterWithName(name, picker->moc());
        for (THDiveImage *image : picker->diveImages())
            image->addObjectForKey(QStringLiteral("relationshipDiveImageToCritter"), critter);
        return true;
    }
    QList<THDiveImage *> updated;
    QStringList created;
};

// Members are destroyed in reverse order, so the context goes before the store it was opened on. A
// panel keeps pointers into this object and must be declared after it in a test, so that it is
// destroyed first.
struct CrittersLogbook {
    CrittersLogbook()
    {
        context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, store.coordinator);
        context->setUndoManager(std::make_shared<THUndoManager>());
        dive = context->insertNewObjectForEntityForName(QStringLiteral("Dive"));
        // The ray with an empty name can be found by its species alone. The two "Rays" entries get
        // two separate category objects of the same name, since the loop inserts a new one for
        // each non-empty category.
        for (const auto &[name, species, category] :
             {std::tuple{"Manta Ray", "Mobula birostris", "Rays"},
              std::tuple{"Eagle Ray", "Aetobatus narinari", "Rays"}, std::tuple{"", "Raja clavata", ""},
              std::tuple{"Stingray", "Dasyatis", ""}, std::tuple{"Clownfish", "Amphiprion", "Reef fish"},
              std::tuple{"Lionfish", "Pterois", "Predatory"}}) {
            THManagedObject *critter = context->insertNewObjectForEntityForName(QStringLiteral("Critter"));
            critter->setValueForKey(QStringLiteral("name"), QString::fromUtf8(name));
            critter->setValueForKey(QStringLiteral("species"), QString::fromUtf8(species));
            // An empty category string starts with the terminating zero, so the critter is left
            // without a category rather than given a nameless one.
            if (*category) {
                THManagedObject *c = context->insertNewObjectForEntityForName(QStringLiteral("CritterCategory"));
                c->setValueForKey(QStringLiteral("name"), QString::fromUtf8(category));
                critter->setObjectForKey(QStringLiteral("relationshipCritterToCritterCategory"), c);
            }
            // The key is the display name, which falls back to the species: the unnamed ray is
            // stored under "Raja clavata".
            critters[static_cast<THCritter *>(critter)->displayName()] = static_cast<THCritter *>(critter);
        }
        for (const char *file : {"one.jpg", "two.jpg"}) {
            auto *image = context->insertNewObject<THDiveImage>(QStringLiteral("DiveImage"));
            image->setValueForKey(QStringLiteral("path"), QString::fromLatin1(file));
            image->setObjectForKey(QStringLiteral("relationshipDive"), dive);
            photos << image;
        }
        // Pending changes are flushed first and the undo stack is emptied after that, so that a
        // later undo in a test takes back the test's own step and not this setup.
        context->processPendingChanges();
        context->undoManager()->removeAllActions();
    }
    // The loader is shared by the whole process. Waiting here, before the members are destroyed,
    // keeps its running work from outliving the logbook.
    ~CrittersLogbook() { THThumbnailLoader::shared().waitForDone(); }
    // Photos, context and delegate are set before awakeFromNib, so the panel has them when it
    // wakes up. The caller owns the result.
    std::unique_ptr<THViewControllerIdentifyCritters> panel(const QList<THDiveImage *> &images)
    {
        auto p = std::make_unique<THViewControllerIdentifyCritters>();
        p->setDiveImages(images);
        p->setMoc(context.get());
        p->setDelegate(&recorder);
        p->awakeFromNib();
        return p;
    }
    // A null entry in the filtered list stands for the add-new row and is written as "+".
    static QStringList rows(const THViewControllerIdentifyCritters &p)
    {
        QStringList names;
        for (THCritter *c : p.filteredCritters())
            names << (c ? c->displayName() : QStringLiteral("+"));
        return names;
    }
    THAppTest::TemporaryStore store;
    std::unique_ptr<THManagedObjectContext> context;
    THManagedObject *dive = nullptr;
    QHash<QString, THCritter *> critters;
    QList<THDiveImage *> photos;
    CritterRecorder recorder;
};

}

TEST(IdentifyCritters, ChecksFollowThePhotosAndAChoiceTogglesAllOfThemAsOneStep)
{
    CrittersLogbook l;
    THCritter *manta = l.critters.value("Manta Ray");
    // One photo: the panel's own heading, checks only on or off.
    {
        // The link is made before the panel exists, so the first check states come from the photo
        // and not from a click.
        l.photos.at(0)->addObjectForKey("relationshipDiveImageToCritter", manta);
        auto p = l.panel({l.photos.at(0)});
        EXPECT_EQ(p->textFieldTitle()->text(), THLocalized("IdentifyCrittersTitle"));
        // "Raja clavata" sorts by its species among the names. This order puts Clownfish at row 0,
        // Eagle Ray at row 1 and Manta Ray at row 3, the indexes used below.
        EXPECT_EQ(CrittersLogbook::rows(*p),
                  (QStringList{"Clownfish", "Eagle Ray", "Lionfish", "Manta Ray", "Raja clavata", "Stingray"}));
        EXPECT_EQ(p->cellAtRow(3)->stateName(), "check_selected");
        EXPECT_EQ(p->cellAtRow(0)->stateName(), "check_unselected");
        EXPECT_TRUE(p->cellAtRow(0)->buttonCreate()->isHidden());
    }
    // Two photos, the manta on one of them: mixed; a click puts it on both, a second takes it off both.
    auto p = l.panel(l.photos);
    EXPECT_EQ(p->textFieldTitle()->text(), THLocalized("Select the critters in these photos to identify them."));
    EXPECT_EQ(p->cellAtRow(3)->stateName(), "check_mixed");
    p->toggleRow(3);
    EXPECT_EQ(p->cellAtRow(3)->stateName(), "check_selected");
    EXPECT_TRUE(l.photos.at(1)->containsObjectForKey("relationshipDiveImageToCritter", manta));
    // The delegate hears about both photos, including the first one, which already had the manta
    // before the click.
    EXPECT_EQ(l.recorder.updated, l.photos);
    p->toggleRow(3);
    EXPECT_EQ(p->cellAtRow(3)->stateName(), "check_unselected");
    EXPECT_FALSE(l.photos.at(0)->containsObjectForKey("relationshipDiveImageToCritter", manta));
    // Two choices over two photos: 2 + 2 = 4 entries.
    EXPECT_EQ(l.recorder.updated.size(), 4);
    // Each choice is one undo step over both photos; nothing was saved.
    l.context->undoManager()->undo();
    // Undo takes back the second click, so the manta is on both photos again, not on the first
    // alone as it was before the first click.
    EXPECT_TRUE(l.photos.at(0)->containsObjectForKey("relationshipDiveImageToCritter", manta));
    EXPECT_TRUE(l.photos.at(1)->containsObjectForKey("relationshipDiveImageToCritter", manta));
    EXPECT_TRUE(l.context->hasChanges());

    // From the keyboard: the current row and Space.
    p->show();
    p->tableView()->setFocus();
    // Row 1 is the Eagle Ray, which neither photo has yet, so Space has to add it.
    p->tableView()->setCurrentCell(1, 0);
    key(p->tableView(), Qt::Key_Space, Qt::NoModifier, " ");
    EXPECT_TRUE(l.photos.at(1)->containsObjectForKey("relationshipDiveImageToCritter", l.critters.value("Eagle Ray")));
}

TEST(IdentifyCritters, SearchOffersTheNewCritterFirstAndCreatingGoesToTheDelegate)
{
    CrittersLogbook l;
    auto p = l.panel({l.photos.at(0)});
    // Name, species (the ray with no name) and category, in any letter case.
    p->searchField()->setText("RAY");
    // "Raja clavata" is absent because neither its empty name nor its species contains "ray"; the
    // search for "raja" below finds it.
    EXPECT_EQ(CrittersLogbook::rows(*p), (QStringList{"+", "Eagle Ray", "Manta Ray", "Stingray"}));
    p->searchField()->setText("raja");
    EXPECT_EQ(CrittersLogbook::rows(*p), (QStringList{"+", "Raja clavata"}));
    // No name or species contains this text; the Lionfish matches through its category,
    // "Predatory".
    p->searchField()->setText("predat");
    EXPECT_EQ(CrittersLogbook::rows(*p), (QStringList{"+", "Lionfish"}));
    // The add-new row: the text, "Add new critter", its button; choosing the row does nothing.
    THTableViewCellCritter *add = p->cellAtRow(0);
    EXPECT_EQ(add->name(), "predat");
    EXPECT_EQ(add->species(), THLocalized("Add new critter"));
    EXPECT_FALSE(add->buttonCreate()->isHidden());
    EXPECT_TRUE(add->imageViewState()->isHidden());
    // The row has no critter behind it, so there is nothing to toggle and the delegate must not be
    // told of an update.
    p->toggleRow(0);
    EXPECT_TRUE(l.recorder.updated.isEmpty());
    // A reused cell is a critter row again.
    add->prepareForReuse();
    EXPECT_TRUE(add->buttonCreate()->isHidden());
    EXPECT_FALSE(add->imageViewState()->isHidden());
    p->searchField()->clear();
    // With the search text gone the add-new row goes too, leaving the six critters of the logbook.
    EXPECT_EQ(CrittersLogbook::rows(*p).size(), 6);

    // Create: the delegate gets the text; the new critter is listed and checked.
    p->searchField()->setText("Frogfish");
    // The add-new row stays even when no critter matches.
    EXPECT_EQ(CrittersLogbook::rows(*p), QStringList{"+"});
    p->cellAtRow(0)->buttonCreate()->click();
    EXPECT_EQ(l.recorder.created, QStringList{"Frogfish"});
    // The search text is still in the field after creation, so the list holds the add-new row and
    // the one match, now at row 1.
    EXPECT_EQ(CrittersLogbook::rows(*p), (QStringList{"+", "Frogfish"}));
    EXPECT_EQ(p->cellAtRow(1)->stateName(), "check_selected");
}

TEST(IdentifyCritters, ThumbnailsAreKeptByTheirWholePath)
{
    CrittersLogbook l;
    // The clownfish's own picture and the lionfish's photo share a file name in two folders.
    const QString own = QDir(THUtilities::critterImageFolder()).filePath("same.jpg");
    writePicture(own, {60, 60}, Qt::red);
    l.critters.value("Clownfish")->setValueForKey("image", "same.jpg");
    auto *photo = l.context->insertNewObject<THDiveImage>(QStringLiteral("DiveImage"));
    photo->setValueForKey("path", "same.jpg");
    photo->setObjectForKey("relationshipDive", l.dive);
    writePicture(photo->fullPath(), {60, 60}, Qt::green);
    photo->addObjectForKey("relationshipDiveImageToCritter", l.critters.value("Lionfish"));
    // Pictures kept by the shared loader from earlier work are dropped, so the ones checked here
    // are read from the files just written.
    THThumbnailLoader::shared().clear();

    // The panel is opened on another photo. The green picture reaches it through the Lionfish,
    // which has no image of its own but is linked to that photo.
    auto p = l.panel({l.photos.at(0)});
    // Pictures arrive some time after the panel is made. The test stops here if they don't, since
    // the pixel checks below would read null images.
    ASSERT_TRUE(waitFor([&] { return p->imageCache().contains(own) && p->imageCache().contains(photo->fullPath()); }));
    const QImage red = p->imageCache().value(own), green = p->imageCache().value(photo->fullPath());
    // The point lies at half the width and three quarters of the height, clear of the white square
    // that writePicture paints in the top-left corner (15 by 15 on a 60 by 60 picture) and of the
    // rounded corners.
    const QPoint centre(red.width() / 2, red.height() * 3 / 4);
    EXPECT_GT(qRed(red.pixel(centre)), 200);
    EXPECT_GT(qGreen(green.pixel(centre)), 100);
    // Low red shows that the second entry is not the Clownfish's red picture under another key.
    EXPECT_LT(qRed(green.pixel(centre)), 50);
    // Critters without a picture share the round placeholder; corners are transparent.
    EXPECT_TRUE(p->imageCache().contains("placeholder"));
    EXPECT_EQ(qAlpha(red.pixel(0, 0)), 0);
}

TEST(IdentifyCritters, TheInspectorsPhotosOpenThePanelAtThePointerAndFollowItsChanges)
{
    // Declared outside the callback that fills the logbook, because the checks at the end need the
    // same critter.
    THManagedObject *manta = nullptr;
    THShellTest::Window window([&](THShellTest::Logbook &l) {
        THManagedObject *dive = l.dive({{"diveNumber", 1}});
        THManagedObjectContext *context = dive->managedObjectContext();
        for (const char *file : {"A.jpg", "B.jpg"}) {
            THManagedObject *image = context->insertNewObjectForEntityForName("DiveImage");
            image->setValueForKey("path", QString::fromLatin1(file));
            dive->addObjectForKey("relationshipDiveImages", image);
        }
        manta = context->insertNewObjectForEntityForName("Critter");
        manta->setValueForKey("name", "Manta Ray");
    });
    THContentViews::registerContentViews();
    window.awake();
    auto *dives = static_cast<THViewControllerDives *>(window.wc->viewControllerDives());
    // The dive is selected before the inspector is opened, so that the inspector has a dive whose
    // photos it can show.
    window.wc->divesController()->setSelectionIndexes({0});
    dives->getInfo();
    settle();
    THViewControllerInspector *inspector = dives->inspectorController();
    ASSERT_NE(inspector, nullptr);
    auto *photos = dynamic_cast<THInspectorPhotosTab *>(inspector->tab(THViewControllerInspector::Photos));
    auto *critters = dynamic_cast<THInspectorCrittersTab *>(inspector->tab(THViewControllerInspector::Critters));
    ASSERT_TRUE(photos && critters);
    photos->refresh();
    ASSERT_EQ(photos->photoBrowser()->images().size(), 2);
    std::unique_ptr<QMenu> menu(photos->contextMenu());
    EXPECT_TRUE(menu->actions().first()->isEnabled());

    // Both photos into the panel, shown in its pop-up.
    photos->photoBrowser()->setSelectedRows({0, 1});
    photos->identifyCritters();
    settle();
    QWidget *popup = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == "identifyCrittersPopup" && w->isVisible())
            popup = w;
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->size(), QSize(350, 400));
    // The panel belongs to the pop-up, so this pointer is good only as long as the pop-up lives.
    auto *panel = popup->findChild<THViewControllerIdentifyCritters *>();
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->diveImages().size(), 2);

    // Reads the tab anew on each call and skips rows of other kinds, so the cast is made on
    // critter rows alone.
    const auto spotted = [&] {
        QStringList names;
        for (const THInspectorCrittersTab::Row &row : critters->crittersSpotted())
            if (row.kind == THInspectorCrittersTab::Row::Critter)
                names << static_cast<THCritter *>(row.critter)->displayName();
        return names;
    };
    // A choice: both photos carry the manta and the Critters tab lists it as spotted.
    panel->toggleRow(0);
    for (THDiveImage *image : panel->diveImages())
        EXPECT_TRUE(image->containsObjectForKey("relationshipDiveImageToCritter", manta));
    EXPECT_EQ(spotted(), QStringList{"Manta Ray"});

    // A new critter from the search goes on both photos, listed at once; one undo step takes it away.
    panel->searchField()->setText("Frogfish");
    panel->cellAtRow(0)->buttonCreate()->click();
    EXPECT_EQ(CrittersLogbook::rows(*panel), (QStringList{"+", "Frogfish"}));
    EXPECT_EQ(panel->cellAtRow(1)->stateName(), "check_selected");
    EXPECT_EQ(spotted(), (QStringList{"Frogfish", "Manta Ray"}));
    // The manta was chosen in an earlier step, so it stays when the Frogfish goes.
    window.context()->undoManager()->undo();
    inspector->refreshCritters();
    EXPECT_EQ(spotted(), QStringList{"Manta Ray"});
    popup->close();
    settle();
}
