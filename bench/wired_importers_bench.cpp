// Imports of the wired importers' files:
//   BM_OceanicTextExport2000Dives  a 2,000-dive Oceanic text export written by the bench (60 profile
//                                  rows a dive) imported into a logbook store (target 5 s).
#include <benchmark/benchmark.h>

#include "ImportBenchSupport.h"
#include "download/THImportHost.h"
#include "download/THImportMode.h"
#include "download/THImporter_Pelagic.h"
#include "download/THPelagicModels.h"
#include "model/THDataModel.h"
#include "model/THModelVersions.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/store/THPersistentStoreCoordinator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

namespace {

// One dive block of the export: a day apart from the one before, 60 rows 20 s apart.
QByteArray exportBlock(int index)
{
    const QDate day = QDate(2010, 1, 1).addDays(index);
    QByteArray b = "PDC Model: ATMOS 2\nPDC Serial #: 123456\nLife Time Dive #: " + QByteArray::number(index + 1)
                   + "\nDive Date: " + day.toString(QStringLiteral("dd/MM/yyyy")).toLatin1()
                   + "\nDive Time: 10:30\nDive Mode: Normal\nMax. Depth: 30.0\nFO2: 32\nCylinder Size: 12\n"
                     "Elapsed Dive Time (hr:min);Depth;a;b;c;d;e;f;g;Temperature;Pressure Reading\n";
    for (int row = 1; row <= 60; ++row) {
        const int seconds = row * 20;
        b += QStringLiteral("%1:%2:%3;%4;0;0;0;0;0;0;0;%5;%6\n")
                 .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                 .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                 .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                 .arg(row < 30 ? row : 60 - row)
                 .arg(20 - row / 20)
                 .arg(200 - row)
                 .toLatin1();
    }
    return b + QByteArray(61, '-') + "\n";
}

void BM_OceanicTextExport2000Dives(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("export.txt"));
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        for (int i = 0; i < 2000; ++i)
            file.write(exportBlock(i));
    }
    for (auto _ : state) {
        QTemporaryDir storeDir;
        auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        THError error;
        coordinator->addPersistentStore(storeDir.filePath(QStringLiteral("Thalvon.sqlite")), {}, &error);
        QuietHost host;
        auto importer = std::make_shared<THImporter_Pelagic>();
        importer->setPsc(coordinator);
        importer->setDeviceType(THPelagic::kOceanicTextType);
        importer->setFilenames({path});
        importer->setWindowController(&host);
        const long owners = importer.use_count();
        QElapsedTimer clock;
        clock.start();
        THImporter::startImport(importer);
        while (!host.ended)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        while (importer.use_count() > owners)
            QThread::msleep(1);
        state.SetIterationTime(seconds);
        state.counters["dives"] = double(host.dives);
        if (!host.error.isEmpty())
            state.SkipWithError(host.error.toStdString().c_str());
    }
}
BENCHMARK(BM_OceanicTextExport2000Dives)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    THSettings::shared().useFile(home.filePath(QStringLiteral("settings.ini")));
    THImportModes::setCurrentMode(THImportMode::AllDives);
    THLogging::setSink([](const QString &) {});
    if (THModelVersions::shared().isEmpty())
        THModelVersions::shared().registerVersion(THDataModel::currentVersion());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
