#include "THUndoInParts.h"

#include "platform/THLog.h"
#include "platform/store/THUndoManager.h"

THUndoInParts::THUndoInParts(QObject *owner, const std::shared_ptr<THUndoManager> &undo,
                             THManagedObjectContext *context, bool undoing, const QString &title, Save save)
    : THLongCommand(owner, context, title, std::move(save)),
      m_undo(undo),
      m_undoing(undoing),
      m_stepName(undoing ? undo->undoActionName() : undo->redoActionName())
{
}

THUndoInParts::~THUndoInParts() = default;

THUndoInParts *THUndoInParts::make(QObject *owner, const std::shared_ptr<THUndoManager> &undo,
                                   THManagedObjectContext *context, bool undoing, const QString &title, Save save)
{
    if (!undo || !context || undo->partsOfNext(undoing) < 2)
        return nullptr;
    return new THUndoInParts(owner, undo, context, undoing, title, std::move(save));
}

bool THUndoInParts::open()
{
    const std::shared_ptr<THUndoManager> undo = m_undo.lock();
    return undo && undo->partsOfNext(m_undoing) > 0 && undo->beginParts(m_undoing);
}

bool THUndoInParts::runPart()
{
    // The parts left may have been run by a command opened between turns, or dropped with the
    // lists: there is nothing left to run.
    const std::shared_ptr<THUndoManager> undo = m_undo.lock();
    if (!undo || !undo->isRunningParts())
        return false;
    ++m_partsRun;
    return undo->runParts(1);
}

QList<THManagedObjectID> THUndoInParts::objectsOfParts(qsizetype first, qsizetype count) const
{
    // A redo of a deletion reads each dive whole again (its undo held it only until saved).
    const std::shared_ptr<THUndoManager> undo = m_undo.lock();
    if (!undo || !undo->isRunningParts() || first < m_partsRun)
        return {};
    return undo->objectsReadByNextParts(first - m_partsRun, count);
}

THLongCommand::End THUndoInParts::close()
{
    const std::shared_ptr<THUndoManager> undo = m_undo.lock();
    if (undo && undo->isRunningParts()) {
        undo->endParts();
        return End::Done;
    }
    if (undo && undo->partsFiled())
        return End::Done;
    THLog(QStringLiteral("[Core] The undo lists were dropped while %1 ran: what ran is kept without a step")
              .arg(title()));
    return End::Failed;
}

bool THUndoInParts::takeBack()
{
    const std::shared_ptr<THUndoManager> undo = m_undo.lock();
    // Parts left to the lists dropped meanwhile are no longer there to take back.
    if (!undo || !undo->isRunningParts())
        return false;
    undo->abandonParts();
    return true;
}
