// Opening a logbook of the oldest version the application still reads: a version-4 store with
// profile points, embedded photos, sites and buddies as dive texts, and gear, taken through
// every step to the current version by progressivelyMigrateURL.
//
// The store is written once per size into $THALVON_BENCH_DIR (default /tmp/thalvon-bench) by
// key from the version-4 model, in a child process so that its memory is not counted. Each
// run copies it into a fresh application folder ($THALVON_BENCH_DIR/migration-home) and
// migrates it. Counters: peak_rss_MB (the process's peak resident memory, getrusage), steps,
// progress_reports and longest_quiet_s (the longest time without a progress report or a step
// starting). Backups of earlier steps are removed as each step starts, to spare the disk.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "model/THDataModel.h"
#include "model/THModelHistory.h"
#include "model/THModelVersions.h"
#include "model/THStoreSetupHost.h"
#include "model/THUtilities+Store.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "util/THUtilities.h"

namespace {

// Writes a synthetic version-4 logbook, migrates a copy of it and checks that the result opens
// with its dives and events. version4Store supplies the source file, and BM_MigrateVersion4Logbook
// copies it to the application's database path, where the migration works in place. BenchHost is
// installed as the setup host for the duration of the migration, and its callbacks yield the step
// and progress figures. main must set the data folder and register the model versions before a
// benchmark runs, since the paths and the steps depend on them.
constexpr int kPointsPerDive = 120;
constexpr int kSites = 500;
constexpr int kGear = 100;
constexpr int kBuddies = 300;

// An empty variable counts as unset. The folder is created on each call, so callers can write into
// the returned path at once.
QString benchDir()
{
    const QString dir = qEnvironmentVariableIsEmpty("THALVON_BENCH_DIR") ? QStringLiteral("/tmp/thalvon-bench")
                                                                         : qEnvironmentVariable("THALVON_BENCH_DIR");
    QDir().mkpath(dir);
    return dir;
}

// One photo a tenth of the dives have (2,000 of 20,000).
int photosFor(int dives)
{
    return dives / 10;
}

// The index shifts the hue and the ellipse, so different indexes give different pictures; the same
// index gives the same one.
QByteArray photoBytes(int i)
{
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(i % 360, 160, 200));
    QPainter painter(&image);
    painter.drawEllipse(QPoint(40 + i % 240, 120), 30, 20);
    painter.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return out;
}

// A refused key ends the process instead of leaving a store with gaps. In the forked writer that
// is an abort, which version4Store sees as a child that did not exit normally.
void set(THManagedObject *object, const char *key, const QVariant &value)
{
    if (!object->setValueForKey(QString::fromLatin1(key), value))
        qFatal("cannot set %s", key);
}

