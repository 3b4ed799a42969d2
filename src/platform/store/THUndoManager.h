#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "THManagedObjectID.h"

class QObject;

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Undo and redo of a context's changes, grouped. A context that has one records every insert,
// deletion, attribute and relationship change; changes made while no group is open form one
// implicit group that closes at the context's next processPendingChanges (the main context
// runs it once per turn of the event loop). Explicit groups (beginUndoGrouping /
// endUndoGrouping) may nest; only the outermost one becomes an undo step. A step built over
// many turns (a long command's run, or a step undone or redone in parts) is recorded apart from
// these groups: what else changes meanwhile is a step of its own. Used on one thread.
//
// A step's actions are destroyed when the step is dropped (beyond the levels kept, a new change
// clearing redo, removeAllActions, the manager's end) and after they ran (undo and redo register
// new actions for the other way): what they capture may act on being dropped, and does so once
// the manager's lists are settled. A step dropped by a change (the redo steps a new change
// clears, a run or a group taken back, a step in parts given up) may hold a command over a
// whole logbook: it is let go of a slice at a time, a slice per turn of the event loop of the
// manager's thread, so the change's own turn stays short. What is left goes at once in
// removeAllActions and at the manager's end. Such steps were taken back or stand undone: their
// actions never run again.
class THUndoManager {
public:
    THUndoManager();
    ~THUndoManager();

    void beginUndoGrouping();
    void endUndoGrouping();
    // Closes the innermost explicit group while an outer one stays open and takes its changes
    // back at once, recording nothing: a failed part of a larger step leaves no trace in it.
    // Does nothing unless two or more explicit groups are open (the run's own step counts as
    // one while it records).
    void undoNestedGroup();
    // Closes the innermost explicit group, the outermost one included, and takes its changes back
    // at once, recording nothing: an edit given up (a failed merge, a save that failed) leaves no
    // trace, and whatever else is unsaved stays. Does nothing without an explicit group open, or
    // when the open group is a run's own step.
    void takeBackGroup();
    // Depth of open groups, the implicit group included (while a Recording lives, the run's
    // groups, its step included, in place of the event loop's).
    int groupingLevel() const { return int(m_open.size()); }

    // Names the group being built, or the last finished one when none is open.
    void setActionName(const QString &name);
    QString undoActionName() const;
    QString redoActionName() const;

    // While a run or a step in parts goes on, undo and redo reach only the steps made since it
    // began (an edit taken back at once, a step the diver made meanwhile); those before it wait
    // for it, as its own step does.
    bool canUndo() const;
    bool canRedo() const;
    // Undo closes an open implicit group first; with an explicit group open it does nothing.
    void undo();
    void redo();
    bool isUndoing() const { return m_undoing; }
    // Whether the actions running are those of a step run in parts (a part, or the parts run
    // taken back), rather than a whole step's.
    bool isRunningPart() const { return m_inPart; }
    bool isRedoing() const { return m_redoing; }

    void removeAllActions();

    // While disabled (counted), nothing is recorded.
    void disableUndoRegistration() { ++m_disabled; }
    void enableUndoRegistration()
    {
        if (m_disabled > 0)
            --m_disabled;
    }
    bool isUndoRegistrationEnabled() const { return m_disabled == 0; }

    // Number of steps kept (0: unlimited, the default).
    void setLevelsOfUndo(int levels);

    // Records an action that reverts a change. While undoing, it goes to the redo step being
    // built; otherwise to the open group (the run's, while a Recording lives; else opening the
    // implicit one when none is open) and any redo steps are dropped.
    void registerUndo(std::function<void()> action);
    // The same for an action that reads object whole from the store when it runs, for a step in
    // parts to have it read ahead (objectsReadByNextParts).
    void registerUndo(std::function<void()> action, const THManagedObjectID &object);

    // Closes the implicit group when it is the only open one (contexts call this from
    // processPendingChanges).
    void closeImplicitGroup();

