#include "THLongCommand.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THUtilities+Interface.h"

#include <QCoreApplication>

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <utility>

THLongCommand::THLongCommand(QObject *parent, THManagedObjectContext *context, const QString &title, Save save)
    : QObject(parent), m_context(context), m_title(title), m_save(std::move(save))
{
}

THLongCommand::~THLongCommand() = default;

void THLongCommand::begin()
{
    if (m_state != State::Waiting)
        return;
    m_state = State::Running;
    if (!m_context || !open()) {
        finish(End::TakenBack);
        return;
    }
    // The first parts' objects are read ahead like the others: a part finds what it reads of
    // the store in memory, and the window's thread never waits for the disk.
    m_readyEnd = 0;
    readAheadNext();
    turn();
}

void THLongCommand::readAheadNext()
{
    const QList<THManagedObjectID> ids = objectsOfParts(m_askedEnd, kReadAheadParts);
    if (!ids.isEmpty()) {
        const qsizetype end = m_askedEnd + kReadAheadParts;
        QPointer<THLongCommand> self(this);
        m_readAhead = m_context->readAhead(ids, [self, end](bool handedOver) {
            if (self)
                self->readAheadDone(end, handedOver);
        });
        if (m_readAhead.isPending()) {
            m_askedEnd = end;
            return;
        }
    }
    // Nothing left to read ahead, or no read ahead to be had: the parts read for themselves.
    m_readyEnd = std::numeric_limits<qsizetype>::max();
}

void THLongCommand::readAheadDone(qsizetype end, bool handedOver)
{
    if (m_state == State::TakingBack || m_state == State::Ended)
        return;
    if (handedOver) {
        m_readyEnd = end;
        // One window of parts ahead of those that run.
        readAheadNext();
    } else {
        m_readyEnd = std::numeric_limits<qsizetype>::max();
    }
    if (std::exchange(m_awaitingReadAhead, false) && m_state == State::Running)
        schedule();
}

void THLongCommand::schedule()
{
    QTimer::singleShot(0, this, [this] { turn(); });
}