// Writes the version-4 logbook of dives dives at path; false on failure.
bool writeVersion4Store(const QString &path, int dives)
{
    auto coordinator = THPersistentStoreCoordinator::create(THModelHistory::modelForVersion(4));
    THError error;
    if (!coordinator->addPersistentStore(path, {}, &error))
        return false;
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
    const QDateTime base(QDate(2004, 1, 1), QTime(8, 0), Qt::UTC);
    // Gear, certification and dive log have no save of their own; they go to disk with the first
    // batch of dives.
    for (int g = 0; g < kGear; ++g) {
        THManagedObject *gear = context.insertNewObjectForEntityForName(QStringLiteral("GearItem"));
        set(gear, "name", QStringLiteral("Item %1").arg(g));
        set(gear, "dateLastService", base.addDays(g));
    }
    set(context.insertNewObjectForEntityForName(QStringLiteral("Certification")), "name", QStringLiteral("AOWD"));
    THManagedObject *log = context.insertNewObjectForEntityForName(QStringLiteral("DiveLog"));
    set(log, "name", QStringLiteral("Deep"));
    set(log, "predicate", QStringLiteral("maxDepth > 30"));

    const int photos = photosFor(dives);
    // The JPEG is encoded once and its bytes serve all the photos, so writing a large store does
    // not spend its time on encoding.
    const QByteArray photoTemplate = photoBytes(0);
    for (int i = 0; i < dives; ++i) {
        // Dives lie eight hours apart, three a day: dive 1 is at 16:00 on the first day. The
        // country follows from the site number, so a site keeps one country: dive 540 is at Site
        // 40 in Country 0. The buddy numbers wrap round as well: dive 299 has Buddy 299 and Buddy
        // 6.
        THManagedObject *dive = context.insertNewObjectForEntityForName(QStringLiteral("Dive"));
        set(dive, "date", base.addSecs(qint64(i) * 86400 / 3));
        set(dive, "maxDepth", 10.0 + i % 35);
        set(dive, "rating", QString::number(i % 6));
        set(dive, "site", QStringLiteral("Site %1").arg(i % kSites));
        set(dive, "country", QStringLiteral("Country %1").arg(i % kSites % 40));
        set(dive, "buddy", QStringLiteral("Buddy %1, Buddy %2").arg(i % kBuddies).arg((i + 7) % kBuddies));
        set(dive, "type", QStringLiteral("Boat, Reef"));
        set(dive, "diver", QStringLiteral("Ann Lee"));
        set(dive, "nitroxEnrichment", i % 3 ? 21 : 32);
        set(dive, "airStart", 200.0);
        set(dive, "airEnd", 50.0 + i % 30);
        set(dive, "tankSize", i % 2 ? 12.0 : 15.0);
        set(dive, "tankWorkingPressure", 232.0);
        set(dive, "notes", QByteArray("{\\rtf1 Dive ") + QByteArray::number(i) + '}');
        set(dive, "computer", QStringLiteral("Suunto D3"));
        set(dive, "dataSource", QStringLiteral("Suunto"));
        // The same path is stored in the photo and in the extra_data of point 60, which ties the
        // image mark in the profile to its picture.
        const QString photoPath = QStringLiteral("/photos/p%1.jpg").arg(i);
        if (i < photos) {
            THManagedObject *image = context.insertNewObjectForEntityForName(QStringLiteral("DiveImage"));
            set(image, "path", photoPath);
            set(image, "image", photoTemplate);
            image->setObjectForKey(QStringLiteral("relationshipDive"), dive);
        }
        // Points are 20 s apart, from 0 to 2,380 s, so the alarms at points 40, 60 and 80 fall at
        // 800, 1,200 and 1,600 s. Point 60 gets one only on dives with a photo.
        for (int p = 0; p < kPointsPerDive; ++p) {
            THManagedObject *point = context.insertNewObjectForEntityForName(QStringLiteral("DivePoint"));
            const double t = p * 20.0;
            set(point, "sampleTime", t);
            set(point, "depth", p == 0 ? 0.0 : 5.0 + (p * 7 + i) % 25);
            set(point, "temperature", 24.0 - p % 5);
            set(point, "air", 200.0 - p);
            set(point, "ndt", 99 - p % 60);
            if (p == 40)
                set(point, "alarm", QStringLiteral("ascent_rate"));
            else if (p == 60 && i < photos) {
                set(point, "alarm", QStringLiteral("image"));
                set(point, "extra_data", photoPath);
            } else if (p == 80)
                set(point, "alarm", QStringLiteral("bookmark"));
            point->setObjectForKey(QStringLiteral("relationshipDive"), dive);
        }
        // Saving and resetting after each 100 dives keeps at most 12,000 points in memory. The
        // second condition saves a last batch that is not full. After the reset no object made
        // before it may be used, which is why the loop creates all it needs afresh for each dive.
        if (i % 100 == 99 || i == dives - 1) {
            if (!context.save(&error))
                return false;
            context.reset();
        }
    }
    return true;
}

// The cached version-4 store of that size, written in a child process when missing.
QString version4Store(int dives)
{
    // The file name holds only the number of dives. An existing file is taken as it is, so after a
    // change to writeVersion4Store the cached files have to be deleted by hand.
    const QString path = QDir(benchDir()).filePath(QStringLiteral("migration-v4-%1.sqlite").arg(dives));
    if (QFileInfo::exists(path))
        return path;
    // The store is written under another name and renamed when complete, so an interrupted write
    // is not taken for a finished store later. The journal goes too, because SQLite could
    // otherwise apply an old one to the new file.
    const QString partial = path + QStringLiteral(".part");
    QFile::remove(partial);
    QFile::remove(partial + QStringLiteral("-journal"));
    // The child leaves through _exit, so it runs none of the exit handlers and flushes none of the
    // output buffers it inherited from the parent.
    const pid_t child = fork();
    if (child == 0)
        _exit(writeVersion4Store(partial, dives) ? 0 : 1);
    // A failed fork, a child killed by a signal and a non-zero exit code all give an empty path,
    // which the caller reports as an error.
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QString();
    return QFile::rename(partial, path) ? path : QString();
}

// Counts steps and progress reports, keeps the longest time without either, and removes the
// backups of earlier steps as a step starts.
class BenchHost : public THStoreSetupHost {
public:
    // The clock starts with the object, so the time before the first step also counts as quiet
    // time.
    explicit BenchHost(QString store) : m_store(std::move(store)) { m_clock.start(); }
    void showProgress() override
    {
        // The step's start is taken before the old files are removed, so the removal counts
        // towards the step. Leftover files with "-Update." in their names stay.
        ++steps;
        tick();
        m_stepStart = m_last;
        for (const QString &file : THUtilities::leftoverMigrationFiles(m_store))
            if (!QFileInfo(file).fileName().contains(QLatin1String("-Update.")))
                QFile::remove(file);
    }
    void setProgress(double) override
    {
        ++reports;
        tick();
    }
    void stopProgress() override
    {
        // tick() comes first because it moves m_last to the present; the difference from
        // m_stepStart is then the length of the step.
        tick();
        stepSeconds.push_back(m_last - m_stepStart);
    }
    void showAlert(const QString &, const QString &) override {}
    void presentError(const THError &) override {}
    void terminate() override {}

