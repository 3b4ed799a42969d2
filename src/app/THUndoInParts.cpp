#include "THUndoInParts.h"

#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

THUndoInParts::THUndoInParts(QObject *owner, const std::shared_ptr<THUndoManager> &undo,
                             THManagedObjectContext *context, bool undoing)
    : QObject(owner), m_undo(undo), m_context(context), m_undoing(undoing)
{
}

THUndoInParts::~THUndoInParts() = default;

THUndoInParts *THUndoInParts::start(QObject *owner, const std::shared_ptr<THUndoManager> &undo,
                                    THManagedObjectContext *context, bool undoing, std::function<bool()> save,
                                    std::function<void(THUndoInParts *, bool)> finished)
{
    if (!undo || !context || undo->partsOfNext(undoing) < 2 || !undo->beginParts(undoing))
        return nullptr;
    auto *run = new THUndoInParts(owner, undo, context, undoing);
    run->m_save = std::move(save);
    run->m_finished = std::move(finished);
    run->step();
    return run;
}

void THUndoInParts::step()
{
    if (m_ended)
        return;
    std::shared_ptr<THUndoManager> undo = m_undo.lock();
    if (!undo || !undo->isRunningParts()) {
        // The lists were cleared meanwhile: there is no step left to finish.
        m_ended = true;
        end(false);
        return;
    }
    if (m_saveDue) {
        m_saveDue = false;
        QElapsedTimer clock;
        clock.start();
        const bool saved = !m_save || m_save();
        // Saves longer than the budget take fewer parts at a time, never so few that what every
        // save costs whatever it holds takes over.
        const double perPart = std::max(0.01, double(clock.nsecsElapsed()) / 1e6 / double(std::max(1, m_unsaved)));
        m_saveSize = std::clamp(int(kBudgetMs / perPart), kMinimumPartsPerSave, kMaximumPartsPerTurn);
        m_unsaved = 0;
        if (!saved) {
            stop();
            return;
        }
        if (!m_more) {
            m_ended = true;
            undo->endParts();
            end(true);
            return;
        }
        QTimer::singleShot(0, this, [this] { step(); });
        return;
    }
    QElapsedTimer clock;
    clock.start();
    // A turn takes no more parts than the next save has room for.
    const int take = std::max(1, std::min(m_stepSize, m_saveSize - m_unsaved));
    int ran = 0;
    while (m_more && ran < take) {
        m_more = undo->runParts(1);
        ++ran;
        if (clock.hasExpired(kBudgetMs))
            break;
    }
    // What this turn changed reaches the list and the other views now.
    m_context->processPendingChanges();
    m_unsaved += ran;
    const double perPart = std::max(0.01, double(clock.nsecsElapsed()) / 1e6 / double(ran));
    m_stepSize = std::clamp(int(kBudgetMs / perPart), 1, kMaximumPartsPerTurn);
    m_saveDue = m_unsaved >= m_saveSize || !m_more;
    QTimer::singleShot(0, this, [this] { step(); });
}

void THUndoInParts::stop()
{
    if (m_ended)
        return;
    m_ended = true;
    if (std::shared_ptr<THUndoManager> undo = m_undo.lock()) {
        // The parts done so far are done back, and the file follows.
        m_context->processPendingChanges();
        undo->abandonParts();
        m_context->processPendingChanges();
        if (m_save)
            m_save();
    }
    end(false);
}

void THUndoInParts::end(bool whole)
{
    if (m_finished)
        m_finished(this, whole);
    deleteLater();
}
