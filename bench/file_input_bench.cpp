// Large pieces of files, read within bounds:
//   BM_OceanicText64MiB           an Oceanic text export of 64 MiB written by the bench (dives of
//                                 1,800 profile rows) imported into a logbook store; counters
//                                 peak_MB (the process's peak resident set, target under 200 MB),
//                                 peak_rise_MB (over the resident set before the import) and dives
//   BM_OceanicText64MiBBlocks     the same file read block by block as a stream and each block
//                                 decoded, without a store; counter peak_rise_MB
//   BM_OceanicTextOneDive64MiB    an Oceanic text export of one dive of 64 MiB of short rows,
//                                 imported: it is more than a dive holds and is left out with its
//                                 reason; counters peak_rise_MB (target under 300 MB) and dives
//   BM_XMLPieceAtTheLimit/<kind>  a logbook file whose second dive is preceded by one piece of
//                                 markup just within the reader's 64 MiB limit (0 comment, 1 CDATA
//                                 section in a dive, 2 processing instruction, 3 attribute) or just
//                                 past it (4 comment, 5 attribute), read by the XML reader; counters
//                                 cpu_s (the reading thread's processor time, target about 2 s)
//                                 and dives read
//   BM_XMLPieceCancel             the same read of a 64 MiB comment on a worker that is cancelled
//                                 once the reading is inside the piece; counter cancel_ms (from the
//                                 cancel to the worker's end, target under 1,000 ms)
#include <benchmark/benchmark.h>

#include "ForeignBenchSupport.h"
#include "ImportBenchSupport.h"
#include "download/THImporter_Pelagic.h"
#include "download/THOceanicText.h"
#include "download/THPelagicModels.h"
#include "interchange/THXMLStreamReader.h"
#include "platform/THWorker.h"

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

using ForeignBench::procStatusKB;
using ForeignBench::resetPeak;

// One dive of the export: a day apart from the one before, 1,800 rows 2 s apart.
QByteArray exportBlock(int index)
{
    const QDate day = QDate(1990, 1, 1).addDays(index);
    QByteArray b = "PDC Model: ATMOS 2\nPDC Serial #: 123456\nLife Time Dive #: " + QByteArray::number(index + 1)
                   + "\nDive Date: " + day.toString(QStringLiteral("dd/MM/yyyy")).toLatin1()
                   + "\nDive Time: 10:30\nDive Mode: Normal\nMax. Depth: 30.0\nFO2: 32\nCylinder Size: 12\n"
                     "Elapsed Dive Time (hr:min);Depth;a;b;c;d;e;f;g;Temperature;Pressure Reading\n";
    for (int row = 1; row <= 1800; ++row) {
        const int seconds = row * 2;
        b += QStringLiteral("%1:%2:%3;%4;0;0;0;0;0;0;0;%5;%6\n")
                 .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                 .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                 .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                 .arg(row < 900 ? row / 30 : (1800 - row) / 30)
                 .arg(20 - row / 600)
                 .arg(200 - row / 10)
                 .toLatin1();
    }
    return b + QByteArray(61, '-') + "\n";
}

