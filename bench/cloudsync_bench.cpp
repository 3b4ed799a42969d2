// Cloud sync at logbook scale, over a folder on local disk, with the dives of the store bench
// (StoreBenchSupport.h). Folders live in $THALVON_BENCH_DIR/cloudsync.
//   BM_LeechFirstComputer/N      leech a store of N dives as the first computer (publishes
//                                every object); counter peak_rise_MB
//   BM_FirstSyncIntoEmptyStore/N an empty store leeches that ensemble (applies every file);
//                                counter peak_rise_MB
//   BM_CycleOfTenChangedDives/N  10 dives changed and saved on the first computer, then its
//                                publish and the second computer's merge (the save untimed)
//   BM_Save1000NewDives/recording:0|1  a save of 1,000 new dives into the 10,000-dive store
//                                with the change log off and on
//   BM_MergeNewDivesFile/dives:N/batch:B  a leeched empty store merges another computer's
//                                change file of N new dives saved at once (a small archive), in
//                                batches of B records (0: the default); counters peak_rise_MB
//                                and archive_KB
#include <benchmark/benchmark.h>

#include "StoreBenchSupport.h"
#include "platform/store/THChangeLog.h"
#include "platform/THZipArchive.h"
#include "platform/store/THChangeRecord.h"
#include "sync/cloud/THChangeSetFile.h"
#include "sync/cloud/THFolderCloudFileSystem.h"
#include "sync/cloud/THSyncEnsemble.h"
#include "sync/cloud/THZipCloudFileSystem.h"

#include <QCoreApplication>

#include <cstdio>

using namespace StoreBench;

