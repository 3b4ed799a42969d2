/*
 * Makes repeatable logbook stores for benchmarks and reads the process's memory peak from /proc.
 * storeOf answers a finished store or builds one: openStore gives the coordinator, each batch gets
 * its own context, sharedObjects fetches or creates the sites and buddies there, and addDive links
 * new dives to them. Attribute values follow from the index alone, so a rebuilt store gets the
 * same ones.
 */
#pragma once

// Dives shaped as a diver's, for the benches that need a logbook-sized store: each with a
// one-hour profile at 2 s (1,800 samples in the version-1 blob), 16 KB of raw computer bytes,
// two tank-and-gas rows, a site (one of 200) and two buddies (of 300). Stores are made once into
// $THALVON_BENCH_DIR (default /tmp/thalvon-bench) and kept for later runs.

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <malloc.h>

#include "model/THDataModel.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"

namespace StoreBench {

// A store's file name holds only its number of dives, so stores already made keep their old
// contents: delete them after changing any of these constants.
inline constexpr int kSamples = 1800;
inline constexpr int kRawBytes = 16 * 1024;
inline constexpr int kSites = 200;
inline constexpr int kBuddies = 300;
inline const QDateTime kBase = QDateTime::fromMSecsSinceEpoch(1262304000000LL, Qt::UTC);

inline QString benchDir()
{
    const QString dir = qEnvironmentVariableIsEmpty("THALVON_BENCH_DIR") ? QStringLiteral("/tmp/thalvon-bench")
                                                                         : qEnvironmentVariable("THALVON_BENCH_DIR");
    QDir().mkpath(dir);
    return dir;
}

// A linear congruential generator modulo 2^32: the same seed gives the same bytes. Only the top
// byte of x is used, because the low bits repeat after short cycles. Seed 0 starts x at 1, so the
// first byte is (1664525 + 1013904223) >> 24 = 60.
inline QByteArray bytes(int size, quint32 seed)
{
    QByteArray out(size, '\0');
    quint32 x = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < out.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = char(x >> 24);
    }
    return out;
}

inline QByteArray profile(int seed)
{
    // Version word, then one 24-byte record per sample.
    QByteArray blob = bytes(4 + 24 * kSamples, quint32(seed));
    // Puts a little-endian 1 over the first four generated bytes. The 43,200 bytes after them stay
    // pseudo-random: samples of the right size without meaningful values.
    blob[0] = 1;
    blob[1] = blob[2] = blob[3] = 0;
    return blob;
}

// The date offset is i * 7919 modulo 1000003 hours: dive 1 lies 7,919 hours after kBase, dive 127
// only 5,710. Both numbers are prime, so the first 1,000,003 dives all have different dates.
inline void fillDive(THManagedObject *dive, int i)
{
    auto set = [dive](const char *key, const QVariant &value) {
        dive->setValueForKey(QString::fromLatin1(key), value);
    };
    set("identifier", QStringLiteral("8A31F00C-%1").arg(i));
    set("gasModel", QStringLiteral("Nitrox"));
    set("decoModel", QStringLiteral("ZHL-16C GF 40/85"));
    set("computer", QStringLiteral("Shearwater Perdix AI"));
    set("computerSerial", QStringLiteral("A1B2C3D4"));
    set("dataSource", QStringLiteral("Perdix AI"));
    set("parserType", QStringLiteral("THParserShearwaterPNF"));
    set("notes", QStringLiteral("Drift along the wall, turtle at 18 m, dive %1.").arg(i));
    set("visibility", QStringLiteral("20 m"));
    set("weather", QStringLiteral("Sunny"));
    // Dates out of order, so the sort has work to do.
    set("rawDate", kBase.addSecs(qint64((qint64(i) * 7919) % 1000003) * 3600));
    set("timezone", QStringLiteral("Europe/Malta"));
    set("diveNumber", i + 1);
    set("repetitiveDiveNumber", 1 + i % 3);
    set("totalDuration", 3600);
    set("parserVersion", 3);
    set("rating", i % 6);
    set("surfaceInterval", 60.0 + i % 90);
    set("maxDepth", 10.0 + (i % 300) / 10.0);
    set("averageDepth", 8.0 + (i % 200) / 10.0);
    set("airTemp", 28.5);
    set("tempHigh", 27.0);
    set("tempLow", 24.5);
    set("sampleInterval", 2.0);
    set("cns", 12.0);
    set("hasAir", true);
    set("hasTemp", true);
    set("hasNDT", true);
    set("decompression", i % 5 == 0);
    set("samples", profile(i));
    set("rawData", bytes(kRawBytes, quint32(i) + 7));
}

