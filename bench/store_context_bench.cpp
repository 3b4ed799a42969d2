// A long-lived main context over the real data model: does it grow with work it has let go of?
// The store holds 200 dives (each with a profile, two tank rows, a site and two buddies).
//   BM_RefreshOneDive          refresh one dive 10,000 times, reading its values, blob and
//                              relationships after each refresh
//   BM_RolledBackParses        10,000 parses written through the parser framework's writer (a
//                              new dive with 600 samples, two tanks, 20 events, gas switches),
//                              each rolled back
//   BM_FetchAllThenLetGo       fetch every dive 1,000 times, reading a value of each, the
//                              result dropped each time
// Counter heap_growth_MB: the rise of the heap in use (mallinfo2) from before the loop to after
// it and a turn of the event loop; the context's undo manager is set, as the window's is.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>
#include <malloc.h>

#include "model/THDataModel.h"
#include "model/THDive.h"
#include "parsers/THDecodedDive.h"
#include "parsers/THDiveWriter.h"
#include "platform/THLog.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"

namespace {

// Also the first index of the dives parsed in BM_RolledBackParses, which keeps their identifiers
// apart from the stored ones.
constexpr int kDives = 200;

// Runs the pending events first, so that work queued by the loop is not counted as growth. The
// figure is bytes allocated and not yet freed; memory the allocator keeps after a free does not
// show, as it would in the resident size.
double heapMB()
{
    QCoreApplication::processEvents();
    return double(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

// Depends on i alone. Starts are 7,200 s apart and a dive lasts 3,000 s, so no two overlap, and
// each index has its own identifier.
THDecodedDive decodedDive(int i)
{
    THDecodedDive decoded;
    decoded.identifier = QStringLiteral("BENCH-%1").arg(i);
    decoded.start = THDecodedStart::atInstant(QDateTime::fromSecsSinceEpoch(1262304000 + qint64(i) * 7200, Qt::UTC),
                                              QTimeZone::utc());
    decoded.maxDepth = 31.5;
    decoded.totalDuration = 3000;
    decoded.sampleInterval = 5.0;
    for (int s = 0; s < 600; ++s) {
        THSample sample;
        sample.time = float(s * 5);
        // A triangle: down to 30.0 at s = 300, then back up to 0.1 at s = 599. The maxDepth above
        // is set by hand and not taken from these samples.
        sample.depth = float(s < 300 ? s / 10.0 : (600 - s) / 10.0);
        sample.temp = 24.5f;
        sample.air = float(3000 - s * 3);
        decoded.samples.push_back(sample);
    }
    decoded.tanks.push_back(THDecodedTank{32, 0, 3000.0, 700.0, 1500, THDecodedTankSize{11.1, 207}});
    decoded.tanks.push_back(THDecodedTank{50, 0, 3000.0, 1500.0, 1500, THDecodedTankSize{7.0, 207}});
    for (int e = 0; e < 20; ++e)
        decoded.addEvent(e % 7 + 1, e * 120.0);
    // Pushed directly because it also fills the fourth field, which the addEvent calls above do
    // not pass. It makes 21 events in all.
    decoded.events.push_back(THDecodedEvent{2, 1500.0, {}, 1});
    decoded.rawData = QByteArray(4096, char(i));
    decoded.parserType = QStringLiteral("THParserBench");
    decoded.parserVersion = 1;
    return decoded;
}

// The order of the members matters: they are destroyed in reverse, so the context goes first, then
// this reference to the coordinator, and the folder with the store's file last.
struct Logbook {
    QTemporaryDir dir;
    THPersistentStoreCoordinatorPtr coordinator;
    std::unique_ptr<THManagedObjectContext> context;

    Logbook()
    {
        coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        THError error;
        if (!coordinator->addPersistentStore(dir.filePath(QStringLiteral("bench.sqlite")), {}, &error))
            qFatal("cannot make the store: %s", qPrintable(error.toString()));
        {
            // The block ends the writing context before the long-lived one is made, so the objects
            // used for filling are not part of the heap that the benchmarks start from.
            THManagedObjectContext writer(THConcurrencyType::PrivateQueue, coordinator);
            THManagedObject *site = writer.insertNewObjectForEntityForName(QStringLiteral("DiveSite"));
            site->setValueForKey(QStringLiteral("name"), QStringLiteral("Blue Hole"));
            QList<THManagedObject *> buddies;
            for (int b = 0; b < 2; ++b) {
                buddies.append(writer.insertNewObjectForEntityForName(QStringLiteral("Buddy")));
                buddies.last()->setValueForKey(QStringLiteral("name"), QStringLiteral("Buddy %1").arg(b));
            }
            for (int i = 0; i < kDives; ++i) {
                THDiveWriter w(&writer);
                const THDecodedDive decoded = decodedDive(i);
                THDive *dive =
                    w.insertDive(decoded.identifier, QStringLiteral("Bench"), QStringLiteral("1"), decoded.rawData);
                // No dive is passed, so this relies on the insertDive call made just before on the
                // same writer. A new writer is made for each dive.
                w.write(decoded);
                dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
                for (THManagedObject *buddy : buddies)
                    dive->addObjectForKey(QStringLiteral("relationshipBuddies"), buddy);
            }
            if (!writer.save(&error))
                qFatal("cannot fill the store: %s", qPrintable(error.toString()));
        }
        context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, coordinator);
        context->setUndoManager(std::make_shared<THUndoManager>());
    }
};

// Touches each kind of property: a plain value, the blob, a to-one and a to-many relationship,
// then a value of every tank row and event, so that the related objects are loaded as well.
// DoNotOptimize keeps the compiler from dropping reads whose results are unused.
void readDive(THManagedObject *dive)
{
    benchmark::DoNotOptimize(dive->valueForKey(QStringLiteral("maxDepth")));
    benchmark::DoNotOptimize(dive->valueForKey(QStringLiteral("samples")));
    benchmark::DoNotOptimize(dive->valueForKey(QStringLiteral("relationshipDiveSite")));
    benchmark::DoNotOptimize(dive->valueForKey(QStringLiteral("relationshipBuddies")));
    for (THManagedObject *row : dive->objectsForKey(QStringLiteral("relationshipTanksAndGases")))
        benchmark::DoNotOptimize(row->valueForKey(QStringLiteral("airStart")));
    for (THManagedObject *event : dive->objectsForKey(QStringLiteral("relationshipDiveToEvents")))
        benchmark::DoNotOptimize(event->valueForKey(QStringLiteral("time")));
}

void BM_RefreshOneDive(benchmark::State &state)
{
    Logbook logbook;
    THFetchRequest request(QStringLiteral("Dive"));
    request.setFetchLimit(1);
    const THManagedObjectID id = logbook.context->executeFetchRequestForObjectIDs(request).value(0);
    // One full read before the baseline, so that loading the dive for the first time does not
    // count as growth.
    readDive(logbook.context->objectWithID(id));
    const double before = heapMB();
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) {
            THManagedObject *dive = logbook.context->objectWithID(id);
            logbook.context->refreshObject(dive, false);
            readDive(dive);
            // Lets the event loop run every 100 rounds, as it would in a window; otherwise queued
            // work could pile up over the whole loop.
            if (i % 100 == 0)
                QCoreApplication::processEvents();
        }
    }
    state.counters["heap_growth_MB"] = heapMB() - before;
    // Taken after heapMB() has run the pending events, so it counts the objects still registered
    // once those are done.
    state.counters["registered"] = double(logbook.context->registeredObjects().size());
}
// A single iteration, because the rounds are inside the loop: the growth is the total for all
// 10,000 and is not divided by the iteration count.
BENCHMARK(BM_RefreshOneDive)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RolledBackParses(benchmark::State &state)
{
    Logbook logbook;
    // Decoded before the baseline, so the eight dives weigh equally in both heap readings and the
    // loop measures only the writing and the rollback.
    std::vector<THDecodedDive> decoded;
    for (int i = 0; i < 8; ++i)
        decoded.push_back(decodedDive(kDives + i));
    // Warm up once, so caches that are made once do not count as growth.
    {
        THDiveWriter w(logbook.context.get());
        w.insertDive(decoded[0].identifier, QStringLiteral("Bench"), QStringLiteral("1"), decoded[0].rawData);
        w.write(decoded[0]);
        logbook.context->rollback();
    }
    const double before = heapMB();
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) {
            THDiveWriter w(logbook.context.get());
            // The eight dives take turns, so an identifier comes back every eighth round; the
            // rollback in between has undone its earlier insert.
            const THDecodedDive &d = decoded[size_t(i) % decoded.size()];
            w.insertDive(d.identifier, QStringLiteral("Bench"), QStringLiteral("1"), d.rawData);
            w.write(d);
            logbook.context->rollback();
            if (i % 100 == 0)
                QCoreApplication::processEvents();
        }
    }
    state.counters["heap_growth_MB"] = heapMB() - before;
}
BENCHMARK(BM_RolledBackParses)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FetchAllThenLetGo(benchmark::State &state)
{
    Logbook logbook;
    // Read before any fetch, with no warm-up round as in the other two benchmarks, so whatever is
    // kept from the first fetch is part of the growth shown.
    const double before = heapMB();
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            const QList<THManagedObject *> dives =
                logbook.context->executeFetchRequest(THFetchRequest(QStringLiteral("Dive")));
            for (THManagedObject *dive : dives)
                benchmark::DoNotOptimize(dive->valueForKey(QStringLiteral("maxDepth")));
            if (i % 10 == 0)
                QCoreApplication::processEvents();
        }
    }
    state.counters["heap_growth_MB"] = heapMB() - before;
    state.counters["registered"] = double(logbook.context->registeredObjects().size());
}
BENCHMARK(BM_FetchAllThenLetGo)->Unit(benchmark::kMillisecond)->Iterations(1);

}

int main(int argc, char **argv)
{
    // Must exist before the benchmarks run, since they call processEvents().
    QCoreApplication app(argc, argv);
    // Drops log messages, so that writing them adds nothing to the times.
    THLogging::setSink([](const QString &) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
