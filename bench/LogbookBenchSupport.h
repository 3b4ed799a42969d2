#pragma once

// Logbooks shaped as a diver's, made by the store's own code (contexts and saves, so the figures
// a save keeps are there as in any logbook): every dive with a one-hour profile sampled every 2 s
// (1,800 samples of depth, cylinder pressure, temperature and no-deco time, a version-4 blob),
// two tank rows (a 12 l tank of air, then a 12 l tank of nitrox), one of 500 sites (20 countries),
// two buddies of 300, one of 4 divers, one of 6 computers, a tag on every third dive and a boat on
// every fourth. Made once per number of dives into $THALVON_BENCH_DIR (default
// /tmp/thalvon-bench) and kept for later runs: a copy of them is what a bench opens.
//
// Also: the machine's load and the process's memory, for the counters the benches report.

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cmath>
#include <cstring>
#include <malloc.h>

#include "model/THBuddy.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Factories.h"
#include "model/THUtilities+Store.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "samples/THSampleUtils.h"

#include "StoreBenchSupport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace LogbookBench {

inline constexpr int kSamples = 1800; // one hour at 2 s
inline constexpr int kSites = 500;
inline constexpr int kBuddies = 300;
inline constexpr THSampleOptions kOptions = THSampleOptionAir | THSampleOptionNDT | THSampleOptionTemp;
// Raised when the shape changes, so that logbooks of an older shape are made again.
inline constexpr int kShape = 1;

using StoreBench::benchDir; // $THALVON_BENCH_DIR, default /tmp/thalvon-bench

// The number of dives of a bench: its argument, else $THALVON_BENCH_DIVES, else 10,000.
inline int diveCount(long argument = 0)
{
    if (argument > 0)
        return int(argument);
    const int n = qEnvironmentVariableIntValue("THALVON_BENCH_DIVES");
    return n > 0 ? n : 10000;
}

// A one-hour multilevel dive: down to the dive's depth, a level 40 % shallower, a safety stop.
inline std::vector<THSample> profile(int dive)
{
    std::vector<THSample> samples(kSamples);
    const float deepest = 12.0f + float(dive % 28);
    for (int s = 0; s < kSamples; ++s) {
        THSample &p = samples[size_t(s)];
        const float t = float(s * 2);
        p.time = t;
        float depth;
        if (t < 120)
            depth = deepest * t / 120;
        else if (t < 1500)
            depth = deepest - 0.6f * float((s + dive) % 10) / 10;
        else if (t < 3000)
            depth = deepest * 0.6f + 0.4f * std::sin(float(s) / 30);
        else if (t < 3300)
            depth = 5.0f;
        else
            depth = 5.0f * (3598 - t) / 298;
        p.depth = std::max(0.0f, depth);
        p.air = 3000.0f - 2200.0f * t / 3600;
        p.temp = 24.0f - depth / 10;
        p.ndt = std::max(0, 99 - int(depth * 2));
    }
    samples.front().depth = 0;
    samples.back().depth = 0;
    return samples;
}

using StoreBench::openStore; // opens a store file of the current model