// An export of at least bytes, written into the folder; its path.
QString writeExport(const QTemporaryDir &dir, qint64 bytes)
{
    const QString path = dir.filePath(QStringLiteral("export.txt"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    for (int i = 0; file.size() < bytes; ++i)
        file.write(exportBlock(i));
    return path;
}

void BM_OceanicText64MiB(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = writeExport(dir, qint64(64) << 20);
    for (auto _ : state) {
        QuietHost host;
        auto importer = std::make_shared<THImporter_Pelagic>();
        importer->setDeviceType(THPelagic::kOceanicTextType);
        importer->setFilenames({path});
        resetPeak();
        const qint64 before = procStatusKB("VmRSS:");
        state.SetIterationTime(ImportBench::runImport(importer, host));
        const qint64 peak = procStatusKB("VmHWM:");
        state.counters["peak_MB"] = double(peak) / 1024.0;
        state.counters["peak_rise_MB"] = double(peak - before) / 1024.0;
        state.counters["dives"] = double(host.dives);
        if (!host.error.isEmpty())
            state.SkipWithError(host.error.toStdString().c_str());
    }
}
BENCHMARK(BM_OceanicText64MiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OceanicText64MiBBlocks(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = writeExport(dir, qint64(64) << 20);
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        resetPeak();
        const qint64 before = procStatusKB("VmRSS:");
        THOceanicText::Carry carry;
        qint64 dives = 0;
        for (const QStringList &block : THOceanicText::blocksOfFile(file))
            dives += THOceanicText::decodeBlock(block, carry).dive.succeeded() ? 1 : 0;
        state.counters["peak_rise_MB"] = double(procStatusKB("VmHWM:") - before) / 1024.0;
        state.counters["dives"] = double(dives);
    }
}
BENCHMARK(BM_OceanicText64MiBBlocks)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OceanicTextOneDive64MiB(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("one-dive.txt"));
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("PDC Model: ATMOS 2\nPDC Serial #: 1\nDive Date: 01/02/2015\nDive Time: 10:30\n"
                   "Elapsed Dive Time (hr:min);Depth;a;b;c;d;e;f;g;Temperature;Pressure Reading\n");
        const QByteArray rows = QByteArray("0:0:1;5\n").repeated(64 * 1024);
        while (file.size() < (qint64(64) << 20))
            file.write(rows);
    }
    for (auto _ : state) {
        QuietHost host;
        auto importer = std::make_shared<THImporter_Pelagic>();
        importer->setDeviceType(THPelagic::kOceanicTextType);
        importer->setFilenames({path});
        resetPeak();
        const qint64 before = procStatusKB("VmRSS:");
        state.SetIterationTime(ImportBench::runImport(importer, host));
        state.counters["peak_rise_MB"] = double(procStatusKB("VmHWM:") - before) / 1024.0;
        state.counters["dives"] = double(host.dives);
        if (!host.error.isEmpty())
            state.SkipWithError(host.error.toStdString().c_str());
    }
}
BENCHMARK(BM_OceanicTextOneDive64MiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A logbook of two dives with the piece between them; its path.
QString writePiece(const QTemporaryDir &dir, int kind)
{
    const qint64 limit = THXMLStreamReader::Limits{}.maxMarkupBytes;
    const qint64 length = kind >= 4 ? limit + (1 << 20) : limit - 1024;
    static const char *const opens[] = {"<!--",       "<dive><n>x</n><![CDATA[", "<?pi ", "<extra a=\"", "<!--",
                                        "<extra a=\""};
    static const char *const closes[] = {"-->", "]]></dive>", "?>", "\"/>", "-->", "\"/>"};
    const QString path = dir.filePath(QStringLiteral("piece%1.xml").arg(kind));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("<?xml version=\"1.0\"?>\n<dives><dive><n>1</n></dive>");
    file.write(opens[kind]);
    const QByteArray filler(1 << 20, 'x');
    for (qint64 written = 0; written < length; written += filler.size())
        file.write(filler.constData(), qMin<qint64>(filler.size(), length - written));
    file.write(closes[kind]);
    file.write("<dive><n>2</n></dive></dives>");
    return path;
}

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Reads the file's dives, counting them.
int readDives(THXMLStreamReader &reader)
{
    int dives = 0;
    reader.read(
        [](const std::vector<const char *> &names) {
            if (names.size() == 1)
                return THXMLStreamReader::Action::Descend;
            return std::strcmp(names.back(), "dive") == 0 ? THXMLStreamReader::Action::Collect
                                                          : THXMLStreamReader::Action::Skip;
        },
        [&dives](const THXMLNode &) {
            ++dives;
            return true;
        });
    return dives;
}

void BM_XMLPieceAtTheLimit(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = writePiece(dir, int(state.range(0)));
    for (auto _ : state) {
        THXMLStreamReader reader(path);
        const double start = threadSeconds();
        const int dives = readDives(reader);
        state.counters["cpu_s"] = threadSeconds() - start;
        state.counters["dives"] = dives;
        state.counters["error"] = int(reader.error());
    }
}
BENCHMARK(BM_XMLPieceAtTheLimit)->DenseRange(0, 5)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_XMLPieceCancel(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = writePiece(dir, 0);
    for (auto _ : state) {
        std::atomic_bool inside{false};
        std::atomic_bool stop{false};
        THWorker worker = THWorker::start(
            QStringLiteral("bench"),
            [&] {
                THXMLStreamReader reader(path);
                int dives = 0;
                reader.read(
                    [](const std::vector<const char *> &names) {
                        return names.size() == 1 ? THXMLStreamReader::Action::Descend
                                                 : THXMLStreamReader::Action::Collect;
                    },
                    [&](const THXMLNode &) {
                        inside = ++dives == 1; // the piece follows the first dive
                        return true;
                    });
            },
            [&] { stop = true; });
        while (!inside)
            std::this_thread::yield();
        // Well inside the piece, which takes about a second to read whole.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        QElapsedTimer clock;
        clock.start();
        worker.cancel();
        worker.wait();
        state.counters["cancel_ms"] = double(clock.nsecsElapsed()) / 1e6;
    }
}
BENCHMARK(BM_XMLPieceCancel)->Iterations(1)->Unit(benchmark::kMillisecond);

}

int main(int argc, char **argv)
{
    return ImportBench::run(argc, argv);
}
