// Searching a logbook of 10,000 dives (300 sites, 4 divers, 5 tags, buddies and dive types)
// from the window's search field, as a diver types "north reef 1" (12 keys) one key at a time.
// THALVON_BENCH_DIVES sets another number of dives.
//   BM_SearchPerKeystroke   each keystroke's search run to the end (the dive list filtered and
//                           arranged, the count label updated), after a change of the logbook
//                           and the field taking focus (the texts folded in idle time before the
//                           first key); counters give the mean and the slowest keystroke in ms
//   BM_FirstKeyUnprepared   the first key of a search right after a change of the logbook, with
//                           no idle time to fold the texts ahead (each read as the search needs it)
//   BM_PrepareSearchTexts   the folding ahead after the field took focus: the whole of it, and
//                           the longest turn of the event loop it took (counter, ms)
//   BM_TypingBurst          the twelve key presses delivered to the field (the field's own event
//                           handling only), then the one search they leave behind; the counters
//                           give the key handling's share and how many searches ran
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>

#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "app/ThalvonAppDelegate.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "model/THUtilities+Store.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"

namespace {

const QString typed = QStringLiteral("north reef 1");

int diveCount()
{
    const int n = qEnvironmentVariableIntValue("THALVON_BENCH_DIVES");
    return n > 0 ? n : 10000;
}

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

THPersistentStoreCoordinatorPtr logbook()
{
    static THPersistentStoreCoordinatorPtr coordinator = [] {
        auto c = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        THError error;
        if (!c->addPersistentStore(workDir().filePath(QStringLiteral("Thalvon.sqlite")), THUtilities::storeOptions(),
                                   &error))
            qFatal("store: %s", qPrintable(error.toString()));
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, c);
        QList<THManagedObject *> sites, divers, tags, types;
        const QStringList countries{QStringLiteral("Malta"), QStringLiteral("Egypt"), QStringLiteral("Côte d'Ivoire"),
                                    QStringLiteral("Belize"), QStringLiteral("Indonesia")};
        for (int i = 0; i < 300; ++i) {
            THManagedObject *site = context.insertNewObjectForEntityForName(QStringLiteral("DiveSite"));
            site->setValueForKey(QStringLiteral("name"), QStringLiteral("%1 Reef %2").arg(i % 2 ? "North" : "Blue").arg(i));
            site->setValueForKey(QStringLiteral("location"), QStringLiteral("Bay %1").arg(i % 17));
            site->setValueForKey(QStringLiteral("country"), countries[i % countries.size()]);
            sites << site;
        }
        for (const char *name : {"Ann Lee", "Bo Wen", "Cy Park", "Di Roy"}) {
            const QStringList parts = QString::fromLatin1(name).split(QLatin1Char(' '));
            THManagedObject *diver = context.insertNewObjectForEntityForName(QStringLiteral("Diver"));
            diver->setValueForKey(QStringLiteral("firstName"), parts[0]);
            diver->setValueForKey(QStringLiteral("lastName"), parts[1]);
            divers << diver;
        }
        for (const char *name : {"Wreck", "Night", "Photo", "Drift", "Cave"}) {
            THManagedObject *tag = context.insertNewObjectForEntityForName(QStringLiteral("Tag"));
            tag->setValueForKey(QStringLiteral("name"), QString::fromLatin1(name));
            tags << tag;
        }
        for (const char *name : {"Boat", "Shore", "Training"}) {
            THManagedObject *type = context.insertNewObjectForEntityForName(QStringLiteral("DiveType"));
            type->setValueForKey(QStringLiteral("name"), QString::fromLatin1(name));
            types << type;
        }
        const QStringList computers{QStringLiteral("Perdix"), QStringLiteral("Teric"), QStringLiteral("Petrel 3"),
                                    QStringLiteral("D4i"),    QStringLiteral("Atom 2"), QStringLiteral("Eon Steel")};
        const QDateTime first(QDate(1990, 1, 1), QTime(9, 0), Qt::UTC);
        for (int i = 0; i < diveCount(); ++i) {
            auto *dive = static_cast<THDive *>(context.insertNewObjectForEntityForName(THDive::entityName()));
            dive->setValueForKey(QStringLiteral("rawDate"), first.addSecs(qint64(i) * 31000));
            dive->setValueForKey(QStringLiteral("diveNumber"), i + 1);
            dive->setValueForKey(QStringLiteral("maxDepth"), 5 + (i * 37) % 40);
            dive->setValueForKey(QStringLiteral("totalDuration"), 1200 + (i * 97) % 3600);
            dive->setValueForKey(QStringLiteral("computer"), computers[i % computers.size()]);
            if (i % 4 == 0)
                dive->setValueForKey(QStringLiteral("boatName"), QStringLiteral("Sea Star %1").arg(i % 9));
            if (i % 5 == 0)
                dive->setValueForKey(QStringLiteral("diveOperator"), QStringLiteral("Reef Divers"));
            dive->setValueForKey(QStringLiteral("notes"), QStringLiteral("A shark passed by the reef."));
            dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), sites[i % sites.size()]);
            dive->setObjectForKey(QStringLiteral("relationshipDiver"), divers[i % divers.size()]);
            if (i % 3 == 0)
                dive->addObjectForKey(QStringLiteral("relationshipTags"), tags[i % tags.size()]);
            dive->addObjectForKey(QStringLiteral("relationshipDiveTypes"), types[i % types.size()]);
            for (int b = 0; b < i % 3; ++b) {
                THManagedObject *buddy = context.insertNewObjectForEntityForName(QStringLiteral("Buddy"));
                buddy->setValueForKey(QStringLiteral("name"), QStringLiteral("Buddy %1").arg((i + b) % 40));
                dive->addObjectForKey(QStringLiteral("relationshipBuddies"), buddy);
            }
        }
        if (!context.save(&error))
            qFatal("save: %s", qPrintable(error.toString()));
        return c;
    }();
    return coordinator;
}

