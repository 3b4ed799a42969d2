#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class THManagedObjectContext;
class THUndoManager;

// Undo or Redo of a step made of many parts (a command over many dives, marked dive by dive)
// done a few parts per turn of the event loop, as the command itself was: each turn runs as many
// parts as fit about kBudgetMs, hands their changes to the views, and the changes go to the file
// in turns of their own, as many parts at a time as a save manages in about the same time. Taken
// back or done again in one turn, such a step held the window for the whole of it, and left a
// save of every dive it brought back for later, longer still.
//
// It is done whole or not at all: stop takes back the parts done so far and leaves the step
// where it was; a save that fails does the same (the window has shown why). finished runs at the
// end, from the event loop or from stop, told whether the step was done whole. It belongs to owner, the window, and
// goes with it (a window going away leaves its undo lists as they stand).
class THUndoInParts : public QObject {
public:
    static constexpr int kBudgetMs = 50;
    static constexpr int kMaximumPartsPerTurn = 100;
    // Parts a save takes at the least (a save costs about the same for a few dives as for one).
    static constexpr int kMinimumPartsPerSave = 10;

    // Starts the next undo (or redo) of undo in parts when it has more than one; nullptr when
    // it has not (it is to run whole) or nothing can begin.
    static THUndoInParts *start(QObject *owner, const std::shared_ptr<THUndoManager> &undo,
                                THManagedObjectContext *context, bool undoing, std::function<bool()> save,
                                std::function<void(THUndoInParts *run, bool whole)> finished);
    ~THUndoInParts() override;

    bool isUndoing() const { return m_undoing; }
    void stop();

private:
    THUndoInParts(QObject *owner, const std::shared_ptr<THUndoManager> &undo, THManagedObjectContext *context,
                  bool undoing);
    void step();
    void end(bool whole);

    std::weak_ptr<THUndoManager> m_undo;
    THManagedObjectContext *m_context = nullptr;
    bool m_undoing = true;
    std::function<bool()> m_save;
    std::function<void(THUndoInParts *, bool)> m_finished;
    // Parts the next turn runs: few at first, then what the pace allows.
    int m_stepSize = kMinimumPartsPerSave;
    // Parts run since the last save, and how many a save takes (few at first, then what the
    // pace of saves allows).
    int m_unsaved = 0;
    int m_saveSize = kMinimumPartsPerSave;
    bool m_saveDue = false;
    bool m_more = true;
    bool m_ended = false;
};