    int steps = 0;
    int reports = 0;
    double longestQuiet = 0;
    std::vector<double> stepSeconds;

private:
    // Each sign of life closes the gap since the one before. With signs at 1.0, 1.5 and 4.0 s the
    // longest quiet time becomes 2.5 s.
    void tick()
    {
        const double now = double(m_clock.nsecsElapsed()) / 1e9;
        longestQuiet = std::max(longestQuiet, now - m_last);
        m_last = now;
    }
    QString m_store;
    QElapsedTimer m_clock;
    double m_last = 0;
    double m_stepStart = 0;
};

void BM_MigrateVersion4Logbook(benchmark::State &state)
{
    const int dives = int(state.range(0));
    // The source is prepared before the loop, so a first run that has to write it does not add
    // that to the measured time.
    const QString source = version4Store(dives);
    if (source.isEmpty()) {
        state.SkipWithError("the version-4 store could not be written");
        return;
    }
    const QString store = THUtilities::databasePath();
    BenchHost *host = nullptr;
    for (auto _ : state) {
        // The whole application folder is emptied, so neither a migrated store nor backups of an
        // earlier run can affect this one.
        QDir(THUtilities::applicationSupportFolder()).removeRecursively();
        QDir().mkpath(THUtilities::applicationSupportFolder());
        if (!QFile::copy(source, store)) {
            state.SkipWithError("the store could not be copied");
            return;
        }
        // The host lives on the stack of this iteration and is registered globally by pointer. It
        // is unregistered right after the migration, before any return, so that no pointer to it
        // outlives it.
        BenchHost run(store);
        host = &run;
        THUtilities::setStoreSetupHost(&run);
        QElapsedTimer timer;
        timer.start();
        THError error;
        const bool ok =
            THUtilities::progressivelyMigrateURL(store, THSQLiteStoreType, THDataModel::currentModel(), &error);
        // With manual time this value is the result; the copy before it and the checks after it
        // are not part of it.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        THUtilities::setStoreSetupHost(nullptr);
        if (!ok) {
            state.SkipWithError(error.toString().toUtf8().constData());
            return;
        }
        state.counters["steps"] = run.steps;
        state.counters["progress_reports"] = run.reports;
        state.counters["longest_quiet_s"] = run.longestQuiet;
        // Where the time goes, step by step, for whoever reads the log.
        QStringList perStep;
        // The label is the version a step starts from, counted up from 4: the first entry prints
        // as "4:" and its seconds, the second as "5:".
        for (size_t i = 0; i < run.stepSeconds.size(); ++i)
            perStep.append(QStringLiteral("%1:%2").arg(4 + int(i)).arg(run.stepSeconds[i], 0, 'f', 1));
        fprintf(stderr, "seconds per step from version: %s\n", qPrintable(perStep.join(QLatin1Char(' '))));
        host = nullptr;

        state.PauseTiming();
        // Opening with the current model shows that the store was brought all the way up. Every
        // dive was written with at least two alarm points, and the check asks for at least as many
        // events as dives.
        auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        if (!coordinator->addPersistentStore(store, {}, &error)) {
            state.SkipWithError("the migrated store does not open");
            return;
        }
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
        const qint64 migrated = context.countForFetchRequest(THFetchRequest(QStringLiteral("Dive")));
        const qint64 events = context.countForFetchRequest(THFetchRequest(QStringLiteral("Event")));
        if (migrated != dives || events < dives) {
            state.SkipWithError("the migrated store lacks dives or events");
            return;
        }
        state.ResumeTiming();
    }
    (void)host;
    // Linux gives ru_maxrss in kilobytes, as a peak over the whole life of the process. When
    // several sizes run in one process, a later figure therefore cannot be lower than an earlier
    // one. Waited-for children are not in RUSAGE_SELF.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1024.0;
    state.counters["points"] = double(dives) * kPointsPerDive;
}
BENCHMARK(BM_MigrateVersion4Logbook)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(20000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}

int main(int argc, char **argv)
{
    // The application folder lives in the bench folder, never in the user's own.
    qputenv("XDG_DATA_HOME", QFile::encodeName(QDir(benchDir()).filePath(QStringLiteral("migration-home"))));
    QCoreApplication app(argc, argv);
    // The list runs through the older versions and ends with the current one, and is in place
    // before the first benchmark starts.
    QList<THModelVersion> versions = THModelHistory::olderVersions();
    versions.append(THDataModel::currentVersion());
    THModelVersions::shared().setVersions(versions);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
