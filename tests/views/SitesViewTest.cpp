/*
 * Drives the dive site screens in a real window: collection cards, table with browser, map, edit
 * panel and export. The Sites fixture fills a logbook, opens the site view and clears the undo
 * stack, so an undo in a test takes back that test's own step. Most expected numbers follow from
 * the index arithmetic in fillSitesLogbook(), and changing it shifts counts in several tests.
 * Tests act through the site controller and then compare the array controller, the store, the
 * settings and the labels, with settle() or waitFor() where the result arrives through the event
 * loop.
 */
#include "catalogue/THCatalogueTestSupport.h"

#include "app/THAppTestSupport.h"
#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THUndoManager.h"
#include "util/THUtilities.h"
#include "views/THContentViews.h"
#include "views/catalogue/sites/THSiteCollectionView.h"
#include "views/catalogue/sites/THViewControllerSites.h"
#include "views/map/THGeocoder.h"
#include "views/map/THMapView.h"

#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>

using namespace THCatalogueTest;
using THShellTest::Logbook;

namespace {

// Handed to the settings guard of the fixture. A setting that a test here writes belongs in this
// list, so that one test's choice does not reach the next.
const QStringList kSiteSettings = {QStringLiteral("THSiteViewCollection"),
                                   QStringLiteral("siteSortName"),
                                   QStringLiteral("siteSortCountry"),
                                   QStringLiteral("siteSortCount"),
                                   QStringLiteral("siteSortRating"),
                                   QStringLiteral("siteSortAsc"),
                                   QStringLiteral("siteSortDesc"),
                                   QStringLiteral("sitesViewTableSort"),
                                   QStringLiteral("warnBeforeDeletingItems"),
                                   QStringLiteral("units"),
                                   QStringLiteral("enableNotifications")};

// Sites take a country by i % 4 and a location by i % 3, so each pairing comes back every 12
// sites. Bonaire with West is 5, 17 and 29. Each country has ten sites.
const char *const kCountries[] = {"Australia", "Bonaire", "Egypt", "Mexico"};
const char *const kLocations[] = {"North", "South", "West"};

// The logbook of the sites tests: 40 sites over four countries and three locations each, 200
// dives spread unevenly over the first 36 (the last four have none), every other site with a
// position.
void fillSitesLogbook(Logbook &l)
{
    QList<THManagedObject *> sites;
    THManagedObjectContext *context = nullptr;
    for (int i = 0; i < 40; ++i) {
        THManagedObject *site =
            l.site(QStringLiteral("Site %1").arg(i, 2, 10, QLatin1Char('0')), QString::fromLatin1(kCountries[i % 4]));
        site->setValueForKey(QStringLiteral("location"), QString::fromLatin1(kLocations[i % 3]));
        // Even sites get a position, which leaves 20 pins. Even numbers fall on Australia and
        // Egypt, so no site of Bonaire or Mexico has one. The last, Site 38, lies at longitude
        // 178, still inside the range of 180.
        if (i % 2 == 0) {
            site->setValueForKey(QStringLiteral("gpsLat"), -10.0 - i * 0.5);
            site->setValueForKey(QStringLiteral("gpsLon"), 140.0 + i);
        }
        sites << site;
        context = site->managedObjectContext();
    }
    for (int k = 0; k < 200; ++k) {
        // Site i gets about i / 6 + 2 dives, so the counts differ.
        const int i = (k * 7 + k / 36) % 36;
        THManagedObject *dive = l.dive({{QStringLiteral("rating"), (k + i) % 5 + 1},
                                        {QStringLiteral("maxDepth"), 10.0 + i},
                                        {QStringLiteral("averageDepth"), 6.0 + i}});
        dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), sites.at(i));
    }
    Q_UNUSED(context)
}

