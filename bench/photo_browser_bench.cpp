// The photo grid on 10,000 photos of 500 dives: hard links to 100 distinct 4,032 x 3,024 JPEGs
// (made once and kept in the temporary folder between runs). THALVON_BENCH_PHOTOS sets another
// number of photos.
//   BM_SetImagesToFirstPaint  the photos handed to the grid until its first page is painted (the
//                             thumbnails it asks for are made afterwards, off the GUI thread)
//   BM_RepaintPage            one frame of a page whose thumbnails are all there
//   BM_PageDown               one page down and its painting, while the thumbnails of the pages
//                             passed stream in between key repeats (every 33 ms); counters: the
//                             95th percentile and the longest page, and the bytes the GUI thread
//                             read from files meanwhile
//   BM_PageComplete           from the end of scrolling to the visible page's last thumbnail, a
//                             page down at a time; counters: the thumbnail cache and the rise of
//                             the process's memory
//   BM_FlingToEnd             a fling from the top to the end until the last page is complete;
//                             counter: the files read on the way
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "app/ThalvonAppDelegate.h"
#include "model/THDataModel.h"
#include "model/THDiveImage.h"
#include "model/THUtilities+Store.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THUtilities.h"
#include "views/catalogue/kit/THImageCollectionView.h"
#include "views/catalogue/kit/THThumbnailLoader.h"
#include "views/catalogue/photos/THViewControllerPhotoBrowser.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace {

int photoCount()
{
    const int n = qEnvironmentVariableIntValue("THALVON_BENCH_PHOTOS");
    return n > 0 ? n : 10000;
}

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// A number from /proc: the line starting with key in the file (kB for VmRSS, bytes for rchar).
qint64 procValue(const QString &path, const QByteArray &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}

qint64 residentBytes()
{
    return procValue(QStringLiteral("/proc/self/status"), "VmRSS:") * 1024;
}

// Bytes the GUI thread has read through read calls so far.
qint64 guiThreadReadBytes()
{
    static const long tid = syscall(SYS_gettid);
    return procValue(QStringLiteral("/proc/self/task/%1/io").arg(tid), "rchar:");
}