// Inserts dives [first, end) into c (and the logbook's sites, buddies, divers and tags when it has
// none yet), unsaved.
inline void insertDives(THManagedObjectContext &c, int first, int end)
{
    QList<THManagedObject *> sites = c.executeFetchRequest(THFetchRequest(QStringLiteral("DiveSite")));
    QList<THManagedObject *> buddies = c.executeFetchRequest(THFetchRequest(QStringLiteral("Buddy")));
    QList<THManagedObject *> divers = c.executeFetchRequest(THFetchRequest(QStringLiteral("Diver")));
    QList<THManagedObject *> tags = c.executeFetchRequest(THFetchRequest(QStringLiteral("Tag")));
    auto sortByName = [](QList<THManagedObject *> &list, const char *key) {
        std::sort(list.begin(), list.end(), [key](THManagedObject *a, THManagedObject *b) {
            return a->valueForKey(QLatin1String(key)).toString() < b->valueForKey(QLatin1String(key)).toString();
        });
    };
    if (sites.isEmpty()) {
        for (int i = 0; i < kSites; ++i) {
            THManagedObject *site = c.insertNewObjectForEntityForName(QStringLiteral("DiveSite"));
            site->setValueForKey(
                QStringLiteral("name"),
                QStringLiteral("%1 Reef %2").arg(i % 2 ? "North" : "Blue").arg(i, 3, 10, QLatin1Char('0')));
            site->setValueForKey(QStringLiteral("location"), QStringLiteral("Bay %1").arg(i % 37));
            site->setValueForKey(QStringLiteral("country"),
                                 QStringLiteral("Country %1").arg(i % 20, 2, 10, QLatin1Char('0')));
            sites << site;
        }
        for (int i = 0; i < kBuddies; ++i)
            buddies << THUtilities::buddyWithName(QStringLiteral("Buddy %1").arg(i, 3, 10, QLatin1Char('0')), &c);
        for (const char *name : {"Ann Lee", "Bo Wen", "Cy Park", "Di Roy"}) {
            const QStringList parts = QString::fromLatin1(name).split(QLatin1Char(' '));
            THManagedObject *diver = c.insertNewObjectForEntityForName(QStringLiteral("Diver"));
            diver->setValueForKey(QStringLiteral("firstName"), parts[0]);
            diver->setValueForKey(QStringLiteral("lastName"), parts[1]);
            divers << diver;
        }
        for (const char *name : {"Wreck", "Night", "Photo", "Drift"}) {
            THManagedObject *tag = c.insertNewObjectForEntityForName(QStringLiteral("Tag"));
            tag->setValueForKey(QStringLiteral("name"), QString::fromLatin1(name));
            tags << tag;
        }
    } else {
        sortByName(sites, "name");
        sortByName(buddies, "name");
        sortByName(divers, "firstName");
        sortByName(tags, "name");
    }
    THTank *tank = THUtilities::tankWithSize(12, 3000, QString(), &c);
    THGas *air = THUtilities::gasWithOxygen(21, 0, &c);
    THGas *nitrox = THUtilities::gasWithOxygen(32, 0, &c);
    static const QStringList computers{QStringLiteral("Perdix"), QStringLiteral("Teric"),  QStringLiteral("Petrel 3"),
                                       QStringLiteral("D4i"),    QStringLiteral("Atom 2"), QStringLiteral("Eon Steel")};
    const QDateTime start(QDate(1990, 1, 1), QTime(8, 0), Qt::UTC);
    for (int i = first; i < end; ++i) {
        auto *dive = static_cast<THDive *>(c.insertNewObjectForEntityForName(THDive::entityName()));
        // Dates out of key order, so that a sort has work to do.
        const qint64 slot = (qint64(i) * 7919) % 1000003;
        dive->setValueForKey(QStringLiteral("rawDate"), start.addSecs(slot * 11000));
        dive->setValueForKey(QStringLiteral("timezone"), QStringLiteral("Europe/Malta"));
        dive->setValueForKey(QStringLiteral("identifier"), QStringLiteral("BENCH-%1").arg(i));
        dive->setValueForKey(QStringLiteral("diveNumber"), i + 1);
        dive->setValueForKey(QStringLiteral("repetitiveDiveNumber"), 1 + i % 3);
        dive->setValueForKey(QStringLiteral("surfaceInterval"), 60.0 + i % 90);
        dive->setValueForKey(QStringLiteral("totalDuration"), 3600);
        dive->setValueForKey(QStringLiteral("maxDepth"), 12.0 + i % 28);
        dive->setValueForKey(QStringLiteral("averageDepth"), (12.0 + i % 28) * 0.7);
        dive->setValueForKey(QStringLiteral("tempHigh"), 24.0);
        dive->setValueForKey(QStringLiteral("tempLow"), 24.0 - (12.0 + i % 28) / 10);
        dive->setValueForKey(QStringLiteral("rating"), i % 6);
        dive->setValueForKey(QStringLiteral("computer"), computers[i % computers.size()]);
        dive->setValueForKey(QStringLiteral("gasModel"), QStringLiteral("Nitrox"));
        dive->setValueForKey(QStringLiteral("sampleInterval"), 2.0);
        dive->setValueForKey(QStringLiteral("hasAir"), true);
        dive->setValueForKey(QStringLiteral("hasTemp"), true);
        dive->setValueForKey(QStringLiteral("hasNDT"), true);
        if (i % 4 == 0)
            dive->setValueForKey(QStringLiteral("boatName"), QStringLiteral("Sea Star %1").arg(i % 9));
        if (i % 5 == 0)
            dive->setValueForKey(QStringLiteral("diveOperator"), QStringLiteral("Reef Divers"));
        dive->setValueForKey(QStringLiteral("notes"),
                             QStringLiteral("Along the wall, a turtle at 18 m, dive %1.").arg(i));
        dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), sites[(i * 31) % kSites]);
        dive->setObjectForKey(QStringLiteral("relationshipDiver"), divers[i % divers.size()]);
        dive->addObjectForKey(QStringLiteral("relationshipBuddies"), buddies[i % kBuddies]);
        dive->addObjectForKey(QStringLiteral("relationshipBuddies"), buddies[(i * 7 + 1) % kBuddies]);
        if (i % 3 == 0)
            dive->addObjectForKey(QStringLiteral("relationshipTags"), tags[i % tags.size()]);
        dive->addTankAndGas(THUtilities::tankWithGas(air, 3000.0 - i % 200, 1700.0 - i % 300, 1800, tank, &c));
        dive->addTankAndGas(THUtilities::tankWithGas(nitrox, 3000.0 - i % 150, 800.0 + i % 400, 1800, tank, &c));
        dive->setSamples(THSampleUtils::sampleDataForArrayOfSamples(profile(i), kOptions));
    }
}