    // Runs. A long command (one over many dives, a part per dive, a few parts a turn of the event
    // loop) builds its step in a run, apart from the groups the event loop opens meanwhile: its
    // changes are recorded into the run only while a Recording of it lives (while the command's
    // own part of a turn runs). Inside one, the run's step is the outermost open group: groups
    // begun nest in it and markPart marks its parts. Whatever is recorded outside (an edit, a new
    // dive made while the command runs) goes to the ordinary groups and becomes a step of its
    // own when its group closes, below the run's step, which is filed on top when the run ends.
    // The run's step thus holds only the command's changes: taking the run back, or undoing its
    // step, leaves the steps made meanwhile, each undone on its own. Changes of those steps to
    // what the command touches later are part of the state the command's step takes back to.
    // A change that deletes something is the exception (see willDelete): it joins the run.
    // One Recording at a time.
    int beginRun(const QString &name);
    class Recording {
    public:
        // Records into run (nothing happens without a manager, for a run not open, or while
        // another Recording lives).
        Recording(THUndoManager *manager, int run);
        ~Recording();
        Recording(const Recording &) = delete;
        Recording &operator=(const Recording &) = delete;

    private:
        THUndoManager *m_manager = nullptr;
    };
    // Files the run's step on top of the undo list (none when it recorded nothing) and closes the
    // run; false when the lists were dropped while it ran (what it did is kept without a step).
    bool endRun(int run);
    // Takes back every change of the run at once, recording nothing, and closes it; false when
    // the lists were dropped while it ran (nothing could be taken back).
    bool takeBackRun(int run);
    bool isRecording() const { return m_recording != nullptr; }
    // Whether a run or a step in parts goes on: steps may then be taken back out of the order
    // they were made in (a run's step filed above the steps made meanwhile, a part run after a
    // change made between the parts).
    bool isLongStepGoing() const { return longStepGoing(); }

    // Parts of a step. A step built over many changes marks where each whole part of it ends
    // (after each dive of a command over many dives); such a step can be taken back, or done
    // again, a part at a time, with the event loop turning in between. Its inverse is marked
    // part by part as it is built, so the way back runs in parts too.
    void markPart();
    // Parts of the step the next undo (or redo) runs; 0 without one.
    int partsOfNext(bool undoing) const;
    // Begins taking back (undoing) or doing again the next step in parts; false when there is
    // none or the manager is busy (a run open). Until endParts or abandonParts the manager undoes
    // and redoes only the steps made meanwhile. Changes recorded between parts, in any group
    // (an edit, a deletion, a command begun), are steps of their own and the parts go on in
    // their turns; they drop what could be done again, as any new change does: the step being
    // built during an undo, the step itself when a redo is given up. What the parts left would
    // link to something deleted meanwhile the context leaves to that deletion's undo.
    bool beginParts(bool undoing);
    // Runs the next part, at most maxParts of them, back to front; true while parts are left.
    bool runParts(int maxParts = 1);
    bool isRunningParts() const { return m_parts.has_value(); }
    // The objects the parts of the step running in parts read whole from the store, for count
    // parts from the one after the next skip ones to run; empty without a step in parts.
    QList<THManagedObjectID> objectsReadByNextParts(qsizetype skip, qsizetype count) const;
    bool isUndoingInParts() const { return m_parts && m_parts->undoing; }
    // Whether a change was recorded outside the parts since they began: an undo in parts then
    // leaves nothing to redo.
    bool isPartsRunInterrupted() const { return m_parts && m_parts->interrupted; }
    // Files the step built from the parts run on the other list.
    void endParts();
    // Called before a deletion made outside undo and redo. While a run is open, outside its
    // Recording, the change being made (the outermost open group, or the implicit one) joins the
    // run's step when it closes: the run's way back might link to what goes. It is then taken
    // back with the run.
    void willDelete();
    // Takes back the parts run so far (runs their inverse) and puts the step back whole where
    // it was, as if it had never begun.
    void abandonParts();
    // Whether the last step run in parts was filed whole on the other list (by endParts), rather
    // than put back or dropped with the lists.
    bool partsFiled() const { return m_partsFiled; }
    // Steps on each list, for a caller that queues undos and redos, and their names, the next
    // one last.
    int undoSteps() const { return int(m_undo.size()); }
    int redoSteps() const { return int(m_redo.size()); }
    QStringList undoActionNames() const;
    QStringList redoActionNames() const;

