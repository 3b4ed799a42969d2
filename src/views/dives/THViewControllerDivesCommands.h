#pragma once

// Pieces shared by the dive list's command files.

#include "platform/store/THManagedObjectID.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class THDive;
class THManagedObject;
class THManagedObjectContext;
class THUndoManager;

namespace THDivesCommands {

// One named undo step for the changes made while it lives (nothing without an undo manager).
// A step during which the store refused an insert is given up whole when it ends (or at
// abandonIfRefused): its changes are taken back and the diver is told why.
class UndoStep {
public:
    UndoStep(THManagedObjectContext *context, const QString &name);
    ~UndoStep();
    UndoStep(const UndoStep &) = delete;
    UndoStep &operator=(const UndoStep &) = delete;

    // Gives the step up when an insert was refused since it began; true when it was given up
    // (now or before). The step then records nothing more.
    bool abandonIfRefused();

private:
    THManagedObjectContext *m_context = nullptr;
    THUndoManager *m_undo = nullptr;
    bool m_refusedBefore = false;
    bool m_ended = false;
    bool m_abandoned = false;
};

// A command over many dives done a bounded part per turn of the event loop, so that the window
// keeps answering while it runs: each turn changes at most kDivesPerStep dives and hands the
// changes to the views, in about kStepBudgetMs (a turn takes as many dives as the turn before
// managed in that time, and stops early once its changes alone took it), then reports how far it
// got. The changes are saved in turns of their own, as many dives at a time as a save manages in
// about the same time (at least kMinimumDivesPerSave; a step takes no more dives than the next
// save has room for), and at the end: a save costs about the
// same for one dive as for a few, and a save per turn of a dive or two would cost most of the
// command. One undo step covers the whole command. Each dive is handed over by its id, and
// left out when it has left the logbook in the meantime. A save that fails (the window has shown
// why) takes the command back. finished runs at the end, from the event loop, told whether every
// dive was done; the command belongs to owner, and ends with it.
//
// The command is done whole or not at all: while it runs, the owner's window knows of it (the
// quit waits for its end, and Undo and Redo pressed meanwhile are done after it), and stop ends
// it at once, taking back what it did and leaving no undo step.
class SteppedCommand : public QObject {
public:
    static constexpr qsizetype kDivesPerStep = 100;
    static constexpr int kStepBudgetMs = 50;
    // Dives a save takes at the least (a save costs about the same for a few dives as for one).
    static constexpr qsizetype kMinimumDivesPerSave = 10;
    static constexpr const char *kObjectName = "steppedDiveCommand";

    using PerDive = std::function<void(THManagedObject *dive)>;
    using Progress = std::function<void(qsizetype done, qsizetype total)>;
    static void start(QObject *owner, THManagedObjectContext *context, const QList<THManagedObjectID> &dives,
                      const QString &undoName, PerDive perDive, std::function<bool()> save, Progress progress,
                      std::function<void(bool completed)> finished);
    // Whether a command of owner is running.
    static bool isRunning(const QObject *owner);
    ~SteppedCommand() override;

    // Ends the command now: what it changed is taken back and saved, and no undo step is left.
    // finished is told the command was not completed.
    void stop();

private:
    SteppedCommand(QObject *owner, THManagedObjectContext *context);
    void step();
    void end(bool completed, bool recordedStep);
    // Saves the changes since the last save; false (the command taken back) when it failed.
    bool saveChanges();
    // Closes the command's own undo group (inside the named step).
    void closeGroup();

    THManagedObjectContext *m_context = nullptr;
    QList<THManagedObjectID> m_dives;
    qsizetype m_next = 0;
    // Dives of the next step: few at first, then what the pace allows.
    qsizetype m_stepSize = 10;
    // Dives handed to perDive so far.
    qsizetype m_changed = 0;
    // Dives of the steps since the last save; how many a save takes (few at first, then what
    // the pace of saves allows); whether the next turn saves.
    qsizetype m_unsaved = 0;
    qsizetype m_saveSize = kMinimumDivesPerSave;
    bool m_saveDue = false;
    PerDive m_perDive;
    std::function<bool()> m_save;
    Progress m_progress;
    std::function<void(bool)> m_finished;
    std::unique_ptr<UndoStep> m_undo;
    // The undo group of the command's changes, nested in the named step so that stop can take
    // them back without a trace.
    THUndoManager *m_undoManager = nullptr;
    bool m_groupOpen = false;
    bool m_ended = false;
    QPointer<QObject> m_window;
};

// A profile overlay the toolbar's overlays menu can flip: its title, its description (the
// item's tooltip) and the setting it flips.
struct Overlay {
    const char *title;
    const char *label;
    const char *key;
};
const QList<Overlay> &overlays();
// The overlay titles offered for a dive, in menu order (none without a dive).
QStringList overlayTitlesForDive(const THDive *dive);
QString overlayKeyForTitle(const QString &title);

// A dive whose gas model is the freedive one.
bool isFreedive(const THManagedObject *dive);

}
