// Finding or making each dive's site and diver during an import, whatever the logbook holds.
//   BM_ImportOwnSiteAndDiver/<n>   n dives of the older XML logbook, each with a site and a diver
//                                  of its own, into an empty logbook; counter us_per_dive (flat
//                                  from 1,000 to 5,000 when the look-ups are linear)
//   BM_ImportSharedSiteAndDiver/<n>  the same dives all at one site with one diver
//
// The dives carry no profile, so that the time is the look-ups' and the store's, not the samples'.
#include "ForeignBenchSupport.h"

#include "foreign/oldxml/THImporter_DiveLog.h"

#include <QElapsedTimer>
#include <QSaveFile>

namespace {

QString writeLogbook(const QString &folder, int dives, bool own)
{
    QByteArray xml = "<?xml version='1.0'?><DiveLog><prefs units='metric'/>";
    for (int d = 0; d < dives; ++d) {
        const QByteArray n = own ? QByteArray::number(d) : QByteArray("0");
        xml += "<dive Brand='Suunto' Computer='D6' ComputerID='7' DateTime='01/" + QByteArray::number(1 + d % 28) + "/"
               + QByteArray::number(1900 + d / 28) + " 10:00' Duration='3600' MaxDepth='30' Country='NO' Location='Bay "
               + n + "' Site='Reef " + n + "' DiveBuddy='Bob' DiveType='Reef' Diver='Ann Lee" + n + "'/>";
    }
    xml += "</DiveLog>";
    const QString path = QDir(folder).filePath(QStringLiteral("log%1-%2.xml").arg(dives).arg(own));
    QSaveFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(xml);
    file.commit();
    return path;
}

void importDives(benchmark::State &state, bool own)
{
    const int dives = int(state.range(0));
    QTemporaryDir dir;
    const QString file = writeLogbook(dir.path(), dives, own);
    int round = 0;
    qint64 elapsedNs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto coordinator = ForeignBench::storeWithDives(dir.filePath(QStringLiteral("s%1.sqlite").arg(++round)), 0);
        THImporter_DiveLog importer;
        importer.setPsc(coordinator);
        importer.setDeviceType(QStringLiteral("THImporterDiveLog"));
        importer.setFilename(file);
        QElapsedTimer clock;
        clock.start();
        state.ResumeTiming();
        importer.run();
        elapsedNs += clock.nsecsElapsed();
    }
    state.counters["us_per_dive"] = double(elapsedNs) / 1000.0 / double(dives) / double(state.iterations());
}

void BM_ImportOwnSiteAndDiver(benchmark::State &state)
{
    importDives(state, true);
}
BENCHMARK(BM_ImportOwnSiteAndDiver)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ImportSharedSiteAndDiver(benchmark::State &state)
{
    importDives(state, false);
}
BENCHMARK(BM_ImportSharedSiteAndDiver)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);

}

int main(int argc, char **argv)
{
    return ForeignBench::run(argc, argv);
}