void THLongCommand::turn()
{
    if (m_state != State::Running)
        return;
    if (m_saveDue) {
        // The changes of the turns since the last save go to the file in a turn of their own.
        saveParts();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    // A turn takes no more parts than the next save has room for: the save of a turn's parts can
    // cost several times their change, and a save holding more than the saves' pace allows
    // would be a long turn of its own. At least one part a turn, however long one takes.
    const int take = m_save ? std::max(1, std::min(m_stepSize, m_saveSize - m_unsaved)) : m_stepSize;
    int ran = 0;
    while (m_more && ran < take && m_partsRun < m_readyEnd) {
        // A refusal the store records during a part is the part's: it did not happen, or not
        // whole (see THManagedObjectContext::insertRefusal), and half a command is none.
        const bool refusedBefore = !m_context->insertRefusal().isNull();
        m_more = runPart();
        ++ran;
        ++m_partsRun;
        if (!refusedBefore && !m_context->insertRefusal().isNull()) {
            partRefused();
            return;
        }
        if (clock.hasExpired(kTurnBudgetMs))
            break;
    }
    if (ran == 0 && m_more) {
        // The next part's objects are still being read ahead: the hand-over runs the next turn.
        m_awaitingReadAhead = true;
        return;
    }
    // What this turn changed reaches the list and the other views now.
    m_context->processPendingChanges();
    m_unsaved += ran;
    // The next turn takes as many parts as fit the budget at this turn's pace.
    const double perPart = std::max(0.01, double(clock.nsecsElapsed()) / 1e6 / double(std::max(1, ran)));
    m_stepSize = std::clamp(int(kTurnBudgetMs / perPart), 1, kMaximumPartsPerTurn);
    partsRan();
    if (m_state != State::Running)
        return; // stopped from partsRan
    // The file takes the changes once as many are waiting as a save manages in the budget, and
    // at the end.
    m_saveDue = m_save && (m_unsaved >= m_saveSize || !m_more);
    if (!m_saveDue && m_more && m_partsRun >= m_readyEnd) {
        m_awaitingReadAhead = true;
        return;
    }
    if (m_saveDue || m_more) {
        schedule();
        return;
    }
    finish(close());
}

void THLongCommand::saveParts()
{
    m_saveDue = false;
    m_state = State::Saving;
    m_wrote = true;
    m_saveClock.start();
    QPointer<THLongCommand> self(this);
    m_save([self](bool saved) {
        if (self)
            self->partsSaved(saved);
    });
}

void THLongCommand::partsSaved(bool saved)
{
    if (m_state != State::Saving)
        return; // stopped meanwhile: the take-back's own save tells the end
    m_state = State::Running;
    // Saves longer than the budget take fewer parts at a time, never so few that what every save
    // costs whatever it holds takes over.
    const double perPart = std::max(0.01, double(m_saveClock.nsecsElapsed()) / 1e6 / double(std::max(1, m_unsaved)));
    m_saveSize = std::clamp(int(kBudgetMs / perPart), kMinimumPartsPerSave, kMaximumPartsPerTurn);
    m_unsaved = 0;
    if (!saved) {
        // Half a command is none: what it did is taken back (the window has shown why).
        takeBackAndEnd();
        return;
    }
    if (m_more) {
        schedule();
        return;
    }
    finish(close());
}

void THLongCommand::stop()
{
    switch (m_state) {
    case State::Waiting:
        finish(End::TakenBack);
        return;
    case State::Running:
    case State::Saving:
        takeBackAndEnd();
        return;
    case State::TakingBack:
    case State::Ended:
        return;
    }
}

void THLongCommand::partRefused()
{
    m_refusal = m_context->insertRefusal();
    THLog(QStringLiteral("[Core] %1 is taken back: the logbook refused a part of it: %2")
              .arg(m_title, m_refusal.toString()));
    takeBackAndEnd();
}

void THLongCommand::takeBackAndEnd()
{
    m_state = State::TakingBack;
    m_readAhead.cancel();
    // The parts done so far, those the context has yet to process included, are done back; the
    // file follows.
    m_context->processPendingChanges();
    const bool takenBack = takeBack();
    // The refused part is taken back with the others: its refusal no longer holds back the save
    // that brings the file in step.
    if (!m_refusal.isNull() && takenBack)
        m_context->clearInsertRefusal();
    m_context->processPendingChanges();
    if (!takenBack)
        THLog(QStringLiteral("[Core] %1 could not be taken back: what it did is kept").arg(m_title));
    if (!m_save) {
        finish(takenBack ? End::TakenBack : End::Failed);
        return;
    }
    QPointer<THLongCommand> self(this);
    m_save([self, takenBack](bool saved) {
        if (!self || self->m_state != State::TakingBack)
            return;
        if (!takenBack) {
            self->finish(End::Failed);
            return;
        }
        // A file that never took any of it holds none of it, whatever this save did.
        if (saved || !self->m_wrote) {
            self->finish(End::TakenBack);
            return;
        }
        THLog(QStringLiteral("[Core] %1 was taken back, but the file still holds part of it: the save failed")
                  .arg(self->m_title));
        self->finish(End::Failed);
    });
}

void THLongCommand::finish(End end)
{
    m_state = State::Ended;
    m_readAhead.cancel();
    Q_EMIT ended(end);
    deleteLater();
    if (m_refusal.isNull() || end != End::TakenBack || !QCoreApplication::instance())
        return;
    // Told once the window shows the logbook as it is again, as the window tells its errors.
    const QString message =
        THLocalized(QStringLiteral("CommandRefused")).arg(m_title, m_refusal.localizedDescription());
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [message] { THUtilities::showModalAlertWithTitle(THLocalized(QStringLiteral("Error")), message); },
        Qt::QueuedConnection);
}
