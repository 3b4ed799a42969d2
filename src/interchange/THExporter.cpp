#include "THExporter.h"

#include "model/THUtilities+Store.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THThreadHandOver.h"
#include "platform/store/THManagedObjectContext.h"

#include <QCoreApplication>
#include <QThread>

THExporter::THExporter() = default;
THExporter::~THExporter() = default;

void THExporter::setController(THExportHost *host)
{
    m_controller = host;
    QObject *object = dynamic_cast<QObject *>(host);
    m_hostObject = object;
    m_hostIsObject = object != nullptr;
}

bool THExporter::startExport(const QString &filename, const QList<THManagedObjectID> &objectIds, bool notify)
{
    std::shared_ptr<THExporter> self = weak_from_this().lock();
    if (!self) {
        THLog(QStringLiteral("[Export] An exporter must be made with std::make_shared; nothing was exported."));
        return false;
    }
    bool idle = false;
    if (!m_running.compare_exchange_strong(idle, true)) {
        THLog(
            QStringLiteral("[Export] An export of this exporter is still running; %1 was not started.").arg(filename));
        return false;
    }
    m_cancelled.store(false);
    m_options = THExportOptions{filename, objectIds, m_controller, notify};
    m_hostGone = false;
    auto job = [self, options = m_options]() mutable {
        self->beginExport(options);
        // The exporter owns this thread and must not go on it: the GUI thread lets it go, and
        // that waits for this thread to end.
        if (QCoreApplication *app = QCoreApplication::instance())
            THThreadHandOver::invoke(app, [self = std::move(self)] {});
    };
    // A job that ended before is waited for first (its thread is at its end).
    m_worker = THWorker::start(QStringLiteral("WorkExport"), std::move(job), [this] { cancel(); });
    return true;
}

void THExporter::stop()
{
    m_hostGone = true;
    m_worker.cancel();
}

void THExporter::stopAndWait()
{
    stop();
    m_worker.wait();
}

std::unique_ptr<THManagedObjectContext> THExporter::makeContext()
{
    if (m_coordinator)
        return std::make_unique<THManagedObjectContext>(THConcurrencyType::PrivateQueue, m_coordinator);
    return THUtilities::newManagedObjectContext();
}

void THExporter::beginExport(const THExportOptions &options)
{
    std::unique_ptr<THManagedObjectContext> context = makeContext();
    sendToHost([](THExportHost &host) { host.didStartExporting(); });

    THExportOutcome outcome = THExportOutcome::Written;
    quint64 written = 0;
    QString failure;
    if (!context) {
        outcome = THExportOutcome::Failed;
        failure = QStringLiteral("The logbook could not be opened.");
    } else {
        Job job{options, *context, THInterchangeUnits::current(), options.objectIds.size(), 0};
        if (!openOutput(job, &failure)) {
            // What the opening made (the temporary file) goes at once; a format that reads the
            // items ahead stops there at a cancel.
            outcome = m_cancelled.load() ? THExportOutcome::Cancelled : THExportOutcome::Failed;
            discardOutput(job);
        } else {
            for (qsizetype i = 0; i < job.total && outcome == THExportOutcome::Written; ++i) {
                if (m_cancelled.load()) {
                    outcome = THExportOutcome::Cancelled;
                    break;
                }
                const QString text = progressText(i + 1, job.total);
                if (!text.isEmpty())
                    updateProgressBar(text);
                THError error;
                THManagedObject *item = context->existingObjectWithID(options.objectIds.at(i), &error);
                if (!item) {
                    THLog(QStringLiteral("[Export] Skipped %1: it is no longer in the logbook.")
                              .arg(options.objectIds.at(i).URIRepresentation()));
                    continue;
                }
                if (!writeItem(job, *item, i + 1, &failure))
                    outcome = THExportOutcome::Failed;
                // Memory follows one item, not the job: what it loaded (its profile) is let go.
                if (!keepsObjectsBetweenItems())
                    context->reset();
            }
            // A cancel that arrives after the last item no longer stops the job.
            if (outcome == THExportOutcome::Written && !closeOutput(job, &failure))
                outcome = m_cancelled.load() ? THExportOutcome::Cancelled : THExportOutcome::Failed;
            if (outcome != THExportOutcome::Written)
                discardOutput(job);
        }
        written = outcome == THExportOutcome::Written ? job.written : 0;
    }

    if (outcome == THExportOutcome::Failed) {
        THLog(QStringLiteral("[Export] Writing %1 failed: %2").arg(options.filename, failure));
        // An empty text: the format has shown its own alerts.
        if (!failure.isEmpty())
            reportError(errorTitle(), errorMessage(failure));
    } else if (outcome == THExportOutcome::Cancelled) {
        THLog(QStringLiteral("[Export] Writing %1 was cancelled.").arg(options.filename));
    }
    // The context belongs to this thread: let it go before the host may release the exporter.
    context.reset();
    m_running.store(false);
    sendToHost([this, written, outcome](THExportHost &host) { complete(host, written, outcome); });
}

QString THExporter::progressText(qsizetype position, qsizetype total) const
{
    return THLocalized(QStringLiteral("ExportingXofY")).arg(position).arg(total);
}

void THExporter::updateProgressBar(const QString &text)
{
    sendToHost([text](THExportHost &host) { host.updateProgressBar(text); });
}

void THExporter::reportError(const QString &title, const QString &message)
{
    sendToHost([title, message](THExportHost &host) { host.showExportError(title, message); }, true);
}

void THExporter::sendToHost(std::function<void(THExportHost &)> f, bool wait)
{
    THExportHost *host = m_controller;
    if (!host)
        return;
    // The exporter stays alive until the queued call has run: the host may release it in the
    // completion.
    auto call = [self = shared_from_this(), host, guard = m_hostObject, watched = m_hostIsObject, f = std::move(f)] {
        if ((watched && !guard) || self->m_hostGone)
            return;
        f(*host);
    };
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        call();
        return;
    }
    if (QThread::currentThread() == app->thread())
        call();
    else if (wait)
        THThreadHandOver::invoke(app, std::move(call), Qt::BlockingQueuedConnection);
    else
        THThreadHandOver::invoke(app, std::move(call));
}
