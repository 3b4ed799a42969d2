// The source list on a logbook of 10,000 dives (300 sites, 6 computers, 4 divers, 5 tags) with
// 20 smart logbooks. THALVON_BENCH_DIVES sets another number of dives.
//   BM_RecountBadges          every smart-logbook and tag badge counted again, from the request
//                             to the last number shown (the counts run off the GUI thread)
//   BM_PopulateSourceList     every section built again: the GUI thread's part (the badge counts
//                             it starts run on afterwards and are waited for outside the timing)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "app/THWindowController.h"
#include "app/ThalvonAppDelegate.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "model/THUtilities+Store.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "views/THContentViews.h"

namespace {

// Falls back to 10,000 when the variable is unset, not a number, zero or negative. The logbook and
// the dives counter both ask here, so they agree.
int diveCount()
{
    const int n = qEnvironmentVariableIntValue("THALVON_BENCH_DIVES");
    return n > 0 ? n : 10000;
}

// One temporary directory for the settings, the data and the store. Its static is complete before
// the coordinator's in logbook(), so it is destroyed after it, and the files stay in place while
// the coordinator lives.
QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// The smart logbooks: the kinds of filter divers keep.
const QStringList smartLogs{
    QStringLiteral("maxDepth > 30"),
    QStringLiteral("maxDepth < 12"),
    QStringLiteral("totalDuration > 3600"),
    QStringLiteral("rating >= 4"),
    QStringLiteral("computer ==[cd] 'Perdix'"),
    QStringLiteral("computer BEGINSWITH[cd] 'Te'"),
    QStringLiteral("relationshipDiveSite.country ==[cd] 'Malta'"),
    QStringLiteral("relationshipDiveSite.name CONTAINS[cd] 'reef'"),
    QStringLiteral("relationshipDiver.displayName ==[cd] 'Ann Lee'"),
    QStringLiteral("ANY relationshipTags.name ==[cd] 'Wreck'"),
    QStringLiteral("ANY relationshipTags.name ==[cd] 'Night'"),
    QStringLiteral("notes CONTAINS[cd] 'shark'"),
    QStringLiteral("date >= CAST(-220838400, 'NSDate') AND date < CAST(-189302400, 'NSDate')"),
    QStringLiteral("date >= CAST(-94694400, 'NSDate')"),
    QStringLiteral("maxDepth > 20 AND totalDuration < 2400"),
    QStringLiteral("tempLow < 15"),
    QStringLiteral("relationshipDiveSite.country ==[cd] 'Egypt' AND maxDepth > 25"),
    QStringLiteral("diveNumber > 5000"),
    QStringLiteral("NOT (computer ==[cd] 'Perdix')"),
    QStringLiteral("rating == 5 OR ANY relationshipTags.name ==[cd] 'Photo'"),
};

// Builds the store on the first call and hands out the same coordinator afterwards. The filling
// context is local to the initializer, so whatever the window is to see must be saved before it
// returns.
THPersistentStoreCoordinatorPtr logbook()
{
    static THPersistentStoreCoordinatorPtr coordinator = [] {
        auto c = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        THError error;
        if (!c->addPersistentStore(workDir().filePath(QStringLiteral("Thalvon.sqlite")), THUtilities::storeOptions(),
                                   &error))
            qFatal("store: %s", qPrintable(error.toString()));
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, c);
        QList<THManagedObject *> sites, divers, tags;
        const QStringList countries{QStringLiteral("Malta"), QStringLiteral("Egypt"), QStringLiteral("Côte d'Ivoire"),
                                    QStringLiteral("Belize"), QStringLiteral("Indonesia")};
        for (int i = 0; i < 300; ++i) {
            THManagedObject *site = context.insertNewObjectForEntityForName(QStringLiteral("DiveSite"));
            // Each name contains "Reef", and each dive gets a site, so the smart logbook that
            // looks for 'reef' without regard to case matches the whole logbook.
            site->setValueForKey(QStringLiteral("name"),
                                 QStringLiteral("%1 Reef %2").arg(i % 2 ? "North" : "Blue").arg(i));
            site->setValueForKey(QStringLiteral("country"), countries[i % countries.size()]);
            sites << site;
        }
        // Each name must hold one space, since the halves become firstName and lastName. One smart
        // logbook filters on 'Ann Lee', so a change here has to be made there too.
        for (const char *name : {"Ann Lee", "Bo Wen", "Cy Park", "Di Roy"}) {
            const QStringList parts = QString::fromLatin1(name).split(QLatin1Char(' '));
            THManagedObject *diver = context.insertNewObjectForEntityForName(QStringLiteral("Diver"));
            diver->setValueForKey(QStringLiteral("firstName"), parts[0]);
            diver->setValueForKey(QStringLiteral("lastName"), parts[1]);
            divers << diver;
        }
        // The smart logbooks name Wreck, Night and Photo. Renaming one of these would leave its
        // filter matching nothing, and the number of tags is also written out in BM_RecountBadges.
        for (const char *name : {"Wreck", "Night", "Photo", "Drift", "Cave"}) {
            THManagedObject *tag = context.insertNewObjectForEntityForName(QStringLiteral("Tag"));
            tag->setValueForKey(QStringLiteral("name"), QString::fromLatin1(name));
            tags << tag;
        }
        const QStringList computers{QStringLiteral("Perdix"), QStringLiteral("Teric"),  QStringLiteral("Petrel 3"),
                                    QStringLiteral("D4i"),    QStringLiteral("Atom 2"), QStringLiteral("Eon Steel")};
        const QDateTime first(QDate(1990, 1, 1), QTime(9, 0), Qt::UTC);
        for (int i = 0; i < diveCount(); ++i) {
            auto *dive = static_cast<THDive *>(context.insertNewObjectForEntityForName(THDive::entityName()));
            // At 31,000 s (about 8.6 hours) apart, 10,000 dives run from January 1990 to October
            // 1999. A smaller dive count covers a shorter span, which changes how much the date
            // filters have to match.
            dive->setValueForKey(QStringLiteral("rawDate"), first.addSecs(qint64(i) * 31000));
            // Numbers start at 1, so the filter diveNumber > 5000 matches half of 10,000 dives but
            // none of 2,000.
            dive->setValueForKey(QStringLiteral("diveNumber"), i + 1);
            // Cycles through the whole values 5 to 44. The filter maxDepth > 30 takes 14 of those
            // 40, which is 3,500 of 10,000 dives.
            dive->setValueForKey(QStringLiteral("maxDepth"), 5 + (i * 37) % 40);
            // Gives 1,200 to 4,799 seconds, so the filters on 3,600 and 2,400 seconds each split
            // the logbook.
            dive->setValueForKey(QStringLiteral("totalDuration"), 1200 + (i * 97) % 3600);
            dive->setValueForKey(QStringLiteral("rating"), i % 6);
            dive->setValueForKey(QStringLiteral("tempLow"), 10 + i % 20);
            // There are six computers and ratings also repeat every six dives, so the two move
            // together: a Perdix dive has rating 0 and an Eon Steel dive rating 5. Adding a
            // computer breaks that link and shifts the counts of filters on computers.
            dive->setValueForKey(QStringLiteral("computer"), computers[i % computers.size()]);
            if (i % 7 == 0)
                dive->setValueForKey(QStringLiteral("notes"), QStringLiteral("A shark passed by the reef."));
            // 300 is a multiple of the five countries, so a dive's country follows i % 5: dives 0,
            // 5, 10 and so on are in Malta, 2,000 of 10,000.
            dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), sites[i % sites.size()]);
            dive->setObjectForKey(QStringLiteral("relationshipDiver"), divers[i % divers.size()]);
            // A third of the dives get one tag each, the rest none. 3 and 5 share no factor, so
            // all five tags are used: dive 0 gets Wreck, 3 Drift, 6 Night, 9 Cave and 12 Photo.
            if (i % 3 == 0)
                dive->addObjectForKey(QStringLiteral("relationshipTags"), tags[i % tags.size()]);
        }
        for (int i = 0; i < smartLogs.size(); ++i) {
            THManagedObject *log = context.insertNewObjectForEntityForName(QStringLiteral("DiveLog"));
            log->setValueForKey(QStringLiteral("name"), QStringLiteral("Smart log %1").arg(i + 1));
            log->setValueForKey(QStringLiteral("predicate"), smartLogs[i]);
            log->setValueForKey(QStringLiteral("sortOrder"), i + 1);
        }
        if (!context.save(&error))
            qFatal("save: %s", qPrintable(error.toString()));
        return c;
    }();
    return coordinator;
}