// A window opened on the site view, with helpers that look things up by site name. With
// clearSettings false no guard is made, and the window starts from the settings that an earlier
// one left behind.
struct Sites {
    explicit Sites(const std::function<void(Logbook &)> &fill = fillSitesLogbook, bool clearSettings = true)
        : guard(clearSettings ? std::make_unique<THAppTest::SettingsGuard>(kSiteSettings) : nullptr), window(fill)
    {
        // The content views are registered before the window wakes and loads the site view, which
        // is then found through siteController(). The cast gives null if another kind of
        // controller is there, and the first test checks for that.
        THContentViews::registerContentViews();
        window.awake();
        window.wc->window()->resize(1300, 900);
        window.wc->window()->show();
        window.wc->loadSiteManagementView();
        sites = dynamic_cast<THViewControllerSites *>(window.wc->siteController());
        settle();
        // Filling the logbook may leave undo steps behind; with them gone, undo() in a test
        // reaches just what the test did.
        window.context()->undoManager()->removeAllActions();
    }
    ~Sites()
    {
        // The controller's own windows are closed while the main window still exists.
        if (sites)
            sites->removeWindows();
        window.wc->window()->hide();
    }
    THArrayController *controller() const { return sites->sitesControllerCollection(); }
    // The sites as the controller arranges them, so in the current order and after the current
    // filter.
    QList<THDiveSite *> shown() const
    {
        QList<THDiveSite *> list;
        for (THManagedObject *o : controller()->arrangedObjects())
            list << static_cast<THDiveSite *>(o);
        return list;
    }
    QStringList shownNames() const
    {
        QStringList names;
        for (THDiveSite *s : shown())
            names << s->valueForKey(QStringLiteral("name")).toString();
        return names;
    }
    THDiveSite *site(const QString &name) const
    {
        // Searches content() and not arrangedObjects(), so sorting plays no part. An unknown name
        // gives null.
        for (THManagedObject *o : controller()->content())
            if (o->valueForKey(QStringLiteral("name")).toString() == name)
                return static_cast<THDiveSite *>(o);
        return nullptr;
    }
    void select(const QStringList &names)
    {
        QList<THManagedObject *> objects;
        // Each name has to exist, since a null from site() would go into the selection as it is.
        for (const QString &n : names)
            objects << site(n);
        controller()->setSelectedObjects(objects);
    }
    int siteCount()
    {
        // Asks the context by a fetch and not the controller, so the count does not rest on what
        // the view shows.
        return int(window.context()->executeFetchRequest(THFetchRequest(QStringLiteral("DiveSite"))).size());
    }
    QString bottomLabel() const { return window.wc->bottomStatisticsLabel()->text(); }

    // A relaunch keeps the settings of the window before it.
    std::unique_ptr<THAppTest::SettingsGuard> guard;
    // Declared after the guard, so the guard acts on the settings before the window is built and
    // is destroyed after the window has gone.
    THShellTest::Window window;
    // Belongs to the window controller; the fixture just borrows it.
    THViewControllerSites *sites = nullptr;
};

// Each value's neighbour pairs all hold.
template <typename F> bool ordered(const QList<THDiveSite *> &sites, F inOrder)
{
    // Neighbours are enough because the orders used here are transitive. A list of none or one
    // passes, and so does a list of equal values when the test is <= or >=, which is why callers
    // also compare the first with the last or check a known value.
    for (qsizetype i = 1; i < sites.size(); ++i)
        if (!inOrder(sites.at(i - 1), sites.at(i)))
            return false;
    return true;
}

// Draws a card off screen at its fixed size on a white ground, so that two states can be compared
// pixel by pixel.
QImage render(THSuperCollectionView &card)
{
    card.setFrame(QRect(QPoint(0, 0), THSiteCollectionView::cardSize));
    QImage image(THSiteCollectionView::cardSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    card.drawRect(painter);
    return image;
}

// A JPEG carrying a GPS position written by the exiv2 tool.
QString gpsPicture(const QString &path, const QColor &colour)
{
    // The plain picture is written first and the tool then adds the tags to that same file. The
    // position is given in degrees, minutes and seconds: 12 + 30/60 is 12.5 north, and 70 + 6/60
    // is 70.1 west, read back as -70.1.
    writePicture(path, {64, 48}, colour);
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("exiv2"));
    // EXPECT is used because the function returns a value, which rules out gtest's ASSERT macros.
    EXPECT_FALSE(tool.isEmpty()) << "the exiv2 tool is installed by scripts/deps.sh";
    QProcess process;
    process.start(tool, {QStringLiteral("-Mset Exif.GPSInfo.GPSLatitude Rational 12/1 30/1 0/1"),
                         QStringLiteral("-Mset Exif.GPSInfo.GPSLatitudeRef Ascii N"),
                         QStringLiteral("-Mset Exif.GPSInfo.GPSLongitude Rational 70/1 6/1 0/1"),
                         QStringLiteral("-Mset Exif.GPSInfo.GPSLongitudeRef Ascii W"), path});
    EXPECT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    return path;
}

// Stands for a file put on the pasteboard: it carries the file's address and not its pixels. The
// caller owns the result.
QMimeData *fileMime(const QString &path)
{
    auto *mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(path)});
    return mime;
}

}