THWindowController &window()
{
    static THWindowController *wc = [] {
        THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
        auto *made = new THWindowController(nullptr, logbook());
        made->awakeFromNib();
        // Relationships are read once before measuring, as any list shown would have.
        made->searchField()->setText(QStringLiteral("warm up"));
        made->filterItems();
        made->searchField()->clear();
        made->filterItems();
        return made;
    }();
    return *wc;
}

void press(QLineEdit *field, QChar c)
{
    QKeyEvent down(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(field, &down);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(field, &up);
}

void clearSearch(THWindowController &wc)
{
    wc.searchField()->clear();
    wc.filterItems();
}

// A change of the logbook (one dive's rating), which drops the folded search texts, and the
// window's own work on it.
void changeLogbook(THWindowController &wc)
{
    static int turn = 0;
    THManagedObject *dive = wc.divesController()->content().first();
    dive->setValueForKey(QStringLiteral("rating"), ++turn % 5);
    wc.managedObjectContext()->processPendingChanges();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

void focusField(QLineEdit *field)
{
    QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
    QApplication::sendEvent(field, &in);
}

// Runs the event loop until the texts are folded; the longest turn in ms.
double waitForPreparedTexts(THWindowController &wc)
{
    double longest = 0;
    while (!wc.searchTextsPrepared()) {
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::processEvents();
        longest = std::max(longest, turn.nsecsElapsed() / 1e6);
    }
    return longest;
}

void BM_SearchPerKeystroke(benchmark::State &state)
{
    THWindowController &wc = window();
    QLineEdit *field = wc.searchField();
    double slowest = 0;
    double total = 0;
    int keys = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clearSearch(wc);
        changeLogbook(wc);
        focusField(field);
        waitForPreparedTexts(wc);
        state.ResumeTiming();
        for (const QChar c : typed) {
            press(field, c);
            QElapsedTimer timer;
            timer.start();
            // The search this keystroke left behind, run to the end.
            QCoreApplication::processEvents();
            const double ms = timer.nsecsElapsed() / 1e6;
            slowest = std::max(slowest, ms);
            total += ms;
            ++keys;
        }
    }
    state.counters["dives"] = diveCount();
    state.counters["listed_after"] = double(wc.divesController()->arrangedObjects().size());
    state.counters["mean_keystroke_ms"] = total / keys;
    state.counters["slowest_keystroke_ms"] = slowest;
}
BENCHMARK(BM_SearchPerKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FirstKeyUnprepared(benchmark::State &state)
{
    THWindowController &wc = window();
    QLineEdit *field = wc.searchField();
    for (auto _ : state) {
        state.PauseTiming();
        clearSearch(wc);
        changeLogbook(wc);
        press(field, typed.front());
        state.ResumeTiming();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_FirstKeyUnprepared)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_PrepareSearchTexts(benchmark::State &state)
{
    THWindowController &wc = window();
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clearSearch(wc);
        changeLogbook(wc);
        state.ResumeTiming();
        focusField(wc.searchField());
        longest = std::max(longest, waitForPreparedTexts(wc));
    }
    state.counters["longest_turn_ms"] = longest;
}
BENCHMARK(BM_PrepareSearchTexts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_TypingBurst(benchmark::State &state)
{
    THWindowController &wc = window();
    QLineEdit *field = wc.searchField();
    double keyHandling = 0;
    int searches = 0;
    int bursts = 0;
    const QMetaObject::Connection counter = QObject::connect(
        wc.divesController(), &THArrayController::arrangedObjectsChanged, [&searches] { ++searches; });
    for (auto _ : state) {
        state.PauseTiming();
        clearSearch(wc);
        searches = 0;
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        for (const QChar c : typed)
            press(field, c);
        keyHandling += timer.nsecsElapsed() / 1e6;
        QCoreApplication::processEvents();
        ++bursts;
    }
    QObject::disconnect(counter);
    state.counters["key_handling_ms_per_12_keys"] = keyHandling / bursts;
    state.counters["searches_per_burst"] = double(searches);
}
BENCHMARK(BM_TypingBurst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_DATA_HOME", workDir().filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", workDir().filePath(QStringLiteral("config")).toUtf8());
    QApplication app(argc, argv);
    THSettings::shared().useFile(workDir().filePath(QStringLiteral("settings.ini")));
    ThalvonAppDelegate::registerModelVersions();
    ThalvonAppDelegate::registerDefaults();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
