// The sites view on a logbook of 2,000 sites and 10,000 dives (each with a rating, depths and a
// temperature). THALVON_BENCH_SITES / THALVON_BENCH_DIVES set other numbers.
//   BM_ShowSites       from showing the sites view (cards, sorted by average rating, highest
//                      first) to its first page of cards painted
//   BM_SortByRating    re-sorting the shown cards by rating (from another order) and painting
//   BM_TableWithBrowser switching to the table with its three browser columns, painted
//   BM_MapMode         switching to the map (a pin for each of the 1,333 sites with a position)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "app/ThalvonAppDelegate.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "model/THUtilities+Store.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "views/THContentViews.h"
#include "views/catalogue/kit/THCollectionView.h"
#include "views/catalogue/sites/THViewControllerSites.h"
#include "views/map/THMapView.h"

#include <QMainWindow>
#include <QTableView>

namespace {

// Reads a count from the environment. qEnvironmentVariableIntValue gives 0 for a variable that is
// unset or isn't a number, so those cases, zero and negative values all end in the fallback. The
// result is therefore at least 1 as long as the fallback is, and makeLogbook relies on that when
// it takes a remainder by the number of sites.
int envCount(const char *name, int fallback)
{
    const int n = qEnvironmentVariableIntValue(name);
    return n > 0 ? n : fallback;
}

// The directory is a function-local static, so every call names the same file and the directory is
// removed when the process exits.
QString storePath()
{
    static QTemporaryDir dir;
    return dir.filePath(QStringLiteral("Sites.sqlite"));
}

// Each call makes a new coordinator on the same file. The logbook is written through one and each
// Window reads it through another, so only what makeLogbook has saved is visible to a window.
THPersistentStoreCoordinatorPtr openStore()
{
    auto c = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError error;
    if (!c->addPersistentStore(storePath(), THUtilities::storeOptions(), &error))
        qFatal("store: %s", qPrintable(error.toString()));
    return c;
}

// Fills the store once per process: the work sits in the initializer of a static, so the first
// benchmark to run pays for it and later calls return at once. Call it before building a Window
// and outside the timed loop.
void makeLogbook()
{
    static const bool made = [] {
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, openStore());
        QList<THManagedObject *> sites;
        const int siteCount = envCount("THALVON_BENCH_SITES", 2000);
        for (int i = 0; i < siteCount; ++i) {
            THManagedObject *site = context.insertNewObjectForEntityForName(QStringLiteral("DiveSite"));
            site->setValueForKey(QStringLiteral("name"), QStringLiteral("Site %1").arg(i));
            site->setValueForKey(QStringLiteral("country"), QStringLiteral("Country %1").arg(i % 57));
            site->setValueForKey(QStringLiteral("location"), QStringLiteral("Location %1").arg(i % 211));
            // Both coordinates use the same test, so a site has a full position or none. With
            // 2,000 sites, the 667 whose index is a multiple of 3 have none, which leaves 1,333.
            if (i % 3)
                site->setValueForKey(QStringLiteral("gpsLat"), -40.0 + (i % 80));
            if (i % 3)
                site->setValueForKey(QStringLiteral("gpsLon"), -170.0 + (i % 340));
            sites << site;
        }
        THError error;
        const int dives = envCount("THALVON_BENCH_DIVES", 10000);
        const QDateTime first(QDate(2000, 1, 1), QTime(9, 0), Qt::UTC);
        for (int i = 0; i < dives; ++i) {
            auto *dive = static_cast<THDive *>(context.insertNewObjectForEntityForName(THDive::entityName()));
            dive->setValueForKey(QStringLiteral("rawDate"), first.addSecs(qint64(i) * 30000));
            // 37 shares no factor with 40, so the depths run through all whole values from 5 to 44
            // before they repeat.
            dive->setValueForKey(QStringLiteral("maxDepth"), 5 + (i * 37) % 40);
            dive->setValueForKey(QStringLiteral("averageDepth"), 4 + (i * 13) % 20);
            dive->setValueForKey(QStringLiteral("tempLow"), 18 + i % 10);
            dive->setValueForKey(QStringLiteral("rating"), i % 6);
            // 31 shares no factor with 2,000, so at the default numbers each site gets exactly
            // five dives. Site 0 gets dives 0, 2000, 4000, 6000 and 8000, whose ratings (i % 6)
            // are 0, 2, 4, 0 and 2. Another site count can spread the dives unevenly.
            dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), sites[(i * 31) % sites.size()]);
            // Saves after every 1,000 dives (i = 999, 1999 and so on), so unsaved changes don't
            // pile up. The first of these saves also writes the sites.
            if (i % 1000 == 999 && !context.save(&error))
                qFatal("save: %s", qPrintable(error.toString()));
        }
        // Catches what the batches left over, such as the last 500 of 1,500 dives. With fewer than
        // 1,000 dives this is the only save.
        if (!context.save(&error))
            qFatal("save: %s", qPrintable(error.toString()));
        return true;
    }();
    (void)made;
}