TEST(SitesView, SortingFollowsTheSettingsAndSurvivesARelaunch)
{
    {
        // The block keeps this window, and with it the settings guard, alive while the second
        // window reads the stored settings. Both are gone before the table cases start.
        Sites s;
        ASSERT_NE(s.sites, nullptr);
        EXPECT_EQ(s.controller()->count(), 40);
        // Nothing stored: average rating, highest first.
        EXPECT_TRUE(
            ordered(s.shown(), [](THDiveSite *a, THDiveSite *b) { return a->averageRating() >= b->averageRating(); }));
        // Rules out a list in which all ratings are equal, which the check above would let
        // through.
        EXPECT_GT(s.shown().first()->averageRating(), s.shown().last()->averageRating());
        EXPECT_EQ(s.bottomLabel(), THLocalized("SiteStats").arg(40));

        // The sort key and the direction are toggled separately, and choosing one switches off the
        // stored flag of its rival, as the four settings below show.
        s.sites->toggleSiteSorting(THViewControllerSites::SortByCount);
        s.sites->toggleSiteSorting(THViewControllerSites::SortAscending);
        EXPECT_TRUE(ordered(s.shown(), [](THDiveSite *a, THDiveSite *b) { return a->diveCount() <= b->diveCount(); }));
        // The first place goes to one of the four sites without dives.
        EXPECT_EQ(s.shown().first()->diveCount(), 0);
        EXPECT_TRUE(THSettings::shared().boolValue("siteSortCount"));
        EXPECT_FALSE(THSettings::shared().boolValue("siteSortRating"));
        EXPECT_TRUE(THSettings::shared().boolValue("siteSortAsc"));
        EXPECT_FALSE(THSettings::shared().boolValue("siteSortDesc"));

        // Relaunch: a new window on the stored settings.
        Sites again(fillSitesLogbook, false);
        EXPECT_TRUE(
            ordered(again.shown(), [](THDiveSite *a, THDiveSite *b) { return a->diveCount() <= b->diveCount(); }));
        EXPECT_LT(again.shown().first()->diveCount(), again.shown().last()->diveCount());

        // Country then name; name alone.
        again.sites->toggleSiteSorting(THViewControllerSites::SortByCountry);
        // The ascending direction is still in force from the stored settings, so Australia leads,
        // and its sites are 0, 4, 8 and so on.
        EXPECT_EQ(again.shownNames().mid(0, 3), (QStringList{"Site 00", "Site 04", "Site 08"}));
        again.sites->toggleSiteSorting(THViewControllerSites::SortDescending);
        again.sites->toggleSiteSorting(THViewControllerSites::SortByName);
        EXPECT_EQ(again.shownNames().first(), QStringLiteral("Site 39"));
    }

    // The table's stored column order is read back only when it names a table key and an order.
    using Check = std::function<bool(const QList<THDiveSite *> &)>;
    // The default order, expected whenever the stored text is refused.
    const Check byRating = [](const QList<THDiveSite *> &l) {
        return ordered(l, [](THDiveSite *a, THDiveSite *b) { return a->averageRating() >= b->averageRating(); });
    };
    // The first two entries are well formed. The others have an unknown key, an unknown direction
    // or no such form at all, and must leave the table in its default order with all rows present.
    const struct {
        const char *stored;
        Check check;
    } cases[] = {
        {"name desc",
         [](const QList<THDiveSite *> &l) { return l.first()->valueForKey("name") == QVariant("Site 39"); }},
        {"diveCount asc",
         [](const QList<THDiveSite *> &l) {
             return ordered(l, [](THDiveSite *a, THDiveSite *b) { return a->diveCount() <= b->diveCount(); });
         }},
        {"uuid; DROP TABLE asc", byRating},
        {"name sideways", byRating},
        {"\x01garbage", byRating},
    };
    for (const auto &c : cases) {
        Sites s;
        // Written before the switch, because the stored order is applied on entering the table.
        THSettings::shared().setValue("sitesViewTableSort", QString::fromLatin1(c.stored));
        s.sites->switchView(THViewControllerSites::TableMode);
        EXPECT_TRUE(c.check(s.shown())) << c.stored;
        EXPECT_EQ(s.sites->sitesTable()->model()->rowCount(), 40);
    }

    // A click on a column stores it as plain text.
    Sites s;
    s.sites->switchView(THViewControllerSites::TableMode);
    // The second argument is true for ascending. The result has the key, a space and asc or desc,
    // the same form that is read back above.
    s.sites->setTableSort("country", true);
    EXPECT_EQ(THSettings::shared().stringValue("sitesViewTableSort"), QStringLiteral("country asc"));
}