namespace {

QString root()
{
    const QString dir = benchDir() + QStringLiteral("/cloudsync");
    QDir().mkpath(dir);
    return dir;
}

// One simulated computer: a store, a cache folder of its own under root() and a cloud folder it
// can share with other nodes. The node passes itself to its ensemble as delegate, so it must stay
// where it was built while the ensemble lives.
struct Node : THSyncEnsembleDelegate {
    std::unique_ptr<THSyncEnsemble> ensemble;
    // The cache folder is name plus "-cache". A bench that wants a computer without history
    // deletes that folder before building the node. prepareFirst does so only for "first-" plus
    // its tag, so a first computer's name has to keep that form.
    Node(const QString &name, const QString &storePath, const QString &cloud, qint64 mergeBatchRecords = 0)
    {
        const QString local = root() + QLatin1Char('/') + name + QStringLiteral("-cache");
        auto zip = std::make_shared<THZipCloudFileSystem>(std::make_shared<THFolderCloudFileSystem>(cloud),
                                                          local + QStringLiteral("/work"));
        THSyncEnsembleConfiguration config;
        // BM_MergeNewDivesFile writes this name out in the path of its change file, so change both
        // together.
        config.identifier = QStringLiteral("MainStore.v2");
        config.storePath = storePath;
        config.model = THDataModel::currentModel();
        config.cloudFileSystem = zip;
        config.localDataRoot = local;
        if (mergeBatchRecords > 0)
            config.mergeBatchRecords = mergeBatchRecords;
        ensemble = std::make_unique<THSyncEnsemble>(config, this);
    }
    void ensembleDidSaveMergeChanges(THSyncEnsemble *, const THSaveChanges &) override {}
    void ensembleDidDeleech(THSyncEnsemble *, const THError &) override {}
};

// A path that does not exist counts as no folder and goes to QFile::remove, which then removes
// nothing, so callers need not check first. The casts to void give both branches one type.
void fresh(const QString &path)
{
    QFileInfo(path).isDir() ? void(QDir(path).removeRecursively()) : void(QFile::remove(path));
}

// A copy of the store bench's store of n dives, not yet leeched, and an empty cloud.
QString prepareFirst(int n, const QString &tag)
{
    const QString store = root() + QStringLiteral("/first-%1-%2.sqlite").arg(tag).arg(n);
    // QFile::copy does not overwrite, so the old copy has to go first. The cloud and the cache go
    // too, so that nothing of an earlier ensemble is left.
    fresh(store);
    fresh(root() + QStringLiteral("/cloud-") + tag);
    fresh(root() + QStringLiteral("/first-") + tag + QStringLiteral("-cache"));
    QDir().mkpath(root() + QStringLiteral("/cloud-") + tag);
    // The kept store is only copied, so leeching and saving do not change it for later runs.
    // storeOf may have to build it first, so callers run this outside the timed part.
    QFile::copy(storeOf(n), store);
    return store;
}

// VmHWM is in kB and rises until it is reset, so before has to be read after resetPeak. From
// 51,200 to 153,600 kB is a rise of 100 MB.
double peakRiseMB(qint64 before)
{
    return double(procStatus("VmHWM:") - before) / 1024.0;
}

void BM_LeechFirstComputer(benchmark::State &state)
{
    const int n = int(state.range(0));
    double rise = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString store = prepareFirst(n, QStringLiteral("leech"));
        Node a(QStringLiteral("first-leech"), store, root() + QStringLiteral("/cloud-leech"));
        // The order matters: trimming gives free heap pages back to the system, then the peak
        // drops to what is resident, then that value is read. Without the trim the leech could
        // fill pages already counted, and the rise would come out too small.
        malloc_trim(0);
        resetPeak();
        const qint64 before = procStatus("VmHWM:");
        state.ResumeTiming();
        THError error;
        if (!a.ensemble->leechNow(&error)) {
            state.SkipWithError(qPrintable(error.toString()));
            return;
        }
        rise = peakRiseMB(before);
    }
    state.counters["peak_rise_MB"] = rise;
}
BENCHMARK(BM_LeechFirstComputer)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FirstSyncIntoEmptyStore(benchmark::State &state)
{
    const int n = int(state.range(0));
    const QString store = prepareFirst(n, QStringLiteral("sync"));
    const QString cloud = root() + QStringLiteral("/cloud-sync");
    {
        // The first computer publishes once, before the timed loop. Its block ends here too, so
        // the node is gone before the second one is measured.
        Node a(QStringLiteral("first-sync"), store, cloud);
        THError error;
        if (!a.ensemble->leechNow(&error)) {
            state.SkipWithError(qPrintable(error.toString()));
            return;
        }
    }
    double rise = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString second = root() + QStringLiteral("/second-%1.sqlite").arg(n);
        // Without a store and a cache, the second computer joins with nothing in each round and
        // has to take the whole ensemble from the cloud.
        fresh(second);
        fresh(root() + QStringLiteral("/second-cache"));
        Node b(QStringLiteral("second"), second, cloud);
        malloc_trim(0);
        resetPeak();
        const qint64 before = procStatus("VmHWM:");
        state.ResumeTiming();
        THError error;
        if (!b.ensemble->leechNow(&error)) {
            state.SkipWithError(qPrintable(error.toString()));
            return;
        }
        rise = peakRiseMB(before);
    }
    state.counters["peak_rise_MB"] = rise;
}
BENCHMARK(BM_FirstSyncIntoEmptyStore)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CycleOfTenChangedDives(benchmark::State &state)
{
    const int n = int(state.range(0));
    // The first computer leeched; the second a copy of its store joined under its own id.
    const QString store = prepareFirst(n, QStringLiteral("cycle"));
    const QString cloud = root() + QStringLiteral("/cloud-cycle");
    Node a(QStringLiteral("first-cycle"), store, cloud);
    THError error;
    if (!a.ensemble->leechNow(&error)) {
        state.SkipWithError(qPrintable(error.toString()));
        return;
    }
    const QString second = root() + QStringLiteral("/second-cycle-%1.sqlite").arg(n);
    fresh(second);
    fresh(root() + QStringLiteral("/second-cycle-cache"));
    // Copied after the leech, so the second store starts with the same objects and the same log
    // state as the first.
    QFile::copy(store, second);
    Node b(QStringLiteral("second-cycle"), second, cloud);
    {
        auto c = openStore(second);
        // The copy still carries the first computer's state. These three values make it b's: its
        // own device id, a mark for a's files at the copied fileSequence, and a sequence of its
        // own from 0. The mark has to be written before fileSequence is cleared: a copied 1 gives
        // a mark of 1, while the other order would give 0.
        THChangeLog::setStateValue(c->sqliteStore(), QStringLiteral("device"), b.ensemble->deviceIdentifier(), nullptr);
        THChangeLog::setStateValue(c->sqliteStore(), QStringLiteral("applied:") + a.ensemble->deviceIdentifier(),
                                   THChangeLog::stateValue(c->sqliteStore(), QStringLiteral("fileSequence")), nullptr);
        THChangeLog::setStateValue(c->sqliteStore(), QStringLiteral("fileSequence"), QStringLiteral("0"), nullptr);
    }
    auto coordinator = openStore(store);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
            THFetchRequest request(QStringLiteral("Dive"));
            request.setFetchLimit(10);
            // round rises here, after its old value gave the offset: the first round starts at
            // offset 0 and writes "cycle 1" and a depth of 21, the next starts at 10 and writes
            // 22. The modulo begins again at the end of the logbook.
            request.setFetchOffset((round++ * 10) % n);
            for (THManagedObject *dive : context.executeFetchRequest(request)) {
                dive->setValueForKey(QStringLiteral("notes"), QStringLiteral("cycle %1").arg(round));
                dive->setValueForKey(QStringLiteral("maxDepth"), 20.0 + round);
            }
            if (!context.save())
                qFatal("could not save the benchmark\'s logbook");
        }
        state.ResumeTiming();
        // The publish has to come first, since the merge takes what it put in the cloud. If it
        // fails, the merge is not tried and error holds the publish's reason.
        if (!a.ensemble->processPendingChangesNow(&error) || !b.ensemble->mergeNow(&error)) {
            state.SkipWithError(qPrintable(error.toString()));
            return;
        }
    }
}
// Ten dives change at both sizes, so the two times show how the cycle depends on the size of the
// logbook.
BENCHMARK(BM_CycleOfTenChangedDives)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Save1000NewDives(benchmark::State &state)
{
    const bool recording = state.range(0) != 0;
    const QString store = prepareFirst(10000, QStringLiteral("record"));
    auto coordinator = openStore(store);
    if (recording)
        THChangeLog::enable(*coordinator, QStringLiteral("bench-device"), nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
        const Shared s = sharedObjects(context);
        QList<THManagedObject *> added;
        // Indexes go on where storeOf(10000) stopped, at 9999, so identifiers and dive numbers do
        // not repeat. The timed save holds 3,000 new objects: 1,000 dives and two tank rows for
        // each.
        for (int i = 0; i < 1000; ++i)
            added.append(addDive(context, s, 10000 + i));
        state.ResumeTiming();
        if (!context.save()) {
            state.SkipWithError("save failed");
            return;
        }
        // The new dives are deleted untimed, so that the next round again saves into a store of
        // 10,000.
        state.PauseTiming();
        for (THManagedObject *dive : added)
            context.deleteObject(dive);
        if (!context.save())
            qFatal("could not save the benchmark\'s logbook");
        // The next round begins with PauseTiming, which expects a running timer.
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Save1000NewDives)->ArgName("recording")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MergeNewDivesFile(benchmark::State &state)
{
    const int n = int(state.range(0));
    const QString cloud = root() + QStringLiteral("/cloud-peer");
    const QString work = root() + QStringLiteral("/peer-work");
    fresh(cloud);
    fresh(work);
    QDir().mkpath(cloud);
    QDir().mkpath(work);
    // The peer's file: one save of n new dives, written as the peer's publishing writes it.
    const QString device = QStringLiteral("0f0e0d0c-peer-bench");
    const QString body = work + QStringLiteral("/peer.thcs");
    {
        THChangeSetWriter writer(body, THChangeSetFile::Changes, THDataModel::currentModel()->versionHash());
        THError error;
        const qint64 clock = QDateTime::currentMSecsSinceEpoch() << 16;
        bool ok = writer.open(&error) && writer.beginTransaction({clock, device}, &error);
        for (int i = 0; ok && i < n; ++i) {
            THChangeRecord r;
            r.kind = THChangeRecord::Kind::Insert;
            r.entity = QStringLiteral("Dive");
            // Each record has a uuid of its own, so the n inserts make n dives, the number counted
            // after the merge.
            r.uuid = QStringLiteral("peer-dive-%1").arg(i);
            r.attributes = {
                {QStringLiteral("notes"), QStringLiteral("Dive %1").arg(i)},
                {QStringLiteral("maxDepth"), 10.0 + i % 30},
                {QStringLiteral("rawDate"), QDateTime::fromMSecsSinceEpoch(qint64(1600000000000) + i * 3600000LL)}};
            ok = writer.addRecord(r.encode(), &error);
        }
        if (!ok || !writer.finish(&error)) {
            state.SkipWithError(qPrintable(error.toString()));
            return;
        }
    }
    // The path an ensemble reads changes from: its identifier, then "changes", then the device
    // that wrote them. The archive below is this peer's number 1, padded to twelve digits.
    const QString folder = cloud + QStringLiteral("/MainStore.v2/changes/") + device;
    QDir().mkpath(folder);
    const QString archive = folder + QStringLiteral("/000000000001.thcs");
    double rise = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The archive must be away while b leeches and come back only after it. Otherwise the
        // leech could already take in the dives, and the timed merge would find nothing left to
        // do.
        QFile::remove(archive);
        const QString store = root() + QStringLiteral("/peer-merge.sqlite");
        fresh(store);
        fresh(root() + QStringLiteral("/peer-merge-cache"));
        Node b(QStringLiteral("peer-merge"), store, cloud, state.range(1));
        THError error;
        if (!b.ensemble->leechNow(&error) || !THZipArchive::create(archive, {{QStringLiteral("data"), body, {}}})) {
            state.SkipWithError(qPrintable(error.toString()));
            return;
        }
        malloc_trim(0);
        resetPeak();
        const qint64 before = procStatus("VmHWM:");
        state.ResumeTiming();
        if (!b.ensemble->mergeNow(&error)) {
            state.SkipWithError(qPrintable(error.toString()));
            return;
        }
        rise = peakRiseMB(before);
        state.PauseTiming();
        // Counts through a coordinator of its own, untimed, so the store itself must hold the n
        // dives. A merge that applied nothing would otherwise pass as a very fast one.
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, openStore(store));
        if (context.countForFetchRequest(THFetchRequest(QStringLiteral("Dive"))) != n) {
            state.SkipWithError("the peer's dives were not merged");
            return;
        }
        state.ResumeTiming();
    }
    state.counters["peak_rise_MB"] = rise;
    // The last round's archive is still there, because a round removes it only at its start.
    state.counters["archive_KB"] = double(QFileInfo(archive).size()) / 1024.0;
    std::printf("merge of %d new dives (batch %lld): peak memory rise %.1f MB\n", n, qlonglong(state.range(1)), rise);
}
// batch 0: the ensemble's default; a batch larger than the file applies it in one save.
BENCHMARK(BM_MergeNewDivesFile)
    ->ArgNames({"dives", "batch"})
    ->Args({100000, 0})
    ->Args({100000, 1000000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
