/*
 * Builds logbooks for export and import benches to work on, measures the process's memory, and
 * waits for a job to end. A bench fills a store file with fillStore, hands a Host to the job, then
 * calls waitFor, which runs the event loop until the host's done flag is set. The results are read
 * from the host afterwards. A Host serves one job, since nothing here sets done back to false.
 */
#pragma once

// Shared pieces of the interchange benchmarks: logbooks of dives with long profiles, the
// process's resident-set figures, and a host that records the end of a job or an import.

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <thread>

#include "download/THImportHost.h"
#include "interchange/THExportHost.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THUtilities+Factories.h"
#include "platform/store/THManagedObjectContext.h"
#include "samples/THSampleUtils.h"

namespace THBench {

// Samples are 2 s apart, so a profile covers 1800 * 2 = 3600 s, the figure also given as the
// dive's totalDuration and the tank's time.
constexpr int kSamples = 1800;

inline int diveCount()
{
    // Gives 0 when the variable is unset or not a number, so those cases, like a negative count,
    // fall to 5000.
    const int n = qEnvironmentVariableIntValue("THALVON_BENCH_DIVES");
    return n > 0 ? n : 5000;
}

// The field must include its colon: for "VmRSS:" the line "VmRSS:   5120 kB" is cut to "5120 kB"
// and gives 5120. The answer is -1 when the file cannot be opened or has no such field.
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

inline bool resetPeak()
{
    // Writing 5 here makes the kernel set VmHWM back to the present resident set, so a later peak
    // belongs to the work measured and not to the filling of the store.
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

inline QTemporaryDir &workDir()
{
    // Made at the first call and shared by all callers in the process; the folder is removed when
    // the process exits normally.
    static QTemporaryDir dir;
    return dir;
}

// Fills a store with dives whose identifiers start with prefix, in batches (diveCount() dives
// unless count says otherwise); with buddies, every dive has the same two buddies.
inline bool fillStore(const QString &path, const QString &prefix, QList<THManagedObjectID> *ids, int count = 0,
                      bool buddies = false)
{
    const int dives = count > 0 ? count : diveCount();
    auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    if (!coordinator->addPersistentStore(path))
        return false;
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
    const QDateTime base(QDate(2015, 1, 1), QTime(8, 0));
    for (int i = 0; i < dives; ++i) {
        auto *dive = context.insertNewObject<THDive>(THDive::entityName());
        dive->setValueForKey(QStringLiteral("identifier"), prefix + QString::number(i));
        // Two hours apart, so that one-hour dives never overlap: dive 0 starts at 8:00, dive 1 at
        // 10:00.
        dive->setDate(base.addSecs(qint64(i) * 7200));
        dive->setValueForKey(QStringLiteral("maxDepth"), 20.0 + i % 20);
        dive->setValueForKey(QStringLiteral("averageDepth"), 12.0);
        dive->setValueForKey(QStringLiteral("totalDuration"), kSamples * 2);
        dive->setValueForKey(QStringLiteral("tempLow"), 18.5);
        dive->setValueForKey(QStringLiteral("hasAir"), true);
        dive->setValueForKey(QStringLiteral("hasTemp"), true);
        // The characters <, > and & must be escaped in XML, so an export has that work in each
        // dive's notes.
        dive->setValueForKey(QStringLiteral("notes"), QStringLiteral("A dive with <some> notes & more."));
        dive->setObjectForKey(QStringLiteral("relationshipDiveSite"),
                              THUtilities::siteWithCountry(QStringLiteral("Country"), QStringLiteral("Location"),
                                                           QStringLiteral("Site %1").arg(i % 40), &context));
        dive->addTag(QStringLiteral("Tag %1").arg(i % 10));
        if (buddies) {
            dive->addBuddy(QStringLiteral("Ann"));
            dive->addBuddy(QStringLiteral("Bob"));
        }
        dive->addTankAndGas(THUtilities::tankWithO2(32, 0, 3000.0, 700.0, kSamples * 2.0, &context));
        std::vector<THSample> samples(kSamples);
        for (int s = 0; s < kSamples; ++s) {
            THSample &x = samples[size_t(s)];
            x.time = float(s * 2);
            // Swings between 0 and 20 m, one wave in about 628 samples (some 21 minutes).
            x.depth = float(10 + 10 * std::sin(s / 100.0));
            x.air = float(3000 - s);
            x.temp = float(18 + (s % 7) * 0.1);
            x.ppo2 = float(0.21 + x.depth * 0.021);
            x.ndt = 99 - s % 50;
        }
        dive->setSamples(THSampleUtils::sampleDataForArrayOfSamples(samples, THSampleOptions(0x1D)));
        // Ids are appended, so a list passed to two calls holds both sets; null skips this.
        if (ids)
            ids->append(dive->objectID());
        // The second test saves the last, shorter batch: 600 dives are saved after 250, 500 and
        // 600.
        if ((i + 1) % 250 == 0 || i + 1 == dives) {
            if (!context.save())
                return false;
            context.reset();
        }
    }
    return true;
}

struct Host : THExportHost, THImportHost {
    std::atomic<bool> done{false};
    THExportOutcome outcome = THExportOutcome::Failed;
    void didStartExporting() override {}
    void updateProgressBar(const QString &) override {}
    void loadPrintView(const QString &) override {}
    void showExportError(const QString &, const QString &) override {}
    void xmlDidFinishExporting(quint64, THExportOutcome o) override { finish(o); }
    void uddfDidFinishExporting(quint64, THExportOutcome o) override { finish(o); }
    void finish(THExportOutcome o)
    {
        // The outcome is stored before done, so a thread that sees done set also sees the outcome.
        outcome = o;
        done = true;
    }
    void updateStatusBarLabelWithString(const QString &) override {}
    void updateImportProgress(quint64) override {}
    void postProcessDives(const QList<THManagedObjectID> &) override {}
    void importComplete(quint64 n) override
    {
        imported = n;
        done = true;
    }
    // A cancelled or failed import also ends the wait, with imported still 0; a bench tells it
    // from a full import by that count.
    void importCancelled() override { done = true; }
    void raiseImportError(const QString &) override { done = true; }
    void raiseImportNotice(const QString &) override { done = true; }
    void showError(const QString &) override {}
    void mergeChanges(const THSaveChanges &) override {}
    bool isImporting() const override { return !done; }
    quint64 imported = 0;
};

// Call it on the application's thread. There is no time limit: it returns once an ending call has
// reached the host.
inline void waitFor(const Host &host)
{
    // Host calls are queued to this (the application's) thread.
    while (!host.done.load()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Keeps the wait from taking a whole processor from the job, at the price of noticing the
        // end about a millisecond late.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}