TEST(SitesView, MergeAndDeleteWorkInTheTableOnly)
{
    Sites s;
    THAppTest::ScriptedInterfaceHost host;
    THUndoManager *undo = s.window.context()->undoManager();
    THDiveSite *first = s.site("Site 05"), *second = s.site("Site 11");
    // Taken before the merge, which removes one site and changes the other's count.
    const int firstDives = first->diveCount(), secondDives = second->diveCount();
    ASSERT_GT(secondDives, 0);

    // A new site is selected and counted; undo takes it away again.
    s.sites->addSite();
    settle();
    EXPECT_EQ(s.siteCount(), 41);
    ASSERT_EQ(s.sites->selectedItems().size(), 1);
    EXPECT_TRUE(s.sites->selectedItems().first()->valueForKey("name").isNull());
    EXPECT_EQ(s.sites->allSites().size(), 41);
    EXPECT_EQ(s.bottomLabel(), THLocalized("SiteStats").arg(41));
    undo->undo();
    settle();
    EXPECT_EQ(s.siteCount(), 40);
    EXPECT_EQ(s.bottomLabel(), THLocalized("SiteStats").arg(40));

    // Not in the collection or the map, not with one site.
    for (int mode : {THViewControllerSites::CollectionMode, THViewControllerSites::MapMode}) {
        s.sites->switchView(mode);
        s.select({"Site 11", "Site 05"});
        s.sites->mergeSelectedItems();
        EXPECT_EQ(s.siteCount(), 40);
    }
    s.sites->switchView(THViewControllerSites::TableMode);
    // Here the mode is right, but a merge needs a second site.
    s.select({"Site 05"});
    s.sites->mergeSelectedItems();
    EXPECT_EQ(s.siteCount(), 40);

    // The target is the first in the table's order: by name descending Site 11 comes first.
    s.sites->setTableSort("name", false);
    // Site 05 is named first in the selection, so Site 11 surviving shows that the table's order
    // decides and not the order of selecting.
    s.select({"Site 05", "Site 11"});
    s.sites->mergeSelectedItems();
    settle();
    EXPECT_EQ(s.siteCount(), 39);
    // The surviving site takes over the other's dives and keeps its own name.
    EXPECT_EQ(second->diveCount(), firstDives + secondDives);
    EXPECT_EQ(second->valueForKey("name"), QVariant("Site 11"));
    undo->undo();
    settle();
    EXPECT_EQ(s.siteCount(), 40);
    // Looked up again by name, since the pointer taken before the merge belongs to the site that
    // was removed and brought back.
    ASSERT_NE(s.site("Site 05"), nullptr);
    EXPECT_EQ(s.site("Site 05")->diveCount(), firstDives);
    EXPECT_EQ(s.site("Site 11")->diveCount(), secondDives);

    // Delete: nothing in the collection; Cancel keeps, the suppression box turns the warning off
    // even then; Ok deletes and saves.
    s.sites->switchView(THViewControllerSites::CollectionMode);
    s.select({"Site 20"});
    s.sites->deleteSelectedItems();
    EXPECT_EQ(s.siteCount(), 40);
    // The collection refuses before asking, so there is no alert either.
    EXPECT_TRUE(host.alerts.isEmpty());

    s.sites->switchView(THViewControllerSites::TableMode);
    s.select({"Site 20"});
    // Scripts the next alert: button 1, which leaves the site in place, with the suppression box
    // ticked.
    host.answerNext(1, true);
    s.sites->deleteSelectedItems();
    ASSERT_EQ(host.alerts.size(), 1);
    EXPECT_EQ(host.alerts.first().informativeText, THLocalized("ConfirmDelete"));
    EXPECT_EQ(s.siteCount(), 40);
    EXPECT_FALSE(THSettings::shared().boolValue("warnBeforeDeletingItems"));

    // With the warning off, both sites go without a question, and the total falls from 40 to 38.
    s.select({"Site 20", "Site 21"});
    s.sites->deleteSelectedItems();
    settle();
    EXPECT_EQ(host.alerts.size(), 1); // not asked again
    EXPECT_EQ(s.siteCount(), 38);
    EXPECT_FALSE(s.window.context()->hasChanges());
    EXPECT_EQ(s.sites->allSites().size(), 38);
}

