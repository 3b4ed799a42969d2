// Photo sync at logbook scale, over a shared folder on local disk. Folders live in
// $THALVON_BENCH_DIR/photosync and are removed at the end.
//   BM_CycleNothingToMove   one whole photo sync (paged listing, comparison of every folder,
//                           orphan checks) over 20,000 photos in 2,000 dives plus 1,000 other
//                           pictures, all already on both sides
//   BM_Download500Photos    500 new 5 MB photos (PNG, JPEG) come down from the cloud in one
//                           photo sync; counter max_stall_ms: the longest the main thread's
//                           event loop went without turning (the window paints on it)
//   BM_PlainCopy500Photos   the same 500 files (PNG, JPEG) copied with `cp`, for comparison
#include <benchmark/benchmark.h>

#include "StoreBenchSupport.h"
#include "platform/THSettings.h"
#include "sync/cloud/THFolderCloudFileSystem.h"
#include "sync/images/THImageSync.h"
#include "util/THUtilities.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <unistd.h>

using namespace StoreBench;

namespace {

// Parent of every Logbook folder and of the settings file, so one removal at the end of main()
// clears them all.
QString root()
{
    return benchDir() + QStringLiteral("/photosync");
}

// Answers every question of the sync with yes at once, so a cycle runs without a person. cycle()
// clears done before it starts but leaves transfers alone: the count adds up over cycles until a
// benchmark zeroes it.
struct Host : THImageSyncHost {
    bool done = false;
    int transfers = 0;
    void imageSyncShowStatus(const QString &, double) override {}
    void imageSyncShowProgress(double) override {}
    bool imageSyncConfirmPhotos(qint64) override { return true; }
    void imageSyncDidTransfer(const THImageSyncTransferOperation &) override { ++transfers; }
    bool imageSyncMayDeleteLocalFiles() override { return true; }
    void imageSyncDidFinish() override { done = true; }
};

void writeBytes(const QString &path, const QByteArray &bytes)
{
    // QFile creates no missing folders, so the caller must have made the one in path. A short
    // write is fatal too, since a truncated file would make the two sides differ.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// One logbook with its data folder and its cloud folder.
struct Logbook {
    QString home;
    QString cloudRoot;
    THPersistentStoreCoordinatorPtr coordinator;
    std::unique_ptr<THManagedObjectContext> context;
    THCloudFileSystemPtr cloud;

    explicit Logbook(const QString &name)
    {
        home = root() + QLatin1Char('/') + name;
        // A run that was aborted never reached the destructor; its store and pictures would
        // otherwise be mixed with the new ones.
        QDir(home).removeRecursively();
        cloudRoot = home + QStringLiteral("/cloud");
        QDir().mkpath(cloudRoot);
        // The variable holds for the whole process, so it is set before the store is opened and
        // before any photo folder is looked up. dropLocalPhotos() counts on the local photos lying
        // below home.
        qputenv("XDG_DATA_HOME", QFile::encodeName(home));
        coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        THError error;
        if (!coordinator->addPersistentStore(home + QStringLiteral("/Logbook.sqlite"), {}, &error))
            qFatal("%s", qPrintable(error.toString()));
        context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, coordinator);
        cloud = std::make_shared<THFolderCloudFileSystem>(cloudRoot);
    }
    ~Logbook()
    {
        // The context goes before the coordinator it was built on, and both go before the folder
        // with their SQLite file is deleted.
        context.reset();
        coordinator.reset();
        QDir(home).removeRecursively();
    }
    // The object stays unsaved until save(), which lets a caller insert thousands and write them
    // in one go.
    THManagedObject *insert(const QString &entity, const QVariantMap &values)
    {
        THManagedObject *o = context->insertNewObjectForEntityForName(entity);
        for (auto it = values.begin(); it != values.end(); ++it)
            o->setValueForKey(it.key(), it.value());
        return o;
    }
    void save()
    {
        THError error;
        if (!context->save(&error))
            qFatal("%s", qPrintable(error.toString()));
    }
    // Photos of new dives, each file on this computer and/or in the cloud.
    void addDives(int dives, int photosPerDive, const QByteArray &bytes, bool local, bool remote,
                  const char *extension = "png")
    {
        for (int d = 0; d < dives; ++d) {
            THManagedObject *dive = insert(QStringLiteral("Dive"), {{QStringLiteral("syncPhotos"), true}});
            // Read before anything is saved, because the uuid names the dive's folder in the
            // cloud.
            const QString uuid = dive->valueForKey(QStringLiteral("uuid")).toString();
            const QString localFolder = THUtilities::diveImageFolderForDive(dive);
            const QString remoteFolder = cloudRoot + QStringLiteral("/images/photos/") + uuid;
            if (remote)
                QDir().mkpath(remoteFolder);
            for (int p = 0; p < photosPerDive; ++p) {
                // Dive 3, photo 7 becomes 3-7.png, so names differ across all dives of one call.
                const QString name = QStringLiteral("%1-%2.%3").arg(d).arg(p).arg(QLatin1String(extension));
                insert(QStringLiteral("DiveImage"), {{QStringLiteral("path"), name}})
                    ->setObjectForKey(QStringLiteral("relationshipDive"), dive);
                if (local)
                    writeBytes(localFolder + QLatin1Char('/') + name, bytes);
                if (remote)
                    writeBytes(remoteFolder + QLatin1Char('/') + name, bytes);
            }
        }
        save();
    }
    // Runs one photo sync; the longest gap between turns of the event loop, in ms.
    double cycle(Host &host)
    {
        // Set again because the variable is shared by the process and another Logbook may have
        // pointed it elsewhere since this one was made.
        qputenv("XDG_DATA_HOME", QFile::encodeName(home));
        // Left true from the previous cycle, it would end the loop at the first poll, before this
        // sync is through.
        host.done = false;
        THImageSync sync(&host, context.get(), cloud, THImageSync::PagedListing);
        QElapsedTimer gap;
        // Started before synchroniseImages(), so work done inside that call, before the loop turns
        // at all, counts as a gap as well.
        gap.start();
        qint64 longest = 0;
        QTimer ticker;
        // restart() returns the milliseconds since the last tick and starts over. An undisturbed
        // loop gives about 5, the timer's interval; if something holds the thread for 80 ms, the
        // next tick reports at least 80. Values near 5 therefore mean no stall.
        QObject::connect(&ticker, &QTimer::timeout, [&] { longest = std::max(longest, gap.restart()); });
        ticker.start(5);
        QEventLoop loop;
        QTimer poll;
        // The flag is polled rather than quitting from imageSyncDidFinish(), because a sync that
        // finishes inside synchroniseImages() would call quit() before exec() runs, and that quit
        // would be lost. The price is about a millisecond at the end of a cycle.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (host.done)
                loop.quit();
        });
        poll.start(1);
        sync.synchroniseImages();
        loop.exec();
        return double(longest);
    }
};

