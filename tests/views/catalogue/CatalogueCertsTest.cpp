/*
 * Runs the certification and diver views in a shown window over a small logbook and checks their
 * lists, labels, undo, prints and pictures. Two fixtures do the setup: each fills the logbook
 * through a lambda given to the window, awakes and shows the window, loads its view, lets it
 * settle and then empties the undo stack. The tests select objects through the array controllers,
 * call the view controllers' actions and read the outcome from the objects, the bottom label or
 * the files. Steps within a test build on what earlier steps left behind, so their order matters.
 * Pictures and prints finish later, so those checks wait for a condition first.
 */
#include "THCatalogueTestSupport.h"

#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "interchange/THPDFExporterGear.h"
#include "model/THCertification.h"
#include "model/THDiver.h"
#include "platform/THSettings.h"
#include "platform/store/THUndoManager.h"
#include "views/THContentViews.h"
#include "views/catalogue/certs/THCertCollectionView.h"
#include "views/catalogue/certs/THViewControllerCertifications.h"
#include "views/catalogue/divers/THViewControllerDivers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>

using namespace THCatalogueTest;
using THShellTest::Logbook;

namespace {

// One list feeds both the settings guard and the loop that unsets the keys, so a setting that can
// alter the sorting or a delete belongs here to start out unset.
const QStringList kCertSettings = {QStringLiteral("certSortCert"), QStringLiteral("certSortAttained"),
                                   QStringLiteral("certSortAsc"), QStringLiteral("certSortDesc"),
                                   QStringLiteral("confirmDelete")};

// One certification to insert. The year does double duty: 2019 gives the date 1 June 2019 at noon
// and the shop "Shop 2019", which the search test looks for.
struct CertSpec {
    const char *agency;
    const char *name;
    int year;
    int diver; // index into the divers, -1 none
    // How many dives get linked to it; 0 leaves a certification nobody dived under.
    int dives;
};

// The certification view over a logbook made from the specs. The agency path is a shared static,
// so the constructor saves it and the destructor puts it back; otherwise a test's path would leak
// into the next one.
struct Certs {
    explicit Certs(const QList<CertSpec> &specs, const QString &resource = QString())
        : guard(kCertSettings), window([&](Logbook &l) {
              // The order fixes what CertSpec::diver means: 0 is Ann, 1 is Bob.
              divers = {l.diver("Ann", "Reef"), l.diver("Bob", "Wreck")};
              for (const CertSpec &s : specs) {
                  THManagedObject *cert =
                      l.dive()->managedObjectContext()->insertNewObjectForEntityForName("Certification");
                  cert->setValueForKey("agency", QString::fromUtf8(s.agency));
                  cert->setValueForKey("name", QString::fromUtf8(s.name));
                  cert->setValueForKey("attained", QDateTime(QDate(s.year, 6, 1), QTime(12, 0)));
                  cert->setValueForKey("instructorShop", QStringLiteral("Shop %1").arg(s.year));
                  if (s.diver >= 0)
                      cert->setObjectForKey("relationshipDiver", divers.at(s.diver));
                  // The link is set from the dive's side, one dive per round.
                  for (int i = 0; i < s.dives; ++i)
                      l.dive()->setObjectForKey("relationshipCertification", cert);
              }
          })
    {
        // An invalid value stands for "not set", so the view, loaded further down, starts from its
        // own defaults and not from what an earlier run chose.
        for (const QString &key : kCertSettings)
            THSettings::shared().setValue(key, QVariant());
        previousResource = THViewControllerCertifications::agencyResourcePath();
        // Null, not empty, means "keep the current path"; a test that passes no resource therefore
        // works with the default one. The path must be swapped before the view is loaded and can
        // read it.
        if (!resource.isNull())
            THViewControllerCertifications::agencyResourcePath() = resource;
        THContentViews::registerContentViews();
        window.awake();
        window.wc->window()->resize(1200, 800);
        window.wc->window()->show();
        window.wc->loadCertificationsView();
        // A controller of another type gives null here, which the destructor allows for.
        certs = dynamic_cast<THViewControllerCertifications *>(window.wc->certsController());
        settle();
        // Loading and settling may have recorded changes. With the stack emptied, the first undo
        // in a test takes back that test's own step.
        window.context()->undoManager()->removeAllActions();
    }
    ~Certs()
    {
        THViewControllerCertifications::agencyResourcePath() = previousResource;
        // The controller's windows go while the main window still exists: the members, window
        // among them, are destroyed only after this body has run.
        if (certs)
            certs->removeWindows();
        window.wc->window()->hide();
    }
    // The names in the order and under the filter the view applies at the moment, since it reads
    // the arranged objects.
    QStringList shown() const
    {
        QStringList names;
        for (THManagedObject *o : certs->certsController()->arrangedObjects())
            names << o->valueForKey("name").toString();
        return names;
    }
    // Searches the controller's content, not the arranged list that shown() reads. The first match
    // wins, so names in the specs should be unique; an unknown name gives null.
    THCertification *cert(const QString &name) const
    {
        for (THManagedObject *o : certs->certsController()->content())
            if (o->valueForKey("name").toString() == name)
                return static_cast<THCertification *>(o);
        return nullptr;
    }
    QString bottomLabel() const { return window.wc->bottomStatisticsLabel()->text(); }