// 100 distinct camera-sized pictures with the grain of a photo, made once.
QStringList sourcePictures()
{
    static QStringList paths = [] {
        const QString folder = QDir::temp().filePath(QStringLiteral("thalvon-photo-bench-v1"));
        QDir().mkpath(folder);
        QStringList made;
        QImage grain;
        for (int i = 0; i < 100; ++i) {
            const QString path = QDir(folder).filePath(QStringLiteral("photo%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
            made << path;
            if (QFile::exists(path))
                continue;
            if (grain.isNull()) {
                grain = QImage(4032, 3024, QImage::Format_RGB32);
                QRandomGenerator random(42);
                for (int y = 0; y < grain.height(); ++y) {
                    auto *line = reinterpret_cast<QRgb *>(grain.scanLine(y));
                    for (int x = 0; x < grain.width(); ++x) {
                        const int v = 60 + int(random.bounded(60)) + (x + y) / 100;
                        line[x] = qRgb(v / 2, v, std::min(255, v + 40));
                    }
                }
            }
            QImage picture = grain;
            QPainter painter(&picture);
            painter.setOpacity(0.5);
            painter.fillRect(QRect(400 + i * 20, 300 + i * 15, 1600, 1200), QColor::fromHsv(i * 37 % 360, 200, 220));
            painter.end();
            picture.save(path, "jpeg", 88);
        }
        return made;
    }();
    return paths;
}

struct Grid {
    Grid()
    {
        const QStringList sources = sourcePictures();
        coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        THError error;
        if (!coordinator->addPersistentStore(workDir().filePath(QStringLiteral("Thalvon.sqlite")),
                                             THUtilities::storeOptions(), &error))
            qFatal("store: %s", qPrintable(error.toString()));
        {
            THManagedObjectContext fill(THConcurrencyType::PrivateQueue, coordinator);
            const int dives = 500;
            const int perDive = (photoCount() + dives - 1) / dives;
            int made = 0;
            for (int d = 0; d < dives && made < photoCount(); ++d) {
                THManagedObject *dive = fill.insertNewObjectForEntityForName(QStringLiteral("Dive"));
                const QString folder = THUtilities::diveImageFolderForDive(dive);
                for (int p = 0; p < perDive && made < photoCount(); ++p, ++made) {
                    const QString name = QStringLiteral("IMG_%1.jpg").arg(made, 5, 10, QLatin1Char('0'));
                    if (::link(QFile::encodeName(sources.at(made % sources.size())).constData(),
                               QFile::encodeName(QDir(folder).filePath(name)).constData())
                        != 0)
                        QFile::copy(sources.at(made % sources.size()), QDir(folder).filePath(name));
                    THManagedObject *image = fill.insertNewObjectForEntityForName(QStringLiteral("DiveImage"));
                    image->setValueForKey(QStringLiteral("path"), name);
                    image->setObjectForKey(QStringLiteral("relationshipDive"), dive);
                }
            }
            if (!fill.save(&error))
                qFatal("save: %s", qPrintable(error.toString()));
        }
        context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, coordinator);
        THFetchRequest request(QStringLiteral("DiveImage"));
        request.setSortDescriptors({THSortDescriptor(QStringLiteral("path"))});
        for (THManagedObject *object : context->executeFetchRequest(request))
            images << static_cast<THDiveImage *>(object);
        host.resize(1200, 800);
        auto *layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(browser.view());
        host.show();
        QCoreApplication::processEvents();
    }
    THImageCollectionView *grid() { return browser.collectionView(); }
    QScrollBar *bar() { return grid()->verticalScrollBar(); }
    // Paints the grid now, as the next frame would.
    void paint() { grid()->viewport()->repaint(); }
    // True when every photo on screen shows its thumbnail.
    bool pageComplete()
    {
        const QRect visible = grid()->viewport()->rect();
        const QModelIndex first = grid()->indexAt(QPoint(2, 2));
        for (int row = first.isValid() ? first.row() : 0; row < images.size(); ++row) {
            const QRect cell = grid()->visualRect(grid()->model()->index(row, 0));
            if (cell.top() > visible.bottom())
                break;
            if (cell.intersects(visible) && browser.thumbnailForRow(row).isNull())
                return false;
        }
        return true;
    }
    qint64 waitForPage()
    {
        QElapsedTimer timer;
        timer.start();
        while (!pageComplete())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return timer.elapsed();
    }

    THPersistentStoreCoordinatorPtr coordinator;
    std::unique_ptr<THManagedObjectContext> context;
    QList<THDiveImage *> images;
    QWidget host;
    THViewControllerPhotoBrowser browser;
};

Grid &grid()
{
    static Grid *made = new Grid;
    return *made;
}

qint64 startRss = 0;

void settleThumbnails()
{
    THThumbnailLoader::shared().waitForDone();
    QCoreApplication::processEvents();
}

void BM_SetImagesToFirstPaint(benchmark::State &state)
{
    Grid &g = grid();
    for (auto _ : state) {
        state.PauseTiming();
        g.browser.setImages({});
        settleThumbnails();
        THThumbnailLoader::shared().clear();
        state.ResumeTiming();
        g.browser.setImages(g.images);
        // The layout the event loop would run before the frame, then the frame.
        g.grid()->doItemsLayout();
        g.paint();
    }
    settleThumbnails();
    state.counters["photos"] = double(g.images.size());
}
BENCHMARK(BM_SetImagesToFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// One frame of a page whose thumbnails are all there (the painting alone).
void BM_RepaintPage(benchmark::State &state)
{
    Grid &g = grid();
    g.browser.setImages(g.images);
    g.grid()->doItemsLayout();
    g.bar()->setValue(0);
    g.paint();
    g.waitForPage();
    QCoreApplication::processEvents();
    for (auto _ : state)
        g.paint();
}
BENCHMARK(BM_RepaintPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

void BM_PageDown(benchmark::State &state)
{
    Grid &g = grid();
    g.browser.setImages(g.images);
    g.bar()->setValue(0);
    g.paint();
    QList<double> pages;
    const qint64 readBefore = guiThreadReadBytes();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        g.bar()->setValue(g.bar()->value() + g.bar()->pageStep());
        g.paint();
        pages << timer.nsecsElapsed() / 1e6;
        state.PauseTiming();
        // Key repeat: the next page comes 33 ms later; thumbnails arrive meanwhile.
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < 33)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 33 - int(pause.elapsed()));
        state.ResumeTiming();
    }
    const qint64 read = guiThreadReadBytes() - readBefore;
    std::sort(pages.begin(), pages.end());
    state.counters["p95_ms"] =
        pages.isEmpty() ? 0 : pages.at(std::min(int(pages.size()) - 1, int(pages.size() * 0.95)));
    state.counters["max_ms"] = pages.isEmpty() ? 0 : pages.last();
    state.counters["gui_read_bytes"] = double(read);
    settleThumbnails();
}
BENCHMARK(BM_PageDown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);

void BM_PageComplete(benchmark::State &state)
{
    Grid &g = grid();
    g.browser.setImages(g.images);
    g.bar()->setValue(0);
    g.paint();
    g.waitForPage();
    qint64 longest = 0;
    for (auto _ : state) {
        g.bar()->setValue(g.bar()->value() + g.bar()->pageStep());
        g.paint();
        longest = std::max(longest, g.waitForPage());
    }
    state.counters["longest_ms"] = double(longest);
    state.counters["cache_MiB"] = THThumbnailLoader::shared().cacheBytes() / 1048576.0;
    state.counters["rss_rise_MB"] = (residentBytes() - startRss) / 1e6;
}
BENCHMARK(BM_PageComplete)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// A fling from the top to the end (twenty steps, one frame each), then until the last page is
// complete; the pages passed are dropped before they are read.
void BM_FlingToEnd(benchmark::State &state)
{
    Grid &g = grid();
    qint64 filesRead = 0;
    for (auto _ : state) {
        state.PauseTiming();
        g.bar()->setValue(0);
        g.paint();
        g.waitForPage();
        settleThumbnails();
        const qint64 readBefore = THThumbnailLoader::shared().filesRead();
        state.ResumeTiming();
        for (int i = 1; i <= 20; ++i) {
            g.bar()->setValue(g.bar()->maximum() * i / 20);
            g.paint();
            QCoreApplication::processEvents();
        }
        g.waitForPage();
        filesRead += THThumbnailLoader::shared().filesRead() - readBefore;
    }
    state.counters["files_read"] = double(filesRead) / double(state.iterations());
    state.counters["cache_MiB"] = THThumbnailLoader::shared().cacheBytes() / 1048576.0;
    state.counters["rss_rise_MB"] = (residentBytes() - startRss) / 1e6;
}
BENCHMARK(BM_FlingToEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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
    sourcePictures();
    startRss = residentBytes();
    grid();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // No thumbnail may still be on its way when the application goes.
    THThumbnailLoader::shared().waitForDone();
    QCoreApplication::processEvents();
    return 0;
}