TEST(SitesView, BrowserAndSearchFilterTheSites)
{
    Sites s;
    s.sites->switchView(THViewControllerSites::TableMode);
    settle();
    EXPECT_EQ(s.sites->countries(), (QStringList{"All (4 Countries)", "Australia", "Bonaire", "Egypt", "Mexico"}));
    EXPECT_EQ(s.sites->locations(), (QStringList{"All (3 Locations)", "North", "South", "West"}));
    // Each browser column starts with its All row, so 40 sites make 41 rows and row n is the nth
    // name.
    EXPECT_EQ(s.sites->sites().size(), 41);

    // Bonaire (row 2), then West (row 3): Bonaire has sites 1, 5, 9 ... and West every third.
    s.sites->browserWasClicked(2, -2, -2);
    EXPECT_EQ(s.controller()->count(), 10);
    s.sites->browserWasClicked(-2, 3, -2);
    QStringList names = s.shownNames();
    names.sort();
    EXPECT_EQ(names, (QStringList{"Site 05", "Site 17", "Site 29"}));
    EXPECT_EQ(s.sites->sites(), (QStringList{"All (3 Sites)", "Site 05", "Site 17", "Site 29"}));
    // Row 2 of the three sites left, after the All row and Site 05, is Site 17.
    s.sites->browserWasClicked(-2, -2, 2);
    EXPECT_EQ(s.shownNames(), (QStringList{"Site 17"}));
    EXPECT_EQ(s.bottomLabel(), THLocalized("SiteStatsOne"));
    // "All (...)" in the first column shows every site again.
    s.sites->browserWasClicked(0, -2, -2);
    EXPECT_EQ(s.controller()->count(), 40);
    EXPECT_EQ(s.sites->locations().first(), QStringLiteral("All (3 Locations)"));

    // The window's search on country, location and name, then cleared.
    const THPredicatePtr search = THPredicate::predicateWithFormat(
        "(country CONTAINS[cd] %@) OR (location CONTAINS[cd] %@) OR (name CONTAINS[cd] %@)",
        {"egypt", "egypt", "egypt"});
    s.sites->applyFilter(search);
    // The typed text is lower case and still finds the ten Egypt sites, because the comparison is
    // marked [cd].
    EXPECT_EQ(s.controller()->count(), 10);
    EXPECT_EQ(s.sites->allSites().size(), 10);
    EXPECT_EQ(s.sites->countries(), (QStringList{"All (1 Country)", "Egypt"}));
    EXPECT_EQ(s.bottomLabel(), THLocalized("SiteStats").arg(10));
    // A new filter replaces the old one. The name matches Site 30 to Site 39, which is ten; joined
    // with Egypt it would be three (30, 34 and 38).
    s.sites->applyFilter(THPredicate::predicateWithFormat("name CONTAINS[cd] %@", {"site 3"}));
    EXPECT_EQ(s.controller()->count(), 10);
    s.sites->removeFilter();
    EXPECT_EQ(s.controller()->count(), 40);
    EXPECT_EQ(s.sites->allSites().size(), 40);

    // A site's dives in the dive list.
    THDiveSite *site = s.site("Site 07");
    s.sites->viewDivesFromSite(site);
    EXPECT_EQ(s.window.wc->divesController()->count(), site->diveCount());
    EXPECT_EQ(s.bottomLabel(), THLocalized("DivesMadeWithSite").arg(site->diveCount()).arg("Site 07"));
    // Clears the filter that showing one site's dives put on the dive list.
    s.window.wc->divesController()->setFilterPredicate(nullptr);

    // With no sites at all.
    Sites empty([](Logbook &) {});
    EXPECT_EQ(empty.controller()->count(), 0);
    EXPECT_EQ(empty.sites->sitesCollection()->emptyText(), THLocalized("CollectionNoSites"));
    EXPECT_EQ(empty.bottomLabel(), THLocalized("SiteStats").arg(0));
    empty.sites->switchView(THViewControllerSites::TableMode);
    EXPECT_EQ(empty.sites->sitesTable()->model()->rowCount(), 0);
    EXPECT_EQ(empty.sites->countries(), (QStringList{"All (0 Countries)"}));
}

TEST(SitesView, CardsShowTheirSiteInEveryState)
{
    EXPECT_EQ(THSiteCollectionView::displayName(QString()), THLocalized("Unknown"));
    // 32 characters is the longest name shown whole. A 33rd turns it into the first 32 and three
    // dots.
    const QString name32 = QString(32, QLatin1Char('x'));
    EXPECT_EQ(THSiteCollectionView::displayName(name32), name32);
    EXPECT_EQ(THSiteCollectionView::displayName(name32 + "y"), name32 + "...");
    EXPECT_EQ(THSiteCollectionView::diveLine(0), QStringLiteral("0 Dives Here"));
    EXPECT_EQ(THSiteCollectionView::diveLine(1), QStringLiteral("1 Dive Here"));
    EXPECT_EQ(THSiteCollectionView::diveLine(3), QStringLiteral("3 Dives Here"));

    Sites s([](Logbook &l) {
        THManagedObject *blank = l.site(QString(), QString());
        // The name is set to null after creation, so the card is tested with a site that has no
        // name at all.
        blank->setValueForKey("name", QVariant());
        THManagedObject *one = l.site("One Dive", "Bonaire");
        THManagedObject *dive = l.dive({{"maxDepth", 20.0}, {"averageDepth", 12.0}, {"tempLow", 26.0}});
        dive->setObjectForKey("relationshipDiveSite", one);
    });
    THCollectionView *collection = s.sites->sitesCollection();
    ASSERT_EQ(collection->allObjects().size(), 2);
    THSiteCollectionView *blank = nullptr, *one = nullptr;
    for (THSuperCollectionView *card : collection->allObjects()) {
        // The cards are told apart by name, so the test does not depend on their order.
        auto *site = static_cast<THSiteCollectionView *>(card);
        (site->name.isEmpty() ? blank : one) = site;
    }
    ASSERT_TRUE(blank && one);
    EXPECT_EQ(blank->diveCount, 0);
    // Without dives there is no average, which differs from an average of 0. The other site's
    // value is the single dive's tempLow of 26.
    EXPECT_FALSE(blank->averageTemperature.has_value());
    EXPECT_EQ(one->diveCount, 1);
    ASSERT_TRUE(one->averageTemperature.has_value());
    EXPECT_DOUBLE_EQ(*one->averageTemperature, 26.0);

    // Unknown country: the unknown flag, read once for every card.
    const QImage unknownFlag = THSiteCollectionView::flagImageForCountry(THLocalized("Unknown"));
    const int cached = THSiteCollectionView::flagCacheSize();
    const QImage blankCard = render(*blank);
    EXPECT_EQ(THSiteCollectionView::flagCacheSize(), cached);
    EXPECT_FALSE(unknownFlag.isNull());

    // The metric and imperial cards differ where the depths are drawn, and the 0-dive card
    // does not change (its figures are "None").
    const QImage metric = render(*one);
    THSettings::shared().setValue("units", 1);
    s.sites->unitPreferencesDidChange();
    const QImage imperial = render(*one);
    EXPECT_NE(metric, imperial);
    EXPECT_EQ(render(*blank), blankCard);
    EXPECT_EQ(s.sites->altitudeUnits()->text(), THLocalized("DepthImperial"));
    THSettings::shared().setValue("units", 0);

    // In the dark appearance the stars are white.
    DarkAppearance dark;
    const QImage darkCard = render(*one);
    EXPECT_NE(darkCard, metric);
}

