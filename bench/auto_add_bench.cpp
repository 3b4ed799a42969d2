// Adding photos to dives by time through the real window: a logbook of dives and a tree of
// distinct camera-sized JPEGs, most taken during a dive. Measured: the whole run, the longest
// time the GUI thread was busy while rows arrived, the longest gap between progress updates,
// how long Cancel takes to end a run, and the rise of the resident memory.
// BM_AutoAddIntoOneDive/N: N small photos all taken during one long dive, through the scanner
// alone (seconds; linear when 4,000 take at most four times what 1,000 take). user_s and
// system_s split the process's processor time: the program's own work is the user time; the
// system time is mostly the file system making the copies (on ext4 its search for a free inode
// grows with the files just deleted nearby, say by an earlier run), and vs_1000 and
// user_vs_1000 set the wall and user time of N = 4,000 against those of 1,000.
//
// Sizes (environment): THALVON_AUTOADD_DIVES (2000), THALVON_AUTOADD_FILES (5000),
// THALVON_AUTOADD_MATCHING (4000), THALVON_AUTOADD_WIDTH x THALVON_AUTOADD_HEIGHT (1600 x 1200).

#include "model/THDataModel.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "model/THUtilities+Store.h"
#include "views/photos/THAutoAddScanner.h"
#include "views/photos/THViewControllerAutoAdd.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <cstdlib>
#include <map>
#include <sys/resource.h>

namespace {

int setting(const char *name, int fallback)
{
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? fallback : value.toInt();
}

// A JPEG with an EXIF block holding only DateTimeOriginal (a TIFF structure with IFD0 pointing
// at an Exif IFD of one ASCII entry), put right after the start-of-image marker.
QByteArray exifSegment(const QDateTime &taken)
{
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    auto u16 = [&tiff](quint16 v) { tiff.append(char(v & 0xff)).append(char(v >> 8)); };
    auto u32 = [&tiff](quint32 v) {
        for (int i = 0; i < 4; ++i)
            tiff.append(char((v >> (8 * i)) & 0xff));
    };
    // IFD0 at 8: one entry, the Exif IFD pointer (to 26).
    u16(1);
    u16(0x8769);
    u16(4);
    u32(1);
    u32(26);
    u32(0);
    // Exif IFD at 26: DateTimeOriginal, 20 ASCII bytes at 44.
    u16(1);
    u16(0x9003);
    u16(2);
    u32(20);
    u32(44);
    u32(0);
    tiff.append(taken.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toLatin1()).append('\0');
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xff\xe1", 2);
    const int length = int(payload.size()) + 2;
    segment.append(char(length >> 8)).append(char(length & 0xff));
    return segment + payload;
}

void writePhoto(const QString &path, int index, const QSize &size, const std::optional<QDateTime> &taken)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((index * 37) % 360, 120, 200));
    QPainter painter(&image);
    painter.setPen(QPen(Qt::white, 9));
    for (int i = 0; i < 12; ++i)
        painter.drawLine((index * 13 + i * 131) % size.width(), 0, (index * 29 + i * 97) % size.width(), size.height());
    painter.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    if (taken)
        jpeg.insert(2, exifSegment(*taken));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(jpeg);
}

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

// The photo tree, made once; each run gets a logbook of its own (fresh dives, no photos yet).
struct Tree {
    QTemporaryDir dir;
    QString path;
    int dives = 0;
    QDateTime first;
    QTimeZone zone{"Asia/Singapore"};

