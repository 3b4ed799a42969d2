// Object store speed and memory on a dive-shaped entity: ~30 attributes and a lazy
// 1,000-sample profile blob per object.
//   BM_StoreInsert10000InOneSave     10,000 inserts and one save into a new file
//   BM_StoreReopenAndFetchAllByDate  reopen a 10,000-object store and fetch everything sorted
//                                    by a date attribute, blobs untouched; counter peak_MB is
//                                    the rise of the resident-set high-water mark during it
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <malloc.h>

#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THManagedObjectModel.h"
#include "platform/store/THPersistentStoreCoordinator.h"

namespace {

// Also the modulus that scatters the dates in fill(). 7919 is prime and does not divide 10,000, so
// each index gets an hour of its own: i = 1 gives 7919, i = 2 gives 15838 % 10000 = 5838. A count
// that is a multiple of 7919 would make dates repeat, and i * 7919 leaves the range of int above
// roughly 271,000 objects.
constexpr int kObjects = 10000;
constexpr int kSamples = 1000;

// Each call builds a new model, so the fetch benchmark opens the prepared store with another
// instance than the one that wrote it; both come from here and describe the same entity. The names
// must match the keys in fill(), which leaves modified, setPointHigh and setPointLow unset.
THManagedObjectModelPtr diveModel()
{
    auto model = THManagedObjectModel::create(QStringLiteral("Bench 1"));
    THEntityDescription dive(QStringLiteral("Dive"));
    for (const char *name :
         {"uuid", "identifier", "gasModel", "decoModel", "computer", "computerSerial", "dataSource", "notes"})
        dive.addAttribute({QString::fromLatin1(name), THAttributeType::String});
    for (const char *name : {"rawDate", "dateAdded", "modified"})
        dive.addAttribute({QString::fromLatin1(name), THAttributeType::Date});
    for (const char *name : {"diveNumber", "repetitiveDiveNumber", "totalDuration", "sampleInterval", "parserVersion"})
        dive.addAttribute({QString::fromLatin1(name), THAttributeType::Integer32});
    for (const char *name : {"surfaceInterval", "maxDepth", "averageDepth", "airTemp", "tempHigh", "tempLow", "cns",
                             "rgbmPercent", "setPointHigh", "setPointLow"})
        dive.addAttribute({QString::fromLatin1(name), THAttributeType::Double});
    for (const char *name : {"hasAir", "hasNDT", "hasPPO2", "hasTemp", "decompression"})
        dive.addAttribute({QString::fromLatin1(name), THAttributeType::Boolean});
    dive.addAttribute({QStringLiteral("rating"), THAttributeType::Integer16});
    // The fetch benchmark leaves this attribute unread. At 4 + 24 * 1000 = 24,004 bytes each,
    // 10,000 blobs come to about 240 MB, which would swamp peak_MB if a fetch brought them in.
    dive.addAttribute(THAttributeDescription(QStringLiteral("samples"), THAttributeType::Binary).setLazy(true));
    model->addEntity(dive);
    if (!model->validate())
        qFatal("the benchmark\'s store model does not validate");
    return model;
}

// Repeatable filler: the same seed gives the same bytes, and an odd multiplier gives different
// seeds different starting states. The arithmetic is on quint32, so it wraps modulo 2^32 by
// definition instead of overflowing.
QByteArray sampleBlob(int seed)
{
    // Version word then one 24-byte record per sample, as the version-1 blob lays it out.
    QByteArray blob(4 + 24 * kSamples, '\0');
    // Only the first byte is set; the other three stay zero from the constructor, so the word
    // reads as 1 in little-endian order.
    blob[0] = 1;
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (qsizetype i = 4; i < blob.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after very few
        // steps; the lowest one merely alternates.
        blob[i] = char(x >> 24);
    }
    return blob;
}

// Everything but the random uuid follows from i and base, so two stores filled over the same
// indexes hold the same values otherwise. The work done here counts in the insert benchmark's
// time, though not in its save_ms.
void fill(THManagedObject *dive, int i, const QDateTime &base)
{
    dive->setValueForKey(QStringLiteral("uuid"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    dive->setValueForKey(QStringLiteral("identifier"), QStringLiteral("SN12345-%1").arg(i));
    dive->setValueForKey(QStringLiteral("gasModel"), QStringLiteral("Nitrox"));
    dive->setValueForKey(QStringLiteral("decoModel"), QStringLiteral("ZHL-16C"));
    dive->setValueForKey(QStringLiteral("computer"), QStringLiteral("Shearwater Perdix"));
    dive->setValueForKey(QStringLiteral("computerSerial"), QStringLiteral("12345"));
    dive->setValueForKey(QStringLiteral("dataSource"), QStringLiteral("Perdix AI"));
    dive->setValueForKey(QStringLiteral("notes"),
                         QStringLiteral("Drift along the wall, turtle at 18 m, dive %1.").arg(i));
    // Dates out of order so the sort has work to do.
    dive->setValueForKey(QStringLiteral("rawDate"), base.addSecs(qint64((i * 7919) % kObjects) * 3600));
    dive->setValueForKey(QStringLiteral("dateAdded"), base);
    dive->setValueForKey(QStringLiteral("diveNumber"), i + 1);
    dive->setValueForKey(QStringLiteral("repetitiveDiveNumber"), 1 + i % 3);
    dive->setValueForKey(QStringLiteral("totalDuration"), 2400 + i % 1800);
    dive->setValueForKey(QStringLiteral("sampleInterval"), 10);
    dive->setValueForKey(QStringLiteral("parserVersion"), 3);
    dive->setValueForKey(QStringLiteral("surfaceInterval"), 60.0 + i % 90);
    // Dividing by 10.0 keeps the fraction: the values climb from 10.0 to 39.9 in steps of 0.1 and
    // start again every 300 dives, so i = 305 gives 10.5.
    dive->setValueForKey(QStringLiteral("maxDepth"), 10.0 + (i % 300) / 10.0);
    dive->setValueForKey(QStringLiteral("averageDepth"), 8.0 + (i % 200) / 10.0);
    dive->setValueForKey(QStringLiteral("airTemp"), 28.5);
    dive->setValueForKey(QStringLiteral("tempHigh"), 27.0);
    dive->setValueForKey(QStringLiteral("tempLow"), 24.5);
    dive->setValueForKey(QStringLiteral("cns"), 12.0);
    dive->setValueForKey(QStringLiteral("rgbmPercent"), 100.0);
    dive->setValueForKey(QStringLiteral("hasAir"), true);
    dive->setValueForKey(QStringLiteral("hasTemp"), true);
    dive->setValueForKey(QStringLiteral("hasNDT"), true);
    dive->setValueForKey(QStringLiteral("hasPPO2"), false);
    dive->setValueForKey(QStringLiteral("decompression"), i % 5 == 0);
    dive->setValueForKey(QStringLiteral("rating"), i % 6);
    dive->setValueForKey(QStringLiteral("samples"), sampleBlob(i));
}

// Resident-set figures from /proc (kB); the high-water mark can be reset to the current size.
qint64 procStatus(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    // -1 means no reading, here and when no line starts with the field.
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // A line looks like "VmRSS:   12345 kB". The field is cut off by its length, so it must be
    // passed with its colon; trimming then leaves the number as the first word.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Writing 5 to clear_refs makes the kernel lower VmHWM to the present resident size. Where the
// file cannot be opened the result is false and the caller has to choose another baseline.
bool resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

void BM_StoreInsert10000InOneSave(benchmark::State &state)
{
    const auto model = diveModel();
    const QDateTime base = QDateTime::fromMSecsSinceEpoch(1500000000000LL, Qt::UTC);
    double saveSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new folder for each iteration, so every save goes into an empty store. Declared before
        // the coordinator and the context, it is destroyed after them; that happens at the end of
        // the loop body, while the clock runs.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Bench.sqlite"));
        state.ResumeTiming();
        auto coordinator = THPersistentStoreCoordinator::create(model);
        if (!coordinator->addPersistentStore(path)) {
            state.SkipWithError("cannot create the store");
            return;
        }
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
        for (int i = 0; i < kObjects; ++i)
            fill(context.insertNewObjectForEntityForName(QStringLiteral("Dive")), i, base);
        // The benchmark's own clock covers opening, inserting and saving together, so the save is
        // timed separately here.
        const auto saveStart = std::chrono::steady_clock::now();
        if (!context.save()) {
            state.SkipWithError("save failed");
            return;
        }
        saveSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - saveStart).count();
    }
    state.counters["objects"] = kObjects;
    // A plain counter is not averaged by the library, hence the division: three saves of 0.5 s add
    // up to 1.5 s and show as 500 ms.
    state.counters["save_ms"] = benchmark::Counter(saveSeconds * 1000.0 / double(state.iterations()));
}
BENCHMARK(BM_StoreInsert10000InOneSave)->Unit(benchmark::kMillisecond)->Iterations(3);

// A 10,000-dive store made once, in batches so that making it does not raise the peak.
const QString &preparedStore()
{
    // Both statics last until the process ends, so the folder is still there for a later call, and
    // a path that is no longer empty is the sign that the store has been made.
    static QTemporaryDir dir;
    static QString path;
    if (!path.isEmpty())
        return path;
    path = dir.filePath(QStringLiteral("Fetch.sqlite"));
    auto coordinator = THPersistentStoreCoordinator::create(diveModel());
    coordinator->addPersistentStore(path);
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
    const QDateTime base = QDateTime::fromMSecsSinceEpoch(1500000000000LL, Qt::UTC);
    for (int i = 0; i < kObjects; ++i) {
        fill(context.insertNewObjectForEntityForName(QStringLiteral("Dive")), i, base);
        // Saves after indexes 499, 999 and so on: 20 batches with about 12 MB of blobs each. The
        // reset then lets go of the batch, so no object pointer may be kept from one batch to the
        // next.
        if (i % 500 == 499) {
            if (!context.save())
                qFatal("could not save the benchmark\'s logbook");
            context.reset();
        }
    }
    // Finds nothing new while kObjects is a multiple of 500; it is there for the remainder with
    // other counts.
    if (!context.save())
        qFatal("could not save the benchmark\'s logbook");
    return path;
}

void BM_StoreReopenAndFetchAllByDate(benchmark::State &state)
{
    const QString &path = preparedStore();
    const auto model = diveModel();
    double peakKB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Give memory freed earlier back to the system, so the fetch's own allocations show.
        malloc_trim(0);
        const bool exact = resetPeak();
        // After a reset the mark starts at the resident size, so that is the baseline. Without
        // one, only a rise above the old mark can be seen. With an old mark of 300 MB, 100 MB
        // resident and a fetch reaching 180 MB, the first way gives 80 MB and the second 0.
        const qint64 before = exact ? procStatus("VmRSS:") : procStatus("VmHWM:");
        state.ResumeTiming();
        auto coordinator = THPersistentStoreCoordinator::create(model);
        if (!coordinator->addPersistentStore(path)) {
            state.SkipWithError("cannot open the store");
            return;
        }
        // Held by pointer so that it can be destroyed while the clock is paused, below.
        auto context = std::make_unique<THManagedObjectContext>(THConcurrencyType::PrivateQueue, coordinator);
        THFetchRequest request(QStringLiteral("Dive"));
        request.setSortDescriptors({THSortDescriptor(QStringLiteral("rawDate"))});
        const QList<THManagedObject *> dives = context->executeFetchRequest(request);
        // A short result would pass for a fast fetch; the check also makes sure that first() has
        // an element to return.
        if (dives.size() != kObjects) {
            state.SkipWithError("wrong number of dives");
            return;
        }
        benchmark::DoNotOptimize(dives.first()->valueForKey(QStringLiteral("maxDepth")));
        state.PauseTiming();
        peakKB = std::max(peakKB, double(procStatus("VmHWM:") - before));
        // This is the unique_ptr's reset: it destroys the context, unlike the context's own
        // reset() in preparedStore(). The pointers in dives must not be used after it.
        context.reset();
        state.ResumeTiming();
    }
    state.counters["objects"] = kObjects;
    state.counters["peak_MB"] = peakKB / 1024.0;
}
BENCHMARK(BM_StoreReopenAndFetchAllByDate)->Unit(benchmark::kMillisecond)->Iterations(5);

}

BENCHMARK_MAIN();