    THAppTest::SettingsGuard guard;
    // Must stay declared before window: members are built in declaration order, and window's
    // initialiser is handed the lambda that assigns this list.
    QList<THManagedObject *> divers;
    THShellTest::Window window;
    QString previousResource;
    THViewControllerCertifications *certs = nullptr;
};

// Draws the card off screen at its full size on opaque white, so places the card leaves unpainted
// read as white. A picture may not be ready on the first call; callers wait for resizedIcon() and
// render again.
QImage render(THSuperCollectionView &card)
{
    card.setFrame(QRect(QPoint(0, 0), THCertCollectionView::cardSize));
    QImage image(THCertCollectionView::cardSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    card.drawRect(painter);
    return image;
}

}

TEST(CatalogueCerts, SortingDefaultsAgenciesLabelsDivesSearchAndPrints)
{
    // Ann holds three cards, Two Star Diver has no diver, and the four years differ, so the order
    // by date has no ties. The path that does not exist leaves only the logbook's own agencies.
    Certs c({{"PADI", "Open Water Diver", 2015, 0, 1},
             {"PADI", "Rescue Diver", 2019, 0, 0},
             {"SSI", "Dive Guide", 2022, 0, 2},
             {"CMAS", "Two Star Diver", 2017, -1, 0}},
            QStringLiteral("/nonexistent/Certifications.plist"));
    ASSERT_NE(c.certs, nullptr);
    // Date attained, newest first; then by name.
    EXPECT_EQ(c.shown(), (QStringList{"Dive Guide", "Rescue Diver", "Two Star Diver", "Open Water Diver"}));
    // Changing the key keeps the direction: the list was descending by date and is now descending
    // by name, from T down to D.
    c.certs->toggleSorting(THViewControllerCertifications::SortByName);
    EXPECT_EQ(c.shown(), (QStringList{"Two Star Diver", "Rescue Diver", "Open Water Diver", "Dive Guide"}));
    EXPECT_TRUE(THSettings::shared().boolValue("certSortCert"));
    EXPECT_TRUE(THSettings::shared().boolValue("certSortDesc"));
    EXPECT_EQ(c.bottomLabel(), THLocalized("Certifications").arg(4));

    // The default box: on one of Ann's three cards clears the others; off leaves none; a card
    // without a diver touches nothing else. One undo step each.
    c.cert("Open Water Diver")->setValueForKey("isDefault", true);
    // Open Water Diver was marked directly on the object, so it is the call below that has to
    // clear it.
    c.certs->certsController()->setSelectedObjects({c.cert("Rescue Diver")});
    c.certs->setDefaultCertification(true);
    // Collects the marked cards from the whole content and sorts the names, so the comparisons do
    // not depend on the list's current sorting.
    auto defaults = [&] {
        QStringList on;
        for (THManagedObject *o : c.certs->certsController()->content())
            if (o->valueForKey("isDefault").toBool())
                on << o->valueForKey("name").toString();
        on.sort();
        return on;
    };
    EXPECT_EQ(defaults(), QStringList{"Rescue Diver"});
    // A single undo must both unmark Rescue Diver and mark Open Water Diver again; two separate
    // steps would leave one of them undone.
    c.window.context()->undoManager()->undo();
    EXPECT_EQ(defaults(), QStringList{"Open Water Diver"});
    c.certs->certsController()->setSelectedObjects({c.cert("Open Water Diver")});
    c.certs->setDefaultCertification(false);
    EXPECT_TRUE(defaults().isEmpty());
    // Dive Guide is Ann's and Two Star Diver is nobody's, so both may stay marked at once.
    c.cert("Dive Guide")->setValueForKey("isDefault", true);
    c.certs->certsController()->setSelectedObjects({c.cert("Two Star Diver")});
    c.certs->setDefaultCertification(true);
    EXPECT_EQ(defaults(), (QStringList{"Dive Guide", "Two Star Diver"}));

    // Agencies without the resource: the logbook's only; a typed one joins.
    EXPECT_TRUE(c.certs->cachedCerts().isEmpty());
    EXPECT_EQ(c.certs->certificationAgencies(), (QStringList{"CMAS", "PADI", "SSI"}));
    c.cert("Two Star Diver")->setValueForKey("agency", "aida");
    // CMAS disappears because its only card now says "aida". The order ignores case: sorted by
    // character code, the lower-case name would come last.
    EXPECT_EQ(c.certs->certificationAgencies(), (QStringList{"aida", "PADI", "SSI"}));

    // The dives made under a certification.
    c.certs->certsController()->setSelectedObjects({c.cert("Open Water Diver")});
    c.certs->viewDivesMadeWithSelectedCertification();
    EXPECT_EQ(c.bottomLabel(), THLocalized("OneDiveMadeWithCert").arg("Open Water Diver"));
    // One, as Open Water Diver's spec asks for a single linked dive.
    EXPECT_EQ(c.window.wc->divesController()->count(), 1);
    // The dive list is still narrowed to that certification; the filter is dropped before going
    // back so it does not linger.
    c.window.wc->divesController()->setFilterPredicate(nullptr);
    c.window.wc->loadCertificationsView();

    // The search: shop and agency; one card is "Certification".
    c.certs->applyFilter(THPredicate::predicateWithFormat("instructorShop == 'Shop 2019' OR agency == 'SSI'"));
    // Rescue Diver matches by its shop and Dive Guide by its agency.
    EXPECT_EQ(c.shown().size(), 2);
    c.certs->applyFilter(THPredicate::predicateWithFormat("instructorShop == 'Shop 2019'"));
    EXPECT_EQ(c.bottomLabel(), THLocalized("Certification"));
    c.certs->removeFilter();
    EXPECT_EQ(c.shown().size(), 4);

    // Two prints in a row: each its own whole file with the shown cards in order.
    c.certs->prints.maker = [] { return std::make_shared<THPDFExporterCerts>(); };
    c.certs->printData();
    c.certs->printData();
    // Copied before the wait, because the list empties as the prints finish and the names are
    // needed afterwards to open the files.
    const QStringList files = c.certs->prints.files();
    ASSERT_EQ(files.size(), 2);
    EXPECT_NE(files.at(0), files.at(1));
    ASSERT_TRUE(waitFor([&] { return c.certs->prints.files().isEmpty(); }, 20000));
    for (const QString &file : files) {
        QFile pdf(file);
        ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
        // The end marker is the last thing in a PDF, so a file cut short fails here; trimming
        // allows for a closing line break.
        EXPECT_TRUE(pdf.readAll().trimmed().endsWith("%%EOF"));
    }
}

TEST(CatalogueCerts, TheAgencyResourceOffersItsNames)
{
    const auto agencies = THViewControllerCertifications::readAgencyResource(":/catalogue/Certifications.plist");
    ASSERT_TRUE(agencies.contains("PADI"));
    EXPECT_EQ(agencies.value("PADI").first(), QStringLiteral("Open Water Diver"));
    EXPECT_TRUE(THViewControllerCertifications::readAgencyResource("/nonexistent").isEmpty());

    Certs c({{"PADI", "Open Water Diver", 2015, 0, 0}});
    // The logbook holds only PADI, so NAUI can come only from the resource.
    EXPECT_TRUE(c.certs->certificationAgencies().contains("NAUI"));
    c.certs->certsController()->setSelectedObjects({c.cert("Open Water Diver")});
    c.certs->agencyField()->setCurrentText("SSI");
    // Called by hand after the agency text is set, to refill the names: SSI gives as many as the
    // resource lists, an unknown agency none.
    c.certs->certificationTypeDidChange();
    EXPECT_EQ(c.certs->nameField()->count(), agencies.value("SSI").size());
    c.certs->agencyField()->setCurrentText("Unknown agency");
    c.certs->certificationTypeDidChange();
    EXPECT_EQ(c.certs->nameField()->count(), 0);
}

TEST(CatalogueCerts, CardsShowFrontElseBackElseThePlaceholderAndWellsKeepBothSides)
{
    Certs c({{"PADI", "Open Water Diver", 2015, 0, 0}});
    const QString folder = THUtilities::certificationImageFolder();
    writePicture(QDir(folder).filePath("f.png"), {300, 187}, Qt::red);
    writePicture(QDir(folder).filePath("b.png"), {300, 187}, Qt::green);

    struct Case {
        // An empty string means the card lacks that side.
        const char *front, *back;
        QColor centre;
    };
    for (const Case &k : {Case{"f.png", "", Qt::red}, Case{"", "b.png", Qt::green}, Case{"f.png", "b.png", Qt::red}}) {
        THCertCollectionView card;
        // Tests the first character: "" yields a null path, "f.png" the full path in the image
        // folder.
        card.cardFront = *k.front ? QDir(folder).filePath(k.front) : QString();
        card.cardBack = *k.back ? QDir(folder).filePath(k.back) : QString();
        render(card);
        ASSERT_TRUE(waitFor([&] { return !card.resizedIcon().isNull(); })) << k.front << k.back;
        const QColor centre = render(card).pixelColor(150, 140);
        EXPECT_EQ(centre.red() > 200, k.centre == Qt::red) << k.front << k.back;
        // The white ground has full green as well, so low red is needed to tell a green picture
        // from bare white.
        EXPECT_EQ(centre.green() > 100 && centre.red() < 100, k.centre == Qt::green) << k.front << k.back;
    }
    // None: the placeholder of the appearance, rebuilt on a change.
    THCertCollectionView none;
    const QImage light = render(none);
    QImage dark;
    {
        DarkAppearance appearance;
        // The change is announced by hand while the dark appearance is in force; the block's end
        // lifts it, and the next announcement is made after that.
        none.viewDidChangeEffectiveAppearance();
        dark = render(none);
    }
    none.viewDidChangeEffectiveAppearance();
    EXPECT_GT(qGray(light.pixel(150, 150)), 180);
    EXPECT_LT(qGray(dark.pixel(150, 150)), 120);

    // The wells: a new back leaves the front; Delete in the back well clears cardBack.
    THCertification *cert = c.cert("Open Water Diver");
    cert->setValueForKey("cardFront", "f.png");
    c.certs->certsController()->setSelectedObjects({cert});
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QDir(folder).filePath("b.png"))});
    c.certs->backWell()->changeImageWithPasteboard(&mime);
    EXPECT_EQ(cert->valueForKey("cardFront").toString(), QStringLiteral("f.png"));
    const QString back = cert->valueForKey("cardBack").toString();
    // The well stores a name of its own, not the dropped one: "b.png" does not end in "_back.png".
    EXPECT_TRUE(back.endsWith("_back.png")) << back.toStdString();
    EXPECT_TRUE(QFile::exists(cert->cardBackFullPath()));
    c.certs->backWell()->deleteKeyPressed();
    EXPECT_FALSE(cert->valueForKey("cardBack").isValid());
    EXPECT_EQ(cert->valueForKey("cardFront").toString(), QStringLiteral("f.png"));
}

