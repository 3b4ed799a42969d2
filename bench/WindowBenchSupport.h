#pragma once

// The program of a bench that drives the real main window: offscreen unless a display is chosen,
// data, configuration and settings in the bench's own folder, the model versions and defaults
// registered, the first-launch sheet off and the content views registered; prepare runs last,
// before the benchmarks.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include "app/ThalvonAppDelegate.h"
#include "platform/THSettings.h"
#include "platform/store/THStoreMemory.h"
#include "views/THContentViews.h"

#include <functional>

// Handles what a window just closed still had queued for the event loop (a worker's result
// that arrived as it went, freed when handled), so that it does not land in the turns the next
// measurement times. Call after a window is destroyed, with the timing paused.
inline void settleAfterWindow()
{
    QCoreApplication::sendPostedEvents(nullptr, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

inline int runWindowBenchmarks(int &argc, char **argv, const QTemporaryDir &work,
                               const std::function<void()> &prepare = {})
{
    // The heap as the application prepares it at start.
    THStoreMemory::prepareHeap();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_DATA_HOME", work.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", work.filePath(QStringLiteral("config")).toUtf8());
    QApplication app(argc, argv);
    THSettings::shared().useFile(work.filePath(QStringLiteral("settings.ini")));
    ThalvonAppDelegate::registerModelVersions();
    ThalvonAppDelegate::registerDefaults();
    THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
    if (prepare)
        prepare();
    THContentViews::registerContentViews();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
