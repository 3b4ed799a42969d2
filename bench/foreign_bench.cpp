// Seabear CSV, the older XML logbook, Liquivision, Divesoft and VMS.
//   BM_Decode/<format>   decoding one file of the format (no store); the Seabear and Divesoft
//                        files are the real ones, the others as written below
//   BM_Import/<format>   1,000 dives of the format into a logbook of 5,000 dives
//   BM_ImportGrowth/<format>/<dives>
//                        Liquivision (2: one file) or VMS (4: a document a dive), dives of
//                        1,800 samples each, into an empty logbook: peak_MB (rise of the
//                        resident-set high-water mark over the run) should stay flat in the
//                        number of dives; file_MB is the Liquivision file's size (it is
//                        read a piece at a time); ms_per_dive
#include "ForeignBenchSupport.h"

#include "foreign/divesoft/THDivesoftDecoder.h"
#include "foreign/divesoft/THImporter_Divesoft.h"
#include "foreign/lvd/THImporter_Liquivision.h"
#include "foreign/lvd/THLvdDecoder.h"
#include "foreign/oldxml/THImporter_DiveLog.h"
#include "foreign/oldxml/THOldXmlDecoder.h"
#include "foreign/seabear/THImporter_Seabear.h"
#include "foreign/seabear/THSeabearDecoder.h"
#include "foreign/vms/THImporter_VMS.h"
#include "foreign/vms/THVmsDecoder.h"
#include "interchange/THXMLStreamReader.h"

#include <QFileInfo>
#include <QSaveFile>

#include <malloc.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace {

// The enumerators' values are the benchmark arguments and also index the device types in
// BM_Import, so their order must match that array: Liquivision is 2 and picks "THImporterLVD". The
// functions below make the input, either by writing a format's bytes from scratch or by copying a
// fixture with a changed date. The benchmarks then decode one file, import 1,000 dives, or import
// growing numbers of dives while watching memory.
enum Format { Seabear, DiveLog, Liquivision, Divesoft, Vms };
constexpr int kDives = 1000;

