// The logbook's optimisation, started from the advanced preferences: saved first, run on a
// worker with its own context behind a window-modal progress dialog, the result merged into the
// main context.

#include "THWindowController.h"

#include "app/preferences/THDatabaseOptimiser.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THThreadHandOver.h"
#include "util/THUtilities.h"

#include <QMainWindow>
#include <QPointer>
#include <QProgressDialog>
#include <QThread>

// The state of one run, held by m_optimisation from start to end. The thread is a plain pointer
// that must be waited for before it is deleted; the dialog is a guarded one because its parent
// window may delete it first.
struct THWindowController::Optimisation {
    std::shared_ptr<THDatabaseOptimiser> optimiser;
    QThread *thread = nullptr;
    QPointer<QProgressDialog> dialog;
    THDatabaseOptimiser::Outcome outcome;
};

bool THWindowController::isOptimising() const
{
    return m_optimisation != nullptr;
}

void THWindowController::optimiseDatabase()
{
    // One run at a time: a second call while one is going does nothing.
    if (m_optimisation)
        return;
    if (isImporting()) {
        showErrorWithTitle(THLocalized(QStringLiteral("OptimiseRefusedWhileImporting")),
                           THLocalized(QStringLiteral("OptimiseTitle")));
        return;
    }
    THManagedObjectContext *context = managedObjectContext();
    if (!context)
        return;
    // The worker reads the store: what the diver typed goes in first.
    commitEditing();
    context->processPendingChanges();
    // If the save does not succeed, no run starts, since the worker would read a store that lacks
    // the latest edits.
    if (!saveAction())
        return;

    auto optimisation = std::make_shared<Optimisation>();
    optimisation->optimiser =
        std::make_shared<THDatabaseOptimiser>(persistentStoreCoordinator(), THUtilities::diveImageFolder());
    optimisation->optimiser->setPhotoSyncRunningCheck([] { return isPhotoSyncRunning(); });

    auto *dialog = new QProgressDialog(m_window.get());
    dialog->setObjectName(QStringLiteral("optimiseProgress"));
    dialog->setWindowTitle(THLocalized(QStringLiteral("OptimiseTitle")));
    dialog->setLabelText(THLocalized(QStringLiteral("OptimiseProgress")).arg(0).arg(0));
    dialog->setCancelButton(nullptr);
    // An empty range shows a busy bar, as the total is not known beforehand; the label carries the
    // counts instead.
    dialog->setRange(0, 0);
    dialog->setMinimumDuration(0);
    dialog->setWindowModality(Qt::WindowModal);
    // The dialog must not close or reset by itself: finishOptimisation or stopOptimisation removes
    // it.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    optimisation->dialog = dialog;

    // Progress and the end reach the window on its own thread; once the window is gone they
    // reach nothing.
    QPointer<QProgressDialog> label(dialog);
    optimisation->optimiser->setProgressHandler([this, label](const THDatabaseOptimiser::Progress &progress) {
        THThreadHandOver::invoke(this, [label, progress] {
            if (label)
                label->setLabelText(
                    THLocalized(QStringLiteral("OptimiseProgress")).arg(progress.records).arg(progress.files));
        });
    });
    // The worker owns the optimiser but refers to the run only weakly. A result handed over after
    // stopOptimisation has let the run go therefore finds nothing, or a run that is not the
    // current one, and is dropped.
    std::weak_ptr<Optimisation> weak = optimisation;
    optimisation->thread = QThread::create([this, weak, optimiser = optimisation->optimiser] {
        THDatabaseOptimiser::Outcome outcome = optimiser->run();
        THThreadHandOver::invoke(this, [this, weak, outcome] {
            if (auto running = weak.lock(); running && running == m_optimisation) {
                running->outcome = outcome;
                finishOptimisation();
            }
        });
    });
    // Set before the thread starts, because the hand-over accepts a result only from the run
    // stored here.
    m_optimisation = optimisation;
    dialog->show();
    optimisation->thread->start();
}

void THWindowController::finishOptimisation()
{
    // Taking the run out of the member first makes isOptimising false before the merge and the
    // signal, so a receiver of optimiseEnded may start another run. The local pointer keeps the
    // outcome alive until the end.
    std::shared_ptr<Optimisation> optimisation = std::move(m_optimisation);
    // The worker has already handed over its outcome, so this waits only for the thread to wind
    // down; a running QThread must not be deleted.
    optimisation->thread->wait();
    delete optimisation->thread;
    if (optimisation->dialog)
        optimisation->dialog->deleteLater();
    const THDatabaseOptimiser::Outcome &outcome = optimisation->outcome;
    // Only a saved outcome has changes to merge. A stopped run is no failure and shows no error,
    // but the signal still reports false.
    if (outcome.saved)
        mergeChanges(outcome.changes);
    else if (!outcome.stopped)
        showErrorWithTitle(THLocalized(QStringLiteral("OptimiseSaveFailed")).arg(outcome.error.localizedDescription()),
                           THLocalized(QStringLiteral("OptimiseTitle")));
    Q_EMIT optimiseEnded(outcome.saved);
}

void THWindowController::stopOptimisation()
{
    // The window goes: the worker stops at its next step, consistent, and is waited for.
    if (!m_optimisation)
        return;
    // Clearing the member first keeps an outcome still on its way from reaching
    // finishOptimisation, which would wait for and delete the same thread again.
    std::shared_ptr<Optimisation> optimisation = std::move(m_optimisation);
    optimisation->optimiser->requestStop();
    optimisation->thread->wait();
    delete optimisation->thread;
    // Deleted at once rather than later, since its parent window is going; if it is already gone
    // the guarded pointer is null and nothing happens.
    delete optimisation->dialog.data();
}