// Adds dives [first, end) in one context of its own, saved once.
inline bool addDives(const THPersistentStoreCoordinatorPtr &coordinator, int first, int end)
{
    THManagedObjectContext c(THConcurrencyType::PrivateQueue, coordinator);
    insertDives(c, first, end);
    THError error;
    if (!c.save(&error)) {
        fprintf(stderr, "making the logbook failed: %s\n", qPrintable(error.toString()));
        return false;
    }
    return true;
}

// The kept logbook of n dives (made when it is not there yet).
inline QString logbookOf(int n)
{
    const QString path = QDir(benchDir()).filePath(QStringLiteral("logbook-%1-shape%2.sqlite").arg(n).arg(kShape));
    const QString done = path + QStringLiteral(".complete");
    if (QFileInfo::exists(done))
        return path;
    QFile::remove(path);
    fprintf(stderr, "making %s ...\n", qPrintable(path));
    {
        auto coordinator = openStore(path);
        if (!coordinator)
            return {};
        for (int first = 0; first < n; first += 500) {
            if (!addDives(coordinator, first, std::min(n, first + 500)))
                return {};
            THSampleUtils::resetSampleCache();
            malloc_trim(0);
        }
    }
    QFile(done).open(QIODevice::WriteOnly);
    return path;
}

// A copy of the kept logbook of n dives at path (a bench that writes leaves the kept one alone).
inline bool copyLogbook(int n, const QString &path)
{
    const QString kept = logbookOf(n);
    QFile::remove(path);
    return !kept.isEmpty() && QFile::copy(kept, path);
}

// The machine's one-minute load average (what other work ran beside the bench).
inline double loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1;
}

using StoreBench::procStatus; // a field of /proc/self/status in kB ("VmRSS:", "VmHWM:")
using StoreBench::resetPeak; // starts the resident-set high-water mark afresh

inline double residentMB()
{
    return double(procStatus("VmRSS:")) / 1024;
}

// The columns the store reads for every dive (key, version, every stored attribute that is not
// lazy, every to-one key) read with plain SQLite calls from a new connection, in the connection
// mode the store uses, in the order given: the floor of any read of the dive list. The number of
// rows in *rows; the time in milliseconds.
inline double plainRead(const QString &path, const QString &orderBy, qint64 *rows = nullptr)
{
    const THEntityDescription *dive = THDataModel::currentModel()->entityForName(THDive::entityName());
    QStringList columns{QStringLiteral("Z_PK"), QStringLiteral("Z_OPT")};
    for (size_t i = 0; i < dive->attributes().size(); ++i)
        if (!dive->attributes()[i].isLazy())
            columns.append(QLatin1Char('"') + dive->storage().attributeColumns[int(i)] + QLatin1Char('"'));
    for (const QString &c : dive->storage().relationshipColumns)
        if (!c.isEmpty())
            columns.append(QLatin1Char('"') + c + QLatin1Char('"'));
    const QByteArray sql =
        QStringLiteral("SELECT %1 FROM ZDive ORDER BY %2").arg(columns.join(QStringLiteral(", ")), orderBy).toUtf8();
    QElapsedTimer timer;
    timer.start();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr);
    qint64 count = 0, sum = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        ++count;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER:
                sum += sqlite3_column_int64(stmt, c);
                break;
            case SQLITE_FLOAT:
                sum += qint64(sqlite3_column_double(stmt, c));
                break;
            case SQLITE_TEXT:
                sum += sqlite3_column_bytes(stmt, c) + (sqlite3_column_text(stmt, c) ? 1 : 0);
                break;
            default:
                break;
            }
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    benchmark::DoNotOptimize(sum);
    if (rows)
        *rows = count;
    return timer.nsecsElapsed() / 1e6;
}

}
