// Deleting dives with photos from a window's context (with undo), as the dive list does, then the
// moment the deletion can no longer be undone (the window closing): the store of
// $THALVON_BENCH_DIVES dives (10,000 by default; StoreBenchSupport's shape: one-hour profiles at
// 2 s, tank rows, sites, buddies), each given two photos with their files.
//   BM_DeleteSaveThenClose   every dive deleted as one undo step and saved (delete_save_ms), then
//                            the window's context closed (close_ms), which first drops the undo
//                            step (drop_ms): each photo's file is decided (is it named again?)
//                            and removed
// Counters: files_removed (all of them, or the bench fails), drop_us_per_file.
#include <benchmark/benchmark.h>

#include "StoreBenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "model/THDataModel.h"
#include "model/THDiveImage.h"
#include "platform/THLog.h"
#include "platform/store/THUndoManager.h"
#include "util/THUtilities.h"

namespace {

int diveCount()
{
    const int n = qEnvironmentVariableIntValue("THALVON_BENCH_DIVES");
    return n > 0 ? n : 10000;
}

void BM_DeleteSaveThenClose(benchmark::State &state)
{
    const int n = diveCount();
    const QString source = StoreBench::storeOf(n);
    double deleteSaveMs = 0, dropMs = 0, closeMs = 0;
    qint64 files = 0, removed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        const QString path = dir.filePath(QStringLiteral("Thalvon.sqlite"));
        QFile::copy(source, path);
        auto coordinator = StoreBench::openStore(path);
        QStringList paths;
        {
            // Two photos a dive, with their files in the dive's photo folder.
            THManagedObjectContext c(THConcurrencyType::PrivateQueue, coordinator);
            const QList<THManagedObject *> dives = c.executeFetchRequest(THFetchRequest(QStringLiteral("Dive")));
            for (THManagedObject *dive : dives) {
                const QString folder = THUtilities::diveImageFolderForDive(dive);
                for (int p = 0; p < 2; ++p) {
                    const QString name = QStringLiteral("photo-%1.jpg").arg(p);
                    auto *image =
                        static_cast<THDiveImage *>(c.insertNewObjectForEntityForName(QStringLiteral("DiveImage")));
                    image->setValueForKey(QStringLiteral("path"), name);
                    image->setObjectForKey(QStringLiteral("relationshipDive"), dive);
                    QFile file(QDir(folder).filePath(name));
                    file.open(QIODevice::WriteOnly);
                    file.write(StoreBench::bytes(4096, quint32(paths.size())));
                    paths << file.fileName();
                }
            }
            if (!c.save())
                state.SkipWithError("the photos were not saved");
        }
        files = paths.size();
        auto context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, coordinator);
        auto undo = std::make_shared<THUndoManager>();
        context->setUndoManager(undo);
        const QList<THManagedObject *> dives = context->executeFetchRequest(THFetchRequest(QStringLiteral("Dive")));
        state.ResumeTiming();

        QElapsedTimer timer;
        timer.start();
        undo->beginUndoGrouping();
        for (THManagedObject *dive : dives)
            context->deleteObject(dive);
        undo->endUndoGrouping();
        if (!context->save())
            state.SkipWithError("the deletion was not saved");
        deleteSaveMs = double(timer.nsecsElapsed()) / 1e6;
        // The window closing: its context drops the undo steps first, then its objects.
        timer.restart();
        undo->removeAllActions();
        dropMs = double(timer.nsecsElapsed()) / 1e6;
        context.reset();
        closeMs = double(timer.nsecsElapsed()) / 1e6;

        state.PauseTiming();
        removed = 0;
        for (const QString &file : std::as_const(paths))
            removed += QFileInfo::exists(file) ? 0 : 1;
        if (removed != files)
            state.SkipWithError("not every photo's file was removed");
        undo.reset();
        coordinator.reset();
        qunsetenv("XDG_DATA_HOME");
        state.ResumeTiming();
    }
    state.counters["dives"] = n;
    state.counters["delete_save_ms"] = deleteSaveMs;
    state.counters["drop_ms"] = dropMs;
    state.counters["close_ms"] = closeMs;
    state.counters["files_removed"] = double(removed);
    state.counters["drop_us_per_file"] = files > 0 ? dropMs * 1000.0 / double(files) : 0;
}

}

BENCHMARK(BM_DeleteSaveThenClose)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    THLogging::setSink([](const QString &) {});
    THDataModel::currentModel();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