// Sites and buddies of the logbook, made once.
struct Shared {
    QList<THManagedObject *> sites, buddies;
};

// Creates only what the fetch did not find, so a store's second batch gets the saved sites and
// buddies and inserts nothing. New objects stay unsaved until the caller saves c.
inline Shared sharedObjects(THManagedObjectContext &c)
{
    Shared s;
    s.sites = c.executeFetchRequest(THFetchRequest(QStringLiteral("DiveSite")));
    s.buddies = c.executeFetchRequest(THFetchRequest(QStringLiteral("Buddy")));
    for (int i = int(s.sites.size()); i < kSites; ++i) {
        THManagedObject *site = c.insertNewObjectForEntityForName(QStringLiteral("DiveSite"));
        site->setValueForKey(QStringLiteral("name"), QStringLiteral("Site %1").arg(i));
        site->setValueForKey(QStringLiteral("country"), QStringLiteral("Malta"));
        s.sites.append(site);
    }
    for (int i = int(s.buddies.size()); i < kBuddies; ++i) {
        THManagedObject *buddy = c.insertNewObjectForEntityForName(QStringLiteral("Buddy"));
        buddy->setValueForKey(QStringLiteral("name"), QStringLiteral("Buddy %1").arg(i));
        s.buddies.append(buddy);
    }
    return s;
}

// s must come from the same context c. The two buddies always differ, since their indexes would
// meet only if 6i + 1 were a multiple of 300: dive 50 gets 50 and 351 % 300 = 51.
inline THManagedObject *addDive(THManagedObjectContext &c, const Shared &s, int i)
{
    THManagedObject *dive = c.insertNewObjectForEntityForName(QStringLiteral("Dive"));
    fillDive(dive, i);
    dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), s.sites[i % kSites]);
    dive->addObjectForKey(QStringLiteral("relationshipBuddies"), s.buddies[i % kBuddies]);
    dive->addObjectForKey(QStringLiteral("relationshipBuddies"), s.buddies[(i * 7 + 1) % kBuddies]);
    for (int t = 0; t < 2; ++t) {
        THManagedObject *row = c.insertNewObjectForEntityForName(QStringLiteral("TankAndGas"));
        row->setValueForKey(QStringLiteral("order"), t + 1);
        row->setValueForKey(QStringLiteral("airStart"), 3000.0 - t * 100);
        row->setValueForKey(QStringLiteral("airEnd"), 700.0 + t * 50);
        row->setObjectForKey(QStringLiteral("relationshipDive"), dive);
    }
    return dive;
}

inline THPersistentStoreCoordinatorPtr openStore(const QString &path)
{
    auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError error;
    if (!coordinator->addPersistentStore(path, {}, &error)) {
        fprintf(stderr, "cannot open %s: %s\n", qPrintable(path), qPrintable(error.toString()));
        return nullptr;
    }
    return coordinator;
}

// The store of n dives, made in batches of 1,000 when it is not there yet.
inline QString storeOf(int n)
{
    const QString path = QDir(benchDir()).filePath(QStringLiteral("store-scale-%1.sqlite").arg(n));
    // Written only after the last batch was saved. A run that stops earlier leaves a store without
    // it, which the next call removes and makes anew.
    const QString done = path + QStringLiteral(".complete");
    if (QFileInfo::exists(done))
        return path;
    QFile::remove(path);
    fprintf(stderr, "making %s ...\n", qPrintable(path));
    auto coordinator = openStore(path);
    for (int first = 0; first < n; first += 1000) {
        // A context for each batch keeps earlier dives from piling up in memory: each carries
        // about 60 KB of blobs, so a batch holds about 60 MB.
        THManagedObjectContext c(THConcurrencyType::PrivateQueue, coordinator);
        const Shared s = sharedObjects(c);
        for (int i = first; i < std::min(n, first + 1000); ++i)
            addDive(c, s, i);
        if (!c.save()) {
            fprintf(stderr, "making the store failed\n");
            return {};
        }
    }
    QFile(done).open(QIODevice::WriteOnly);
    return path;
}

// field needs its colon: "VmHWM:" on a line with 51200 kB gives 51200. Answers -1 when the file
// cannot be opened or has no such field.
inline qint64 procStatus(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Writing 5 to clear_refs makes Linux set VmHWM back to the current resident size, so a later
// reading shows the peak since this call.
inline bool resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

}