namespace {

// The diver view over a logbook of count divers, D0, D1 and so on. A count of 0 leaves it to the
// window to supply the first one.
struct Divers {
    explicit Divers(int count)
        : window([&](Logbook &l) {
              for (int i = 0; i < count; ++i)
                  l.diver(QStringLiteral("D%1").arg(i), QStringLiteral("Diver"));
          })
    {
        THContentViews::registerContentViews();
        window.awake();
        window.wc->window()->show();
        window.wc->loadDiversView();
        divers = dynamic_cast<THViewControllerDivers *>(window.wc->diversController());
        settle();
        window.context()->undoManager()->removeAllActions();
    }
    QString bottomLabel() const { return window.wc->bottomStatisticsLabel()->text(); }
    THShellTest::Window window;
    THViewControllerDivers *divers = nullptr;
};

}

TEST(CatalogueDivers, LabelsNewAndDeletedDiversAndTheirPhotos)
{
    {
        // The window makes a first diver when there is none.
        Divers none(0);
        ASSERT_NE(none.divers, nullptr);
        const int n = none.divers->divers()->count();
        EXPECT_EQ(none.bottomLabel(), n == 1 ? THLocalized("DiverStatsOne") : THLocalized("DiverStats").arg(n));
    }
    // The empty logbook's window is already gone with its block, so the two fixtures never
    // overlap.
    Divers d(2);
    ASSERT_NE(d.divers, nullptr);
    // Later counts are taken relative to this one, so they hold whatever number the window starts
    // with.
    const int start = d.divers->divers()->count();
    EXPECT_EQ(d.bottomLabel(), THLocalized("DiverStats").arg(start));
    d.divers->newDiver();
    settle();
    EXPECT_EQ(d.divers->divers()->count(), start + 1);
    EXPECT_EQ(d.bottomLabel(), THLocalized("DiverStats").arg(start + 1));
    ASSERT_EQ(d.divers->selectedItems().size(), 1);
    // The divers from the fixture all have a first name, so a null one identifies the new diver.
    EXPECT_TRUE(d.divers->selectedItems().first()->valueForKey("firstName").isNull()) << "the new diver is selected";
    THUndoManager *undo = d.window.context()->undoManager();
    undo->undo();
    settle();
    EXPECT_EQ(d.divers->divers()->count(), start);

    // Two deleted at once, brought back by one undo.
    d.divers->divers()->setSelectionIndexes({0, 1});
    d.divers->deleteDiver();
    settle();
    EXPECT_EQ(d.divers->divers()->count(), start - 2);
    undo->undo();
    settle();
    EXPECT_EQ(d.divers->divers()->count(), start);

    // A photo for two divers: two files, two hashes; Delete clears the photo.
    QTemporaryDir dir;
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(writePicture(dir.filePath("me.png"), {80, 80}, Qt::magenta))});
    d.divers->divers()->setSelectionIndexes({0, 1});
    d.divers->photoWell()->changeImageWithPasteboard(&mime);
    // Taken while both are selected; the selection shrinks to one below, but both objects are
    // still needed.
    const QList<THManagedObject *> two = d.divers->selectedItems();
    ASSERT_EQ(two.size(), 2);
    const QString a = two.at(0)->valueForKey("photo").toString(), b = two.at(1)->valueForKey("photo").toString();
    // Both get the same picture, yet each needs a file name of its own, so that clearing one
    // diver's photo need not touch the other's.
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.endsWith(".png"));
    for (THManagedObject *diver : two) {
        EXPECT_TRUE(QFile::exists(diver->valueForKey("photoFullPath").toString()));
        EXPECT_EQ(diver->valueForKey("photoHash").toString().size(), 32);
    }
    d.divers->divers()->setSelectionIndexes({0});
    d.divers->refreshSelectedImage();
    // The well fills some time after the refresh, so deleting waits until there is an image to
    // clear.
    ASSERT_TRUE(waitFor([&] { return !d.divers->photoWell()->image().isNull(); }));
    d.divers->photoWell()->deleteKeyPressed();
    EXPECT_FALSE(two.at(0)->valueForKey("photo").isValid());
    EXPECT_TRUE(d.divers->photoWell()->image().isNull());
}
