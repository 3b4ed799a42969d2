// The profile graph on a dive of 10,000 samples (2 s apart, every overlay recorded).
//   BM_DrawProfile     the drawing pass into a 1200 × 600 image, every overlay and the ceiling on
//   BM_SelectAndPaint  selecting the dive in the dive list until its graph is painted: the samples
//                      decoded again (cache dropped), the feed's values, the icons and the drawing
#include <benchmark/benchmark.h>

#include "WindowBenchSupport.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "app/ThalvonAppDelegate.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "model/THUtilities+Factories.h"
#include "model/THUtilities+Store.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "samples/THSampleUtils.h"
#include "views/THContentViews.h"
#include "views/dives/THViewControllerDives.h"
#include "views/profile/THGraphView.h"
#include "views/profile/THProfileFeed.h"
#include "views/profile/THProfileRenderer.h"

#include <cmath>

namespace {

constexpr int kSamples = 10000;

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

std::vector<THSample> longProfile()
{
    std::vector<THSample> samples(kSamples);
    for (int i = 0; i < kSamples; ++i) {
        THSample &s = samples[size_t(i)];
        s.time = float(i * 2);
        const float phase = float(i) / kSamples;
        // A slow arc with a swell, and a fast climb in the last tenth (ascent marks).
        s.depth = i == 0 || i == kSamples - 1
                      ? 0
                      : 30 * std::sin(3.14159f * std::min(phase, 0.9f)) + 2 * std::sin(float(i) / 17);
        if (phase > 0.9f)
            s.depth = std::max(0.0f, s.depth * (1 - (phase - 0.9f) * 10));
        s.air = 3000 - 2500 * phase;
        s.temp = 18 + 3 * std::cos(float(i) / 300);
        s.ppo2 = 0.2f + s.depth / 50;
        s.ndt = phase > 0.4f && phase < 0.6f ? 2 : 40;
        s.nextStopDepth = phase > 0.45f && phase < 0.55f ? 6 : 0;
        s.tts = int(10 * phase);
        s.bpm = 90 + i % 40;
    }
    return samples;
}

constexpr THSampleOptions kEverything = THSampleOptionAir | THSampleOptionBPM | THSampleOptionNDT | THSampleOptionTemp
                                        | THSampleOptionDeco | THSampleOptionTTS;

THProfileRenderOptions everyOverlay()
{
    THProfileRenderOptions options;
    options.overlayTemp = options.overlayAir = options.overlayPPO2 = options.overlayRMV = true;
    options.overlayNDT = options.overlayTTS = options.overlayBPM = options.overlayDeco = true;
    return options;
}

void BM_DrawProfile(benchmark::State &state)
{
    THProfileScene scene;
    scene.samples = std::make_shared<const std::vector<THSample>>(longProfile());
    // The values the dive list works out for this dive.
    THProfileFeed::Input input;
    input.hasAir = true;
    input.cylinders.push_back({20000, 12, 3000, nullptr});
    scene.values = THProfileFeed::compute(*scene.samples, input).values;
    scene.hasDive = true;
    scene.diveMaxDepth = scene.maxDepth = 32;
    scene.hasTemp = scene.hasAir = scene.hasPPO2 = scene.hasNDT = scene.hasTTS = scene.hasBPM = scene.hasDeco = true;
    scene.tempLow = 15;
    scene.tempHigh = 21;
    scene.airStart = 3000;
    scene.ndtMax = 43;
    scene.ttsMax = 13;
    scene.bpmMax = 200;
    scene.rmvMax = 27;
    scene.decoMarkStart = 9000;
    scene.decoMarkEnd = 11000;
    scene.showAll();
    const THProfileRenderOptions options = everyOverlay();
    QImage image(1200, 600, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        benchmark::DoNotOptimize(THProfileRenderer::paint(painter, QRectF(image.rect()), scene, options));
    }
}
BENCHMARK(BM_DrawProfile)->Unit(benchmark::kMillisecond);

void BM_SelectAndPaint(benchmark::State &state)
{
    auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError error;
    if (!coordinator->addPersistentStore(workDir().filePath(QStringLiteral("Thalvon.sqlite")),
                                         THUtilities::storeOptions(), &error))
        qFatal("store: %s", qPrintable(error.toString()));
    THWindowController wc(nullptr, coordinator);
    THManagedObjectContext *context = wc.managedObjectContext();
    for (int n = 1; n <= 2; ++n) {
        auto *dive = static_cast<THDive *>(context->insertNewObjectForEntityForName(THDive::entityName()));
        dive->setValueForKey(QStringLiteral("rawDate"), QDateTime(QDate(2024, 5, n), QTime(9, 0), QTimeZone::utc()));
        dive->setValueForKey(QStringLiteral("diveNumber"), n);
        dive->setValueForKey(QStringLiteral("maxDepth"), 32.0);
        for (const char *flag : {"hasAir", "hasTemp", "hasPPO2", "hasNDT"})
            dive->setValueForKey(QString::fromLatin1(flag), true);
        dive->addTankAndGas(THUtilities::tankWithO2(21, 0, 3000, 500, 20000, context));
        dive->setSamples(THSampleUtils::sampleDataForArrayOfSamples(longProfile(), kEverything));
    }
    if (!context->save(&error))
        qFatal("save: %s", qPrintable(error.toString()));
    wc.awakeFromNib();
    auto *dives = static_cast<THViewControllerDives *>(wc.viewControllerDives());
    dives->view()->resize(1200, 900);
    THGraphView *graph = dives->graphView();
    graph->resize(1200, 600);
    THArrayController *list = wc.divesController();
    int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        THSampleUtils::resetSampleCache();
        next = 1 - next;
        state.ResumeTiming();
        list->setSelectionIndex(next);
        graph->checkEvents();
        benchmark::DoNotOptimize(graph->grab());
    }
}
BENCHMARK(BM_SelectAndPaint)->Unit(benchmark::kMillisecond);

}

int main(int argc, char **argv)
{
    return runWindowBenchmarks(argc, argv, workDir(), [] {
        for (const char *overlay : {"overlay-temp", "overlay-air", "overlay-ppo2", "overlay-rmv", "overlay-ndt",
                                    "overlay-tts", "overlay-bpm", "overlay-deco"})
            THSettings::shared().setValue(QString::fromLatin1(overlay), true);
    });
}
