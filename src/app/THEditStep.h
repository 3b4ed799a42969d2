#pragma once

#include "platform/THError.h"

#include <QString>

#include <functional>

class THManagedObjectContext;
class THUndoManager;

// One named undo step of an edit the diver makes in the window (a deletion, a value set, a new
// object), done whole or not at all. The store refuses a change that needs what it could not
// read (another program holds the logbook) or an insert that has no key left; while such a
// refusal stands, every save writes nothing and fails with it. A step during which the store
// refused any of its changes is given up whole when it ends (or at abandonIfRefused): what it
// changed is taken back (its undo group is undone and leaves no step to undo or redo), the
// refusal is cleared so that later edits save, and the diver is told why in the store's words.
//
// Without an undo manager the step records nothing; a refusal is still cleared and told. A step
// that began while a refusal stood (another piece of work's, not yet handled) leaves it to that
// work and gives nothing up.
class THEditStep {
public:
    // Opens the step: the context's earlier changes are closed off as a step of their own.
    THEditStep(THManagedObjectContext *context, const QString &name);
    // Ends the step (end) when it is still open.
    ~THEditStep();
    THEditStep(const THEditStep &) = delete;
    THEditStep &operator=(const THEditStep &) = delete;

    // Gives the step up when the store refused a change since it began; true when it was given up
    // (now or before). The step then records nothing more: the caller stops its work.
    bool abandonIfRefused();
    // Ends the step: files it, or gives it up when the store refused a part of it. True when its
    // changes stand.
    bool end();
    // Takes the step back without telling the diver: the caller's own work failed (a file could
    // not be copied) and says why itself.
    void takeBack();
    bool isAbandoned() const { return m_abandoned; }

    // The refusal to tell the diver when an edit stops before it changes anything because what it
    // needs could not be read (readFailure): the store's own refusal of such a change.
    static THError refusalForFailedRead(const THError &readFailure);

    // Runs change as one step; false when it was given up.
    static bool run(THManagedObjectContext *context, const QString &name, const std::function<void()> &change);

private:
    THManagedObjectContext *m_context = nullptr;
    THUndoManager *m_undo = nullptr;
    bool m_refusedBefore = false;
    bool m_ended = false;
    bool m_abandoned = false;
};