void BM_CycleNothingToMove(benchmark::State &state)
{
    Logbook book(QStringLiteral("steady"));
    const QByteArray small(2048, 'x');
    book.addDives(2000, 10, small, true, true);
    struct Kind {
        const char *entity;
        const char *remote;
        QString (*folder)(THError *);
        int count;
    };
    // Entity, cloud folder below images, local folder and number of pictures; 400 + 300 + 300 make
    // the 1,000 other pictures.
    const Kind kinds[] = {{"DiveSite", "sites", &THUtilities::siteImageFolder, 400},
                          {"GearItem", "gear", &THUtilities::gearImageFolder, 300},
                          {"Critter", "critters", &THUtilities::critterImageFolder, 300}};
    for (const Kind &kind : kinds) {
        const QString remote = book.cloudRoot + QStringLiteral("/images/") + QString::fromLatin1(kind.remote);
        QDir().mkpath(remote);
        for (int i = 0; i < kind.count; ++i) {
            const QString name = QStringLiteral("%1-%2.png").arg(QString::fromLatin1(kind.entity)).arg(i);
            book.insert(QString::fromLatin1(kind.entity), {{QStringLiteral("image"), name}});
            writeBytes(kind.folder(nullptr) + QLatin1Char('/') + name, small);
            writeBytes(remote + QLatin1Char('/') + name, small);
        }
    }
    book.save();
    Host host;
    book.cycle(host); // makes the remaining empty folders
    double stall = 0;
    for (auto _ : state) {
        stall = std::max(stall, book.cycle(host));
        // The count is not reset here, so a file moved by the untimed first cycle is reported too.
        if (host.transfers != 0)
            state.SkipWithError("files moved in a steady state");
    }
    state.counters["max_stall_ms"] = stall;
}
BENCHMARK(BM_CycleNothingToMove)->Unit(benchmark::kMillisecond)->Iterations(3);