    Tree()
    {
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        dives = setting("THALVON_AUTOADD_DIVES", 2000);
        const int files = setting("THALVON_AUTOADD_FILES", 5000);
        const int matching = setting("THALVON_AUTOADD_MATCHING", 4000);
        const QSize size(setting("THALVON_AUTOADD_WIDTH", 1600), setting("THALVON_AUTOADD_HEIGHT", 1200));
        // A dive a day at 10:00 Singapore time, 50 minutes long; matching photos within them.
        first = QDateTime(QDate(2020, 1, 1), QTime(10, 0), zone);
        path = dir.filePath(QStringLiteral("card"));
        for (int i = 0; i < files; ++i) {
            const QString folder = QStringLiteral("%1/DCIM/%2").arg(path).arg(100 + i / 500);
            QDir().mkpath(folder);
            const QDateTime wall = (i < matching ? first.addDays(i % dives).addSecs(60 + (i / dives) * 30)
                                                 : first.addDays(i % dives).addSecs(6 * 3600))
                                       .toTimeZone(zone);
            writePhoto(QStringLiteral("%1/IMG_%2.JPG").arg(folder).arg(i, 5, 10, QLatin1Char('0')), i, size,
                       QDateTime(wall.date(), wall.time()));
        }
    }
};

Tree &tree()
{
    static Tree t;
    return t;
}

struct Logbook {
    THPersistentStoreCoordinatorPtr coordinator;
    std::unique_ptr<THManagedObjectContext> context;

    explicit Logbook(const QString &file)
    {
        Tree &t = tree();
        coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        THError error;
        if (!coordinator->addPersistentStore(t.dir.filePath(file), THUtilities::storeOptions(), &error))
            qFatal("store: %s", qPrintable(error.toString()));
        context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, coordinator);
        for (int i = 0; i < t.dives; ++i) {
            THManagedObject *dive = context->insertNewObjectForEntityForName(QStringLiteral("Dive"));
            dive->setValueForKey(QStringLiteral("rawDate"), t.first.addDays(i).toUTC());
            dive->setValueForKey(QStringLiteral("timezone"), QString::fromUtf8(t.zone.id()));
            dive->setValueForKey(QStringLiteral("totalDuration"), 3000);
        }
        if (!context->save(&error))
            qFatal("save: %s", qPrintable(error.toString()));
    }
};

// One run through the window; cancelAfterMs >= 0 presses Cancel then.
void runWindow(benchmark::State &state, int cancelAfterMs)
{
    Tree &t = tree();
    static int runs = 0;
    for (auto _ : state) {
        Logbook logbook(QStringLiteral("run%1.sqlite").arg(++runs));
        const qint64 before = residentKiB();
        THViewControllerAutoAdd window;
        window.setManagedObjectContext(logbook.context.get());
        window.setPaths({t.path});
        QElapsedTimer clock;
        qint64 lastTick = 0, busiest = 0, busiestRows = 0, lastProgress = 0, progressGap = 0, cancelledAt = -1;
        bool rowsDone = false;
        QTimer probe;
        probe.setInterval(5);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            busiest = std::max(busiest, now - lastTick - 5);
            if (!rowsDone)
                busiestRows = std::max(busiestRows, now - lastTick - 5);
            lastTick = now;
        });
        clock.start();
        probe.start();
        window.windowDidLoad();
        QObject::connect(window.progressBar(), &QProgressBar::valueChanged, [&](int) {
            const qint64 now = clock.elapsed();
            progressGap = std::max(progressGap, now - lastProgress);
            lastProgress = now;
        });
        // The rows have all arrived once the last file was counted; the merge of the save follows.
        QObject::connect(window.progressBar(), &QProgressBar::valueChanged, [&](int value) {
            if (value == window.progressBar()->maximum())
                rowsDone = true;
        });
        if (cancelAfterMs >= 0)
            QTimer::singleShot(cancelAfterMs, [&] {
                cancelledAt = clock.elapsed();
                window.cancelScan();
            });
        QEventLoop loop;
        QObject::connect(&window, &THViewControllerAutoAdd::scanFinished, &loop, &QEventLoop::quit);
        if (window.isScanning())
            loop.exec();
        const qint64 total = clock.elapsed();
        state.counters["seconds"] = double(total) / 1000.0;
        state.counters["gui_busy_rows_max_ms"] = double(busiestRows);
        state.counters["gui_busy_max_ms"] = double(busiest);
        state.counters["progress_gap_max_ms"] = double(progressGap);
        state.counters["rows"] = double(window.images().size());
        state.counters["added"] = double(window.totalAdded() + window.totalReplaced());
        state.counters["rss_rise_MiB"] = double(residentKiB() - before) / 1024.0;
        if (cancelledAt >= 0)
            state.counters["cancel_ms"] = double(total - cancelledAt);
    }
}

