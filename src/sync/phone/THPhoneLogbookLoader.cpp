/*
 * Reads a logbook file in stages: summary, dives, then equipment, divers and certifications, with
 * a look at the cancel flag between them. A stage that fails ends the read with its error, and
 * readable is set only after the last one. start runs the same read on a worker and hands progress
 * and result to the application's thread.
 */
#include "sync/phone/THPhoneLogbookLoader.h"

#include "foreign/divinglog/THDiveLog_Logbook.h"
#include "platform/THLocalization.h"
#include "platform/THThreadHandOver.h"

#include <QMutex>
#include <QPointer>
#include <QCoreApplication>
#include <QThread>

namespace {
// Guards hold, which is set on one thread and fetched on the reading one.
QMutex holdLock;
std::function<void()> hold;

// Answers a copy, so that the hold runs outside the lock and a waiting hold does not block
// setHoldForTesting.
std::function<void()> holdForTesting()
{
    QMutexLocker locked(&holdLock);
    return hold;
}
} // namespace

void THPhoneLogbookLoader::setHoldForTesting(std::function<void()> newHold)
{
    QMutexLocker locked(&holdLock);
    hold = std::move(newHold);
}

THPhoneLogbookLoader::Result THPhoneLogbookLoader::read(const QString &path, const std::atomic<bool> &cancelled,
                                                        const Progress &progress)
{
    Result result;
    THDiveLog_Logbook logbook;
    // Asked while SQLite works too, so that a query that takes long stops as well.
    logbook.setCancelRequest([&cancelled] { return cancelled.load(); });
    // Swaps a half-filled result for a fresh one that carries only the cancelled mark, so no error
    // of an interrupted query remains.
    auto stopped = [&] {
        if (!cancelled)
            return false;
        result = Result();
        result.cancelled = true;
        return true;
    };
    // A cancel can make readFile fail too; stopped then drops that error.
    if (!logbook.readFile(path, &result.error)) {
        stopped();
        return result;
    }
    const std::optional<QVariantMap> summary = logbook.summary(&result.error);
    if (stopped() || !summary)
        return result;
    result.summary = *summary;
    if (summary->isEmpty()) {
        result.error.message = THLocalized(QStringLiteral("SyncNotALogbook"));
        return result;
    }
    // A failed count is no reason to stop: the total is then 0 and grows with the dives read.
    const qint64 total = logbook.diveCount(&result.error).value_or(0);
    if (progress)
        progress(0, total);
    QList<THDiveLog_Dive> dives;
    qint64 done = 0;
    const bool enumerated = logbook.enumerateDives(
        [&](THDiveLog_Dive &&dive) {
            if (cancelled)
                return false;
            dives.append(std::move(dive));
            // With 60 dives the reports come at 25, 50 and 60. If the count said 40 but 50 dives
            // follow, they are 25 of 40, 40 of 40 and 50 of 50.
            if (progress && (++done % 25 == 0 || done == total)) {
                progress(done, std::max(total, done));
                if (const std::function<void()> held = holdForTesting())
                    held();
            }
            return true;
        },
        &result.error);
    if (stopped() || !enumerated)
        return result;
    // Each query runs only if the one before succeeded, so the error stays that of the first
    // failure.
    const auto equipment = logbook.equipment(&result.error);
    const auto divers = equipment ? logbook.divers(&result.error) : std::nullopt;
    const auto cards = divers ? logbook.certifications(&result.error) : std::nullopt;
    if (stopped() || !cards)
        return result;
    result.records = THPhoneSyncPhone{std::move(dives), *equipment, *divers, *cards};
    result.readable = true;
    // Clears what a failed dive count may have left.
    result.error = THError();
    return result;
}

std::shared_ptr<THPhoneLogbookLoader> THPhoneLogbookLoader::start(const QString &path, QObject *receiver,
                                                                  std::function<void(const Result &)> done,
                                                                  Progress progress)
{
    auto loader = std::make_shared<THPhoneLogbookLoader>();
    QPointer<QObject> target(receiver);
    Progress report;
    if (progress) {
        report = [target, progress](qint64 count, qint64 total) {
            if (QCoreApplication *app = QCoreApplication::instance())
                THThreadHandOver::invoke(app, [target, progress, count, total] {
                    if (target)
                        progress(count, total);
                });
        };
    }
    // The loader owns the thread and outlives it, so the body may use it by its address.
    THPhoneLogbookLoader *running = loader.get();
    loader->m_worker = THWorker::start(
        QStringLiteral("WorkPhoneLogbook"),
        [running, path, target, done = std::move(done), report] {
            auto result = std::make_shared<Result>(read(path, running->m_cancelled, report));
            // A cancel may come after read's last check; the result must still not pass as
            // readable.
            if (running->m_cancelled) {
                result->cancelled = true;
                result->readable = false;
            }
            // The receiver is looked at on its own thread, where it is destroyed.
            if (QCoreApplication *app = QCoreApplication::instance())
                THThreadHandOver::invoke(app, [target, done, result] {
                    if (target)
                        done(*result);
                });
        },
        [running] { running->cancel(); });
    return loader;
}