    // Called before undo/redo runs (the context settles its pending changes) and after it.
    void setHooks(std::function<void()> before, std::function<void()> after);
    // Told whenever the stacks change (for menu titles and enabling).
    int addChangeObserver(std::function<void()> callback);
    void removeChangeObserver(int id);

private:
    struct Group {
        QString name;
        std::vector<std::function<void()>> actions;
        // Where each part but the first begins, in actions, ascending.
        std::vector<size_t> parts;
        // The actions that read an object whole from the store when they run (a deletion done
        // again keeps what it takes out), by action, ascending.
        std::vector<std::pair<size_t, THManagedObjectID>> reads;
        void markPart()
        {
            if (!actions.empty() && (parts.empty() || parts.back() < actions.size()))
                parts.push_back(actions.size());
        }
        // Adds other's actions, parts and reads after this group's own, other's first action
        // beginning a part.
        void append(Group &&other);
        // Lets go of the actions from size on.
        void truncate(size_t size);
    };
    struct PartsRun {
        Group group; // what is left to run: its actions end before end
        Group inverse; // built part by part
        size_t end = 0;
        bool undoing = true;
        bool interrupted = false; // a new change was recorded meanwhile
    };
    struct Open {
        Group group;
        bool implicit = false;
        // The run whose step it joins when it closes (0: none; see willDelete).
        int joinsRun = 0;
    };
    struct Run {
        int id = 0;
        // The run's own open groups, its step first, while no Recording of it lives; the event
        // loop's open groups while one does (they trade places).
        std::vector<Open> open;
        // The lists were dropped while it ran: it records nothing more and files no step.
        bool dropped = false;
    };
    static std::vector<Open> runStep(const QString &name);
    // Adds child's actions and parts to parent (a nested group closing).
    static void joinGroup(Group &parent, Group &&child);
    // The run's open groups joined into its step.
    static Group collapse(std::vector<Open> &&open);
    Run *run(int id);
    std::unique_ptr<Run> takeRun(int id);
    // Files a closed outermost group: as a step, or into the run it joins.
    void fileGroup(Open &&open);
    void finishGroup(Group &&group);
    // Runs the group's actions back to front and drops their inverse: nothing is left to redo.
    void revertRecordingNothing(Group &&group);
    // Takes the steps beyond the levels kept off the undo list and hands them back.
    QList<Group> dropOldest();
    void runGroup(Group group, bool undoing);
    // Hands a dropped group (or list) to the steps let go of a slice per turn.
    void release(Group &&group);
    void release(QList<Group> &&groups);
    void postRelease();
    // Lets go of the next slice of the dropped steps, and asks for another turn while any are left.
    void releaseSome();
    void releaseAll();
    // Whether a run or a step in parts goes on, and whether the next undo (or redo) may run
    // meanwhile: it is a step made since it began.
    bool longStepGoing() const { return !m_runs.empty() || m_parts.has_value(); }
    bool reachable(bool undoing) const;
    void changed();

    std::vector<Open> m_open;
    std::vector<std::unique_ptr<Run>> m_runs;
    Run *m_recording = nullptr;
    int m_nextRun = 1;
    // While a long step goes on: how many steps each list held when it began (lowered as old steps
    // are dropped); those are out of reach until it ends.
    qsizetype m_undoFloor = 0;
    qsizetype m_redoFloor = 0;
    QList<Group> m_undo;
    QList<Group> m_redo;
    Group *m_target = nullptr; // group receiving registrations during undo/redo
    std::optional<PartsRun> m_parts;
    bool m_partsFiled = false;
    bool m_undoing = false;
    bool m_redoing = false;
    bool m_inPart = false;
    int m_disabled = 0;
    int m_levels = 0;
    std::function<void()> m_before;
    std::function<void()> m_after;
    QList<std::pair<int, std::function<void()>>> m_observers;
    int m_nextObserver = 1;
    // Dropped steps waiting to be let go of, the oldest first, and the object whose queued call
    // lets go of the next slice (its call goes with it).
    std::deque<Group> m_released;
    std::unique_ptr<QObject> m_releaser;
    bool m_releasePosted = false;
};
