#pragma once

// Pieces shared by the dive list's command files.

#include <QString>
#include <QStringList>

class THDive;
class THManagedObject;
class THManagedObjectContext;
class THUndoManager;

namespace THDivesCommands {

// One named undo step for the changes made while it lives (nothing without an undo manager).
class UndoStep {
public:
    UndoStep(THManagedObjectContext *context, const QString &name);
    ~UndoStep();
    UndoStep(const UndoStep &) = delete;
    UndoStep &operator=(const UndoStep &) = delete;

private:
    THUndoManager *m_undo = nullptr;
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