// Writes the low bytes of value, lowest first, over bytes that must already be there: 3000
// (0x0BB8) in width 2 becomes B8 0B. Width may be at most 4, as a shift by 32 bits or more is
// undefined for a quint32.
void put(QByteArray &bytes, qsizetype at, quint32 value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

void append(QByteArray &bytes, quint32 value, int width)
{
    // The array is lengthened first, since put only overwrites; the new field then starts at
    // size() - width.
    bytes.append(QByteArray(width, char(0)));
    put(bytes, bytes.size() - width, value, width);
}

// One Liquivision dive record of a Xeo: samples at 5 s (an hour by default), two gases and
// pressure readings.
QByteArray lvdRecord(quint32 number, int samples = 720)
{
    // One byte, then three texts, each with its length in four bytes in front and no terminator:
    // "Bay" is 3, 0, 0, 0, B, a, y.
    QByteArray r(1, char(1));
    for (const char *text : {"Bay", "Reef", "notes"}) {
        append(r, quint32(std::strlen(text)), 4);
        r += text;
    }
    // The texts vary in length, so the fields of the 54-byte block are placed relative to its
    // start. Bytes not set below stay zero.
    const qsizetype p = r.size();
    r.append(QByteArray(54, char(0)));
    put(r, p, number, 4);
    // Samples are 5 s apart: 720 of them give 3600 s.
    put(r, p + 6, quint32(samples * 5), 4);
    put(r, p + 10, 3000, 2);
    // Each number moves this value on by 86400, a day in seconds, so no two dives of a file share
    // it.
    put(r, p + 14, 1500000000u + number * 86400u, 4);
    put(r, p + 35, quint32(samples), 2);
    r[p + 39] = 2;
    // Two lists, each with its own count in front and two bytes a sample. The first rises by one
    // per sample and would start over only at 3000, which the 720 and 1,800 samples used here do
    // not reach; the second is a constant 200.
    for (int list = 0; list < 2; ++list) {
        append(r, quint32(samples), 4);
        for (int i = 0; i < samples; ++i)
            append(r, list == 0 ? quint32(i % 3000) : 200u, 2);
    }
    // 62 matches what follows: the two 8-byte entries and the 60 readings of the loop. A change to
    // either needs a change here.
    append(r, 62, 4);
    // The explicit length is needed because the bytes contain zeros, at which a plain C string
    // would end.
    r += QByteArray("\x07\x00\x00\x00\x00\x00\x20\x00", 8);
    QByteArray change("\x07\x00\x08\x07\x00\x00\x32\x00", 8);
    r += change;
    // One reading a minute, from 0 to 3540 s, with a value falling from 20000 to 8200, which fits
    // the two bytes. There are 60 readings whatever the number of samples, so in a dive of 1,800
    // samples (9000 s) they cover only the first hour.
    for (int i = 0; i < 60; ++i) {
        QByteArray reading(12, char(0));
        put(reading, 0, 15, 2);
        put(reading, 2, quint32(i * 60), 4);
        put(reading, 8, quint32(20000 - i * 200), 2);
        r += reading;
    }
    return r;
}

// A header with the length-prefixed name, then the records one after another, numbered from 1. The
// whole file is built in memory: a record of 1,800 samples takes 8,027 bytes, so 4,000 dives come
// to about 32 million.
QByteArray lvdFile(int dives, int samples = 720)
{
    QByteArray file;
    append(file, 3, 4);
    file += "Ann";
    file += QByteArray("\xFF\xFF\xFF\x00\x00\x00", 6);
    append(file, 0, 4);
    for (int i = 1; i <= dives; ++i)
        file += lvdRecord(quint32(i), samples);
    return file;
}

QByteArray vmsDocument(int number, int rows = 720)
{
    // All documents carry the same start date; the number in the UID is what tells the dives
    // apart.
    QByteArray xml = "<dive UID='VMS-" + QByteArray::number(number)
                     + "' record-interval='5' serial-number='V1'><summary max-depth='30'><tissues cns='10' alg='GF'/>"
                       "<calculated start-date='2020-01-01 10:00:00' average-depth='15'/><gasses><gas he='0' n2='79'/>"
                       "<gas he='20' n2='50'/></gasses></summary><data>";
    // The row's time is written as hours, minutes and seconds without padding: row 725 is 3625 s
    // and gives 1:0:25. The first five sixths of the rows name gas 0 and the rest gas 1, so with
    // 720 rows the change comes at row 600.
    for (int i = 0; i < rows; ++i)
        xml += "<row duration='" + QByteArray::number(i * 5 / 3600) + ":" + QByteArray::number(i * 5 / 60 % 60) + ":"
               + QByteArray::number(i * 5 % 60) + "' depth='" + QByteArray::number(i % 30)
               + "' temp='12' po2-av='1.2' setpoint='1.3' hp-dil='180' filter='90' gas-no='"
               + QByteArray::number(i < rows * 5 / 6 ? 0 : 1) + "'/>";
    return xml + "</data></dive>";
}

QByteArray oldXmlFile(int dives)
{
    QByteArray xml = "<?xml version='1.0'?><DiveLog><prefs units='metric'/><gear Name='Fins' Manufacturer='Acme' "
                     "SerialNumber='1'/>";
    // The day stays within 1 to 28, valid in January of any year, and the year goes up after 28
    // dives, so each dive has its own date: dive 999 falls on 01/20/2025. The 180 samples at 20 s
    // fill the 3600 s of the duration.
    for (int d = 0; d < dives; ++d) {
        xml += "<dive Brand='Suunto' Computer='D6' ComputerID='7' DateTime='01/" + QByteArray::number(1 + d % 28) + "/"
               + QByteArray::number(1990 + d / 28)
               + " 10:00' Duration='3600' MaxDepth='30' SampleInterval='20' Country='NO' Location='Oslo' Site='Pier' "
                 "DiveBuddy='Bob' DiveType='Reef' Diver='Ann Lee' NitroxEnrichment='32'>";
        for (int i = 0; i < 180; ++i)
            xml += "<profile sample='" + QByteArray::number(i) + "' depth='" + QByteArray::number(i % 30)
                   + "' temp='60'/>";
        xml += "<gear Name='Fins'/></dive>";
    }
    return xml + "</DiveLog>";
}

// The files of a format for the import, written into the folder.
QStringList filesOf(Format format, const QString &folder)
{
    // The list stays empty when a format's fixture cannot be read, and the caller skips on that.
    QStringList paths;
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QSaveFile file(QDir(folder).filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        file.commit();
        paths.append(QDir(folder).filePath(name));
    };
    switch (format) {
    case Seabear: {
        const QByteArray original =
            ForeignBench::readAll(ForeignBench::fixture(QStringLiteral("seabear/TestDiveSeabearH3_0004SBDT.CSV")));
        if (original.isEmpty())
            return {};
        for (int i = 0; i < kDives; ++i) {
            QByteArray copy = original;
            // Each copy gets its own day: copy 31 starts at 2000.02.01 10:00:00. The new text is
            // as long as the one it replaces, so the rest of the file does not move. The
            // replacement works only while the fixture contains exactly that date text.
            const QDateTime start = QDateTime(QDate(2000, 1, 1), QTime(10, 0)).addDays(i);
            copy.replace("2012.10.01 07:07:26", start.toString(QStringLiteral("yyyy.MM.dd HH:mm:ss")).toLatin1());
            write(QStringLiteral("s%1.csv").arg(i), copy);
        }
        break;
    }
    case Divesoft: {
        const QByteArray original =
            ForeignBench::readAll(ForeignBench::fixture(QStringLiteral("divesoft/Freedom_MIX_header_v1_00000115.dlf")));
        if (original.isEmpty())
            return {};
        for (int i = 0; i < kDives; ++i) {
            QByteArray copy = original;
            // Overwrites four bytes at offset 8 with a number one day (86400 s) higher for each
            // copy. The last, 600000000 + 999 x 86400 = 686313600, still fits an int before the
            // cast.
            put(copy, 8, quint32(600000000 + i * 86400), 4);
            write(QStringLiteral("d%1.dlf").arg(i), copy);
        }
        break;
    }
    // Here and for DiveLog one file holds all 1,000 dives; the other formats get a file per dive.
    case Liquivision:
        write(QStringLiteral("log.lvd"), lvdFile(kDives));
        break;
    case Vms:
        for (int i = 0; i < kDives; ++i)
            write(QStringLiteral("v%1.xml").arg(i), vmsDocument(i));
        break;
    case DiveLog:
        write(QStringLiteral("log.xml"), oldXmlFile(kDives));
        break;
    }
    return paths;
}

void BM_Decode(benchmark::State &state)
{
    const Format format = Format(state.range(0));
    QByteArray bytes;
    switch (format) {
    case Seabear:
        bytes = ForeignBench::readAll(ForeignBench::fixture(QStringLiteral("seabear/TestDiveSeabearH3_0004SBDT.CSV")));
        break;
    case Divesoft:
        bytes =
            ForeignBench::readAll(ForeignBench::fixture(QStringLiteral("divesoft/Liberty_CCR_header_v1_00000011.dlf")));
        break;
    case Liquivision:
        bytes = lvdFile(1);
        break;
    case Vms:
        bytes = vmsDocument(1);
        break;
    case DiveLog:
        bytes = oldXmlFile(1);
        break;
    }
    // Only the two fixture formats can end up here, as the generated ones always have content.
    if (bytes.isEmpty()) {
        state.SkipWithError("the fixture is absent");
        return;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("one.xml"));
    // The XML reader below takes a path, not bytes. The file object must go out of scope before
    // the loop, since its destructor flushes and closes it. The DiveLog figure therefore includes
    // reading the file, while the other formats decode from memory.
    if (format == DiveLog) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
    for (auto _ : state) {
        switch (format) {
        case Seabear:
            benchmark::DoNotOptimize(THSeabearDecoder::decode(bytes));
            break;
        case Divesoft: {
            THDivesoftDive dive;
            benchmark::DoNotOptimize(THDivesoftDecoder::decode(bytes, dive));
            break;
        }
        case Liquivision:
            benchmark::DoNotOptimize(THLvdDecoder::decode(bytes));
            break;
        case Vms:
            benchmark::DoNotOptimize(THVmsDecoder::decode(bytes));
            break;
        case DiveLog: {
            THXMLStreamReader reader(path);
            // Elements at the first level are descended into and those below are collected as
            // nodes. The prefs and gear elements beside the dives are collected too, hence the
            // check of the name before decoding.
            reader.read(
                [](const std::vector<const char *> &names) {
                    return names.size() < 2 ? THXMLStreamReader::Action::Descend : THXMLStreamReader::Action::Collect;
                },
                [](const THXMLNode &node) {
                    if (node.isIgnoringCase("dive"))
                        benchmark::DoNotOptimize(THOldXmlDecoder::diveFromNode(node, true, 1));
                    return true;
                });
            break;
        }
        }
    }
}
BENCHMARK(BM_Decode)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// Returns the base type, so that a caller can keep whichever importer it picks in one variable.
template <typename Importer> std::unique_ptr<THImporter> make()
{
    return std::make_unique<Importer>();
}

void BM_Import(benchmark::State &state)
{
    const Format format = Format(state.range(0));
    QTemporaryDir dir;
    // Made once, outside the loop; the rounds differ in their target store.
    const QStringList files = filesOf(format, dir.path());
    if (files.isEmpty()) {
        state.SkipWithError("the fixture is absent");
        return;
    }
    // In the order of Format, which indexes it.
    const char *types[] = {"THImporterSeabearCSV", "THImporterDiveLog", "THImporterLVD", "THImporterDivesoft",
                           "THImporterVMS"};
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto coordinator = ForeignBench::storeWithDives(dir.filePath(QStringLiteral("s%1.sqlite").arg(++round)), 5000);
        std::unique_ptr<THImporter> importer;
        switch (format) {
        case Seabear:
            importer = make<THImporter_Seabear>();
            break;
        case DiveLog:
            importer = make<THImporter_DiveLog>();
            break;
        case Liquivision:
            importer = make<THImporter_Liquivision>();
            break;
        case Divesoft:
            importer = make<THImporter_Divesoft>();
            break;
        case Vms:
            importer = make<THImporter_VMS>();
            break;
        }
        importer->setPsc(coordinator);
        importer->setDeviceType(QLatin1String(types[format]));
        // The list is known to have an entry here, as an empty one has already ended the run.
        importer->setFilename(files.first());
        importer->setFilenames(files);
        state.ResumeTiming();
        importer->run();
    }
}
BENCHMARK(BM_Import)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ImportGrowth(benchmark::State &state)
{
    constexpr int kSamples = 1800;
    // Any format but Liquivision is treated as VMS below, for the files as well as the importer,
    // so only these two values make sense as the first argument.
    const Format format = Format(state.range(0));
    const int dives = int(state.range(1));
    QTemporaryDir dir;
    QStringList files;
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QSaveFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        // Only files that were really written are listed. If some are missing, the import still
        // runs and the count of stored dives at the end reports the difference.
        if (file.commit())
            files.append(dir.filePath(name));
    };
    if (format == Liquivision) {
        write(QStringLiteral("log.lvd"), lvdFile(dives, kSamples));
    } else {
        for (int i = 0; i < dives; ++i)
            write(QStringLiteral("v%1.xml").arg(i), vmsDocument(i, kSamples));
    }
    if (files.isEmpty()) {
        state.SkipWithError("cannot write the files");
        return;
    }
    double peakKB = 0, ms = 0;
    qint64 stored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString target = dir.filePath(QStringLiteral("Growth.sqlite"));
        // The store has the same name in each round, so the old one is removed to start from an
        // empty logbook.
        QFile::remove(target);
        auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        coordinator->addPersistentStore(target, {});
        std::unique_ptr<THImporter> importer;
        if (format == Liquivision)
            importer = make<THImporter_Liquivision>();
        else
            importer = make<THImporter_VMS>();
        importer->setPsc(coordinator);
        importer->setDeviceType(QLatin1String(format == Liquivision ? "THImporterLVD" : "THImporterVMS"));
        importer->setFilename(files.first());
        importer->setFilenames(files);
        // The order matters. Building the files left freed memory in the heap; it is handed back
        // first, or the import could reuse it and its growth would not show. Then the high-water
        // mark is reset, so that it covers this run alone, and the present size is read as the
        // base to subtract.
        malloc_trim(0);
        ForeignBench::resetPeak();
        const qint64 before = ForeignBench::procStatusKB("VmRSS:");
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        importer->run();
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // Read before the check below opens its own context, so the memory of the check is not
        // counted. The largest rise of the rounds is kept, while ms holds the last round's time.
        peakKB = std::max(peakKB, double(ForeignBench::procStatusKB("VmHWM:") - before));
        state.PauseTiming();
        // A new context on the same coordinator counts the dives, independently of what the
        // importer itself held.
        THManagedObjectContext check(THConcurrencyType::PrivateQueue, coordinator);
        stored = check.countForFetchRequest(THFetchRequest(THDive::entityName()));
        state.ResumeTiming();
    }
    // Guards the figures: an import that dropped dives would look faster and smaller than it is.
    if (stored != dives)
        state.SkipWithError("not every dive was imported");
    state.counters["dives"] = dives;
    state.counters["ms_per_dive"] = ms / dives;
    state.counters["peak_MB"] = peakKB / 1024.0;
    // For 4,000 dives this is about 30.6, a scale to judge peak_MB by: a reader that loaded the
    // whole file would rise by at least that much.
    if (format == Liquivision)
        state.counters["file_MB"] = double(QFileInfo(files.first()).size()) / (1024.0 * 1024.0);
}
// Four runs, each format with 1,000 and 4,000 dives, so a peak that follows the number of dives
// shows up as a clear rise between the two.
BENCHMARK(BM_ImportGrowth)
    ->ArgsProduct({{Liquivision, Vms}, {1000, 4000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}

int main(int argc, char **argv)
{
    return ForeignBench::run(argc, argv);
}