TEST(SitesView, TheWellGivesEachSiteItsOwnPictureAndTakesPositionsOnlyWhenMissing)
{
    Sites s;
    THUndoManager *undo = s.window.context()->undoManager();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    s.sites->switchView(THViewControllerSites::TableMode);
    // The image well of the edit panel. What is pasted into it goes to every selected site.
    THImageViewSite *well = s.sites->editPanelImageView();

    // Three sites: three files, each its own hash entry.
    s.select({"Site 00", "Site 01", "Site 02"});
    // The picture is a file in the temporary directory, while the sites must end up with files of
    // their own.
    std::unique_ptr<QMimeData> plain(fileMime(writePicture(dir.filePath("plain.png"), {40, 30}, Qt::red)));
    well->changeImageWithPasteboard(plain.get());
    QStringList files;
    for (const char *name : {"Site 00", "Site 01", "Site 02"}) {
        THDiveSite *site = s.site(name);
        ASSERT_TRUE(site->hasImage()) << name;
        EXPECT_TRUE(QFileInfo::exists(site->imageFullPath()));
        EXPECT_EQ(site->valueForKey("lastDivelogImageHash").toString().size(), 32);
        files << site->imageFullPath();
    }
    // Three paths are left after duplicates are dropped, so no two sites share a file, and
    // clearing one cannot take another's picture away.
    files.removeDuplicates();
    EXPECT_EQ(files.size(), 3);
    // Site 01 is the middle one of the three, so its losing the picture shows that the undo is not
    // limited to the first or the last site.
    undo->undo();
    EXPECT_FALSE(s.site("Site 01")->hasImage());

    // A picture with a position: taken by the site without one (Site 01), not by Site 00.
    const QString gps = gpsPicture(dir.filePath("gps.jpg"), Qt::green);
    std::unique_ptr<QMimeData> located(fileMime(gps));
    // Site 00 is even and has a position from the logbook; Site 01 is odd and has none.
    const THLocationCoordinate2D before = s.site("Site 00")->coordinate();
    s.select({"Site 00", "Site 01"});
    well->changeImageWithPasteboard(located.get());
    EXPECT_DOUBLE_EQ(s.site("Site 00")->coordinate().latitude, before.latitude);
    EXPECT_NEAR(s.site("Site 01")->coordinate().latitude, 12.5, 1e-9);
    EXPECT_NEAR(s.site("Site 01")->coordinate().longitude, -70.1, 1e-9);

    // A paste that makes no picture keeps the old one; Delete clears it.
    s.select({"Site 01"});
    // The path is kept to show that neither a useless paste nor an undone delete changes which
    // file the site uses.
    const QString old = s.site("Site 01")->imageFullPath();
    auto text = std::make_unique<QMimeData>();
    text->setText("not a picture");
    well->changeImageWithPasteboard(text.get());
    EXPECT_EQ(s.site("Site 01")->imageFullPath(), old);
    EXPECT_TRUE(QFileInfo::exists(old));
    well->deleteKeyPressed();
    EXPECT_FALSE(s.site("Site 01")->hasImage());
    undo->undo();
    EXPECT_EQ(s.site("Site 01")->imageFullPath(), old);

    // The position from the picture on request, as one undo step.
    s.site("Site 01")->setValueForKey("gpsLat", QVariant());
    undo->removeAllActions();
    s.sites->checkImageForCoordinates();
    EXPECT_NEAR(s.site("Site 01")->coordinate().latitude, 12.5, 1e-9);
    undo->undo();
    EXPECT_FALSE(s.site("Site 01")->hasGPS());
}

namespace {

// A geocoder that finds every address at one place.
class FixedGeocoder : public THGeocoder {
public:
    // Static because the factory creates the geocoder objects and the test never holds one; the
    // addresses asked for are read from here.
    static inline QStringList asked;
    void geocodeAddressString(const QString &address, Completion completion) override
    {
        asked << address;
        // Answers in a later turn of the event loop, as a network service would, so the caller
        // cannot rely on a result before the call returns. The completion is copied into the
        // function because the argument may be gone by then.
        QTimer::singleShot(0, [completion] {
            completion({THPlacemark{{12.15, -68.27}, QStringLiteral("Kralendijk")}}, nullptr);
        });
    }
};

}