// About 5 MB of noise (which does not compress) as a PNG (stored without compression, so
// 1,290 × 1,290 RGB pixels) or as a JPEG of the best quality, as a camera writes its photos.
QByteArray fiveMegabytePicture(const char *format)
{
    const bool png = qstrcmp(format, "PNG") == 0;
    // 1,290 x 1,290 x 3 is 4,992,300 bytes, and noise keeps that size as a PNG. JPEG shrinks even
    // noise, so it starts from more pixels: 1,590 x 1,590 x 3 is 7,584,300 bytes.
    const int side = png ? 1290 : 1590;
    QImage image(side, side, QImage::Format_RGB888);
    // The fixed seed gives the same picture in every run, which keeps results comparable.
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        // Fetched row by row because QImage pads rows to a multiple of 4 bytes: 1,290 pixels take
        // 3,870 bytes, the row 3,872.
        uchar *line = image.scanLine(y);
        for (int x = 0; x < image.width() * 3; ++x)
            line[x] = uchar(random.bounded(256));
    }
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, png ? 0 : 100);
    return data;
}

void dropLocalPhotos(const QString &home)
{
    QDir(home + QStringLiteral("/Thalvon/Photos")).removeRecursively();
}

// Arg 0: PNG photos, 1: JPEG photos.
void BM_Download500Photos(benchmark::State &state)
{
    Logbook book(QStringLiteral("move"));
    const QByteArray picture = fiveMegabytePicture(state.range(0) == 0 ? "PNG" : "JPEG");
    // The files exist in the cloud alone, 50 x 10 = 500, the number checked after each cycle.
    book.addDives(50, 10, picture, false, true, state.range(0) == 0 ? "png" : "jpg");
    Host host;
    double stall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Without this, the second iteration would find the photos of the first and have nothing
        // to download.
        dropLocalPhotos(book.home);
        host.transfers = 0;
        ::sync(); // both sides start with nothing waiting to be written
        state.ResumeTiming();
        stall = std::max(stall, book.cycle(host));
        if (host.transfers != 500)
            state.SkipWithError("not every photo came down");
    }
    state.counters["max_stall_ms"] = stall;
    state.counters["MB"] = double(picture.size()) * 500 / 1e6;
}
BENCHMARK(BM_Download500Photos)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Arg as BM_Download500Photos.
void BM_PlainCopy500Photos(benchmark::State &state)
{
    Logbook book(QStringLiteral("copy"));
    book.addDives(50, 10, fiveMegabytePicture(state.range(0) == 0 ? "PNG" : "JPEG"), false, true,
                  state.range(0) == 0 ? "png" : "jpg");
    const QString target = book.home + QStringLiteral("/copied");
    for (auto _ : state) {
        state.PauseTiming();
        // If the target existed, cp -r would copy into target/images instead of making target
        // itself.
        QDir(target).removeRecursively();
        ::sync();
        state.ResumeTiming();
        // execute() waits for cp to end and returns its exit code, or a negative number if it
        // could not start or crashed.
        if (QProcess::execute(QStringLiteral("cp"),
                              {QStringLiteral("-r"), book.cloudRoot + QStringLiteral("/images"), target})
            != 0)
            state.SkipWithError("cp failed");
    }
}
// Real time, because the copying happens in a child process whose CPU time is not counted for this
// thread.
BENCHMARK(BM_PlainCopy500Photos)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}

int main(int argc, char **argv)
{
    // The timers and event loops in cycle() need an application object.
    QCoreApplication app(argc, argv);
    QDir().mkpath(root());
    // Chosen before the values are set, so that they go into the benchmark's own file.
    THSettings::shared().useFile(root() + QStringLiteral("/settings.ini"));
    THSettings::shared().setValue(QStringLiteral("cloudSyncIncludePhotos"), true);
    THSettings::shared().setValue(QStringLiteral("cloudSyncConfirmPhotos"), true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QDir(root()).removeRecursively();
    return 0;
}
