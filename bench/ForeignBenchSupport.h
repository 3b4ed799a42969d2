#pragma once

// Shared pieces of the benchmarks of other programs' logbooks: the shared fixtures, a logbook
// store filled with dives, the resident set, and the program's set-up.

#include "download/THImportMode.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "samples/THUtilities+Samples.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fstream>
#include <string>

namespace ForeignBench {

// A file of the shared fixtures (THALVON_SHARED_FIXTURES or the folder beside the checkout);
// empty when it is absent.
inline QString fixture(const QString &relativePath)
{
    const QString base =
        qEnvironmentVariable("THALVON_SHARED_FIXTURES", QStringLiteral(THALVON_SOURCE_DIR "/../shared/fixtures"));
    const QString path = QDir(base).filePath(relativePath);
    return QFile::exists(path) ? path : QString();
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A field of /proc/self/status in kB ("VmRSS:", "VmHWM:"); -1 when it cannot be read.
inline qint64 procStatusKB(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stoll(line.substr(std::char_traits<char>::length(field)));
    }
    return -1;
}

// Starts the resident-set high-water mark again from the present resident set.
inline bool resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return bool(clear.flush());
}

inline double residentMB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// A new store at path holding count dives of an hour's profile each.
inline THPersistentStoreCoordinatorPtr storeWithDives(const QString &path, int count)
{
    auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    coordinator->addPersistentStore(path, {});
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
    std::vector<THSample> samples(360);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i].time = float(i * 10);
        samples[i].depth = float(i % 40);
        samples[i].temp = 10;
    }
    const QByteArray blob = THUtilities::sampleDataForArrayOfSamples(samples);
    const QDateTime base(QDate(2000, 1, 1), QTime(9, 0));
    for (int i = 0; i < count; ++i) {
        auto *dive = context.insertNewObject<THDive>(THDive::entityName());
        dive->setValueForKey(QStringLiteral("identifier"), QStringLiteral("OLD-%1").arg(i));
        dive->setDate(base.addDays(i));
        dive->setValueForKey(QStringLiteral("maxDepth"), 20.0 + i % 30);
        dive->setValueForKey(QStringLiteral("totalDuration"), 3600);
        dive->setSamples(blob);
        if (i % 500 == 499) {
            if (!context.save())
                qFatal("could not save the benchmark\'s logbook");
            context.reset();
        }
    }
    if (!context.save())
        qFatal("could not save the benchmark\'s logbook");
    return coordinator;
}

// The program around the benchmarks: an application object, settings and data in a temporary
// folder, only new dives imported.
inline int run(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    THSettings::shared().useFile(home.filePath(QStringLiteral("settings.ini")));
    THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}
