#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include "platform/store/THManagedObjectContext.h"

#include <functional>
#include <limits>

// A command that changes the logbook a part at a time over many turns of the event loop, so that
// the window keeps answering while it runs: a deletion or renumbering of many dives, the undo or
// redo of such a step. Each turn runs as many parts as fit about kTurnBudgetMs (as many as the
// turn before managed in that time, stopping early once its own parts took it) and hands their
// changes to the views; the same turn of the event loop then draws what changed, and the views
// follow the change: the parts take well under the turn the window is to answer within, not all
// of it. The changes go to the file in saves of their own, as many parts at a time as a save
// manages in about kBudgetMs (at least kMinimumPartsPerSave, and a turn takes no more parts than
// the next save has room for): a save costs about the same for a few parts as for one, and a
// save after every turn of a part or two would cost most of the command.
//
// It is done whole or not at all, and says how it ended once, through ended:
//   Done       every part ran and the file holds them;
//   TakenBack  the logbook and its file are as before it began, and it left no undo step: it was
//              stopped, or a save failed midway (the window has shown why) and what it did was
//              taken back, or a part was refused by the store (what it needed could not be read,
//              or no key was left for an insert: the diver is told why) and what it did was taken
//              back, or it found nothing to change;
//   Failed     what it did could not be taken back in the file: the save that was to do so failed
//              too (the window has shown why), so the file holds part of it until a later save
//              succeeds; or the undo lists were dropped while it ran, and what it did is kept
//              without a step (stopped, it cannot be taken back: the file follows what is kept).
// The command deletes itself after ended. Its owner (parent) may delete it before its end: what
// it did then stays, as its step.
class THLongCommand : public QObject {
    Q_OBJECT
public:
    enum class End { Done, TakenBack, Failed };

    // The most a turn of the event loop is to take while a command runs (a save's time included).
    static constexpr int kBudgetMs = 50;
    // The time a turn's parts take at the most (the last part may end past it): what is left of
    // kBudgetMs is the views' handing over and drawing of the parts' changes.
    static constexpr int kTurnBudgetMs = 20;
    static constexpr int kMaximumPartsPerTurn = 100;
    static constexpr int kMinimumPartsPerSave = 10;
    // Parts whose objects are read ahead at a time (see objectsOfParts).
    static constexpr qsizetype kReadAheadParts = 128;

    // Writes the context's changes to the file and tells done whether that worked (at once or
    // from the event loop; not after the command is gone). Empty: the command does not save.
    using Save = std::function<void(std::function<void(bool saved)> done)>;

    THLongCommand(QObject *parent, THManagedObjectContext *context, const QString &title, Save save);
    ~THLongCommand() override;

    // How the window names it (the quit's window, the Undo item).
    const QString &title() const { return m_title; }
    bool hasBegun() const { return m_state != State::Waiting; }
    bool hasEnded() const { return m_state == State::Ended; }

    // Runs the first turn now and the others from the event loop.
    void begin();
    // Ends it at once: what it did is taken back, in the logbook and in the file, and no step is
    // left (ended follows once the file has followed). One not yet begun ends without running.
    void stop();

Q_SIGNALS:
    void ended(THLongCommand::End end);

protected:
    // Prepares the parts (opens the undo step); false when there is nothing to run.
    virtual bool open() = 0;
    // Runs the next part; false when none is left.
    virtual bool runPart() = 0;
    // After each turn's parts, their changes handed to the views.
    virtual void partsRan() {}
    // Files the step once every part ran: Done, or TakenBack when the command changed nothing
    // and left no step, or Failed when the step could not be filed.
    virtual End close() = 0;
    // Takes back, in the logbook, the parts run so far, and leaves no step for them; false when
    // they could not be taken back (the undo lists were dropped meanwhile).
    virtual bool takeBack() = 0;

    THManagedObjectContext *context() const { return m_context; }

    // The objects whose stored values the parts from first on (count of them, or as many as are
    // left) read, for them to be read ahead; empty when none are left or the parts read none.
    // While the next part's objects are read ahead, the command waits for them (the window
    // keeps turning), one window of parts ahead of the part it runs.
    virtual QList<THManagedObjectID> objectsOfParts(qsizetype first, qsizetype count) const
    {
        Q_UNUSED(first);
        Q_UNUSED(count);
        return {};
    }

private:
    enum class State { Waiting, Running, Saving, TakingBack, Ended };
    void turn();
    void schedule();
    void saveParts();
    void partsSaved(bool saved);
    void takeBackAndEnd();
    void finish(End end);
    void readAheadNext();
    void readAheadDone(qsizetype end, bool handedOver);
    // After a part the store refused: what ran is taken back and the diver told why.
    void partRefused();

    THManagedObjectContext *m_context = nullptr;
    QString m_title;
    Save m_save;
    State m_state = State::Waiting;
    // Parts the next turn runs: few at first, then what the pace allows.
    int m_stepSize = kMinimumPartsPerSave;
    // Parts run since the last save, and how many a save takes (few at first, then what the pace
    // of saves allows).
    int m_unsaved = 0;
    int m_saveSize = kMinimumPartsPerSave;
    bool m_saveDue = false;
    bool m_more = true;
    // A save of the command's parts began: the file may hold some of them.
    bool m_wrote = false;
    QElapsedTimer m_saveClock;
    // Read ahead: the parts run, those whose objects were read ahead (or are read by the parts
    // themselves: all once a read ahead fails), those asked for, and the read under way.
    qsizetype m_partsRun = 0;
    qsizetype m_readyEnd = std::numeric_limits<qsizetype>::max();
    qsizetype m_askedEnd = 0;
    THReadAheadTicket m_readAhead;
    // A turn found the next part's objects not yet read: the hand-over runs the next turn.
    bool m_awaitingReadAhead = false;
    // Why the store refused a part (THManagedObjectContext::insertRefusal), told at the end.
    THError m_refusal;
};