void BM_AutoAddIntoOneDive(benchmark::State &state)
{
    const int n = int(state.range(0));
    static QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    const QTimeZone zone("Asia/Singapore");
    const QString card = dir.filePath(QStringLiteral("one-dive-%1").arg(n));
    const QDateTime start(QDate(2021, 3, 1), QTime(8, 0), zone);
    if (!QDir(card).exists()) {
        QDir().mkpath(card);
        for (int i = 0; i < n; ++i) {
            const QDateTime wall = start.addSecs(60 + i * 5);
            writePhoto(QStringLiteral("%1/P%2.JPG").arg(card).arg(i, 5, 10, QLatin1Char('0')), i, QSize(32, 24),
                       QDateTime(wall.date(), wall.time()));
        }
    }
    double seconds = 0, user = 0, system = 0;
    auto times = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        auto secs = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        return std::pair{secs(usage.ru_utime), secs(usage.ru_stime)};
    };
    for (auto _ : state) {
        state.PauseTiming();
        const QString file = QStringLiteral("one-dive-%1.sqlite").arg(n);
        QFile::remove(dir.filePath(file));
        auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        THError error;
        if (!coordinator->addPersistentStore(dir.filePath(file), THUtilities::storeOptions(), &error))
            qFatal("store: %s", qPrintable(error.toString()));
        {
            THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
            THManagedObject *dive = context.insertNewObjectForEntityForName(QStringLiteral("Dive"));
            dive->setValueForKey(QStringLiteral("rawDate"), start.toUTC());
            dive->setValueForKey(QStringLiteral("timezone"), QString::fromUtf8(zone.id()));
            dive->setValueForKey(QStringLiteral("totalDuration"), 6 * 3600);
            if (!context.save(&error))
                qFatal("save: %s", qPrintable(error.toString()));
        }
        state.ResumeTiming();
        QElapsedTimer timer;
        const auto before = times();
        timer.start();
        THAutoAddScanner::Input input;
        input.coordinator = coordinator;
        input.paths = {card};
        std::atomic<bool> cancel{false};
        int added = 0;
        THAutoAddScanner::Callbacks callbacks;
        callbacks.result = [&added](int, const THAutoAddResult &result) {
            added += result.status == THAutoAddStatusAdded;
        };
        THAutoAddScanner::run(input, callbacks, cancel, {});
        seconds += timer.nsecsElapsed() / 1e9;
        const auto after = times();
        user += after.first - before.first;
        system += after.second - before.second;
        if (added != n)
            state.SkipWithError("not every photo was added");
    }
    state.counters["photos"] = n;
    state.counters["seconds"] = seconds / double(state.iterations());
    state.counters["ms_per_photo"] = 1000 * seconds / double(state.iterations()) / n;
    state.counters["user_s"] = user / double(state.iterations());
    state.counters["system_s"] = system / double(state.iterations());
    static std::map<int, std::pair<double, double>> seen; // wall and user time by size
    seen[n] = {seconds / double(state.iterations()), user / double(state.iterations())};
    if (const auto first = seen.find(1000); first != seen.end() && n != 1000) {
        state.counters["vs_1000"] = seen[n].first / first->second.first;
        state.counters["user_vs_1000"] = seen[n].second / first->second.second;
    }
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    state.counters["load"] = loadavg.open(QIODevice::ReadOnly) ? loadavg.readAll().split(' ').value(0).toDouble() : -1;
}
BENCHMARK(BM_AutoAddIntoOneDive)->Arg(1000)->Arg(4000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_AutoAddWholeRun(benchmark::State &state)
{
    runWindow(state, -1);
}
BENCHMARK(BM_AutoAddWholeRun)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_AutoAddCancel(benchmark::State &state)
{
    runWindow(state, 1000);
}
BENCHMARK(BM_AutoAddCancel)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