// One window controller on its own coordinator. showSites must run before paint, because sites is
// null until then.
struct Window {
    Window()
    {
        wc = std::make_unique<THWindowController>(nullptr, openStore());
        wc->awakeFromNib();
        // A fixed size keeps the painted area, and with it the work measured, the same from run to
        // run.
        wc->window()->resize(1400, 900);
    }
    // Shows the sites view and paints what it shows.
    void showSites()
    {
        wc->loadSiteManagementView();
        sites = static_cast<THViewControllerSites *>(wc->siteController());
        paint();
    }
    void paint() const
    {
        // Any mode but the table falls through to the card collection, so calling this in map mode
        // would grab the cards and not the map.
        QWidget *shown = sites->mode() == THViewControllerSites::TableMode
                             ? static_cast<QWidget *>(sites->sitesTable())
                             : static_cast<QWidget *>(sites->sitesCollection());
        // (The map mode is painted by its own benchmark.)
        benchmark::DoNotOptimize(shown->grab());
    }
    std::unique_ptr<THWindowController> wc;
    THViewControllerSites *sites = nullptr;
};

// THSettings::shared() outlives each window, so a view mode or sort order stored by one benchmark
// could change where the next one starts. Call this before the Window is built.
void resetSettings()
{
    for (const char *key : {"THSiteViewCollection", "siteSortName", "siteSortCountry", "siteSortCount",
                            "siteSortRating", "siteSortAsc", "siteSortDesc", "sitesViewTableSort"})
        THSettings::shared().remove(QString::fromLatin1(key));
}

// Builds a new window for each iteration, so no iteration profits from cards an earlier one has
// made.
void BM_ShowSites(benchmark::State &state)
{
    makeLogbook();
    for (auto _ : state) {
        state.PauseTiming();
        resetSettings();
        Window window;
        state.ResumeTiming();
        window.showSites();
        state.PauseTiming();
        // Tears the controller down while the clock is stopped. Left to the destructor at the end
        // of the loop body, this would be timed.
        window.wc.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShowSites)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SortByRating(benchmark::State &state)
{
    makeLogbook();
    resetSettings();
    Window window;
    window.showSites();
    for (auto _ : state) {
        state.PauseTiming();
        // Moves away from the rating order untimed. Without it, iterations after the first would
        // start from the order they are meant to produce.
        window.sites->toggleSiteSorting(THViewControllerSites::SortByName);
        state.ResumeTiming();
        window.sites->toggleSiteSorting(THViewControllerSites::SortByRating);
        window.paint();
    }
}
BENCHMARK(BM_SortByRating)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The three iterations share one window, so the reported mean mixes the first switch to the table
// with two repeated ones.
void BM_TableWithBrowser(benchmark::State &state)
{
    makeLogbook();
    resetSettings();
    Window window;
    window.showSites();
    for (auto _ : state) {
        window.sites->switchView(THViewControllerSites::TableMode);
        window.paint();
        state.PauseTiming();
        window.sites->switchView(THViewControllerSites::CollectionMode);
        state.ResumeTiming();
    }
    resetSettings();
}
BENCHMARK(BM_TableWithBrowser)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_MapMode(benchmark::State &state)
{
    makeLogbook();
    resetSettings();
    Window window;
    window.showSites();
    for (auto _ : state) {
        window.sites->switchView(THViewControllerSites::MapMode);
        // Grabs the map widget directly, since paint() knows only the table and the cards.
        benchmark::DoNotOptimize(window.sites->mapView()->grab());
        state.PauseTiming();
        window.sites->switchView(THViewControllerSites::CollectionMode);
        state.ResumeTiming();
    }
    resetSettings();
}
BENCHMARK(BM_MapMode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this must come first. A
    // value set by the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    QApplication app(argc, argv);
    // Redirects the settings to the temporary directory before the calls below, so the
    // THFirstLaunch value written here goes there too.
    THSettings::shared().useFile(home.filePath(QStringLiteral("settings.ini")));
    ThalvonAppDelegate::registerModelVersions();
    ThalvonAppDelegate::registerDefaults();
    THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
    THContentViews::registerContentViews();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