// Both benchmarks work on this one controller, built on first use. That must happen after main has
// created the QApplication, because the controller has widgets.
THWindowController &window()
{
    static THWindowController *wc = [] {
        // Both settings are written before the controller is constructed, so it finds them from
        // the start.
        THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
        THSettings::shared().setValue(QStringLiteral("sectionVisibleTags"), true);
        auto *made = new THWindowController(nullptr, logbook());
        made->awakeFromNib();
        return made;
    }();
    return *wc;
}

// Returns at once when no count is running. It has to process events and not merely sleep, because
// anything posted back to this thread is delivered only while its events are handled.
void waitForBadges(THWindowController &wc)
{
    while (wc.badgeCountsRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

void BM_RecountBadges(benchmark::State &state)
{
    THWindowController &wc = window();
    // Lets counts still running from building the window or from an earlier benchmark finish, so
    // the first iteration doesn't include them.
    waitForBadges(wc);
    for (auto _ : state) {
        wc.updateDiveLogBadgesMatchingUUID();
        // This wait belongs to the measurement: the update call starts the counting, and the
        // iteration ends when no count is running. Since the counts run on other threads, the
        // benchmark goes by real time and not this thread's CPU time.
        waitForBadges(wc);
    }
    state.counters["dives"] = diveCount();
    // 20 smart logbooks plus 5 tags make 25. The 5 is not derived from the tag list in logbook(),
    // so change both together.
    state.counters["badges"] = double(smartLogs.size() + 5);
}
BENCHMARK(BM_RecountBadges)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_PopulateSourceList(benchmark::State &state)
{
    THWindowController &wc = window();
    waitForBadges(wc);
    for (auto _ : state) {
        wc.populateOutlineContents();
        state.PauseTiming();
        // Waits with the clock stopped, so the counts started by one rebuild neither enter its
        // time nor compete with the next rebuild.
        waitForBadges(wc);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PopulateSourceList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}

int main(int argc, char **argv)
{
    // The environment is set before QApplication is constructed, since Qt chooses its platform
    // plugin there. An existing QT_QPA_PLATFORM is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_DATA_HOME", workDir().filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", workDir().filePath(QStringLiteral("config")).toUtf8());
    QApplication app(argc, argv);
    // Points the settings at the temporary directory before defaults are registered and before
    // window() writes its own values.
    THSettings::shared().useFile(workDir().filePath(QStringLiteral("settings.ini")));
    ThalvonAppDelegate::registerModelVersions();
    ThalvonAppDelegate::registerDefaults();
    THContentViews::registerContentViews();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
