#pragma once

// Pieces shared by the dive list's command files.

#include "app/THEditStep.h"
#include "app/THLongCommand.h"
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

// One named undo step for the changes made while it lives, given up whole when the store refuses
// a part of it (THEditStep).
using UndoStep = THEditStep;

// A command over many dives done a bounded part per turn of the event loop, so that the window
// keeps answering while it runs: a long command (THLongCommand) whose parts are the dives, each
// handed over by its id and left out when it has left the logbook in the meantime. One undo step
// covers the whole command, each dive a part of it, built in a run of the undo manager: what the
// diver changes while the command runs is no part of it, but steps of their own. finished runs
// at the end, told whether every dive was done; the command belongs to owner, and ends with it
// (what it did then stays, as its step).
//
// The command is done whole or not at all: it runs through the owner's window's queue of long
// commands (the quit waits for its end, and Undo and Redo pressed meanwhile are done after it),
// and stop ends it at once, taking back what it did and leaving no undo step.
class SteppedCommand : public THLongCommand {
public:
    static constexpr qsizetype kDivesPerStep = kMaximumPartsPerTurn;
    static constexpr int kStepBudgetMs = kBudgetMs;
    // Dives a save takes at the least (a save costs about the same for a few dives as for one).
    static constexpr qsizetype kMinimumDivesPerSave = kMinimumPartsPerSave;
    static constexpr const char *kObjectName = "steppedDiveCommand";

    using PerDive = std::function<void(THManagedObject *dive)>;
    using Progress = std::function<void(qsizetype done, qsizetype total)>;
    // save writes the changes when the owner has no window; a window saves the parts of its
    // long commands itself (THWindowController::longCommandSave).
    static void start(QObject *owner, THManagedObjectContext *context, const QList<THManagedObjectID> &dives,
                      const QString &undoName, PerDive perDive, std::function<bool()> save, Progress progress,
                      std::function<void(bool completed)> finished, bool readsDivesWhole = false);
    // Whether a command of owner runs or waits to.
    static bool isRunning(const QObject *owner);
    ~SteppedCommand() override;

protected:
    bool open() override;
    bool runPart() override;
    QList<THManagedObjectID> objectsOfParts(qsizetype first, qsizetype count) const override;
    void partsRan() override;
    End close() override;
    bool takeBack() override;

private:
    SteppedCommand(QObject *owner, THManagedObjectContext *context, const QString &undoName, Save save);
    // Files the command's step and closes its run; false when no step was filed.
    bool closeRun();

    QList<THManagedObjectID> m_dives;
    qsizetype m_next = 0;
    // Dives handed to perDive so far.
    qsizetype m_changed = 0;
    PerDive m_perDive;
    Progress m_progress;
    // Each part reads its dive whole (a deletion keeps it for its undo): the dives are read
    // ahead on a worker.
    bool m_readsDivesWhole = false;
    // The run of the undo manager that records the command's step (0: none open).
    THUndoManager *m_undoManager = nullptr;
    int m_run = 0;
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
