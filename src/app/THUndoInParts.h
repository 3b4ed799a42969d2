#pragma once

#include "THLongCommand.h"

#include <memory>

class THUndoManager;

// Undo or Redo of a step made of many parts (a command over many dives, marked dive by dive),
// run as a long command (THLongCommand): a few parts a turn, saved as it goes, as the command
// itself ran. Taken back or done again in one turn, such a step held the window for the whole of
// it, and left a save of every dive it brought back for later, longer still. Stopped, or after a
// save that failed, the parts done so far are taken back and the step is where it was. It belongs
// to owner, the window, and goes with it (a window going away leaves its undo lists as they
// stand).
class THUndoInParts : public THLongCommand {
public:
    // The next undo (or redo) of undo, in parts, not begun; nullptr when the step has fewer than
    // two parts (it is to run whole).
    static THUndoInParts *make(QObject *owner, const std::shared_ptr<THUndoManager> &undo,
                               THManagedObjectContext *context, bool undoing, const QString &title, Save save);
    ~THUndoInParts() override;

    bool isUndoing() const { return m_undoing; }
    // The name of the step it takes back or does again.
    const QString &stepName() const { return m_stepName; }

protected:
    bool open() override;
    bool runPart() override;
    QList<THManagedObjectID> objectsOfParts(qsizetype first, qsizetype count) const override;
    End close() override;
    bool takeBack() override;

private:
    THUndoInParts(QObject *owner, const std::shared_ptr<THUndoManager> &undo, THManagedObjectContext *context,
                  bool undoing, const QString &title, Save save);

    std::weak_ptr<THUndoManager> m_undo;
    bool m_undoing = true;
    QString m_stepName;
    // Parts this command ran (the undo manager's next part is the one after them).
    qsizetype m_partsRun = 0;
};