TEST(SitesView, MapCountsPinnedSitesAndTypedPositionsAreStored)
{
    Sites s;
    THUndoManager *undo = s.window.context()->undoManager();
    s.sites->switchView(THViewControllerSites::MapMode);
    settle();
    // Just the 20 even sites have a position, and on the map the bottom label counts these and not
    // all 40.
    EXPECT_EQ(s.sites->mapPins().size(), 20);
    EXPECT_EQ(s.sites->mapView()->annotations().size(), 20);
    EXPECT_EQ(s.bottomLabel(), THLocalized("SiteStats").arg(20));
    s.sites->applyFilter(THPredicate::predicateWithFormat("country == %@", {"Australia"}));
    // Australia's sites are 0, 4, 8 and so on, all even, so all ten have a pin.
    EXPECT_EQ(s.sites->mapView()->annotations().size(), 10);
    s.sites->removeFilter();
    // The table's browser does not narrow the map: Bonaire's sites have no position.
    s.sites->switchView(THViewControllerSites::TableMode);
    // If the browser's choice carried over, the map would be empty, so the full 20 pins show that
    // it does not.
    s.sites->browserWasClicked(2, -2, -2);
    s.sites->switchView(THViewControllerSites::MapMode);
    EXPECT_EQ(s.sites->mapView()->annotations().size(), 20);

    // Pins: the disabled image for a site without dives; the callout's round picture and its go
    // button to the site's dives.
    THDiveSite *withoutDives = s.site("Site 38");
    THDiveSite *withDives = s.site("Site 02");
    EXPECT_EQ(THViewControllerSites::pinImageName(withoutDives), QStringLiteral("map_pin_disabled"));
    for (const auto &pin : s.sites->mapView()->annotations()) {
        THMapAnnotationView *view = s.sites->mapView()->viewForAnnotation(pin);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->image().toImage(), THViewControllerSites::pinImage(THViewControllerSites::pinImageName(
                                                                               static_cast<THDiveSite *>(pin->site())))
                                               .toImage());
        // Selecting the pin opens the callout that the checks after the loop look at.
        if (pin->site() == withDives)
            s.sites->mapView()->selectAnnotation(pin);
    }
    EXPECT_EQ(s.sites->tappedSite(), withDives);
    ASSERT_NE(s.sites->calloutImageView(), nullptr);
    // The callout's picture arrives later, so it is waited for. The view is asked for again on
    // each try, since it can be null.
    EXPECT_TRUE(
        waitFor([&] { return s.sites->calloutImageView() && !s.sites->calloutImageView()->pixmap().isNull(); }));
    auto *go = s.sites->mapView()->findChild<QToolButton *>("sitesCalloutGo");
    ASSERT_NE(go, nullptr);
    go->click();
    EXPECT_EQ(s.window.wc->divesController()->count(), withDives->diveCount());
    // The go button has left the site view for a filtered dive list. The filter is cleared and the
    // site view loaded again before the test goes on.
    s.window.wc->divesController()->setFilterPredicate(nullptr);
    s.window.wc->loadSiteManagementView();

    // A typed position is stored (one undo step); an address finds nothing here.
    s.select({"Site 01"});
    ASSERT_FALSE(s.site("Site 01")->hasGPS());
    // Read as latitude and longitude in decimal degrees, so no lookup is needed.
    s.sites->findLocation("12.5, -70.1");
    EXPECT_NEAR(s.site("Site 01")->coordinate().latitude, 12.5, 1e-9);
    EXPECT_NEAR(s.site("Site 01")->coordinate().longitude, -70.1, 1e-9);
    EXPECT_EQ(s.sites->inspectorPinSite(), s.site("Site 01"));
    // Never closer than a camera 10 km up, even for one pin.
    EXPECT_GE(s.sites->mapViewInspector()->camera().altitude, THViewControllerSites::minimumFitAltitude);
    EXPECT_TRUE(s.sites->findMessage()->isHidden());
    // No geocoder factory has been set at this point. The address must leave the typed position
    // alone and say why in the message.
    s.sites->findLocation("Kralendijk, Bonaire");
    settle();
    EXPECT_NEAR(s.site("Site 01")->coordinate().latitude, 12.5, 1e-9);
    // The panel says that addresses are not looked up here, until the field is typed in again.
    EXPECT_FALSE(s.sites->findMessage()->isHidden());
    EXPECT_EQ(s.sites->findMessage()->text(), THLocalized(QStringLiteral("LocationAddressNotLookedUp")));
    // A key press in the field is what clears the message, not the passing of time.
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(s.sites->findField(), &typed);
    EXPECT_TRUE(s.sites->findMessage()->isHidden());
    // One undo is enough, so the address that found nothing left no step of its own.
    undo->undo();
    EXPECT_FALSE(s.site("Site 01")->hasGPS());
    // Out of range: not stored.
    s.sites->findLocation("95, 10");
    EXPECT_FALSE(s.site("Site 01")->hasGPS());

    // Dragging the edit map's pin stores the new position as one undo step.
    s.sites->switchView(THViewControllerSites::TableMode);
    s.select({"Site 00"});
    // Opens the edit panel, whose map must be visible for the pin to have a place that can be
    // grabbed.
    s.sites->getInfo();
    settle();
    THMapView *map = s.sites->mapViewInspector();
    ASSERT_TRUE(map->isVisible());
    ASSERT_EQ(map->annotations().size(), 1);
    const THLocationCoordinate2D was = s.site("Site 00")->coordinate();
    // The drag starts from the middle of the pin's rectangle; started elsewhere it would not take
    // hold of the pin.
    const QPoint grab = map->rectForAnnotation(map->annotations().first()).center().toPoint();
    QMouseEvent down(QEvent::MouseButtonPress, grab, map->mapToGlobal(grab), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(map, &down);
    // Four moves lead from the pin to (40, 32) beyond it, the point where the button is released.
    // A move names no button of its own but reports the left one as held, and the release reports
    // none held, as Qt does for real input.
    for (int step = 1; step <= 4; ++step) {
        const QPoint at = grab + QPoint(10 * step, 8 * step);
        QMouseEvent move(QEvent::MouseMove, at, map->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(map, &move);
    }
    const QPoint end = grab + QPoint(40, 32);
    QMouseEvent up(QEvent::MouseButtonRelease, end, map->mapToGlobal(end), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(map, &up);
    settle();
    // The path runs along both axes, so both parts of the position have to change.
    EXPECT_NE(s.site("Site 00")->coordinate().latitude, was.latitude);
    EXPECT_NE(s.site("Site 00")->coordinate().longitude, was.longitude);
    undo->undo();
    EXPECT_DOUBLE_EQ(s.site("Site 00")->coordinate().latitude, was.latitude);
    s.sites->removeWindows();

    // With a place-name service: a site without a position shows a pin at its country and
    // location, and the site keeps no position.
    THGeocoder::setFactory([] { return std::make_unique<FixedGeocoder>(); });
    s.select({"Site 03"});
    EXPECT_TRUE(waitFor([&] { return s.sites->inspectorPinSite() == s.site("Site 03"); }));
    THGeocoder::setFactory(nullptr);
    // Site 3 has country 3 % 4, Mexico, and location 3 % 3, North. The country comes first in the
    // address.
    EXPECT_TRUE(FixedGeocoder::asked.contains(QStringLiteral("Mexico, North")));
    // The pin stands at the place that was found, but that is for display and is not written to
    // the site.
    EXPECT_FALSE(s.site("Site 03")->hasGPS());
    EXPECT_NEAR(s.sites->mapViewInspector()->annotations().first()->coordinate().latitude, 12.15, 1e-9);
}

TEST(SitesView, ExportWritesTheSelectedSitesAndReportsFailures)
{
    Sites s;
    // Switched on explicitly, since the fixture's guard covers this setting and the checks count
    // notifications.
    THSettings::shared().setValue("enableNotifications", true);
    THAppTest::ScriptedInterfaceHost host;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    s.select({"Site 09", "Site 00"});
    const QString path = dir.filePath("sites.xml");
    ASSERT_TRUE(s.sites->exportSitesToPath(s.sites->selectedItems(), path));
    ASSERT_EQ(host.notifications.size(), 1);
    EXPECT_EQ(host.notifications.first().second, THLocalized("SiteExportComplete").arg(2));
    // Writes over the first export, so the file now holds Site 03 alone. The text for a single
    // site is a separate one.
    ASSERT_TRUE(s.sites->exportSitesToPath({s.site("Site 03")}, path));
    EXPECT_EQ(host.notifications.last().second, THLocalized("SiteExportCompleteOne"));

    // A target that cannot be written (its temporary file cannot be named beside it): the
    // alert, and the file already there stays.
    const QString longPath = dir.filePath(QString(246, QLatin1Char('s')) + QStringLiteral(".xml"));
    ASSERT_TRUE(QFile::copy(path, longPath));
    // The selection still holds two sites, while the file holds Site 03. Had the export written
    // anything, the comparison below would find a difference.
    EXPECT_FALSE(s.sites->exportSitesToPath(s.sites->selectedItems(), longPath));
    ASSERT_EQ(host.alerts.size(), 1);
    EXPECT_EQ(host.alerts.first().messageText, THLocalized("ErrorWritingXML"));
    QFile before(path), after(longPath);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly) && after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before.readAll());

    // No selection, or a cancelled save panel: nothing written, nothing said.
    s.controller()->setSelectionIndexes({});
    s.sites->exportSelectedSites();
    EXPECT_EQ(host.alerts.size(), 1);
    EXPECT_EQ(host.notifications.size(), 2);
}
